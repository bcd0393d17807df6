// Windowed sessions in process on the display-mode cartridge: 120 frames
// presented in place at vertical blank or by the main loop, the window's
// picture compared with the cartridge's stored mode-3 picture (frame 120 is
// 24 frames into its mode-3 step), and a presentation failure that ends the
// session with the save written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gba/gba_bus.h"
#include "guest_paths.h"
#include "host/dialogs.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "png_reader.h"
#include "session/run_game.h"
#include "session_test_util.h"
#include "window_cart_args.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;

using RunResult = session_test::CapturedRun;

// The window's output, read at every overlay phase (after the picture was
// copied, before anything is drawn over it).
std::vector<uint8_t> g_shot;
int g_shot_w = 0;
int g_shot_h = 0;
int g_overlay_calls = 0;
int g_fail_at = -1;  // overlay call at which texture creation starts failing

void capture_window(velantric::HostOverlay* overlay) {
  ++g_overlay_calls;
  if (velantric::g_haptic_window == nullptr) return;
  velantric::Backend* b = velantric::g_haptic_window->backend();
  g_shot_w = overlay->drawable_width();
  g_shot_h = overlay->drawable_height();
  g_shot.resize(static_cast<size_t>(g_shot_w) * g_shot_h * 3);
  SDL_RenderReadPixels(b->renderer, nullptr, SDL_PIXELFORMAT_RGB24, g_shot.data(), g_shot_w * 3);
  if (g_overlay_calls == g_fail_at) {
    b->create_texture = [](SDL_Renderer*, Uint32, int, int, int) -> SDL_Texture* {
      return nullptr;
    };
    b->last_source_w = 0;  // the next present looks for a new texture
    b->frame_texture_w = 0;
  }
}

// The game writes one byte of save memory on every decorated frame.
void touch_save(const velantric::PresentFrame* frame) {
  gba::GbaSave& save = frame->bus->save;
  if (save.sram_enabled && !save.sram.empty()) {
    save.sram[0] = 0x5A;
    save.dirty = true;
  }
}

using session_test::NoDialogs;

class WindowSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = velantric::set_dialog_backend(&no_dialogs_);
    g_shot.clear();
    g_overlay_calls = 0;
    g_fail_at = -1;
    unsetenv("VELANTRIC_PRESENT_IN_PLACE");
  }
  void TearDown() override {
    unsetenv("VELANTRIC_PRESENT_IN_PLACE");
    velantric::set_dialog_backend(previous_);
  }

  RunResult run(std::vector<std::string> extra, const velantric::RunOptions& options) {
    dir_ = session_test::scratch_dir();
    std::vector<std::string> args = window_test::windowed_cart_args(dir_, "ppu_modes");
    args.push_back("--frames");
    args.push_back("120");
    args.insert(args.end(), extra.begin(), extra.end());
    return session_test::run_game_captured(std::move(args), options);
  }

  // The last captured window picture, one sample per 3 x 3 block, against
  // the stored picture.
  void expect_stored_picture() {
    ASSERT_EQ(g_shot_w, 720);
    ASSERT_EQ(g_shot_h, 480);
    carts::Image want;
    const fs::path golden = fs::path(VASK_CARTS_GOLDEN_DIR) / "mode3.png";
    ASSERT_TRUE(carts::read_png(session_test::read_bytes(golden), &want)) << golden;
    size_t differing = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 720; ++x) {
        differing +=
            std::memcmp(&g_shot[(y * 720 + x) * 3], &want.rgb[((y / 3) * 240 + x / 3) * 3], 3) != 0;
      }
    }
    EXPECT_EQ(differing, 0u);
  }

  fs::path dir_;
  NoDialogs no_dialogs_;
  velantric::DialogBackend* previous_ = nullptr;
};

TEST_F(WindowSessionTest, PresentsInPlaceAtVerticalBlank) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  velantric::RunOptions options;
  options.host_overlay = capture_window;
  const RunResult r = run({"--uncapped"}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[velantric:runtime] present-in-place ON (frame-boundary resume misses "
                       "eliminated structurally; VELANTRIC_PRESENT_IN_PLACE=0 to disable)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("bounded_window start_frame="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" presented=120 "), std::string::npos) << r.out;
  EXPECT_EQ(g_overlay_calls, 120);
  expect_stored_picture();
}

TEST_F(WindowSessionTest, WithoutPresentInPlaceTheLoopPresentsTheSame) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  setenv("VELANTRIC_PRESENT_IN_PLACE", "0x", 1);
  velantric::RunOptions options;
  options.host_overlay = capture_window;
  const RunResult r = run({"--uncapped"}, options);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("present-in-place ON"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(" presented=120 "), std::string::npos) << r.out;
  EXPECT_EQ(g_overlay_calls, 120);
  expect_stored_picture();
}

TEST_F(WindowSessionTest, TextureFailureEndsTheSessionWithTheSaveWritten) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  setenv("VELANTRIC_SAVE_TYPE", "sram", 1);
  g_fail_at = 30;
  velantric::RunOptions options;
  options.host_overlay = capture_window;
  options.present_decorate = touch_save;
  const RunResult r = run({"--uncapped"}, options);
  unsetenv("VELANTRIC_SAVE_TYPE");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("[velantric:runtime] cannot allocate presentation texture\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(g_overlay_calls, 30);
  const std::vector<uint8_t> save = session_test::read_bytes(dir_ / "game.sav");
  ASSERT_FALSE(save.empty());
  EXPECT_EQ(save[0], 0x5A);
}

}  // namespace
