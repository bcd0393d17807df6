// High-definition audio reaches the window's sound device: a copy of
// vask-base plays the demo cartridge in a window on a private X server,
// with SDL's disk driver writing what the device plays to a file. With
// hd-audio chosen and a sample pack that plays the game's tone three times
// as high, that file carries the pack's tone, which only the mixer's stream
// can bring; without the feature (the game's own mixer, the same music) it
// does not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../mods/catalog_fixture.h"
#include "../window/xvfb_display.h"
#include "demo.h"
#include "guest_paths.h"
#include "hd_audio_demo_support.h"
#include "vask_program.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libX11.so\nleak:libdbus-1.so\n";
}

namespace {

namespace fs = std::filesystem;
namespace program = vask_program;

constexpr int kFrames = 300;
constexpr double kDeviceRate = 65536.0;

// A program folder with a copy of vask-base, the shipped package and a pack
// of the tone three times as high; `chosen`: hd-audio is selected.
fs::path programFolder(const fs::path& dir, bool chosen) {
  const fs::path package = dir / "mods" / "packages" / "vask.pc" / "1.0";
  hd_wav::writeTonePack(package / "samples" / "tone");
  fs::copy_file(VASK_PC_MANIFEST, package / "manifest.toml");
  if (chosen) std::ofstream(dir / "mods" / "state.toml") << hd_wav::kHdSelection;
  fs::copy_file(VASK_BASE_PROGRAM, dir / "vask-base");
  fs::permissions(dir / "vask-base", fs::perms::owner_all);
  return dir / "vask-base";
}

// The device's output of a windowed run (stereo) as left-channel samples.
std::vector<int16_t> playWindowed(const fs::path& dir, bool chosen, std::string* err) {
  const fs::path copy = programFolder(dir, chosen);
  const fs::path played = dir / "played.raw";
  std::vector<std::string> args = program::base_run_args(
      VASK_BASE_ROM_PATH, velantric::guestkit::guest_bios_path(), kFrames, dir);
  args[0] = copy.string();
  args[1] = "--window";  // in place of the headless run's --no-window
  args.insert(args.begin() + 2, "--no-launcher");
  const char* before = std::getenv("SDL_AUDIODRIVER");
  const std::string previous = before != nullptr ? before : "";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  const program::ProgramRun run = program::run_program(
      args,
      {"SDL_DISKAUDIOFILE=" + played.string(), "VELANTRIC_HEAL_CACHE=" + (dir / "heal").string(),
       "VELANTRIC_AUDIO_STEREO=1", "VELANTRIC_DIAGNOSTICS=0"},
      dir);
  setenv("SDL_AUDIODRIVER", previous.c_str(), 1);
  *err = run.err;
  std::ifstream in(played, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> left;
  for (size_t at = 0; at + 4 <= b.size(); at += 4) {
    left.push_back(static_cast<int16_t>(b[at] | b[at + 1] << 8));
  }
  return left;
}

TEST(VaskHdAudio, WindowPlaysTheStreamsTone) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  if (!program::base_program_available()) GTEST_SKIP() << "vask-base is not part of this build";
  ASSERT_NE(hd_wav::demoSymbol("demo_tone"), 0u);
  double share[2] = {0.0, 0.0};
  for (const bool chosen : {true, false}) {
    SCOPED_TRACE(chosen ? "hd-audio chosen" : "not chosen");
    mods_fixture::TempDir dir;
    std::string err;
    const std::vector<int16_t> left = playWindowed(dir.path(), chosen, &err);
    // The voices start two seconds in; the second half of the run holds
    // the tone, whatever the device's pace.
    const size_t count = left.size() / 2;
    ASSERT_GT(count, static_cast<size_t>(kDeviceRate)) << err;
    if (chosen) {
      EXPECT_NE(err.find("[vask] hd audio active (65536 Hz, cubic)"), std::string::npos) << err;
    }
    share[chosen ? 0 : 1] = hd_wav::bandShare(left, count, count, 3 * DEMO_TONE_HZ, kDeviceRate);
  }
  EXPECT_GT(share[0], 20.0 * share[1]) << "the pack's tone with the feature " << share[0]
                                       << ", without " << share[1];
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new window_test::XvfbDisplay);
  return RUN_ALL_TESTS();
}
