// One launcher run for a GAME BOY ADVANCE host in a test folder, driven by
// an XZQ_SCRIPT text, and the screenshots it leaves, for the launcher window
// tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "../gpio/cart_port.h"
#include "../resolve/temp_dir.h"
#include "core/launcher_images.h"
#include "core/launcher_model.h"
#include "ui/tarsel_launcher.h"

struct LauncherRun {
  int result = -1;
  std::string log;
  TarselLauncherCSettings settings{};
  char out[1024] = {0};
};

// Runs the launcher once for a GBA host in `dir` with `script`.
inline void run_launcher(const TempDir& dir, const std::string& script, LauncherRun* run,
                         int (*bios_verify)(const char*, TarselLauncherCBiosVerify*) = nullptr,
                         const char* rom = nullptr, const char* bios = nullptr,
                         void (*adjust_host)(TarselLauncherCHostConfig*) = nullptr) {
  gpio_test::ScopedEnv env("XZQ_SCRIPT", script);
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
  run->result = tarsel_launcher_run_window("VASK \xE2\x80\x94 Launcher", &run->settings, &host,
                                           dir.path().c_str(), rom, run->out, sizeof run->out);
  run->log = testing::internal::GetCapturedStderr();
}

struct Image {
  int w = 0, h = 0;
  unsigned char* px = nullptr;
  explicit Image(const std::string& path) { px = launcher_image_load_rgba(path.c_str(), &w, &h); }
  ~Image() { launcher_image_free(px); }
  uint32_t at(int x, int y) const {
    const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 4;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
};

// Screenshots of a run stay in the build folder for a look.
inline std::string shot_path(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::current_path() / "launcher_shots";
  std::filesystem::create_directories(folder);
  return (folder / name).string();
}
