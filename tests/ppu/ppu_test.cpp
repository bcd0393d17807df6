// Picture unit: beam timing and events, affine reference points, the present
// hook, the frame latch, margins, switches and the snapshot section.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gba/gba_ppu.h"
#include "scene.h"

using gba::GbaPpu;
using ppu_test::bgr;
using ppu_test::Scene;

namespace {

// Status bits as the register file derives them from the beam.
uint16_t dispstat_status(const GbaPpu& p, uint16_t vcount_setting) {
  return static_cast<uint16_t>((p.line >= 160 ? 1 : 0) | (p.dot >= 252 ? 2 : 0) |
                               (p.vcount == vcount_setting ? 4 : 0));
}

// Reset matters beyond the beam: a merely constructed unit has black framebuffers, a reset one
// white, and later tests read 0xFF as "nothing drawn here".
std::unique_ptr<GbaPpu> fresh() {
  auto p = std::make_unique<GbaPpu>();
  p->reset();
  return p;
}

// A dot lasts four cycles and the leftover is kept between ticks. 3 cycles leave dot 0 with
// remainder 3, one more completes dot 1, and 7 more give one whole dot plus 3.
TEST(PpuTiming, SubDotCyclesCarry) {
  auto p = fresh();
  EXPECT_EQ(p->tick(3, 0xFF), 0u);
  EXPECT_EQ(p->dot, 0u);
  EXPECT_EQ(p->cycle_remainder, 3u);
  EXPECT_EQ(p->tick(1, 0xFF), 0u);
  EXPECT_EQ(p->dot, 1u);
  EXPECT_EQ(p->cycle_remainder, 0u);
  EXPECT_EQ(p->tick(7, 0xFF), 0u);
  EXPECT_EQ(p->dot, 2u);
  EXPECT_EQ(p->cycle_remainder, 3u);
  // 250 dots remain to dot 252, which is 1000 cycles, less the 3 already counted in the remainder:
  // 997.
  EXPECT_EQ(p->cycles_until_next_event(), (252 - 2) * 4 - 3u);
}

// A line has two stops: 252 * 4 = 1008 cycles to HBlank, then (308 - 252) * 4 = 224 to its end.
// The end of a line is a stop even when its tick returns no event bit.
TEST(PpuTiming, NextEventBoundaries) {
  auto p = fresh();
  EXPECT_EQ(p->cycles_until_next_event(), 1008u);
  EXPECT_EQ(p->tick(1008, 0xFF), gba::kPpuHBlank);
  EXPECT_EQ(p->dot, 252u);
  EXPECT_EQ(p->cycles_until_next_event(), 224u);
  EXPECT_EQ(p->tick(224, 0xFF), 0u) << "line 1 is no VCOUNT match for setting 0xFF";
  EXPECT_EQ(p->line, 1u);
  EXPECT_EQ(p->dot, 0u);
  // Remainder equal to the distance: at least one cycle.
  p->dot = 307;
  // One dot, four cycles, is left before the line ends at dot 308, and 3 of them have already been
  // spent, so 4 - 3 = 1. A result of 0 would stall a caller that ticks by this value.
  p->cycle_remainder = 3;
  EXPECT_EQ(p->cycles_until_next_event(), 1u);
}

// Each position is reached from reset, using 308 * 4 = 1232 cycles a line and 228 lines, 280896
// cycles, a frame. For 227 * 1232 + 5 the last five cycles make dot 1 with one cycle over.
TEST(PpuTiming, StatusAndEventsAtGivenCycles) {
  struct Case {
    uint64_t cycle;  // since reset
    uint32_t line, dot;
    uint16_t status;  // DISPSTAT bits 0..2 with VCOUNT setting 100
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {1007, 0, 251, 0},
      {1008, 0, 252, 2},
      {1231, 0, 307, 2},
      {1232, 1, 0, 0},
      {100 * 1232, 100, 0, 4},
      {100 * 1232 + 1008, 100, 252, 6},
      {160 * 1232 - 1, 159, 307, 2},
      {160 * 1232, 160, 0, 1},
      {227 * 1232 + 5, 227, 1, 1},  // still VBlank on the last line
      {280896, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto p = fresh();
    uint64_t left = c.cycle;
    while (left > 0) {
      // A step of up to 5000 cycles spans about four lines, so a single tick has to carry the beam
      // over several events. Reaching 160 * 1232 = 197120 takes 39 full steps and one of 2120.
      const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(left, 5000));
      p->tick(step, 100);
      left -= step;
    }
    EXPECT_EQ(p->line, c.line) << c.cycle;
    EXPECT_EQ(p->dot, c.dot) << c.cycle;
    EXPECT_EQ(p->vcount, c.line) << c.cycle;
    EXPECT_EQ(dispstat_status(*p, 100), c.status) << c.cycle;
  }
}

// Stepping by the unit's own distance makes each tick end exactly on an event, so the running
// cycle count is that event's time. Steps alternate between 1008 and 224, and the loop ends
// exactly at 280896.
TEST(PpuTiming, OneFrameOfEventsSteppedLikeTheScheduler) {
  auto p = fresh();
  uint64_t now = 0;
  std::vector<uint64_t> hblank, vblank, match, wrap;
  while (now < 280896) {
    const uint32_t step = p->cycles_until_next_event();
    const gba::PpuEvents e = p->tick(step, 42);
    now += step;
    if (e & gba::kPpuHBlank) hblank.push_back(now);
    if (e & gba::kPpuVBlank) vblank.push_back(now);
    if (e & gba::kPpuVCountMatch) match.push_back(now);
    if (e & gba::kPpuFrameWrap) wrap.push_back(now);
  }
  // HBlank is reported on all 228 lines, not only the 160 visible ones, so a caller that draws at
  // HBlank has to check the line itself.
  ASSERT_EQ(hblank.size(), 228u);
  for (size_t i = 0; i < hblank.size(); ++i) ASSERT_EQ(hblank[i], i * 1232 + 1008) << i;
  EXPECT_EQ(vblank, std::vector<uint64_t>{160 * 1232});
  EXPECT_EQ(match, std::vector<uint64_t>{42 * 1232});
  EXPECT_EQ(wrap, std::vector<uint64_t>{280896});
  EXPECT_EQ(p->frame_counter, 1u);
}

TEST(PpuTiming, CombinedEventsInOneTick) {
  auto p = fresh();
  p->line = 159;
  p->vcount = 159;
  p->dot = 251;
  EXPECT_EQ(p->tick(57 * 4, 0xFF), gba::kPpuHBlank | gba::kPpuVBlank);
  EXPECT_EQ(p->line, 160u);

  p->line = 227;
  p->vcount = 227;
  p->dot = 300;
  // Dot 300 is already beyond 252, so these 8 dots to the end of the line report no further
  // HBlank.
  EXPECT_EQ(p->tick(8 * 4, 0), gba::kPpuFrameWrap | gba::kPpuVCountMatch)
      << "the wrap to line 0 matches a VCOUNT setting of 0";
  EXPECT_EQ(p->frame_counter, 1u);
  EXPECT_EQ(p->vcount, 0u);

  // Two whole frames in one call: each event bit once.
  const gba::PpuEvents e = p->tick(2 * 280896, 5);
  // The result is a set of bits and cannot tell one occurrence from two. The frame counter can: it
  // was 1 after the wrap above and two more frames make it 3.
  EXPECT_EQ(e, gba::kPpuHBlank | gba::kPpuVBlank | gba::kPpuVCountMatch | gba::kPpuFrameWrap);
  EXPECT_EQ(p->frame_counter, 3u);
  EXPECT_EQ(p->line, 0u);
}

// However the scheduler slices time, the beam must end in the same place with
// the same events as when it is ticked one cycle at a time: the unit may skip
// over dots in bulk, never over an event.
TEST(PpuTiming, AnySlicingMatchesSingleCycleTicks) {
  struct Case {
    const char* name;
    std::vector<uint32_t> slices;  // repeated until two frames have run
  };
  // The sets are chosen by where a slice ends. In the third, 1007 stops one cycle short of HBlank,
  // 1 lands on it, 224 finishes the line and 1009 passes the next HBlank by one cycle; later
  // rounds shift against the line.
  const Case cases[] = {
      {"odd small slices", {1, 2, 3, 5, 7}},
      {"slices around one dot", {3, 4, 5}},
      {"slices across HBlank", {1007, 1, 224, 1009}},
      {"just short of and past a line", {1231, 1233}},
      {"a whole frame and change", {280896 + 13, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sliced = fresh();
    auto single = fresh();
    uint64_t now = 0;
    size_t i = 0;
    // The extra 5000 cycles carry the comparison into a third frame. The last slice may overshoot
    // the limit, which does no harm because both units run the same n cycles.
    while (now < 2 * 280896 + 5000) {
      const uint32_t n = c.slices[i++ % c.slices.size()];
      gba::PpuEvents expected = 0;
      // The events of the n single ticks are merged with OR, since one large tick reports each
      // kind of event once however often it happened.
      for (uint32_t k = 0; k < n; ++k) expected |= single->tick(1, 77);
      ASSERT_EQ(sliced->tick(n, 77), expected) << "at cycle " << now << " + " << n;
      now += n;
      ASSERT_EQ(sliced->dot, single->dot) << now;
      ASSERT_EQ(sliced->line, single->line) << now;
      ASSERT_EQ(sliced->vcount, single->vcount) << now;
      // The remainder is compared as well: an error in the carry would leave the dot equal for now
      // and move it only some slices later.
      ASSERT_EQ(sliced->cycle_remainder, single->cycle_remainder) << now;
      ASSERT_EQ(sliced->frame_counter, single->frame_counter) << now;
    }
  }
}

// A scene whose BG2 (mode 3 bitmap) shows column 0 of the bitmap row the
// reference point selects, so each line tells where its origin was.
struct FrameDriver {
  // The scene is what a test edits. Its registers are copied into the io image just before each
  // line is drawn, so a change made in `between` first shows on the following line.
  Scene s;
  std::vector<uint8_t> io = std::vector<uint8_t>(0x400, 0);

  // Runs the beam over one frame, rendering visible lines at HBlank and
  // latching at VBlank as the scheduler does. `between(line)` runs after the
  // line's render.
  template <typename F>
  void run_frame(GbaPpu& p, F between) {
    for (;;) {
      const gba::PpuEvents e = p.tick(p.cycles_until_next_event(), 0xFF);
      if ((e & gba::kPpuHBlank) && p.vcount <= 159) {
        std::memcpy(io.data(), s.regs.data(), s.regs.size());
        p.render_scanline(p.vcount, s.dispcnt, io.data(), s.vram.data(), s.oam.data(),
                          s.palette.data());
        between(p.vcount);
      }
      if (e & gba::kPpuVBlank) p.mark_framebuffer_latched();
      if (e & gba::kPpuFrameWrap) return;
    }
  }
};

// Colour of native pixel (x, y) in a framebuffer laid out by the margins.
uint16_t pixel(const GbaPpu& p, const std::vector<uint8_t>& fb, uint32_t x, uint32_t y) {
  // The margins are read from the unit now, so the buffer must have been drawn under the same
  // layout. With margins 8 left and 2 top and a width of 252, pixel (0, 10) starts at (12 * 252 +
  // 8) * 3 = 9096. Shifting right by 3 recovers the five-bit colour.
  const size_t at = ((size_t{y} + p.margin_top) * p.width() + x + p.margin_left) * 3;
  return bgr(fb[at] >> 3, fb[at + 1] >> 3, fb[at + 2] >> 3);
}

TEST(PpuFrame, LinesRenderAtHBlankAndTheFrameLatchesAtLine160) {
  auto p = fresh();
  FrameDriver d;
  d.s.dispcnt = 0;
  bool latched_early = false;
  d.run_frame(*p, [&](uint32_t line) {
    // Each line's backdrop differs; the frame is not latched before VBlank.
    latched_early |= p->framebuffer_latched;
    d.s.bg_color(0, bgr((line + 1) & 31, (line + 1) >> 5, 1));
  });
  EXPECT_FALSE(latched_early);
  EXPECT_TRUE(p->framebuffer_latched);
  // Line n was drawn with the backdrop set after line n - 1.
  for (uint32_t y = 0; y < 160; ++y) {
    ASSERT_EQ(pixel(*p, p->latched_framebuffer, 100, y), y == 0 ? 0 : bgr(y & 31, y >> 5, 1)) << y;
  }
}

TEST(PpuFrame, AffineReferencePointsAdvanceAndReload) {
  auto p = fresh();
  FrameDriver d;
  // Mode 3: bitmap row r has colour (r, r>>5) at column 0.
  auto row_color = [](uint32_t r) { return bgr(r & 31, r >> 5, 2); };
  // A mode 3 row is 240 pixels of two bytes, hence 480 bytes from one row's column 0 to the next.
  for (uint32_t r = 0; r < 160; ++r) d.s.vram16(r * 480, row_color(r));
  d.s.reg16(0x20, 256);  // PA
  d.s.reg16(0x22, 0);    // PB
  d.s.reg16(0x26, 0);    // PD 0: without per-line advance every line shows row Y
  // Reference points carry eight fraction bits, so 5 * 256 selects bitmap row 5.
  d.s.reg32(0x2C, 5 * 256);
  d.s.dispcnt = 3 | 1 << 10;
  d.run_frame(*p, [&](uint32_t line) {
    if (line == 40) {
      // PD becomes 1: from the next line on the point advances by one row.
      d.s.reg16(0x26, 256);
    }
    if (line == 80) {
      d.s.reg32(0x2C, 20 * 256);
      p->note_affine_reference_write(2, true);
    }
  });
  const auto& fb = p->latched_framebuffer;
  EXPECT_EQ(pixel(*p, fb, 0, 0), row_color(5));
  EXPECT_EQ(pixel(*p, fb, 0, 40), row_color(5));
  EXPECT_EQ(pixel(*p, fb, 0, 41), row_color(5)) << "PD counts from the line after it is set";
  EXPECT_EQ(pixel(*p, fb, 0, 42), row_color(6));
  EXPECT_EQ(pixel(*p, fb, 0, 80), row_color(44));
  EXPECT_EQ(pixel(*p, fb, 0, 81), row_color(20)) << "written between lines 80 and 81";
  EXPECT_EQ(pixel(*p, fb, 0, 100), row_color(39));

  // Next frame: line 0 reloads from the register without any write notice.
  d.s.reg32(0x2C, 7 * 256);
  d.run_frame(*p, [](uint32_t) {});
  EXPECT_EQ(pixel(*p, p->latched_framebuffer, 0, 0), row_color(7));
  EXPECT_EQ(pixel(*p, p->latched_framebuffer, 0, 10), row_color(17));
}

// Filled by capture_hook, one entry per hooked line. The test has to set bg3_pb to the value it
// writes to the BG3 PB register, or the internal points come out wrong.
struct HookCapture {
  std::vector<uint32_t> lines;
  std::vector<uint32_t> bg3_x;  // BG3X of the image + line * PB = internal point
  int16_t bg3_pb = 0;
};
// The hook receives no context argument, so the capture is reached through this pointer. It has to
// be set before the hook is installed and stay valid until the hook is removed.
HookCapture* g_capture = nullptr;

void capture_hook(unsigned line, uint8_t* regs, uint8_t* oam) {
  g_capture->lines.push_back(line);
  uint32_t x;
  std::memcpy(&x, regs + 0x38, 4);
  EXPECT_EQ(x & 0xF0000000u, 0u) << "top four bits cleared";
  // The register is a 28-bit signed number with bit 27 as its sign. 0x0FFFFF00 has that bit set
  // and extends to 0xFFFFFF00, which is -256.
  int32_t sx = static_cast<int32_t>((x & 0x08000000u) ? x | 0xF0000000u : x);
  g_capture->bg3_x.push_back(
      static_cast<uint32_t>(sx + static_cast<int32_t>(line) * g_capture->bg3_pb));
  // The hook may rewrite the line's OAM copy and register image.
  oam[0] = 0x00;
  oam[1] = 0x00;
  // This zero exists only in the line's image; the test later finds its own register still 0xFF.
  regs[0x50] = 0;
}

TEST(PpuFrame, PresentHookSeesAdjustedImageAndPrivateOam) {
  auto p = fresh();
  Scene s;
  s.hide_all_objects();
  s.obj_color(1, bgr(31, 0, 31));
  s.solid_tile4(0x10000 + 32, 1);
  s.object(0, 0x0200, 0, 1);                 // disabled in OAM; the hook enables it
  s.reg16(0x32, static_cast<uint16_t>(-3));  // BG3 PB
  s.reg32(0x38, 0x0FFFFF00);                 // BG3X = -1.0
  s.reg16(0x50, 0x00FF);
  // Only objects are switched on. BG3 is not displayed, yet its reference point has to advance
  // from line to line all the same.
  s.dispcnt = 1 << 12;
  HookCapture cap;
  cap.bg3_pb = -3;
  g_capture = &cap;
  g_present_scanline_hook = capture_hook;
  std::vector<uint8_t> io(0x400, 0);
  std::memcpy(io.data(), s.regs.data(), s.regs.size());
  for (uint32_t line = 0; line < 4; ++line) {
    p->render_scanline(line, s.dispcnt, io.data(), s.vram.data(), s.oam.data(), s.palette.data());
  }
  // The hook is global and would act on every line drawn by later tests in this process, with
  // g_capture then null.
  g_present_scanline_hook = nullptr;
  g_capture = nullptr;
  EXPECT_EQ(cap.lines, (std::vector<uint32_t>{0, 1, 2, 3}));
  // Internal point: -256 on line 0, then advanced by PB each line.
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(static_cast<int32_t>(cap.bg3_x[i]), -256 - 3 * static_cast<int32_t>(i)) << i;
  }
  EXPECT_EQ(pixel(*p, p->working_framebuffer, 0, 2), bgr(31, 0, 31)) << "drawn from the copy";
  EXPECT_EQ(s.oam[1], 0x02) << "the caller's OAM is untouched";
  EXPECT_EQ(io[0x50], 0xFF) << "the caller's registers are untouched";
}

TEST(PpuFrame, WholeFrameRenderAndLatch) {
  auto p = fresh();
  Scene s;
  s.bg_color(0, bgr(3, 4, 5));
  std::vector<uint8_t> io(0x400, 0);
  std::vector<uint8_t> out(240 * 160 * 3, 0);
  // Whole-frame drawing goes to the caller's buffer, which without margins needs 240 * 160 * 3 =
  // 115200 bytes. The working buffer must keep its white from reset.
  p->render(out.data(), 0, io.data(), s.vram.data(), s.oam.data(), s.palette.data());
  EXPECT_EQ(pixel(*p, out, 239, 159), bgr(3, 4, 5));
  EXPECT_FALSE(p->framebuffer_latched) << "render changes nothing";
  EXPECT_EQ(p->working_framebuffer[0], 0xFF);

  p->latch_framebuffer(0, io.data(), s.vram.data(), s.oam.data(), s.palette.data());
  EXPECT_TRUE(p->framebuffer_latched);
  EXPECT_EQ(std::memcmp(p->latched_framebuffer.data(), out.data(), out.size()), 0);
}

// A latch trades the working and latched buffers: rows not drawn since
// read as the latched picture, a latch after a partly drawn frame keeps the
// older rows, and margins find each buffer's own bytes past the picture.
TEST(PpuFrame, LatchTradesBuffersAndUndrawnRowsReadAsTheLatchedPicture) {
  auto p = fresh();
  std::vector<uint8_t> io(0x400, 0);
  Scene s;
  // Draws lines first up to but not including end in a single backdrop colour, so a pixel's colour
  // tells which call drew its row.
  auto draw = [&](uint16_t color, uint32_t first, uint32_t end) {
    s.bg_color(0, color);
    for (uint32_t y = first; y < end; ++y) {
      p->render_scanline(y, 0, io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    }
  };
  constexpr size_t kPastPicture = 200000;
  // Offset 200000 lies beyond the 115200 bytes of the picture but inside the buffer. The two marks
  // tell the buffers apart after they have been traded.
  p->working_framebuffer[kPastPicture] = 1;
  p->latched_framebuffer[kPastPicture] = 2;

  const uint16_t a = bgr(1, 2, 3), b = bgr(4, 5, 6), c = bgr(7, 8, 9);
  draw(a, 0, 160);
  p->mark_framebuffer_latched();
  draw(b, 0, 10);
  std::vector<uint8_t> working(240 * 160 * 3);
  // After the trade the working buffer physically holds older rows. The copy has to combine the
  // ten rows drawn in b with the latched picture's rows 10 to 159 in a.
  p->copy_working_picture(working.data());
  for (uint32_t y : {0u, 9u, 10u, 159u}) {
    EXPECT_EQ(pixel(*p, working, 5, y), y < 10 ? b : a) << y;
    EXPECT_EQ(pixel(*p, p->latched_framebuffer, 5, y), a) << y;
  }
  // Settling does the same filling in place, so afterwards the raw buffer can be read directly and
  // equals the copy taken before.
  p->settle_working_framebuffer();
  EXPECT_EQ(std::memcmp(p->working_framebuffer.data(), working.data(), working.size()), 0);

  // Latched after ten lines only: the other rows keep the frame before.
  p->mark_framebuffer_latched();
  draw(c, 0, 5);
  p->mark_framebuffer_latched();
  p->copy_working_picture(working.data());
  for (uint32_t y : {0u, 4u, 5u, 9u, 10u, 159u}) {
    // The newest drawing wins for each row: c covers 0 to 4, b is left in 5 to 9 and a in the
    // rest. Nothing was drawn after the last latch, so the working picture reads the same.
    const uint16_t want = y < 5 ? c : y < 10 ? b : a;
    EXPECT_EQ(pixel(*p, p->latched_framebuffer, 5, y), want) << y;
    EXPECT_EQ(pixel(*p, working, 5, y), want) << y;
  }

  // Three latches, an odd number, would by trading alone leave the marks exchanged. The margin
  // change has to put each buffer's outer bytes back, 1 in working and 2 in latched.
  p->set_view_margins(4, 4, 2, 2);
  EXPECT_EQ(p->working_framebuffer[kPastPicture], 1);
  EXPECT_EQ(p->latched_framebuffer[kPastPicture], 2);
  // The rows still lie at 240 pixels each, while the unit's width now includes the margins, so the
  // helper pixel() would compute the wrong offsets here.
  auto native_pixel = [](const std::vector<uint8_t>& fb, uint32_t x, uint32_t y) {
    const size_t at = (size_t{y} * 240 + x) * 3;
    return bgr(fb[at] >> 3, fb[at + 1] >> 3, fb[at + 2] >> 3);
  };
  EXPECT_EQ(native_pixel(p->working_framebuffer, 5, 0), c) << "native rows as they were";
  EXPECT_EQ(native_pixel(p->working_framebuffer, 5, 159), a);
  EXPECT_EQ(native_pixel(p->latched_framebuffer, 5, 0), c);
}

TEST(PpuSwitches, ResetRasterisationMarginsAndResolution) {
  GbaPpu p;
  // This is 1280 * 864 * 3 bytes: room for the 240 x 160 picture with the largest left and top
  // margins checked below, 520 and 352, on both sides.
  EXPECT_EQ(p.working_framebuffer.size(), 3317760u);
  EXPECT_EQ(p.latched_framebuffer[0], 0) << "black before the first reset";
  EXPECT_TRUE(p.rasterization_enabled);
  p.reset();
  EXPECT_EQ(p.latched_framebuffer[3317759], 0xFF) << "white after reset";

  Scene s;
  s.bg_color(0, bgr(3, 4, 5));
  std::vector<uint8_t> io(0x400, 0);
  // Switching drawing off blackens both buffers, which were white after reset. Latching still sets
  // its flag, so frame pacing that relies on the flag goes on.
  p.set_rasterization_enabled(false);
  EXPECT_EQ(p.working_framebuffer[100], 0);
  EXPECT_EQ(p.latched_framebuffer[3317759], 0);
  p.render_scanline(0, 0, io.data(), s.vram.data(), s.oam.data(), s.palette.data());
  EXPECT_EQ(p.working_framebuffer[0], 0) << "no line drawn while rasterisation is off";
  p.mark_framebuffer_latched();
  EXPECT_TRUE(p.framebuffer_latched);
  p.set_rasterization_enabled(true);

  // Raised by hand so that the margin change is seen to clear it. The requests 600 and 400 are cut
  // to 520 and 352, and repeating the cut values counts as no change.
  p.framebuffer_latched = true;
  p.set_view_margins(600, 3, 400, 0);
  EXPECT_EQ(p.margin_left, 520u);
  EXPECT_EQ(p.margin_right, 3u);
  EXPECT_EQ(p.margin_top, 352u);
  EXPECT_FALSE(p.framebuffer_latched);
  p.framebuffer_latched = true;
  p.set_view_margins(520, 3, 352, 0);
  EXPECT_TRUE(p.framebuffer_latched) << "same layout keeps the latch";
  p.set_view_margins(0, 0, 0, 0);

  // The plus sign turns each lambda into a plain function pointer, which can be compared with the
  // stored callback.
  auto f1 = +[](int, int) { return true; };
  auto f2 = +[](int, int) { return false; };
  p.set_internal_resolution(1, f1);
  EXPECT_TRUE(p.hd_tile_filter == f1);
  for (uint32_t bad : {0u, 17u}) {
    try {
      // The scale has to be checked before the callback is stored; otherwise a refused call would
      // leave f2 in place.
      p.set_internal_resolution(bad, f2);
      ADD_FAILURE() << bad << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "internal resolution must be from 1 through 16");
    }
    EXPECT_TRUE(p.hd_tile_filter == f1) << "a rejected scale keeps the callback";
  }
  EXPECT_TRUE(p.high_resolution_frame == nullptr);

  // Reset keeps margins, the switch and the callback.
  p.set_view_margins(8, 8, 0, 0);
  p.line = 99;
  p.frame_counter = 5;
  p.affine_reference[1].x_loaded = true;
  p.reset();
  EXPECT_EQ(p.margin_left, 8u);
  EXPECT_TRUE(p.hd_tile_filter == f1);
  EXPECT_EQ(p.line, 0u);
  EXPECT_EQ(p.frame_counter, 0u);
  EXPECT_FALSE(p.affine_reference[1].x_loaded);
}

// The first argument is the background number, 2 or 3, and true means Y. Numbers 1 and 4 have no
// reference point and must be ignored: taken for their neighbours, they would set the two flags
// expected false.
TEST(PpuSwitches, AffineWriteNotices) {
  GbaPpu p;
  p.note_affine_reference_write(2, false);
  p.note_affine_reference_write(3, true);
  p.note_affine_reference_write(1, true);
  p.note_affine_reference_write(4, false);
  EXPECT_TRUE(p.affine_reference[0].x_written);
  EXPECT_FALSE(p.affine_reference[0].y_written);
  EXPECT_FALSE(p.affine_reference[1].x_written);
  EXPECT_TRUE(p.affine_reference[1].y_written);
}

TEST(PpuFrame, MarginsPlaceTheNativePicture) {
  auto p = fresh();
  p->set_view_margins(8, 4, 2, 1);
  EXPECT_EQ(p->width(), 252u);
  EXPECT_EQ(p->height(), 163u);
  Scene s;
  s.bg_color(0, bgr(3, 4, 5));
  std::vector<uint8_t> io(0x400, 0);
  p->render_scanline(10, 0, io.data(), s.vram.data(), s.oam.data(), s.palette.data());
  EXPECT_EQ(pixel(*p, p->working_framebuffer, 0, 10), bgr(3, 4, 5));
  EXPECT_EQ(pixel(*p, p->working_framebuffer, 239, 10), bgr(3, 4, 5));
  // The margin columns continue the picture (here the backdrop).
  const size_t row = (10 + 2) * 252 * 3;
  // Five-bit channels are widened by repeating their top bits: 3 becomes 24 | 0 = 24 and 5 becomes
  // 40 | 1 = 41. The bytes are ordered red, green, blue, so offset 2 of the last column is blue.
  EXPECT_EQ(p->working_framebuffer[row + 0 * 3], (3 << 3) | (3 >> 2));
  EXPECT_EQ(p->working_framebuffer[row + 251 * 3 + 2], (5 << 3) | (5 >> 2));
}

// Snapshot: layout, the native window under margins, and refusal of an
// inconsistent beam.
void fill_pattern(GbaPpu& p) {
  // Neighbouring bytes differ by 7 modulo 256, so a picture copied from a wrong column or from an
  // adjacent row does not compare equal.
  for (size_t i = 0; i < p.latched_framebuffer.size(); ++i) {
    p.latched_framebuffer[i] = static_cast<uint8_t>(i * 7 + 3);
  }
}

TEST(PpuSnapshot, RoundTripWithoutMargins) {
  auto a = fresh();
  a->tick(150 * 1232 + 1009 * 1 + 2, 0xFF);
  a->frame_counter = 0x1'0000'0002ull;
  a->framebuffer_latched = true;
  fill_pattern(*a);
  velantric::debug::SnapshotWriter w;
  a->serialize(w);
  // The header takes 4 + 4 + 4 + 2 + 8 + 1 = 23 bytes, followed by the 115200 bytes of the native
  // picture.
  ASSERT_EQ(w.buffer.size(), 115223u);
  // line, dot, remainder, vcount, frame counter low word first, flag.
  uint32_t line, dot, rem, lo, hi;
  std::memcpy(&line, &w.buffer[0], 4);
  std::memcpy(&dot, &w.buffer[4], 4);
  std::memcpy(&rem, &w.buffer[8], 4);
  std::memcpy(&lo, &w.buffer[14], 4);
  std::memcpy(&hi, &w.buffer[18], 4);
  EXPECT_EQ(line, 150u);
  EXPECT_EQ(dot, 252u);
  EXPECT_EQ(rem, 3u);
  EXPECT_EQ(w.buffer[12] | w.buffer[13] << 8, 150);
  EXPECT_EQ(lo, 2u);
  EXPECT_EQ(hi, 1u);
  EXPECT_EQ(w.buffer[22], 1);

  auto b = fresh();
  // Set beforehand so that the load is seen to clear it; a fresh unit has it false already.
  b->affine_reference[0].x_loaded = true;
  velantric::debug::SnapshotReader r(w.buffer);
  b->deserialize(r);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(b->line, 150u);
  EXPECT_EQ(b->dot, 252u);
  EXPECT_EQ(b->cycle_remainder, 3u);
  EXPECT_EQ(b->vcount, 150u);
  EXPECT_EQ(b->frame_counter, 0x1'0000'0002ull);
  EXPECT_TRUE(b->framebuffer_latched);
  EXPECT_FALSE(b->affine_reference[0].x_loaded) << "cleared so line 0 reloads";
  EXPECT_EQ(std::memcmp(b->latched_framebuffer.data(), a->latched_framebuffer.data(), 115200), 0);
  EXPECT_EQ(std::memcmp(b->working_framebuffer.data(), a->latched_framebuffer.data(), 115200), 0);
}

TEST(PpuSnapshot, MarginsSelectTheNativeWindow) {
  auto a = fresh();
  a->set_view_margins(8, 8, 0, 0);
  fill_pattern(*a);
  velantric::debug::SnapshotWriter w;
  a->serialize(w);
  ASSERT_EQ(w.buffer.size(), 115223u);
  for (uint32_t y : {0u, 77u, 159u}) {
    // Under margins of 8 on each side a stored row is 256 pixels wide and its native part begins 8
    // pixels in. The snapshot packs only those 240 pixels, 720 bytes, per row.
    const size_t src = (size_t{y} * 256 + 8) * 3;
    ASSERT_EQ(std::memcmp(&w.buffer[23 + y * 720], &a->latched_framebuffer[src], 720), 0) << y;
  }

  auto b = fresh();
  b->set_view_margins(2, 0, 3, 0);
  b->framebuffer_latched = true;
  velantric::debug::SnapshotReader r(w.buffer);
  b->deserialize(r);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(b->framebuffer_latched) << "margins: the session renders the frame itself";
  const size_t stride = 242 * 3;
  for (uint32_t y : {0u, 159u}) {
    // The loading unit has other margins than the saving one, so the native rows are placed anew:
    // 2 pixels in and 3 rows down, at a stride of 242 pixels. They are looked for in the working
    // buffer.
    ASSERT_EQ(std::memcmp(&b->working_framebuffer[(y + 3) * stride + 2 * 3],
                          &w.buffer[23 + y * 720], 720),
              0)
        << y;
  }
}

TEST(PpuSnapshot, RefusesAnInconsistentBeamAndReadsTruncatedPicturesAsBlack) {
  struct Case {
    std::string name;
    uint32_t line, dot, rem;
    uint16_t vcount;
  };
  // Each entry breaks exactly one rule: line below 228, dot below 308, remainder below 4, VCOUNT
  // equal to line.
  const Case bad[] = {
      {"line past the frame", 228, 0, 0, 228},
      {"dot past the line", 5, 308, 0, 5},
      {"remainder of a whole dot", 5, 0, 4, 5},
      {"VCOUNT differs from the line", 5, 0, 0, 6},
  };
  for (const Case& c : bad) {
    velantric::debug::SnapshotWriter w;
    w.u32(c.line);
    w.u32(c.dot);
    w.u32(c.rem);
    w.u16(c.vcount);
    w.u64(0);
    w.byte(1);
    // The section has its full length, so the beam values alone can cause the refusal.
    w.buffer.resize(115223, 0x55);
    auto p = fresh();
    p->tick(1232 * 3, 0xFF);
    velantric::debug::SnapshotReader r(w.buffer);
    p->deserialize(r);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(p->line, 3u) << c.name << ": state kept";
    EXPECT_EQ(p->latched_framebuffer[0], 0xFF) << c.name;
  }

  velantric::debug::SnapshotWriter w;
  w.u32(7);
  w.u32(9);
  w.u32(1);
  w.u16(7);
  w.u64(3);
  w.byte(1);
  w.buffer.resize(23 + 720, 0x55);  // one row of the picture only
  auto p = fresh();
  velantric::debug::SnapshotReader r(w.buffer);
  p->deserialize(r);
  // Unlike a bad beam, a short picture fails the reader but is still applied: the beam and the one
  // row present are taken over. A false ok therefore does not mean the unit is unchanged.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(p->line, 7u);
  EXPECT_EQ(p->latched_framebuffer[0], 0x55);
  EXPECT_EQ(p->latched_framebuffer[720], 0) << "missing rows read as black";
  EXPECT_EQ(p->latched_framebuffer[115199], 0);
}

}  // namespace

namespace {

// The view starts from the source's points, draws, then advances its own copy by PB and PD: 1000 +
// 10 and -2000 - 4. The BG3 steps are 0 in this scene, so its x stays 77.
TEST(PpuFrame, PresentationLineContinuesFromTheOtherUnitsReferencePoints) {
  GbaPpu source;
  source.affine_reference[0] = {1000, -2000, true, true, false, false};
  source.affine_reference[1] = {77, 88, true, true, false, false};
  GbaPpu view;
  Scene s;
  s.reg16(0x22, 10);                         // BG2 PB
  s.reg16(0x26, static_cast<uint16_t>(-4));  // BG2 PD
  s.reg32(0x28, 0x123400);                   // ignored: loaded and not written
  std::vector<uint8_t> io(0x400, 0);
  std::memcpy(io.data(), s.regs.data(), s.regs.size());
  view.render_presentation_scanline(source, 5, 0, io.data(), s.vram.data(), s.oam.data(),
                                    s.palette.data());
  EXPECT_EQ(view.affine_reference[0].x, 1010);
  EXPECT_EQ(view.affine_reference[0].y, -2004);
  EXPECT_EQ(view.affine_reference[1].x, 77);
  EXPECT_EQ(source.affine_reference[0].x, 1000) << "the other unit is only read";
}

}  // namespace
