// A key recording made in a windowed session of the demo cartridge with a
// virtual controller, then replayed in a headless session: the replay gives
// the guest the recorded key word at every recorded frame.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/dialogs.h"
#include "session/input_drive.h"
#include "session/run_game.h"
#include "session_test_util.h"
#include "virtual_pad.h"
#include "window_cart_args.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;

// The pad, attached at the first presented frame (SDL runs by then), and
// its buttons changed at a few frames: A (button 0), then B (button 1)
// with Start (button 6), then nothing.
std::unique_ptr<host_test::VirtualPad> g_pad;
int g_presented = 0;

void drive_pad(velantric::HostOverlay*) {
  ++g_presented;
  if (g_presented == 1) g_pad = std::make_unique<host_test::VirtualPad>();
  if (!g_pad) return;
  if (g_presented == 10) g_pad->button(0, true);
  if (g_presented == 20) {
    g_pad->button(0, false);
    g_pad->button(1, true);
    g_pad->button(6, true);
  }
  if (g_presented == 30) {
    g_pad->button(1, false);
    g_pad->button(6, false);
  }
}

// The key word at each frame start; a frame start still shows the word set
// for the frame before.
std::vector<std::pair<uint64_t, uint16_t>> g_frame_keys;
void note_frame_keys(const velantric::ExtendedViewFrameInfo* info) {
  g_frame_keys.emplace_back(info->frame,
                            static_cast<uint16_t>(info->io[0x130] | info->io[0x131] << 8));
}

TEST(InputRecording, VirtualPadRecordingReplaysHeadless) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  session_test::NoDialogs no_dialogs;
  velantric::DialogBackend* previous = velantric::set_dialog_backend(&no_dialogs);
  const fs::path dir = session_test::scratch_dir();
  const std::string keys = (dir / "keys.txt").string();

  setenv("VELANTRIC_INPUT_RECORD", keys.c_str(), 1);
  g_presented = 0;
  velantric::RunOptions windowed;
  windowed.host_overlay = drive_pad;
  std::vector<std::string> args = window_test::windowed_cart_args(dir, "demo");
  args.insert(args.end(), {"--frames", "45", "--uncapped"});
  session_test::CapturedRun r = session_test::run_game_captured(args, windowed);
  unsetenv("VELANTRIC_INPUT_RECORD");
  g_pad.reset();
  ASSERT_EQ(r.code, 0) << r.err;

  const std::vector<uint8_t> bytes = session_test::read_bytes(keys);
  std::vector<velantric::InputTraceEvent> events;
  std::string error;
  ASSERT_TRUE(velantric::parse_input_trace(std::string(bytes.begin(), bytes.end()), keys, &events,
                                           &error))
      << error;
  std::vector<uint16_t> words;
  for (const velantric::InputTraceEvent& e : events) words.push_back(e.keys);
  EXPECT_EQ(words, (std::vector<uint16_t>{0x3FF, 0x3FE, 0x3F5, 0x3FF}));

  setenv("VELANTRIC_INPUT_REPLAY", keys.c_str(), 1);
  g_frame_keys.clear();
  velantric::RunOptions headless;
  headless.widescreen_frame = note_frame_keys;
  args = window_test::windowed_cart_args(dir, "demo");
  args[1] = "--no-window";
  args.insert(args.end(), {"--frames", std::to_string(events.back().frame + 3)});
  r = session_test::run_game_captured(args, headless);
  unsetenv("VELANTRIC_INPUT_REPLAY");
  velantric::set_dialog_backend(previous);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const velantric::InputTraceEvent& e : events) {
    bool seen = false;
    for (const auto& [frame, word] : g_frame_keys) {
      if (frame != e.frame + 1) continue;
      EXPECT_EQ(word, e.keys) << "frame " << e.frame;
      seen = true;
    }
    EXPECT_TRUE(seen) << "frame " << e.frame;
  }
}

}  // namespace
