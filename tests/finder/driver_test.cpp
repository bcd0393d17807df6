// The discovery driver: walk order, queueing of new seeds, the function
// limit, quiet propagation, and the finish (sort, clipped ends, labels).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_image.h"
#include "selfheal/function_finder.h"

namespace {

using namespace finder_test;
using velantric::CpuMode;
using velantric::Function;
using velantric::FunctionFinder;
using velantric::FunctionSeed;

constexpr uint32_t kBase = 0x08000000;

const Function* find(const FunctionFinder& f, uint32_t entry, CpuMode mode) {
  for (const Function& fn : f.functions) {
    if (fn.entry == entry && fn.mode == mode) return &fn;
  }
  return nullptr;
}

// Index of a function in the order its walk ran.
size_t walk_position(const FunctionFinder& f, uint32_t entry, CpuMode mode) {
  return f.function_index.at(velantric::finder_seed_key(entry, mode));
}

// S calls F1 and F2; F1 calls F3.
GuestImage call_tree(uint32_t s, uint32_t f1, uint32_t f2, uint32_t f3) {
  GuestImage img(kBase, 0x400);
  img.arm(s, {a::bl(s, f1), a::bl(s + 4, f2), a::bl(s + 8, s), a::bx(14)});
  img.arm(f1, {a::bl(f1, f3), a::bx(14)});
  img.arm(f2, {a::bx(14)});
  img.arm(f3, {a::bx(14)});
  return img;
}

TEST(FinderDriver, NewSeedsAreWalkedBeforeOlderOnes) {
  const uint32_t s = kBase, f1 = kBase + 0x100, f2 = kBase + 0x200, f3 = kBase + 0x300;
  for (uint64_t limit : {uint64_t{256}, uint64_t{1}}) {
    GuestImage img = call_tree(s, f1, f2, f3);
    FunctionFinder f(img.data(), img.size(), img.base);
    f.add_seed(FunctionSeed{s, CpuMode::ARM, false});
    f.run(limit);
    ASSERT_EQ(f.functions.size(), 4u) << "limit " << limit;  // callees are exempt
    EXPECT_EQ(walk_position(f, s, CpuMode::ARM), 0u);
    EXPECT_EQ(walk_position(f, f1, CpuMode::ARM), 1u);
    EXPECT_EQ(walk_position(f, f3, CpuMode::ARM), 2u);
    EXPECT_EQ(walk_position(f, f2, CpuMode::ARM), 3u);
    for (size_t i = 1; i < f.functions.size(); ++i) {
      EXPECT_LT(f.functions[i - 1].entry, f.functions[i].entry);
    }
    EXPECT_TRUE(f.branch_seeds.empty() && f.literal_seeds.empty() && f.callback_seeds.empty());
  }
}

TEST(FinderDriver, TailBranchIntoTheEntryRunClipsAndLabels) {
  // A: nop; nop; nop; B A+8. The target A+8 becomes a function and clips A.
  GuestImage img(kBase, 0x100);
  img.arm(kBase, {a::nop, a::nop, a::nop, a::b(kBase + 12, kBase + 8)});
  FunctionFinder f(img.data(), img.size(), img.base);
  f.add_seed(FunctionSeed{kBase, CpuMode::ARM, false});
  f.run(256);
  ASSERT_EQ(f.functions.size(), 2u);
  EXPECT_EQ(f.functions[0].entry, kBase);
  EXPECT_EQ(f.functions[0].end, kBase + 8);
  EXPECT_EQ(f.functions[0].labels, std::vector<uint32_t>{kBase + 4});
  EXPECT_EQ(f.functions[1].entry, kBase + 8);
  EXPECT_EQ(f.functions[1].end, kBase + 16);
  EXPECT_EQ(f.functions[1].labels, std::vector<uint32_t>{kBase + 12});
}

TEST(FinderDriver, OtherInstructionSetNeverClips) {
  GuestImage img(kBase, 0x100);
  img.arm(kBase, {a::nop, a::nop, a::nop, a::nop, a::bx(14)});
  FunctionFinder f(img.data(), img.size(), img.base);
  f.add_seed(FunctionSeed{kBase, CpuMode::ARM, false});
  f.add_seed(FunctionSeed{kBase + 4, CpuMode::Thumb, false});
  f.run(256);
  const Function* arm = find(f, kBase, CpuMode::ARM);
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->end, kBase + 20);
  EXPECT_NE(find(f, kBase + 4, CpuMode::Thumb), nullptr);
}

TEST(FinderDriver, ThumbCallReturnAddressBecomesAFunction) {
  GuestImage img(kBase, 0x100);
  const uint32_t callee = kBase + 0x40;
  img.thumb(kBase, {t::push(0, true), t::bl_hi(kBase + 2, callee), t::bl_lo(kBase + 2, callee),
                    t::pop(0, true)});
  img.thumb(callee, {t::bx(14)});
  FunctionFinder f(img.data(), img.size(), img.base);
  f.add_seed(FunctionSeed{kBase, CpuMode::Thumb, false});
  f.run(256);
  const Function* first = find(f, kBase, CpuMode::Thumb);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->end, kBase + 6);
  EXPECT_EQ(first->labels, (std::vector<uint32_t>{kBase + 2, kBase + 4}));
  const Function* after = find(f, kBase + 6, CpuMode::Thumb);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->end, kBase + 8);
  EXPECT_TRUE(after->labels.empty());  // end = entry + one instruction
  EXPECT_NE(find(f, callee, CpuMode::Thumb), nullptr);
}

TEST(FinderDriver, QuietnessIsInheritedAndDroppedSeedsStaySeen) {
  // Q calls D, and D branches into a data range. Quiet Q: D is walked quiet
  // and dropped. A loud caller of D later does not bring it back.
  const uint32_t q = kBase, d = kBase + 0x40, loud = kBase + 0x80;
  GuestImage img(kBase, 0x200);
  img.arm(q, {a::bl(q, d), a::bx(14)});
  img.arm(d, {a::b(d, kBase + 0x100)});
  img.arm(loud, {a::bl(loud, d), a::bx(14)});
  struct Case {
    const char* name;
    bool quiet;
    bool d_kept;
  } cases[] = {{"loud caller", false, true}, {"quiet caller", true, false}};
  for (const Case& c : cases) {
    FunctionFinder f(img.data(), img.size(), img.base);
    f.add_data_range(kBase + 0x100, kBase + 0x110);
    f.add_seed(FunctionSeed{q, CpuMode::ARM, c.quiet});
    f.add_seed(FunctionSeed{loud, CpuMode::ARM, false});
    f.run(256);
    EXPECT_NE(find(f, q, CpuMode::ARM), nullptr) << c.name;
    EXPECT_NE(find(f, loud, CpuMode::ARM), nullptr) << c.name;
    EXPECT_EQ(find(f, d, CpuMode::ARM) != nullptr, c.d_kept) << c.name;
  }
}

TEST(FinderDriver, RepeatedTargetsAreWalkedOnce) {
  // A loop back to the entry and two calls of the same function.
  GuestImage img(kBase, 0x100);
  const uint32_t callee = kBase + 0x40;
  img.arm(kBase, {a::bl(kBase, callee), a::bl(kBase + 4, callee), a::b(kBase + 8, kBase, a::NE),
                  a::bx(14)});
  img.arm(callee, {a::bx(14)});
  FunctionFinder f(img.data(), img.size(), img.base);
  f.add_seed(FunctionSeed{kBase, CpuMode::ARM, false});
  f.run(256);
  EXPECT_EQ(f.functions.size(), 2u);
}

}  // namespace

TEST(FinderDriver, WorklistBrakeStopsRunawayDiscovery) {
  // 512 seeds, each the start of 4,096 conditional branches to distinct
  // addresses past the image: every walk queues 4,096 new entries, so the
  // worklist passes 2,000,000 entries after the 489th walk.
  constexpr uint32_t kSeeds = 512, kRun = 4096;
  std::vector<uint8_t> image(static_cast<size_t>(kSeeds) * kRun * 4);
  for (size_t i = 0; i < image.size(); i += 4) {
    const uint32_t bne_16mb = 0x1A400000;  // BNE pc + 8 + 16 MiB
    for (int b = 0; b < 4; ++b) image[i + b] = static_cast<uint8_t>(bne_16mb >> (8 * b));
  }
  FunctionFinder f(image.data(), image.size(), kBase);
  for (uint32_t s = 0; s < kSeeds; ++s) {
    f.add_seed(FunctionSeed{kBase + s * kRun * 4, CpuMode::ARM, false});
  }
  testing::internal::CaptureStderr();
  f.run(256);
  const std::string err = testing::internal::GetCapturedStderr();
  const size_t walks = 489;
  const size_t length = kSeeds + walks * kRun;
  const size_t pos = walks + (walks - 1) * kRun;
  EXPECT_EQ(err, "[finder] WORKLIST BRAKE at " + std::to_string(length) +
                     " (pos=" + std::to_string(pos) + " functions=" + std::to_string(walks) +
                     ") \xE2\x80\x94 halting; discovery is not converging\n");
  ASSERT_EQ(f.functions.size(), walks);
  EXPECT_EQ(f.functions[0].end, kBase + kRun * 4);  // finished: run limit, sorted
  EXPECT_EQ(f.functions.back().entry, kBase + (walks - 1) * kRun * 4);
}
