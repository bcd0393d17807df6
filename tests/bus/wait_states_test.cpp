// Wait-state decoding, access and fetch costs, and the prefetch buffer model.
#include "gba/wait_states.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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

// The cartridge prefetch buffer, driven through the calls the interpreter and
// translated code make per instruction: the data phase (stall), the fetch
// after the instruction, a refill, a data access to the cartridge. WAITCNT
// 0x4014 (WS0 N = 3 waits, S = 1 wait, buffer on), as the console-measured
// timing tests set it; the costs are theirs.
struct BufferStep {
  enum Kind : uint8_t { kStall, kFetch, kRefill, kCartridgeData } kind;
  uint32_t pc;     // instruction (kStall, kFetch) or target (kRefill)
  uint32_t value;  // data-phase cycles (kStall), plain waits (kFetch)
  int32_t expect;  // waits charged (kFetch, kRefill)
};

struct BufferCase {
  const char* what;
  bool thumb;
  std::vector<BufferStep> steps;
  uint32_t head_after;  // 0: in step with the CPU again
};

TEST(WaitStates, PrefetchBuffer) {
  using S = BufferStep;
  constexpr uint32_t kPc = 0x08000100;
  const BufferCase cases[] = {
      // A 7-cycle load from work RAM (6 + 1 internal) lets the buffer read
      // three halfwords and start a fourth: the next opcodes cost a cycle each.
      {"a work RAM load fills the buffer",
       true,
       {{S::kStall, kPc, 7, 0}, {S::kFetch, kPc, 3, 0}, {S::kFetch, kPc + 2, 1, 0}},
       kPc + 0x0E},
      // After a one-cycle store, the opcode being read costs what is left.
      {"the opcode being read costs the rest of its read",
       true,
       {{S::kStall, kPc, 1, 0}, {S::kFetch, kPc, 3, 0}, {S::kFetch, kPc + 2, 1, 1}},
       0},
      // Eight halfwords held stop it; the last one taken restarts it with a
      // non-sequential read, which the CPU then waits for.
      {"a full buffer starts again non-sequentially once empty",
       true,
       {{S::kStall, kPc, 40, 0},
        {S::kFetch, kPc, 3, 0},
        {S::kFetch, kPc + 2, 1, 0},
        {S::kFetch, kPc + 4, 1, 0},
        {S::kFetch, kPc + 6, 1, 0},
        {S::kFetch, kPc + 8, 1, 0},
        {S::kFetch, kPc + 10, 1, 0},
        {S::kFetch, kPc + 12, 1, 0},
        {S::kFetch, kPc + 14, 1, 0},
        {S::kFetch, kPc + 16, 1, 2}},
       0},
      // At the first halfword of a 128 KiB block it stops as if full.
      {"a block start stops the buffer",
       true,
       {{S::kStall, 0x0801FFF0, 30, 0}},
       0x08020000},
      // A branch to an opcode held costs a cycle per fetch, and the target's
      // own first fetch (priced S) comes from the buffer as well.
      {"a branch into the buffer",
       true,
       {{S::kStall, kPc, 20, 0}, {S::kRefill, kPc + 8, 0, 0 + 0 + (0 - 1)}},
       kPc + 0x16},
      // A branch to what the buffer has not read refills as plain timing
      // does, once the read in progress (one cycle left) has ended.
      {"a branch past the buffer",
       true,
       {{S::kStall, kPc, 7, 0}, {S::kRefill, kPc + 0x40, 0, 1 + 3 + 1}},
       0},
      // A full buffer reads nothing: the refill starts at once. So it does
      // when the buffer's next read has not had a cycle yet: it is dropped.
      {"a branch past a full buffer",
       true,
       {{S::kStall, kPc, 40, 0}, {S::kRefill, kPc + 0x40, 0, 3 + 1}},
       0},
      {"a branch past the buffer as its next read is set up",
       true,
       {{S::kStall, kPc, 2, 0}, {S::kRefill, kPc + 0x40, 0, 3 + 1}},
       0},
      {"a cartridge data access drops what is held",
       true,
       {{S::kStall, kPc, 7, 0}, {S::kCartridgeData, kPc, 0, 0}, {S::kFetch, kPc, 3, 3}},
       0},
      // ARM: a word is two halfwords, taken from the buffer together in one
      // cycle; with the second still being read, the CPU waits for that read.
      {"an ARM opcode from the buffer",
       false,
       {{S::kStall, kPc, 9, 0}, {S::kFetch, kPc, 5, 0}},
       kPc + 0x16},
      {"an ARM opcode whose second halfword is being read",
       false,
       {{S::kStall, kPc, 5, 0}, {S::kFetch, kPc, 5, 0}, {S::kFetch, kPc + 4, 3, 1}},
       0},
      {"code outside the cartridge", true, {{S::kStall, 0x03000100, 7, 0}}, 0},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeWaitTable t{};
    gba::waits_reset(t);
    gba::waits_apply_waitcnt(t, 0x4014);
    for (const BufferStep& step : c.steps) {
      switch (step.kind) {
        case S::kStall:
          EXPECT_EQ(gba::waits_prefetch_stall(t, static_cast<int32_t>(step.value), step.pc, c.thumb),
                    static_cast<int32_t>(step.value))
              << "a data phase is never shortened";
          break;
        case S::kFetch:
          EXPECT_EQ(gba::waits_fetch_after(t, step.pc, c.thumb, step.value),
                    static_cast<uint32_t>(step.expect))
              << std::hex << step.pc;
          break;
        case S::kRefill:
          EXPECT_EQ(static_cast<int32_t>(gba::waits_refill(t, step.pc, c.thumb)), step.expect);
          break;
        case S::kCartridgeData: gba::waits_prefetch_cartridge_data(t); break;
      }
    }
    EXPECT_EQ(t.prefetch_head, c.head_after);
  }
}

TEST(WaitStates, SwitchingTheBufferOffLeavesPlainTiming) {
  RuntimeWaitTable t{};
  gba::waits_reset(t);
  gba::waits_apply_waitcnt(t, 0x4014);
  gba::waits_prefetch_stall(t, 7, 0x08000100, true);
  ASSERT_NE(t.prefetch_head, 0u);
  gba::waits_apply_waitcnt(t, 0x0014);
  EXPECT_EQ(t.prefetch_head, 0u);
  EXPECT_EQ(gba::waits_fetch_after(t, 0x08000100, true, 3), 3u);
  EXPECT_EQ(gba::waits_prefetch_stall(t, 7, 0x08000100, true), 7);
  EXPECT_EQ(t.prefetch_head, 0u);
}

}  // namespace
