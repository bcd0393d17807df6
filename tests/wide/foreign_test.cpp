// Foreign presentation layers: record validation, the object focus rules,
// and each layer composited over a rendered frame (golden pictures).
#include <gtest/gtest.h>

#include <cstring>

#include "png.h"
#include "wide_fixture.h"

namespace wide_test {
namespace {

using gba::GbaForeignObjFocusTransform;
using gba::GbaForeignScreenOverlay;
namespace fpi = gba::foreign_presentation_internal;

using ForeignLayers = HookTest;

// Builds the baseline record the focus tests start from. Its region is centred on (100, 80) with
// half sizes of 20, so it spans 80..120 x 60..100, and its target (40, 30) moves an object by
// (-60, -50).
GbaForeignObjFocusTransform plain_focus() {
  GbaForeignObjFocusTransform f;
  // Flags, scale, masks, capture fields and reserved fields all have to start at zero, because
  // validation rejects several of them when they are set on their own.
  std::memset(&f, 0, sizeof f);
  f.version = 9;
  f.source_x = 100;
  f.source_y = 80;
  f.target_x = 40;
  f.target_y = 30;
  f.half_width = 20;
  f.half_height = 20;
  return f;
}

// Each case applies one change to a fresh baseline, so the expected verdict comes from that change
// and not from an earlier case.
TEST_F(ForeignLayers, FocusValidation) {
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(GbaForeignObjFocusTransform&);
    bool valid;
  } cases[] = {
      {"plain", [](GbaForeignObjFocusTransform&) {}, true},
      {"version 8", [](GbaForeignObjFocusTransform& f) { f.version = 8; }, false},
      {"flag 0x20 alone", [](GbaForeignObjFocusTransform& f) { f.flags = 0x20; }, false},
      {"flags above 0x3F", [](GbaForeignObjFocusTransform& f) { f.flags = 0x40; }, false},
      {"half width 241", [](GbaForeignObjFocusTransform& f) { f.half_width = 241; }, false},
      {"scale without tiles", [](GbaForeignObjFocusTransform& f) { f.scale = 128; }, false},
      {"scale 127",
       [](GbaForeignObjFocusTransform& f) {
         // Flag 4 and a tile range of one make the rest of the record acceptable, which leaves the
         // scale as the only reason for rejection. The next case differs only in using 128, the
         // lowest scale accepted here.
         f.flags = 4;
         f.tile_count = 1;
         f.scale = 127;
       },
       false},
      {"tiles and scale",
       [](GbaForeignObjFocusTransform& f) {
         f.flags = 4;
         f.tile_count = 1;
         f.scale = 128;
       },
       true},
      {"tile range empty", [](GbaForeignObjFocusTransform& f) { f.flags = 4; }, false},
      {"tile range past 1024",
       [](GbaForeignObjFocusTransform& f) {
         // 1000 + 25 = 1025 ends one tile past the limit of 1024.
         f.flags = 4;
         f.tile_first = 1000;
         f.tile_count = 25;
       },
       false},
      {"reserved set", [](GbaForeignObjFocusTransform& f) { f.reserved1 = 1; }, false},
      {"capture rect without capture", [](GbaForeignObjFocusTransform& f) { f.capture_tile_w = 1; },
       false},
      {"capture complete",
       [](GbaForeignObjFocusTransform& f) {
         // The capture needs its rectangles as well as the two background fields. Tile column 0
         // plus width 64 ends exactly at the limit and is accepted.
         f.bg_mask = 1;
         f.bg_capture = 1;
         f.capture_tile_w = 64;
         f.capture_tile_h = 1;
         f.capture_screen_w = 240;
         f.capture_screen_h = 160;
       },
       true},
      {"capture tile rect past 64",
       [](GbaForeignObjFocusTransform& f) {
         // Column 1 plus width 64 gives 65, one past the limit, while the other capture fields
         // stay in range.
         f.bg_mask = 1;
         f.bg_capture = 1;
         f.capture_tile_x = 1;
         f.capture_tile_w = 64;
         f.capture_tile_h = 1;
         f.capture_screen_w = 1;
         f.capture_screen_h = 1;
       },
       false},
  };
  for (const auto& c : cases) {
    GbaForeignObjFocusTransform f = plain_focus();
    c.change(f);
    EXPECT_EQ(gba::valid_foreign_obj_focus(&f), c.valid) << c.what;
  }
  // A null record is reported as invalid, so callers may pass one.
  EXPECT_FALSE(gba::valid_foreign_obj_focus(nullptr));
}

// Calls the focus function directly, without rendering. The record is published once and then
// edited in place, so every case relies on the hook seeing the current contents of `f`.
TEST_F(ForeignLayers, FocusMovesScalesAndHides) {
  GbaForeignObjFocusTransform f = plain_focus();
  fpi::set_obj_focus(&f);
  struct Case {
    const char* what;
    uint32_t flags;
    uint16_t scale;
    int x, y, w, h;
    uint32_t tile;
    bool regular;
    // Status 0 leaves the object alone, 1 moves it and 2 hides it. A scale of 256 is full size.
    int status, out_x, out_y, out_scale;
  };
  // A move adds target minus source: (70, 50) becomes (10, 0). With scale 128 the offset from the
  // source is halved first: (90, 70) is (-10, -10) from (100, 80), so it lands at (40 - 5, 30 - 5)
  // = (35, 25).
  const Case cases[] = {
      // Corner (70, 50) outside the region 80..120 x 60..100, centre (86, 66) inside.
      {"centre inside moves", 0, 0, 70, 50, 32, 32, 0, true, 1, 10, 0, 256},
      {"centre alone is not enough with flag 1", 2, 0, 70, 50, 32, 32, 0, true, 0, 70, 50, 256},
      {"corner inside moves with flag 1", 2, 0, 90, 70, 8, 8, 0, true, 1, 30, 20, 256},
      {"outside", 0, 0, 0, 0, 8, 8, 0, true, 0, 0, 0, 256},
      {"scaled regular object", 4, 128, 90, 70, 32, 32, 5, true, 1, 35, 25, 128},
      {"affine objects are only moved", 4, 128, 90, 70, 32, 32, 5, false, 1, 30, 20, 256},
      {"out of range touching, flag 4 hides", 4 | 16, 0, 90, 70, 8, 8, 50, true, 2, 90, 70, 256},
      {"out of range small, flag 3 keeps", 4 | 8, 0, 90, 70, 16, 16, 50, true, 0, 90, 70, 256},
      {"out of range big, flag 3 hides", 4 | 8, 0, 90, 70, 32, 8, 50, true, 2, 90, 70, 256},
      {"obj mask shows", 4 | 32, 0, 0, 0, 8, 8, 50, true, 0, 0, 0, 256},
      {"zero size", 0, 0, 90, 70, 0, 8, 0, true, 0, 90, 70, 256},
  };
  for (const Case& c : cases) {
    f.flags = c.flags;
    f.scale = c.scale;
    // With flag 4 the range is tiles 0..9, so tile 5 is inside and tile 50 outside. Without the
    // flag the count goes back to 0.
    f.tile_first = 0;
    f.tile_count = (c.flags & 4) ? 10 : 0;
    // Bit 3 stands for object 3, the index passed below. It is set in every case, so the hidden
    // results also show that the mask has no effect without flag 32.
    f.obj_mask[0] = uint64_t{1} << 3;
    ASSERT_TRUE(gba::valid_foreign_obj_focus(&f)) << c.what;
    // The function writes the new position through its pointers, so it gets copies and the table
    // stays constant.
    int x = c.x, y = c.y;
    const gba::ForeignFocusResult r =
        gba::apply_foreign_obj_focus(&x, &y, c.w, c.h, c.tile, c.regular, 3);
    EXPECT_EQ(r.status, c.status) << c.what;
    // For a hidden object the position and scale are not part of what is tested.
    if (c.status != 2) {
      EXPECT_EQ(x, c.out_x) << c.what;
      EXPECT_EQ(y, c.out_y) << c.what;
      EXPECT_EQ(r.scale, c.out_scale) << c.what;
    }
  }
  // Object 70 uses bit 6 of the second mask word.
  f.flags = 4 | 32;
  // The last table case left the count at 0, which validation refuses together with flag 4.
  f.tile_count = 10;
  f.obj_mask[1] = uint64_t{1} << 6;
  int x = 0, y = 0;
  EXPECT_EQ(gba::apply_foreign_obj_focus(&x, &y, 8, 8, 50, true, 70).status, 0);
  // Object 71 has no mask bit and is hidden even at (0, 0), well away from the region.
  EXPECT_EQ(gba::apply_foreign_obj_focus(&x, &y, 8, 8, 50, true, 71).status, 2);
}

// Checks the mixing formula by itself first, then the same weights through the native and wide
// renderers.
TEST_F(ForeignLayers, OverlayWeights) {
  const uint16_t patch = bgr(31, 31, 31), under = bgr(0, 0, 0);
  EXPECT_EQ(gba::blend_overlay_color(patch, under, 16), patch);
  // 3 * 8 / 16 = 1.5, which becomes 2.
  EXPECT_EQ(gba::blend_overlay_color(bgr(3, 0, 0), bgr(0, 0, 0), 8), bgr(2, 0, 0))
      << "halves round up";
  EXPECT_EQ(gba::blend_overlay_color(0x8000, 0, 16), bgr(0, 0, 0)) << "bit 15 is green's low bit";
  // Rendered: weight 0 and 17 leave the pixel alone.
  Scene s;
  s.bg_color(0, under);
  uint16_t pixels[4] = {patch, patch, patch, patch};
  uint8_t weights[4] = {16, 8, 0, 17};
  GbaForeignScreenOverlay o{};
  o.version = 1;
  o.pixels = pixels;
  o.weights = weights;
  o.x = 10;
  o.y = 5;
  o.width = 4;
  o.height = 1;
  o.stride = 4;
  // The overlay struct and both arrays have to outlive the renders below. The stride is changed
  // later without publishing again, so the hook must see the live struct.
  fpi::set_screen_overlay(&o);
  s.dispcnt = 0x0100;  // BG0 on (transparent): the overlay still needs window bit 2 only
  std::vector<uint8_t> row = native_rgb(s, 5);
  EXPECT_EQ(at(row, 10), patch);
  // Red and blue give 31 * 8 / 16 = 15.5, rounded to 16. Green is 62 at six bits, halves to 31 and
  // drops its low bit to give 15.
  EXPECT_EQ(at(row, 11), bgr(16, 15, 16)) << "green mixes at six bits";
  EXPECT_EQ(at(row, 12), under);
  EXPECT_EQ(at(row, 13), under);
  EXPECT_EQ(at(native_rgb(s, 6), 10), under) << "only the patch row of the line";
  // The wide renderer offsets the patch by the left margin.
  EXPECT_EQ(at(wide_rgb(s, 5, 300, 30), 40), patch);
  // Only the stride changes, so the backdrop showing again at column 10 is due to it.
  o.stride = 3;  // narrower than the patch: ignored
  EXPECT_EQ(at(native_rgb(s, 5), 10), under);
}

// A 240 x 160 frame rendered by the native renderer.
png_test::Image native_frame(const Scene& s) {
  png_test::Image img;
  img.width = 240;
  img.height = 160;
  img.rgb.resize(240 * 160 * 3);
  for (uint32_t y = 0; y < 160; ++y) {
    // A row takes 240 * 3 = 720 bytes, and each line is drawn straight into its place in the
    // image.
    gba::render_scanline_row(img.rgb.data() + y * 720, y, s.dispcnt, s.regs.data(), s.vram.data(),
                             s.oam.data(), s.palette.data());
  }
  return img;
}

// BG0: an 8-pixel checkerboard of two colours; BG1 (priority 0) a band of
// tiles 2 in map rows 8..9; sixteen 16 x 16 objects in a row at y 100.
Scene layered_scene() {
  // The golden pictures and the single-pixel checks depend on this exact layout, so a change here
  // means updating both.
  Scene s;
  s.dispcnt = 0x1340;     // BG0, BG1, objects, 1D mapping
  s.reg16(0x08, 0x0801);  // BG0: priority 1, screen block 8
  s.reg16(0x0A, 0x0900);  // BG1: priority 0, screen block 9
  s.solid_tile4(1 * 32, 1);
  s.solid_tile4(2 * 32, 2);
  // Only every fourth diagonal is opaque, so the backdrop shows through these squares.
  s.tile4(3 * 32, [](uint32_t x, uint32_t y) { return (x + y) % 4 == 0 ? 3 : 0; });
  for (uint32_t r = 0; r < 32; ++r) {
    for (uint32_t c = 0; c < 32; ++c) {
      // Screen blocks are 0x800 bytes, so block 8 starts at 0x4000 and block 9 at 0x4800. An odd r
      // + c selects the solid tile 1.
      s.vram16(0x4000 + (r * 32 + c) * 2, static_cast<uint16_t>((r + c) % 2 ? 1 : 3));
      s.vram16(0x4800 + (r * 32 + c) * 2, static_cast<uint16_t>(r == 8 || r == 9 ? 2 : 0));
    }
  }
  s.bg_color(0, bgr(2, 2, 8));
  s.bg_color(1, bgr(6, 12, 20));
  s.bg_color(2, bgr(28, 20, 4));
  s.bg_color(3, bgr(31, 31, 31));
  s.hide_all_objects();
  for (uint32_t i = 0; i < 4; ++i) {
    // Tiles 4..7 make up one 16 x 16 object under 1D mapping. Each has a border of colour 1, so an
    // object's top left pixel is red, which the tests look for.
    s.tile4(0x10000 + (4 + i) * 32, [i](uint32_t x, uint32_t y) {
      return (x == 0 || y == 0 || x == 7 || y == 7) ? 1 : 2 + i % 2;
    });
  }
  s.obj_color(1, bgr(31, 0, 0));
  s.obj_color(2, bgr(0, 28, 8));
  s.obj_color(3, bgr(20, 0, 28));
  for (uint32_t n = 0; n < 8; ++n) {
    // The objects start at x 10, 38, 66 and so on up to 206, with gaps of 12 pixels between them.
    s.object(n, 0x0000 | 100, static_cast<uint16_t>(0x4000 | (10 + n * 28)), 4);  // 16 x 16
  }
  return s;
}

TEST_F(ForeignLayers, OverlayOverAFrame) {
  Scene s = layered_scene();
  static uint16_t pixels[48 * 24];
  static uint8_t weights[48 * 24];
  for (uint32_t y = 0; y < 24; ++y) {
    for (uint32_t x = 0; x < 48; ++x) {
      pixels[y * 48 + x] = bgr(x * 31 / 47, 0, 31);
      weights[y * 48 + x] = static_cast<uint8_t>(y < 12 ? 16 : (x / 3));
    }
  }
  GbaForeignScreenOverlay o{};
  o.version = 1;
  o.pixels = pixels;
  o.weights = weights;
  o.x = 96;
  o.y = 52;
  o.width = 48;
  o.height = 24;
  o.stride = 48;
  fpi::set_screen_overlay(&o);
  const png_test::Image img = native_frame(s);
  // Backgrounds lie under the patch; objects stay in front of it.
  EXPECT_EQ(at(img.rgb, 60 * 240 + 100), bgr(4 * 31 / 47, 0, 31)) << "weight 16: the patch colour";
  EXPECT_EQ(png_test::check_golden("foreign_overlay", img), "");
}

TEST_F(ForeignLayers, BackgroundPictureWithCapturedTilesAndObjects) {
  Scene s = layered_scene();
  static uint16_t picture[240 * 160];
  for (uint32_t y = 0; y < 160; ++y) {
    for (uint32_t x = 0; x < 240; ++x) picture[y * 240 + x] = bgr(x * 31 / 239, y * 31 / 159, 10);
  }
  GbaForeignObjFocusTransform f = plain_focus();
  // The record is published here for its background capture, so the focus region is made empty.
  f.half_width = 0;
  f.half_height = 0;
  f.source_x = -100;  // moves nothing
  f.bg_mask = 2;      // BG1 tiles may be captured
  f.bg_capture = 1;
  // Tiles 4..13 of map rows 8..9 cover screen x 32..111 and y 64..79. Pixel (40, 68) below is
  // inside, while (20, 68) is in tile column 2 and outside.
  f.capture_tile_x = 4;
  f.capture_tile_y = 8;
  f.capture_tile_w = 10;
  f.capture_tile_h = 2;
  f.capture_screen_x = 0;
  f.capture_screen_y = 0;
  f.capture_screen_w = 240;
  f.capture_screen_h = 160;
  fpi::set_obj_focus(&f);
  fpi::set_background(picture);
  // An overlay published at the same time is not drawn.
  static uint16_t white = bgr(31, 31, 31);
  static uint8_t full = 16;
  GbaForeignScreenOverlay o{};
  o.version = 1;
  o.pixels = &white;
  o.weights = &full;
  o.x = 0;
  o.y = 0;
  // One white pixel of full weight at (0, 0) would replace picture[0], which is what the first
  // check would notice.
  o.width = o.height = o.stride = 1;
  fpi::set_screen_overlay(&o);
  const png_test::Image img = native_frame(s);
  EXPECT_EQ(at(img.rgb, 0), picture[0]);
  EXPECT_EQ(at(img.rgb, 10 * 240 + 10), picture[10 * 240 + 10]) << "BG0 gone";
  EXPECT_EQ(at(img.rgb, 68 * 240 + 40), bgr(28, 20, 4)) << "captured BG1 tile";
  EXPECT_EQ(at(img.rgb, 68 * 240 + 20), picture[68 * 240 + 20]) << "BG1 tile outside the capture";
  EXPECT_EQ(at(img.rgb, 101 * 240 + 10), bgr(31, 0, 0)) << "objects over the picture";
  EXPECT_EQ(png_test::check_golden("foreign_background", img), "");
}

// The region is x 80..160, y 98..118. Objects are chosen by centre: object 2 has its centre at x
// 74 and stays, although its right edge reaches into the region.
TEST_F(ForeignLayers, ObjectFocusOverAFrame) {
  Scene s = layered_scene();
  GbaForeignObjFocusTransform f = plain_focus();
  f.source_x = 120;
  f.source_y = 108;
  f.target_x = 120;
  f.target_y = 40;
  f.half_width = 40;
  f.half_height = 10;
  f.flags = 4 | 16;
  // The range is matched against the object's first tile, so a count of 1 accepts these objects
  // although they also draw tiles 5..7.
  f.tile_first = 4;
  f.tile_count = 1;
  // 192 / 256 is three quarters, so 16 pixels become 12.
  f.scale = 192;
  fpi::set_obj_focus(&f);
  // Objects 3..5 (x 94, 122, 150) lie in the region: 0..2 and 6..7 stay.
  // Objects outside the tile range that touch the region are hidden.
  s.object(4, 100, static_cast<uint16_t>(0x4000 | 122), 5);  // tile 5: out of range, hidden
  const png_test::Image img = native_frame(s);
  EXPECT_EQ(at(img.rgb, 100 * 240 + 10), bgr(31, 0, 0)) << "object 0 in place";
  // Both this point and (122, 100) lie over solid tile 1 squares of BG0, so the uncovered colour
  // is known.
  EXPECT_EQ(at(img.rgb, 100 * 240 + 94), bgr(6, 12, 20)) << "object 3 moved away";
  EXPECT_EQ(at(img.rgb, 100 * 240 + 122), bgr(6, 12, 20)) << "object 4 hidden";
  // Object 3: corner (94, 100) -> (120 + r(-26 * 192), 40 + r(-8 * 192)) = (100, 34), 12 x 12.
  EXPECT_EQ(at(img.rgb, 34 * 240 + 100), bgr(31, 0, 0));
  // The last pixel of the 12 x 12 result: 100 + 11 and 34 + 11. The next check is one pixel
  // further on both axes.
  EXPECT_EQ(at(img.rgb, 45 * 240 + 111), bgr(31, 0, 0));
  EXPECT_NE(at(img.rgb, 46 * 240 + 112), bgr(31, 0, 0));
  EXPECT_EQ(png_test::check_golden("foreign_obj_focus", img), "");
}

}  // namespace
}  // namespace wide_test
