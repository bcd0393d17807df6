// The launcher window on a real display with an OpenGL context: the 3.3
// core context, the forced scale, textures, and a whole scripted launcher
// run (its screenshot, the geometry file it leaves and the boot marks).
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../gpio/cart_port.h"
#include "../resolve/temp_dir.h"
#include "../window/xvfb_display.h"
#include "core/launcher_images.h"
#include "core/launcher_platform.h"
#include "core/launcher_theme.h"
#include "core/model/launcher_automation.h"
#include "launcher_gui_run.h"
#include "ui/tarsel_launcher.h"

#ifndef GL_CONTEXT_PROFILE_MASK
#define GL_CONTEXT_PROFILE_MASK 0x9126
#define GL_CONTEXT_CORE_PROFILE_BIT 0x00000001
#endif

// Under the leak checker: the D-Bus, X and Mesa client libraries SDL and
// the OpenGL context load keep a few allocations for the life of the
// process. Mesa's driver has no frame pointers, so allocations are traced
// with the slow unwinder to reach the library the suppression names.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libX11.so\nleak:libdbus-1.so\nleak:libGLX_mesa.so\n";
}
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}

namespace {

using gpio_test::ScopedEnv;

// Each run gets a private X server of its own (Xvfb picks a free display
// itself), so it is safe beside the other window tests.
[[maybe_unused]] testing::Environment* const g_display =
    testing::AddGlobalTestEnvironment(new window_test::XvfbDisplay);

// Opens a launcher window for one test and closes it afterwards.
class OpenWindow {
 public:
  OpenWindow(int w, int h) {
    testing::internal::CaptureStderr();
    ok_ = launcher_platform_open(&p_, "launcher test", w, h);
    log_ = testing::internal::GetCapturedStderr();
  }
  ~OpenWindow() {
    if (ok_) launcher_platform_close(&p_);
  }
  bool ok() const { return ok_; }
  const std::string& log() const { return log_; }
  LauncherPlatform& platform() { return p_; }

 private:
  LauncherPlatform p_{};
  bool ok_ = false;
  std::string log_;
};

TEST(launcher_gui, CoreContext33) {
  VASK_REQUIRE_DISPLAY();
  OpenWindow w(640, 480);
  ASSERT_TRUE(w.ok()) << w.log();
  int major = 0, minor = 0, profile = 0;
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
  SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
  EXPECT_GE(major * 10 + minor, 33);
  EXPECT_EQ(profile, SDL_GL_CONTEXT_PROFILE_CORE);
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_NE(mask & GL_CONTEXT_CORE_PROFILE_BIT, 0);
  EXPECT_NE(w.log().find("[launcher] SDL runtime "), std::string::npos);
}

TEST(launcher_gui, ForcedScale) {
  VASK_REQUIRE_DISPLAY();
  ScopedEnv scale("XZQ_FORCE_SCALE", "2");
  // The placement follows the screen's usable area; pinned, so the sizes
  // below do not depend on what the X server reports on a busy machine.
  ScopedEnv usable("XZQ_FORCE_USABLE_BOUNDS", "1920x1080");
  OpenWindow w(500, 400);
  ASSERT_TRUE(w.ok()) << w.log();
  int ww = 0, wh = 0;
  SDL_GetWindowSize(w.platform().window, &ww, &wh);
  EXPECT_EQ(ww, 1000);
  EXPECT_EQ(wh, 800);
  EXPECT_EQ(w.platform().logical_width, 500);
  EXPECT_EQ(w.platform().logical_height, 400);
  EXPECT_FLOAT_EQ(w.platform().ui_scale, 2.0f);
  EXPECT_FLOAT_EQ(w.platform().window_per_logical, 2.0f);
}

TEST(launcher_gui, Textures) {
  VASK_REQUIRE_DISPLAY();
  OpenWindow w(320, 240);
  ASSERT_TRUE(w.ok()) << w.log();
  LauncherTexture t{};
  launcher_texture_load(&t, "/no/such/file.png");
  EXPECT_EQ(t.name, 0u);
  // A 3 x 2 image of one colour, written from the window's framebuffer.
  TempDir dir;
  const std::string image = dir.file("flat.png");
  glClearColor(0.0f, 0.5f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(launcher_capture_png(image.c_str(), 3, 2));
  testing::internal::GetCapturedStderr();
  int iw = 0, ih = 0;
  unsigned char* rgba = launcher_image_load_rgba(image.c_str(), &iw, &ih);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(iw, 3);
  EXPECT_EQ(rgba[3], 255);
  launcher_image_free(rgba);
  launcher_texture_load_colorkey(&t, image.c_str(), 0);
  EXPECT_NE(t.name, 0u);
  EXPECT_EQ(t.width, 3);
  EXPECT_EQ(t.height, 2);
  launcher_texture_free(&t);
  EXPECT_EQ(t.name, 0u);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(launcher_gui, ScriptedRun) {
  VASK_REQUIRE_DISPLAY();
  TempDir dir;
  const std::string shot = dir.file("a.png");
  const std::string config = dir.file("config.ini");
  const std::string keybinds = dir.file("keybinds.ini");
  ScopedEnv script("XZQ_SCRIPT", "size:900x700;wait:2;shot:" + shot + ";quit");
  ScopedEnv timing("XZQ_BOOT_TIMING", "1");
  launcher_boot_timing_reset();
  TarselLauncherCHostConfig host{};
  host.game_title = "Demo";
  host.console_title = "GAME BOY ADVANCE";
  host.console_id = "gba";
  host.config_path = config.c_str();
  host.keybinds_path = keybinds.c_str();
  TarselLauncherCSettings settings{};
  char out[1024] = {0};
  testing::internal::CaptureStderr();
  use_as_program_folder(dir);
  const int result = tarsel_launcher_run_window("Demo \xE2\x80\x94 Launcher", &settings, &host,
                                                dir.path().c_str(), nullptr, out, sizeof out);
  launcher_set_program_dir_for_tests(nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  launcher_boot_timing_reset();
  EXPECT_EQ(result, 1) << log;

  // The screenshot: 900 x 700, RGB, the backdrop's top and bottom rows near
  // the theme's background (the top under the accent's faint glow).
  const std::string png = read_all(shot);
  ASSERT_GT(png.size(), 33u) << log;
  EXPECT_EQ(static_cast<unsigned char>(png[25]), 2) << "colour type RGB";
  int w = 0, h = 0;
  unsigned char* rgba = launcher_image_load_rgba(shot.c_str(), &w, &h);
  ASSERT_NE(rgba, nullptr);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 700);
  const uint32_t expected = launcher_color_rgb(launcher_theme_by_name("gba").background);
  int wrong = 0;
  for (int y : {0, h - 1})
    for (int x = 0; x < w; ++x) {
      const unsigned char* px = rgba + (static_cast<size_t>(y) * w + x) * 4;
      const uint32_t rgb = (uint32_t{px[0]} << 16) | (uint32_t{px[1]} << 8) | px[2];
      for (int shift : {16, 8, 0}) {
        const int d =
            static_cast<int>((rgb >> shift) & 0xFF) - static_cast<int>((expected >> shift) & 0xFF);
        if (d < -24 || d > 24) {
          ++wrong;
          break;
        }
      }
    }
  launcher_image_free(rgba);
  EXPECT_EQ(wrong, 0);

  EXPECT_EQ(read_all(dir.file("launcher-window.ini")),
            "# Launcher dimensions in logical UI units.\nlogical_width=900\nlogical_height=700\n");

  // The boot marks, in order.
  size_t at = 0;
  for (const char* mark :
       {"tui:run_window:enter", "tui:platform_open:begin", "tui:platform_open:window+gl_ready",
        "tui:model+binds_ready", "tui:backend_run:begin", "tui:first_swap", "tui:action_requested",
        "tui:backend_closed", "tui:platform_closed"}) {
    const size_t found = log.find(std::string("ms  ") + mark + "\n", at);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << log;
    at = found;
  }
  EXPECT_NE(log.find("[dbg] shot -> " + shot + " (900x700)"), std::string::npos);
}

}  // namespace
