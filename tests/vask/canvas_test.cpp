// The decorators' canvas on RGB frames at scale 3: clipping per native
// pixel, blend weights, the 3 x 5 font and its gaps.
#include "canvas.h"

#include <gtest/gtest.h>

#include "decorator_fixture.h"

namespace {

using vask::Canvas;
using vask::Color;
using vask_test::TestFrame;

constexpr Color kWhite{255, 255, 255};
constexpr Color kGrey{100, 100, 100};

// The native pixels of a frame that differ from its fill, as a text map.
std::string lit(const TestFrame& f, int w, int h) {
  std::string out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out += f.native(x, y) == Color{0, 0, 0} ? '.' : '#';
    out += '\n';
  }
  return out;
}

TEST(VaskCanvas, RectanglesClipPerNativePixel) {
  // 10 x 6 native pixels and one output column and row more than that.
  TestFrame f(31, 19, 3);
  const Canvas canvas(f.get());
  canvas.rect(-2, -1, 4, 3, kWhite, 256);  // partly off the top left
  canvas.rect(8, 4, 5, 5, kWhite, 256);    // partly off the bottom right
  canvas.rect(4, 0, -3, 2, kWhite, 256);   // negative width
  canvas.rect(4, 0, 2, 0, kWhite, 256);    // no height
  EXPECT_EQ(lit(f, 10, 6),
            "##........\n"
            "##........\n"
            "..........\n"
            "..........\n"
            "........##\n"
            "........##\n");
  // The block of native column 10 would reach one output pixel past the
  // right edge, that of row 6 one past the bottom: neither is drawn.
  for (uint32_t y = 0; y < 19; ++y) EXPECT_EQ(f.output(30, y), (Color{0, 0, 0})) << y;
  for (uint32_t x = 0; x < 31; ++x) EXPECT_EQ(f.output(x, 18), (Color{0, 0, 0})) << x;
  // A drawn native pixel fills its whole 3 x 3 block.
  for (uint32_t y = 12; y < 18; ++y) {
    for (uint32_t x = 24; x < 30; ++x) EXPECT_EQ(f.output(x, y), kWhite) << x << "," << y;
  }
}

TEST(VaskCanvas, BlendWeights) {
  struct Case {
    int alpha;
    Color expected;
  } const cases[] = {
      {0, kGrey},
      {128, {177, 100, 50}},  // 100 + 155 * 128 / 256 = 177; 100 - 100 * 128 / 256 = 50
      {256, {255, 100, 0}},
      {200, {221, 100, 22}},  // the division truncates toward zero: -78.125 -> -78
  };
  for (const Case& c : cases) {
    TestFrame f(6, 6, 3, nullptr, -1, kGrey);
    Canvas(f.get()).blendPixel(1, 1, {255, 100, 0}, c.alpha);
    EXPECT_EQ(f.native(1, 1), c.expected) << c.alpha;
    EXPECT_EQ(f.native(0, 0), kGrey);
  }
}

TEST(VaskCanvas, TextAndGaps) {
  TestFrame f(60, 24, 3);  // 20 x 8 native
  const Canvas canvas(f.get());
  // '?' and ' ' have no glyph: they leave 4-pixel gaps.
  canvas.text("1? -", 0, 0, 1, kWhite);
  EXPECT_EQ(lit(f, 16, 5),
            ".#..............\n"
            "##..............\n"
            ".#..........###.\n"
            ".#..............\n"
            "###.............\n");
}

TEST(VaskCanvas, TextAtScaleTwo) {
  TestFrame f(60, 36, 3);  // 20 x 12 native
  Canvas(f.get()).text("?7", 0, 0, 2, kWhite);
  // The unknown character leaves 8 pixels; each glyph pixel is a 2 x 2 block.
  EXPECT_EQ(lit(f, 14, 10),
            "........######\n"
            "........######\n"
            "............##\n"
            "............##\n"
            "..........##..\n"
            "..........##..\n"
            "..........##..\n"
            "..........##..\n"
            "..........##..\n"
            "..........##..\n");
}

TEST(VaskCanvas, DigitsAreTheFontsDigitGlyphs) {
  for (int d = 0; d <= 9; ++d) {
    const vask::Glyph* g = vask::glyphFor(static_cast<char>('0' + d));
    ASSERT_NE(g, nullptr) << d;
    for (int row = 0; row < 5; ++row) EXPECT_EQ(g->rows[row], vask::kDigits[d][row]) << d;
  }
  EXPECT_EQ(vask::glyphFor(' '), nullptr);
  EXPECT_EQ(vask::glyphFor('A'), nullptr);
  EXPECT_EQ(vask::glyphFor('~'), nullptr);
}

}  // namespace
