/*
 * Pins how the replay switch is read from an INI file and what shape the engine revision string
 * may have. The switch cases rewrite one temporary file and compare the parsed result with a
 * fallback that applies when the file gives no answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "debug/engine_revision.h"
#include "host/diagnostic_setting.h"

namespace {

namespace fs = std::filesystem;

TEST(ReplaySetting, ReadsTheDiagnosticsSwitch) {
  struct Case {
    const char* contents;
    bool fallback;
    bool expected;
  };
  // Only the exact value 0, after trimming, turns capture off; "00", "false" and an empty value
  // turn it on, and the last assignment in the section wins. Names are case-sensitive. Where the
  // file should decide, the fallback is mostly the opposite of the expected result, so returning
  // it by mistake would fail.
  const Case cases[] = {
      {"[Diagnostics]\nreplay_capture=0\n", true, false},
      {"[Diagnostics]\r\n  replay_capture  =  0  \r\n", true, false},
      {"[ Diagnostics ]\nreplay_capture = 0\n", true, false},
      {"[Diagnostics]\nreplay_capture=1\n", false, true},
      {"[Diagnostics]\nreplay_capture=yes\n", false, true},
      {"[Diagnostics]\nreplay_capture=false\n", false, true},
      {"[Diagnostics]\nreplay_capture=00\n", false, true},
      {"[Diagnostics]\nreplay_capture=\n", false, true},
      {"[Diagnostics]\nreplay_capture=0\nreplay_capture=1\n", false, true},
      {"[Diagnostics]\nreplay_capture=1\nreplay_capture=0\n", true, false},
      {"[Video]\nreplay_capture=0\n", true, true},
      {"[diagnostics]\nreplay_capture=0\n", true, true},
      {"replay_capture=0\n[Diagnostics]\n", true, true},
      {"[Diagnostics]\n# replay_capture=0\n; replay_capture=0\nreplay_capture\n", true, true},
      {"[Diagnostics]\nReplay_Capture=0\n", true, true},
      {"[Diagnostics\nreplay_capture=0\n", true, false},
      {"[Diagnostics]\nreplay_capture=0\n[Video]\nreplay_capture=1\n", true, false},
      {"", false, false},
  };
  const fs::path path = fs::path(testing::TempDir()) / "replay_setting_config.ini";
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read back; binary mode keeps the \r\n cases intact.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
    EXPECT_EQ(velantric::diagnostic_replay_setting(path.string(), c.fallback), c.expected) << c.contents;
  }
  // With the file gone, both fallback values must come back unchanged.
  fs::remove(path);
  EXPECT_TRUE(velantric::diagnostic_replay_setting(path.string(), true));
  EXPECT_FALSE(velantric::diagnostic_replay_setting(path.string(), false));
}

TEST(ReplaySetting, EngineRevisionIsOneWord) {
  const std::string revision = velantric::diagnostic_engine_revision();
  ASSERT_FALSE(revision.empty());
  EXPECT_EQ(revision.find_first_of(" \t\r\n"), std::string::npos) << revision;
  if (revision != "unknown") {
    // Must stop the test on a short string, because substr(12) below throws when the start lies
    // past the end.
    ASSERT_GE(revision.size(), 12u) << revision;
    EXPECT_EQ(revision.substr(0, 12).find_first_not_of("0123456789abcdef"), std::string::npos) << revision;
    const std::string marker = revision.substr(12);
    EXPECT_TRUE(marker.empty() || marker == "-dirty") << revision;
  }
}

}  // namespace
