// One launcher run for a GAME BOY ADVANCE host in a test folder, driven by
// an XZQ_SCRIPT text, and the screenshots it leaves, for the launcher window
// tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../gpio/cart_port.h"
#include "../resolve/temp_dir.h"
#include "core/flow/launcher_life_cycle.h"
#include "core/launcher_images.h"
#include "core/model/launcher_model.h"
#include "ui/tarsel_launcher.h"

struct LauncherRun {
  int result = -1;
  std::string log;
  TarselLauncherCSettings settings{};
  char out[1024] = {0};
};

// Makes the test folder `dir` the launcher's program folder, with the
// assets beside the test program linked in: the remembered game and BIOS
// are read and written there, never beside the test program. Undone by
// launcher_set_program_dir_for_tests(nullptr).
inline void use_as_program_folder(const TempDir& dir) {
  std::error_code ec;
  const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path assets = std::filesystem::path(dir.path()) / "assets";
  if (!ec && !std::filesystem::exists(assets, ec))
    std::filesystem::create_directory_symlink(own.parent_path() / "assets", assets, ec);
  launcher_set_program_dir_for_tests(dir.path().c_str());
}

// Runs the launcher once for a GBA host in `dir` with `script`. A test
// that must put into the model what no host description carries gives a
// main loop of its own (which then runs the launcher's).
inline void run_launcher(const TempDir& dir, const std::string& script, LauncherRun* run,
                         int (*bios_verify)(const char*, TarselLauncherCBiosVerify*) = nullptr,
                         const char* rom = nullptr, const char* bios = nullptr,
                         void (*adjust_host)(TarselLauncherCHostConfig*) = nullptr,
                         LauncherBackend main_loop = nullptr) {
  gpio_test::ScopedEnv env("XZQ_SCRIPT", script);
  use_as_program_folder(dir);
  const std::string config = dir.file("config.ini");
  const std::string keybinds = dir.file("keybinds.ini");
  TarselLauncherCHostConfig host{};
  host.game_title = "VASK";
  host.console_title = "GAME BOY ADVANCE";
  host.console_id = "gba";
  host.media_noun = "ROM";
  host.config_path = config.c_str();
  host.keybinds_path = keybinds.c_str();
  host.bios_required = bios_verify != nullptr;
  host.bios_verify = bios_verify;
  if (adjust_host != nullptr) adjust_host(&host);
  if (bios != nullptr)
    launcher_copy_text(run->settings.bios_path, sizeof run->settings.bios_path, bios);
  testing::internal::CaptureStderr();
  const char* title = "VASK \xE2\x80\x94 Launcher";
  run->result = main_loop != nullptr
                    ? launcher_life_cycle_run(title, &run->settings, &host, dir.path().c_str(), rom,
                                              run->out, sizeof run->out, main_loop)
                    : tarsel_launcher_run_window(title, &run->settings, &host, dir.path().c_str(),
                                                 rom, run->out, sizeof run->out);
  run->log = testing::internal::GetCapturedStderr();
  launcher_set_program_dir_for_tests(nullptr);
}

struct Image {
  int w = 0, h = 0;
  unsigned char* px = nullptr;
  explicit Image(const std::string& path) { px = launcher_image_load_rgba(path.c_str(), &w, &h); }
  ~Image() { launcher_image_free(px); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  uint32_t at(int x, int y) const {
    const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

// Each channel of `got` within `tolerance` of the expected colour's.
inline bool near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>((got >> shift) & 0xFF) -
                 static_cast<int>((want >> shift) & 0xFF)) > tolerance)
      return false;
  return true;
}

// Whether any pixel of the box [x0, x1) x [y0, y1) is near `want`.
inline bool any_near(const Image& img, int x0, int y0, int x1, int y1, uint32_t want,
                     int tolerance) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (near(img.at(x, y), want, tolerance)) return true;
  return false;
}

// Screenshots of a run stay in the build folder for a look.
inline std::string shot_path(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::current_path() / "launcher_shots";
  std::filesystem::create_directories(folder);
  return (folder / name).string();
}

// A part of a screenshot: [x0, x1) x [y0, y1).
struct ShotArea {
  int x0 = 0, y0 = 0, x1 = 1 << 20, y1 = 1 << 20;
};

// The screenshot against the stored one in tests/launcher_gui/golden: each
// channel within a small tolerance, allowing a few pixels of different
// rasterisation. Only `area` is compared (a dialog, when what lies behind
// it belongs to other tests). A missing golden fails and names this run's
// picture; VASK_UPDATE_GOLDEN=1 stores it.
inline void expect_matches_golden(const std::string& shot, const char* name,
                                  const ShotArea& area = {}) {
  const std::filesystem::path golden = std::filesystem::path(VASK_LAUNCHER_GUI_GOLDEN_DIR) / name;
  if (std::getenv("VASK_UPDATE_GOLDEN") != nullptr)
    std::filesystem::copy_file(shot, golden, std::filesystem::copy_options::overwrite_existing);
  if (!std::filesystem::exists(golden)) {
    ADD_FAILURE() << "no stored picture " << golden << "; this run's is " << shot;
    return;
  }
  Image got(shot);
  Image want(golden.string());
  ASSERT_NE(got.px, nullptr) << shot;
  ASSERT_NE(want.px, nullptr) << golden;
  ASSERT_EQ(got.w, want.w) << name;
  ASSERT_EQ(got.h, want.h) << name;
  int differing = 0;
  int left = got.w, right = -1, top = got.h, bottom = -1;
  const int x0 = std::max(0, area.x0), x1 = std::min(got.w, area.x1);
  const int y0 = std::max(0, area.y0), y1 = std::min(got.h, area.y1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint32_t a = got.at(x, y), b = want.at(x, y);
      for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                     static_cast<int>((b >> shift) & 0xFF)) > 24) {
          ++differing;
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
          break;
        }
    }
  // The goldens come from Mesa's LLVM rasteriser, which repeats them
  // exactly; the plain software one (the sanitizer runs) draws the
  // anti-aliased check marks and the PLAY glow a little differently.
  const char* driver = std::getenv("GALLIUM_DRIVER");
  const bool softpipe = driver != nullptr && std::strcmp(driver, "softpipe") == 0;
  // The plain rasteriser's allowance stays that of the whole picture: its
  // differences gather in the glow and the gradient lines, which a band
  // of the picture may hold all of.
  const int compared = std::max(0, x1 - x0) * std::max(0, y1 - y0);
  EXPECT_LE(differing, softpipe ? got.w * got.h / 1000 : compared / 20000)
      << name << " differs from " << golden << " in " << differing << " pixels within x " << left
      << ".." << right << ", y " << top << ".." << bottom << "; see " << shot;
}
