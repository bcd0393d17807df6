// Command-line parsing: every option with a good value, a bad value and a
// missing value; the pre-scan for the configuration file; the exit code and
// the message of the configuration phase.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "session/session_options.h"
#include "sessioncfg_util.h"

namespace {

using sessioncfg_test::Argv;
using velantric::Args;

// Command lines go through the parser, the configuration pre-scan and the full configuration
// phase, and the tests compare the resulting fields, messages and exit code. The parse helper
// gives each command line a fresh Args and returns it with the verdict and the error. Rejections
// run through both the parser and the session, so the two cannot drift apart in wording. Other
// tests walk the table of options that take a value, which the parser and the pre-scan must agree
// on.
struct ParseOutcome {
  bool ok = false;
  std::string error;
  Args args;
};

ParseOutcome parse(const std::vector<std::string>& args) {
  ParseOutcome outcome;
  Argv argv(args);
  // The arguments are returned on failure too, so a test can see what was stored before the error.
  outcome.ok = velantric::parse_cli(argv.argc(), argv.argv(), outcome.args, &outcome.error);
  return outcome;
}

TEST(ParseCli, AcceptedValuesReachTheirFields) {
  struct Case {
    std::vector<std::string> args;
    // A function per row lets it check several fields, or only those that its option is meant to
    // change.
    std::function<void(const Args&)> check;
  };
  // Hashes are only lowercased here, not checked for length or digits, so "NotHex" is accepted as
  // "nothex". A CRC is read as hexadecimal with or without a 0x or 0X prefix. --widescreen gives
  // the columns added on each side, so 30 becomes 240 + 2 * 30 = 300. Its largest value,
  // 1073741703, gives 2147483646; one more would overflow an int.
  const Case cases[] = {
      {{"--rom", "game.gba"}, [](const Args& a) { EXPECT_EQ(a.rom_path, "game.gba"); }},
      // A value may begin with "-": it is taken as the path.
      {{"--rom", "-odd.gba"}, [](const Args& a) { EXPECT_EQ(a.rom_path, "-odd.gba"); }},
      {{"--bios", "b.bin"}, [](const Args& a) { EXPECT_EQ(a.bios_path, "b.bin"); }},
      {{"--rom-sha1", "ABCdef"}, [](const Args& a) { EXPECT_EQ(a.rom_sha1, "abcdef"); }},
      {{"--bios-sha1", "NotHex"}, [](const Args& a) { EXPECT_EQ(a.bios_sha1, "nothex"); }},
      {{"--rom-crc32", "0xDEADbeef"}, [](const Args& a) { EXPECT_EQ(a.rom_crc32, 0xDEADBEEFu); }},
      {{"--rom-crc32", "1234abcd"}, [](const Args& a) { EXPECT_EQ(a.rom_crc32, 0x1234ABCDu); }},
      {{"--rom-crc32", "0Xff"}, [](const Args& a) { EXPECT_EQ(a.rom_crc32, 0xFFu); }},
      {{"--steps", "1000"},
       [](const Args& a) {
         EXPECT_EQ(a.steps, 1000);
         // The flag records that the option was given, which the number alone cannot show if it
         // happens to equal the default.
         EXPECT_TRUE(a.steps_set);
       }},
      {{"--frames", "0x10"},
       [](const Args& a) {
         // The 0x prefix selects hexadecimal, so 0x10 is 16 frames.
         EXPECT_EQ(a.frames, 16);
         EXPECT_TRUE(a.frames_set);
       }},
      // A leading zero is decimal, not octal.
      {{"--frames", "010"}, [](const Args& a) { EXPECT_EQ(a.frames, 10); }},
      {{"--frames", "0"}, [](const Args& a) { EXPECT_EQ(a.frames, 0); }},
      {{"--frames", "2147483647"}, [](const Args& a) { EXPECT_EQ(a.frames, INT32_MAX); }},
      {{"--scale", "-4"}, [](const Args& a) { EXPECT_EQ(a.scale, -4); }},  // no range check
      {{"--tcp", "65535"},
       [](const Args& a) {
         EXPECT_EQ(a.tcp_port, 65535);
         // Asking for the TCP port also turns quiet on, as --window does further down.
         EXPECT_TRUE(a.quiet);
       }},
      {{"--tcp", "4000"}, [](const Args& a) { EXPECT_EQ(a.tcp_port, 4000); }},
      {{"--tcp-observe", "65535"}, [](const Args& a) { EXPECT_EQ(a.tcp_observe_port, 65535); }},
      {{"--tcp-observe", "1"}, [](const Args& a) { EXPECT_EQ(a.tcp_observe_port, 1); }},
      {{"--dump-bmp", "f.bmp"}, [](const Args& a) { EXPECT_EQ(a.dump_bmp_path, "f.bmp"); }},
      {{"--dump-png", "f.png"}, [](const Args& a) { EXPECT_EQ(a.dump_png_path, "f.png"); }},
      {{"--dump-state", "s"}, [](const Args& a) { EXPECT_EQ(a.dump_state_path, "s"); }},
      {{"--load-state", "l"}, [](const Args& a) { EXPECT_EQ(a.load_state_path, "l"); }},
      {{"--state-dir", "d"}, [](const Args& a) { EXPECT_EQ(a.state_dir, "d"); }},
      {{"--replay-diagnostic", "r"},
       [](const Args& a) { EXPECT_EQ(a.replay_diagnostic_path, "r"); }},
      {{"--save", "x.sav"}, [](const Args& a) { EXPECT_EQ(a.save_path, "x.sav"); }},
      {{"--save-path", "y.sav"}, [](const Args& a) { EXPECT_EQ(a.save_path, "y.sav"); }},
      {{"--view-width", "240"}, [](const Args& a) { EXPECT_EQ(a.view_width, 240); }},
      {{"--view-width", "0x190"}, [](const Args& a) { EXPECT_EQ(a.view_width, 400); }},
      {{"--widescreen", "30"}, [](const Args& a) { EXPECT_EQ(a.view_width, 300); }},
      {{"--widescreen", "0"}, [](const Args& a) { EXPECT_EQ(a.view_width, 240); }},
      {{"--widescreen", "1073741703"},
       [](const Args& a) { EXPECT_EQ(a.view_width, INT32_MAX - 1); }},
      {{"--resize-view"},
       [](const Args& a) {
         EXPECT_TRUE(a.resize_view);
         EXPECT_TRUE(a.resize_view_set);
       }},
      {{"--resize-view", "--no-resize-view"},
       [](const Args& a) {
         // The later switch wins, yet the set flag stays true: an explicit "off" remains distinct
         // from no choice at all.
         EXPECT_FALSE(a.resize_view);
         EXPECT_TRUE(a.resize_view_set);
       }},
      {{"--touch-emulation"}, [](const Args& a) { EXPECT_TRUE(a.touch_emulation); }},
      {{"--view-density"}, [](const Args& a) { EXPECT_TRUE(a.view_density); }},
      {{"--screen", "gba"}, [](const Args& a) { EXPECT_EQ(a.screen, "gba"); }},
      {{"--fullscreen"}, [](const Args& a) { EXPECT_EQ(a.fullscreen, 1); }},
      {{"--fullscreen=0"}, [](const Args& a) { EXPECT_EQ(a.fullscreen, 0); }},
      {{"--fullscreen=2"}, [](const Args& a) { EXPECT_EQ(a.fullscreen, 2); }},
      {{"--volume", "0x40"}, [](const Args& a) { EXPECT_EQ(a.volume, 64); }},
      {{"--volume", "0"}, [](const Args& a) { EXPECT_EQ(a.volume, 0); }},
      {{"--volume", "100"}, [](const Args& a) { EXPECT_EQ(a.volume, 100); }},
      {{"--linear-filter", "7"}, [](const Args& a) { EXPECT_TRUE(a.linear_filter); }},
      {{"--linear-filter", "0"}, [](const Args& a) { EXPECT_FALSE(a.linear_filter); }},
      {{"--sharp-filter", "1"}, [](const Args& a) { EXPECT_TRUE(a.sharp_filter); }},
      {{"--affine-filter", "1"}, [](const Args& a) { EXPECT_TRUE(a.affine_filter); }},
      {{"--affine-filter", "1", "--affine-filter", "0"},
       [](const Args& a) { EXPECT_FALSE(a.affine_filter); }},
      {{"--internal-resolution", "16"},
       [](const Args& a) {
         // 16 is the highest value accepted, and the row below covers the lowest.
         EXPECT_EQ(a.internal_resolution, 16);
         EXPECT_TRUE(a.internal_resolution_set);
       }},
      {{"--internal-resolution", "1"}, [](const Args& a) { EXPECT_EQ(a.internal_resolution, 1); }},
      {{"--gyro-sensitivity", "4.0"},
       [](const Args& a) { EXPECT_FLOAT_EQ(a.gyro_sensitivity, 4.0f); }},
      {{"--gyro-sensitivity", "0.25"},
       [](const Args& a) { EXPECT_FLOAT_EQ(a.gyro_sensitivity, 0.25f); }},
      {{"--quiet"}, [](const Args& a) { EXPECT_TRUE(a.quiet); }},
      {{"--bios-hle"}, [](const Args& a) { EXPECT_TRUE(a.bios_hle); }},
      {{"--bios-hle", "--no-bios-hle"}, [](const Args& a) { EXPECT_FALSE(a.bios_hle); }},
      {{"--bios-hle-keep-intro"}, [](const Args& a) { EXPECT_TRUE(a.bios_hle_keep_intro); }},
      {{"--bios-skip-intro"}, [](const Args& a) { EXPECT_EQ(a.bios_skip_intro, 1); }},
      {{"--no-bios-skip-intro"}, [](const Args& a) { EXPECT_EQ(a.bios_skip_intro, 0); }},
      {{"--uncapped"}, [](const Args& a) { EXPECT_TRUE(a.uncapped); }},
      {{"--window"},
       [](const Args& a) {
         EXPECT_TRUE(a.window);
         // Both window switches set this flag, so a window turned off on purpose can be told from
         // one that was not mentioned.
         EXPECT_TRUE(a.window_explicit);
         EXPECT_TRUE(a.quiet);
       }},
      {{"--no-window"},
       [](const Args& a) {
         EXPECT_FALSE(a.window);
         EXPECT_TRUE(a.window_explicit);
         // Unlike --window, turning the window off leaves quiet alone.
         EXPECT_FALSE(a.quiet);
       }},
      // Accepted and changing nothing.
      {{"--help", "-h", "bare.toml", "--config", "c.toml"},
       [](const Args& a) {
         // Comparing with a fresh Args keeps the row valid if the defaults change. The parser
         // steps over --config and its value without storing the path, since choosing the file is
         // the work of the pre-scan.
         Args defaults;
         EXPECT_EQ(a.config_path, defaults.config_path);
         EXPECT_EQ(a.rom_path, defaults.rom_path);
         EXPECT_FALSE(a.quiet);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseOutcome outcome = parse(c.args);
    // This stops the test at a failed parse, because the row's check would then only report
    // misleading field values.
    ASSERT_TRUE(outcome.ok) << outcome.error;
    c.check(outcome.args);
  }
}

// Rejections are checked twice: the parser's message, and the session's exit
// code 1 with the one tagged line on standard error. The scratch folder keeps
// any game.toml out of the way.
class RejectedOption : public sessioncfg_test::ScratchDirTest {
 protected:
  // Runs the same arguments through the parser alone and then through the whole configuration
  // phase. The message is given without the log tag, which is added for the second comparison.
  void expect_rejected(const std::vector<std::string>& args, const std::string& message) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParseOutcome outcome = parse(args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, message);

    // The session gets its own argument vector and Args, so nothing left from the first parse can
    // affect it.
    Argv argv(args);
    Args session_args;
    ::testing::internal::CaptureStderr();
    const int code = velantric::configure_session(argv.argc(), argv.argv(), velantric::RunOptions{},
                                                  session_args, nullptr);
    // The whole captured text is compared, so an extra line on standard error fails as well as a
    // wrong one. Fetching the text also ends the capture, which lets the next call start a new
    // one.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[velantric:runtime] " + message + "\n");
    EXPECT_EQ(code, 1);
  }
};

TEST_F(RejectedOption, BadValuesGiveTheirMessageAndExitCodeOne) {
  struct Case {
    std::vector<std::string> args;
    // Compared exactly, wording included: --tcp and --tcp-observe refuse the same port numbers
    // with different messages.
    const char* message;
  };
  // Numbers must be used up to the last character, so "10 ", "3x" and "1.0f" fail instead of being
  // cut short. The limits are tried one step outside, such as 2147483648 frames or a width of 239,
  // and a twenty-digit number covers values beyond 64 bits. A CRC may have eight digits after a
  // single prefix, which rules out both "0x100000000" and "0x0x1". "nan" needs its own row because
  // it compares false with either bound, so a plain test for too small or too large would let it
  // through.
  const Case cases[] = {
      {{"--steps", "ten"}, "invalid --steps value"},
      {{"--steps", "10 "}, "invalid --steps value"},
      {{"--steps", ""}, "invalid --steps value"},
      {{"--frames", "1.5"}, "invalid --frames value (expected 0..2147483647)"},
      {{"--frames", "0x"}, "invalid --frames value (expected 0..2147483647)"},
      {{"--frames", "-1"}, "invalid --frames value (expected 0..2147483647)"},
      {{"--frames", "2147483648"}, "invalid --frames value (expected 0..2147483647)"},
      {{"--frames", "99999999999999999999"}, "invalid --frames value (expected 0..2147483647)"},
      {{"--fullscreen=99"}, "invalid --fullscreen value (expected 0..2)"},
      {{"--fullscreen=-3"}, "invalid --fullscreen value (expected 0..2)"},
      {{"--scale", "3x"}, "invalid --scale value"},
      {{"--tcp", "port"}, "invalid --tcp value (expected 1..65535)"},
      {{"--tcp", "0"}, "invalid --tcp value (expected 1..65535)"},
      {{"--tcp", "65536"}, "invalid --tcp value (expected 1..65535)"},
      {{"--tcp", "-5"}, "invalid --tcp value (expected 1..65535)"},
      {{"--tcp-observe", "0"}, "invalid --tcp-observe port"},
      {{"--tcp-observe", "65536"}, "invalid --tcp-observe port"},
      {{"--tcp-observe", "x"}, "invalid --tcp-observe port"},
      {{"--view-width", "239"}, "invalid --view-width value (expected >= 240)"},
      {{"--view-width", "wide"}, "invalid --view-width value (expected >= 240)"},
      {{"--widescreen", "-1"}, "invalid --widescreen value (expected >= 0)"},
      {{"--widescreen", "1073741704"}, "invalid --widescreen value (expected >= 0)"},
      {{"--widescreen", "abc"}, "invalid --widescreen value (expected >= 0)"},
      {{"--rom-crc32", ""}, "invalid --rom-crc32 value (expected up to 8 hexadecimal digits)"},
      {{"--rom-crc32", "0x"}, "invalid --rom-crc32 value (expected up to 8 hexadecimal digits)"},
      {{"--rom-crc32", "12345678g"}, "invalid --rom-crc32 value (expected up to 8 hexadecimal digits)"},
      {{"--rom-crc32", "fffffffff"}, "invalid --rom-crc32 value (expected up to 8 hexadecimal digits)"},
      {{"--rom-crc32", "0x100000000"}, "invalid --rom-crc32 value (expected up to 8 hexadecimal digits)"},
      {{"--rom-crc32", "-1"}, "invalid --rom-crc32 value (expected up to 8 hexadecimal digits)"},
      {{"--rom-crc32", " 12"}, "invalid --rom-crc32 value (expected up to 8 hexadecimal digits)"},
      {{"--rom-crc32", "0x0x1"}, "invalid --rom-crc32 value (expected up to 8 hexadecimal digits)"},
      {{"--fullscreen="}, "invalid --fullscreen value (expected 0..2)"},
      {{"--fullscreen=one"}, "invalid --fullscreen value (expected 0..2)"},
      {{"--volume", "101"}, "invalid --volume value (expected 0..100)"},
      {{"--volume", "-1"}, "invalid --volume value (expected 0..100)"},
      {{"--volume", "loud"}, "invalid --volume value (expected 0..100)"},
      {{"--linear-filter", "on"}, "invalid --linear-filter value (expected 0 or 1)"},
      {{"--sharp-filter", "2"}, "invalid --sharp-filter value (expected 0 or 1)"},
      {{"--sharp-filter", "yes"}, "invalid --sharp-filter value (expected 0 or 1)"},
      {{"--affine-filter", "-1"}, "invalid --affine-filter value (expected 0 or 1)"},
      {{"--internal-resolution", "0"}, "--internal-resolution must be from 1 through 16"},
      {{"--internal-resolution", "17"}, "--internal-resolution must be from 1 through 16"},
      {{"--internal-resolution", "2x"}, "--internal-resolution must be from 1 through 16"},
      {{"--gyro-sensitivity", "4.01"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
      {{"--gyro-sensitivity", "0.24"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
      {{"--gyro-sensitivity", "nan"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
      {{"--gyro-sensitivity", "inf"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
      {{"--gyro-sensitivity", "1.0f"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
      // Names are case-sensitive; unknown options and the empty argument fail.
      {{"--ROM", "-x"}, "unknown argument --ROM"},
      {{"--Quiet"}, "unknown argument --Quiet"},
      {{"-x"}, "unknown argument -x"},
      {{"--fullscreen-mode"}, "unknown argument --fullscreen-mode"},
      {{""}, "unknown argument "},
  };
  for (const Case& c : cases) expect_rejected(c.args, c.message);
}

TEST(ParseCli, ParseStopsAtTheFirstBadArgument) {
  // Only the middle option is bad for its range; the final "junk" would give a --scale message if
  // parsing went on.
  const ParseOutcome outcome = parse({"--scale", "2", "--volume", "200", "--scale", "junk"});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "invalid --volume value (expected 0..100)");
  // Options before the error keep their effect, so a caller must not treat the Args of a failed
  // parse as untouched.
  EXPECT_EQ(outcome.args.scale, 2);
}

TEST_F(RejectedOption, EveryValueFlagIsParsedAndReportsItsMissingValue) {
  for (const velantric::CliValueFlag& flag : velantric::kCliValueFlags) {
    // The table stores a pointer and a length, and the name is built from both. The check below
    // makes sure that the length covers the whole string; a shorter one would cut the name and
    // make a lookup match the wrong text.
    const std::string name(flag.name, flag.length);
    SCOPED_TRACE(name);
    EXPECT_EQ(std::string(flag.name).size(), flag.length);

    expect_rejected({name}, "missing value for " + name);
    // Also at the end of a longer command line.
    expect_rejected({"--quiet", "--scale", "2", name}, "missing value for " + name);

    // Given a value, the parser knows the option (the value may still be
    // out of range for it).
    const ParseOutcome given = parse({name, "1"});
    EXPECT_EQ(given.error.find("unknown argument"), std::string::npos) << given.error;
    // The word also occurs in the range message of --internal-resolution, but 1 is within its
    // range, so that message cannot appear here.
    EXPECT_EQ(given.error.find("internal"), std::string::npos) << given.error;
  }
}

TEST(ParseCli, ValueFlagTableHoldsEachOptionOnce) {
  // The order counts as well as the content, because the entries are compared by index. A new
  // option that takes a value has to be added here at the same position as in the table.
  const std::vector<std::string> expected = {"--config",
                                             "--bios",
                                             "--rom",
                                             "--bios-sha1",
                                             "--rom-sha1",
                                             "--rom-crc32",
                                             "--steps",
                                             "--frames",
                                             "--scale",
                                             "--tcp",
                                             "--tcp-observe",
                                             "--dump-bmp",
                                             "--dump-png",
                                             "--load-state",
                                             "--dump-state",
                                             "--view-width",
                                             "--widescreen",
                                             "--save",
                                             "--save-path",
                                             "--gyro-sensitivity",
                                             "--sharp-filter",
                                             "--linear-filter",
                                             "--affine-filter",
                                             "--internal-resolution",
                                             "--screen",
                                             "--volume",
                                             "--replay-diagnostic",
                                             "--state-dir"};
  // An assertion rather than an expectation: the loop below uses this list's size to index the
  // table, and a longer list would read past its end.
  ASSERT_EQ(expected.size(), velantric::kCliValueFlagCount);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(velantric::kCliValueFlags[i].name, expected[i]) << i;
  }
  // Switches are not value flags: a switch as the last argument is fine.
  for (const char* name : {"--quiet", "--window", "--fullscreen", "--resize-view", "--help"}) {
    // If a switch were listed in the table, the pre-scan would take the argument after it for its
    // value and could miss a configuration file there. --fullscreen belongs with the switches,
    // since its value is joined on with "=".
    EXPECT_FALSE(velantric::is_cli_value_flag(name)) << name;
    EXPECT_TRUE(parse({name}).ok) << name;
  }
}

TEST(Prescan, PicksTheLastConfigurationArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string config;
    // Tells a file chosen by the user from the default name, which the path alone would not show
    // for someone who passes game.toml.
    bool named;
  };
  // A bare argument and --config have equal rank, and the last one wins: "--config a.toml b.toml"
  // gives b.toml, while the reverse order gives a.toml. With "--save x.toml" the name is the value
  // of --save, so the default stays. An empty value after --config is still a choice, so it
  // replaces the default with an empty path and counts as named.
  const Case cases[] = {
      {{}, "game.toml", false},
      {{"--config", "a.toml"}, "a.toml", true},
      {{"--config", "a.toml", "b.toml"}, "b.toml", true},
      {{"b.toml", "--config", "a.toml"}, "a.toml", true},
      {{"first.toml", "second.toml"}, "second.toml", true},
      // Values of other options are skipped, whatever they look like.
      {{"--rom", "game.gba"}, "game.toml", false},
      {{"--save", "x.toml", "--steps", "5"}, "game.toml", false},
      // A trailing value flag has nothing to skip; a dash argument is never a file.
      {{"c.toml", "--rom"}, "c.toml", true},
      {{"--config"}, "game.toml", false},
      {{"-odd.toml", "--fullscreen=1", ""}, "game.toml", false},
      // The value of --config may itself begin with "-".
      {{"--config", "-dash.toml"}, "-dash.toml", true},
      {{"--config", ""}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Argv argv(c.args);
    // Made anew for each row, so a path found in one row cannot pass for the default in the next.
    Args args;
    EXPECT_EQ(velantric::prescan_config_path(argv.argc(), argv.argv(), args), c.named);
    EXPECT_EQ(args.config_path, c.config);
  }
}

TEST(Prescan, NoValueFlagValueIsTakenForTheConfigurationFile) {
  for (const velantric::CliValueFlag& flag : velantric::kCliValueFlags) {
    const std::string name(flag.name, flag.length);
    // The value of --config is the configuration file, so it is the one entry for which the
    // expectation below would be wrong.
    if (name == "--config") continue;
    // The value looks just like a bare configuration file, so a pre-scan that failed to skip it
    // would pick it up. Looping over the table covers new entries without a change here.
    Argv argv{name, "value.toml"};
    Args args;
    EXPECT_FALSE(velantric::prescan_config_path(argv.argc(), argv.argv(), args)) << name;
    EXPECT_EQ(args.config_path, "game.toml") << name;
  }
}

}  // namespace
