#include "gba/wait_states.h"


extern "C" {
RuntimeWaitTable g_runtime_waits = {
    {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4},
    {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4, 8, 8, 4, 4},
    {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 9, 9},
    {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 9, 9},
    0,
    0,
    0,
};
}

namespace gba {

GbaBus* g_wait_table_owner = nullptr;

namespace {

constexpr RuntimeWaitTable kPowerOn = {
    {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4},
    {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4, 8, 8, 4, 4},
    {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 9, 9},
    {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 9, 9},
    0,
    0,
    0,
};

void set_area(RuntimeWaitTable& t, unsigned first_nibble, unsigned n, unsigned s) {
  for (unsigned r = first_nibble; r < first_nibble + 2; ++r) {
    t.n16[r] = static_cast<uint8_t>(n);
    t.s16[r] = static_cast<uint8_t>(s);
    t.n32[r] = static_cast<uint8_t>(n + s + 1);  // two 16-bit transfers
    t.s32[r] = static_cast<uint8_t>(2 * s + 1);
  }
}

}  // namespace

void waits_reset(RuntimeWaitTable& table) {
  table = kPowerOn;
}

void waits_apply_waitcnt(RuntimeWaitTable& table, uint16_t v) {
  // SRAM is an 8-bit bus: every access is one non-sequential transfer.
  const unsigned sram = kRomN[v & 3];
  for (unsigned r = 0xE; r <= 0xF; ++r) {
    table.n16[r] = table.s16[r] = static_cast<uint8_t>(sram);
    table.n32[r] = table.s32[r] = static_cast<uint8_t>(2 * sram + 1);
  }
  set_area(table, 0x8, kRomN[(v >> 2) & 3], kRomS[0 + ((v >> 4) & 1)]);
  set_area(table, 0xA, kRomN[(v >> 5) & 3], kRomS[2 + ((v >> 7) & 1)]);
  set_area(table, 0xC, kRomN[(v >> 8) & 3], kRomS[4 + ((v >> 10) & 1)]);
  const uint32_t was_enabled = table.prefetch_enabled;
  table.prefetch_enabled = (v >> 14) & 1;
  // Switched off, the buffer is out of the CPU's way from the next fetch on.
  if (was_enabled != 0 && table.prefetch_enabled == 0) {
    table.prefetch_head = 0;
    table.prefetch_fill = 0;
  }
}

bool waits_apply_memctl(RuntimeWaitTable& table, uint32_t value) {
  const uint32_t f = (value >> 24) & 0xF;
  if (f == 15) return false;
  const uint32_t w = 15 - f;
  table.n16[2] = table.s16[2] = static_cast<uint8_t>(w);
  table.n32[2] = table.s32[2] = static_cast<uint8_t>(2 * w + 1);
  return true;
}

namespace {

constexpr uint32_t kBufferHalfwords = 8;
// In prefetch_fill: the read set up next has not had a cycle yet.
constexpr uint32_t kReadNotBegun = 1u << 16;

uint32_t held(const RuntimeWaitTable& t) {
  return t.prefetch_fill & 0xFF;
}
uint32_t left(const RuntimeWaitTable& t) {
  return (t.prefetch_fill >> 8) & 0xFF;
}
bool read_begun(const RuntimeWaitTable& t) {
  return (t.prefetch_fill & kReadNotBegun) == 0;
}
void set_fill(RuntimeWaitTable& t, uint32_t halfwords, uint32_t cycles, bool begun) {
  t.prefetch_fill = halfwords | cycles << 8 | (begun || cycles == 0 ? 0u : kReadNotBegun);
}

// Cycles of the buffer's own read of the halfword at `address`: sequential
// after the one before it, or non-sequential when it starts again.
uint32_t read_cycles(const RuntimeWaitTable& t, uint32_t address, bool sequential) {
  const unsigned r = address >> 24;
  return 1u + (sequential ? t.s16[r] : t.n16[r]);
}

// The buffer lets `cycles` cycles pass with the cartridge bus to itself.
void run_buffer(RuntimeWaitTable& t, uint32_t cycles) {
  uint32_t h = held(t);
  uint32_t l = left(t);
  bool begun = read_begun(t);
  while (cycles != 0 && l != 0) {
    if (cycles < l) {
      l -= cycles;
      begun = true;
      break;
    }
    cycles -= l;
    h += 1;
    t.prefetch_head += 2;
    // Full, or at the start of a block, it stops until the CPU has emptied it.
    l = h >= kBufferHalfwords || armv4t::cartridge_block_start(t.prefetch_head)
            ? 0
            : read_cycles(t, t.prefetch_head, true);
    begun = false;
  }
  set_fill(t, h, l, begun);
}

// The buffer in step with the CPU, made explicit: the CPU has just fetched the
// halfword before `next`, and the buffer reads on from there.
void leave_step(RuntimeWaitTable& t, uint32_t next) {
  if (t.prefetch_head != 0) return;
  t.prefetch_head = next;
  set_fill(t, 0, armv4t::cartridge_block_start(next) ? 0 : read_cycles(t, next, true), false);
}

// The buffer reading the CPU's next opcode with the whole read ahead is the
// state plain wait states describe.
void settle(RuntimeWaitTable& t) {
  if (held(t) == 0 && left(t) == read_cycles(t, t.prefetch_head, true)) {
    t.prefetch_head = 0;
    t.prefetch_fill = 0;
  }
}

// Cycles of the CPU's fetch of the halfword at `address` while the buffer is
// ahead of it. `paired`: the first halfword of an ARM opcode, whose cycle is
// the one its second halfword is taken in (0 when the buffer holds it).
uint32_t fetch_half(RuntimeWaitTable& t, uint32_t address, bool paired = false) {
  if (t.prefetch_head != 0) {
    const uint32_t h = held(t);
    const uint32_t oldest = t.prefetch_head - 2 * h;
    if (h != 0 && address == oldest) {
      // Taken from the buffer; the last one out lets a stopped buffer start again.
      const bool restarts = h == 1 && left(t) == 0;
      set_fill(t, h - 1, restarts ? read_cycles(t, t.prefetch_head, false) : left(t),
               !restarts && read_begun(t));
      if (paired) return 0;
      run_buffer(t, 1);
      settle(t);
      return 1;
    }
    if (address == t.prefetch_head && left(t) != 0) {
      // The halfword the buffer is reading: the CPU waits for the rest of it.
      const uint32_t wait = left(t);
      t.prefetch_head += 2;
      set_fill(t, 0,
               armv4t::cartridge_block_start(t.prefetch_head)
                   ? 0
                   : read_cycles(t, t.prefetch_head, true),
               false);
      settle(t);
      return wait;
    }
  }
  // Not the buffer's: the CPU reads it itself and the buffer follows.
  t.prefetch_head = 0;
  t.prefetch_fill = 0;
  return kPlainFetch;
}

// Wait states of the CPU's fetch of the opcode at `address`, or kPlainFetch
// when the buffer does not hold its first halfword.
uint32_t fetch_opcode(RuntimeWaitTable& t, uint32_t address, bool thumb) {
  const uint32_t first = fetch_half(t, address, !thumb);
  if (first == kPlainFetch) return kPlainFetch;
  if (thumb) return first - 1;
  // The second halfword of a word follows the first; in step again, it is
  // read by the buffer as the CPU asks for it.
  if (t.prefetch_head == 0) return first + t.s16[address >> 24];
  const uint32_t second = fetch_half(t, address + 2);
  if (second == kPlainFetch) return first + t.s16[address >> 24];
  return first + second - 1;
}

}  // namespace

uint32_t waits_fetch_served(RuntimeWaitTable& t, uint32_t pc, bool thumb) {
  return fetch_opcode(t, armv4t::pipeline_fetch_address(pc, thumb), thumb);
}

uint32_t waits_refill_buffered(RuntimeWaitTable& t, uint32_t target, bool thumb) {
  const uint32_t h = held(t);
  const uint32_t oldest = t.prefetch_head - 2 * h;
  const uint32_t size = thumb ? 2u : 4u;
  const uint32_t second = target + size;
  // A target among the halfwords held: the ones before it are dropped.
  if (h != 0 && armv4t::cartridge_code(target) && target >= oldest &&
      target + size <= t.prefetch_head) {
    set_fill(t, (t.prefetch_head - target) / 2, left(t), read_begun(t));
    const uint32_t first = fetch_opcode(t, target, thumb);
    const uint32_t next = fetch_opcode(t, second, thumb);
    if (next == kPlainFetch)
      return first + waits_code(t, target, thumb, !armv4t::cartridge_block_start(second));
    const uint32_t plain = waits_code(t, target, thumb, true);
    const uint32_t own = t.prefetch_head == 0 ? kPlainFetch : fetch_opcode(t, second + size, thumb);
    return first + next + (own != kPlainFetch ? own - plain : 0u);
  }
  // Elsewhere the CPU reads the target itself, once the buffer's read in
  // progress (if any) has ended; one that has not had a cycle yet is dropped.
  const uint32_t busy = armv4t::cartridge_code(target) && read_begun(t) ? left(t) : 0;
  t.prefetch_head = 0;
  t.prefetch_fill = 0;
  return busy + waits_code(t, target, thumb, false) +
         waits_code(t, target, thumb, !armv4t::cartridge_block_start(second));
}

int32_t waits_prefetch_stall(RuntimeWaitTable& t, int32_t cycles, uint32_t pc, bool thumb) {
  if (!armv4t::cartridge_code(pc) || t.prefetch_enabled == 0 || cycles <= 0) return cycles;
  leave_step(t, armv4t::pipeline_fetch_address(pc, thumb) + (thumb ? 2u : 4u));
  run_buffer(t, static_cast<uint32_t>(cycles));
  settle(t);
  return cycles;
}

}  // namespace gba
