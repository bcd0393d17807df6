// Memory timing of the console: wait states per address region and the
// cartridge prefetch buffer.
//
// Translated code charges every opcode fetch with one indexed byte load from
// the global table g_runtime_waits, so the table is a flat set of byte arrays
// indexed by address bits 27-24 and its layout must never change. Exactly one
// bus at a time owns the global table; every other bus keeps its timing in a
// private copy (see GbaBus::bind_wait_table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "armv4t/bus.h"
#include "cpu/hot_inline.h"

struct RuntimeWaitTable {
  uint8_t n16[16];            // non-sequential 8/16-bit access, per top nibble
  uint8_t s16[16];            // sequential 8/16-bit access
  uint8_t n32[16];            // non-sequential 32-bit access
  uint8_t s32[16];            // sequential 32-bit access
  uint32_t prefetch_enabled;  // 1 while WAITCNT bit 14 is set
  uint32_t prefetch_head;     // address just past the last buffered halfword
};

static_assert(offsetof(RuntimeWaitTable, n16) == 0);
static_assert(offsetof(RuntimeWaitTable, s16) == 16);
static_assert(offsetof(RuntimeWaitTable, n32) == 32);
static_assert(offsetof(RuntimeWaitTable, s32) == 48);
static_assert(offsetof(RuntimeWaitTable, prefetch_enabled) == 64);
static_assert(offsetof(RuntimeWaitTable, prefetch_head) == 68);
static_assert(sizeof(RuntimeWaitTable) == 72);

extern "C" {
// The table translated code reads. Holds the power-on values from program
// start; bound to the runtime's active bus.
extern RuntimeWaitTable g_runtime_waits;
}

namespace gba {

class GbaBus;

// The bus whose `waits` currently points at g_runtime_waits, or null.
extern GbaBus* g_wait_table_owner;

// First-access wait selected by a 2-bit WAITCNT field.
inline constexpr uint8_t kRomN[4] = {4, 3, 2, 8};
// Second-access wait pairs of wait-state areas 0, 1 and 2 (one WAITCNT bit each).
inline constexpr uint8_t kRomS[6] = {2, 1, 4, 1, 8, 1};

// Power-on timing (WAITCNT = 0, EWRAM 2 waits, 32-bit palette/VRAM +1).
void waits_reset(RuntimeWaitTable& table);
// Decodes WAITCNT into the cartridge and SRAM entries and the prefetch switch.
void waits_apply_waitcnt(RuntimeWaitTable& table, uint16_t waitcnt);
// Sets the EWRAM entries from bits 24-27 of the memory-control register;
// false (and nothing changed) when that field is 15.
bool waits_apply_memctl(RuntimeWaitTable& table, uint32_t memctl);
// Total cycles of one data access (inline: every translated load and store
// asks for it).
VELANTRIC_HOT_INLINE uint32_t waits_access_cycles(const RuntimeWaitTable& table, uint32_t address, uint32_t width,
                                    bool sequential) {
  if (address > 0x0FFFFFFF) return 1;
  const unsigned r = address >> 24;
  if (address >= 0x0E000000) return 1u + table.n16[r];
  if (width == 4) return 1u + (sequential ? table.s32[r] : table.n32[r]);
  return 1u + (sequential ? table.s16[r] : table.n16[r]);
}
// Wait states of one opcode fetch (inline: the interpreter asks on every step).
VELANTRIC_HOT_INLINE uint32_t waits_code(const RuntimeWaitTable& table, uint32_t address, bool thumb,
                           bool sequential) {
  if (address > 0x0FFFFFFF) return 0;
  const unsigned r = address >> 24;
  if (thumb) return sequential ? table.s16[r] : table.n16[r];
  return sequential ? table.s32[r] : table.n32[r];
}
// Wait states of the two opcode fetches that refill the pipeline at
// `target`; the second is non-sequential at the start of a 128 KiB cartridge
// block.
VELANTRIC_HOT_INLINE uint32_t waits_refill(const RuntimeWaitTable& table, uint32_t target, bool thumb) {
  const uint32_t second = target + (thumb ? 2u : 4u);
  return waits_code(table, target, thumb, false) +
         waits_code(table, target, thumb, !armv4t::cartridge_block_start(second));
}
// Cycles to charge for a data access of `cycles` cycles made by the
// instruction at `pc`, with the prefetch buffer fetching meanwhile.
int32_t waits_prefetch_stall(RuntimeWaitTable& table, int32_t cycles, uint32_t pc, bool thumb);
// A pipeline refill at `target`: at a cartridge address the buffer's
// halfwords belong to the abandoned stream, so it starts empty.
VELANTRIC_HOT_INLINE void waits_prefetch_refill(RuntimeWaitTable& table, uint32_t target) {
  if (armv4t::cartridge_code(target)) table.prefetch_head = 0;
}

}  // namespace gba
