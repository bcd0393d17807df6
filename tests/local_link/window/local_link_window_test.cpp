// A whole windowed session on the link_cable cartridge in which the test's
// own co-op hooks start the two-console session at frame 60 and show both
// consoles: the window's picture against a stored one, the link frame
// dumps, both consoles' tones in the sound file, player two's save and the
// end report.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "host/dialogs.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "link/local_link_session.h"
#include "png_reader.h"
#include "session/frame_dump.h"
#include "session/run_options.h"
#include "session_test_util.h"
#include "window_cart_args.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartCall = 60;    // the present at which co-op begins
constexpr uint64_t kFrames = 45;  // co-op frames
constexpr uint64_t kShotAt = 40;  // after the fade-in
constexpr unsigned kDumps = 5;

int g_wanted_calls = 0;
bool g_take_shot = false;
std::vector<uint8_t> g_shot;
int g_shot_w = 0;
int g_shot_h = 0;

bool wanted() {
  return ++g_wanted_calls == kStartCall;
}

bool coop_frame(velantric::LocalLinkFrame* f) {
  if (f->frame == kFrames) return false;
  f->state = 2;
  f->mix_partner_audio = true;
  g_take_shot = f->frame == kShotAt;
  return true;
}

bool keeps_partner_save() {
  return true;
}

// The window's output at the overlay phase of the chosen frame.
void capture_window(velantric::HostOverlay* overlay) {
  if (!g_take_shot || velantric::g_haptic_window == nullptr) return;
  g_take_shot = false;
  velantric::Backend* b = velantric::g_haptic_window->backend();
  g_shot_w = overlay->drawable_width();
  g_shot_h = overlay->drawable_height();
  g_shot.resize(static_cast<size_t>(g_shot_w) * g_shot_h * 3);
  SDL_RenderReadPixels(b->renderer, nullptr, SDL_PIXELFORMAT_RGB24, g_shot.data(), g_shot_w * 3);
}

// Goertzel power of one frequency over a channel of interleaved stereo.
double tone_power(const std::vector<int16_t>& stereo, uint32_t rate, double hz) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < stereo.size(); i += 2) {
    const double s = stereo[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class LocalLinkWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = velantric::set_dialog_backend(&no_dialogs_);
    dir_ = session_test::scratch_dir();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ / "sdl_audio.raw").c_str(), 1);
    setenv("VELANTRIC_HEAL_CACHE", (dir_ / "heal").c_str(), 1);
    setenv("VELANTRIC_SAVE_TYPE", "sram", 1);
    setenv("VELANTRIC_LINK_AUDIO_WAV", (dir_ / "link.wav").c_str(), 1);
    setenv("VELANTRIC_FRAMEDUMP_DIR", (dir_ / "dumps").c_str(), 1);
    // The main session's own series would begin far beyond this run.
    setenv("VELANTRIC_FRAMEDUMP_START", "1000000", 1);
    setenv("VELANTRIC_FRAMEDUMP_COUNT", std::to_string(kDumps).c_str(), 1);
    fs::create_directories(dir_ / "dumps");
  }
  void TearDown() override {
    for (const char* name : {"SDL_DISKAUDIOFILE", "VELANTRIC_HEAL_CACHE", "VELANTRIC_SAVE_TYPE",
                             "VELANTRIC_LINK_AUDIO_WAV", "VELANTRIC_FRAMEDUMP_DIR",
                             "VELANTRIC_FRAMEDUMP_START", "VELANTRIC_FRAMEDUMP_COUNT"}) {
      unsetenv(name);
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    velantric::set_dialog_backend(previous_);
  }

  fs::path dir_;
  session_test::NoDialogs no_dialogs_;
  velantric::DialogBackend* previous_ = nullptr;
};

TEST_F(LocalLinkWindow, TwoConsolesSideBySideWithBothTonesAndBothSaves) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  velantric::install_local_link_session();
  velantric::LocalLinkHooks hooks;
  hooks.wanted = wanted;
  hooks.frame = coop_frame;
  hooks.partnerKeepsSave = keeps_partner_save;
  velantric::RunOptions options;
  options.local_link = &hooks;
  options.host_overlay = capture_window;
  std::vector<std::string> args = window_test::windowed_cart_args(dir_, "link_cable");
  args.insert(args.end(), {"--frames", std::to_string(kStartCall), "--uncapped"});
  const session_test::CapturedRun r = session_test::run_game_captured(args, options);
  ASSERT_EQ(r.code, 0) << r.err;

  // The report ends the output (followed by the list of late frames, when
  // some were late, and the cable's transfer count): the session ends with
  // the present that ran co-op.
  const std::string report =
      "[velantric:runtime] local link session ended after 45 frames (shown 45, mean ";
  const size_t at = r.err.rfind(report);
  ASSERT_NE(at, std::string::npos) << r.err;
  const size_t end = r.err.find('\n', at) + 1;
  std::string after = r.err.substr(end);
  if (after.rfind("[velantric:runtime] local link late frames (frame:ms): ", 0) == 0) {
    after = after.substr(after.find('\n') + 1);
  }
  EXPECT_EQ(after.rfind("[velantric:runtime] local link cable: ", 0), 0u) << after;
  EXPECT_EQ(after.find('\n'), after.size() - 1) << after;

  // The picture: one sample per drawable pixel block against the stored one.
  carts::Image want;
  const fs::path golden = fs::path(VASK_LINK_GOLDEN_DIR) / "side_by_side.png";
  ASSERT_FALSE(g_shot.empty());
  ASSERT_EQ(g_shot_w % 480, 0);
  const int scale = g_shot_w / 480;
  ASSERT_EQ(g_shot_h, 160 * scale);
  std::vector<uint8_t> sampled(480 * 160 * 3);
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 480; ++x) {
      std::memcpy(&sampled[(y * 480 + x) * 3], &g_shot[((y * scale) * g_shot_w + x * scale) * 3],
                  3);
    }
  }
  if (!fs::exists(golden)) {
    velantric::write_png((dir_ / "side_by_side.png").string(), sampled.data(), 480, 160);
    FAIL() << "no stored picture; this run's is " << (dir_ / "side_by_side.png");
  }
  ASSERT_TRUE(carts::read_png(session_test::read_bytes(golden), &want)) << golden;
  EXPECT_EQ(sampled, want.rgb);

  // The link dumps, numbered by co-op frame.
  for (unsigned i = 0; i < kDumps; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "link_%06u.png", i);
    carts::Image dump;
    ASSERT_TRUE(carts::read_png(session_test::read_bytes(dir_ / "dumps" / name), &dump)) << name;
    EXPECT_EQ(dump.width, 480u);
    EXPECT_EQ(dump.height, 160u);
  }
  EXPECT_FALSE(fs::exists(dir_ / "dumps" / "link_000005.png"));

  // The sound file: a 16-bit stereo header and both consoles' tones
  // (channel 1 at 131,072 / (2048 - rate) Hz: 256 Hz for console 0,
  // 341.3 Hz for console 1), well above a frequency neither plays.
  const std::vector<uint8_t> wav = session_test::read_bytes(dir_ / "link.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  const uint32_t rate = le32(wav, 24);
  const uint32_t data = le32(wav, 40);
  ASSERT_EQ(data, wav.size() - 44);
  EXPECT_EQ(le32(wav, 4), 36 + data);
  std::vector<int16_t> samples(data / 2);
  std::memcpy(samples.data(), wav.data() + 44, data);
  const double quiet = tone_power(samples, rate, 300);
  EXPECT_GT(tone_power(samples, rate, 256), 20 * quiet);
  EXPECT_GT(tone_power(samples, rate, 131072.0 / 384), 20 * quiet);

  const std::vector<uint8_t> partner = session_test::read_bytes(dir_ / "game.player2.sav");
  EXPECT_EQ(partner.size(), 32768u);
  EXPECT_NE(r.err.find("[velantric:runtime] player 2 save written to " +
                       (dir_ / "game.player2.sav").string() + "\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
