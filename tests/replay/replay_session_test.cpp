/*
 * Checks how a recording session gets its configuration: whether to record, how much checkpoint
 * history to keep, and which names and companion files follow from the command line. It also pins
 * the text forms of native key lists and timing counters. The command-line test passes settings
 * through process environment variables, so it sets them before building one configuration and
 * removes them before building a second from defaults.
 */
#include "session/diagnostic_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using velantric::diagnostic_recording_wanted;

// The environment text outranks the mod's choice, which outranks the setting; -1 means the mod
// made no choice. Null and empty text both leave the decision to the lower layers. "0x" switches
// recording off just like "0", while {false, 0, "yes"} gives true.
TEST(ReplaySession, RecordingDecisionLayers) {
  struct Case {
    bool setting;
    int mod_choice;
    const char* env;
    bool expected;
  };
  const Case cases[] = {
      {true, -1, nullptr, true},   {false, -1, nullptr, false}, {false, 1, nullptr, true},
      {true, 0, nullptr, false},   {true, 1, "0", false},       {true, 1, "0x", false},
      {false, 0, "1", true},       {false, 0, "yes", true},     {true, -1, "", true},
      {false, -1, "", false},      {false, 1, "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnostic_recording_wanted(c.setting, c.mod_choice, c.env), c.expected)
        << c.setting << " " << c.mod_choice << " '" << (c.env ? c.env : "(unset)") << "'";
  }
}

// The value counts MiB and is accepted from 8 to 4096, so "8" gives 8 * 1048576 = 8388608. Values
// outside that range take the default instead of being clamped, as does a number with a trailing
// unit.
TEST(ReplaySession, HistoryBudgetBounds) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  const std::uint64_t kDefault = 268435456;
  const Case cases[] = {{nullptr, kDefault}, {"7", kDefault},     {"4097", kDefault}, {"8", 8388608},
                        {"4096", 4096ull << 20}, {"0x10", 16ull << 20}, {"abc", kDefault},  {"", kDefault},
                        {"-8", kDefault},  {"12mb", kDefault}};
  for (const Case& c : cases) {
    EXPECT_EQ(velantric::diagnostic_checkpoint_budget(c.value), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(ReplaySession, NativeKeyLists) {
  std::vector<std::uint64_t> keys;
  std::string error;
  EXPECT_TRUE(velantric::parse_native_keys("1f 2a", keys, error));
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{0x1f, 0x2a}));
  EXPECT_EQ(velantric::format_native_keys(keys), "1f 2a");
  // keys still holds 1f and 2a here, so this also proves that an empty record clears the list.
  EXPECT_TRUE(velantric::parse_native_keys("", keys, error));
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(velantric::format_native_keys(keys), "");
  for (const char* bad : {"1f,2a", "0x1f", "1f\t2a", "g"}) {
    // Without this, the text left by the previous bad input could satisfy the check.
    error.clear();
    EXPECT_FALSE(velantric::parse_native_keys(bad, keys, error)) << bad;
    EXPECT_EQ(error, "invalid native-set record") << bad;
  }
}

TEST(ReplaySession, TimingTextRoundTrips) {
  velantric::RuntimeTimingContext ctx;
  ctx.cycles = 18446744073709551615ull;
  ctx.vblank_starts = 601;
  ctx.yielded_vblank_start = 600;
  ctx.pending_cycles = 12;
  ctx.event_budget = -280896;
  ctx.overclock_remainder = 7;
  const std::string text = velantric::diagnostic_timing_text(ctx);
  EXPECT_EQ(text, "18446744073709551615 601 600 12 -280896");
  velantric::RuntimeTimingContext back;
  // A nonzero start value shows that parsing resets the remainder, which the five-field text does
  // not carry.
  back.overclock_remainder = 9;
  ASSERT_TRUE(velantric::parse_diagnostic_timing(text, back));
  EXPECT_EQ(velantric::diagnostic_timing_text(back), text);
  EXPECT_EQ(back.overclock_remainder, 0u);
  EXPECT_FALSE(velantric::parse_diagnostic_timing("1 2 3 4", back));
}

TEST(ReplaySession, ConfigFromTheCommandLine) {
  ::setenv("VELANTRIC_DIAGNOSTICS_DIR", "/tmp/replay-session-dir", 1);
  ::setenv("VELANTRIC_DIAGNOSTICS_HISTORY_MIB", "8", 1);
  // The null entry lies within argc and must become an empty line in the argument file, not end
  // the list.
  const char* argv[] = {"/opt/game/vask-base.exe", "--frames", nullptr, "300"};
  velantric::DiagnosticSessionInputs in;
  in.argc = 4;
  in.argv = argv;
  in.title = "";
  in.game_config_path = "/opt/game/vask.toml";
  in.save_path = "/opt/game/vask.sav";
  in.rom_sha1 = "abcd";
  const velantric::DiagnosticReplayConfig config = velantric::diagnostic_replay_config(in);
  ::unsetenv("VELANTRIC_DIAGNOSTICS_DIR");
  ::unsetenv("VELANTRIC_DIAGNOSTICS_HISTORY_MIB");
  EXPECT_EQ(config.directory, "/tmp/replay-session-dir");
  EXPECT_EQ(config.session_name, "vask-base");
  EXPECT_EQ(config.build_name, "velantric");
  EXPECT_EQ(config.rom_identity, "abcd");
  EXPECT_EQ(config.checkpoint_budget, 8388608u);
  ASSERT_EQ(config.copied_sidecars.size(), 4u);
  EXPECT_EQ(config.copied_sidecars[0], std::make_pair(std::string("/opt/game/config.ini"), std::string(".config.ini")));
  EXPECT_EQ(config.copied_sidecars[1].second, ".game.toml");
  EXPECT_EQ(config.copied_sidecars[2].first, "/opt/game/mods/state.toml");
  EXPECT_EQ(config.copied_sidecars[3], std::make_pair(std::string("/opt/game/vask.sav"), std::string(".sav")));
  ASSERT_EQ(config.written_sidecars.size(), 1u);
  EXPECT_EQ(config.written_sidecars[0].first, "/opt/game/vask-base.exe\n--frames\n\n300\n");
  EXPECT_EQ(config.written_sidecars[0].second, ".args.txt");

  // With argc zero the name no longer comes from argv, although argv is still set; the directory
  // is the default because the variables were removed above.
  in.argc = 0;
  const velantric::DiagnosticReplayConfig bare = velantric::diagnostic_replay_config(in);
  EXPECT_EQ(bare.session_name, "velantric");
  EXPECT_EQ(bare.directory, "./diagnostics/replays");
}

}  // namespace
