// The walk of one seed: extent, recorded destinations, stopping rules,
// collisions with data, and resolution of jumps through registers and memory.
#include <gtest/gtest.h>

#include <vector>

#include "guest_image.h"
#include "selfheal/function_finder.h"

namespace {

using namespace finder_test;
using velantric::CpuMode;
using velantric::Function;
using velantric::FunctionFinder;
using velantric::FunctionSeed;

// Checks what a single discover_one call leaves behind, with no run() to follow up the
// destinations it records. The tests write a few instructions into a GuestImage, build a
// FunctionFinder over its bytes and walk from a chosen entry. They then compare the function's
// exclusive end and its targets with hand-computed addresses. Destinations in the walked
// instruction set are expected in targets, those in the other set in the finder's branch_seeds.
constexpr uint32_t kBase = 0x08000000;

// Walks one seed and returns the function (entry 0 when none was kept).
Function walk(FunctionFinder& f, uint32_t address, CpuMode mode, bool quiet = false) {
  // discover_one reports nothing directly here, so a grown list is the sign that the walk was
  // kept, and the new function is then the last element. It is returned by value, so later walks
  // cannot disturb it.
  const size_t before = f.functions.size();
  f.discover_one(address, mode, quiet);
  if (f.functions.size() == before) return Function{};
  return f.functions.back();
}

// Keeps the order but drops mode and quiet, so a test that cares about the instruction set has to
// check it separately.
std::vector<uint32_t> seed_addresses(const std::vector<FunctionSeed>& seeds) {
  std::vector<uint32_t> out;
  for (const FunctionSeed& s : seeds) out.push_back(s.address);
  return out;
}

using Targets = std::vector<uint32_t>;

TEST(FinderWalk, ArmConditionalBranchThenReturn) {
  GuestImage img(kBase, 0x100);
  // The conditional branch does not stop the walk. It goes on to the BX at +8 and ends after it at
  // +12, leaving the last nop outside. Only the taken side becomes a target.
  img.arm(kBase, {a::b(kBase, kBase + 0x40, a::NE), a::nop, a::bx(14), a::nop});
  FunctionFinder f(img.data(), img.size(), img.base);
  const Function fn = walk(f, kBase, CpuMode::ARM);
  EXPECT_EQ(fn.end, kBase + 12);
  EXPECT_EQ(fn.targets, Targets({kBase + 0x40}));
  EXPECT_TRUE(fn.blocks.empty());
  EXPECT_EQ(f.function_index.count(velantric::finder_seed_key(kBase, CpuMode::ARM)), 1u);
}

TEST(FinderWalk, ConditionalReturnRecordsTheFallThrough) {
  GuestImage img(kBase, 0x100);
  // Unlike a conditional branch, a conditional BX LR ends the extent: the walk stops after +4, so
  // end is +8. The code behind it would be lost if +8 were not recorded as a target.
  img.arm(kBase, {a::nop, a::bx(14, a::NE), a::nop, a::bx(14)});
  FunctionFinder f(img.data(), img.size(), img.base);
  const Function fn = walk(f, kBase, CpuMode::ARM);
  EXPECT_EQ(fn.end, kBase + 8);
  EXPECT_EQ(fn.targets, Targets({kBase + 8}));
}

TEST(FinderWalk, ThumbCallRecordsDestinationThenReturnAddress) {
  GuestImage img(kBase, 0x100);
  const uint32_t callee = kBase + 0x80;
  // The two halves of BL sit at +2 and +4, and both helpers are given the address of the first
  // half. The return address is therefore +6, where the POP stands.
  img.thumb(kBase, {t::push(0, true), t::bl_hi(kBase + 2, callee), t::bl_lo(kBase + 2, callee),
                    t::pop(0, true)});
  img.thumb(callee, {t::bx(14)});
  FunctionFinder f(img.data(), img.size(), img.base);
  const Function fn = walk(f, kBase, CpuMode::Thumb);
  EXPECT_EQ(fn.targets, Targets({callee, kBase + 6}));
  EXPECT_EQ(fn.end, kBase + 8);  // walked through the call to the POP {PC}
}

TEST(FinderWalk, CallSplitAtTheImageEndRecordsNothing) {
  GuestImage img(kBase, 8);
  // The first half of the BL fills the last halfword, at +6, and its partner would lie at +8, past
  // the image. The lone half still counts towards the extent.
  img.thumb(kBase, {t::nop, t::nop, t::nop, t::bl_hi(kBase + 6, kBase)});
  FunctionFinder f(img.data(), img.size(), img.base);
  const Function fn = walk(f, kBase, CpuMode::Thumb);
  EXPECT_TRUE(fn.targets.empty());
  EXPECT_EQ(fn.end, kBase + 8);
}

TEST(FinderWalk, RunLengthIsLimited) {
  GuestImage img(kBase, 12000);
  // The nops cover 10000 bytes of a 12000-byte image, so neither undefined code nor the image end
  // can stop the walk first. It stops at 8192 bytes, which is 4096 Thumb instructions.
  for (uint32_t i = 0; i < 5000; ++i) img.u16(kBase + 2 * i, t::nop);
  FunctionFinder f(img.data(), img.size(), img.base);
  const Function fn = walk(f, kBase, CpuMode::Thumb);
  EXPECT_EQ(fn.end, kBase + 8192);
}

TEST(FinderWalk, UndefinedEntryGivesAnEmptyFunction) {
  GuestImage img(kBase, 0x10);
  FunctionFinder f(img.data(), img.size(), img.base);
  const Function fn = walk(f, kBase, CpuMode::ARM);
  // walk() returns entry 0 for a dropped seed, so this also proves that the empty function was
  // kept.
  EXPECT_EQ(fn.entry, kBase);
  EXPECT_EQ(fn.end, kBase);
  EXPECT_TRUE(fn.blocks.empty());
}

TEST(FinderWalk, SeedsOutsideOrKnownGiveNothing) {
  GuestImage img(kBase, 0x10);
  img.arm(kBase, {a::bx(14)});
  FunctionFinder f(img.data(), img.size(), img.base);
  // These are the nearest word addresses outside the 16-byte image: one word before it and the
  // first one behind it.
  f.discover_one(kBase - 4, CpuMode::ARM, false);
  f.discover_one(kBase + 0x10, CpuMode::ARM, false);
  EXPECT_TRUE(f.functions.empty());
  EXPECT_TRUE(f.function_index.empty());
  f.discover_one(kBase, CpuMode::ARM, false);
  f.discover_one(kBase, CpuMode::ARM, false);
  EXPECT_EQ(f.functions.size(), 1u);
  f.discover_one(kBase, CpuMode::Thumb, false);  // another instruction set, another function
  EXPECT_EQ(f.functions.size(), 2u);
}

TEST(FinderWalk, CollisionsWithDataDropOnlyQuietWalks) {
  GuestImage img(kBase, 0x100);
  img.arm(kBase, {a::nop, a::nop, a::nop, a::bx(14)});
  // The branch goes to +0x84, inside the data range set up below. A loud walk keeps the branch
  // itself, so end is +0x24, but must not list the destination.
  img.arm(kBase + 0x20, {a::b(kBase + 0x20, kBase + 0x84), a::nop});
  img.thumb(kBase + 0x40, {t::nop, t::bx(14)});
  struct Case {
    const char* name;
    uint32_t entry;
    CpuMode mode;
    bool quiet;
    bool kept;
    uint32_t end;
  } cases[] = {
      {"entry in data, loud", kBase + 0x80, CpuMode::ARM, false, true, kBase + 0x80},
      {"entry in data, quiet", kBase + 0x80, CpuMode::ARM, true, false, 0},
      {"code runs into data, quiet", kBase + 0x78, CpuMode::ARM, true, false, 0},
      {"branch into data, loud", kBase + 0x20, CpuMode::ARM, false, true, kBase + 0x24},
      {"branch into data, quiet", kBase + 0x20, CpuMode::ARM, true, false, 0},
      {"no contact, quiet", kBase, CpuMode::ARM, true, true, kBase + 16},
  };
  for (const Case& c : cases) {
    GuestImage copy = img;
    // Two nops lead straight up to the data at +0x80, so a walk from +0x78 runs into it after two
    // words without any branch.
    for (uint32_t x = kBase + 0x78; x < kBase + 0x80; x += 4) copy.u32(x, a::nop);
    FunctionFinder f(copy.data(), copy.size(), copy.base);
    f.add_data_range(kBase + 0x80, kBase + 0x90);
    // Planted before the walk, so finding the list empty after a dropped walk shows that the drop
    // clears seeds already waiting there.
    f.branch_seeds.push_back(FunctionSeed{kBase + 0x40, CpuMode::Thumb, true});
    const Function fn = walk(f, c.entry, c.mode, c.quiet);
    EXPECT_EQ(f.functions.size(), c.kept ? 1u : 0u) << c.name;
    // Must hold after quiet walks that met data as well: a suppressed collision may not leave the
    // flag set once discover_one has returned.
    EXPECT_FALSE(f.collision_suppressed) << c.name;
    const uint64_t key = velantric::finder_seed_key(c.entry, c.mode);
    // The index and the function list have to agree, so a dropped walk may not leave its key
    // behind.
    EXPECT_EQ(f.function_index.count(key), c.kept ? 1u : 0u) << c.name;
    if (c.kept) {
      EXPECT_EQ(fn.end, c.end) << c.name;
      EXPECT_TRUE(fn.targets.empty()) << c.name;
    } else {
      EXPECT_TRUE(f.branch_seeds.empty()) << c.name;  // the dropped walk's seeds go too
    }
  }
}

// Jumps whose destination the facts resolve: each row is the code at 0x100
// (ARM or Thumb), where the destination is expected and in which list.
TEST(FinderWalk, ResolvesIndirectDestinations) {
  struct Case {
    const char* name;
    CpuMode mode;
    std::vector<uint32_t> code;  // words (ARM) or halfwords (Thumb)
    uint32_t literal_at;         // a word placed in the image, 0 for none
    uint32_t literal;
    Targets targets;  // expected same-mode destinations
    Targets other;    // expected destinations in branch_seeds
    CpuMode other_mode = CpuMode::Thumb;
  };
  const uint32_t e = kBase + 0x100;
  // Offsets count from the PC as the instruction reads it: its own address + 8 in ARM, + 4 in
  // Thumb. So LDR R3, [PC, #0] at e loads from e + 8 in ARM but from e + 4 in Thumb. The Thumb
  // helper's offset is in words: 2 gives e + 4 + 8 = e + 12. An odd literal such as kBase + 0x41
  // selects Thumb code at kBase + 0x40.
  const std::vector<Case> cases = {
      {"ADD PC, PC, #4", CpuMode::ARM, {0xE28FF004}, 0, 0, {e + 12}, {}},
      {"LDR PC, [PC, #-4] reads the next word",
       CpuMode::ARM,
       {a::ldr_imm(15, 15, -4)},
       e + 4,
       kBase + 0x41,
       {},
       {kBase + 0x40}},
      {"BX R3 odd from ARM",
       CpuMode::ARM,
       {a::ldr_imm(3, 15, 0), a::bx(3)},
       e + 8,
       kBase + 0x41,
       {},
       {kBase + 0x40}},
      {"BX R3 odd from Thumb",
       CpuMode::Thumb,
       {t::ldr_pc(3, 0), t::bx(3)},
       e + 4,
       kBase + 0x41,
       {kBase + 0x40},
       {}},
      {"POP PC through the slot PUSH stored",
       CpuMode::Thumb,
       {t::ldr_pc(0, 2), t::mov_hi(14, 0), t::push(0x10, true), t::nop, t::pop(0x10, true)},
       e + 12,
       kBase + 0x41,
       {kBase + 0x40},
       {}},
      {"MOV PC, R2 with R2 known",
       CpuMode::ARM,
       {a::ldr_imm(2, 15, 0), a::mov_reg(15, 2)},
       e + 8,
       kBase + 0x60,
       {kBase + 0x60},
       {}},
  };
  for (const Case& c : cases) {
    GuestImage img(kBase, 0x200);
    // The two possible destinations hold code of different sets: Thumb at +0x40, ARM at +0x60.
    img.thumb(kBase + 0x40, {t::nop, t::bx(14)});
    img.arm(kBase + 0x60, {a::bx(14)});
    uint32_t at = e;
    for (uint32_t op : c.code) {
      if (c.mode == CpuMode::ARM) {
        img.u32(at, op);
        at += 4;
      } else {
        img.u16(at, static_cast<uint16_t>(op));
        at += 2;
      }
    }
    // Written after the code, at an address behind the row's last instruction, so it overwrites
    // none of them.
    if (c.literal_at) img.u32(c.literal_at, c.literal);
    FunctionFinder f(img.data(), img.size(), img.base);
    const Function fn = walk(f, e, c.mode);
    EXPECT_EQ(fn.targets, c.targets) << c.name;
    EXPECT_EQ(seed_addresses(f.branch_seeds), c.other) << c.name;
    // Runs zero times for rows that expect no other-mode destination; the comparison above has
    // already checked that the list is empty.
    for (const FunctionSeed& s : f.branch_seeds) EXPECT_EQ(s.mode, c.other_mode) << c.name;
  }
}

TEST(FinderWalk, OrWithOneMakesAThumbDestination) {
  GuestImage img(kBase, 0x200);
  img.thumb(kBase + 0x40, {t::nop, t::bx(14)});
  const uint32_t e = kBase + 0x100;
  // LDR R0, [PC, #0] (the word at e + 8); ORR PC, R0, #1
  img.arm(e, {a::ldr_imm(0, 15, 0), a::orr_imm(15, 0, 1)});
  // The literal is even, so Thumb can only come from the ORR: 0x08000040 | 1 = 0x08000041,
  // recorded as address 0x08000040 in Thumb mode.
  img.u32(e + 8, kBase + 0x40);
  FunctionFinder f(img.data(), img.size(), img.base);
  walk(f, e, CpuMode::ARM);
  // Has to stop the test on failure, because the next lines index the first element.
  ASSERT_EQ(f.branch_seeds.size(), 1u);
  EXPECT_EQ(f.branch_seeds[0].address, kBase + 0x40);
  EXPECT_EQ(f.branch_seeds[0].mode, CpuMode::Thumb);
}

TEST(FinderWalk, CallThroughLoadedLinkRegisterRecordsTheReturn) {
  GuestImage img(kBase, 0x200);
  const uint32_t e = kBase + 0x100;
  img.thumb(kBase + 0x40, {t::nop, t::bx(14)});
  // ADR-style LR = return point, R1 = callee; BX R1; return point: BX LR.
  img.arm(e, {a::add_imm(14, 15, 4), a::ldr_imm(1, 15, 4), a::bx(1), a::bx(14)});
  // The LDR stands at e + 4, so it reads e + 4 + 8 + 4 = e + 16, the word right behind the last
  // BX. The odd value makes the callee Thumb, which is why it is expected in branch_seeds.
  img.u32(e + 16, kBase + 0x41);
  FunctionFinder f(img.data(), img.size(), img.base);
  const Function fn = walk(f, e, CpuMode::ARM);
  // BX R1 at e + 8 ends the extent even though it acts as a call. The return point lies just
  // outside it and is known only through targets.
  EXPECT_EQ(fn.end, e + 12);
  EXPECT_EQ(fn.targets, Targets({e + 12}));  // LR = e + 8 + 4
  EXPECT_EQ(seed_addresses(f.branch_seeds), Targets({kBase + 0x40}));
}

TEST(FinderWalk, StackSlotThroughACopiedStackPointer) {
  GuestImage img(kBase, 0x200);
  const uint32_t e = kBase + 0x100;
  img.arm(kBase + 0x60, {a::bx(14)});
  // MOV R7, SP; LDR R0, =fn; STR R0, [R7, #8]; LDR PC, [SP, #8]
  img.arm(e, {a::mov_reg(7, 13), a::ldr_imm(0, 15, 4), a::str_imm(0, 7, 8), a::ldr_imm(15, 13, 8)});
  img.u32(e + 16, kBase + 0x60);
  FunctionFinder f(img.data(), img.size(), img.base);
  const Function fn = walk(f, e, CpuMode::ARM);
  EXPECT_EQ(fn.targets, Targets({kBase + 0x60}));
}

TEST(FinderWalk, SoftwareInterruptRecordsTheNextInstruction) {
  GuestImage img(kBase, 0x40);
  img.thumb(kBase, {t::swi(5), t::bx(14)});
  FunctionFinder f(img.data(), img.size(), img.base);
  const Function fn = walk(f, kBase, CpuMode::Thumb);
  // The SWI does not end the walk: +2 is recorded as a destination and is also walked through, so
  // end lies behind the BX at +4.
  EXPECT_EQ(fn.targets, Targets({kBase + 2}));
  EXPECT_EQ(fn.end, kBase + 4);
}

}  // namespace
