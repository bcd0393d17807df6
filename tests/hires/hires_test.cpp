// High-resolution frame: replication of native lines, HD tile placement by
// content (across the map edge), affine layers at high resolution, the latch
// and the picture unit's internal-resolution switch.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>

#include "../wide/png.h"
#include "../wide/wide_fixture.h"
#include "gba/gba_ppu.h"
#include "gba/high_resolution_frame.h"

namespace hires_test {
namespace {

using gba::GbaHighResolutionFrame;
using gba::GbaPpu;
using gba::HdTileImage;
using wide_test::bgr;
using wide_test::Scene;

// The HD tile list is kept by the gba namespace and not by a GbaPpu, so it outlives the unit of a
// test. Clearing it here keeps images from one test out of the frames of the next.
class HiRes : public wide_test::HookTest {
 protected:
  void TearDown() override {
    gba::hd_tiles_set({});
    wide_test::HookTest::TearDown();
  }
};

// Runs one frame of lines through the unit and latches it.
void run_frame(GbaPpu& p, const Scene& s) {
  // Only the 160 native lines are fed in, even when view margins are set; the rows above and below
  // them are the unit's own work. Without the latch call after the last line, the latched buffers
  // the tests read would not hold this frame.
  for (uint32_t y = 0; y < 160; ++y) {
    p.render_scanline(y, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
  }
  p.mark_framebuffer_latched();
}

// Every native pixel of the latched frame repeated scale x scale times.
::testing::AssertionResult is_replication(const GbaPpu& p) {
  // Needs a unit with an internal resolution of 2 or more, since at 1 there is no high-resolution
  // frame to dereference.
  const GbaHighResolutionFrame& hr = *p.high_resolution_frame;
  if (!hr.latched_valid()) return ::testing::AssertionFailure() << "frame not latched";
  // Width and height include the view margins, so the margin area is compared as well.
  const uint32_t s = hr.scale(), w = p.width(), h = p.height();
  for (uint32_t y = 0; y < h * s; ++y) {
    for (uint32_t x = 0; x < w * s; ++x) {
      // At scale 2 and width 240, sub-pixel (3, 5) is at byte (5 * 480 + 3) * 3 = 7209 and is
      // compared with native pixel (1, 2) at byte (2 * 240 + 1) * 3 = 1443.
      const uint8_t* a = hr.latched_frame() + (size_t{y} * w * s + x) * 3;
      const uint8_t* b = p.latched_framebuffer.data() + (size_t{y / s} * w + x / s) * 3;
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) {
        return ::testing::AssertionFailure() << "sub-pixel (" << x << ", " << y << ")";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(HiRes, ScaledFramesReplicateNonAffineContent) {
  // The fixed seed gives the same scenes in each run, so a failure can be repeated.
  std::mt19937 rng(4242);
  const struct {
    uint32_t scale, left, right, top, bottom;
  } layouts[] = {{2, 0, 0, 0, 0}, {3, 0, 0, 0, 0}, {2, 8, 8, 4, 4}, {3, 0, 30, 0, 2}};
  for (const auto& l : layouts) {
    // A new unit for each layout starts the frame counters at zero, which the exact counts after
    // the inner loop rely on.
    auto p = std::make_unique<GbaPpu>();
    p->set_view_margins(l.left, l.right, l.top, l.bottom);
    p->set_internal_resolution(l.scale, nullptr);
    for (int state = 0; state < 3; ++state) {
      Scene s = wide_test::random_scene(rng);
      // Clears the three mode bits and leaves the other display bits random. Mode 0 has no affine
      // backgrounds, so affine_lines must still be 0 at the end.
      s.dispcnt &= static_cast<uint16_t>(~7u);  // mode 0
      run_frame(*p, s);
      EXPECT_TRUE(is_replication(*p)) << "scale " << l.scale << " margins " << l.left;
    }
    EXPECT_EQ(p->high_resolution_frame->complete_frames, 3u);
    EXPECT_EQ(p->high_resolution_frame->affine_lines, 0u);
  }
}

// Accepts background 2, the affine layer of the scenes that use it, and ignores the second
// argument.
bool filter_bg2(int bg, int) {
  return bg == 2;
}

TEST_F(HiRes, AffineLayerAtHighResolution) {
  Scene s;
  s.dispcnt = 0x0401;     // mode 1, BG2
  // The matrix values below are 8.8 fixed point: 0x0100 is a step of one texel per pixel, and the
  // later 0x0080 a step of half a texel.
  s.reg16(0x0C, 0x0100);  // 128 x 128 at screen block 1
  s.reg16(0x20, 0x0100);  // identity
  s.reg16(0x26, 0x0100);
  // An 8-bit tile takes 64 bytes, so offset 64 is tile 1. Its colours run 1, 2, 3 along both axes,
  // so a sample that is off by one texel shows a different colour.
  s.tile8(64, [](uint32_t x, uint32_t y) { return 1 + (x + y) % 3; });
  // A 128 x 128 affine map has 16 x 16 entries of one byte each; all 256 point to tile 1.
  for (uint32_t i = 0; i < 256; ++i) s.vram[0x800 + i] = 1;
  s.bg_color(1, bgr(31, 0, 0));
  s.bg_color(2, bgr(0, 31, 0));
  s.bg_color(3, bgr(0, 0, 31));
  auto p = std::make_unique<GbaPpu>();
  p->set_internal_resolution(2, filter_bg2);
  run_frame(*p, s);
  // Identity matrix: every sub-pixel samples its native texel.
  EXPECT_TRUE(is_replication(*p));
  // One count for each native line, not for each of the 320 sub-pixel rows.
  EXPECT_EQ(p->high_resolution_frame->affine_lines, 160u);
  EXPECT_GT(p->high_resolution_frame->samples, 0u);
  // Zoom in twice: a native pixel covers half a texel and a sub-pixel a
  // quarter, so sub-pixel x shows texel x / 4.
  s.reg16(0x20, 0x0080);
  s.reg16(0x26, 0x0080);
  run_frame(*p, s);
  const GbaHighResolutionFrame& hr = *p->high_resolution_frame;
  ASSERT_TRUE(hr.latched_valid());
  for (uint32_t x = 0; x < 32; ++x) {
    const uint8_t* px = hr.latched_frame() + size_t{x} * 3;
    // Sub-pixel 4 shows texel 1, colour 1 + 1 % 3 = 2, which is green. The loop ends at 32 because
    // x / 4 then reaches 7, the last column of the tile; past it the pattern of period 3 starts
    // over and the formula no longer holds.
    const uint32_t texel = 1 + (x / 4) % 3;  // row 0 of the tile
    // Only colour 1 has any red in it, so full red tells that texel from the other two.
    EXPECT_EQ(px[0] == 255, texel == 1) << x;
  }
}

// One unit renders all the steps, and the changes add up, so anything it keeps from an earlier
// frame has to notice each write. The native line is the reference: with an identity matrix, a
// stale surface shows up as a sub-pixel that differs from it.
TEST_F(HiRes, AffineSurfaceFollowsVramChanges) {
  Scene s;
  s.dispcnt = 0x0402;     // mode 2, BG2
  s.reg16(0x0C, 0x0100);  // 128 x 128, no wrap
  s.reg16(0x20, 0x0100);
  s.reg16(0x26, 0x0100);
  // The reference point is a signed 28-bit value with 8 fraction bits: -16 * 256 masked is
  // 0x0FFFF000. Screen column 0 then samples texel -16, outside the map, so the backdrop shows
  // there until wrapping is turned on.
  s.reg32(0x28, static_cast<uint32_t>(-16 * 256) & 0x0FFFFFFFu);  // map starts at column 16
  // Tile 1 has vertical stripes and tile 2 horizontal ones in other colours, so pointing a map
  // entry at tile 2 visibly changes the picture.
  s.tile8(64, [](uint32_t x, uint32_t) { return 1 + x % 2; });
  s.tile8(128, [](uint32_t, uint32_t y) { return 3 + y % 2; });
  for (uint32_t i = 0; i < 256; ++i) s.vram[0x800 + i] = 1;
  // Colours 1 to 4 are used by the two tiles; colour 5 is left for the tile byte written later.
  for (uint32_t i = 1; i < 6; ++i) s.bg_color(i, bgr(i * 6, 31 - i * 6, i));
  s.bg_color(0, bgr(0, 0, 9));
  auto p = std::make_unique<GbaPpu>();
  p->set_internal_resolution(2, filter_bg2);
  // The tile step writes colour 5 to byte 9 of tile 1, its row 1 and column 1. The map step points
  // entry 17, also row 1 and column 1 of 16 columns, at tile 2. The last step adds the wrap bit
  // 0x2000 and keeps the size.
  const struct {
    const char* what;
    void (*change)(Scene&);
  } steps[] = {
      {"first frame", [](Scene&) {}},
      {"tile bytes changed", [](Scene& sc) { sc.vram[64 + 9] = 5; }},
      {"map byte changed", [](Scene& sc) { sc.vram[0x800 + 17] = 2; }},
      {"wrap on", [](Scene& sc) { sc.reg16(0x0C, 0x2100); }},
  };
  for (const auto& step : steps) {
    step.change(s);
    run_frame(*p, s);
    EXPECT_TRUE(is_replication(*p)) << step.what;
  }
}

// Tiles 10..13: four distinct 16-colour tiles with a recognisable pattern.
void hd_source_tile(uint8_t* out, uint32_t t) {
  // Each byte holds two 4-bit pixels, and 0x11 sets the lowest bit of both, so no pixel has the
  // transparent index 0. The factor 37 keeps the tiles apart: their first bytes are 0x11, 0x35,
  // 0x5B and 0x7F.
  for (uint32_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>((t * 37 + i * 11) | 0x11);
}

// An image that stands for 2 x 2 tiles of 8 x 8 native pixels, so scale 2 gives 32 x 32 pixels.
// The colours are premultiplied by alpha, which the translucency test counts on.
HdTileImage two_by_two(uint32_t scale, uint8_t alpha) {
  HdTileImage img;
  img.tile_columns = 2;
  img.tile_rows = 2;
  img.width = img.height = 16 * scale;
  img.rgba.resize(size_t{img.width} * img.height * 4);
  for (uint32_t y = 0; y < img.height; ++y) {
    for (uint32_t x = 0; x < img.width; ++x) {
      uint8_t* p = &img.rgba[(size_t{y} * img.width + x) * 4];
      // Red grows from left to right and green from top to bottom, both from 0 to 255, so a
      // shifted, flipped or swapped placement does not match.
      const uint32_t r = x * 255 / (img.width - 1), g = y * 255 / (img.height - 1);
      p[0] = static_cast<uint8_t>(r * alpha / 255);
      p[1] = static_cast<uint8_t>(g * alpha / 255);
      p[2] = static_cast<uint8_t>(((x / 4 + y / 4) % 2 ? 200u : 40u) * alpha / 255);
      p[3] = alpha;
    }
  }
  // The source tiles in row order, 32 bytes each, written by the same function that fills video
  // memory in hd_scene(); the image is matched by these bytes.
  img.tiles.resize(4 * 32);
  for (uint32_t t = 0; t < 4; ++t) hd_source_tile(&img.tiles[t * 32], t);
  return img;
}

// BG0 with the four source tiles laid out 2 x 2 across the map corner
// (map cells 31 and 0 in both directions), scrolled to screen (100, 60).
Scene hd_scene() {
  Scene s;
  s.dispcnt = 0x0100;
  s.reg16(0x08, 0x0800);  // screen block 8, char block 0
  s.reg16(0x10, 148);     // map x 248 at screen x 100
  s.reg16(0x12, 188);     // map y 248 at screen y 60
  for (uint32_t t = 0; t < 4; ++t) hd_source_tile(&s.vram[(10 + t) * 32], t);
  // Tile 1 in one solid colour fills the rest of the map, so the four source tiles appear in one
  // place only.
  s.solid_tile4(1 * 32, 1);
  s.fill_map(8, 1);
  // Cell 31 comes first and cell 0 follows it through the wrap of the map: tile 10 lies in cell
  // (31, 31) and tile 13 in cell (0, 0), yet on screen they touch.
  const uint32_t rows[2] = {31, 0}, cols[2] = {31, 0};
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t c = 0; c < 2; ++c) {
      s.vram16(0x4000 + (rows[r] * 32 + cols[c]) * 2, static_cast<uint16_t>(10 + r * 2 + c));
    }
  }
  for (uint32_t i = 1; i < 16; ++i) s.bg_color(i, bgr(i, i, 8));
  // A pure red backdrop, so that the translucency test can calculate what shines through.
  s.bg_color(0, bgr(31, 0, 0));
  return s;
}

// Takes sub-pixel coordinates that count from the corner of the whole view, margins included.
// hr.width() is in native pixels, so it has to be multiplied by the scale to get the row length.
const uint8_t* hr_pixel(const GbaHighResolutionFrame& hr, uint32_t x, uint32_t y) {
  return hr.latched_frame() + (size_t{y} * hr.width() * hr.scale() + x) * 3;
}

TEST_F(HiRes, HdTilesFollowTheViewMargins) {
  const HdTileImage img = two_by_two(2, 255);
  gba::hd_tiles_set({img});
  auto p = std::make_unique<GbaPpu>();
  p->set_view_margins(8, 4, 3, 1);
  p->set_internal_resolution(2, nullptr);
  run_frame(*p, hd_scene());
  const GbaHighResolutionFrame& hr = *p->high_resolution_frame;
  ASSERT_TRUE(hr.latched_valid());
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      // Left margin 8 and top margin 3 move the image from (100, 60) to (108, 63) in native
      // pixels, which is (216, 126) at scale 2.
      const uint8_t* got = hr_pixel(hr, 216 + x, 126 + y);
      const uint8_t* want = &img.rgba[(size_t{y} * 32 + x) * 4];
      ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) << x << "," << y;
    }
  }
}

TEST_F(HiRes, ResamplingAveragesLargeImagesAndInterpolatesSmallOnes) {
  // A one-pixel checkerboard of 0 and 200 at four times the target size
  // averages to 100; a uniform image at native size stays uniform.
  HdTileImage big = two_by_two(2, 255);
  // Only the pixel size changes; the tile list still describes 2 x 2 tiles, so the image is
  // matched as before and must be shrunk from 128 to 32 pixels a side.
  big.width = big.height = 128;
  big.rgba.assign(128 * 128 * 4, 255);
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 128; ++x) {
      uint8_t* px = &big.rgba[(size_t{y} * 128 + x) * 4];
      px[0] = px[1] = px[2] = (x + y) % 2 ? 200 : 0;
    }
  }
  // One image pixel for each native pixel, half the target size, so it has to be enlarged. Only
  // red is set to 60, and red is the only channel checked.
  HdTileImage small = two_by_two(2, 255);
  small.width = small.height = 16;
  small.rgba.assign(16 * 16 * 4, 255);
  for (size_t i = 0; i < small.rgba.size(); i += 4) small.rgba[i] = 60;
  const struct {
    const char* what;
    HdTileImage image;
    uint8_t red;
  } cases[] = {{"area average", big, 100}, {"bilinear", small, 60}};
  for (const auto& c : cases) {
    gba::hd_tiles_set({c.image});
    auto p = std::make_unique<GbaPpu>();
    p->set_internal_resolution(2, nullptr);
    run_frame(*p, hd_scene());
    const GbaHighResolutionFrame& hr = *p->high_resolution_frame;
    // A sparse grid is enough for uniform results, and it includes row 0 and column 0, where
    // interpolation must not pull in anything from outside the image.
    for (uint32_t y = 0; y < 32; y += 5) {
      for (uint32_t x = 0; x < 32; x += 3) {
        ASSERT_EQ(hr_pixel(hr, 200 + x, 120 + y)[0], c.red) << c.what << " " << x << "," << y;
      }
    }
  }
}

TEST_F(HiRes, HdTilesReplaceTheirSourceTilesAcrossTheMapEdge) {
  const HdTileImage img = two_by_two(2, 255);
  gba::hd_tiles_set({img});
  ASSERT_TRUE(gba::hd_tiles_active());
  auto p = std::make_unique<GbaPpu>();
  p->set_internal_resolution(2, nullptr);
  const Scene s = hd_scene();
  run_frame(*p, s);
  const GbaHighResolutionFrame& hr = *p->high_resolution_frame;
  ASSERT_TRUE(hr.latched_valid());
  // Counts placed images, not tiles: the four matching tiles give one.
  EXPECT_EQ(gba::hd_tiles_matched(), 1u);
  // The image sits at sub-pixels (200..231, 120..151), unscaled (it is already 2x).
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const uint8_t* got = hr_pixel(hr, 200 + x, 120 + y);
      const uint8_t* want = &img.rgba[(size_t{y} * 32 + x) * 4];
      ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) << x << "," << y;
    }
  }
  // Next to it the native picture, replicated.
  const uint8_t* outside = hr_pixel(hr, 198, 120);
  const uint8_t* native = p->latched_framebuffer.data() + (60 * 240 + 99) * 3;
  EXPECT_TRUE(outside[0] == native[0] && outside[1] == native[1] && outside[2] == native[2]);

  png_test::Image picture;
  picture.width = 480;
  picture.height = 320;
  picture.rgb.assign(hr.latched_frame(), hr.latched_frame() + 480 * 320 * 3);
  // check_golden() returns an empty string when the picture agrees with the stored one, otherwise
  // a text that the failure message shows.
  EXPECT_EQ(png_test::check_golden("hires_hd_tiles", picture), "");
}

TEST_F(HiRes, PlacementNeedsEveryTileUnflippedAndAUniqueAnchor) {
  // Renders one frame with a new unit and returns how many images were placed in it. The images
  // are set before the frame because the matching runs against the current list.
  auto matched_after = [](const Scene& s, std::vector<HdTileImage> images) {
    gba::hd_tiles_set(std::move(images));
    auto p = std::make_unique<GbaPpu>();
    p->set_internal_resolution(2, nullptr);
    run_frame(*p, s);
    return gba::hd_tiles_matched();
  };
  Scene flipped = hd_scene();
  // Map cell (0, 0) holds tile 13, the lower right one, and 0x400 is its horizontal flip bit. The
  // other three tiles still match, which must not be enough.
  flipped.vram16(0x4000 + (0 * 32 + 0) * 2, 13 | 0x400);  // last tile flipped
  EXPECT_EQ(matched_after(flipped, {two_by_two(2, 255)}), 0u);

  Scene changed = hd_scene();
  changed.vram[13 * 32 + 5] ^= 0xFF;  // last tile differs from the image
  EXPECT_EQ(matched_after(changed, {two_by_two(2, 255)}), 0u);

  // Tile 0 of the image repeated in another image: the other tiles still anchor.
  HdTileImage other = two_by_two(2, 255);
  // Cut down to a single tile, the second image consists only of bytes that the first one has too.
  // It has no tile of its own to be recognised by, so just the 2 x 2 image is counted.
  other.tile_columns = other.tile_rows = 1;
  other.width = other.height = 16;
  other.rgba.resize(16 * 16 * 4);
  other.tiles.resize(32);
  EXPECT_EQ(matched_after(hd_scene(), {two_by_two(2, 255), other}), 1u);

  // Display mode 2 matches nothing.
  Scene mode2 = hd_scene();
  // The BG0 enable bit stays set, but mode 2 has only the affine backgrounds 2 and 3, so no text
  // map is shown to match against.
  mode2.dispcnt = 0x0102;
  EXPECT_EQ(matched_after(mode2, {two_by_two(2, 255)}), 0u);
}

TEST_F(HiRes, TranslucentHdPixelsMixWithWhatIsBehind) {
  gba::hd_tiles_set({two_by_two(2, 128)});
  auto p = std::make_unique<GbaPpu>();
  p->set_internal_resolution(2, nullptr);
  Scene s = hd_scene();
  run_frame(*p, s);
  const GbaHighResolutionFrame& hr = *p->high_resolution_frame;
  // Top-left sub-pixel: premultiplied (0, 0, 40 * 128 / 255) over the BG0 tile
  // behind it... the tile itself is dropped, so the backdrop (red) shows.
  const uint8_t* got = hr_pixel(hr, 200, 120);
  // The image has no red in its first column, so only the backdrop counts: 255 * (255 - 128) / 255
  // = 127.
  EXPECT_EQ(got[0], 0 + 255 * 127 / 255);
  // The first checker square has blue 40, which premultiplied gives 40 * 128 / 255 = 20 in whole
  // numbers; the red backdrop adds nothing.
  EXPECT_EQ(got[2], 40 * 128 / 255);
}

TEST_F(HiRes, InconsistentImagesAreSkipped) {
  const struct {
    const char* what;
    void (*spoil)(HdTileImage&);
  } cases[] = {
      {"zero width", [](HdTileImage& i) { i.width = 0; }},
      {"zero tile rows", [](HdTileImage& i) { i.tile_rows = 0; }},
      {"short pixels", [](HdTileImage& i) { i.rgba.pop_back(); }},
      {"tile list size", [](HdTileImage& i) { i.tiles.resize(3 * 32); }},
      {"65,536 tiles and more",
       [](HdTileImage& i) {
         // The tile list gets the full 65536 * 2 * 32 bytes, so its length agrees with the tile
         // counts and is not the reason for the rejection.
         i.tile_columns = 65536;
         i.tile_rows = 2;
         i.tiles.assign(size_t{65536} * 2 * 32, 1);
       }},
  };
  for (const auto& c : cases) {
    HdTileImage img = two_by_two(2, 255);
    c.spoil(img);
    gba::hd_tiles_set({img});
    EXPECT_FALSE(gba::hd_tiles_active()) << c.what;
  }
  // A good image set after all the bad ones must be accepted, so a rejection leaves nothing
  // behind.
  gba::hd_tiles_set({two_by_two(2, 255)});
  EXPECT_TRUE(gba::hd_tiles_active());
}

// Drives the frame class directly, without a GbaPpu, because run_frame() has no way to leave out a
// line.
TEST_F(HiRes, LatchNeedsEveryRow) {
  GbaHighResolutionFrame hr(2);
  hr.configure(240, 160);
  // 240 pixels of three bytes. The second frame uses another value, so the pixel read at the end
  // tells which of the two frames is latched.
  std::vector<uint8_t> row(720, 0x40);
  hr.begin_frame();
  for (uint32_t y = 0; y < 160; ++y) hr.upscale_line(y, row.data());
  hr.latch();
  ASSERT_TRUE(hr.latched_valid());
  EXPECT_EQ(hr.latched_frame()[0], 0x40);
  std::fill(row.begin(), row.end(), 0x90);
  hr.begin_frame();
  for (uint32_t y = 0; y < 160; ++y) {
    // A single missing row makes the frame incomplete. The latch then reports it as not valid but
    // keeps the pixels of the frame before, and complete_frames does not move.
    if (y != 77) hr.upscale_line(y, row.data());
  }
  hr.latch();
  EXPECT_FALSE(hr.latched_valid());
  EXPECT_EQ(hr.latched_frame()[0], 0x40) << "previous frame kept";
  EXPECT_EQ(hr.complete_frames, 1u);
}

TEST_F(HiRes, SizesAndScalesAreChecked) {
  // Scales 2 to 16 are the valid range of the class. Scale 1 is refused here although
  // set_internal_resolution() takes it, because there it means having no high-resolution frame at
  // all.
  EXPECT_THROW(GbaHighResolutionFrame(1), std::invalid_argument);
  EXPECT_THROW(GbaHighResolutionFrame(17), std::invalid_argument);
  GbaHighResolutionFrame hr(4);
  // 239 is one below the native width, and 865 is one above 864, the height with the largest
  // margins: 160 + 352 + 352.
  EXPECT_THROW(hr.configure(239, 160), std::invalid_argument);
  EXPECT_THROW(hr.configure(240, 865), std::invalid_argument);
  EXPECT_STREQ(GbaHighResolutionFrame::sampler_implementation(),
               "HLE (cached indexed affine surface)");
}

// This filter and the next serve only as two different pointers to compare; the test that uses
// them renders no frame.
bool filter_a(int, int) {
  return true;
}
bool filter_b(int, int) {
  return false;
}

TEST_F(HiRes, InternalResolutionSwitch) {
  auto p = std::make_unique<GbaPpu>();
  // Scale 1 still stores the filter but creates no frame.
  p->set_internal_resolution(1, filter_a);
  EXPECT_EQ(p->hd_tile_filter, filter_a);
  EXPECT_EQ(p->high_resolution_frame, nullptr);
  try {
    // The scale has to be checked before anything is stored: after the exception the filter must
    // still be the old one.
    p->set_internal_resolution(17, filter_b);
    ADD_FAILURE() << "scale 17 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "internal resolution must be from 1 through 16");
  }
  EXPECT_EQ(p->hd_tile_filter, filter_a);
  // Set while there is no frame yet, so the frame created next has to take over the current size:
  // 240 + 10 + 10 = 260.
  p->set_view_margins(10, 10, 0, 0);
  p->set_internal_resolution(3, filter_b);
  ASSERT_NE(p->high_resolution_frame, nullptr);
  EXPECT_EQ(p->high_resolution_frame->scale(), 3u);
  EXPECT_EQ(p->high_resolution_frame->width(), 260u);
  // Setting the same scale again must keep the frame object and change only the filter; the
  // pointer comparison would catch a new allocation.
  const GbaHighResolutionFrame* same = p->high_resolution_frame.get();
  p->set_internal_resolution(3, filter_a);
  EXPECT_EQ(p->high_resolution_frame.get(), same);
  EXPECT_EQ(p->hd_tile_filter, filter_a);
  // The largest layout at the largest scale (frames allocated lazily).
  p->set_view_margins(520, 520, 352, 352);
  p->set_internal_resolution(16, nullptr);
  EXPECT_EQ(p->high_resolution_frame->width(), 1280u);
  EXPECT_EQ(p->high_resolution_frame->height(), 864u);
  p->set_internal_resolution(1, nullptr);
  EXPECT_EQ(p->high_resolution_frame, nullptr);
}

TEST_F(HiRes, MarginChangeInvalidatesTheFrame) {
  auto p = std::make_unique<GbaPpu>();
  p->set_internal_resolution(2, nullptr);
  Scene s;
  run_frame(*p, s);
  ASSERT_TRUE(p->high_resolution_frame->latched_valid());
  // The latched pixels were laid out for rows of 240 native pixels; read with the new width of 248
  // they would be skewed. The frame therefore stays invalid until a complete one has been rendered
  // in the new size.
  p->set_view_margins(4, 4, 0, 0);
  EXPECT_FALSE(p->high_resolution_frame->latched_valid());
  run_frame(*p, s);
  EXPECT_TRUE(p->high_resolution_frame->latched_valid());
  EXPECT_EQ(p->high_resolution_frame->width(), 248u);
}

}  // namespace
}  // namespace hires_test
