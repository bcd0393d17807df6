#include "gba/wait_states.h"

#include <algorithm>

extern "C" {
RuntimeWaitTable g_runtime_waits = {
    {0, 0, 2, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4, 4, 4},
    {0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 4, 4, 8, 8, 4, 4},
    {0, 0, 5, 0, 0, 1, 1, 0, 7, 7, 9, 9, 13, 13, 9, 9},
    {0, 0, 5, 0, 0, 1, 1, 0, 5, 5, 9, 9, 17, 17, 9, 9},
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
  table.prefetch_enabled = (v >> 14) & 1;
}

bool waits_apply_memctl(RuntimeWaitTable& table, uint32_t value) {
  const uint32_t f = (value >> 24) & 0xF;
  if (f == 15) return false;
  const uint32_t w = 15 - f;
  table.n16[2] = table.s16[2] = static_cast<uint8_t>(w);
  table.n32[2] = table.s32[2] = static_cast<uint8_t>(2 * w + 1);
  return true;
}

int32_t waits_prefetch_stall(RuntimeWaitTable& table, int32_t cycles, uint32_t pc, bool thumb) {
  if (pc < 0x08000000 || pc > 0x0DFFFFFF || table.prefetch_enabled == 0) return cycles;
  const unsigned r = pc >> 24;
  const int32_t s = table.s16[r];
  const int32_t n = table.n16[r];
  const uint32_t next = pc + (thumb ? 4u : 8u);
  // Halfwords already buffered ahead of the opcode the CPU wants next.
  const uint32_t d = table.prefetch_head - next;
  uint32_t held = 0;
  uint32_t free = 8;
  if (d < 16) {
    held = d / 2;
    free = 8 - d / 2;
  }
  // The buffer keeps fetching halfwords while the data access runs, from
  // next + 2 x held on. Each one is sequential but for the first halfword of
  // a 128 KiB block, which the cartridge reads non-sequentially; the CPU's
  // fetch of that halfword is priced N as well, so the credit it gets here
  // (the part of t the access hides) matches what it is charged later.
  const uint32_t start = next + 2 * held;
  const auto wait_at = [s, n](uint32_t address) {
    return armv4t::cartridge_block_start(address) ? n : s;
  };
  int32_t t = wait_at(start) + 1;
  uint32_t fetched = 1;
  while (t < cycles && fetched < free) {
    t += wait_at(start + 2 * fetched);
    fetched += 1;
  }
  table.prefetch_head = next + 2 * (fetched + held) - 2;
  // The instruction's own fetch of `next` was priced N; the buffer reads it
  // as the stream's next halfword (S), or non-sequentially at a block start.
  return std::max(cycles, t) + wait_at(next) - n - t;
}

}  // namespace gba
