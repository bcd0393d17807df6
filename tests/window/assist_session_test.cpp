// Windowed sessions of the demo cartridge with the assist tools, a 20 s
// rewind and suspend on: the assist script's slot save, slot load and
// rewind; fast forward presenting every fourth frame without sound; and the
// suspend files that background, foreground and terminate events leave for
// the next start.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gba/gba_ppu.h"
#include "host/audio_ring.h"
#include "host/dialogs.h"
#include "host/host_audio.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "runtime/memory_access.h"
#include "session/run_game.h"
#include "session_test_util.h"
#include "window_cart_args.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;

// One presented frame: the frame count, a digest of the window's picture
// and the sound pushed to the output so far.
struct Shown {
  uint64_t frame = 0;
  uint64_t picture = 0;
  uint64_t audio = 0;
};
std::vector<Shown> g_shown;
// Events pushed at one overlay call.
int g_push_at = -1;
std::vector<Uint32> g_push_events;

uint64_t audio_pushed(velantric::HostWindow& w) {
  velantric::HostAudio* audio = w.audio();
  if (audio == nullptr) return 0;
  return audio->ring_stats().frames_pushed + audio->direct_counters().frames;
}

void record_shown(velantric::HostOverlay* overlay) {
  velantric::HostWindow* w = velantric::g_haptic_window;
  if (w == nullptr) return;
  const int width = overlay->drawable_width();
  const int height = overlay->drawable_height();
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  SDL_RenderReadPixels(w->backend()->renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(),
                       width * 3);
  uint64_t digest = 1469598103934665603ull;
  for (uint8_t b : rgb) digest = (digest ^ b) * 1099511628211ull;
  g_shown.push_back({velantric::g_active_ppu->frame_counter, digest, audio_pushed(*w)});
  if (static_cast<int>(g_shown.size()) == g_push_at) {
    for (Uint32 type : g_push_events) {
      SDL_Event e{};
      e.type = type;
      SDL_PushEvent(&e);
    }
  }
}

class AssistSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = velantric::set_dialog_backend(&no_dialogs_);
    dir_ = session_test::scratch_dir();
    g_shown.clear();
    g_push_at = -1;
    g_push_events.clear();
    options_.host_overlay = record_shown;
    options_.assist_tools = 1;
    options_.assist_tools_default = 1;
    options_.rewind_seconds = 20;
    options_.suspend_supported = 1;
    options_.fast_forward_default = 4;
  }
  void TearDown() override {
    unsetenv("VELANTRIC_ASSIST_SCRIPT");
    velantric::set_dialog_backend(previous_);
  }

  session_test::CapturedRun run(int frames) {
    if (args_.empty()) {
      // The cartridge is copied so its state files land in the test's folder.
      args_ = window_test::windowed_cart_args(dir_, "demo");
      rom_ = (dir_ / "demo.gba").string();
      fs::copy_file(args_[3], rom_);
      args_[3] = rom_;
    }
    std::vector<std::string> args = args_;
    args.insert(args.end(), {"--frames", std::to_string(frames), "--uncapped"});
    return session_test::run_game_captured(std::move(args), options_);
  }

  fs::path dir_;
  std::string rom_;
  std::vector<std::string> args_;
  velantric::RunOptions options_;
  session_test::NoDialogs no_dialogs_;
  velantric::DialogBackend* previous_ = nullptr;
};

TEST_F(AssistSessionTest, ScriptSavesLoadsAndRewinds) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  setenv("VELANTRIC_ASSIST_SCRIPT", "100:save1;200:load1;300:rewind", 1);
  const session_test::CapturedRun r = run(360);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string slot = (dir_ / "demo.state1").string();
  EXPECT_NE(r.out.find("savestate_saved slot=1 path=\"" + slot + "\"\n"), std::string::npos)
      << r.out;
  const size_t loaded = r.out.find("savestate_loaded slot=1 path=\"" + slot + "\" pc=0x");
  ASSERT_NE(loaded, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rewind_loaded frame="), std::string::npos) << r.out << r.err;

  // The frame saved at shows up twice: presented before the save, and again
  // as the first frame after the load, with the same picture.
  const size_t at = r.out.find(" frame=", loaded) + 7;
  const uint64_t saved_frame = std::stoull(r.out.substr(at));
  std::vector<Shown> same;
  for (const Shown& s : g_shown) {
    if (s.frame == saved_frame) same.push_back(s);
  }
  ASSERT_EQ(same.size(), 2u) << saved_frame;
  EXPECT_EQ(same[0].picture, same[1].picture);
}

TEST_F(AssistSessionTest, FastForwardPresentsEveryFourthFrameWithoutSound) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  setenv("VELANTRIC_ASSIST_SCRIPT", "5:fast_on", 1);
  const session_test::CapturedRun r = run(40);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_GT(g_shown.size(), 20u);
  // Pump 5 follows the fourth presented frame.
  for (size_t i = 5; i < g_shown.size(); ++i) {
    EXPECT_EQ(g_shown[i].frame % 4, 0u) << i;
    EXPECT_EQ(g_shown[i].audio, g_shown[4].audio) << i;
  }
  EXPECT_EQ(g_shown.back().frame - g_shown[5].frame, 4 * (g_shown.size() - 6));
}

TEST_F(AssistSessionTest, BackgroundAndForegroundLeaveNoMarker) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  const fs::path marker = dir_ / "demo.suspend.pending";
  const fs::path state = dir_ / "demo.suspend.state";
  // The session waits for the foreground; another thread brings it back
  // once the marker is there.
  g_push_at = 30;
  g_push_events = {SDL_APP_DIDENTERBACKGROUND};
  bool marker_seen = false;
  std::thread system([&] {
    for (int i = 0; i < 500 && !marker_seen; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      marker_seen = fs::exists(marker);
    }
    SDL_Event e{};
    e.type = SDL_APP_DIDENTERFOREGROUND;
    SDL_PushEvent(&e);
  });
  const session_test::CapturedRun r = run(60);
  system.join();
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(marker_seen);
  EXPECT_NE(r.err.find("[velantric:runtime] entering background: save="), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(state));
}

TEST_F(AssistSessionTest, TerminateKeepsTheStateForTheNextStart) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  const fs::path marker = dir_ / "demo.suspend.pending";
  const fs::path state = dir_ / "demo.suspend.state";
  g_push_at = 30;
  g_push_events = {SDL_APP_TERMINATING};
  session_test::CapturedRun r = run(600);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[velantric:runtime] terminating: save="), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(marker));
  ASSERT_TRUE(fs::exists(state));
  const uint64_t ended_at = g_shown.back().frame;

  g_push_at = -1;
  g_shown.clear();
  r = run(5);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("suspend_resumed path=\"" + state.string() + "\" frame=" +
                       std::to_string(ended_at) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(state));
  ASSERT_FALSE(g_shown.empty());
  EXPECT_EQ(g_shown.front().frame, ended_at);
}

}  // namespace
