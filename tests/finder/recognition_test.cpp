// Image reads, data ranges and the code-recognition tests of the finder.
#include <gtest/gtest.h>

#include "guest_image.h"
#include "selfheal/function_finder.h"

namespace {

using namespace finder_test;
using velantric::CpuMode;
using velantric::FunctionFinder;

TEST(FinderImage, ReadsStayInsideTheImage) {
  GuestImage img(0x08000000, 16);
  img.u32(0x08000000, 0x44332211);
  img.u32(0x0800000C, 0xDDCCBBAA);
  FunctionFinder f(img.data(), img.size(), img.base);
  struct Case {
    uint32_t address, length;
    bool readable;
  } cases[] = {
      {0x08000000, 4, true},  {0x0800000C, 4, true},   {0x0800000D, 4, false},
      {0x0800000E, 2, true},  {0x0800000F, 2, false},  {0x08000010, 1, false},
      {0x07FFFFFF, 1, false}, {0x07FFFFFE, 4, false},  {0xFFFFFFFF, 4, false},
      {0x08000000, 16, true}, {0x08000000, 17, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.can_read_at(c.address, c.length), c.readable)
        << std::hex << c.address << " len " << c.length;
  }
  EXPECT_EQ(f.read_u32(0x08000000), 0x44332211u);
  EXPECT_EQ(f.read_u16(0x0800000E), 0xDDCCu);
  EXPECT_EQ(f.read_u32(0x0800000C), 0xDDCCBBAAu);
}

TEST(FinderImage, SeedKeysSeparateInstructionSets) {
  EXPECT_EQ(velantric::finder_seed_key(0x08000100, CpuMode::ARM), 0x10000200u);
  EXPECT_EQ(velantric::finder_seed_key(0x08000100, CpuMode::Thumb), 0x10000201u);
}

TEST(FinderImage, OverlappingDataRangesAndCollisions) {
  GuestImage img(0x08000000, 64);
  FunctionFinder f(img.data(), img.size(), img.base);
  f.add_data_range(0x08000010, 0x08000020);
  f.add_data_range(0x08000018, 0x08000028);
  EXPECT_FALSE(f.addr_in_data_range(0x0800000F));
  EXPECT_TRUE(f.addr_in_data_range(0x08000010));
  EXPECT_TRUE(f.addr_in_data_range(0x08000024));
  EXPECT_FALSE(f.addr_in_data_range(0x08000028));

  f.record_collision(0x08000010);
  EXPECT_FALSE(f.collision_suppressed);
  f.quiet_collisions = true;
  f.record_collision(0x08000010);
  EXPECT_TRUE(f.collision_suppressed);
  f.quiet_collisions = false;
  f.record_collision(0x08000010);
  EXPECT_TRUE(f.collision_suppressed);
}

TEST(FinderRecognition, LooksLikeCode) {
  GuestImage img(0x08000000, 0x40);
  // Thumb at 0x00: five defined halfwords, the sixth undefined.
  img.thumb(0x08000000, {t::nop, t::nop, t::nop, t::nop, t::nop, t::undefined});
  // ARM at 0x10 .. 0x24: six defined words.
  img.arm(0x08000010, {a::nop, a::nop, a::nop, a::nop, a::nop, a::nop});
  // The last two halfwords of the image are defined.
  img.thumb(0x0800003C, {t::nop, t::nop});
  FunctionFinder f(img.data(), img.size(), img.base);
  f.add_data_range(0x08000014, 0x08000018);

  struct Case {
    uint32_t address;
    CpuMode mode;
    bool strict;
    bool expected;
  } cases[] = {
      {0x08000000, CpuMode::Thumb, false, true},
      {0x08000000, CpuMode::Thumb, true, false},   // sixth instruction undefined
      {0x08000001, CpuMode::Thumb, false, false},  // odd
      {0x08000012, CpuMode::ARM, false, false},    // not word aligned
      {0x08000010, CpuMode::ARM, true, true},      // next word in data: only the first is compared
      {0x08000014, CpuMode::ARM, false, false},    // inside a data range
      {0x0800003C, CpuMode::Thumb, true, true},    // fits only two instructions
      {0x08000040, CpuMode::Thumb, false, false},  // outside
      {0x0800000A, CpuMode::Thumb, false, false},  // undefined first instruction
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.looks_like_code(c.address, c.mode, c.strict), c.expected)
        << std::hex << c.address << " thumb=" << (c.mode == CpuMode::Thumb)
        << " strict=" << c.strict;
  }
}

TEST(FinderRecognition, Prologues) {
  GuestImage img(0x08000000, 0x20);
  img.u16(0x08000000, 0xB510);      // PUSH {R4, LR}
  img.u16(0x08000002, 0xB410);      // PUSH {R4}
  img.u32(0x08000004, 0xE92D4010);  // STMDB SP!, {R4, LR}
  img.u32(0x08000008, a::nop);
  img.u32(0x0800000C, 0xE92D0010);  // STMDB SP!, {R4}
  img.u32(0x08000010, 0xE93D4010);  // LDMDB SP!, {R4, LR}
  img.u32(0x08000014, a::nop);
  img.u32(0x0800001C, 0xE92D4010);  // last word of the image
  FunctionFinder f(img.data(), img.size(), img.base);
  EXPECT_TRUE(f.is_thumb_func_prologue(0x08000000));
  EXPECT_FALSE(f.is_thumb_func_prologue(0x08000002));
  EXPECT_FALSE(f.is_thumb_func_prologue(0x08000020));

  EXPECT_TRUE(f.is_arm_func_prologue(0x08000004));   // at the address
  EXPECT_TRUE(f.is_arm_func_prologue(0x08000000));   // one word later
  EXPECT_FALSE(f.is_arm_func_prologue(0x08000008));  // STMDB without LR next
  EXPECT_FALSE(f.is_arm_func_prologue(0x0800000C));  // no LR, then LDM
  EXPECT_FALSE(f.is_arm_func_prologue(0x08000010));  // LDM with the same bits
  EXPECT_TRUE(f.is_arm_func_prologue(0x08000018));   // the next word is the last one
  EXPECT_FALSE(f.is_arm_func_prologue(0x0800001E));
}

TEST(FinderRecognition, HarvestedReferencesAreThumbCallbacksOncePerFinder) {
  GuestImage img(0x08000000, 0x40);
  img.thumb(0x08000010, {t::push(0x10, true), t::nop, t::nop, t::nop, t::nop, t::pop(0x10, true)});
  img.thumb(0x08000020, {t::nop, t::nop, t::nop, t::nop, t::nop, t::bx(14)});  // no prologue
  FunctionFinder f(img.data(), img.size(), img.base);

  f.harvest_aot_reference(0x08000011);
  f.harvest_aot_reference(0x08000010);
  f.harvest_aot_reference(0x08000020);
  f.harvest_aot_reference(0x02000000);
  ASSERT_EQ(f.callback_seeds.size(), 1u);
  EXPECT_EQ(f.callback_seeds[0].address, 0x08000010u);
  EXPECT_EQ(f.callback_seeds[0].mode, CpuMode::Thumb);
  EXPECT_TRUE(f.callback_seeds[0].quiet);

  f.callback_seeds.clear();
  f.harvest_aot_reference(0x08000011);
  EXPECT_TRUE(f.callback_seeds.empty());
}

TEST(FinderRecognition, LiteralPointers) {
  GuestImage img(0x08000000, 0x80);
  img.thumb(0x08000010, {t::nop, t::nop, t::nop, t::nop, t::nop, t::bx(14)});
  img.arm(0x08000040, {a::stmdb_sp(0x4010), a::nop, a::nop, a::nop, a::nop, a::ldmia_sp(0x8010)});
  img.arm(0x08000060, {a::nop, a::nop, a::nop, a::nop, a::nop, a::bx(14)});  // no prologue
  FunctionFinder f(img.data(), img.size(), img.base);
  struct Case {
    uint32_t literal;
    bool seed;
    CpuMode mode;
    uint32_t address;
  } cases[] = {
      {0x08000011, true, CpuMode::Thumb, 0x08000010},
      {0x08000012, false, CpuMode::ARM, 0},  // bit 1 set: neither
      {0x08000040, true, CpuMode::ARM, 0x08000040},
      {0x08000060, false, CpuMode::ARM, 0},  // ARM without STMDB SP!, {.., LR}
      {0x03000001, false, CpuMode::ARM, 0},  // RAM address, not in this image
  };
  for (const Case& c : cases) {
    f.literal_seeds.clear();
    f.harvest_literal_pointer(c.literal);
    ASSERT_EQ(f.literal_seeds.size(), c.seed ? 1u : 0u) << std::hex << c.literal;
    if (c.seed) {
      EXPECT_EQ(f.literal_seeds[0].address, c.address);
      EXPECT_EQ(f.literal_seeds[0].mode, c.mode);
      EXPECT_TRUE(f.literal_seeds[0].quiet);
    }
  }
  f.literal_seeds.clear();
  f.harvest_literal_pointer(0x08000011);
  f.harvest_literal_pointer(0x08000011);
  EXPECT_EQ(f.literal_seeds.size(), 2u);  // repeats are dropped by the driver
}

}  // namespace
