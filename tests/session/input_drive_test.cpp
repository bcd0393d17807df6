// Key drivers without a player: the recording reader and its refusals, the
// replay's frame lookup, the assist script's parser and pump counting, and
// the demo key patterns at the frames where they switch.
#include "session/input_drive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "session_test_util.h"

namespace {

using velantric::AssistRequests;
using velantric::AssistScript;
using velantric::AssistScriptEvent;
using velantric::InputReplay;
using velantric::InputTraceEvent;
using velantric::parse_assist_script;
using velantric::parse_input_trace;

// Shared by both directions: the reader must skip these two comment lines, and the recorder must
// write exactly them before its first record.
const char kHeader[] = "# velantric-keyinput-v1\n# frame,keyinput_active_low\n";

TEST(InputTraceReader, RefusesBadLinesWithTheirText) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The refusals cover the 0x prefix in lower case only, keys above the ten bits of 0x3FF, a value
  // that would wrap to 0 if cut to 32 bits, a frame number lower than the one before, a frame too
  // large for 64 bits, signs, a wrong separator and missing digits. Input holding only comments
  // and blank lines is refused by file name instead, since no line is at fault.
  const Case cases[] = {
      {"5,0X03FF\n", "invalid input trace line: 5,0X03FF"},
      {"5,0x400\n", "invalid input trace line: 5,0x400"},
      {"5,0x100000000\n", "invalid input trace line: 5,0x100000000"},
      {"10,0x3FF\n9,0x3FE\n", "invalid input trace line: 9,0x3FE"},
      {"123456789012345678901,0x3FF\n", "invalid input trace line: 123456789012345678901,0x3FF"},
      {"-1,0x3FF\n", "invalid input trace line: -1,0x3FF"},
      {"5;0x3FF\n", "invalid input trace line: 5;0x3FF"},
      {"5,0x\n", "invalid input trace line: 5,0x"},
      {"5,0x-1\n", "invalid input trace line: 5,0x-1"},
      {"\n# only comments\n\n", "input trace has no events: keys.txt"},
      {"", "input trace has no events: keys.txt"},
  };
  for (const Case& c : cases) {
    std::vector<InputTraceEvent> events;
    std::string error;
    EXPECT_FALSE(parse_input_trace(std::string(kHeader) + c.body, "keys.txt", &events, &error))
        << c.body;
    EXPECT_EQ(error, c.error) << c.body;
  }
}

// A frame may repeat, as 7 does here, and both records are kept in file order; InputReplay relies
// on that order to let the later one win. The last line uses the largest 64-bit frame number,
// which must still be accepted.
TEST(InputTraceReader, AcceptsEitherHexCaseTrailingTextAndRepeatedFrames) {
  std::vector<InputTraceEvent> events;
  std::string error;
  ASSERT_TRUE(parse_input_trace(std::string(kHeader) +
                                    "0,0x03ff\n7,0x03FE trailing\r\n7,0x2fd\n18446744073709551615,0x0\n",
                                "keys.txt", &events, &error))
      << error;
  // Fatal, because the checks below index the vector up to 3.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].keys, 0x3FF);
  EXPECT_EQ(events[1].frame, 7u);
  EXPECT_EQ(events[1].keys, 0x3FE);
  EXPECT_EQ(events[2].keys, 0x2FD);
  EXPECT_EQ(events[3].frame, 18446744073709551615ull);
}

TEST(InputReplayTest, LeavesEarlyFramesAloneAndTheLastRecordOfAFrameWins) {
  InputReplay replay;
  replay.start({{100, 0x3FE}, {150, 0x3FD}, {150, 0x3FB}, {400, 0x37F}});
  // Before the first record there is no value at all, which a caller can tell apart from 0x3FF, no
  // key pressed.
  for (uint64_t f = 0; f < 100; ++f) EXPECT_FALSE(replay.keys_at(f).has_value()) << f;
  EXPECT_EQ(replay.keys_at(100), 0x3FE);
  EXPECT_EQ(replay.keys_at(149), 0x3FE);
  // Of the two records at 150 the second counts. A value then holds until the next record, here up
  // to 399, and the last one holds without end.
  EXPECT_EQ(replay.keys_at(150), 0x3FB);
  EXPECT_EQ(replay.keys_at(399), 0x3FB);
  EXPECT_EQ(replay.keys_at(10000), 0x37F);
}

// Random damage to a valid recording: the reader either accepts events that
// keep its promises or names a line or the file; it never crashes.
TEST(InputTraceReader, SurvivesRandomDamage) {
  const std::string valid =
      std::string(kHeader) + "0,0x03FF\n12,0x03FE\n12,0x03FC\n300,0x01FF\n9000,0x0000\n";
  const std::string alphabet = "0123456789abcdefxX,#\n\r -;:";
  // The fixed seed makes every run try the same texts, so a failing round can be repeated.
  std::mt19937 rng(38);
  for (int round = 0; round < 5000; ++round) {
    std::string text = valid;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which is valid for an insertion at the end; erasing and
      // replacing check for it and then do nothing.
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          // A replacement can be any byte, including zero and values outside ASCII, which the
          // alphabet for insertions does not offer.
          if (at < text.size()) text[at] = static_cast<char>(rng() % 256);
      }
    }
    std::vector<InputTraceEvent> events;
    std::string error;
    if (parse_input_trace(text, "damaged.txt", &events, &error)) {
      ASSERT_FALSE(events.empty());
      for (size_t i = 0; i < events.size(); ++i) {
        // What replay needs from accepted events: keys within ten bits, and frames that never go
        // backwards, though they may repeat.
        ASSERT_LT(events[i].keys, 0x400);
        if (i > 0) {
          ASSERT_GE(events[i].frame, events[i - 1].frame);
        }
      }
    } else {
      // rfind with start position 0 can only match at the front, so this tests for a prefix.
      ASSERT_TRUE(error.rfind("invalid input trace line: ", 0) == 0 ||
                  error == "input trace has no events: damaged.txt")
          << error;
    }
  }
}

TEST(AssistScriptParser, RefusesTheBadPart) {
  struct Case {
    const char* script;
    const char* bad;
  };
  // Pumps count from 1, so 0 is refused, and they may not decrease. Slots run from 1 to 10 with
  // nothing after the number, and save or load needs one. An empty part between or before
  // separators is refused too, and the refused part is then the empty text.
  const Case cases[] = {
      {"0:save1", "0:save1"},
      {"20:fast_on;10:fast_off", "10:fast_off"},
      {"5:save11", "5:save11"},
      {"5:save0", "5:save0"},
      {"5:save3x", "5:save3x"},
      {"5:load", "5:load"},
      {"5:fast_on;;9:rewind", ""},
      {"5 :rewind", "5 :rewind"},
      {"x5:rewind", "x5:rewind"},
      {"5:jump", "5:jump"},
      {"rewind", "rewind"},
      {";", ""},
  };
  for (const Case& c : cases) {
    std::vector<AssistScriptEvent> events;
    // Filled beforehand so that an empty refused part can be told from one that was never written.
    std::string bad = "unset";
    EXPECT_FALSE(parse_assist_script(c.script, &events, &bad)) << c.script;
    EXPECT_EQ(bad, c.bad) << c.script;
  }
}

TEST(AssistScriptParser, ReadsEveryActionAndATrailingSeparator) {
  std::vector<AssistScriptEvent> events;
  std::string bad;
  ASSERT_TRUE(parse_assist_script("1:fast_on;10:save3;10:load10;12:rewind;12:fast_off;", &events,
                                  &bad))
      << bad;
  // The separator at the end adds no sixth event, unlike the empty parts refused above.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].action, velantric::kAssistFastOn);
  EXPECT_EQ(events[1].action, velantric::kAssistSave);
  EXPECT_EQ(events[1].slot, 3);
  EXPECT_EQ(events[2].action, velantric::kAssistLoad);
  EXPECT_EQ(events[2].slot, 10);
  // The text keeps the action as written, slot included; it matches the form printed in the
  // assist_script_event lines.
  EXPECT_EQ(events[2].text, "load10");
  EXPECT_EQ(events[3].action, velantric::kAssistRewind);
  EXPECT_EQ(events[4].pump, 12u);
}

// Random damage to a valid script: either events that keep the parser's
// promises or a refused part taken from the text.
TEST(AssistScriptParser, SurvivesRandomDamage) {
  const std::string valid = "1:fast_on;10:save3;10:load10;12:rewind;40:fast_off;";
  const std::string alphabet = "0123456789:;savelodfast_onrewind x";
  std::mt19937 rng(3132);
  for (int round = 0; round < 5000; ++round) {
    std::string text = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % (text.size() + 1);
      // Half of the edits insert, the others erase. An erasure that falls on the end of the text
      // changes nothing, so a round may see fewer edits than drawn.
      if (rng() % 2 == 0) {
        text.insert(at, 1, alphabet[rng() % alphabet.size()]);
      } else if (at < text.size()) {
        text.erase(at, 1);
      }
    }
    std::vector<AssistScriptEvent> events;
    std::string bad;
    if (parse_assist_script(text, &events, &bad)) {
      for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_GE(events[i].pump, 1u) << text;
        if (i > 0) {
          ASSERT_GE(events[i].pump, events[i - 1].pump) << text;
        }
        // Both directions are checked: save and load must have a slot from 1 to 10, and the other
        // actions must not carry one in that range.
        const bool slot_action =
            events[i].action == velantric::kAssistSave || events[i].action == velantric::kAssistLoad;
        ASSERT_EQ(slot_action, events[i].slot >= 1 && events[i].slot <= 10) << text;
      }
    } else {
      // The refused part has to be a piece of the input. An empty part is found in every text, so
      // it passes as well.
      ASSERT_NE(text.find(bad), std::string::npos) << text;
    }
  }
}

TEST(AssistScriptTest, AppliesEventsOnceAtTheirPumpInScriptOrder) {
  std::vector<AssistScriptEvent> events;
  std::string bad;
  ASSERT_TRUE(parse_assist_script("2:fast_on;10:save3;10:load3;11:fast_off", &events, &bad));
  AssistScript script;
  script.start(std::move(events));
  std::vector<AssistRequests> pumps;
  ::testing::internal::CaptureStdout();
  // The first call is pump 1, so pumps[i] holds the answer of pump i + 1, and the events at pump
  // 10 appear in pumps[9].
  for (int i = 0; i < 12; ++i) pumps.push_back(script.pump());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "assist_script_event pump=2 action=fast_on\n"
            "assist_script_event pump=10 action=save3\n"
            "assist_script_event pump=10 action=load3\n"
            "assist_script_event pump=11 action=fast_off\n");
  EXPECT_FALSE(pumps[0].fast_forward);
  EXPECT_TRUE(pumps[1].fast_forward);
  // Fast forward is a state: switched on at pump 2, it is still set at pump 10 and ends at 11. The
  // slots are single requests and are back to 0 one pump later.
  EXPECT_TRUE(pumps[9].fast_forward);
  EXPECT_EQ(pumps[9].save_slot, 3);
  EXPECT_EQ(pumps[9].load_slot, 3);
  EXPECT_EQ(pumps[10].save_slot, 0);
  EXPECT_FALSE(pumps[10].fast_forward);
}

TEST(DemoKeys, PatternsSwitchAtTheirFrames) {
  struct Case {
    const char* mode;
    uint64_t frame;
    // Active low, so a cleared bit is a pressed key: 0x3ED is 0x3FF without 0x010 and 0x002, Right
    // and B. 0x3FF means nothing is held.
    uint16_t keys;
  };
  const Case cases[] = {
      // The button pattern: Right pressed at 8,988; nothing on odd sixths.
      {"campaign-clear", 8988, 0x3EF},
      {"campaign-clear", 8999, 0x3FF},
      // The safe pattern: Right and B at its start, Right alone later.
      {"campaign-clear", 9000, 0x3ED},
      {"campaign-clear", 14499, 0x3EF},
      // The boss strategy "kervo_attempt" from 14,500: nothing, then A, A+R.
      {"campaign-clear", 14500, 0x3FF},
      {"campaign-clear", 14518, 0x3FE},
      {"campaign-clear", 14530, 0x2FE},
      {"campaign-safe", 14500, 0x3ED},
      {"campaign-traverse", 9000, 0x1ED},
      {"campaign-combat", 9030, 0x1EE},
      {"campaign", 9180, 0x37E},
      {"walk", 0, 0x3EE},
      {"walk", 180, 0x37E},
      {"anything", 0, 0x3F7},
      {"anything", 6, 0x3FF},
  };
  for (const Case& c : cases) {
    // The strategy is passed with every mode, but it does not decide them all: at 14,500
    // campaign-clear gives its empty start, while campaign-safe still holds Right and B.
    EXPECT_EQ(velantric::demo_keys(c.mode, "kervo_attempt", c.frame), c.keys)
        << c.mode << " at " << c.frame;
  }
}

TEST(DemoKeys, BossStrategies) {
  struct Case {
    const char* strategy;
    uint64_t a;
    // The same active-low form: 0x3FC is A and B, 0x3DD is Left and B. The unknown name \"other\"
    // also yields keys, 0x3EC for Right, A and B.
    uint16_t keys;
  };
  const Case cases[] = {
      {"jump_fire", 20, 0x3FC},          {"stand_fire", 20, 0x3FD},
      {"jump_slash", 32, 0x3FC},         {"charge_jump", 70, 0x3FD},
      {"retreat_jump_fire", 0, 0x3DD},   {"vanth_jump", 31, 0x2FE},
      {"vanth_charge_jump", 31, 0x2FE},  {"other", 21, 0x3EC},
      {"kervo_attempt", 5500, 0x3EF},    {"kervo_attempt", 5554, 0x3FE},
      {"kervo_attempt", 6230, 0x2FE},    {"kervo_attempt", 9700, 0x3FE},
      {"kervo_attempt", 9820 + 60, 0x3ED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velantric::boss_strategy_keys(c.strategy, c.a), c.keys)
        << c.strategy << " at " << c.a;
  }
}

TEST(InputRecorderTest, WritesTheHeaderAndOneRecordPerChange) {
  const std::filesystem::path path = session_test::scratch_dir() / "keys.txt";
  {
    // The inner block ends the recorder's life before the file is read, so the comparison does not
    // depend on when records reach the disk.
    velantric::InputRecorder recorder;
    ASSERT_TRUE(recorder.open(path.string()));
    recorder.record(3, 0x3FF, 0x3FF);
    recorder.record(4, 0x3FF, 0x3FF);
    // A key counts as pressed if either value has its bit cleared: 0x3FE with 0x3FF gives 0x3FE,
    // then 0x3FF with 0x3FD gives 0x3FD. Frame 7 combines to 0x3FD again and adds no line, as
    // frame 4 did.
    recorder.record(5, 0x3FE, 0x3FF);
    recorder.record(6, 0x3FF, 0x3FD);
    recorder.record(7, 0xFFFF, 0x3FD);
  }
  const std::vector<uint8_t> bytes = session_test::read_bytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            std::string(kHeader) + "3,0x03FF\n5,0x03FE\n6,0x03FD\n");
}

// A device that takes no data: every record fails, reported at the 1st,
// 2nd, 4th and 8th failure.
TEST(InputRecorderTest, FailedWritesAreReportedAtPowersOfTwo) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  velantric::InputRecorder recorder;
  // Opening this device succeeds; it is the writes that fail, as on a full disk.
  ASSERT_TRUE(recorder.open("/dev/full"));
  ::testing::internal::CaptureStderr();
  // The keys differ in each of the nine calls, from 0x3FF down to 0x3F7, so every call has a
  // change to write. The ninth failure stays silent because 9 is not a power of two.
  for (uint16_t i = 0; i < 9; ++i) recorder.record(i, static_cast<uint16_t>(0x3FF - i), 0x3FF);
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::string want;
  for (const char* n : {"1", "2", "4", "8"}) {
    want += std::string("[velantric:runtime] input trace write failed: /dev/full (") + n +
            " times)\n";
  }
  EXPECT_EQ(err, want);
}

}  // namespace
