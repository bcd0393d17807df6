// Sound and keys through a windowed session of the chime cartridge: the
// window's sound device (SDL's disk driver, which writes what it plays to a
// file in real time) plays the cartridge's 1,024 Hz chime after its silent
// lead-in, at the session's volume; and a key pressed on the X server while
// the window has the focus reaches the machine's key input.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gba/gba_bus.h"
#include "guest_paths.h"
#include "host/dialogs.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "session/run_game.h"
#include "session_test_util.h"
#include "window_cart_args.h"
#include "xvfb_display.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kDeviceRate = 65536.0;  // the window's output rate
constexpr double kChimeHz = 1024.0;      // guest/carts/chime/main.c
constexpr double kQuietSeconds = 20.0 / 59.73;

// SDL picks its sound driver when the subsystem starts; the display
// environment starts it with the silent one, so a test that wants another
// stops the subsystem first (the window starts it again at open).
void restart_audio_with(const char* driver) {
  while (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  setenv("SDL_AUDIODRIVER", driver, 1);
}

// Runs `args` to its end with its output dropped; false when it cannot
// start or fails.
bool run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class WindowSoundInputTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = velantric::set_dialog_backend(&no_dialogs_); }
  void TearDown() override { velantric::set_dialog_backend(previous_); }

  session_test::CapturedRun run_chime(std::vector<std::string> extra,
                                      const velantric::RunOptions& options) {
    std::vector<std::string> args = window_test::windowed_cart_args(dir_, "chime");
    args.insert(args.end(), extra.begin(), extra.end());
    return session_test::run_game_captured(std::move(args), options);
  }

  fs::path dir_;
  session_test::NoDialogs no_dialogs_;
  velantric::DialogBackend* previous_ = nullptr;
};

// The disk driver's file as mono frames (the channels averaged).
std::vector<double> read_played(const fs::path& path, int channels) {
  const std::vector<uint8_t> bytes = session_test::read_bytes(path);
  std::vector<double> frames(bytes.size() / (2 * static_cast<size_t>(channels)));
  for (size_t f = 0; f < frames.size(); ++f) {
    double sum = 0.0;
    for (int c = 0; c < channels; ++c) {
      const size_t at = (f * channels + c) * 2;
      sum += static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    frames[f] = sum / channels;
  }
  return frames;
}

TEST_F(WindowSoundInputTest, TheChimePlaysOnTheWindowsSoundDeviceAtTheSessionsVolume) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  struct Case {
    const char* volume;
    bool audible;
  };
  for (const Case& c : {Case{"100", true}, Case{"0", false}}) {
    SCOPED_TRACE(std::string("--volume ") + c.volume);
    dir_ = session_test::scratch_dir();
    const fs::path played = dir_ / "played.raw";
    setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
    restart_audio_with("disk");
    // Paced at the console's rate: the device takes its samples in real
    // time, and 90 frames hold the lead-in and most of the chime.
    const session_test::CapturedRun r =
        run_chime({"--frames", "90", "--volume", c.volume}, velantric::RunOptions{});
    restart_audio_with("dummy");
    unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_EQ(r.code, 0) << r.err;

    const std::vector<double> frames = read_played(played, 2);
    ASSERT_GT(frames.size(), static_cast<size_t>(kDeviceRate)) << r.err;
    size_t first_loud = frames.size();
    for (size_t i = 0; i < frames.size() && first_loud == frames.size(); ++i) {
      if (std::fabs(frames[i]) > 1000.0) first_loud = i;
    }
    if (!c.audible) {
      for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], 0.0) << "frame " << i;
      continue;
    }
    ASSERT_LT(first_loud, frames.size()) << "no chime in " << frames.size() << " frames";
    EXPECT_GE(static_cast<double>(first_loud), 0.9 * kQuietSeconds * kDeviceRate);

    // The chime's pitch from the spacing of its square wave's rising edges,
    // found with hysteresis so the resampler's ringing beside each edge does
    // not count. A session slower than the device leaves silent gaps in the
    // file, so the typical spacing counts, not the number of edges.
    std::vector<size_t> spacing;
    size_t last_edge = 0;
    bool high = frames[first_loud] > 0.0;
    for (size_t i = first_loud + 1; i < frames.size(); ++i) {
      if (high ? frames[i] > -1000.0 : frames[i] < 1000.0) continue;
      high = !high;
      if (!high) continue;
      if (last_edge != 0) spacing.push_back(i - last_edge);
      last_edge = i;
    }
    ASSERT_GE(spacing.size(), 64u) << "too few edges for a pitch";
    std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
    const double hz = kDeviceRate / static_cast<double>(spacing[spacing.size() / 2]);
    EXPECT_NEAR(hz, kChimeHz, kChimeHz * 0.05) << spacing.size() << " edges";
  }
}

// The key word the machine holds at each presented frame, and the X key
// presses made from inside the session: Right goes down after frame 4 is
// shown (with the window focused) and up after frame 24.
std::vector<uint16_t> g_keyinput;
bool g_tool_failed = false;

void press_right_from_the_x_server(velantric::HostOverlay*) {
  const size_t frame = g_keyinput.size();
  if (frame == 5) {
    SDL_Window* window = velantric::g_haptic_window->backend()->window;
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
    SDL_PumpEvents();
    g_tool_failed |= !run_tool({"xdotool", "keydown", "Right"});
  } else if (frame == 25) {
    g_tool_failed |= !run_tool({"xdotool", "keyup", "Right"});
  }
}

void record_keyinput(const velantric::PresentFrame* frame) {
  g_keyinput.push_back(frame->bus->io.read16(0x130));
}

TEST_F(WindowSoundInputTest, AKeyPressedOnTheDisplayReachesTheKeyInput) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  if (!run_tool({"xdotool", "version"})) GTEST_SKIP() << "xdotool is not installed";
  dir_ = session_test::scratch_dir();
  g_keyinput.clear();
  g_tool_failed = false;
  velantric::RunOptions options;
  options.host_overlay = press_right_from_the_x_server;
  options.present_decorate = record_keyinput;
  const session_test::CapturedRun r = run_chime({"--frames", "45", "--uncapped"}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_FALSE(g_tool_failed);
  ASSERT_EQ(g_keyinput.size(), 45u);

  constexpr uint16_t kReleased = 0x03FF;
  constexpr uint16_t kRightHeld = kReleased & ~(1u << 4);
  for (size_t f = 0; f < 5; ++f) EXPECT_EQ(g_keyinput[f], kReleased) << "frame " << f;
  size_t held = 0;
  for (size_t f = 5; f < 25; ++f) held += g_keyinput[f] == kRightHeld;
  EXPECT_GE(held, 15u) << "Right held at " << held << " of frames 5-24";
  for (size_t f = 35; f < g_keyinput.size(); ++f) {
    EXPECT_EQ(g_keyinput[f], kReleased) << "frame " << f;
  }
}

}  // namespace
