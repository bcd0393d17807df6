// The native renderer's vector ways (taken on hosts with AVX2 or SSSE3) and
// its portable ways draw the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gba/scanline_renderer.h"
#include "wide_fixture.h"

namespace wide_test {
namespace {

class VectorWays : public HookTest {
 protected:
  void SetUp() override {
    HookTest::SetUp();
    if (!gba::host_has_vector_ways()) {
      GTEST_SKIP() << "this host has no vector ways: every line takes the portable ways";
    }
  }
  void TearDown() override {
    gba::keep_to_portable_ways(false);
    HookTest::TearDown();
  }

  // Clears about three bytes in four of VRAM: whole tile rows and columns of
  // colour 0 next to opaque ones, and effect lines where few columns blend.
  static void thin_out(Scene& s, std::mt19937& rng) {
    std::uniform_int_distribution<int> quarter(0, 3);
    for (auto& b : s.vram) {
      if (quarter(rng) != 0) b = 0;
    }
  }

  // Draws every line of `s` the vector way and the portable way.
  void expect_same_lines(const Scene& s, int state) {
    for (uint32_t y = 0; y < 160; ++y) {
      gba::keep_to_portable_ways(false);
      const std::vector<uint8_t> vector_line = native_rgb(s, y);
      gba::keep_to_portable_ways(true);
      const std::vector<uint8_t> portable_line = native_rgb(s, y);
      ASSERT_EQ(vector_line, portable_line)
          << "state " << state << " dispcnt " << std::hex << s.dispcnt << " bldcnt "
          << (s.regs[0x50] | s.regs[0x51] << 8) << std::dec << " line " << y;
    }
  }
};

TEST_F(VectorWays, PortableWaysDrawTheSameLines) {
  std::mt19937 rng(4141);
  for (int state = 0; state < 96; ++state) {
    Scene s = random_scene(rng);
    if (state % 2 == 1) thin_out(s, rng);  // every other state mostly transparent
    expect_same_lines(s, state);
    if (HasFatalFailure()) return;
  }
}

// Lines of text backgrounds that take the plain path (no colour effect, no
// semi-transparent object), where the vector way fetches whole tile rows:
// 16- and 256-colour tiles, flips, scrolls that cut the first and last tile,
// windows on and off, and sparse tile data.
TEST_F(VectorWays, PlainTextLinesDrawTheSame) {
  std::mt19937 rng(4142);
  for (int state = 0; state < 64; ++state) {
    Scene s = random_scene(rng);
    s.dispcnt = static_cast<uint16_t>(s.dispcnt & ~0x87u);  // mode 0, no forced blank
    s.regs[0x50] &= 0x3F;                                    // no colour effect
    for (uint32_t n = 0; n < 128; ++n) {
      uint8_t& a0_high = s.oam[n * 8 + 1];
      if (((a0_high >> 2) & 3u) == 1) a0_high &= static_cast<uint8_t>(~0x04);
    }
    if (state % 2 == 1) thin_out(s, rng);
    expect_same_lines(s, state);
    if (HasFatalFailure()) return;
  }
}

// Layers of mostly transparent tile rows, as games draw text and sparse
// scenery: whole 4- and 8-byte tile rows cleared so that most rows of a line
// are transparent throughout and the vector way skips them unread, some
// left opaque between them; character base 3 with 256-colour tiles whose
// rows lie past the end of VRAM; wide maps and scrolls cutting the first and
// last tile. Objects are placed wholly on the line as well as across its
// ends.
TEST_F(VectorWays, SparseTileRowsDrawTheSame) {
  std::mt19937 rng(4143);
  std::uniform_int_distribution<int> eighth(0, 7);
  for (int state = 0; state < 64; ++state) {
    Scene s = random_scene(rng);
    s.dispcnt = static_cast<uint16_t>(s.dispcnt & ~0x87u);  // mode 0, no forced blank
    if (state % 2 == 0) s.regs[0x50] &= 0x3F;                // plain lines every other state
    const uint32_t row_bytes = state % 4 < 2 ? 4 : 8;
    for (uint32_t at = 0; at < 0x10000; at += row_bytes) {
      if (eighth(rng) != 0) std::fill_n(s.vram.begin() + at, row_bytes, uint8_t{0});
    }
    for (uint32_t n = 0; n < 128; ++n) {
      s.oam[n * 8 + 1] &= 0xFC;                          // regular objects, drawn
      if (n % 2 == 0) s.oam[n * 8 + 2] = uint8_t(n * 7 % 200);  // x 0..199: on the line
      s.oam[n * 8 + 3] &= 0xFE;
    }
    expect_same_lines(s, state);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace wide_test
