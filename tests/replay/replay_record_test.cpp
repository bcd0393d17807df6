#include "debug/diagnostic_replay.h"

#include <gtest/gtest.h>

#include "replay_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velantric::DiagnosticReplay;
using velantric::DiagnosticReplayConfig;
using velantric::DiagnosticReplayHost;

// A file that can't be opened gives an empty list, so callers check the size before they index.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The number of records of one kind (the header lines are not records).
int count_prefix(const std::vector<std::string>& lines, char kind) {
  int n = 0;
  // Starts after the four header lines; otherwise "SEGMENT" would be counted as an S record.
  for (std::size_t i = 4; i < lines.size(); ++i) n += !lines[i].empty() && lines[i][0] == kind;
  return n;
}

// Whether `line` is `prefix` followed by `hashes` fields of 16 lower-case
// hexadecimal digits (each after one space) and then `suffix`.
bool hashed_line(const std::string& line, const std::string& prefix, int hashes, const std::string& suffix = "") {
  if (line.rfind(prefix, 0) != 0) return false;
  std::size_t at = prefix.size();
  for (int i = 0; i < hashes; ++i) {
    // The length is tested first, so neither this index nor the loop below reads past the end of a
    // short line.
    if (at + 17 > line.size() || line[at] != ' ') return false;
    for (std::size_t j = at + 1; j < at + 17; ++j) {
      if (std::string("0123456789abcdef").find(line[j]) == std::string::npos) return false;
    }
    at += 17;
  }
  // Nothing but the suffix may remain. For "S 0 100" with one hash the prefix takes 7 characters
  // and the field 17, so " C" must start at 24.
  return line.substr(at) == suffix;
}

bool digits_after(const std::string& line, const std::string& prefix) {
  // At least one digit is required: with nothing after the prefix the search for a non-digit would
  // also find none.
  return line.rfind(prefix, 0) == 0 && line.size() > prefix.size() &&
         line.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

// The numbers that follow each occurrence of `marker` in `text`.
std::vector<unsigned long long> numbers_after(const std::string& text, const std::string& marker) {
  std::vector<unsigned long long> numbers;
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    // Parsing stops at the first non-digit and gives 0 if there is no digit, so for a marker
    // followed by text only the number of entries has meaning.
    numbers.push_back(std::strtoull(text.c_str() + at + marker.size(), nullptr, 10));
  }
  return numbers;
}

// A session stand-in: a frame counter, a state epoch, memory regions of a
// chosen size and a checkpoint of a chosen size.
struct FakeSession {
  std::uint64_t counter = 0;
  // A change tells the recorder that the state was replaced, so the running frame can't be
  // fingerprinted as a normal one.
  std::uint64_t epoch = 0;
  std::uint64_t save_generation = 0;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(64, 0x11);
  std::vector<std::uint8_t> save = std::vector<std::uint8_t>(16, 0xFF);
  std::size_t checkpoint_size = 100;
  int stopped_calls = 0;

  // Supplies only what recording needs; the callbacks that load or inject stay unset. They capture
  // this session by address, so it must outlive the recording.
  DiagnosticReplayHost host() {
    DiagnosticReplayHost h;
    h.frame_counter = [this] { return counter; };
    h.state_epoch = [this] { return epoch; };
    h.save_checkpoint = [this](std::vector<std::uint8_t>& out, std::string&) {
      out.assign(checkpoint_size, static_cast<std::uint8_t>(counter));
      return true;
    };
    h.timing_text = [] { return std::string("10 20 30 40 -5"); };
    h.fingerprint_regions = [this](std::vector<velantric::DiagnosticRegion>& regions) {
      // The call-stack region borrows the first four bytes of ram, so ram must never be smaller
      // than that.
      regions = {{"EWRAM", ram.data(), ram.size(), false}, {"call-stack", ram.data(), 4, true}};
    };
    h.save_memory = [this](std::vector<std::uint8_t>& out) { out = save; };
    h.save_generation = [this] { return save_generation; };
    h.capture_input = [](velantric::DiagnosticFrameInput& in) { in.keyinput = 0x3FE; };
    h.active_natives = [] { return std::string("1f 2a"); };
    h.capture_stopped = [this] { ++stopped_calls; };
    return h;
  }

  // One frame as the session runs it: the boundary, then the guest frame.
  void run_frame(DiagnosticReplay& replay) {
    // This order means input k is recorded with the counter at k, and its fingerprint H k+1 at the
    // next boundary.
    replay.frame_end();
    replay.frame_begin('l');
    ++counter;
  }
};

class ReplayRecord : public replay_test::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // The directory is removed so that the recorder has to create it.
    fs::remove_all(dir_);
    config_.directory = dir_.string();
    config_.session_name = "vask-test";
    config_.engine_revision = "0123456789ab";
    // An empty hash appears as "unknown" in the BUILD line.
    config_.executable_hash = "";
    config_.build_name = "vask";
    config_.rom_identity = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  }
  std::string segment(const DiagnosticReplay& replay, unsigned n) const {
    return replay_test::segment_name(replay.session_prefix(), n);
  }

  DiagnosticReplayConfig config_;
  FakeSession session_;
};

TEST_F(ReplayRecord, SegmentsHoldHeaderCheckpointNativesAndFrames) {
  DiagnosticReplay replay;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(replay.start_recording(config_, session_.host()));
  // One frame more than the 600 a segment holds, so a second segment opens with a single frame in
  // it.
  for (int i = 0; i < 601; ++i) session_.run_frame(replay);
  replay.frame_end();
  replay.shutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[velantric:diagnostics] recording " + segment(replay, 1) +
                     " (background writer; up to one hour, 256 MiB checkpoint budget"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("replay saved: " + replay.session_prefix() + "-*.replay (segments 1..2, gaps=0)"),
            std::string::npos)
      << err;

  const auto first = read_lines(segment(replay, 1));
  ASSERT_GE(first.size(), 9u);
  EXPECT_EQ(first[0], "VELANTRIC-REPLAY 1");
  EXPECT_EQ(first[1], "BUILD 0123456789ab unknown vask");
  EXPECT_EQ(first[2], "ROM da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_TRUE(digits_after(first[3], "SEGMENT 1 ")) << first[3];
  EXPECT_TRUE(hashed_line(first[4], "S 0 100", 1, " C")) << first[4];
  EXPECT_EQ(first[5], "T 10 20 30 40 -5");
  EXPECT_EQ(first[6], "N 1f 2a");
  EXPECT_EQ(first[7], "I 0 03fe 0 -1 -9223372036854775808 240 160 0 0 0 0 l");
  // The three hashes are for EWRAM, the call stack and the save memory.
  EXPECT_TRUE(hashed_line(first[8], "H 1", 3)) << first[8];
  EXPECT_EQ(count_prefix(first, 'I'), 600);
  EXPECT_EQ(count_prefix(first, 'H'), 600);
  EXPECT_EQ(fs::file_size(segment(replay, 1) + ".state"), 100u);

  const auto second = read_lines(segment(replay, 2));
  ASSERT_GE(second.size(), 8u);
  EXPECT_TRUE(digits_after(second[3], "SEGMENT 2 ")) << second[3];
  // Frame numbers run on across segments, while the header and checkpoint records take the first
  // seven lines again.
  EXPECT_EQ(second[7].rfind("I 600 ", 0), 0u) << second[7];
  EXPECT_EQ(second.back(), "E 601");
}

TEST_F(ReplayRecord, ReplacedStateGivesXThenAnRCheckpoint) {
  DiagnosticReplay replay;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(replay.start_recording(config_, session_.host()));
  session_.run_frame(replay);
  session_.run_frame(replay);
  ++session_.epoch;  // a state load during frame 2
  session_.run_frame(replay);
  session_.run_frame(replay);
  // There is no closing frame_end, so the input of frame 3 gets no H 4 and the end record follows
  // it directly.
  replay.shutdown();
  testing::internal::GetCapturedStderr();
  auto lines = read_lines(segment(replay, 1));
  // Drops the four header lines and the first S, T and N records, so the list starts at frame 0's
  // input.
  lines.erase(lines.begin(), lines.begin() + 7);
  const std::vector<std::string> kinds = {"I 0 ", "H 1 ", "I 1 ", "X 2", "S 100 100 ", "T 10 20 30 40 -5",
                                          "I 2 ", "H 3 ", "I 3 ", "E 4"};
  ASSERT_EQ(lines.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(lines[i].rfind(kinds[i], 0), 0u) << lines[i];
  EXPECT_EQ(lines[3], "X 2");
  // The first number is the offset in the state file: the opening checkpoint holds bytes 0 to 99,
  // so the second starts at 100. R marks the resync, where a normal segment start has C.
  EXPECT_TRUE(hashed_line(lines[4], "S 100 100", 1, " R")) << lines[4];
}

TEST_F(ReplayRecord, RepeatedBoundaryWritesNothing) {
  DiagnosticReplay replay;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(replay.start_recording(config_, session_.host()));
  EXPECT_FALSE(replay.repeated_boundary());
  session_.run_frame(replay);
  // The counter has moved to 1 since the last boundary, so the next one is new.
  EXPECT_FALSE(replay.repeated_boundary());
  replay.frame_end();
  replay.frame_begin('h');
  // Boundary 1 has now been handled and the counter has not moved, so seeing it again would be a
  // repeat.
  EXPECT_TRUE(replay.repeated_boundary());
  // The same boundary seen again (present hook and runner loop both).
  replay.frame_end();
  replay.frame_begin('l');
  EXPECT_TRUE(replay.repeated_boundary());
  ++session_.counter;
  session_.run_frame(replay);
  replay.shutdown();
  testing::internal::GetCapturedStderr();
  const auto lines = read_lines(segment(replay, 1));
  // The inputs are for frames 0, 1 and 2. Only H 1 and H 2 exist, since shutdown comes before the
  // boundary that would close frame 2.
  EXPECT_EQ(count_prefix(lines, 'I'), 3);
  EXPECT_EQ(count_prefix(lines, 'H'), 2);
  EXPECT_EQ(count_prefix(lines, 'S'), 1);
}

TEST_F(ReplayRecord, OversizedCheckpointStopsRecordingOnce) {
  // Exactly the limit is already too large. Starting still succeeds, because the checkpoint is
  // first taken at a frame boundary.
  session_.checkpoint_size = DiagnosticReplay::kMaxCheckpoint;
  DiagnosticReplay replay;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(replay.start_recording(config_, session_.host()));
  session_.run_frame(replay);
  session_.run_frame(replay);
  EXPECT_FALSE(replay.recording);
  // Recording has already ended, so this reason must not be printed and the host must not be told
  // a second time.
  replay.stop_recording("second stop");
  replay.shutdown();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string stopped =
      "[velantric:diagnostics] replay capture stopped: machine checkpoint exceeds the replay queue\n";
  EXPECT_NE(err.find(stopped), std::string::npos) << err;
  // Searches behind the first message, so any second stop message would be found.
  EXPECT_EQ(err.find("replay capture stopped", err.find(stopped) + stopped.size()), std::string::npos) << err;
  EXPECT_EQ(err.find("replay saved"), std::string::npos) << err;
  EXPECT_EQ(session_.stopped_calls, 1);
}

TEST_F(ReplayRecord, LiveHistoryIsBoundedBySegmentsAndBudget) {
  struct Case {
    const char* what;
    std::uint64_t budget;
    int frames;
    unsigned gone_up_to;  // segments 1..gone_up_to are evicted
    unsigned current;
  };
  // A segment holds 600 frames, so 360 * 600 + 1 frames open segment 361 and push out segment 1.
  // In the second case two checkpoints of 100 bytes exceed the budget of 150, so each new segment
  // evicts the one before it and only segment 4 is left.
  const Case cases[] = {
      {"361 segments evict the first", std::uint64_t{256} << 20, 360 * 600 + 1, 1, 361},
      {"a budget below two checkpoints keeps the current one", 150, 3 * 600 + 1, 3, 4},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    config_.checkpoint_budget = c.budget;
    // The source file does not exist; a sidecar that can't be copied must not stop the recording.
    config_.copied_sidecars = {{(dir_ / "missing.ini").string(), ".config.ini"}};
    config_.written_sidecars = {{"--frames 1\n", ".args.txt"}};
    FakeSession session;
    // Small memory keeps the fingerprints cheap over 216001 frames, yet still covers the four
    // call-stack bytes.
    session.ram.resize(8);
    DiagnosticReplay replay;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(replay.start_recording(config_, session.host()));
    for (int i = 0; i < c.frames; ++i) {
      session.run_frame(replay);
      // Paced so that a loaded machine's disk thread keeps up: a gap would
      // change which segments are live.
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    replay.shutdown();
    const std::string err = testing::internal::GetCapturedStderr();
    char saved[64];
    std::snprintf(saved, sizeof saved, "(segments %u..%u, gaps=0)", c.gone_up_to + 1, c.current);
    EXPECT_NE(err.find(saved), std::string::npos) << c.what << "\n" << err;
    for (unsigned n = 1; n <= c.gone_up_to; ++n) {
      EXPECT_FALSE(fs::exists(segment(replay, n))) << c.what << " segment " << n;
      EXPECT_FALSE(fs::exists(segment(replay, n) + ".state")) << c.what;
      EXPECT_FALSE(fs::exists(segment(replay, n) + ".args.txt")) << c.what;
    }
    EXPECT_TRUE(fs::exists(segment(replay, c.current + 0))) << c.what;
    // The oldest segment still kept must have its sidecar, which shows that eviction took nothing
    // beyond its range.
    EXPECT_TRUE(fs::exists(segment(replay, c.gone_up_to + 1) + ".args.txt")) << c.what;
  }
}

TEST_F(ReplayRecord, FullRingMakesGapsAndResyncs) {
  ::setenv("VELANTRIC_DIAGNOSTICS_TEST_WRITER_DELAY_US", "20000", 1);
  session_.ram.assign(4u << 20, 0x22);
  DiagnosticReplay replay;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(replay.start_recording(config_, session_.host()));
  for (int i = 0; i < 2000; ++i) {
    session_.run_frame(replay);
    // Frames arrive faster than the delayed writer can store them, so the ring fills again and
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  replay.frame_end();
  replay.shutdown();
  ::unsetenv("VELANTRIC_DIAGNOSTICS_TEST_WRITER_DELAY_US");
  const std::string err = testing::internal::GetCapturedStderr();

  const auto printed = numbers_after(err, "; replay resumes with a new checkpoint (gaps=");
  EXPECT_EQ(numbers_after(err, "storage fell behind at frame ").size(), printed.size());
  ASSERT_GE(printed.size(), 4u) << err;
  // Notices appear only when the gap count reaches a power of two: 1, 2, 4, 8 and so on.
  for (std::size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(printed[i], 1ull << i) << err;
  const auto saved = numbers_after(err, "replay saved: ");
  // A path follows this marker, so only the single occurrence matters, not the parsed value.
  ASSERT_EQ(saved.size(), 1u) << err;
  // The comma limits this to the closing summary; the notices during the run have "(gaps="
  // instead.
  const auto final_gaps = numbers_after(err, ", gaps=");
  ASSERT_FALSE(final_gaps.empty()) << err;
  const unsigned long long gaps = final_gaps.back();
  EXPECT_GE(gaps, printed.back());
  // A total of twice the last printed count would have caused another notice: after a last notice
  // of 8 the total lies between 8 and 15.
  EXPECT_LT(gaps, printed.back() * 2);

  // Segment numbers have no holes: playback stops at the first missing one.
  const auto last = numbers_after(err, "(segments 1..");
  ASSERT_EQ(last.size(), 1u) << err;
  for (unsigned n = 1; n <= last[0]; ++n) EXPECT_TRUE(fs::exists(segment(replay, n))) << "segment " << n;

  // Each gap ends its segment with G; the next segment starts on a checkpoint.
  const auto first = read_lines(segment(replay, 1));
  EXPECT_EQ(first.back(), "G");
  const auto second = read_lines(segment(replay, 2));
  ASSERT_GE(second.size(), 5u);
  // The checkpoint is a normal one at offset 0, because the new segment has a state file of its
  // own.
  EXPECT_TRUE(hashed_line(second[4], "S 0 100", 1, " C")) << second[4];
}

}  // namespace
