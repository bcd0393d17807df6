// The game layer's decorators in windowed sessions of the demo cartridge,
// run in process with the game's own run options: a virtual controller
// presses Start and receives the rumble of the player's scripted hit and
// level-up, and the window shows the health bars and the minimap; with the
// icon pack kept with the tests installed beside the program and the
// feature "hd-icons" selected, the session runs at internal resolution 4
// and the window shows the pack's image in place of the field's blocks; the
// font pack the package ships redraws the title's text.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../support/env_override.h"
#include "host/dialogs.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "session/run_game.h"
#include "session_test_util.h"
#include "vask_entry.h"
#include "virtual_pad.h"
#include "window_cart_args.h"
#include "window_shots.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;

// The controller, attached at the first presented frame (SDL runs by then);
// Start (button 6) held from frame 100 to 104; the window's picture read at
// every frame.
std::unique_ptr<host_test::VirtualPad> g_pad;
int g_presented = 0;
std::vector<uint8_t> g_shot;
int g_shot_w = 0, g_shot_h = 0;

void drive(velantric::HostOverlay* overlay) {
  ++g_presented;
  if (g_presented == 1) g_pad = std::make_unique<host_test::VirtualPad>();
  if (g_presented == 100) g_pad->button(6, true);
  if (g_presented == 104) g_pad->button(6, false);
  if (velantric::g_haptic_window == nullptr) return;
  g_shot_w = overlay->drawable_width();
  g_shot_h = overlay->drawable_height();
  g_shot.resize(static_cast<size_t>(g_shot_w) * g_shot_h * 3);
  SDL_RenderReadPixels(velantric::g_haptic_window->backend()->renderer, nullptr,
                       SDL_PIXELFORMAT_RGB24, g_shot.data(), g_shot_w * 3);
}

class VaskWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = velantric::set_dialog_backend(&no_dialogs_);
    char pattern[] = "/tmp/vask-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path package = dir_ / "mods" / "packages" / "vask.pc" / "1.0";
    fs::create_directories(package);
    fs::copy_file(VASK_PC_MANIFEST, package / "manifest.toml");
    env_.set("VELANTRIC_MODS_ROOT", nullptr);
    env_.set("VELANTRIC_HEAL_CACHE", (dir_ / "heal").c_str());
    g_presented = 0;
    g_shot.clear();
  }
  void TearDown() override {
    g_pad.reset();
    velantric::set_dialog_backend(previous_);
    std::error_code error;
    fs::remove_all(dir_, error);
  }
  session_test::CapturedRun run(int frames, std::vector<std::string> extra = {}) {
    velantric::RunOptions options;
    vask::registerGameLayer(vask::Edition::kBase, options);
    options.host_overlay = drive;
    std::vector<std::string> args = window_test::windowed_cart_args(dir_, "demo");
    args.insert(args.end(), {"--frames", std::to_string(frames), "--uncapped"});
    args.insert(args.end(), extra.begin(), extra.end());
    return session_test::run_game_captured(std::move(args), options);
  }

  fs::path dir_;
  test_support::EnvOverride env_;
  session_test::NoDialogs no_dialogs_;
  velantric::DialogBackend* previous_ = nullptr;
};

TEST_F(VaskWindow, DecorationsShowAndTheControllerRumbles) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  for (const char* name : {"VASK_PC_COMBAT_INFO", "VASK_PC_HEALTH_BARS_ALWAYS", "VASK_PC_MINIMAP",
                           "VASK_PC_RUMBLE"}) {
    env_.set(name, "1");
  }
  // Play starts at frame 101: the hit at play frame 60, the level-up at 90.
  const session_test::CapturedRun r = run(230);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(g_pad);
  // Strength 2: a hit of 12 is 0x8800 / 0x2000, a level-up 0x6000 / 0xC000.
  const std::pair<uint16_t, uint16_t> hit{0x8800, 0x2000}, levelUp{0x6000, 0xC000};
  const auto& calls = g_pad->rumbles;
  const auto hitAt = std::find(calls.begin(), calls.end(), hit);
  ASSERT_NE(hitAt, calls.end()) << "no rumble for the hit";
  EXPECT_NE(std::find(hitAt, calls.end(), levelUp), calls.end()) << "no rumble for the level-up";
  ASSERT_FALSE(g_shot.empty());
  window_test::expect_like_golden(g_shot, g_shot_w, g_shot_h, "decorated_demo.png");
  for (const char* name : {"VASK_PC_COMBAT_INFO", "VASK_PC_MINIMAP", "VASK_PC_RUMBLE"}) {
    env_.set(name, nullptr);
  }
}

TEST_F(VaskWindow, IconPackAtInternalResolutionFour) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  // Packs live beside the running program.
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error).parent_path();
  ASSERT_FALSE(error);
  const fs::path installed = program / "mods" / "packages" / "vask.pc" / "window-test";
  fs::create_directories(installed / "hd");
  fs::copy(VASK_ICON_PACK_DIR, installed / "hd" / "blocks", fs::copy_options::recursive);
  std::ofstream(dir_ / "mods" / "state.toml")
      << "format_version = 1\n\n[[package]]\nid = \"vask.pc\"\nversion = \"1.0\"\n\n"
         "[[feature]]\npackage_id = \"vask.pc\"\nid = \"hd-icons\"\nenabled = true\n";
  const session_test::CapturedRun r = run(90);
  fs::remove_all(installed, error);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[vask] hd icons: 1 images, internal resolution 4x\n"), std::string::npos)
      << r.err;
  ASSERT_FALSE(g_shot.empty());
  window_test::expect_like_golden(g_shot, g_shot_w, g_shot_h, "hd_icons_demo.png");
}

// The font pack the package ships, installed beside the program as the
// build installs it beside vask-base: with "hd-icons" on the title's text
// is drawn from the pack's round glyphs at internal resolution 4
// (hd_font_demo.png); with the feature off the same frame is the plain one.
TEST_F(VaskWindow, ShippedFontPackRedrawsTheTitleText) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error).parent_path();
  ASSERT_FALSE(error);
  const fs::path installed = program / "mods" / "packages" / "vask.pc" / "window-test-shipped";
  struct Removed {
    fs::path path;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } const removed{installed};
  fs::create_directories(installed);
  fs::copy(VASK_SHIPPED_PACKS_DIR, installed, fs::copy_options::recursive);
  std::vector<uint8_t> shots[2];
  for (int on = 0; on < 2; ++on) {
    SCOPED_TRACE(on ? "hd-icons on" : "hd-icons off");
    std::ofstream(dir_ / "mods" / "state.toml")
        << "format_version = 1\n\n[[package]]\nid = \"vask.pc\"\nversion = \"1.0\"\n\n"
           "[[feature]]\npackage_id = \"vask.pc\"\nid = \"hd-icons\"\nenabled = "
        << (on ? "true" : "false") << "\n";
    g_shot.clear();
    const session_test::CapturedRun r = run(90);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("[vask] hd icons: 42 images, internal resolution 4x\n") !=
                  std::string::npos,
              on == 1)
        << r.err;
    ASSERT_FALSE(g_shot.empty());
    shots[on] = g_shot;
    if (on) window_test::expect_like_golden(g_shot, g_shot_w, g_shot_h, "hd_font_demo.png");
  }
  ASSERT_EQ(shots[0].size(), shots[1].size());
  EXPECT_NE(shots[0], shots[1]);
}

}  // namespace
