/*
 * Checks the colour lookup table that turns a console screen's RGB888 pixels into those of a
 * chosen screen kind. Each test builds tables from a screen kind, a darkness and a colour-space
 * flag, then maps single pixels or compares whole tables byte by byte. The raw kind has no table
 * and copies its input.
 */
#include "gba/color_lut.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

using namespace velantric::runtime;

namespace {

// Source and destination are the same buffer, so this also relies on mapping in place. Widening to
// int makes a failed comparison print numbers, not characters.
std::array<int, 3> map_one(const ColorLut& lut, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t px[3] = {r, g, b};
  lut.map_rgb888(px, px, 1, 1);
  return {px[0], px[1], px[2]};
}

TEST(ColorLut, ScreenKindNamesAreExact) {
  ScreenKind kind = ScreenKind::kUnlit;
  EXPECT_FALSE(screen_kind_from_name("Backlit", kind));
  EXPECT_FALSE(screen_kind_from_name("", kind));
  EXPECT_EQ(kind, ScreenKind::kUnlit) << "untouched on no match";
  const std::pair<const char*, ScreenKind> names[] = {{"raw", ScreenKind::kRaw},
                                                      {"unlit", ScreenKind::kUnlit},
                                                      {"frontlit", ScreenKind::kFrontlit},
                                                      {"backlit", ScreenKind::kBacklit},
                                                      {"classic", ScreenKind::kClassic}};
  // kind carries over between rounds, and each wanted value differs from the one left before, so a
  // match that fails to write it is caught.
  for (const auto& [name, want] : names) {
    EXPECT_TRUE(screen_kind_from_name(name, kind));
    EXPECT_EQ(kind, want);
  }
}

TEST(ColorLut, ReferenceColoursPerProfile) {
  struct Case {
    ScreenKind kind;
    uint8_t in;  // grey level of the source pixel
    std::array<int, 3> want;
  };
  const Case cases[] = {
      {ScreenKind::kBacklit, 0, {7, 7, 7}},     {ScreenKind::kBacklit, 248, {248, 248, 248}},
      {ScreenKind::kUnlit, 0, {66, 66, 66}},    {ScreenKind::kUnlit, 248, {245, 245, 245}},
      {ScreenKind::kClassic, 248, {252, 238, 242}},
  };
  for (const auto& tc : cases) {
    ColorLut lut(ColorSettings{tc.kind, -1.0, 0});
    // Fatal, so no pixel is mapped when the table is absent.
    ASSERT_NE(lut.table, nullptr);
    EXPECT_FALSE(lut.identity);
    EXPECT_EQ(map_one(lut, tc.in, tc.in, tc.in), tc.want) << static_cast<int>(tc.kind);
  }
}

TEST(ColorLut, OnlyTheTopFiveBitsSelectTheEntry) {
  ColorLut lut(ColorSettings{ScreenKind::kUnlit, -1.0, 0});
  // 255 >> 3 and 248 >> 3 are both 31, so both greys share one entry.
  EXPECT_EQ(map_one(lut, 255, 255, 255), map_one(lut, 248, 248, 248));
  EXPECT_NE(map_one(lut, 255, 0, 0), map_one(lut, 0, 0, 255)) << "channel order matters";
}

TEST(ColorLut, DarknessIsClampedAndP3DiffersFromSrgb) {
  ColorLut clamped(ColorSettings{ScreenKind::kFrontlit, 2.0, 0});
  ColorLut full(ColorSettings{ScreenKind::kFrontlit, 1.0, 0});
  ColorLut fallback(ColorSettings{ScreenKind::kFrontlit, -1.0, 0});
  ColorLut light(ColorSettings{ScreenKind::kFrontlit, 0.15, 0});
  EXPECT_EQ(0, std::memcmp(clamped.table.get(), full.table.get(), ColorLut::kEntries * 3));
  EXPECT_EQ(0, std::memcmp(fallback.table.get(), light.table.get(), ColorLut::kEntries * 3));
  // Without this, a table that ignored darkness would pass both comparisons above.
  EXPECT_NE(0, std::memcmp(full.table.get(), light.table.get(), ColorLut::kEntries * 3));

  ColorLut p3(ColorSettings{ScreenKind::kBacklit, -1.0, 1});
  ColorLut srgb(ColorSettings{ScreenKind::kBacklit, -1.0, 0});
  EXPECT_NE(map_one(p3, 248, 0, 0), map_one(srgb, 248, 0, 0));
  EXPECT_EQ(map_one(p3, 248, 248, 248), map_one(srgb, 248, 248, 248)) << "same white point";
}

TEST(ColorLut, RawCopiesAndEmptySizesWriteNothing) {
  ColorLut raw(ColorSettings{ScreenKind::kRaw, -1.0, 0});
  EXPECT_TRUE(raw.identity);
  EXPECT_EQ(raw.table, nullptr);
  // 250, 251 and 252 share their top five bits, so a five-bit lookup could not keep them apart as
  // the copy must.
  std::vector<uint8_t> src = {1, 2, 3, 250, 251, 252};
  std::vector<uint8_t> dst(6, 0);
  raw.map_rgb888(src.data(), dst.data(), 2, 1);
  EXPECT_EQ(dst, src);

  ColorLut unlit(ColorSettings{ScreenKind::kUnlit, -1.0, 0});
  // The 0xEE fill makes stray writes visible for a zero width and a negative height.
  std::vector<uint8_t> untouched(6, 0xEE);
  unlit.map_rgb888(src.data(), untouched.data(), 0, 5);
  unlit.map_rgb888(src.data(), untouched.data(), 2, -1);
  EXPECT_EQ(untouched, std::vector<uint8_t>(6, 0xEE));
}

}  // namespace
