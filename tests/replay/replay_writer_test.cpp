/*
 * Drives the replay writer, which queues records in a bounded ring while a separate thread writes
 * them to segment files. The tests cover the ring's exact capacity, the text and companion files a
 * segment produces, and the difference between a full queue, which passes, and failures that stay
 * latched. Because writing is asynchronous, a test must shut the writer down before reading its
 * files, and must poll when it wants to see an effect earlier.
 */
#include "debug/replay_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug/replay_hash.h"
#include "replay_test_support.h"

namespace {

namespace fs = std::filesystem;
using Writer = velantric::debug::ReplayWriter;

constexpr std::uint64_t kRing = Writer::kRingSize;
constexpr std::uint64_t kHeader = Writer::kHeaderSize;

using replay_test::hex;
using replay_test::read_file;

// Waits (bounded) until the writer thread has consumed everything queued.
void wait_drained(const Writer& writer) {
  // Gives up after 5000 sleeps of 2 ms, about 10 seconds at least. An empty ring reports kRing - 1
  // free bytes, not kRing.
  for (int i = 0; i < 5000 && writer.free_bytes() != kRing - 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A fatal failure here returns from this helper only; the calling test carries on.
  ASSERT_EQ(writer.free_bytes(), kRing - 1);
}

// The fixture takes the name ReplayWriter, so the tests reach the class under test through the
// alias Writer.
class ReplayWriter : public replay_test::ScratchTest {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_F(ReplayWriter, RecordSizeLimitIsTheRingLessOneByte) {
  auto writer = Writer::create();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->begin(path("a.replay"), "", {}, {}));
  // The segment start record must have left the ring first, since the next record needs all of its
  // capacity.
  wait_drained(*writer);
  // Header plus payload come to exactly kRing - 1 bytes. The file later holds just the payload, so
  // the header exists only inside the ring.
  const std::string largest(kRing - 1 - kHeader, 'x');
  EXPECT_TRUE(writer->line(largest));
  EXPECT_EQ(writer->status(), 0);
  EXPECT_EQ(writer->free_bytes(), 0u);
  EXPECT_EQ(writer->shutdown(), nullptr);
  EXPECT_EQ(fs::file_size(path("a.replay")), largest.size());

  auto second = Writer::create();
  ASSERT_TRUE(second);
  // One byte more than the largest payload above. The refusal happens while queueing, so no
  // segment has to be open.
  const std::string too_large(kRing - kHeader, 'x');
  EXPECT_FALSE(second->line(too_large));
  EXPECT_EQ(second->status(), 2);
  EXPECT_STREQ(second->error(), "invalid or oversized replay write");
  EXPECT_FALSE(second->line("later\n")) << "a latched failure refuses every later record";
  EXPECT_STREQ(second->shutdown(), "invalid or oversized replay write");
}

TEST_F(ReplayWriter, InvalidRecordsLatchStatusTwoWithoutQueueing) {
  const std::uint8_t byte = 1;
  // All thirteen parts point at the same byte; the first case passes the full count and the last
  // block passes twelve, the largest count accepted.
  std::vector<Writer::Part> parts(13, Writer::Part{&byte, 1, false});
  struct Case {
    const char* what;
    bool (*queue)(Writer&, const std::vector<Writer::Part>&);
  };
  const Case cases[] = {
      {"thirteen parts", [](Writer& w, const auto& p) { return w.frame(1, p.data(), 13); }},
      {"part bytes without data", [](Writer& w, const auto&) {
         const Writer::Part bad{nullptr, 4, false};
         return w.frame(1, &bad, 1);
       }},
      {"snapshot bytes without data", [](Writer& w, const auto&) { return w.snapshot(nullptr, 4, 'C'); }},
  };
  for (const Case& c : cases) {
    auto writer = Writer::create();
    ASSERT_TRUE(writer);
    EXPECT_FALSE(c.queue(*writer, parts)) << c.what;
    EXPECT_EQ(writer->status(), 2) << c.what;
    // A refused record must leave no partial bytes behind in the ring.
    EXPECT_EQ(writer->free_bytes(), kRing - 1) << c.what;
  }

  auto writer = Writer::create();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->begin(path("twelve.replay"), "", {}, {}));
  EXPECT_TRUE(writer->frame(9, parts.data(), 12));
  EXPECT_EQ(writer->shutdown(), nullptr);
  const std::string one = hex(velantric::debug::replay_hash(&byte, 1));
  std::string expected = "H 9";
  for (int j = 0; j < 12; ++j) expected.append(1, ' ').append(one);
  EXPECT_EQ(read_file(path("twelve.replay")), expected + "\n");
}

// Follows one segment through all record kinds and compares the files byte for byte. Records
// appear in the order they were queued, while checkpoint contents go to a separate .state file
// that the S lines refer to by offset and size.
TEST_F(ReplayWriter, WritesSegmentCheckpointsFingerprintsAndSidecars) {
  const std::string existing = path("existing.ini");
  std::ofstream(existing, std::ios::binary) << "[video]\nscale=2\n";
  std::ofstream(path("evicted.replay"), std::ios::binary) << "old";

  auto writer = Writer::create();
  ASSERT_TRUE(writer);
  const std::string segment = path("s1.replay");
  // The first list copies files and the second writes given text. The missing source is skipped
  // without failing the writer, as the zero status at the end confirms.
  ASSERT_TRUE(writer->begin(segment, "VASK REPLAY\n",
                            {{existing, segment + ".config.ini"}, {path("missing.ini"), segment + ".missing.ini"}},
                            {{"--frames 5\n", segment + ".args.txt"}}));
  const std::string checkpoint_a = "checkpoint-one";
  const std::string checkpoint_b = "two";
  ASSERT_TRUE(writer->snapshot(checkpoint_a.data(), checkpoint_a.size(), 'C'));
  ASSERT_TRUE(writer->line("T timing\n"));
  // A reuse part carries no data and repeats the hash last seen at its position in the segment.
  const Writer::Part reuse{nullptr, 0, true};
  const Writer::Part all_reuse[3] = {reuse, reuse, reuse};
  ASSERT_TRUE(writer->frame(1, all_reuse, 3));
  const Writer::Part fresh[3] = {{"abc", 3, false}, reuse, {"abcdefgh", 8, false}};
  ASSERT_TRUE(writer->frame(2, fresh, 3));
  // Frame 2 supplied positions 0 and 2, so this line repeats those two hashes, while position 1
  // still shows zeros because it never had data.
  ASSERT_TRUE(writer->frame(3, all_reuse, 3));
  ASSERT_TRUE(writer->snapshot(checkpoint_b.data(), checkpoint_b.size(), 'R'));
  ASSERT_TRUE(writer->remove(path("evicted.replay")));
  // Removing a file that does not exist must not count as a write failure.
  ASSERT_TRUE(writer->remove(path("never-existed.replay")));
  ASSERT_TRUE(writer->end());
  EXPECT_EQ(writer->shutdown(), nullptr);
  EXPECT_EQ(writer->status(), 0);

  const std::string zero(16, '0');
  const std::string abc = hex(velantric::debug::replay_hash("abc", 3));
  const std::string abcdefgh = hex(velantric::debug::replay_hash("abcdefgh", 8));
  const std::string hash_a = hex(velantric::debug::replay_hash(checkpoint_a.data(), checkpoint_a.size()));
  const std::string hash_b = hex(velantric::debug::replay_hash(checkpoint_b.data(), checkpoint_b.size()));
  std::string expected = "VASK REPLAY\n";
  // "checkpoint-one" is 14 bytes at offset 0, so the second checkpoint, 3 bytes long, is listed as
  // "S 14 3".
  expected += "S 0 14 " + hash_a + " C\n";
  expected += "T timing\n";
  expected += "H 1 " + zero + " " + zero + " " + zero + "\n";
  expected += "H 2 " + abc + " " + zero + " " + abcdefgh + "\n";
  expected += "H 3 " + abc + " " + zero + " " + abcdefgh + "\n";
  expected += "S 14 3 " + hash_b + " R\n";
  EXPECT_EQ(read_file(segment), expected);
  EXPECT_EQ(read_file(segment + ".state"), checkpoint_a + checkpoint_b);
  EXPECT_EQ(read_file(segment + ".config.ini"), "[video]\nscale=2\n");
  EXPECT_FALSE(fs::exists(segment + ".missing.ini"));
  EXPECT_EQ(read_file(segment + ".args.txt"), "--frames 5\n");
  EXPECT_FALSE(fs::exists(path("evicted.replay")));
}

TEST_F(ReplayWriter, NewSegmentResetsCachedHashesAndCheckpointOffset) {
  auto writer = Writer::create();
  ASSERT_TRUE(writer);
  const Writer::Part fresh{"abc", 3, false};
  const Writer::Part reuse{nullptr, 0, true};
  ASSERT_TRUE(writer->begin(path("1.replay"), "", {}, {}));
  ASSERT_TRUE(writer->frame(1, &fresh, 1));
  ASSERT_TRUE(writer->snapshot("xyz", 3, 'C'));
  // Starts a second segment without calling end() first. Had the state carried over, the reuse
  // part would print the hash of "abc" and the checkpoint would start at offset 3 instead of 0.
  ASSERT_TRUE(writer->begin(path("2.replay"), "", {}, {}));
  ASSERT_TRUE(writer->frame(2, &reuse, 1));
  ASSERT_TRUE(writer->snapshot("xyz", 3, 'C'));
  EXPECT_EQ(writer->shutdown(), nullptr);
  const std::string xyz = hex(velantric::debug::replay_hash("xyz", 3));
  EXPECT_EQ(read_file(path("2.replay")), "H 2 " + std::string(16, '0') + "\nS 0 3 " + xyz + " C\n");
}

TEST_F(ReplayWriter, HeldBackWriterFillsTheRingThenRecovers) {
  ::setenv("VELANTRIC_DIAGNOSTICS_TEST_WRITER_DELAY_US", "100000", 1);
  // Created after the delay variable is set, so that the thread is slow enough for the ring to
  // fill.
  auto writer = Writer::create();
  ASSERT_TRUE(writer);
  const std::vector<std::uint8_t> region(4u << 20, 0x5A);
  const Writer::Part part{region.data(), region.size(), false};
  ASSERT_TRUE(writer->begin(path("slow.replay"), "", {}, {}));
  std::uint64_t frame = 0;
  // The counter does not advance on a refusal, so frame ends up as the number of accepted records
  // and also as the index to retry.
  while (writer->frame(frame, &part, 1)) {
    ++frame;
    ASSERT_LT(frame, 64u) << "the ring never filled";
  }
  // Unlike statuses 2 and 3, status 1 is cleared by the next record that fits.
  EXPECT_EQ(writer->status(), 1);
  EXPECT_STREQ(writer->error(), "replay disk writer fell behind; bounded queue full");

  // Waits until a whole record, header included, fits again.
  for (int i = 0; i < 5000 && writer->free_bytes() < kHeader + region.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(writer->frame(frame, &part, 1));
  EXPECT_EQ(writer->status(), 0);
  EXPECT_EQ(writer->error(), nullptr);
  EXPECT_EQ(writer->shutdown(), nullptr) << "a full queue alone is no failure";
  ::unsetenv("VELANTRIC_DIAGNOSTICS_TEST_WRITER_DELAY_US");

  std::ifstream in(path("slow.replay"));
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  // If frame 5 was the one refused, frames 0 to 4 plus the retried 5 make 6 lines. The segment has
  // no header text that would add another.
  EXPECT_EQ(lines, static_cast<int>(frame) + 1) << "every accepted frame is written, also after stopping";
}

TEST_F(ReplayWriter, LineWithoutSegmentFailsTheWriter) {
  auto writer = Writer::create();
  ASSERT_TRUE(writer);
  // Queueing succeeds because the absence of a segment is noticed on the writer thread, hence the
  // polling below.
  ASSERT_TRUE(writer->line("orphan\n"));
  for (int i = 0; i < 5000 && writer->status() != 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(writer->status(), 3);
  EXPECT_STREQ(writer->error(), "replay file write failed");
  // Once status 3 is latched, a new segment is refused and its file is not created.
  EXPECT_FALSE(writer->begin(path("late.replay"), "", {}, {}));
  EXPECT_STREQ(writer->shutdown(), "replay file write failed");
  EXPECT_STREQ(writer->shutdown(), "replay file write failed") << "a second shutdown only reports";
  EXPECT_FALSE(fs::exists(path("late.replay")));
}

TEST_F(ReplayWriter, UncreatableSegmentFailsTheWriter) {
  auto writer = Writer::create();
  ASSERT_TRUE(writer);
  // begin() merely queues the request, so it returns true; the missing folder shows up as an error
  // at shutdown.
  ASSERT_TRUE(writer->begin(path("no-such-folder/x.replay"), "", {}, {}));
  EXPECT_STREQ(writer->shutdown(), "replay file write failed");
}

}  // namespace
