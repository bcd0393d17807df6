// Memory timing of the console: wait states per address region and the
// cartridge prefetch buffer.
//
// The buffer is kept as the console runs it: while the CPU leaves the
// cartridge bus alone (a data access elsewhere, internal cycles, an opcode
// taken from the buffer) it reads the halfwords after the CPU's next opcode,
// one sequential read each, up to eight; it stops when full or at the first
// halfword of a 128 KiB block, and then starts again, non-sequentially, only
// once the CPU has emptied it. An opcode it holds costs the CPU one cycle; an
// opcode it is reading costs what is left of that read. While nothing is
// buffered and the buffer reads exactly the opcode the CPU asks for next
// (prefetch_head = 0), every fetch costs its plain wait states, which is what
// translated code charges without asking.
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
  uint32_t prefetch_head;     // next halfword the buffer reads; 0: in step with the CPU
  uint32_t prefetch_fill;     // halfwords held (bits 0-7), cycles left of the read (8-15),
                              // the read not begun yet (bit 16)
};

static_assert(offsetof(RuntimeWaitTable, n16) == 0);
static_assert(offsetof(RuntimeWaitTable, s16) == 16);
static_assert(offsetof(RuntimeWaitTable, n32) == 32);
static_assert(offsetof(RuntimeWaitTable, s32) == 48);
static_assert(offsetof(RuntimeWaitTable, prefetch_enabled) == 64);
static_assert(offsetof(RuntimeWaitTable, prefetch_head) == 68);
static_assert(offsetof(RuntimeWaitTable, prefetch_fill) == 72);
static_assert(sizeof(RuntimeWaitTable) == 76);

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
// What waits_fetch_served answers when the prefetch buffer does not serve
// the fetch: the CPU reads the opcode itself, at its plain wait states.
inline constexpr uint32_t kPlainFetch = 0xFFFFFFFFu;
// Wait states of the opcode fetch the instruction at `pc` makes as it starts
// (of pc + 4 in Thumb, pc + 8 in ARM) while the buffer is ahead of the CPU,
// or kPlainFetch when the buffer does not hold it (it is then in step).
uint32_t waits_fetch_served(RuntimeWaitTable& table, uint32_t pc, bool thumb);
// Wait states of the opcode fetch that follows the instruction at `pc` in
// straight flow, as its successor starts, given `plain`, what plain timing
// charges the instruction for it: the prefetch buffer's when it serves it
// (inline: every step asks). Charged with the instruction, after its data
// accesses, so that a data access of the next one sees its own fetch done.
VELANTRIC_HOT_INLINE uint32_t waits_fetch_after(RuntimeWaitTable& table, uint32_t pc, bool thumb,
                                                uint32_t plain) {
  if (table.prefetch_head == 0 || !armv4t::cartridge_code(pc) || table.prefetch_enabled == 0)
    return plain;
  const uint32_t served = waits_fetch_served(table, pc + (thumb ? 2u : 4u), thumb);
  return served != kPlainFetch ? served : plain;
}
// Wait states of the two opcode fetches that refill the pipeline at
// `target`; the second is non-sequential at the start of a 128 KiB cartridge
// block. At a cartridge address the buffer serves them when it holds the
// target, and is left in step with the CPU otherwise; it may then serve the
// target's own first fetch too, which plain timing prices as a sequential
// one: the difference is part of the answer, which may so be negative
// (as an unsigned wrap; the branch's whole charge never is).
uint32_t waits_refill_buffered(RuntimeWaitTable& table, uint32_t target, bool thumb);
VELANTRIC_HOT_INLINE uint32_t waits_refill(RuntimeWaitTable& table, uint32_t target, bool thumb) {
  if (table.prefetch_head != 0) return waits_refill_buffered(table, target, thumb);
  const uint32_t second = target + (thumb ? 2u : 4u);
  return waits_code(table, target, thumb, false) +
         waits_code(table, target, thumb, !armv4t::cartridge_block_start(second));
}
// A data access or internal cycles of `cycles` cycles made by the instruction
// at `pc`, with the prefetch buffer fetching meanwhile; returns the cycles to
// charge for them (the access itself is never shortened).
int32_t waits_prefetch_stall(RuntimeWaitTable& table, int32_t cycles, uint32_t pc, bool thumb);
// A data access to the cartridge: the buffer's reading stops and what it held
// is dropped, so the CPU's next fetch is its own non-sequential read.
VELANTRIC_HOT_INLINE void waits_prefetch_cartridge_data(RuntimeWaitTable& table) {
  table.prefetch_head = 0;
  table.prefetch_fill = 0;
}

}  // namespace gba
