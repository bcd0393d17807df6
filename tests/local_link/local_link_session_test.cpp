// The co-op session's driver with a fake window: when it starts at all, the
// player-two save in each situation, the frame loop's layouts, fades, hidden
// frames and dimmed still, per-console decoration, the shared view, the
// caption box, and the end of a session by the game or by a window close.
// The consoles run the link_cable cartridge, all interpreted, with the open
// BIOS.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "local_link_fixture.h"

namespace {

using namespace local_link_test;

TEST_F(LocalLink, NeedsSaveMemoryAndTheGamesFrameHook) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(load_cartridge(0));
  hooks.frame = nullptr;
  EXPECT_EQ(run_captured(), "");
  hooks.frame = script_frame;
  bus.save.sram_enabled = false;  // no save memory
  EXPECT_EQ(run_captured(), "");
  EXPECT_EQ(window.pumps, 0);
  EXPECT_EQ(g_script.calls, 0);
  EXPECT_FALSE(g_script.finished);
}

// Player two's save: a copy of player one's unless the game keeps a partner
// save and there is a save path; a partner file that fits is used and
// rewritten, one too large is reported and left alone, a missing one is
// created. Player one's progress always reaches the main machine.
TEST_F(LocalLink, PartnerSaveInEachSituation) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  enum class Partner { none_kept, missing, fits, too_large };
  const struct {
    const char* name;
    bool with_save_path;
    Partner partner;
    uint8_t partner_start;  // console 1's first save byte
    bool partner_written;
    const char* message;
  } cases[] = {
      {"no save path", false, Partner::none_kept, 0x11, false, nullptr},
      {"not kept by the game", true, Partner::none_kept, 0x11, false, nullptr},
      {"missing", true, Partner::missing, 0x11, true, "player 2 save written to "},
      {"fits", true, Partner::fits, 0x22, true, "player 2 save written to "},
      {"too large", true, Partner::too_large, 0x11, false,
       "not used (too large); player 2 plays this session on a copy of player 1's\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(load_cartridge(0x11));
    const fs::path save = dir / "game.sav";
    const fs::path partner = dir / "game.player2.sav";
    save_path = k.with_save_path ? save.string() : "";
    if (k.with_save_path) write(save, kSram, 0x11);
    hooks.partnerKeepsSave = k.partner == Partner::none_kept ? nullptr : keeps_partner_save;
    if (k.partner == Partner::fits) write(partner, kSram, 0x22);
    if (k.partner == Partner::too_large) write(partner, 2 * kSram, 0x33);

    const std::string err = run_captured();
    EXPECT_TRUE(g_script.finished);
    ASSERT_EQ(g_script.partner_start.size(), kSram);
    EXPECT_EQ(g_script.partner_start[0], k.partner_start);
    EXPECT_EQ(bus.save.sram[100], 0x42) << "player one's progress";
    if (k.message != nullptr) {
      EXPECT_NE(err.find(k.message), std::string::npos) << err;
    }
    const std::vector<uint8_t> written = session_test::read_bytes(partner);
    if (k.partner_written) {
      ASSERT_EQ(written.size(), kSram);
      EXPECT_EQ(written[101], 0x82);
      EXPECT_FALSE(fs::exists(partner.string() + ".tmp"));
    } else if (k.partner == Partner::too_large) {
      EXPECT_EQ(written, std::vector<uint8_t>(2 * kSram, 0x33));
    } else {
      EXPECT_FALSE(fs::exists(partner));
    }
    EXPECT_EQ(err.find("player 2 save not written"), std::string::npos) << err;
  }
}

// Hidden frames are run, not shown; a layout change sizes the surface and
// fades in over twenty frames; both consoles are composed side by side.
TEST_F(LocalLink, LayoutsFadeInAndHiddenFramesAreNotShown) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(load_cartridge(0));
  g_script.frames = 7;
  g_script.hidden_until = 2;
  g_script.both_from = 4;
  const std::string err = run_captured();
  ASSERT_EQ(window.presents.size(), 5u);
  const std::vector<std::pair<int, int>> surfaces = {{240, 160}, {480, 160}, {240, 160}};
  EXPECT_EQ(window.surfaces, surfaces);  // one console, both, then the main view again
  const unsigned widths[] = {240, 240, 480, 480, 480};
  const uint32_t fades[] = {20, 19, 20, 19, 18};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const FakeWindow::Present& p = window.presents[i];
    EXPECT_EQ(p.width, widths[i]);
    EXPECT_EQ(p.height, 160u);
    // Faded bytes never exceed (21 - k) / 20 of full brightness.
    const uint8_t ceiling = ll::faded(255, fades[i]);
    EXPECT_LE(*std::max_element(p.rgb.begin(), p.rgb.end()), ceiling);
  }
  EXPECT_NE(err.find("[velantric:runtime] local link session started (240x160 per console)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[velantric:runtime] local link session ended after 7 frames (shown 5, mean "),
            std::string::npos)
      << err;
  EXPECT_EQ(window.overlay, options.host_overlay) << "the game's overlay is back";
}

// The last presented picture is console 0's and console 1's latched frames,
// row by row, at the fade of its frame.
TEST_F(LocalLink, BothConsolesAreComposedSideBySide) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(load_cartridge(0));
  g_script.frames = 25;
  g_script.both_from = 0;
  run_captured();
  ASSERT_EQ(window.presents.size(), 25u);
  const FakeWindow::Present& last = window.presents.back();
  // After twenty frames the fade is over: the picture is the consoles' own,
  // and link_cable gives each console its own backdrop colour.
  const uint8_t* row = last.rgb.data();
  EXPECT_NE(std::vector<uint8_t>(row, row + 3), std::vector<uint8_t>(row + 240 * 3, row + 243 * 3));
  EXPECT_EQ(std::vector<uint8_t>(row, row + 3), std::vector<uint8_t>(row + 239 * 3, row + 240 * 3));
  EXPECT_GT(window.audio_frames, 0u);
}

// Hidden frames with a caption, before any layout was shown, present the
// main machine's last picture dimmed to a third, at most every 33 ms.
TEST_F(LocalLink, HiddenCaptionFramesShowTheDimmedMainPicture) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(load_cartridge(0));
  ppu.latched_framebuffer.assign(240 * 160 * 3, 0x90);
  g_script.frames = 3;
  g_script.hidden_until = 3;
  g_script.caption = "Connecting";
  run_captured();
  ASSERT_GE(window.presents.size(), 1u);
  ASSERT_LE(window.presents.size(), 3u);
  const FakeWindow::Present& still = window.presents[0];
  EXPECT_EQ(still.width, 240u);
  EXPECT_EQ(still.rgb, std::vector<uint8_t>(240 * 160 * 3, 0x30));
  EXPECT_EQ(window.last_overlay.texts.size(), 1u) << "the caption is drawn over it";
  EXPECT_EQ(window.surfaces.size(), 1u) << "only the main view at the end: no layout was shown";
}

// The slot keys during co-op: a save before both consoles are shown is
// refused with a notice; once they are, Shift+F2 writes the whole session
// to the slot's co-op file beside the single-console slot, F2 loads it back
// (the hash the save printed, and the game's hook works on the loaded
// consoles), and F3 with no co-op file changes nothing. Each says so at the
// top of the picture.
TEST_F(LocalLink, SlotKeysSaveAndLoadTheWholeSession) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(load_cartridge(0));
  g_script.frames = 40;
  g_script.both_from = 5;
  window.save_at = {{2, 1}, {10, 2}};
  window.load_at = {{30, 2}, {34, 3}};
  fs::create_directories(dir / "states");
  ::testing::internal::CaptureStdout();
  const std::string err = run_captured();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const fs::path states = dir / "states";
  EXPECT_FALSE(fs::exists(states / "state1.coop"));
  EXPECT_NE(err.find("co-op state slot 1: not yet"), std::string::npos) << err;
  ASSERT_TRUE(fs::exists(states / "state2.coop")) << out << err;
  EXPECT_FALSE(fs::exists(states / "state2"));
  const size_t saved =
      out.find("coop_state_saved slot=2 path=\"" + (states / "state2.coop").string());
  const size_t loaded = out.find("coop_state_loaded slot=2 ");
  ASSERT_NE(saved, std::string::npos) << out;
  ASSERT_NE(loaded, std::string::npos) << out;
  const std::string hash = out.substr(out.find("hash=", saved), 13);
  EXPECT_EQ(out.substr(out.find("hash=", loaded), 13), hash);
  EXPECT_NE(err.find("co-op state load (slot 3) failed, nothing changed: there is no co-op "
                     "state " +
                     (states / "state3.coop").string()),
            std::string::npos)
      << err;
  EXPECT_EQ(g_script.calls, 41);
  // The last frames' notice, at the top.
  const RecordingOverlay& o = window.last_overlay;
  bool notice = false;
  for (const RecordingOverlay::Text& t : o.texts) {
    notice = notice || t.text.rfind("Co-op slot 3 not loaded: there is no co-op state", 0) == 0;
  }
  std::string texts;
  for (const RecordingOverlay::Text& t : o.texts) texts += t.text + "|";
  EXPECT_TRUE(notice) << texts;
}

TEST_F(LocalLink, CaptionIsDrawnInABoxAboveTheBottomEdge) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(load_cartridge(0));
  g_script.frames = 2;
  g_script.caption = "Player 2\nPress START";
  run_captured();
  ASSERT_EQ(window.presents.size(), 2u);
  // Drawn at the last present, while the session was running.
  const RecordingOverlay& o = window.last_overlay;
  ASSERT_EQ(o.rects.size(), 1u);
  ASSERT_EQ(o.texts.size(), 2u);
  const float m = 0.045f * 480;  // 21.6
  const RecordingOverlay::Rect& box = o.rects[0];
  EXPECT_FLOAT_EQ(box.w, 110 + 1.2f * m);  // "Press START" + 2 x 0.6 m
  EXPECT_FLOAT_EQ(box.h, 2 * 1.25f * m + 1.2f * m - 0.25f * m);
  EXPECT_FLOAT_EQ(box.x, (720 - box.w) / 2);
  EXPECT_FLOAT_EQ(box.y + box.h, 480 - m);
  EXPECT_FLOAT_EQ(box.rounding, 0.4f * m);
  EXPECT_EQ(box.color, velantric::overlay_rgba(0, 0, 0, 190));
  EXPECT_EQ(o.texts[0].text, "Player 2");
  EXPECT_EQ(o.texts[1].text, "Press START");
  EXPECT_FLOAT_EQ(o.texts[1].y, box.y + 0.6f * m + 1.25f * m);
  EXPECT_FLOAT_EQ(o.texts[0].x, 360);
  EXPECT_EQ(o.texts[0].color, velantric::overlay_rgba(255, 255, 255, 255));
}

// What the game's decorator and console binding saw, per call.
struct Decorated {
  int console;
  int bound;
  const gba::GbaBus* bus;
  uint32_t stride, width, height;
};
std::vector<Decorated> g_decorated;
std::vector<int> g_bound;
std::vector<velantric::ExtendedViewFrameInfo> g_view_frames;

void record_bind(int console) {
  g_bound.push_back(console);
}
// Paints the top-left pixel of its console white.
void record_decorate(const velantric::PresentFrame* f) {
  g_decorated.push_back(
      {f->console, g_bound.empty() ? -2 : g_bound.back(), f->bus, f->stride, f->width, f->height});
  f->pixels[0] = f->pixels[1] = f->pixels[2] = 0xFF;
}
void record_view_frame(const velantric::ExtendedViewFrameInfo* info) {
  g_view_frames.push_back(*info);
}
bool share_view() {
  return true;
}

// Each shown console is decorated in its own part of the picture while it
// is the bound console.
TEST_F(LocalLink, EachShownConsoleIsDecoratedInItsPart) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(load_cartridge(0));
  g_decorated.clear();
  g_bound.clear();
  hooks.bindConsole = record_bind;
  options.present_decorate = record_decorate;
  g_script.frames = 22;
  g_script.both_from = 0;
  run_captured();
  ASSERT_EQ(g_decorated.size(), 44u);
  for (size_t i = 0; i < 2; ++i) {
    const Decorated& d = g_decorated[g_decorated.size() - 2 + i];
    EXPECT_EQ(d.console, static_cast<int>(i));
    EXPECT_EQ(d.bound, static_cast<int>(i));
    EXPECT_EQ(d.stride, 480u);
    EXPECT_EQ(d.width, 240u);
    EXPECT_EQ(d.height, 160u);
  }
  EXPECT_NE(g_decorated[0].bus, g_decorated[1].bus);
  EXPECT_NE(g_decorated[0].bus, &bus);
  // Past the fade, the painted pixels show at the left of each half.
  const FakeWindow::Present& last = window.presents.back();
  EXPECT_EQ(last.rgb[0], 0xFF);
  EXPECT_EQ(last.rgb[240 * 3], 0xFF);
  EXPECT_EQ(g_bound.back(), -1);
  // The session binds each machine to the game as it runs it.
  EXPECT_NE(std::find(g_bound.begin(), g_bound.end(), 1), g_bound.end());
}

// A game that shares its view gives both consoles the main view's margins
// and its extended-view callback at every console frame start.
TEST_F(LocalLink, SharedViewGivesBothConsolesTheMainMargins) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(load_cartridge(0));
  g_view_frames.clear();
  ppu.set_view_margins(8, 8, 0, 0);
  hooks.shareView = share_view;
  options.widescreen_frame = record_view_frame;
  g_script.frames = 3;
  g_script.both_from = 0;
  const std::string err = run_captured();
  EXPECT_NE(err.find("local link session started (256x160 per console)"), std::string::npos) << err;
  ASSERT_EQ(window.presents.size(), 3u);
  EXPECT_EQ(window.presents[0].width, 512u);
  // Three frames of two consoles.
  ASSERT_GE(g_view_frames.size(), 5u);
  EXPECT_EQ(g_view_frames[0].view_width, 256u);
  EXPECT_EQ(g_view_frames[0].margin_left, 8u);
  // The main view again at the end.
  EXPECT_EQ(window.surfaces.back(), std::make_pair(256, 160));
}

TEST_F(LocalLink, WindowCloseEndsTheSessionAndTheGame) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(load_cartridge(0));
  g_script.frames = 100;
  window.quit_at_pump = 2;
  const std::string err = run_captured();
  EXPECT_TRUE(quit);
  EXPECT_EQ(g_script.calls, 2);
  EXPECT_TRUE(g_script.finished);
  EXPECT_NE(err.find("local link session ended after 2 frames"), std::string::npos) << err;
}

}  // namespace
