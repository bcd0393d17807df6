// Diagnostic replays end to end with the game program: a windowed vask-base
// session on the build's cartridge records itself, and headless runs play
// the recording back: matched, diverged after an edited fingerprint, damaged
// by a cut, stopped early by a frame limit, and refused in a debug-server
// session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "guest_paths.h"
#include "vask_program.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using vask_program::ProgramRun;

// One recording serves the whole suite: it is made once before the first test, and each test plays
// back either the recording itself or an altered copy in a folder of its own.
class ReplayProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves dir_ empty, which tells the teardown there is nothing to delete; SetUp
    // deals with the missing display or program for each test.
    if (!vask_program::base_program_available() || !window_test::XvfbDisplay::ready()) return;
    // One folder per process: ctest runs each test of this suite on its own.
    dir_ = fs::temp_directory_path() / ("vask_replay_program_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "replays");
    std::vector<std::string> args = vask_program::base_run_args(
        VASK_BASE_ROM_PATH, velantric::guestkit::guest_bios_path(), 300, dir_);
    // The window switch is the argument at index 1, so it is replaced in place. This depends on
    // the order in which base_run_args builds its list.
    args[1] = "--window";
    args.push_back("--uncapped");
    recording_ = vask_program::run_program(args, environment(), dir_);
    for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "replays")) {
      const std::string name = e.path().filename().string();
      // The suffix is 14 characters long, and something must stand before it. The companion file
      // ending in .state does not match. Without a match segment_ stays empty and SetUp fails each
      // test.
      if (name.size() > 14 && name.compare(name.size() - 14, 14, "-000001.replay") == 0) {
        segment_ = e.path().string();
      }
    }
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Recording and playback share these settings, and the diagnostics and cache folders lie inside
  // the suite's own folder.
  static std::vector<std::string> environment() {
    return {"VELANTRIC_DIAGNOSTICS=1", "VELANTRIC_DIAGNOSTICS_DIR=" + (dir_ / "replays").string(),
            "VELANTRIC_HEAL_CACHE=" + (dir_ / "heal").string()};
  }

  // A headless playback of `segment` with `extra` options.
  static ProgramRun play(const std::string& segment, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = vask_program::base_run_args(
        VASK_BASE_ROM_PATH, velantric::guestkit::guest_bios_path(), 0, dir_ / "play");
    // Removes the frame limit and its value at indexes 2 and 3, so playback runs to the end of the
    // recording unless a test adds a limit through `extra`.
    args.erase(args.begin() + 2, args.begin() + 4);  // no frame limit of its own
    args.insert(args.end(), {"--replay-diagnostic", segment});
    args.insert(args.end(), extra.begin(), extra.end());
    fs::create_directories(dir_ / "play");
    return vask_program::run_program(args, environment(), dir_ / "play");
  }

  void SetUp() override {
    VASK_REQUIRE_DISPLAY();
    if (!vask_program::base_program_available()) GTEST_SKIP() << "vask-base is not built";
    ASSERT_EQ(recording_.exit_code, 0) << recording_.err;
    ASSERT_FALSE(segment_.empty()) << recording_.err;
  }

  // Static because GoogleTest makes a new fixture object for each test, while the recording has to
  // outlast them.
  static fs::path dir_;
  static ProgramRun recording_;
  static std::string segment_;
};

fs::path ReplayProgram::dir_;
ProgramRun ReplayProgram::recording_;
std::string ReplayProgram::segment_;

TEST_F(ReplayProgram, WindowedSessionRecordsAndPlaysBackBitForBit) {
  EXPECT_NE(
      recording_.err.find("[velantric:diagnostics] recording " + segment_ + " (background writer"),
      std::string::npos)
      << recording_.err;
  const ProgramRun r = play(segment_);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[velantric:diagnostics] replay MATCHED: all "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" recorded frames reproduced bit-identically; the session ended normally"),
            std::string::npos)
      << r.err;
}

TEST_F(ReplayProgram, EditedFingerprintNamesTheFirstDivergence) {
  std::string text = vask_program::read_text(segment_);
  // The EWRAM hash of the 50th frame's fingerprint.
  std::size_t at = 0;
  // Each pass searches from one past the last hit, so fifty passes stop at the newline before the
  // 50th fingerprint line.
  for (int i = 0; i < 50; ++i) at = text.find("\nH ", at + 1);
  ASSERT_NE(at, std::string::npos);
  // at + 3 is the first character after the line's "H " mark. The search skips the field there and
  // lands on the next one, the hash.
  const std::size_t hash = text.find(' ', at + 3) + 1;
  // Swapping in a different digit changes the value but not the length, so the line still reads as
  // a whole fingerprint and is reported as diverged, not as damaged.
  text[hash] = text[hash] == '0' ? '1' : '0';
  const std::string edited = (dir_ / "edited" / fs::path(segment_).filename()).string();
  fs::create_directories(dir_ / "edited");
  // Playback needs the saved state beside the recording under the same name, so it is copied along
  // with the edited text.
  fs::copy_file(segment_ + ".state", edited + ".state", fs::copy_options::overwrite_existing);
  {
    std::FILE* f = std::fopen(edited.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const ProgramRun r = play(edited);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find("FIRST DIVERGENCE after recorded frame "), std::string::npos) << r.err;
  // Just the edited hash may differ; IWRAM must still match.
  EXPECT_NE(r.err.find(" EWRAM=DIFFERS IWRAM=match"), std::string::npos) << r.err;
}

TEST_F(ReplayProgram, ACutRecordingEndsAsDamagedWithItsOwnCode) {
  std::string text = vask_program::read_text(segment_);
  std::size_t at = 0;
  for (int i = 0; i < 50; ++i) at = text.find("\nH ", at + 1);
  ASSERT_NE(at, std::string::npos);
  // Keeps the newline, the "H " mark and nine more characters of the line.
  text.resize(at + 12);  // in the middle of the 50th fingerprint
  const std::string cut = (dir_ / "cut" / fs::path(segment_).filename()).string();
  fs::create_directories(dir_ / "cut");
  fs::copy_file(segment_ + ".state", cut + ".state", fs::copy_options::overwrite_existing);
  // The temporary stream is destroyed at the end of this statement, so the file is written and
  // closed before playback opens it.
  std::ofstream(cut, std::ios::binary) << text;
  const ProgramRun r = play(cut);
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_NE(r.err.find("fingerprint record cut short or damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(damaged recording: "), std::string::npos) << r.err;
  // A line cut short must not be taken for a recording with another fingerprint layout.
  EXPECT_EQ(r.err.find("fingerprint layout differs"), std::string::npos) << r.err;
}

TEST_F(ReplayProgram, FrameLimitStopsThePlaybackEarly) {
  // 100 frames is well inside the 300 recorded, so the limit is reached first. Exit code 4 keeps
  // this apart from a match (0) and a divergence (3).
  const ProgramRun r = play(segment_, {"--frames", "100"});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_NE(r.err.find("[velantric:diagnostics] replay stopped early after "), std::string::npos)
      << r.err;
}

TEST_F(ReplayProgram, DebugServerSessionRefusesPlayback) {
  const ProgramRun r = play(segment_, {"--tcp", "1"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(
      r.err.find(
          "[velantric:diagnostics] --replay-diagnostic needs present-in-place and no --tcp\n"),
      std::string::npos)
      << r.err;
}

}  // namespace
