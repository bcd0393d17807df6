// Local co-op in whole headless runs of the demo game with the feature
// chosen in the mods folder: the scripted keypad pauses the game and opens
// the link screen, the two-console session starts, drives both consoles to
// their link screens and links them; a co-op test script then plays both
// consoles, and the test exit ends the session. The frame dumps show both
// consoles side by side (one compared with golden/coop_linked.png, looked
// at when it was made); player 2's copy of the save plays without music.
// Without a co-op script the session leaves the save copies and the input
// log beside the save file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_runner.h"
#include "guest_paths.h"
#include "png_reader.h"
#include "vask_program_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace vask_harness;

// Start plays, Start pauses into the menu, Down, Down and A open the link
// screen.
constexpr const char* kToLinkScreen =
    "100 press START\n150 press START\n160 press DOWN\n170 press DOWN\n180 press A\n";
// Frames since the link: both players press A (play), then walk apart.
constexpr const char* kCoopScript = "# frame p1 p2\n0 0 0\n10 1 1\n14 0 0\n20 16 32\n";
constexpr int kShownAfterLink = 40;

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The frame index the session linked at, from its message; -1 when none.
long linkedAt(const std::string& err) {
  const std::string marker = "[vask] split-screen co-op: consoles linked after ";
  const size_t at = err.find(marker);
  return at == std::string::npos ? -1 : std::stol(err.substr(at + marker.size()));
}

std::vector<std::string> sessionFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("game.sav.coop-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class VaskCoop : public ::testing::Test {
 protected:
  void SetUp() override {
    VASK_REQUIRE_GUEST_PROGRAMS();
    if (!vask_demo::interpretedRunnerBuilt()) {
      GTEST_SKIP() << "the scripted-keypad runner is not part of this build";
    }
    char pattern[] = "/tmp/vask-coop-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path package = dir_ / "mods" / "packages" / "vask.pc" / "1.0";
    fs::create_directories(package);
    fs::copy_file(VASK_PC_MANIFEST, package / "manifest.toml");
    std::ofstream(dir_ / "mods" / "state.toml")
        << "format_version = 1\n\n[[package]]\nid = \"vask.pc\"\nversion = \"1.0\"\n\n"
           "[[feature]]\npackage_id = \"vask.pc\"\nid = \"local-coop\"\nenabled = true\n";
    std::ofstream(dir_ / "input.txt") << kToLinkScreen;
    fs::create_directories(dir_ / "dumps");
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }

  ProgramRun run(std::vector<std::string> env) {
    std::vector<std::string> args =
        headless_args(VASK_DEMO_INTERPRETED_RUNNER, velantric::guestkit::guest_cart_path("demo"),
                      400, dir_ / "game.sav");
    args.insert(args.end(), {"--input-script", (dir_ / "input.txt").string()});
    env.push_back("VELANTRIC_MODS_ROOT=" + (dir_ / "mods").string());
    env.push_back("VELANTRIC_FRAMEDUMP_DIR=" + (dir_ / "dumps").string());
    env.push_back("VELANTRIC_HEAL_CACHE=" + (dir_ / "cache").string());
    env.push_back("VELANTRIC_SELFHEAL_RECOMPILE=0");
    return run_program(args, env, dir_);
  }

  fs::path dir_;
};

TEST_F(VaskCoop, HeadlessRunLinksBothConsolesAndPlaysTheScript) {
  std::ofstream(dir_ / "coop.txt") << kCoopScript;
  // Player 1's save: no best score, a settings header with the music on
  // (the halfwords 0x0002 at 0x30 and 0xFFFE at 0x3E sum to 0). Player 2
  // plays on a copy, with the music switched off.
  std::vector<char> save(0x8000, '\xFF');
  std::fill(save.begin(), save.begin() + 64, '\0');
  save[0x30] = 0x02;
  save[0x3E] = '\xFE';
  save[0x3F] = '\xFF';
  std::ofstream(dir_ / "game.sav", std::ios::binary).write(save.data(), save.size());
  const ProgramRun r = run({"VASK_PC_COOP_TEST_INPUTS=" + (dir_ / "coop.txt").string(),
                            "VASK_PC_COOP_TEST_EXIT_AFTER=60"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const long linked = linkedAt(r.err);
  ASSERT_GT(linked, 0) << r.err;
  EXPECT_NE(r.err.find("[vask] split-screen co-op test exit: music state 1 / 0\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(sessionFiles(dir_).empty()) << "a scripted run writes no session files";

  char name[32];
  std::snprintf(name, sizeof name, "link_%06ld.png", linked + kShownAfterLink);
  vask_png::Image shown, golden;
  ASSERT_TRUE(vask_png::read_png(dir_ / "dumps" / name, &shown)) << name;
  ASSERT_TRUE(vask_png::read_png(fs::path(VASK_DEMO_GOLDEN_DIR) / "coop_linked.png", &golden));
  EXPECT_EQ(shown.width, 480u);
  EXPECT_EQ(shown.height, 160u);
  EXPECT_TRUE(shown.rgb == golden.rgb) << "dump " << (dir_ / "dumps" / name) << " differs";
}

TEST_F(VaskCoop, HeadlessRunLeavesSaveCopiesAndTheInputLog) {
  const ProgramRun r = run({"VASK_PC_COOP_TEST_EXIT_AFTER=30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_GT(linkedAt(r.err), 0) << r.err;
  const std::vector<std::string> files = sessionFiles(dir_);
  ASSERT_EQ(files.size(), 3u);
  const std::string base = files[2].substr(0, files[2].size() - 11);  // ".inputs.txt"
  EXPECT_EQ(files[0], base + "-1.sram");
  EXPECT_EQ(files[1], base + "-2.sram");
  EXPECT_GE(fs::file_size(dir_ / files[0]), 0x8000u);  // the whole save memory
  EXPECT_EQ(fs::file_size(dir_ / files[1]), fs::file_size(dir_ / files[0]));
  EXPECT_EQ(readText(dir_ / files[2]).rfind("# split-screen co-op session: frame p1 p2", 0), 0u);
}

}  // namespace
