// Scanline renderer: hand-built scenes whose expected pixels follow from the
// display rules (tile fetch, priorities, windows, effects, objects).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "scene.h"

using ppu_test::bgr;
using ppu_test::Scene;

namespace {

constexpr uint16_t kBackdrop = 0x1234 & 0x7FFF;

// Distinct colour for every palette index.
uint16_t color_of(uint32_t index) {
  return bgr(index & 31, (index >> 5) & 31, 9);
}

constexpr uint16_t kMode0 = 0, kMode1 = 1, kMode2 = 2, kMode3 = 3, kMode4 = 4, kMode5 = 5;
constexpr uint16_t kBg0 = 1 << 8, kBg1 = 1 << 9, kBg2 = 1 << 10, kBg3 = 1 << 11;
constexpr uint16_t kObj = 1 << 12, kObj1D = 1 << 6;
constexpr uint16_t kWin0 = 1 << 13, kWin1 = 1 << 14, kObjWin = 1 << 15;

uint16_t bgcnt(uint32_t priority, uint32_t char_block, uint32_t screen_block, uint32_t extra = 0) {
  return static_cast<uint16_t>(priority | char_block << 2 | screen_block << 8 | extra);
}

// Two solid text layers: BG0 palette 1 (`a`), BG1 palette 2 (`b`), with
// given priorities.
Scene two_layers(uint16_t a, uint16_t b, uint32_t prio0 = 0, uint32_t prio1 = 1) {
  Scene s;
  s.bg_color(0, kBackdrop);
  s.bg_color(1, a);
  s.bg_color(2, b);
  s.solid_tile4(0x0000 + 32, 1);  // tile 1
  s.solid_tile4(0x0000 + 64, 2);  // tile 2
  s.fill_map(30, 1);
  s.fill_map(31, 2);
  s.reg16(0x08, bgcnt(prio0, 0, 30));
  s.reg16(0x0A, bgcnt(prio1, 0, 31));
  s.dispcnt = kMode0 | kBg0 | kBg1;
  s.hide_all_objects();
  return s;
}

TEST(Renderer, WholeLineCases) {
  struct Case {
    std::string name;
    uint16_t dispcnt;
    uint16_t expected;
  };
  const Case cases[] = {
      {"forced blank wins over enabled layers", kMode0 | kBg0 | kBg1 | kObj | (1 << 7), 0x7FFF},
      {"mode 0 without layers shows the backdrop", kMode0, kBackdrop},
      {"BG2 in mode 0 is text: nothing mapped there", kMode0 | kBg2 | kBg3, kBackdrop},
      {"mode 6 draws no background", 6 | kBg0 | kBg1 | kBg2, kBackdrop},
      {"both layers enabled: BG0 in front", kMode0 | kBg0 | kBg1, bgr(1, 2, 3)},
      {"BG0 disabled: BG1 shows", kMode0 | kBg1, bgr(4, 5, 6)},
  };
  Scene s = two_layers(bgr(1, 2, 3), bgr(4, 5, 6));
  s.reg16(0x0C, bgcnt(0, 0, 29));  // BG2/BG3 point at an empty map
  s.reg16(0x0E, bgcnt(0, 0, 29));
  for (const Case& c : cases) {
    s.dispcnt = c.dispcnt;
    for (uint32_t y : {0u, 159u}) {
      const auto px = s.line(y);
      for (uint32_t x = 0; x < 240; ++x) {
        ASSERT_EQ(px[x], c.expected) << c.name << " line " << y << " column " << x;
      }
    }
  }
}

TEST(Renderer, ChannelsWidenFiveBitsToEightAndRowsLandAtTheirLine) {
  Scene s;
  s.bg_color(0, bgr(1, 16, 31));
  std::vector<uint8_t> frame(720 * 160, 0xAA);
  gba::render_scanline_internal(frame.data(), 7, 0, s.regs.data(), s.vram.data(), s.oam.data(),
                                s.palette.data());
  EXPECT_EQ(frame[7 * 720 + 0], 0x08);  // 1 -> 00001000
  EXPECT_EQ(frame[7 * 720 + 1], 0x84);  // 16 -> 10000100
  EXPECT_EQ(frame[7 * 720 + 2], 0xFF);
  EXPECT_EQ(frame[7 * 720 + 719], 0xFF);
  EXPECT_EQ(frame[6 * 720 + 719], 0xAA) << "neighbouring rows untouched";
  EXPECT_EQ(frame[8 * 720], 0xAA);
  // A line past the picture writes nothing.
  std::vector<uint8_t> small(720, 0xAA);
  gba::render_scanline_internal(small.data(), 160, 0, s.regs.data(), s.vram.data(), s.oam.data(),
                                s.palette.data());
  for (uint8_t b : small) ASSERT_EQ(b, 0xAA);
  // Forced blank is pure white bytes.
  s.dispcnt = 1 << 7;
  gba::render_scanline_internal(frame.data(), 3, s.dispcnt, s.regs.data(), s.vram.data(),
                                s.oam.data(), s.palette.data());
  for (uint32_t i = 0; i < 720; ++i) ASSERT_EQ(frame[3 * 720 + i], 0xFF);
}

// A plain line of 240 different colours, half of them with the unused bit 15
// set: every column's three bytes are the widened channels, none spills into
// the next row, and the stored bit 15 changes nothing.
TEST(Renderer, EveryColumnOfAPlainLineWidensItsOwnColour) {
  Scene s;
  s.dispcnt = kMode3 | kBg2;
  s.reg16(0x20, 0x100);  // PA = 1.0
  s.reg16(0x26, 0x100);  // PD = 1.0
  const uint32_t y = 9;
  auto color_at = [](uint32_t x) {
    return static_cast<uint16_t>((x * 2731u) & 0x7FFFu) | static_cast<uint16_t>((x & 1) << 15);
  };
  for (uint32_t x = 0; x < 240; ++x) s.vram16((y * 240 + x) * 2, color_at(x));
  std::vector<uint8_t> frame(720 * 160, 0xAA);
  gba::render_scanline_internal(frame.data(), y, s.dispcnt, s.regs.data(), s.vram.data(),
                                s.oam.data(), s.palette.data());
  auto widen = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
  for (uint32_t x = 0; x < 240; ++x) {
    const uint16_t c = color_at(x);
    const uint8_t* px = &frame[y * 720 + x * 3];
    ASSERT_EQ(px[0], widen(c & 31u)) << x;
    ASSERT_EQ(px[1], widen((c >> 5) & 31u)) << x;
    ASSERT_EQ(px[2], widen((c >> 10) & 31u)) << x;
  }
  EXPECT_EQ(frame[(y + 1) * 720], 0xAA) << "the next row is untouched";
}

// Text background with scrolling, per-tile flips and a palette bank: tile 1
// has index 1 + x on even rows and 8 + x on odd rows.
TEST(Renderer, TextBackgroundScrollFlipsAndBanks) {
  Scene s;
  s.bg_color(0, kBackdrop);
  for (uint32_t i = 1; i < 256; ++i) s.bg_color(i, color_of(i));
  s.tile4(0x4000 + 32, [](uint32_t x, uint32_t y) { return (y & 1) ? 8 + x : 1 + x; });
  // Map at screen block 2: tile column tx gets flip pattern tx % 4, bank 2.
  for (uint32_t ty = 0; ty < 32; ++ty) {
    for (uint32_t tx = 0; tx < 32; ++tx) {
      s.vram16(0x1000 + (ty * 32 + tx) * 2, static_cast<uint16_t>(1 | (tx % 4) << 10 | 2 << 12));
    }
  }
  s.reg16(0x08, bgcnt(0, 1, 2));
  s.reg16(0x10, 3);    // HOFS
  s.reg16(0x12, 250);  // VOFS: wraps at 256
  s.dispcnt = kMode0 | kBg0;
  for (uint32_t line : {0u, 5u, 6u, 77u}) {
    const auto px = s.line(line);
    const uint32_t y = (250 + line) & 255;
    for (uint32_t x = 0; x < 240; ++x) {
      const uint32_t X = (3 + x) & 255;
      const uint32_t flips = (X >> 3) % 4;
      const uint32_t p = (flips & 1) ? 7 - (X & 7) : (X & 7);
      const uint32_t r = (flips & 2) ? 7 - (y & 7) : (y & 7);
      const uint32_t index = 32 + ((r & 1) ? 8 + p : 1 + p);
      ASSERT_EQ(px[x], color_of(index)) << "line " << line << " column " << x;
    }
  }
}

TEST(Renderer, TextBackgroundScreenSizes) {
  // Block 8 holds tile 1 (colour 1) everywhere, block 9 tile 2, block 10 tile 3.
  Scene s;
  s.bg_color(0, kBackdrop);
  for (uint32_t i = 1; i < 4; ++i) s.bg_color(i, color_of(i));
  for (uint8_t t = 1; t < 4; ++t) s.solid_tile4(t * 32, t);
  for (uint32_t b = 0; b < 3; ++b) s.fill_map(8 + b, static_cast<uint16_t>(b + 1));
  struct Case {
    uint16_t size_bits;
    uint16_t hofs, vofs;
    uint32_t line;
    uint32_t left_tile, right_tile;  // expected at columns 0 and 239
  };
  const Case cases[] = {
      {0x0000, 250, 0, 0, 1, 1},   // 256 wide: wraps inside block 8
      {0x4000, 250, 0, 0, 1, 2},   // 512 wide: X >= 256 reads the next block
      {0x4000, 300, 0, 0, 2, 1},   // and wraps back at 512
      {0x8000, 0, 250, 10, 2, 2},  // 512 tall: y >= 256 reads the next block
      {0xC000, 0, 250, 10, 3, 3},  // 512 x 512: lower half is two blocks on
      {0x0000, 0, 250, 10, 1, 1},  // 256 tall wraps
  };
  for (const Case& c : cases) {
    s.reg16(0x08, static_cast<uint16_t>(bgcnt(0, 0, 8) | c.size_bits));
    s.reg16(0x10, c.hofs);
    s.reg16(0x12, c.vofs);
    s.dispcnt = kMode0 | kBg0;
    const auto px = s.line(c.line);
    EXPECT_EQ(px[0], color_of(c.left_tile)) << "size " << c.size_bits << " hofs " << c.hofs;
    EXPECT_EQ(px[239], color_of(c.right_tile)) << "size " << c.size_bits << " hofs " << c.hofs;
  }
}

TEST(Renderer, TileDataPastVramIsTransparent) {
  // 256-colour tiles from character block 3: tile 767 ends at 0x17FFF, tile
  // 768 would start at 0x18000.
  Scene s;
  s.bg_color(0, kBackdrop);
  s.bg_color(5, bgr(9, 9, 9));
  s.tile8(0xC000 + 767 * 64, [](uint32_t, uint32_t) { return 5; });
  for (uint32_t i = 0; i < 1024; ++i) s.vram16(0x800 * 2 + i * 2, (i & 1) ? 768 : 767);
  s.reg16(0x08, bgcnt(0, 3, 2, 0x80));
  s.dispcnt = kMode0 | kBg0;
  const auto px = s.line(0);
  for (uint32_t x = 0; x < 240; ++x) {
    ASSERT_EQ(px[x], ((x >> 3) & 1) ? kBackdrop : bgr(9, 9, 9)) << x;
  }
}

TEST(Renderer, PriorityBetweenLayersAndObjects) {
  struct Case {
    std::string name;
    uint32_t bg0_prio, bg1_prio, obj5_prio, obj9_prio;
    uint16_t expected;
  };
  const uint16_t A = bgr(1, 0, 0), B = bgr(2, 0, 0), C = bgr(3, 0, 0), D = bgr(4, 0, 0);
  const Case cases[] = {
      {"OAM 9 with priority 0 before OAM 5 with 1", 3, 3, 1, 0, D},
      {"equal priority: lower index in front", 3, 3, 1, 1, C},
      {"object before background of equal priority", 2, 3, 2, 3, C},
      {"background of higher priority before objects", 1, 3, 2, 2, A},
      {"BG0 before BG1 at equal priority", 0, 0, 3, 3, A},
      {"BG1 with priority 0 before BG0 with 1", 1, 0, 2, 2, B},
  };
  for (const Case& c : cases) {
    Scene s = two_layers(A, B, c.bg0_prio, c.bg1_prio);
    s.obj_color(1, C);
    s.obj_color(2, D);
    s.solid_tile4(0x10000 + 1 * 32, 1);
    s.solid_tile4(0x10000 + 2 * 32, 2);
    s.object(5, 0, 0, static_cast<uint16_t>(1 | c.obj5_prio << 10));
    s.object(9, 0, 0, static_cast<uint16_t>(2 | c.obj9_prio << 10));
    s.dispcnt |= kObj | kObj1D;
    const auto px = s.line(3);
    EXPECT_EQ(px[0], c.expected) << c.name;
    EXPECT_EQ(px[7], c.expected) << c.name;
    const uint16_t bg_front = (c.bg1_prio < c.bg0_prio) ? B : A;
    EXPECT_EQ(px[8], bg_front) << c.name << ": beside the objects";
  }
  // With objects disabled in DISPCNT none of them shows.
  Scene s = two_layers(A, B, 3, 3);
  s.solid_tile4(0x10000 + 32, 1);
  s.object(0, 0, 0, 1);
  EXPECT_EQ(s.line(0)[0], A);
}

TEST(Renderer, Windows) {
  const uint16_t A = bgr(31, 0, 0), B = bgr(0, 31, 0);
  struct Span {
    uint32_t from, to;  // inclusive
    char what;          // 'A' BG0, 'B' BG1, '-' backdrop
  };
  struct Case {
    std::string name;
    uint16_t window_bits;
    uint16_t win0h, win0v, win1h, win1v;
    uint32_t line;
    std::vector<Span> spans;
  };
  // WIN0 shows BG1 only, WIN1 BG0 only, OBJ window BG0 and BG1, outside nothing.
  const Case cases[] = {
      {"left above right covers left..239",
       kWin0,
       200 << 8 | 40,
       0x00A0,
       0,
       0,
       10,
       {{0, 199, '-'}, {200, 239, 'B'}}},
      {"top above bottom covers top..159: before",
       kWin0,
       0x00F0,
       100 << 8 | 20,
       0,
       0,
       99,
       {{0, 239, '-'}}},
      {"top above bottom covers top..159: first",
       kWin0,
       0x00F0,
       100 << 8 | 20,
       0,
       0,
       100,
       {{0, 239, 'B'}}},
      {"top above bottom covers top..159: last",
       kWin0,
       0x00F0,
       100 << 8 | 20,
       0,
       0,
       159,
       {{0, 239, 'B'}}},
      {"top above bottom does not wrap to line 0",
       kWin0,
       0x00F0,
       100 << 8 | 20,
       0,
       0,
       5,
       {{0, 239, '-'}}},
      {"bottom edge excluded", kWin0, 0x00F0, 10 << 8 | 20, 0, 0, 20, {{0, 239, '-'}}},
      {"right edge past 240 is clipped",
       kWin0,
       230 << 8 | 250,
       0x00A0,
       0,
       0,
       0,
       {{0, 229, '-'}, {230, 239, 'B'}}},
      {"empty when left equals right", kWin0, 50 << 8 | 50, 0x00A0, 0, 0, 0, {{0, 239, '-'}}},
      {"WIN0 wins over WIN1",
       kWin0 | kWin1,
       10 << 8 | 20,
       0x00A0,
       15 << 8 | 30,
       0x00A0,
       0,
       {{0, 9, '-'}, {10, 19, 'B'}, {20, 29, 'A'}, {30, 239, '-'}}},
      {"WIN1 alone",
       kWin1,
       10 << 8 | 20,
       0x00A0,
       15 << 8 | 30,
       0x00A0,
       0,
       {{0, 14, '-'}, {15, 29, 'A'}, {30, 239, '-'}}},
      {"disabled WIN0 bit ignores its registers",
       kWin1,
       0x00F0,
       0x00A0,
       15 << 8 | 30,
       0x00A0,
       0,
       {{0, 14, '-'}, {15, 29, 'A'}, {30, 239, '-'}}},
      {"OBJ window from a window-mode object",
       kObjWin,
       0,
       0,
       0,
       0,
       4,
       {{0, 49, '-'}, {50, 57, 'A'}, {58, 239, '-'}}},
      {"OBJ window off the object's lines", kObjWin, 0, 0, 0, 0, 8, {{0, 239, '-'}}},
      {"WIN0 over the OBJ window",
       kObjWin | kWin0,
       54 << 8 | 56,
       0x00A0,
       0,
       0,
       4,
       {{0, 49, '-'}, {50, 53, 'A'}, {54, 55, 'B'}, {56, 57, 'A'}, {58, 239, '-'}}},
  };
  for (const Case& c : cases) {
    Scene s = two_layers(A, B);
    s.reg16(0x40, c.win0h);
    s.reg16(0x44, c.win0v);
    s.reg16(0x42, c.win1h);
    s.reg16(0x46, c.win1v);
    s.reg16(0x48, 0x01 << 8 | 0x02);
    s.reg16(0x4A, 0x03 << 8 | 0x00);
    // An 8x8 OBJ-window object at (50, 0); its own colour must never show.
    s.obj_color(1, bgr(7, 7, 7));
    s.solid_tile4(0x10000 + 32, 1);
    s.object(3, 2 << 10, 50, 1);
    s.dispcnt = static_cast<uint16_t>(kMode0 | kBg0 | kBg1 | kObj | kObj1D | c.window_bits);
    const auto px = s.line(c.line);
    for (const Span& span : c.spans) {
      const uint16_t want = span.what == 'A' ? A : span.what == 'B' ? B : kBackdrop;
      for (uint32_t x = span.from; x <= span.to; ++x) {
        ASSERT_EQ(px[x], want) << c.name << " column " << x;
      }
    }
  }
}

TEST(Renderer, ObjectsRespectTheWindowObjectBit) {
  Scene s = two_layers(bgr(31, 0, 0), bgr(0, 31, 0));
  s.obj_color(1, bgr(7, 7, 7));
  s.solid_tile4(0x10000 + 32, 1);
  s.object(0, 0, 0, 1);  // columns 0..7
  s.reg16(0x40, 0 << 8 | 4);
  s.reg16(0x44, 0x00A0);
  s.reg16(0x48, 0x01);  // WIN0: BG0 only
  s.reg16(0x4A, 0x11);  // outside: BG0 and objects
  s.dispcnt = kMode0 | kBg0 | kBg1 | kObj | kObj1D | kWin0;
  const auto px = s.line(0);
  EXPECT_EQ(px[3], bgr(31, 0, 0));
  EXPECT_EQ(px[4], bgr(7, 7, 7));
}

TEST(Renderer, ColourEffects) {
  const uint16_t T = bgr(20, 10, 4), U = bgr(4, 30, 16);
  enum Top { kBg0Top, kNormalObj, kSemiObj, kSemiOverObj, kBg0OverBackdrop };
  struct Case {
    std::string name;
    Top top;
    uint16_t bldcnt, bldalpha, bldy;
    bool green_low_bit;  // bit 15 set on the top colour
    uint16_t expected;
  };
  const Case cases[] = {
      {"alpha 8/8", kBg0Top, 0x0241, 0x0808, 0, false, bgr(12, 20, 10)},
      {"alpha clamps at 31 and EVA 20 acts as 16", kBg0Top, 0x0241, 0x1014, 0, false,
       bgr(24, 31, 20)},
      {"EVB 20 acts as 16", kBg0Top, 0x0241, 0x1408, 0, false, bgr(14, 31, 18)},
      {"EVA 20 equals EVA 16", kBg0Top, 0x0241, 0x0014, 0, false, T},
      {"alpha 16/3", kBg0Top, 0x0241, 0x0310, 0, false, bgr(21, 15, 7)},
      {"bit 15 lifts green one step of 63", kBg0Top, 0x0241, 0x0310, 0, true, bgr(21, 16, 7)},
      {"BG0 not a first target", kBg0Top, 0x0240, 0x0808, 0, false, T},
      {"BG1 not a second target", kBg0Top, 0x0041, 0x0808, 0, false, T},
      {"brighten 8", kBg0Top, 0x0081, 0, 8, false, bgr(26, 21, 18)},
      {"darken 8", kBg0Top, 0x00C1, 0, 8, false, bgr(10, 5, 2)},
      {"darken rounds with +7", kBg0Top, 0x00C1, 0, 2, false, bgr(18, 9, 4)},
      {"brighten with EVY 0 is no effect", kBg0Top, 0x0081, 0, 0, false, T},
      {"brighten EVY 20 acts as 16: white", kBg0Top, 0x0081, 0, 20, false, bgr(31, 31, 31)},
      {"darken EVY 16: black", kBg0Top, 0x00C1, 0, 16, false, 0},
      {"brighten needs the first-target bit", kBg0Top, 0x0082, 0, 8, false, T},
      {"semi-transparent object blends with no effect selected", kSemiObj, 0x0200, 0x0808, 0, false,
       bgr(12, 20, 10)},
      {"semi-transparent object blends when brightness is selected", kSemiObj, 0x0280, 0x0808, 8,
       false, bgr(12, 20, 10)},
      {"semi-transparent object brightens over a non-target", kSemiObj, 0x0080, 0x0808, 8, false,
       bgr(26, 21, 18)},
      {"normal object never a first target", kNormalObj, 0x0250, 0x0808, 0, false, T},
      {"object over object does not blend", kSemiOverObj, 0x1200, 0x0808, 0, false, T},
      {"backdrop as second target", kBg0OverBackdrop, 0x2041, 0x0808, 0, false, bgr(12, 20, 10)},
  };
  for (const Case& c : cases) {
    const uint16_t top = static_cast<uint16_t>(T | (c.green_low_bit ? 0x8000 : 0));
    Scene s = two_layers(top, U);
    s.obj_color(1, top);
    s.obj_color(2, U);
    s.solid_tile4(0x10000 + 32, 1);
    s.solid_tile4(0x10000 + 64, 2);
    if (c.top == kBg0OverBackdrop) {
      s.bg_color(0, U);
      s.dispcnt = kMode0 | kBg0;
    }
    if (c.top == kNormalObj) s.object(0, 0, 0, 1);
    if (c.top == kSemiObj || c.top == kSemiOverObj) s.object(0, 1 << 10, 0, 1);
    if (c.top == kSemiOverObj) s.object(1, 0, 0, 2);
    if (c.top != kBg0Top && c.top != kBg0OverBackdrop) {
      s.dispcnt = kMode0 | kBg1 | kObj | kObj1D;
    }
    s.reg16(0x50, c.bldcnt);
    s.reg16(0x52, c.bldalpha);
    s.reg16(0x54, c.bldy);
    EXPECT_EQ(s.line(0)[2], c.expected) << c.name;
  }
}

TEST(Renderer, WindowWithoutEffectBitSuppressesBlending) {
  Scene s = two_layers(bgr(20, 10, 4), bgr(4, 30, 16));
  s.reg16(0x50, 0x0241);
  s.reg16(0x52, 0x0808);
  s.reg16(0x40, 0 << 8 | 100);
  s.reg16(0x44, 0x00A0);
  s.reg16(0x48, 0x1F);  // WIN0: layers without effects
  s.reg16(0x4A, 0x3F);  // outside: everything
  s.dispcnt |= kWin0;
  const auto px = s.line(0);
  EXPECT_EQ(px[50], bgr(20, 10, 4));
  EXPECT_EQ(px[150], bgr(12, 20, 10));
}

// Affine BG2 in mode 1 (and BG3 in mode 2): three 8-bit tiles whose pixel
// (x, y) is (t - 1) * 64 + 1 + x + 8y; map cell (cx, cy) holds tile
// (cx + cy) % 3 + 1.
TEST(Renderer, AffineBackgrounds) {
  struct Case {
    std::string name;
    uint16_t mode;
    uint32_t size;  // BGxCNT bits 14..15
    bool wrap;
    int16_t pa, pb, pc, pd;
    int32_t ref_x, ref_y;
    uint32_t line;
    uint32_t screen_block = 16;
    uint32_t char_block = 0;
  };
  const Case cases[] = {
      {"identity, no wrap", kMode1, 0, false, 256, 0, 0, 256, 0, 0, 20},
      {"identity, wrap", kMode1, 0, true, 256, 0, 0, 256, 0, 0, 20},
      {"2x zoom", kMode1, 1, false, 128, 0, 0, 128, 0, 0, 50},
      {"negative reference point", kMode1, 1, false, 256, 0, 0, 256, -10 * 256, -3 * 256, 5},
      {"negative reference wraps", kMode1, 0, true, 256, 0, 0, 256, -10 * 256, -3 * 256, 2},
      {"rotation by 90 degrees", kMode1, 1, false, 0, -256, 256, 0, 100 * 256, 0, 30},
      {"shear with fractions", kMode2, 2, true, 200, 77, -33, 300, 5000, -9000, 150},
      {"1024 map", kMode2, 3, false, 1024, 0, 0, 256, 0, 700 * 256, 10},
      {"1024 map at the last screen block, tiles in the last character block", kMode2, 3, true,
       -300, 40, 90, 256, 1000 * 256, 900 * 256, 80, 31, 3},
  };
  // Each case drawn plainly and as the first target of an alpha blend with
  // EVA 16 and EVB 0 over the backdrop, which shows the same colours.
  for (const bool blended : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(blended ? "blended" : "plain");
      Scene s;
      s.bg_color(0, kBackdrop);
      for (uint32_t i = 1; i < 256; ++i) s.bg_color(i, color_of(i));
      for (uint32_t t = 1; t <= 3; ++t) {
        s.tile8(c.char_block * 0x4000 + t * 64,
                [t](uint32_t x, uint32_t y) { return (t - 1) * 64 + 1 + x + 8 * y; });
      }
      const int32_t S = 128 << c.size;
      const uint32_t screen = c.screen_block * 0x800;
      for (int32_t cy = 0; cy < S / 8; ++cy) {
        for (int32_t cx = 0; cx < S / 8; ++cx) {
          s.vram[screen + cy * (S / 8) + cx] = static_cast<uint8_t>((cx + cy) % 3 + 1);
        }
      }
      const uint32_t bg = c.mode == kMode1 ? 2 : 3;
      const uint32_t base = 0x20 + (bg - 2) * 0x10;
      s.reg16(0x08 + 2 * bg, static_cast<uint16_t>(bgcnt(0, c.char_block, c.screen_block) |
                                                   (c.wrap ? 0x2000 : 0) | c.size << 14));
      if (blended) {
        s.reg16(0x50, static_cast<uint16_t>(1u << bg | 1u << 6 | 0x2000));
        s.reg16(0x52, 16);
      }
      s.reg16(base + 0, static_cast<uint16_t>(c.pa));
      s.reg16(base + 2, static_cast<uint16_t>(c.pb));
      s.reg16(base + 4, static_cast<uint16_t>(c.pc));
      s.reg16(base + 6, static_cast<uint16_t>(c.pd));
      s.reg32(base + 8, static_cast<uint32_t>(c.ref_x) & 0x0FFFFFFF);
      s.reg32(base + 12, static_cast<uint32_t>(c.ref_y) & 0x0FFFFFFF);
      s.dispcnt = static_cast<uint16_t>(c.mode | (bg == 2 ? kBg2 : kBg3));
      const auto px = s.line(c.line);
      int shown = 0;
      for (int32_t x = 0; x < 240; ++x) {
        const int32_t l = static_cast<int32_t>(c.line);
        int32_t tx = (c.ref_x + l * c.pb + x * c.pa) >> 8;
        int32_t ty = (c.ref_y + l * c.pd + x * c.pc) >> 8;
        uint16_t want = kBackdrop;
        if (c.wrap) {
          tx &= S - 1;
          ty &= S - 1;
        }
        if (tx >= 0 && ty >= 0 && tx < S && ty < S) {
          const int32_t t = ((tx >> 3) + (ty >> 3)) % 3 + 1;
          want = color_of(static_cast<uint32_t>((t - 1) * 64 + 1 + (tx & 7) + 8 * (ty & 7)));
          ++shown;
        }
        ASSERT_EQ(px[x], want) << c.name << " column " << x;
      }
      EXPECT_GT(shown, 0) << c.name << ": scene shows nothing";
    }
  }
}

TEST(Renderer, BitmapModes) {
  struct Case {
    std::string name;
    uint16_t dispcnt;
    uint32_t line;
  };
  const Case cases[] = {
      {"mode 3", kMode3 | kBg2, 40},
      {"mode 3 has no second frame", kMode3 | kBg2 | (1 << 4), 40},
      {"mode 4 frame 0", kMode4 | kBg2, 40},
      {"mode 4 frame 1", kMode4 | kBg2 | (1 << 4), 40},
      {"mode 5 frame 0", kMode5 | kBg2, 40},
      {"mode 5 frame 1", kMode5 | kBg2 | (1 << 4), 127},
      {"mode 5 below its 128 rows", kMode5 | kBg2, 128},
      {"bitmap needs BG2 enabled", kMode3, 40},
  };
  for (const Case& c : cases) {
    Scene s;
    s.bg_color(0, kBackdrop);
    for (uint32_t i = 1; i < 256; ++i) s.bg_color(i, color_of(i));
    const uint32_t mode = c.dispcnt & 7;
    const bool second = mode != 3 && (c.dispcnt & (1 << 4));
    const uint32_t width = mode == 5 ? 160 : 240, height = mode == 5 ? 128 : 160;
    // Both frames filled with distinct content; colour 0 / index 0 at column 5.
    for (uint32_t frame = 0; frame < 2; ++frame) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t y = std::min(c.line, height - 1);
        if (mode == 4) {
          s.vram[frame * 0xA000 + y * width + x] =
              static_cast<uint8_t>(x == 5 ? 0 : (x + frame * 7) % 255 + 1);
        } else if (frame == 0 || mode == 5) {
          s.vram16(frame * 0xA000 + (y * width + x) * 2,
                   x == 5 ? 0 : static_cast<uint16_t>(color_of(x + frame * 300) | 0x8000));
        }
      }
    }
    s.reg16(0x20, 256);
    s.reg16(0x26, 256);
    s.dispcnt = c.dispcnt;
    const auto px = s.line(c.line);
    const bool on = (c.dispcnt & kBg2) && c.line < height;
    for (uint32_t x = 0; x < 240; ++x) {
      uint16_t want = kBackdrop;
      if (on && x < width) {
        const uint32_t frame = second ? 1 : 0;
        if (mode == 4) {
          want = x == 5 ? kBackdrop : color_of((x + frame * 7) % 255 + 1);
        } else {
          want = x == 5 ? 0 : color_of(x + frame * 300);
        }
      }
      ASSERT_EQ(px[x], want) << c.name << " column " << x;
    }
  }
}

// 16x16 objects built from solid 8x8 tiles; tile t's pixels carry colour
// index 1 + (t % 13), so the tile a pixel came from is visible.
class ObjectScene : public ::testing::Test {
 protected:
  void SetUp() override {
    s.bg_color(0, kBackdrop);
    for (uint32_t i = 1; i < 256; ++i) s.obj_color(i, color_of(i));
    for (uint32_t t = 0; t < 1024; ++t) {
      s.solid_tile4(0x10000 + t * 32, static_cast<uint8_t>(1 + t % 13));
    }
    s.hide_all_objects();
    s.dispcnt = kMode0 | kObj;
  }
  static uint16_t tile_color(uint32_t t) { return color_of(1 + t % 13); }
  Scene s;
};

TEST_F(ObjectScene, RegularObjectMappingAndFlips) {
  struct Case {
    std::string name;
    bool one_d;
    uint16_t a1_flips;
    uint32_t row;  // line - Y
    uint32_t left_tile, right_tile;
  };
  const Case cases[] = {
      {"2D top row", false, 0, 3, 4, 5},
      {"2D bottom row is 32 tiles on", false, 0, 10, 36, 37},
      {"1D bottom row follows the top row", true, 0, 10, 6, 7},
      {"horizontal flip", false, 1 << 12, 3, 5, 4},
      {"vertical flip", false, 1 << 13, 3, 36, 37},
      {"both flips, 1D", true, 3 << 12, 10, 5, 4},
  };
  for (const Case& c : cases) {
    s.object(0, 20, static_cast<uint16_t>(30 | 1 << 14 | c.a1_flips), 4);  // 16x16 at (30, 20)
    s.dispcnt = static_cast<uint16_t>(kMode0 | kObj | (c.one_d ? kObj1D : 0));
    const auto px = s.line(20 + c.row);
    EXPECT_EQ(px[29], kBackdrop) << c.name;
    EXPECT_EQ(px[30], tile_color(c.left_tile)) << c.name;
    EXPECT_EQ(px[37], tile_color(c.left_tile)) << c.name;
    EXPECT_EQ(px[38], tile_color(c.right_tile)) << c.name;
    EXPECT_EQ(px[45], tile_color(c.right_tile)) << c.name;
    EXPECT_EQ(px[46], kBackdrop) << c.name;
  }
  EXPECT_EQ(s.line(19)[30], kBackdrop);
  EXPECT_EQ(s.line(36)[30], kBackdrop);
}

TEST_F(ObjectScene, TwoHundredFiftySixColourObjects) {
  // 256-colour tile data: every 64-byte tile t (at slot t, 32-byte units)
  // filled with index 100 + t.
  for (uint32_t t = 0; t < 80; t += 2) {
    for (uint32_t i = 0; i < 64; ++i) s.vram[0x10000 + t * 32 + i] = static_cast<uint8_t>(100 + t);
  }
  struct Case {
    bool one_d;
    uint32_t row;
    uint32_t left, right;  // tile slots
  };
  const Case cases[] = {
      {true, 2, 8, 10}, {true, 12, 12, 14}, {false, 2, 8, 10}, {false, 12, 40, 42}};
  for (const Case& c : cases) {
    s.object(0, static_cast<uint16_t>(0 | 1 << 13), 1 << 14, 8);  // 16x16 at (0, 0)
    s.dispcnt = static_cast<uint16_t>(kMode0 | kObj | (c.one_d ? kObj1D : 0));
    const auto px = s.line(c.row);
    EXPECT_EQ(px[0], color_of(100 + c.left)) << c.one_d << " row " << c.row;
    EXPECT_EQ(px[15], color_of(100 + c.right)) << c.one_d << " row " << c.row;
  }
}

TEST_F(ObjectScene, PositionsWrapAndSkips) {
  // X 500 is -12: the last four columns of a 16-wide object show at 0..3.
  s.object(0, 10, static_cast<uint16_t>(500 | 1 << 14), 4);
  // Y 250 is -6: rows 6..15 show on lines 0..9.
  s.object(1, 250, static_cast<uint16_t>(100 | 1 << 14), 4);
  // Shape 3 and a disabled object never show.
  s.object(2, 3 << 14, 150, 4);
  s.object(3, static_cast<uint16_t>(2 << 8), 170, 4);
  // A wide 32x8 object (shape 1, size 1).
  s.object(4, 1 << 14 | 40, 1 << 14 | 200, 4);
  // Palette bank 3 of a 16-colour object.
  s.object(5, 60, 60, 4 | 3 << 12);
  s.dispcnt = kMode0 | kObj | kObj1D;
  EXPECT_EQ(s.line(60)[60], color_of(48 + 1 + 4 % 13));
  auto px = s.line(10);
  EXPECT_EQ(px[0], tile_color(5));
  EXPECT_EQ(px[3], tile_color(5));
  EXPECT_EQ(px[4], kBackdrop);
  px = s.line(0);
  EXPECT_EQ(px[100], tile_color(4));
  px = s.line(2);
  EXPECT_EQ(px[100], tile_color(6)) << "row 8 starts the lower tile row";
  EXPECT_EQ(s.line(10)[100], kBackdrop);
  EXPECT_EQ(s.line(0)[150], kBackdrop);
  EXPECT_EQ(s.line(0)[170], kBackdrop);
  px = s.line(40);
  EXPECT_EQ(px[200], tile_color(4));
  EXPECT_EQ(px[231], tile_color(7));
  EXPECT_EQ(px[232], kBackdrop);
}

TEST_F(ObjectScene, BitmapModesSkipLowTiles) {
  s.object(0, 0, 0, 4);
  s.object(1, 0, 20, 512);
  s.reg16(0x20, 256);
  s.reg16(0x26, 256);
  s.dispcnt = kMode3 | kObj;  // BG2 off: only objects over the backdrop
  const auto px = s.line(0);
  EXPECT_EQ(px[0], kBackdrop);
  EXPECT_EQ(px[20], tile_color(512));
}

TEST_F(ObjectScene, AffineObjects) {
  // Tile 20: 8x8 with index 1 + x (16 colours).
  s.tile4(0x10000 + 20 * 32, [](uint32_t x, uint32_t) { return 1 + x; });
  s.matrix(0, 256, 0, 0, 256);                                       // identity
  s.matrix(1, 128, 0, 0, 128);                                       // 2x zoom
  s.matrix(2, -256, 0, 0, 256);                                      // mirrored
  s.object(0, static_cast<uint16_t>(0x300 | 0), 20, 20);             // double size, group 0
  s.object(1, static_cast<uint16_t>(0x100 | 30), 1 << 9 | 60, 20);   // group 1, box 8x8
  s.object(2, static_cast<uint16_t>(0x100 | 30), 2 << 9 | 100, 20);  // group 2
  s.object(3, static_cast<uint16_t>(0x100 | 30), static_cast<uint16_t>(1 << 12 | 140), 20);
  s.dispcnt = kMode0 | kObj | kObj1D;

  // Double size with identity: the 8x8 image centred in a 16x16 box.
  EXPECT_EQ(s.line(3)[24], kBackdrop);
  auto px = s.line(4);
  EXPECT_EQ(px[23], kBackdrop);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(px[24 + i], color_of(1 + i)) << i;
  EXPECT_EQ(px[32], kBackdrop);
  EXPECT_EQ(s.line(11)[24], color_of(1));
  EXPECT_EQ(s.line(12)[24], kBackdrop);

  // 2x zoom in a plain box: source columns 2,2,3,3,4,4,5,5.
  px = s.line(30);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(px[60 + i], color_of(1 + 2 + i / 2)) << i;
  EXPECT_EQ(px[68], kBackdrop);
  // Negative PA mirrors: source column = ((-256 * (i - 4)) >> 8) + 4.
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t sx = ((-256 * (i - 4)) >> 8) + 4;
    const uint16_t want = sx < 8 ? color_of(static_cast<uint32_t>(1 + sx)) : kBackdrop;
    EXPECT_EQ(px[100 + i], want) << i;
  }
  // Attribute 1 bit 12 of an affine object is part of the group number, not
  // a flip: group 8 is all zero, so every column samples the centre pixel.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(px[140 + i], color_of(1 + 4)) << i;
}

TEST_F(ObjectScene, ObjectWindowMaskBounds) {
  s.object(0, 2 << 10, 16, 4);  // OBJ-window object at columns 16..23, lines 0..7
  s.object(1, 0, 16, 4);        // a normal object in the same place does not count
  bool mask[240] = {};
  gba::mark_obj_window_scanline(mask, 0, kObjWin, s.vram.data(), s.oam.data(), 20, 160);
  for (uint32_t x = 0; x < 240; ++x) ASSERT_EQ(mask[x], x >= 16 && x < 20) << x;
  bool untouched[240] = {};
  gba::mark_obj_window_scanline(untouched, 0, 0, s.vram.data(), s.oam.data(), 240, 160);
  gba::mark_obj_window_scanline(untouched, 5, kObjWin, s.vram.data(), s.oam.data(), 240, 5);
  for (bool m : untouched) ASSERT_FALSE(m);
}

// Extra objects from the provider: only the first 3964 are used.
std::vector<uint8_t> g_extra;
uint32_t g_extra_count = 0;
const uint8_t* provide_extra(uint32_t* count) {
  *count = g_extra_count;
  return g_extra.data();
}

TEST_F(ObjectScene, ExtraObjectsAreCappedAndOrderedAfterOam) {
  g_extra_count = 4000;
  g_extra.assign(g_extra_count * 8, 0);
  auto put = [](uint32_t k, uint16_t a0, uint16_t a1, uint16_t a2) {
    uint8_t* e = g_extra.data() + k * 8;
    e[0] = static_cast<uint8_t>(a0), e[1] = static_cast<uint8_t>(a0 >> 8);
    e[2] = static_cast<uint8_t>(a1), e[3] = static_cast<uint8_t>(a1 >> 8);
    e[4] = static_cast<uint8_t>(a2), e[5] = static_cast<uint8_t>(a2 >> 8);
  };
  for (uint32_t k = 0; k < g_extra_count; ++k) put(k, 2 << 8, 0, 0);
  put(3963, 0, 10, 1);  // index 4091: drawn
  put(3964, 0, 20, 1);  // index 4092: beyond the cap
  put(0, 0, 30, 2);     // extra 0 against OAM 0 at the same priority
  put(1, 0, 40, 2 | 0 << 10);
  s.object(0, 0, 30, 3);
  s.object(1, 0, 40, 3 | 1 << 10);  // OAM with lower priority loses to the extra object
  s.dispcnt = kMode0 | kObj | kObj1D;
  g_extra_obj_provider = provide_extra;
  const auto px = s.line(0);
  g_extra_obj_provider = nullptr;
  EXPECT_EQ(px[10], tile_color(1));
  EXPECT_EQ(px[20], kBackdrop);
  EXPECT_EQ(px[30], tile_color(3)) << "OAM entry before extra object of equal priority";
  EXPECT_EQ(px[40], tile_color(2)) << "priority before index";
}

// The renderer keeps what it derived from OAM and palette RAM between lines;
// rewriting either between two lines must show on the next one.
TEST_F(ObjectScene, OamAndPaletteRewritesShowOnTheNextLine) {
  s.object(0, 0, 20, 1);
  EXPECT_EQ(s.line(0)[20], tile_color(1));
  s.object(0, 0, 60, 1);  // moved
  auto px = s.line(0);
  EXPECT_EQ(px[20], kBackdrop);
  EXPECT_EQ(px[60], tile_color(1));
  s.object(0, 0x0200, 60, 1);  // hidden
  EXPECT_EQ(s.line(0)[60], kBackdrop);
  s.object(0, 0, 60, 1);
  s.obj_color(1 + 1 % 13, bgr(1, 2, 3));  // the object's colour
  s.bg_color(0, bgr(7, 7, 7));            // the backdrop
  px = s.line(0);
  EXPECT_EQ(px[60], bgr(1, 2, 3));
  EXPECT_EQ(px[100], bgr(7, 7, 7));
}

// Many objects on one line, one column apart from their neighbours' ends,
// each partly behind a background of priority 1 except the priority-0 ones.
TEST_F(ObjectScene, ManyObjectsOnOneLine) {
  s.bg_color(1, bgr(31, 0, 0));
  s.solid_tile4(0x0000 + 32, 1);
  s.fill_map(31, 1);
  s.reg16(0x08, bgcnt(1, 0, 31));
  s.dispcnt = kMode0 | kBg0 | kObj | kObj1D;
  for (uint32_t n = 0; n < 26; ++n) {
    // 8x8, priority 0 for even n, 2 (behind BG0) for odd n.
    s.object(n, 0, static_cast<uint16_t>(n * 9), static_cast<uint16_t>(n | (n & 1) << 11));
  }
  const auto px = s.line(4);
  for (uint32_t n = 0; n < 26; ++n) {
    const uint16_t want = (n & 1) ? bgr(31, 0, 0) : tile_color(n);
    for (uint32_t x = n * 9; x < n * 9 + 8 && x < 240; ++x) {
      ASSERT_EQ(px[x], want) << "object " << n << " column " << x;
    }
    if (n * 9 + 8 < 240) {
      EXPECT_EQ(px[n * 9 + 8], bgr(31, 0, 0)) << "gap after object " << n;
    }
  }
}

// Lines on which nothing blends come out the same whether or not a colour
// effect is selected (the renderer draws them by different means): the
// same pseudo-random scenes with no effect, with alpha blending but no
// targets, and with every object semi-transparent over no second target.
TEST(Renderer, LinesWithoutBlendingMatchWithAndWithoutEffects) {
  struct Case {
    std::string name;
    uint32_t seed;
    uint16_t mode;
    bool windows;
    uint32_t objects;  // entries drawn; the others are disabled
  };
  // Few objects leave lines with few object spans, which plain lines walk
  // span by span.
  const Case cases[] = {
      {"text layers", 1, kMode0, false, 128},
      {"text layers in windows", 2, kMode0, true, 128},
      {"text and affine", 3, kMode1, false, 128},
      {"two affine", 4, kMode2, true, 128},
      {"text layers, other draw", 5, kMode0, false, 128},
      {"bitmap", 6, kMode3, false, 128},
      {"text layers, few objects", 7, kMode0, false, 12},
      {"text layers in windows, few objects", 8, kMode0, true, 12},
      {"text and affine, few objects", 9, kMode1, false, 12},
  };
  for (const Case& c : cases) {
    uint32_t state = c.seed * 2654435761u;
    auto next = [&state](uint32_t n) {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) % n;
    };
    Scene s;
    for (uint32_t i = 0; i < 512; ++i) s.bg_color(i, static_cast<uint16_t>(next(0x10000)));
    // Tiles with transparent pixels, rows and whole tiles; maps of flipped
    // and banked entries.
    for (uint32_t i = 0; i < 0x10000; ++i) {
      s.vram[i] = next(3) == 0 ? 0 : static_cast<uint8_t>(next(256));
    }
    for (uint32_t block = 24; block < 32; ++block) {
      for (uint32_t i = 0; i < 1024; ++i) {
        s.vram16(block * 0x800 + i * 2, static_cast<uint16_t>(next(64) | next(0x40) << 10));
      }
    }
    for (uint32_t i = 0x10000; i < 0x18000; ++i) {
      s.vram[i] = next(4) == 0 ? 0 : static_cast<uint8_t>(next(256));
    }
    for (uint32_t bg = 0; bg < 4; ++bg) {
      s.reg16(0x08 + 2 * bg, static_cast<uint16_t>(next(4) | next(2) << 2 | next(2) << 7 |
                                                   (24 + 2 * bg) << 8 | next(4) << 14));
      s.reg16(0x10 + 4 * bg, static_cast<uint16_t>(next(512)));
      s.reg16(0x12 + 4 * bg, static_cast<uint16_t>(next(512)));
    }
    for (uint32_t g = 0; g < 2; ++g) {
      s.reg16(0x20 + g * 16, static_cast<uint16_t>(200 + next(100)));
      s.reg16(0x22 + g * 16, static_cast<uint16_t>(next(60)));
      s.reg16(0x24 + g * 16, static_cast<uint16_t>(next(60)));
      s.reg16(0x26 + g * 16, static_cast<uint16_t>(200 + next(100)));
    }
    for (uint32_t n = 0; n < 128; ++n) {
      const uint16_t a0 =
          static_cast<uint16_t>(next(256) | next(2) << 8 | next(2) << 13 | next(3) << 14);
      s.object(n, a0, static_cast<uint16_t>(next(0x10000)),
               static_cast<uint16_t>((512 + next(512)) | next(4) << 10 | next(16) << 12));
    }
    for (uint32_t n = c.objects; n < 128; ++n) s.oam[n * 8 + 1] = 0x02;  // disabled
    for (uint32_t g = 0; g < 32; ++g) {
      s.matrix(g, static_cast<int16_t>(200 + next(100)), static_cast<int16_t>(next(80)),
               static_cast<int16_t>(next(80)), static_cast<int16_t>(200 + next(100)));
    }
    s.dispcnt = static_cast<uint16_t>(c.mode | 0x1F00 | next(2) << 6);
    if (c.windows) {
      s.dispcnt |= kWin0 | kWin1;
      s.reg16(0x40, 30 << 8 | 120);
      s.reg16(0x44, 20 << 8 | 90);
      s.reg16(0x42, 100 << 8 | 200);
      s.reg16(0x46, 60 << 8 | 150);
      s.reg16(0x48, 0x0A15);
      s.reg16(0x4A, 0x1E);
    }
    s.reg16(0x52, 0x0808);
    std::vector<std::array<uint16_t, 240>> plain, alpha, semi;
    for (uint32_t y = 0; y < 160; ++y) plain.push_back(s.line(y));
    s.reg16(0x50, 0x0040);  // alpha blending, no targets
    for (uint32_t y = 0; y < 160; ++y) alpha.push_back(s.line(y));
    s.reg16(0x50, 0x003F);  // every first target, no effect, no second target
    for (uint32_t n = 0; n < 128; ++n) {
      s.oam[n * 8 + 1] = static_cast<uint8_t>((s.oam[n * 8 + 1] & ~0x0C) | 0x04);
    }
    for (uint32_t y = 0; y < 160; ++y) semi.push_back(s.line(y));
    for (uint32_t y = 0; y < 160; ++y) {
      ASSERT_EQ(alpha[y], plain[y]) << c.name << ", alpha blending selected, line " << y;
      ASSERT_EQ(semi[y], plain[y]) << c.name << ", semi-transparent objects, line " << y;
    }
  }
}

}  // namespace
