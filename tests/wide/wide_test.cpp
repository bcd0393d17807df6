// The wide renderer against the native one, and what each widescreen hook
// changes in the margins.
#include <gtest/gtest.h>

#include <random>

#include "wide_fixture.h"

namespace wide_test {
namespace {

using WideDiff = HookTest;
using WideHooks = HookTest;

// With no margins the wide renderer must match byte for byte. The two helpers fill their rows with
// different values, so a byte that neither renderer writes also shows up.
TEST_F(WideDiff, ZeroMarginsGiveExactlyTheNativeLine) {
  std::mt19937 rng(20261219);
  for (int state = 0; state < 48; ++state) {
    const Scene s = random_scene(rng);
    for (uint32_t y = 0; y < 160; ++y) {
      ASSERT_EQ(wide_rgb(s, static_cast<int32_t>(y), 240, 0), native_rgb(s, y))
          << "state " << state << " dispcnt " << std::hex << s.dispcnt << std::dec << " line " << y;
    }
  }
}

TEST_F(WideDiff, MarginsKeepTheNativeCentre) {
  std::mt19937 rng(77);
  // The layouts cover symmetric and one-sided margins, a 1280-pixel row (520 + 240 + 520) and a
  // left margin of 13 that is not a multiple of the tile size.
  const struct { uint32_t left, right; } layouts[] = {{40, 40}, {0, 100}, {520, 520}, {13, 0}};
  for (const auto& m : layouts) {
    for (int state = 0; state < 12; ++state) {
      const Scene s = random_scene(rng);
      const uint32_t width = m.left + 240 + m.right;
      for (uint32_t y = 0; y < 160; y += 3) {
        const std::vector<uint8_t> wide = wide_rgb(s, static_cast<int32_t>(y), width, m.left);
        const std::vector<uint8_t> centre(wide.begin() + m.left * 3,
                                          wide.begin() + (m.left + 240) * 3);
        ASSERT_EQ(centre, native_rgb(s, y))
            << "margins " << m.left << "/" << m.right << " state " << state << " line " << y;
      }
    }
  }
}

// BG0: a 256-pixel text map whose tile column c shows colour index c + 1.
Scene column_scene() {
  Scene s;
  s.dispcnt = 0x0100;
  s.reg16(0x08, 0x0100);  // BG0: char block 0, screen block 1
  for (uint32_t c = 0; c < 32; ++c) {
    // Colour 0 would be transparent, so the indices run 1..15 and repeat: tile 15 shows colour 1
    // again. Tile 3 shows colour 4, which is bgr(4, 27, 8) in the palette below.
    s.solid_tile4(c * 32, static_cast<uint8_t>((c % 15) + 1));
    for (uint32_t r = 0; r < 32; ++r) s.vram16(0x800 + (r * 32 + c) * 2, static_cast<uint16_t>(c));
  }
  for (uint32_t i = 0; i < 16; ++i) s.bg_color(i, bgr(i, 31 - i, i * 2 % 32));
  return s;
}

TEST_F(WideHooks, MarginColumnsContinueTheBackgroundByItsOwnWrap) {
  Scene s = column_scene();
  s.reg16(0x10, 5);  // HOFS
  const std::vector<uint8_t> wide = wide_rgb(s, 20, 320, 40);
  // Output column i shows native x = i - 40, i.e. map x = 5 + i - 40 modulo 256.
  auto expected = [](int32_t nx) {
    // The unsigned mask also wraps negative positions: nx = -40 gives -35, then 221, which is tile
    // column 27 and colour index 13.
    const uint32_t map_x = static_cast<uint32_t>(5 + nx) & 255;
    const uint32_t index = (map_x / 8) % 15 + 1;
    return bgr(index, 31 - index, index * 2 % 32);
  };
  for (int32_t i = 0; i < 320; ++i) EXPECT_EQ(at(wide, i), expected(i - 40)) << i;
}

// Answers with tile 3, so provider pixels over column_scene() are bgr(4, 27, 8), the colour the
// tests below look for.
int provider_entry(int, int, int, uint16_t* entry) {
  *entry = 3;  // tile 3 everywhere outside the picture
  return 1;
}

// A row above the picture is drawn only with both the provider and authored layers, and the
// pillarbox overrides them. In all other cases it is black.
TEST_F(WideHooks, MarginRowsNeedTheProviderAndAuthoredLayers) {
  Scene s = column_scene();
  const struct {
    bool provider, authored, pillarbox;
    bool drawn;
  } cases[] = {
      {false, false, false, false}, {true, false, false, false}, {false, true, false, false},
      {true, true, false, true},    {true, true, true, false},
  };
  for (const auto& c : cases) {
    // Clears the hooks of the previous case, so each row depends only on its own three settings.
    reset_hooks();
    g_ws_tilemap_provider = c.provider ? provider_entry : nullptr;
    g_ws_authored_margin_layers = c.authored;
    g_ws_pillarbox = c.pillarbox;
    const std::vector<uint8_t> row = wide_rgb(s, -3, 320, 40);
    if (c.drawn) {
      for (uint32_t i = 0; i < 320; ++i) ASSERT_EQ(at(row, i), bgr(4, 27, 8)) << i;
    } else {
      EXPECT_EQ(row, std::vector<uint8_t>(320 * 3, 0));
    }
  }
}

TEST_F(WideHooks, NonUniformWindowsBlankProviderMarginsUnlessAuthored) {
  Scene s = column_scene();
  s.dispcnt = 0x2100;     // BG0 and WIN0
  // The high byte is the left edge and the low byte the right edge, which is exclusive: 0x10 = 16
  // and 0x50 = 80.
  s.reg16(0x40, 0x1050);  // WIN0 columns 16..79
  s.reg16(0x44, 0x00A0);  // all lines
  s.reg16(0x48, 0x003F);
  s.reg16(0x4A, 0x0000);  // outside: nothing
  g_ws_tilemap_provider = provider_entry;
  std::vector<uint8_t> row = wide_rgb(s, 10, 320, 40);
  // Black here means blanked: the backdrop of this scene is bgr(0, 31, 0).
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(at(row, i), 0) << i;
  // Authored margin pixels are drawn whatever the outside control says.
  g_ws_authored_margin_layers = 1;
  row = wide_rgb(s, 10, 320, 40);
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(at(row, i), bgr(4, 27, 8)) << i;
  EXPECT_EQ(at(row, 40), bgr(0, 31, 0)) << "native column 0 is outside WIN0: backdrop";
  // A window covering the whole line makes it uniform: margins drawn from the provider.
  g_ws_authored_margin_layers = 0;
  // Left 0 and right 0xF0 = 240 cover every native column.
  s.reg16(0x40, 0x00F0);
  row = wide_rgb(s, 10, 320, 40);
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(at(row, i), bgr(4, 27, 8)) << i;
}

// The fourth case turns on objects only. The pillarbox is set there too, but the margins keep the
// backdrop.
TEST_F(WideHooks, PillarboxBlanksMarginsOnlyWhileABackgroundIsOn) {
  Scene s = column_scene();
  // The backdrop must not be black, or it could not be told from a blanked margin.
  s.bg_color(0, bgr(9, 9, 9));
  const struct {
    int both, left, right;
    uint16_t dispcnt;
    bool left_black, right_black;
  } cases[] = {
      {1, 0, 0, 0x0100, true, true},   {0, 1, 0, 0x0100, true, false},
      {0, 0, 1, 0x0100, false, true},  {1, 0, 0, 0x1000, false, false},
      {0, 0, 0, 0x0100, false, false},
  };
  for (const auto& c : cases) {
    g_ws_pillarbox = c.both;
    g_ws_pillarbox_left = c.left;
    g_ws_pillarbox_right = c.right;
    s.dispcnt = c.dispcnt;
    const std::vector<uint8_t> row = wide_rgb(s, 50, 300, 30);
    EXPECT_EQ(at(row, 0) == 0, c.left_black) << c.both << c.left << c.right;
    EXPECT_EQ(at(row, 299) == 0, c.right_black) << c.both << c.left << c.right;
    // Column 30 is native column 0, which no setting may blank.
    EXPECT_NE(at(row, 30), 0);
  }
}

// The requested 500 does not fit in a row of 480, so the picture ends up at 480 - 240 = 240, flush
// with the right edge, and the left argument of 120 is overruled.
TEST_F(WideHooks, NativeViewLeftMovesThePicture) {
  Scene s = column_scene();
  g_ws_native_view_left = 500;
  const std::vector<uint8_t> row = wide_rgb(s, 7, 480, 120);
  const std::vector<uint8_t> native = native_rgb(s, 7);
  EXPECT_EQ(std::vector<uint8_t>(row.begin() + 240 * 3, row.end()), native);
}

// Native x 250 is past the 240-pixel picture and maps to output columns 290..297 with a left
// margin of 40. The clip flag removes the object there.
TEST_F(WideHooks, ObjectsReachTheMarginsUnlessClipped) {
  Scene s;
  s.dispcnt = 0x1040;  // objects, 1D mapping
  s.hide_all_objects();
  s.solid_tile4(0x10000 + 32, 1);
  s.obj_color(1, bgr(31, 0, 0));
  s.object(0, 20, 250, 1);  // 8x8 at native (250, 20)
  std::vector<uint8_t> row = wide_rgb(s, 22, 320, 40);
  EXPECT_EQ(at(row, 290), bgr(31, 0, 0));
  EXPECT_EQ(at(row, 297), bgr(31, 0, 0));
  g_ws_obj_native_clip = 1;
  row = wide_rgb(s, 22, 320, 40);
  EXPECT_EQ(at(row, 290), 0);
}

// An object 8 pixels high at y -6 covers lines -6..1, so it reaches the margin row -4 that is
// drawn below.
int y_to_margin(int, uint16_t, uint16_t, uint16_t, int* y) {
  *y = -6;
  return 1;
}
int x_hook(int x9, int* x) {
  *x = x9 - 300;  // far into the left margin
  return 1;
}

TEST_F(WideHooks, ProvidedObjectPositionsAreNativeCoordinates) {
  Scene s;
  s.dispcnt = 0x1040;
  s.hide_all_objects();
  s.solid_tile4(0x10000 + 32, 1);
  s.obj_color(1, bgr(0, 31, 0));
  s.object(0, 20, 310, 1);
  // The object's own x of 310 becomes 10, which is output column 40 + 10 = 50.
  g_ws_obj_x_provider = x_hook;  // x = 10
  std::vector<uint8_t> row = wide_rgb(s, 20, 320, 40);
  EXPECT_EQ(at(row, 50), bgr(0, 31, 0));
  // Y from the hook lets the object draw on a margin row, with authored layers.
  g_ws_obj_attr_y_provider = y_to_margin;
  g_ws_tilemap_provider = provider_entry;
  g_ws_authored_margin_layers = 1;
  row = wide_rgb(s, -4, 320, 40);
  EXPECT_EQ(at(row, 50), bgr(0, 31, 0));
}

uint8_t g_records[4 * 6];
// Describes native columns -4..-1, which are output columns 6..9 with a left margin of 10. The
// caller gets a pointer to the shared array, so it must be filled before rendering.
const uint8_t* margin_records(int, int* x0, int* count) {
  *x0 = -4;
  *count = 4;
  return g_records;
}

TEST_F(WideHooks, MarginObjectRecords) {
  Scene s;
  s.dispcnt = 0x1000;
  s.hide_all_objects();
  s.bg_color(0, bgr(1, 1, 1));
  const struct {
    uint16_t color;
    uint8_t priority;
  } records[4] = {{bgr(31, 0, 0), 0},
                  {static_cast<uint16_t>(0x8000 | bgr(0, 31, 0)), 0},
                  {bgr(0, 0, 31), 4},
                  {bgr(31, 31, 0), 3}};
  // A record takes six bytes: the colour with its low byte first, then the priority. Bit 15 of the
  // colour marks a transparent pixel, and a priority of 4 is not drawn while 3 is.
  for (int k = 0; k < 4; ++k) {
    g_records[k * 6] = static_cast<uint8_t>(records[k].color);
    g_records[k * 6 + 1] = static_cast<uint8_t>(records[k].color >> 8);
    g_records[k * 6 + 2] = records[k].priority;
    g_records[k * 6 + 3] = 0;
    g_records[k * 6 + 4] = 0;
  }
  g_ws_obj_margin_provider = margin_records;
  const std::vector<uint8_t> row = wide_rgb(s, 30, 250, 10);
  EXPECT_EQ(at(row, 6), bgr(31, 0, 0));
  EXPECT_EQ(at(row, 7), bgr(1, 1, 1)) << "transparent record";
  EXPECT_EQ(at(row, 8), bgr(1, 1, 1)) << "priority 4";
  EXPECT_EQ(at(row, 9), bgr(31, 31, 0));
  g_ws_pillarbox = 1;  // margin objects are not asked for
  const std::vector<uint8_t> boxed = wide_rgb(s, 30, 250, 10);
  // No background is on in this scene, so the margin shows the backdrop and not black.
  EXPECT_EQ(at(boxed, 6), bgr(1, 1, 1));
}

TEST_F(WideHooks, ForcedBlankWhitensTheWholeRow) {
  Scene s = column_scene();
  s.dispcnt |= 0x80;
  // The margins turn white as well, so the whole row is compared.
  EXPECT_EQ(wide_rgb(s, 12, 400, 80), std::vector<uint8_t>(400 * 3, 0xFF));
}

// Returns 0 inside the picture, which leaves the position alone. Outside, x = -1 maps to 0 and x =
// 240 maps to 239, so the edge columns are repeated.
int mirror_xy(int, int x, int line, int* ox, int* oy) {
  if (x >= 0 && x < 240) return 0;
  *ox = x < 0 ? -1 - x : 479 - x;  // mirror the picture into the margins
  *oy = line;
  return 1;
}

TEST_F(WideHooks, PositionHooksRemapSourcePoints) {
  Scene s = column_scene();
  g_ws_bg_xy_provider = mirror_xy;
  const std::vector<uint8_t> row = wide_rgb(s, 15, 320, 40);
  const std::vector<uint8_t> native = native_rgb(s, 15);
  for (uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(at(row, 39 - i), at(native, i)) << i;
    EXPECT_EQ(at(row, 280 + i), at(native, 239 - i)) << i;
  }
  // Bits 1..3 select BG1 to BG3. Without the hook, column 0 is native x -40, which wraps to 216 in
  // the 256-pixel map.
  g_ws_bg_xy_provider_layers = 0x0E;  // not asked for BG0: plain wrap again
  EXPECT_EQ(at(wide_rgb(s, 15, 320, 40), 0), at(native, 216));
}

int always(int, int) {
  return 1;
}

// Sampling starts half a texel in, so output column n lies midway between texels n and n + 1. Each
// check then depends on a single pair of neighbours.
TEST_F(WideHooks, AffineFilterBlendsAndFallsBackNextToTransparency) {
  Scene s;
  s.dispcnt = 0x0402;     // mode 2, BG2
  s.reg16(0x0C, 0x0100);  // 128 x 128 map at screen block 1, char block 0
  s.reg16(0x20, 0x0100);  // PA = 1
  s.reg16(0x26, 0x0100);  // PD = 1
  s.reg32(0x28, 0x80);    // x = 0.5
  // Tile 1 is black in columns 0..3 and bgr(30, 30, 30) in columns 4..7.
  s.tile8(64, [](uint32_t x, uint32_t) { return x < 4 ? 1 : 2; });
  // A 128 x 128 affine map has 16 x 16 entries of one byte each.
  for (uint32_t i = 0; i < 256; ++i) s.vram[0x800 + i] = 1;
  s.vram[0x800 + 1] = 0;  // tile column 1 of row 0 transparent
  s.bg_color(1, bgr(0, 0, 0));
  s.bg_color(2, bgr(30, 30, 30));
  // The filter is switched on here by both the global flag and the provider; the last check clears
  // only the flag.
  g_ws_affine_filter_enabled = 1;
  g_ws_affine_filter_provider = always;
  const std::vector<uint8_t> row = wide_rgb(s, 0, 240, 0);
  // Column 3 samples x = 3.5, between black texel 3 and bright texel 4.
  EXPECT_EQ(at(row, 3), bgr(15, 15, 15)) << "halfway between 0 and 30";
  // Column 7 samples x = 7.5, and texel 8 belongs to the transparent map entry. Blending would mix
  // in a colour that is not there, so texel 7 is used alone.
  EXPECT_EQ(at(row, 7), bgr(30, 30, 30)) << "next texel transparent: nearest colour";
  EXPECT_EQ(at(row, 1), bgr(0, 0, 0));
  g_ws_affine_filter_enabled = 0;
  // Without the filter, x = 3.5 takes texel 3, which is black.
  EXPECT_EQ(at(wide_rgb(s, 0, 240, 0), 3), bgr(0, 0, 0));
}

}  // namespace
}  // namespace wide_test
