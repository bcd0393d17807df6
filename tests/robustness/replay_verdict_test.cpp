// Playback verdicts on damaged recordings: a segment cut in the middle of a
// line, or with bytes changed, must be reported as a damaged recording
// naming the segment (exit code 5 in a session), never as a divergence of the
// machine or as a fingerprint layout of another build; a real divergence or
// layout difference stays one. Then a seeded mutation pass over recordings.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "../replay/replay_play_support.h"

namespace {

namespace fs = std::filesystem;
using replay_test::Machine;
using replay_test::read_file;
using replay_test::write_file;

class ReplayVerdict : public replay_test::ReplayPlay {};

TEST_F(ReplayVerdict, ARecordingCutMidLineIsDamagedAndNamed) {
  const std::string prefix = record(6);
  const std::string path = segment(prefix, 1);
  const std::string text = read_file(path);
  const size_t fingerprint = text.find("\nH 4 ") + 1;
  const size_t input = text.find("\nI 4 ") + 1;
  const struct {
    const char* what;
    size_t cut_at;
    const char* reason;
  } cases[] = {
      {"in a fingerprint's hash", fingerprint + 12, "fingerprint record cut short or damaged: H 4 "},
      {"after a fingerprint's first hash", fingerprint + 21, "fingerprint record cut short or damaged: H 4 "},
      {"in an input record", input + 9, "invalid input record: I 4 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, text.substr(0, c.cut_at));
    const Outcome out = play(path);
    EXPECT_TRUE(out.failed) << out.err;
    EXPECT_TRUE(out.damaged) << out.err;
    EXPECT_NE(out.err.find(c.reason), std::string::npos) << out.err;
    EXPECT_NE(out.err.find("(damaged recording: " + path + ")"), std::string::npos) << out.err;
    EXPECT_EQ(out.err.find("fingerprint layout differs"), std::string::npos) << out.err;
    EXPECT_GE(out.matched, 3u);  // the frames before the cut
  }
  // A whole line that only lacks its line end is still a cut recording.
  write_file(path, text.substr(0, text.find('\n', fingerprint)));
  const Outcome unterminated = play(path);
  EXPECT_TRUE(unterminated.damaged) << unterminated.err;
}

TEST_F(ReplayVerdict, DivergenceAndAnotherLayoutAreNotDamage) {
  const std::string prefix = record(6);
  Machine diverging;
  diverging.corrupt_at = 3;
  const Outcome diverged = play(segment(prefix, 1), diverging);
  EXPECT_TRUE(diverged.failed);
  EXPECT_FALSE(diverged.damaged) << diverged.err;
  EXPECT_NE(diverged.err.find("FIRST DIVERGENCE after recorded frame "), std::string::npos)
      << diverged.err;
  EXPECT_NE(diverged.err.find("saved the divergent machine to replay-divergence.state"),
            std::string::npos)
      << diverged.err;
  // Saved through the safe replacement: a folder in its place stays a folder.
  fs::remove(dir_ / "replay-divergence.state");
  fs::create_directory(dir_ / "replay-divergence.state");
  const Outcome refused = play(segment(prefix, 1), diverging);
  EXPECT_NE(refused.err.find("the divergent machine was not saved: cannot replace"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "replay-divergence.state"));
  Machine wider;
  wider.extra_regions = 1;
  const Outcome layout = play(segment(prefix, 1), wider);
  EXPECT_TRUE(layout.failed);
  EXPECT_FALSE(layout.damaged) << layout.err;
  EXPECT_NE(layout.err.find("fingerprint layout differs from this build"), std::string::npos)
      << layout.err;
}

// Seeded: 400 recordings with bytes changed, lines dropped or doubled, or
// cut anywhere. Each playback must end by itself with one verdict; a
// damaged one names its segment.
TEST_F(ReplayVerdict, MutatedRecordingsGetOneClearVerdict) {
  const std::string prefix = record(30);
  const std::string path = segment(prefix, 1);
  const std::string segment_text = read_file(path);
  const std::string state = read_file(path + ".state");
  std::mt19937 random(83);
  std::map<std::string, int> verdicts;
  constexpr int kRounds = 400;
  for (int round = 0; round < kRounds; ++round) {
    std::string text = segment_text;
    std::string bytes = state;
    switch (round % 5) {
      case 0:
      case 1: {  // bytes changed in the segment
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) text[random() % text.size()] = static_cast<char>(random() % 256);
        break;
      }
      case 2:  // bytes changed in the checkpoints
        bytes[random() % bytes.size()] = static_cast<char>(random() % 256);
        break;
      case 3: {  // a line dropped or doubled
        const size_t from = text.find('\n', random() % text.size());
        if (from == std::string::npos) break;
        const size_t to = text.find('\n', from + 1);
        if (to == std::string::npos) break;
        const std::string line = text.substr(from + 1, to - from);
        if (random() % 2 == 0) {
          text.erase(from + 1, line.size());
        } else {
          text.insert(from + 1, line);
        }
        break;
      }
      default:  // cut anywhere
        text.resize(random() % text.size());
        break;
    }
    write_file(path, text);
    write_file(path + ".state", bytes);
    const Outcome out = play(path);
    SCOPED_TRACE("round " + std::to_string(round) + "\n" + out.err);
    if (!out.started) {
      ++verdicts["not started"];
      continue;
    }
    ASSERT_TRUE(out.finished || out.failed);
    if (out.finished) {
      EXPECT_NE(out.err.find("replay MATCHED"), std::string::npos);
      ++verdicts["matched"];
    } else if (out.damaged) {
      EXPECT_NE(out.err.find("(damaged recording: " + path + ")"), std::string::npos);
      EXPECT_EQ(out.err.find("fingerprint layout differs"), std::string::npos);
      ++verdicts["damaged"];
    } else {
      EXPECT_NE(out.err.find("replay FAILED"), std::string::npos);
      ++verdicts["diverged or incomplete"];
    }
  }
  std::string counts;
  for (const auto& [verdict, n] : verdicts) counts += " " + verdict + "=" + std::to_string(n);
  std::printf("replay mutation pass: %d recordings:%s\n", kRounds, counts.c_str());
}

}  // namespace
