// The game window on a private X server with SDL's software renderer:
// opening, the window operations, the environment settings, suspension,
// the frame-rate readout and pictures read back from the renderer.
#include "host/host_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/env_override.h"
#include "host/host_window_backend.h"
#include "xvfb_display.h"

namespace {

using velantric::HostWindow;

using ScopedEnv = test_support::EnvOverride;

// Opens with the plainest settings: a 240x160 view, no screen profile unless one is named, and the
// four trailing switches off. Tests that need a switch call open() themselves. The scale sets the
// window size, so the default of 3 gives 720x480.
bool open_native(HostWindow& w, int scale = 3, const char* screen = nullptr) {
  return w.open(scale, 240, 160, "vask test", screen, false, false, false, false);
}

// The renderer's whole output as RGB bytes.
std::vector<uint8_t> read_back(HostWindow& w, int* width, int* height) {
  // The backend is dereferenced without a check, so the window must be open.
  velantric::Backend& b = *w.backend();
  SDL_GetRendererOutputSize(b.renderer, width, height);
  // Three bytes a pixel and no row padding: pixel (x, y) starts at (y * width + x) * 3, the index
  // the pixel checks use.
  std::vector<uint8_t> pixels(static_cast<size_t>(*width) * *height * 3);
  // With a null rectangle SDL reads the current viewport, so the logical size and the viewport are
  // cleared first; otherwise bars or scaling could leave part of the output out. Neither setting
  // is put back afterwards.
  SDL_RenderSetLogicalSize(b.renderer, 0, 0);
  SDL_RenderSetViewport(b.renderer, nullptr);
  SDL_RenderReadPixels(b.renderer, nullptr, SDL_PIXELFORMAT_RGB24, pixels.data(), *width * 3);
  return pixels;
}

// Red holds x and green holds y, and both fit a byte, so no two pixels of the frame are alike and
// a shift or a wrong scale shows up in a comparison. Blue wraps at 256: x = 40, y = 0 gives 320,
// stored as 64. Pixel (0, 0) is black.
std::vector<uint8_t> test_pattern() {
  std::vector<uint8_t> frame(240 * 160 * 3);
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 240; ++x) {
      uint8_t* p = &frame[(y * 240 + x) * 3];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>((x ^ y) * 8);
    }
  }
  return frame;
}

TEST(HostWindow, OpensOnTheSoftwareRendererAndReopeningChangesNothing) {
  VASK_REQUIRE_DISPLAY();
  HostWindow w;
  EXPECT_TRUE(HostWindow::is_available());
  EXPECT_EQ(w.window_scale(), 1);  // closed
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(open_native(w));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("host_window: renderer=software flags=0x"), std::string::npos) << err;
  EXPECT_NE(err.find(" vsync=no scaler=nearest\n"), std::string::npos) << err;
  // The X server's screen has to be 1920x1080 for this; the refresh rate after the @ is left open.
  EXPECT_NE(err.find("host_window: open display=0 mode=1920x1080@"), std::string::npos) << err;
  EXPECT_EQ(velantric::g_haptic_window, &w);
  velantric::Backend* before = w.backend();
  // Every argument differs from the first call, yet open() returns true and keeps what is there:
  // the same backend, a view 240 wide and scale 3.
  EXPECT_TRUE(w.open(1, 400, 160, "other", nullptr, true, false, true, true));
  EXPECT_EQ(w.backend(), before);
  EXPECT_EQ(before->view_w, 240);
  EXPECT_EQ(w.window_scale(), 3);
  w.close();
  // close() also clears the global pointer that open() set to this window.
  EXPECT_EQ(velantric::g_haptic_window, nullptr);
  EXPECT_FALSE(w.is_open());
}

TEST(HostWindow, FullScreenAndScaleRules) {
  VASK_REQUIRE_DISPLAY();
  HostWindow w;
  ASSERT_TRUE(open_native(w, 2));
  // The scale is held to 1 to 8: 2 + 20 ends at 8, then 8 - 20 ends at 1. The window follows, so
  // scale 1 leaves it at 240x160.
  w.adjust_scale(20);
  EXPECT_EQ(w.window_scale(), 8);
  w.adjust_scale(-20);
  EXPECT_EQ(w.window_scale(), 1);
  int width = 0, height = 0;
  SDL_GetWindowSize(w.backend()->window, &width, &height);
  EXPECT_EQ(width, 240);
  EXPECT_EQ(height, 160);
  ::testing::internal::CaptureStderr();
  // Modes are clamped to 0 to 2, so 5 selects mode 2 and the next call asks for the mode already
  // set. The -3 further down ends at 0 in the same way.
  w.set_fullscreen(5);
  w.set_fullscreen(2);  // the current mode: nothing, no second log line
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(w.fullscreen(), 2);
  EXPECT_NE(err.find("host_window: fullscreen-exclusive display="), std::string::npos) << err;
  // The second search starts one character past the first hit; finding nothing proves the mode was
  // logged once.
  EXPECT_EQ(err.find("fullscreen-exclusive", err.find("fullscreen-exclusive") + 1),
            std::string::npos);
  w.adjust_scale(3);  // inert in full screen
  EXPECT_EQ(w.window_scale(), 1);
  w.set_fullscreen(-3);
  EXPECT_EQ(w.fullscreen(), 0);
}

TEST(HostWindow, SurfaceSizeRules) {
  VASK_REQUIRE_DISPLAY();
  HostWindow w;
  EXPECT_FALSE(w.set_surface_size(300, 160));  // closed
  ASSERT_TRUE(open_native(w));
  velantric::Backend& b = *w.backend();
  SDL_Texture* texture = b.frame_texture;
  // Asking for the size already in use succeeds without making a new texture, which the unchanged
  // pointer shows.
  EXPECT_TRUE(w.set_surface_size(240, 160));
  EXPECT_EQ(b.frame_texture, texture);  // unchanged
  // A zero or negative side is refused.
  EXPECT_FALSE(w.set_surface_size(0, 160));
  EXPECT_FALSE(w.set_surface_size(240, -1));
  // A width of 400 against the native 240 turns the extended view on, and the remembered source
  // width goes back to 0.
  EXPECT_TRUE(w.set_surface_size(400, 160));
  EXPECT_EQ(b.view_w, 400);
  EXPECT_TRUE(b.extended_view);
  EXPECT_EQ(b.last_source_w, 0);
  // A texture that cannot be made keeps the old view.
  b.create_texture = [](SDL_Renderer*, Uint32, int, int, int) -> SDL_Texture* { return nullptr; };
  // The replaced create_texture returns null, so the change to 480 fails as a whole and the view
  // stays 400 wide.
  EXPECT_FALSE(w.set_surface_size(480, 160));
  EXPECT_EQ(b.view_w, 400);
}

TEST(HostWindow, EnvironmentSettingsAtOpen) {
  VASK_REQUIRE_DISPLAY();
  struct Case {
    const char* what;
    const char* touch_dpi;
    const char* insets;
    float want_touch_px_per_mm;  // 0: the display's density
    velantric::OverlayInsets want_insets;
    bool want_from_env;
  };
  // A density of 254 dots per inch is 254 / 25.4 = 10 pixels per millimetre. 4294967296 is 2^32,
  // one more than 32 bits hold, and that one bad number drops the whole list of insets. Negative
  // insets are kept as given by the environment, but raised to 0.
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, 0, {}, false},
      {"touch dpi 39 is ignored", "39", nullptr, 0, {}, false},
      {"touch dpi 254", "254", nullptr, 10.0f, {}, false},
      {"three insets are ignored", nullptr, "1,2,3", 0, {}, false},
      {"negative insets become 0", nullptr, "-4,20,30,-1", 0, {0, 20, 30, 0}, true},
      {"out-of-range inset is not given", nullptr, "1,2,3,4294967296", 0, {}, false},
  };
  for (const Case& c : cases) {
    // The variables are set before the window is created, because open() is what reads them.
    ScopedEnv env;
    env.set("VELANTRIC_TOUCH_DPI", c.touch_dpi);
    env.set("VELANTRIC_SAFE_INSETS", c.insets);
    HostWindow w;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(open_native(w)) << c.what;
    ::testing::internal::GetCapturedStderr();
    const velantric::Backend& b = *w.backend();
    // A 0 in the table stands for the density the display itself reports, which is not known
    // beforehand and so is taken from the backend.
    const float want = c.want_touch_px_per_mm > 0 ? c.want_touch_px_per_mm : b.display_px_per_mm;
    EXPECT_FLOAT_EQ(w.px_per_mm(), want) << c.what;
    EXPECT_EQ(b.touch_density_overridden, c.want_touch_px_per_mm > 0) << c.what;
    // The display's own density has a floor of 40 dots per inch, about 1.57 pixels per millimetre,
    // whatever the touch setting says.
    EXPECT_GE(b.display_px_per_mm, 40.0f / 25.4f) << c.what;
    EXPECT_EQ(b.insets, c.want_insets) << c.what;
    EXPECT_EQ(b.insets_from_env, c.want_from_env) << c.what;
  }
}

TEST(HostWindow, VsyncSwitchesReachTheRenderer) {
  VASK_REQUIRE_DISPLAY();
  struct Case {
    const char* vsync;
    const char* no_vsync;
    bool want;
  };
  // VELANTRIC_NO_VSYNC wins when both are "1", while "0" leaves it without effect. With neither
  // set, vsync is off.
  const Case cases[] = {{"1", "0", true}, {"1", "1", false}, {nullptr, nullptr, false}};
  for (const Case& c : cases) {
    ScopedEnv env;
    env.set("VELANTRIC_VSYNC", c.vsync);
    env.set("VELANTRIC_NO_VSYNC", c.no_vsync);
    HostWindow w;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(open_native(w));
    const std::string err = ::testing::internal::GetCapturedStderr();
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(w.backend()->renderer, &info), 0);
    // The flag is taken from SDL's renderer, not from the log, so the test covers what was really
    // created; the log is printed just to explain a failure.
    EXPECT_EQ((info.flags & SDL_RENDERER_PRESENTVSYNC) != 0, c.want) << err;
  }
}

// The forced size is read once per process; later tests of the same process
// see it too.
bool g_forced_drawable_read = false;

TEST(HostWindow, ForcedDrawableIsReadOncePerProcess) {
  VASK_REQUIRE_DISPLAY();
  // Set before the size is read, so that DrawableSizeIsTheWindowSize skips itself when it runs
  // later in this process.
  g_forced_drawable_read = true;
  ScopedEnv env;
  env.set("VELANTRIC_FORCE_DRAWABLE", "1000x700");
  HostWindow w;
  int width = 0, height = 0;
  EXPECT_FALSE(w.drawable_size(&width, &height));  // closed
  ASSERT_TRUE(open_native(w));
  // Both output pointers are required; a null one makes the call return false.
  EXPECT_FALSE(w.drawable_size(nullptr, &height));
  ASSERT_TRUE(w.drawable_size(&width, &height));
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 700);
  // The new value has no effect, since the first one was kept: the size stays 1000x700.
  env.set("VELANTRIC_FORCE_DRAWABLE", "320x200");
  ASSERT_TRUE(w.drawable_size(&width, &height));
  EXPECT_EQ(width, 1000);
  EXPECT_EQ(height, 700);
}

TEST(HostWindow, DrawableSizeIsTheWindowSize) {
  VASK_REQUIRE_DISPLAY();
  // A forced size would be reported in place of the window's 480x320, which is 240x160 at scale 2.
  if (g_forced_drawable_read) GTEST_SKIP() << "a forced drawable size was read in this process";
  HostWindow w;
  ASSERT_TRUE(open_native(w, 2));
  int width = 0, height = 0;
  ASSERT_TRUE(w.drawable_size(&width, &height));
  EXPECT_EQ(width, 480);
  EXPECT_EQ(height, 320);
}

TEST(HostWindow, SuspendedWindowEndsOnQuit) {
  VASK_REQUIRE_DISPLAY();
  HostWindow w;
  ASSERT_TRUE(open_native(w));
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // Queued before the wait starts, so the wait has an event to end on and returns false.
  SDL_PushEvent(&quit);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(w.wait_for_foreground());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("host_window: background \xE2\x80\x94 emulation suspended\n"),
            std::string::npos);
  EXPECT_NE(err.find("host_window: terminated while suspended\n"), std::string::npos);
}

TEST(HostWindow, PumpReportsQuitAndWindowClose) {
  VASK_REQUIRE_DISPLAY();
  HostWindow w;
  // A closed window reports quit, so a loop driven by pump() ends by itself.
  EXPECT_TRUE(w.pump().quit);  // closed
  ASSERT_TRUE(open_native(w));
  // SDL's event queue is shared by the tests of a process, and an earlier one may have left a quit
  // event in it. Pumping until no quit is reported starts the rest from a quiet queue.
  while (w.pump().quit) {
  }
  EXPECT_FALSE(w.pump().quit);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  // The close event names its window by SDL's ID, so it is addressed to this one.
  close.window.windowID = SDL_GetWindowID(w.backend()->window);
  SDL_PushEvent(&close);
  const velantric::HostInput input = w.pump();
  EXPECT_TRUE(input.quit);
  // All ten key bits are set, which means no key is held: a pressed key clears its bit.
  EXPECT_EQ(input.keys, 0x03FF);
}

TEST(HostWindow, FrameRateReadoutShowsAfterHalfASecond) {
  VASK_REQUIRE_DISPLAY();
  HostWindow w;
  ASSERT_TRUE(open_native(w, 1));
  const std::vector<uint8_t> frame = test_pattern();
  w.set_fps_readout(true);
  EXPECT_TRUE(w.fps_readout());
  const Uint32 start = SDL_GetTicks();
  w.present(frame.data());
  auto title_now = [&] { return std::string(SDL_GetWindowTitle(w.backend()->window)); };
  // The first present starts the measurement and leaves the title alone.
  EXPECT_EQ(title_now(), "vask test");
  // Present until the title changes (the machine may be slow): not before
  // half a second.
  Uint32 changed_at = 0;
  while (SDL_GetTicks() - start < 5000) {
    // Read ahead of the present, so changed_at holds the time just before the call that changed
    // the title.
    const Uint32 before = SDL_GetTicks();
    w.present(frame.data());
    if (title_now() != "vask test") {
      changed_at = before;
      break;
    }
    SDL_Delay(5);
  }
  // If the title never changes, changed_at stays 0 and the unsigned difference wraps to a huge
  // number that passes here; the title check below is then the one that fails.
  EXPECT_GE(changed_at - start, 500u);
  const std::string title = title_now();
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(title.rfind("vask test \xE2\x80\x94 ", 0), 0u) << title;
  EXPECT_NE(title.find(" fps"), std::string::npos) << title;
  // Switching the readout off restores the plain title at once, without another present.
  w.set_fps_readout(false);
  EXPECT_EQ(std::string(SDL_GetWindowTitle(w.backend()->window)), "vask test");
}

TEST(HostWindow, PresentedPatternReadsBackPixelExactAtScaleThree) {
  VASK_REQUIRE_DISPLAY();
  const std::vector<uint8_t> frame = test_pattern();
  HostWindow w;
  ASSERT_TRUE(open_native(w, 3));
  ::testing::internal::CaptureStderr();
  w.present(frame.data());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("host_window: render surface logical=240x160 internal=240x160 "
                     "upload=240x160\n"),
            std::string::npos)
      << err;
  int width = 0, height = 0;
  const std::vector<uint8_t> shot = read_back(w, &width, &height);
  ASSERT_EQ(width, 720);
  ASSERT_EQ(height, 480);
  size_t differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each output pixel is compared with the source pixel it was enlarged from: (5, 7) comes
      // from column 5 / 3 = 1 and row 7 / 3 = 2. One mixed pixel at a block's edge would be
      // counted.
      differing +=
          std::memcmp(&shot[(y * width + x) * 3], &frame[((y / 3) * 240 + x / 3) * 3], 3) != 0;
    }
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(w.backend()->layout, (velantric::PresentationLayout{0, 0, 720, 480, 0}));

  // The unlit screen profile changes the colours.
  HostWindow unlit;
  w.close();
  ASSERT_TRUE(open_native(unlit, 3, "unlit"));
  unlit.present(frame.data());
  const std::vector<uint8_t> tinted = read_back(unlit, &width, &height);
  size_t changed = 0;
  // Steps of 3 take one sample for each source pixel, 38400 in all, and more than half of them
  // must differ from the plain picture.
  for (int y = 0; y < height; y += 3) {
    for (int x = 0; x < width; x += 3) {
      changed +=
          std::memcmp(&tinted[(y * width + x) * 3], &frame[((y / 3) * 240 + x / 3) * 3], 3) != 0;
    }
  }
  EXPECT_GT(changed, 240u * 160u / 2);
}

// The coordinates are pixels of the 720x480 output, not of the 240x160 picture, so the scale of 3
// does not move them.
void red_line(velantric::HostOverlay* o) {
  o->line(20, 100, 700, 100, 6, velantric::overlay_rgba(255, 0, 0, 255),
          velantric::OverlaySpace::kDrawable);
}

TEST(HostWindow, GameOverlayIsDrawnOverThePicture) {
  VASK_REQUIRE_DISPLAY();
  std::vector<uint8_t> frame(240 * 160 * 3, 0);  // black
  HostWindow w;
  ASSERT_TRUE(open_native(w, 3));
  w.set_host_overlay(red_line);
  w.present(frame.data());
  int width = 0, height = 0;
  const std::vector<uint8_t> shot = read_back(w, &width, &height);
  // (360, 100) lies midway along the line and (360, 200) well below it. The limits on the colour
  // leave room for blending.
  const uint8_t* on_line = &shot[(100 * width + 360) * 3];
  EXPECT_GT(on_line[0], 200);
  EXPECT_LT(on_line[1], 40);
  const uint8_t* off_line = &shot[(200 * width + 360) * 3];
  EXPECT_EQ(off_line[0], 0);
}

// A frame that fills the output is drawn without clearing first; one that
// leaves bars still gets them cleared, on every frame.
TEST(HostWindow, LetterboxBarsAreClearedAndThePictureFillsTheRest) {
  VASK_REQUIRE_DISPLAY();
  HostWindow w;
  ASSERT_TRUE(w.open(3, 240, 160, "vask test", nullptr, false, false, false, true));
  velantric::Backend& b = *w.backend();
  // The height decides the scale: 400 / 160 = 2.5, so the picture is 600 wide and (1000 - 600) / 2
  // = 200 columns are left on either side.
  SDL_SetWindowSize(b.window, 1000, 400);
  std::vector<uint8_t> white(240 * 160 * 3, 0xFF);
  // Several rounds let the new size arrive through pump() and cover later frames as well as the
  // first.
  for (int i = 0; i < 3; ++i) {
    w.pump();
    w.present(white.data());
  }
  int width = 0, height = 0;
  std::vector<uint8_t> shot = read_back(w, &width, &height);
  ASSERT_EQ(width, 1000);
  ASSERT_EQ(height, 400);
  EXPECT_EQ(b.layout, (velantric::PresentationLayout{200, 0, 600, 400, 0}));
  const uint8_t bar[3] = {7, 11, 20};
  // The outer and inner edge of both bars: columns 0 to 199 on the left, 800 to 999 on the right.
  // Column 500 below is inside the picture.
  for (const int x : {0, 199, 800, 999}) {
    EXPECT_EQ(std::memcmp(&shot[(200 * width + x) * 3], bar, 3), 0) << "x=" << x;
  }
  EXPECT_EQ(std::memcmp(&shot[(200 * width + 500) * 3], white.data(), 3), 0);

  // Back to the view's shape: the picture alone, no bar and nothing stale.
  SDL_SetWindowSize(b.window, 480, 320);
  const std::vector<uint8_t> frame = test_pattern();
  for (int i = 0; i < 3; ++i) {
    w.pump();
    w.present(frame.data());
  }
  shot = read_back(w, &width, &height);
  ASSERT_EQ(width, 480);
  ASSERT_EQ(height, 320);
  size_t differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // 480x320 is exactly twice the view, so halving the coordinates finds the source pixel. A
      // leftover bar or white pixel from before would be counted.
      differing +=
          std::memcmp(&shot[(y * width + x) * 3], &frame[((y / 2) * 240 + x / 2) * 3], 3) != 0;
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST(HostWindow, ResizeDrivenViewFillsTheWindowAtItsAspect) {
  VASK_REQUIRE_DISPLAY();
  HostWindow w;
  ASSERT_TRUE(w.open(2, 240, 160, "vask test", nullptr, false, false, true, false));
  SDL_SetWindowSize(w.backend()->window, 1000, 400);
  std::vector<uint8_t> frame(240 * 160 * 3, 0x80);
  w.present(frame.data());
  int width = 0, height = 0;
  SDL_GetWindowSize(w.backend()->window, &width, &height);
  // The expected layout comes from the same function with the window's actual size, so this checks
  // the mode and size present() works with, not the arithmetic itself.
  const velantric::PresentationLayout want = velantric::compute_presentation_layout(
      velantric::PresentViewMode::kResizeDriven, width, height, 240, 160);
  EXPECT_EQ(w.backend()->layout, want);
}

}  // namespace

namespace {

TEST(HostWindow, SharpScalerPrescalesByTheLargestWholeFactor) {
  VASK_REQUIRE_DISPLAY();
  HostWindow w;
  ASSERT_TRUE(w.open(1, 240, 160, "vask test", nullptr, false, true, true, false));
  velantric::Backend& b = *w.backend();
  SDL_SetWindowSize(b.window, 999, 666);
  const std::vector<uint8_t> frame = test_pattern();
  ::testing::internal::CaptureStderr();
  w.present(frame.data());
  ::testing::internal::GetCapturedStderr();
  // 999 / 240 and 666 / 160 are both 4.1625, so the picture fills the window without bars. The
  // whole part, 4, gives the prescaled target of 960x640.
  EXPECT_EQ(b.layout, (velantric::PresentationLayout{0, 0, 999, 666, 0}));
  ASSERT_NE(b.sharp_target, nullptr);
  EXPECT_EQ(b.sharp_w, 960);
  EXPECT_EQ(b.sharp_h, 640);
  // The prescaled picture lands in the window: the top-left block is the
  // pattern's first pixel, black.
  int width = 0, height = 0;
  const std::vector<uint8_t> shot = read_back(w, &width, &height);
  EXPECT_LT(shot[0] + shot[1] + shot[2], 10);
  // Turning the linear filter on drops the sharp scaler.
  w.set_linear_filter(true);
  // The prescaled target is gone as soon as the filter is set, with no present in between.
  EXPECT_EQ(b.sharp_target, nullptr);
  EXPECT_FALSE(b.sharp_scaler);
}

}  // namespace
