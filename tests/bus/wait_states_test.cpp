// Wait-state decoding, access and fetch costs, and the prefetch buffer model.
#include "gba/wait_states.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct AreaWaits {
  unsigned n16, s16, n32, s32;
};

AreaWaits area(const RuntimeWaitTable& t, unsigned nibble) {
  return {t.n16[nibble], t.s16[nibble], t.n32[nibble], t.s32[nibble]};
}

void expect_area(const RuntimeWaitTable& t, unsigned nibble, AreaWaits want, const char* what) {
  for (unsigned r : {nibble, nibble + 1}) {
    const AreaWaits got = area(t, r);
    EXPECT_EQ(got.n16, want.n16) << what << " nibble " << r;
    EXPECT_EQ(got.s16, want.s16) << what << " nibble " << r;
    EXPECT_EQ(got.n32, want.n32) << what << " nibble " << r;
    EXPECT_EQ(got.s32, want.s32) << what << " nibble " << r;
  }
}

TEST(WaitStates, GlobalTableStartsAtPowerOnValues) {
  RuntimeWaitTable reset{};
  gba::waits_reset(reset);
  // The global must already hold the power-on timing before any bus binds it,
  // and must agree with waits_reset byte for byte.
  RuntimeWaitTable global = g_runtime_waits;
  global.prefetch_head = 0;  // other tests may have left a position behind
  EXPECT_EQ(std::memcmp(&global, &reset, sizeof reset), 0);
  EXPECT_EQ(reset.prefetch_enabled, 0u);
  // Spot checks of the power-on layout: EWRAM 2 waits, 32-bit palette/VRAM +1.
  expect_area(reset, 0x8, {4, 2, 7, 5}, "WS0");
  expect_area(reset, 0xC, {4, 8, 13, 17}, "WS2");
  EXPECT_EQ(area(reset, 2).n32, 5u);
  EXPECT_EQ(area(reset, 5).n32, 1u);
  EXPECT_EQ(area(reset, 6).s32, 1u);
  EXPECT_EQ(area(reset, 7).n32, 0u);
}

TEST(WaitStates, WaitcntDecoding) {
  struct Row {
    uint16_t waitcnt;
    AreaWaits sram, ws0, ws1, ws2;
    uint32_t prefetch;
  };
  const Row rows[] = {
      {0x0000, {4, 4, 9, 9}, {4, 2, 7, 5}, {4, 4, 9, 9}, {4, 8, 13, 17}, 0},
      {0x4317, {8, 8, 17, 17}, {3, 1, 5, 3}, {4, 4, 9, 9}, {8, 8, 17, 17}, 1},
      {0x4014, {4, 4, 9, 9}, {3, 1, 5, 3}, {4, 4, 9, 9}, {4, 8, 13, 17}, 1},
      {0x00A8, {4, 4, 9, 9}, {2, 2, 5, 5}, {3, 1, 5, 3}, {4, 8, 13, 17}, 0},
      {0x0403, {8, 8, 17, 17}, {4, 2, 7, 5}, {4, 4, 9, 9}, {4, 1, 6, 3}, 0},
      {0x0262, {2, 2, 5, 5}, {4, 2, 7, 5}, {8, 4, 13, 9}, {2, 8, 11, 17}, 0},
      // Bits 11-13 and 15 take no part in the decoding.
      {static_cast<uint16_t>(0x4317 | 0xB800),
       {8, 8, 17, 17},
       {3, 1, 5, 3},
       {4, 4, 9, 9},
       {8, 8, 17, 17},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "WAITCNT 0x" << std::hex << row.waitcnt);
    RuntimeWaitTable t{};
    gba::waits_reset(t);
    t.n16[2] = 7;  // EWRAM is not WAITCNT's business
    t.prefetch_head = 0x08001234;
    gba::waits_apply_waitcnt(t, row.waitcnt);
    expect_area(t, 0xE, row.sram, "SRAM");
    expect_area(t, 0x8, row.ws0, "WS0");
    expect_area(t, 0xA, row.ws1, "WS1");
    expect_area(t, 0xC, row.ws2, "WS2");
    EXPECT_EQ(t.prefetch_enabled, row.prefetch);
    EXPECT_EQ(t.n16[2], 7u);
    EXPECT_EQ(t.prefetch_head, 0x08001234u);
  }
}

TEST(WaitStates, MemoryControlSetsEwramWaits) {
  struct Row {
    uint32_t value;
    bool applied;
    unsigned n16, n32;
  };
  const Row rows[] = {
      {0x0D000020, true, 2, 5},   {0x0E000020, true, 1, 3},
      {0x00000000, true, 15, 31}, {0xF0FFFFFF, true, 15, 31},  // only bits 24-27 count
      {0x0F000020, false, 9, 9},  // field 15: the table keeps what it had
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "memctl 0x" << std::hex << row.value);
    RuntimeWaitTable t{};
    gba::waits_reset(t);
    t.n16[2] = t.s16[2] = t.n32[2] = t.s32[2] = 9;
    EXPECT_EQ(gba::waits_apply_memctl(t, row.value), row.applied);
    EXPECT_EQ(t.n16[2], row.n16);
    EXPECT_EQ(t.s16[2], row.n16);
    EXPECT_EQ(t.n32[2], row.n32);
    EXPECT_EQ(t.s32[2], row.n32);
  }
}

TEST(WaitStates, AccessAndFetchCosts) {
  RuntimeWaitTable t{};
  gba::waits_reset(t);
  gba::waits_apply_waitcnt(t, 0x0003);  // SRAM 8 waits
  struct Access {
    uint32_t address, width;
    bool sequential;
    uint32_t cycles;
  };
  const Access accesses[] = {
      {0x0E000000, 4, true, 9},  // the save bus: 1 + n16 whatever width and sequence
      {0x0F00FFFF, 1, false, 9}, {0x10000000, 4, false, 1}, {0xFFFFFFFF, 2, true, 1},
      {0x03000000, 4, false, 1}, {0x02000000, 4, false, 6}, {0x02000000, 2, true, 3},
      {0x02000000, 1, false, 3}, {0x06000000, 4, false, 2}, {0x06000000, 2, false, 1},
      {0x08000000, 4, true, 6},  {0x08000000, 4, false, 8}, {0x09000000, 2, true, 3},
      {0x0D000000, 2, false, 5},
  };
  for (const Access& a : accesses) {
    EXPECT_EQ(gba::waits_access_cycles(t, a.address, a.width, a.sequential), a.cycles)
        << std::hex << a.address << " width " << a.width << " seq " << a.sequential;
  }
  struct Fetch {
    uint32_t address;
    bool thumb, sequential;
    uint32_t waits;
  };
  const Fetch fetches[] = {
      {0x02000000, false, false, 5}, {0x02000000, true, true, 2},   {0x08000000, true, true, 2},
      {0x08000000, true, false, 4},  {0x08000000, false, true, 5},  {0x08000000, false, false, 7},
      {0x0C000000, true, true, 8},   {0x03000000, false, false, 0}, {0x10000000, false, false, 0},
  };
  for (const Fetch& f : fetches) {
    EXPECT_EQ(gba::waits_code(t, f.address, f.thumb, f.sequential), f.waits)
        << std::hex << f.address << " thumb " << f.thumb << " seq " << f.sequential;
  }
}

TEST(WaitStates, PipelineRefill) {
  RuntimeWaitTable t{};
  gba::waits_reset(t);
  struct Row {
    uint32_t target;
    bool thumb;
    uint32_t waits;
  };
  const Row rows[] = {
      {0x08000100, false, 7 + 5},
      {0x08000100, true, 4 + 2},
      {0x02000000, false, 5 + 5},
      {0x03000000, true, 0},
      {0x10000000, false, 0},
      // The second fetch at a block start is non-sequential too.
      {0x0801FFFC, false, 7 + 7},
      {0x0801FFFE, true, 4 + 4},
      {0x0801FFFC, true, 4 + 2},
      {0x08020000, false, 7 + 5},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(gba::waits_refill(t, r.target, r.thumb), r.waits)
        << std::hex << r.target << " thumb " << r.thumb;
  }
}

TEST(WaitStates, RefillAtACartridgeAddressEmptiesTheBuffer) {
  RuntimeWaitTable t{};
  gba::waits_reset(t);
  t.prefetch_head = 0x08000110;
  gba::waits_prefetch_refill(t, 0x03000000);
  EXPECT_EQ(t.prefetch_head, 0x08000110u) << "work RAM code leaves the buffer alone";
  gba::waits_prefetch_refill(t, 0x0800010C);
  EXPECT_EQ(t.prefetch_head, 0u);
  // An empty buffer holds nothing for the code right behind the branch.
  t.prefetch_enabled = 1;
  EXPECT_EQ(gba::waits_prefetch_stall(t, 1, 0x08000100, true), -2);
  EXPECT_EQ(t.prefetch_head, 0x08000104u);
}

TEST(WaitStates, PrefetchStall) {
  struct Row {
    const char* what;
    uint32_t prefetch_enabled;
    uint32_t head_before;
    int32_t cycles;
    uint32_t pc;
    bool thumb;
    int32_t result;
    uint32_t head_after;
  };
  // Default WS0 timing: S = 2, N = 4.
  const Row rows[] = {
      {"prefetch off", 0, 0x1234, 7, 0x08000100, true, 7, 0x1234},
      {"code outside the cartridge", 1, 0x1234, 7, 0x03000100, true, 7, 0x1234},
      {"code above the cartridge", 1, 0x1234, 7, 0x0E000100, false, 7, 0x1234},
      {"empty buffer, short access", 1, 0, 1, 0x08000100, true, -2, 0x08000104},
      {"empty buffer, ARM", 1, 0, 1, 0x08000100, false, -2, 0x08000108},
      // 3 halfwords held, 5 free: fetches 5 halfwords (t = 11 >= 10).
      {"partly filled buffer", 1, 0x08000104 + 6, 10, 0x08000100, true, -2, 0x08000104 + 14},
      // Buffer filling: t stops at 7 >= 6 after 3 fetches.
      {"stops when the access ends", 1, 0x08000104 + 6, 6, 0x08000100, true, -2, 0x08000104 + 10},
      // 7 held, only one free slot: no further fetch however long the access.
      {"full buffer", 1, 0x08000104 + 14, 20, 0x08000100, true, 15, 0x08000104 + 14},
      // Head behind the opcode wanted: nothing usable is held.
      {"stale head", 1, 0x08000100, 20, 0x08000100, true, 1, 0x08000104 + 14},
      // The first halfword of a 128 KiB block costs the buffer N; the access
      // hides it, so it is credited as the CPU's N fetch there.
      {"block start among the fetched halfwords", 1, 0, 20, 0x0801FFF0, false, -1, 0x08020006},
      {"the opcode wanted next starts a block", 1, 0, 1, 0x0801FFFC, true, 0, 0x08020000},
      // 3 held: fetching starts at 0x0801FFFA and stops at the block start
      // (t = 3 + 2 + 2 + 4 = 11 >= 10).
      {"held halfwords before a block start", 1, 0x0801FFF4 + 6, 10, 0x0801FFF0, true, -2,
       0x08020000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RuntimeWaitTable t{};
    gba::waits_reset(t);
    t.prefetch_enabled = row.prefetch_enabled;
    t.prefetch_head = row.head_before;
    EXPECT_EQ(gba::waits_prefetch_stall(t, row.cycles, row.pc, row.thumb), row.result);
    EXPECT_EQ(t.prefetch_head, row.head_after);
  }
}

}  // namespace
