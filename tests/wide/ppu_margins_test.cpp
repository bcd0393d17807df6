// The picture unit with view margins: lines, margin rows and whole-frame
// renders go through the wide renderer; snapshots reset the pillarbox.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "gba/gba_ppu.h"
#include "wide_fixture.h"

namespace wide_test {
namespace {

using gba::GbaPpu;
using PpuMargins = HookTest;

// Feeds the unit the 160 native lines in order; the margin rows are left to the unit itself.
void run_lines(GbaPpu& p, const Scene& s) {
  for (uint32_t y = 0; y < 160; ++y) {
    p.render_scanline(y, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(), s.palette.data());
  }
}

// Draws each state line by line and as a whole frame, and expects the same bytes from both.
TEST_F(PpuMargins, LinesAndWholeFramesAgree) {
  std::mt19937 rng(9);
  auto p = std::make_unique<GbaPpu>();
  p->set_view_margins(16, 24, 4, 6);
  const uint32_t w = p->width();
  for (int state = 0; state < 6; ++state) {
    Scene s = random_scene(rng);
    s.dispcnt = static_cast<uint16_t>((s.dispcnt & ~7u) | 0);  // no affine: refs play no part
    run_lines(*p, s);
    // The fill value is not black, so a margin byte that render() leaves unwritten fails the check
    // for 0 below.
    std::vector<uint8_t> whole(size_t{w} * p->height() * 3, 0x11);
    p->render(whole.data(), s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
              s.palette.data());
    const std::vector<uint8_t> lines(
        p->working_framebuffer.begin(),
        p->working_framebuffer.begin() + static_cast<long>(whole.size()));
    ASSERT_EQ(whole, lines) << "state " << state;
    // Margin rows are black without a tilemap provider; the centre is native.
    for (uint32_t x = 0; x < w * 3; ++x) ASSERT_EQ(whole[x], 0);
    const std::vector<uint8_t> native = native_rgb(s, 37);
    const size_t at = (size_t{37 + 4} * w + 16) * 3;
    ASSERT_TRUE(std::equal(native.begin(), native.end(), whole.begin() + static_cast<long>(at)));
  }
}

// One snapshot is restored twice, with and without authored margin layers. Restoring drops the
// latched frame, and the pillarbox is on afterwards only in the case without authored layers.
TEST_F(PpuMargins, LatchedFrameAndSnapshotUnderMargins) {
  auto p = std::make_unique<GbaPpu>();
  p->set_view_margins(8, 8, 0, 0);
  Scene s;
  s.bg_color(0, bgr(5, 6, 7));
  run_lines(*p, s);
  p->mark_framebuffer_latched();
  ASSERT_TRUE(p->framebuffer_latched);
  EXPECT_EQ(at(p->latched_framebuffer, 0), bgr(5, 6, 7)) << "margin column continues the backdrop";

  velantric::debug::SnapshotWriter writer;
  p->serialize(writer);
  const struct {
    int authored;
    int pillarbox;
  } cases[] = {{0, 1}, {1, 0}};
  for (const auto& c : cases) {
    g_ws_authored_margin_layers = c.authored;
    // Starts from the opposite of the expected value, so the check passes only if deserialize()
    // really sets it. The side flags start at 1 for the same reason.
    g_ws_pillarbox = 1 - c.pillarbox;
    g_ws_pillarbox_left = g_ws_pillarbox_right = 1;
    velantric::debug::SnapshotReader reader(writer.buffer);
    p->deserialize(reader);
    EXPECT_FALSE(p->framebuffer_latched);
    EXPECT_EQ(g_ws_pillarbox, c.pillarbox);
    EXPECT_EQ(g_ws_pillarbox_left, 0);
    EXPECT_EQ(g_ws_pillarbox_right, 0);
  }
}

}  // namespace
}  // namespace wide_test
