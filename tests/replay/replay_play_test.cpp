/*
 * Records the small test machine, plays the result back and checks both the outcome flags and the
 * exact text on stderr. An untouched recording must match from its first segment or from a later
 * one. The other tests change one side: the machine, the checkpoint file, the segment text or the
 * path. Hand-written segments then probe the limits of each record type, and random damage checks
 * that a playback which starts also ends with a verdict.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "debug/diagnostic_replay.h"
#include "debug/replay_hash.h"
#include "replay_play_support.h"

namespace {

namespace fs = std::filesystem;
using replay_test::Machine;
using replay_test::read_file;
using replay_test::ReplayPlay;
using replay_test::write_file;

TEST_F(ReplayPlay, RecordingPlaysBackBitForBit) {
  // 700 frames fill a segment of 600 and leave 100 in a second one, so both a segment change and a
  // late start can be tested.
  const std::string prefix = record(700);
  const Outcome whole = play(segment(prefix, 1));
  ASSERT_TRUE(whole.started) << whole.err;
  EXPECT_TRUE(whole.finished) << whole.err;
  EXPECT_FALSE(whole.failed);
  EXPECT_NE(whole.err.find("[velantric:diagnostics] replaying " + segment(prefix, 1)), std::string::npos);
  EXPECT_NE(whole.err.find("replay MATCHED: all 700 recorded frames reproduced bit-identically; the session ended "
                           "normally"),
            std::string::npos)
      << whole.err;

  // Starting at segment 2 loads its checkpoint at frame 600, so only the remaining 100 frames are
  // compared.
  const Outcome later = play(segment(prefix, 2));
  EXPECT_TRUE(later.finished) << later.err;
  EXPECT_NE(later.err.find("replay synchronized to checkpoint (segment 2, frame 600)"), std::string::npos)
      << later.err;
  EXPECT_EQ(later.matched, 100u);
}

TEST_F(ReplayPlay, DamagedCheckpointFails) {
  const std::string prefix = record(20);
  std::string state = read_file(segment(prefix, 1) + ".state");
  // Byte 10 lies past the 8-byte counter, in ram[2]. The size stays right, so only the hash in the
  // S record can reveal the flipped bit, and it must do so before a frame runs.
  state[10] ^= 0x01;
  write_file(segment(prefix, 1) + ".state", state);
  const Outcome out = play(segment(prefix, 1));
  EXPECT_TRUE(out.failed);
  EXPECT_NE(out.err.find("replay FAILED at frame 0: missing or damaged machine checkpoint in segment 1"),
            std::string::npos)
      << out.err;
}

TEST_F(ReplayPlay, ChangedMemoryIsTheFirstDivergence) {
  const std::string prefix = record(30);
  Machine wrong;
  // The wrong byte is written while the counter is 12 and seen in the fingerprint at 13, after the
  // fingerprints for 1 to 12 have matched.
  wrong.corrupt_at = 12;
  const Outcome out = play(segment(prefix, 1), wrong);
  EXPECT_TRUE(out.failed);
  EXPECT_NE(out.err.find("FIRST DIVERGENCE after recorded frame 13 (machine frame 13, 12 frames matched; last "
                         "checkpoint segment 1 frame 0): EWRAM=DIFFERS call-stack=match save=match"),
            std::string::npos)
      << out.err;
  EXPECT_NE(out.err.find("saved the divergent machine to replay-divergence.state"), std::string::npos);
  // The saved file is a full checkpoint: the 8-byte counter and 64 bytes of memory.
  EXPECT_EQ(read_file(dir_ / "replay-divergence.state").size(), 8u + 64u);
  EXPECT_NE(out.err.find("replay FAILED at frame 13: checkpoint mismatch"), std::string::npos);
}

TEST_F(ReplayPlay, BookkeepingDifferenceOnlyNotesThreeTimes) {
  const std::string prefix = record(10);
  Machine drifting;
  // The call stack differs on all ten frames. Each frame still counts as matched, and the note
  // stops after the third so that a long playback does not flood the log.
  drifting.bookkeeping_drift = true;
  const Outcome out = play(segment(prefix, 1), drifting);
  EXPECT_TRUE(out.finished) << out.err;
  EXPECT_EQ(out.matched, 10u);
  std::size_t notes = 0;
  for (std::size_t at = out.err.find("note: frame "); at != std::string::npos; at = out.err.find("note: frame ", at + 1)) {
    ++notes;
  }
  EXPECT_EQ(notes, 3u) << out.err;
  EXPECT_NE(out.err.find("note: frame 1 matches; host bookkeeping differs (call-stack), as expected after a resync"),
            std::string::npos);
}

TEST_F(ReplayPlay, EndingsAndRefusals) {
  const std::string prefix = record(5);
  Machine wider;
  // The save memory counts as a region in the message: EWRAM, call-stack and save make 3, and the
  // extra one makes 4.
  wider.extra_regions = 1;
  const Outcome layout = play(segment(prefix, 1), wider);
  EXPECT_NE(layout.err.find("fingerprint layout differs from this build (3 recorded regions, 4 here)"),
            std::string::npos)
      << layout.err;

  // A session killed after its last input: no H and no E at the end.
  std::string text = read_file(segment(prefix, 1));
  // Erases from the last H record to the end of the text, which leaves I 4 as the final record.
  // The fingerprints H 1 to H 4 remain, hence four matched frames.
  text.erase(text.rfind("H 5 "));
  write_file(segment(prefix, 1), text);
  const Outcome incomplete = play(segment(prefix, 1));
  EXPECT_TRUE(incomplete.failed);
  EXPECT_NE(incomplete.err.find("replay FAILED at frame 5: INCOMPLETE: the final recorded input has no fingerprint"),
            std::string::npos)
      << incomplete.err;
  EXPECT_EQ(incomplete.matched, 4u);

  // The names break the pattern in turn: no number, five digits, a wrong extension with seven
  // digits, and no dash before the number.
  for (const std::string bad : {"x.replay", "x-12345.replay", "x-0000001.rep", "x000001.replay"}) {
    const Outcome out = play(bad);
    EXPECT_FALSE(out.started) << bad;
    EXPECT_NE(out.err.find("replay path must name a <stem>-NNNNNN.replay segment"), std::string::npos) << bad;
  }
  // The name is well formed but the file does not exist; playback declines to start and prints
  // nothing.
  const Outcome missing = play(segment(prefix, 7));
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.err, "");
}

// Bad records: a segment is written by hand around one line under test.
TEST_F(ReplayPlay, BadRecordsAreRefusedWithTheirReason) {
  Machine machine;
  std::vector<std::uint8_t> checkpoint;
  std::string ignored;
  // A fresh machine gives 72 bytes: a zero counter and 64 zero bytes of memory. Every S record
  // below refers to this state.
  machine.host().save_checkpoint(checkpoint, ignored);
  const std::string state(checkpoint.begin(), checkpoint.end());
  char hash[17];
  // Sixteen digits and the terminating zero fill the 17 bytes; leading zeros are kept because the
  // record needs full width.
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(velantric::debug::replay_hash(state.data(), state.size())));
  const std::string good_header = "VELANTRIC-REPLAY 1\nBUILD 0123456789ab 00112233445566ff vask\nROM abcd\nSEGMENT 1 0\n";
  const std::string good_s = "S 0 72 " + std::string(hash) + " C\n";
  // The large negative number is the smallest int64_t, which stands for no clock value; -1 means
  // no solar sensor.
  const std::string good_i = "I 0 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 l\n";
  struct Case {
    std::string header, s, i;
    const char* reason;
  };
  const std::string h = hash;
  // Each case spoils one part and keeps the rest valid, mostly one step past a limit. The
  // checkpoint size may not be 0 or 64 MiB + 1, and offset 4096 lies beyond the 72-byte state
  // file. Keys end at 03ff and solar at 255. A view must equal 240x160 plus its margins: 240 + 5 +
  // 4 is 249, not 250. The sums 240 + 521 + 520 = 1281 and 160 + 352 + 353 = 865 do agree, so
  // those two cases test the size limit alone.
  const Case cases[] = {
      {"VELANTRIC-REPLAY 2\n" + good_header.substr(19), good_s, good_i, "invalid or truncated replay header in "},
      {good_header.substr(0, good_header.find("ROM")) + "ROM beef\nSEGMENT 1 0\n", good_s, good_i,
       "recorded ROM beef differs from the loaded ROM abcd"},
      {good_header, "S 0 72 C\n", good_i, "invalid checkpoint record: S 0 72 C"},
      {good_header, "S 0 72 " + h + " X\n", good_i, "invalid checkpoint record: "},
      {good_header, "S 0 0 " + h + " C\n", good_i, "invalid checkpoint record: "},
      {good_header, "S 0 67108865 " + h + " C\n", good_i, "invalid checkpoint record: "},
      {good_header, "S 4096 72 " + h + " C\n", good_i, "missing or damaged machine checkpoint in segment 1"},
      {good_header, good_s, "I 0 03ff 0 -1 -9223372036854775808 240 160 0 0 0\n", "invalid input record: "},
      {good_header, good_s, "I 0 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 x\n", "invalid input record: "},
      {good_header, good_s, "I 0 0400 0 -1 -9223372036854775808 240 160 0 0 0 0 l\n", "invalid input record: "},
      {good_header, good_s, "I 0 03ff 0 256 -9223372036854775808 240 160 0 0 0 0 l\n", "invalid input record: "},
      {good_header, good_s, "I 0 03ff 0 -1 -9223372036854775808 239 160 0 0 0 0 l\n", "invalid input record: "},
      {good_header, good_s, "I 0 03ff 0 -1 -9223372036854775808 250 160 5 4 0 0 l\n", "invalid input record: "},
      {good_header, good_s, "I 0 03ff 0 -1 -9223372036854775808 1281 160 521 520 0 0 l\n",
       "invalid input record: "},
      {good_header, good_s, "I 0 03ff 0 -1 -9223372036854775808 240 865 0 0 352 353 l\n", "invalid input record: "},
      {good_header, good_s, "Z 1\n", "unexpected record: Z 1"},
      {good_header, "", good_i, "segment 1 does not begin with a machine checkpoint"},
  };
  const std::string path = (dir_ / "hand-000001.replay").string();
  for (const Case& c : cases) {
    // With an empty S line the T record comes first, which is the case of a segment that does not
    // begin with a checkpoint.
    write_file(path, c.header + c.s + "T 1 2 3 4 5\n" + c.i + "E 1\n");
    write_file(path + ".state", state);
    const Outcome out = play(path);
    EXPECT_TRUE(out.failed) << c.reason << "\n" << out.err;
    EXPECT_NE(out.err.find(std::string("replay FAILED at frame 0: ") + c.reason), std::string::npos)
        << c.reason << "\n" << out.err;
  }

  // A different build only warns, and the largest view is accepted.
  write_file(path, "VELANTRIC-REPLAY 1\nBUILD other 1 vask\nROM abcd\nSEGMENT 1 0\n" + good_s +
                       "I 0 03ff 0 -1 -9223372036854775808 1280 864 520 520 352 352 l\nX 1\nE 1\n");
  // The margins add up to the limits: 240 + 520 + 520 = 1280 and 160 + 352 + 352 = 864. X 1 takes
  // the place of H 1, so the frame without a fingerprint is not reported as incomplete.
  const Outcome warned = play(path);
  EXPECT_TRUE(warned.finished) << warned.err;
  EXPECT_NE(warned.err.find("WARNING: recorded BUILD other 1 vask; replaying with BUILD 0123456789ab "
                            "00112233445566ff. A divergence may be a build difference."),
            std::string::npos)
      << warned.err;
}

TEST_F(ReplayPlay, MutatedRecordingsEndCleanly) {
  const std::string prefix = record(40);
  const std::string segment_text = read_file(segment(prefix, 1));
  const std::string state = read_file(segment(prefix, 1) + ".state");
  // A fixed seed makes the same damage on every run, so the round number in a failure message is
  // enough to repeat it.
  std::mt19937 random(47);
  for (int round = 0; round < 60; ++round) {
    std::string text = segment_text;
    std::string bytes = state;
    // Rounds 2, 5, 8 and so on damage the checkpoint; the others damage the segment text.
    std::string& target = round % 3 == 2 ? bytes : text;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) {
      // The new byte may equal the old one or land where it does no harm, so a matched playback is
      // as acceptable as a failed one.
      target[random() % target.size()] = static_cast<char>(random() % 256);
    }
    // The remainder is always below the old length, so this really shortens the text, possibly to
    // nothing.
    if (round % 7 == 0) text.resize(random() % text.size());
    write_file(segment(prefix, 1), text);
    write_file(segment(prefix, 1) + ".state", bytes);
    const Outcome out = play(segment(prefix, 1));
    // Damage to the opening part may make playback refuse to start, which also counts as a clean
    // end.
    if (!out.started) continue;
    EXPECT_TRUE(out.finished || out.failed) << "round " << round << "\n" << out.err;
    const bool reported = out.err.find("replay MATCHED") != std::string::npos ||
                          out.err.find("replay FAILED") != std::string::npos;
    EXPECT_TRUE(reported) << "round " << round << "\n" << out.err;
  }
}

}  // namespace
