// Register facts seen through their effects (bounds handed to branch
// targets, what calls forget, stack-slot capacity) and the seeds a walk
// finds: interrupt-vector stores, literal pointers, PC-relative addresses.
#include <gtest/gtest.h>

#include <vector>

#include "armv4t/decoder.h"
#include "guest_image.h"
#include "selfheal/function_finder.h"

namespace {

using namespace finder_test;
using velantric::CpuMode;
using velantric::Function;
using velantric::FunctionFinder;
using velantric::FunctionSeed;

constexpr uint32_t kBase = 0x08000000;

TEST(FinderFacts, ComparisonBoundsOnBranchTargets) {
  // CMP R0, #imm directly followed by a conditional branch: LS and CC hand
  // the bound to the branch target for a later walk that starts there.
  struct Case {
    const char* name;
    unsigned cond;
    unsigned imm;
    bool gap;  // an instruction between CMP and branch
    bool expect;
    uint32_t bound;
  } cases[] = {
      {"LS", 9, 7, false, true, 7},
      {"CC", 3, 7, false, true, 6},
      {"CC #0", 3, 0, false, false, 0},
      {"EQ", 0, 7, false, false, 0},
      {"LS not adjacent", 9, 7, true, false, 0},
  };
  for (const Case& c : cases) {
    GuestImage img(kBase, 0x100);
    const uint32_t target = kBase + 0x80;
    const uint32_t br = kBase + (c.gap ? 8 : 4);
    img.arm(kBase, {a::cmp_imm(0, c.imm), a::mov_reg(1, 2)});
    img.arm(br, {a::b(br, target, c.cond), a::bx(14)});
    img.arm(target, {a::bx(14)});
    FunctionFinder f(img.data(), img.size(), img.base);
    f.discover_one(kBase, CpuMode::ARM, false);
    const auto it = f.seed_bounds.find(target);
    ASSERT_EQ(it != f.seed_bounds.end(), c.expect) << c.name;
    if (c.expect) {
      EXPECT_EQ(it->second.reg, 0) << c.name;
      EXPECT_EQ(it->second.bound, c.bound) << c.name;
    }
  }
}

TEST(FinderFacts, SeedBoundSizesATableAtTheTarget) {
  // CMP R0, #3; BLS case_code. At case_code: ADR R2, tbl; LDR R1,
  // [R2, R0, LSL #2]; BX R1 - the bound comes from the entry's seed bound.
  GuestImage img(kBase, 0x400);
  for (unsigned i = 0; i < 5; ++i) {
    img.thumb(kBase + 0x40 + 0x10 * i, {t::nop, t::bx(14)});
  }
  const uint32_t target = kBase + 0x200;
  img.arm(kBase + 0x100, {a::cmp_imm(0, 3), a::b(kBase + 0x104, target, 9), a::bx(14)});
  img.arm(target, {a::add_imm(2, 15, 4), a::ldr_reg(1, 2, 0, 2), a::bx(1)});
  const uint32_t tbl = target + 12;
  // Five valid pointers: an unbounded sizing would take all five.
  for (unsigned i = 0; i < 5; ++i) img.u32(tbl + 4 * i, kBase + 0x41 + 0x10 * i);
  FunctionFinder f(img.data(), img.size(), img.base);
  f.add_seed(FunctionSeed{kBase + 0x100, CpuMode::ARM, false});
  testing::internal::CaptureStderr();
  f.run(256);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(f.data_ranges.size(), 1u);
  EXPECT_EQ(f.data_ranges[0].start, tbl);
  EXPECT_EQ(f.data_ranges[0].end, tbl + 16);
}

TEST(FinderFacts, CallsForgetRegisterZeroOnly) {
  // R0 and R1 hold known pointers; after a BL, MOV PC, R1 still resolves
  // and MOV PC, R0 does not.
  struct Case {
    unsigned reg;
    bool resolved;
  } cases[] = {{0, false}, {1, true}};
  for (const Case& c : cases) {
    GuestImage img(kBase, 0x200);
    const uint32_t e = kBase + 0x100;
    img.arm(kBase + 0x60, {a::bx(14)});
    img.arm(kBase + 0x80, {a::bx(14)});
    img.arm(e, {a::ldr_imm(0, 15, 8), a::ldr_imm(1, 15, 8), a::bl(e + 8, kBase + 0x80),
                a::mov_reg(15, c.reg)});
    img.u32(e + 16, kBase + 0x60);
    img.u32(e + 20, kBase + 0x60);
    FunctionFinder f(img.data(), img.size(), img.base);
    f.discover_one(e, CpuMode::ARM, false);
    const std::vector<uint32_t> expected = c.resolved
                                               ? std::vector<uint32_t>{kBase + 0x80, kBase + 0x60}
                                               : std::vector<uint32_t>{kBase + 0x80};
    EXPECT_EQ(f.functions.at(0).targets, expected) << "R" << c.reg;
  }
}

TEST(FinderFacts, StackSlotsHoldEightEntries) {
  // Nine distinct stores to [SP, #4k] with a known value: the ninth
  // overwrites slot 0, so [SP, #0] no longer resolves and [SP, #32] does.
  struct Case {
    int offset;
    bool resolved;
  } cases[] = {{0, false}, {4, true}, {32, true}};
  for (const Case& c : cases) {
    GuestImage img(kBase, 0x200);
    img.arm(kBase + 0x60, {a::bx(14)});
    const uint32_t e = kBase + 0x100;
    uint32_t at = img.arm(e, {a::ldr_imm(0, 15, 0x40)});  // literal at e + 0x48
    for (unsigned k = 0; k < 9; ++k) at = img.arm(at, {a::str_imm(0, 13, 4 * k)});
    img.arm(at, {a::ldr_imm(15, 13, c.offset)});
    img.u32(e + 0x48, kBase + 0x60);
    FunctionFinder f(img.data(), img.size(), img.base);
    f.discover_one(e, CpuMode::ARM, false);
    EXPECT_EQ(f.functions.at(0).targets.size(), c.resolved ? 1u : 0u) << c.offset;
  }
}

TEST(FinderFacts, ByteStoreForgetsEveryStackSlot) {
  GuestImage img(kBase, 0x200);
  img.arm(kBase + 0x60, {a::bx(14)});
  const uint32_t e = kBase + 0x100;
  img.arm(e, {a::ldr_imm(0, 15, 8), a::str_imm(0, 13, 8), 0xE5CD1001 /* STRB R1, [SP, #1] */,
              a::ldr_imm(15, 13, 8)});
  img.u32(e + 16, kBase + 0x60);
  FunctionFinder f(img.data(), img.size(), img.base);
  f.discover_one(e, CpuMode::ARM, false);
  EXPECT_TRUE(f.functions.at(0).targets.empty());
}

TEST(FinderFacts, BaseWriteBackForgetsTheBase) {
  // R3 = a code address; a load through R3 with write-back changes R3, so a
  // later MOV PC, R3 is no longer resolved; without write-back it is.
  struct Case {
    uint32_t load;
    bool resolved;
  } cases[] = {{0xE5932004 /* LDR R2, [R3, #4] */, true},
               {0xE5B32004 /* LDR R2, [R3, #4]! */, false},
               {0xE4932004 /* LDR R2, [R3], #4 */, false}};
  for (const Case& c : cases) {
    GuestImage img(kBase, 0x200);
    img.arm(kBase + 0x60, {a::bx(14)});
    const uint32_t e = kBase + 0x100;
    img.arm(e, {a::ldr_imm(3, 15, 4), c.load, a::mov_reg(15, 3)});
    img.u32(e + 12, kBase + 0x60);
    FunctionFinder f(img.data(), img.size(), img.base);
    f.discover_one(e, CpuMode::ARM, false);
    EXPECT_EQ(f.functions.at(0).targets.size(), c.resolved ? 1u : 0u) << std::hex << c.load;
  }
}

TEST(FinderFacts, MayClobberRegister) {
  using armv4t::ArmDecoder;
  using armv4t::ThumbDecoder;
  struct Case {
    const char* name;
    armv4t::Instr in;
    uint8_t reg;
    bool clobbers;
  } cases[] = {
      {"BL clobbers anything", ArmDecoder::decode(0xEB000000, 0), 7, true},
      {"SWI clobbers anything", ArmDecoder::decode(0xEF000000, 0), 7, true},
      {"CMP", ArmDecoder::decode(a::cmp_imm(3, 1), 0), 3, false},
      {"BX", ArmDecoder::decode(a::bx(3), 0), 3, false},
      {"LDR destination", ArmDecoder::decode(a::ldr_imm(2, 3, 4), 0), 2, true},
      {"LDR base without write-back", ArmDecoder::decode(a::ldr_imm(2, 3, 4), 0), 3, false},
      {"LDR base with write-back", ArmDecoder::decode(0xE5B32004 /* LDR R2,[R3,#4]! */, 0), 3,
       true},
      {"LDR post-indexed base", ArmDecoder::decode(0xE4932004 /* LDR R2,[R3],#4 */, 0), 3, true},
      {"STR source", ArmDecoder::decode(a::str_imm(2, 3, 4), 0), 2, false},
      {"POP list", ThumbDecoder::decode(t::pop(0x12, true), 0), 4, true},
      {"POP outside the list", ThumbDecoder::decode(t::pop(0x12, true), 0), 2, false},
      {"PUSH base", ThumbDecoder::decode(t::push(0x12, true), 0), 13, true},
      {"PUSH list", ThumbDecoder::decode(t::push(0x12, true), 0), 4, false},
      {"UMULL low", ArmDecoder::decode(0xE0843291 /* UMULL R3,R4,R1,R2 */, 0), 3, true},
      {"UMULL high", ArmDecoder::decode(0xE0843291, 0), 4, true},
      {"MOV destination", ArmDecoder::decode(a::mov_reg(5, 6), 0), 5, true},
      {"MOV source", ArmDecoder::decode(a::mov_reg(5, 6), 0), 6, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velantric::may_clobber_register(c.in, c.reg), c.clobbers) << c.name;
  }
}

TEST(FinderSeeds, InterruptVectorStores) {
  // LDR R0, =0x03007F00; LDR R1, =value; STR R1, [R0, #0xFC]
  const uint32_t handler = kBase + 0x80;
  struct Case {
    const char* name;
    uint32_t store;
    uint32_t value;
    bool seed;
    CpuMode mode;
  } cases[] = {
      {"ARM handler", a::str_imm(1, 0, 0xFC), handler, true, CpuMode::ARM},
      {"Thumb handler", a::str_imm(1, 0, 0xFC), handler + 0x20 + 1, true, CpuMode::Thumb},
      {"conditional store", a::str_imm(1, 0, 0xFC, a::NE), handler, false, CpuMode::ARM},
      {"store with write-back", a::str_imm(1, 0, 0xFC, a::AL, true), handler, false, CpuMode::ARM},
      {"work-RAM handler", a::str_imm(1, 0, 0xFC), 0x03001000, false, CpuMode::ARM},
      {"another slot", a::str_imm(1, 0, 0xF8), handler, false, CpuMode::ARM},
  };
  for (const Case& c : cases) {
    GuestImage img(kBase, 0x200);
    img.arm(handler, {a::nop, a::nop, a::nop, a::nop, a::nop, a::bx(14)});
    img.thumb(handler + 0x20, {t::nop, t::nop, t::nop, t::nop, t::nop, t::bx(14)});
    const uint32_t e = kBase + 0x100;
    img.arm(e, {a::ldr_imm(0, 15, 8), a::ldr_imm(1, 15, 8), c.store, a::bx(14)});
    img.u32(e + 16, 0x03007F00);
    img.u32(e + 20, c.value);
    FunctionFinder f(img.data(), img.size(), img.base);
    f.discover_one(e, CpuMode::ARM, false);
    ASSERT_EQ(f.callback_seeds.size(), c.seed ? 1u : 0u) << c.name;
    if (c.seed) {
      EXPECT_EQ(f.callback_seeds[0].address, c.value & ~1u) << c.name;
      EXPECT_EQ(f.callback_seeds[0].mode, c.mode) << c.name;
      EXPECT_FALSE(f.callback_seeds[0].quiet) << c.name;
    }
  }
}

TEST(FinderSeeds, DroppedWalkForgetsItsSeedsButKeepsTheirKeys) {
  // A quiet walk harvests a callback through ADR, then branches into data:
  // the walk and its seeds are dropped, and the address is not harvested
  // again by this finder.
  GuestImage img(kBase, 0x200);
  const uint32_t cb = kBase + 0x110;
  img.thumb(cb, {t::push(0, true), t::nop, t::nop, t::nop, t::nop, t::pop(0, true)});
  const uint32_t e = kBase + 0x100;
  img.thumb(e, {t::adr(1, 3), t::b(e + 2, kBase + 0x180)});
  FunctionFinder f(img.data(), img.size(), img.base);
  f.add_data_range(kBase + 0x180, kBase + 0x190);
  f.discover_one(e, CpuMode::Thumb, true);
  EXPECT_TRUE(f.functions.empty());
  EXPECT_TRUE(f.callback_seeds.empty());
  EXPECT_EQ(f.callback_seed_keys.count(velantric::finder_seed_key(cb, CpuMode::Thumb)), 1u);
  f.discover_one(e, CpuMode::Thumb, false);
  ASSERT_EQ(f.functions.size(), 1u);
  EXPECT_TRUE(f.callback_seeds.empty());
}

TEST(FinderSeeds, LiteralLoadsAndPcRelativeAddresses) {
  // A Thumb function loads a Thumb code pointer from its literal pool and
  // forms another address with ADR; both lead to functions of their own.
  GuestImage img(kBase, 0x200);
  const uint32_t lit_fn = kBase + 0x40;   // any six defined instructions
  const uint32_t adr_fn = kBase + 0x110;  // needs PUSH {.., LR}
  img.thumb(lit_fn, {t::nop, t::nop, t::nop, t::nop, t::nop, t::bx(14)});
  const uint32_t e = kBase + 0x100;
  img.thumb(e, {t::ldr_pc(0, 1), t::adr(1, 3), t::bx(14)});
  img.u32(e + 8, lit_fn + 1);
  img.thumb(adr_fn, {t::push(0, true), t::nop, t::nop, t::nop, t::nop, t::pop(0, true)});
  FunctionFinder f(img.data(), img.size(), img.base);
  f.discover_one(e, CpuMode::Thumb, false);
  ASSERT_EQ(f.literal_seeds.size(), 1u);
  EXPECT_EQ(f.literal_seeds[0].address, lit_fn);
  EXPECT_TRUE(f.literal_seeds[0].quiet);
  ASSERT_EQ(f.callback_seeds.size(), 1u);
  EXPECT_EQ(f.callback_seeds[0].address, adr_fn);
  EXPECT_TRUE(f.callback_seeds[0].quiet);
}

}  // namespace
