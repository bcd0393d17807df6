// The whole configuration phase: precedence of defaults, file, overlays and
// command line; what it prints; its exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/session_options.h"
#include "sessioncfg_util.h"

namespace {

namespace fs = std::filesystem;
using sessioncfg_test::Argv;
using velantric::Args;
using velantric::RunOptions;

// Calls velantric::configure_session from a scratch folder that is the current directory, then
// checks the Args it filled, its exit code and the exact text on standard error. A test writes its
// TOML files with write(), passes arguments to run(), and reads args_ and stderr_ before the next
// run() replaces them. Neither files nor args_ are reset between runs of one test, so a value left
// over from the first would show in the second.
class ConfigPhase : public sessioncfg_test::ScratchDirTest {
 protected:
  // Runs the phase as the session does and returns its exit code; standard
  // error is captured into `stderr_`.
  int run(std::initializer_list<std::string> args, const RunOptions& options = RunOptions{}) {
    Argv argv(args);
    ::testing::internal::CaptureStderr();
    const int code =
        velantric::configure_session(argv.argc(), argv.argv(), options, args_, nullptr);
    // Ends the capture; googletest allows one at a time, so this has to come before the next
    // CaptureStderr.
    stderr_ = ::testing::internal::GetCapturedStderr();
    return code;
  }

  Args args_;
  std::string stderr_;
};

TEST_F(ConfigPhase, DefaultsComeFromTheRunOptions) {
  RunOptions options;
  options.title = "VASK";
  options.expected_rom_sha1 = "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  options.expected_rom_crc32 = 0x12345678;
  ASSERT_EQ(run({}, options), 0);
  EXPECT_EQ(args_.short_name, "VASK");
  EXPECT_EQ(args_.rom_sha1, "abcdef0123456789abcdef0123456789abcdef01");
  EXPECT_EQ(args_.rom_crc32, 0x12345678u);
  EXPECT_EQ(args_.bios_sha1, velantric::lower_ascii(velantric::kRetailBiosSha1));
  EXPECT_EQ(args_.config_path, "game.toml");
  EXPECT_EQ(args_.scale, 3);
  EXPECT_EQ(args_.volume, 100);
  EXPECT_EQ(args_.frames, -1);
  EXPECT_EQ(args_.view_width, 240);
  EXPECT_EQ(args_.internal_resolution, 1);
  // This field has three states: -1 when nothing sets it, 1 when the file says true, and 0 after
  // --no-bios-skip-intro.
  EXPECT_EQ(args_.bios_skip_intro, -1);
  EXPECT_FLOAT_EQ(args_.gyro_sensitivity, 0.25f);
  EXPECT_FLOAT_EQ(args_.view_zoom, 1.0f);

  // Empty texts and a zero digest leave the plain defaults.
  RunOptions blank;
  blank.title = "";
  blank.expected_rom_sha1 = "";
  ASSERT_EQ(run({}, blank), 0);
  // args_ still held "VASK" and a digest from the first run, so the phase has to overwrite them
  // with empty text.
  EXPECT_EQ(args_.short_name, "");
  EXPECT_EQ(args_.rom_sha1, "");
  EXPECT_EQ(args_.rom_crc32, 0u);
  // Without game.toml nothing is said about the missing file.
  EXPECT_EQ(stderr_, "");
}

TEST_F(ConfigPhase, PrecedenceDefaultsFileOverlaysCommandLine) {
  // short_name and default_region name the overlays: config/usa.toml for the region, then
  // config/my_game_usa.toml for both. view_width is set in all three files and goes 320, 360, 400,
  // while screen stops at the first overlay and sha1 at the main file.
  write("game.toml",
        "[game]\nshort_name = my_game\ndefault_region = usa\n"
        "[rom]\nsha1 = FROMFILE\n"
        "[video]\nscreen = file\nview_width = 320\nsharp_filter = true\n"
        "[bios]\nskip_intro = true\n");
  write("config/usa.toml", "[video]\nscreen = overlay\nview_width = 360\n");
  write("config/my_game_usa.toml", "[video]\nview_width = 400\n");

  RunOptions options;
  options.expected_rom_sha1 = "builtin";

  // File over defaults, overlays over the file, later overlays over earlier.
  ASSERT_EQ(run({}, options), 0) << stderr_;
  EXPECT_EQ(args_.rom_sha1, "fromfile");
  EXPECT_EQ(args_.screen, "overlay");
  EXPECT_EQ(args_.view_width, 400);
  EXPECT_TRUE(args_.sharp_filter);
  EXPECT_EQ(args_.bios_skip_intro, 1);

  // The command line over all of them.
  ASSERT_EQ(run({"--screen", "cli", "--view-width", "480", "--sharp-filter", "0", "--rom-sha1",
                 "CLI", "--no-bios-skip-intro"},
                options),
            0)
      << stderr_;
  EXPECT_EQ(args_.screen, "cli");
  EXPECT_EQ(args_.view_width, 480);
  EXPECT_FALSE(args_.sharp_filter);
  EXPECT_EQ(args_.rom_sha1, "cli");
  EXPECT_EQ(args_.bios_skip_intro, 0);
}

TEST_F(ConfigPhase, TbdDigestInTheFileClearsTheBuiltInOne) {
  write("game.toml", "[rom]\nsha1 = \"TBD\"\n");
  RunOptions options;
  options.expected_rom_sha1 = "abcd";
  ASSERT_EQ(run({}, options), 0);
  // TBD counts as a digest set to nothing: it beats the built-in "abcd" instead of falling back to
  // it.
  EXPECT_EQ(args_.rom_sha1, "");
  ASSERT_EQ(run({"--rom-sha1", "EF01"}, options), 0);
  EXPECT_EQ(args_.rom_sha1, "ef01");
}

TEST_F(ConfigPhase, ConfigurationFileIsChosenByTheLastConfigArgument) {
  write("game.toml", "[video]\nscreen = default\n");
  write("a.toml", "[video]\nscreen = a\n");
  write("b.toml", "[video]\nscreen = b\n");
  ASSERT_EQ(run({"--config", "a.toml"}), 0);
  EXPECT_EQ(args_.screen, "a");
  EXPECT_EQ(args_.config_path, "a.toml");
  // A bare .toml name counts as a configuration argument too, so b.toml comes last and wins.
  ASSERT_EQ(run({"--config", "a.toml", "b.toml"}), 0);
  EXPECT_EQ(args_.screen, "b");
  ASSERT_EQ(run({"b.toml", "a.toml"}), 0);
  EXPECT_EQ(args_.screen, "a");
  // The name after --rom is that option's value, although it ends in .toml, so game.toml is loaded
  // again.
  ASSERT_EQ(run({"--rom", "a.toml"}), 0);
  EXPECT_EQ(args_.screen, "default");
  EXPECT_EQ(args_.rom_path, "a.toml");
}

TEST_F(ConfigPhase, NamedMissingFileWarnsOnceAndGoesOn) {
  // --scale follows the missing file to show that the command line is still read after the
  // warning.
  ASSERT_EQ(run({"--config", "nowhere.toml", "--scale", "2"}), 0);
  EXPECT_EQ(args_.scale, 2);
  EXPECT_EQ(stderr_,
            "[velantric:runtime] warning: configuration file nowhere.toml not found; going on "
            "without it\n");
}

TEST_F(ConfigPhase, FailuresPrintOneTaggedLineAndExitWithOne) {
  struct Case {
    std::string game_toml;  // empty: no file
    std::vector<std::string> args;
    std::string message;
  };
  const fs::path main_path = dir_ / "game.toml";
  const Case cases[] = {
      {"", {"--rom"}, "missing value for --rom"},
      {"", {"--volume", "101"}, "invalid --volume value (expected 0..100)"},
      {"", {"--Rom"}, "unknown argument --Rom"},
      {"", {"--fullscreen="}, "invalid --fullscreen value (expected 0..2)"},
      {"", {"--config"}, "missing value for --config"},
      {"[video]\ninternal_resolution = 0\n",
       {},
       "video.internal_resolution must be from 1 through 16"},
      {"[save]\ntype = sram2\n",
       {},
       "invalid [save].type value \"sram2\" in " + main_path.string() +
           " (expected sram|eeprom|flash512|flash1m)"},
      // A bad file ends the session before the command line is read.
      {"[save]\nsize = 1z\n",
       {"--volume", "101"},
       "invalid [save].size value in " + main_path.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::error_code ec;
    // A game.toml left by the previous case would be read again and change this one's message.
    fs::remove(main_path, ec);
    if (!c.game_toml.empty()) write("game.toml", c.game_toml);
    // run() takes an initializer list, which a vector cannot become, so the call is spelled out
    // here.
    Argv argv(c.args);
    ::testing::internal::CaptureStderr();
    const int code =
        velantric::configure_session(argv.argc(), argv.argv(), RunOptions{}, args_, nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "[velantric:runtime] " + c.message + "\n");
  }
}

TEST_F(ConfigPhase, FolderAtTheDefaultNameIsAnError) {
  // A missing default file passes silently, but a folder of that name exists and cannot be read as
  // a file, so the phase fails.
  fs::create_directories(dir_ / "game.toml");
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(stderr_,
            "[velantric:runtime] could not open config " + (dir_ / "game.toml").string() + "\n");
}

TEST_F(ConfigPhase, HelpRunsNormally) {
  EXPECT_EQ(run({"--help"}), 0);
  // Help does not stop the parsing: --quiet after -h still takes effect. The stderr_ check below
  // covers this second run alone.
  EXPECT_EQ(run({"-h", "--quiet"}), 0);
  EXPECT_TRUE(args_.quiet);
  EXPECT_EQ(stderr_, "");
}

}  // namespace
