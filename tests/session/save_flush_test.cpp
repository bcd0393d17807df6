/*
 * Checks when a changed save is written and how the file reaches the disk, as two separate halves.
 * The timing half feeds the policy frame numbers with a dirty flag and a change counter, and
 * watches when its writer callback runs. The file half hands real save memory to the file writer
 * in a scratch folder, then compares the result code, the bytes on disk and the dirty flag. The
 * flag links the halves: a successful write clears it, and a failed one must leave it set.
 */
#include "session/save_flush.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "gba/gba_save.h"
#include "session_test_util.h"

namespace {

using session_test::read_bytes;
using session_test::scratch_dir;
using session_test::write_bytes;
using velantric::save_flush_policy;
using velantric::save_flush_start;

// Save memory as the policy sees it, driven frame by frame.
struct FakeSave {
  bool dirty = false;
  uint64_t generation = 0;
  // The counter moves on each write even when dirty is already set, so the policy can see a
  // further write and restart the quiet period.
  void guest_write() {
    dirty = true;
    ++generation;
  }
};

// Runs frames [0, last] with guest writes on the given frames; returns the
// frames at which the writer ran. A successful write clears the dirty flag.
std::vector<uint64_t> flushes(const std::vector<uint64_t>& write_frames, uint64_t last,
                              bool writes_succeed = true) {
  FakeSave save;
  velantric::SaveFlushState state = save_flush_start(0, 0);
  std::vector<uint64_t> written;
  size_t next = 0;
  for (uint64_t f = 0; f <= last; ++f) {
    // Frames must be in ascending order: an entry below f never matches and would hold back all
    // later ones. A repeated frame gives several writes in that frame.
    while (next < write_frames.size() && write_frames[next] == f) {
      save.guest_write();
      ++next;
    }
    // The guest writes of frame f come before this call, so a write at 100 is seen at 100 and its
    // flush falls on 160.
    save_flush_policy(state, f, save.dirty, save.generation, [&] {
      // Recorded before the outcome is known, so failed tries are listed too.
      written.push_back(f);
      if (writes_succeed) save.dirty = false;
      return writes_succeed ? velantric::kSaveWritten : velantric::kSaveWriteFailed;
    });
  }
  return written;
}

std::vector<uint64_t> every_frame_from(uint64_t first, uint64_t last) {
  std::vector<uint64_t> frames;
  for (uint64_t f = first; f <= last; ++f) frames.push_back(f);
  return frames;
}

TEST(SaveFlushPolicy, WritesAfterQuietPeriodOrAtTheLatestAfterTheMaximumDelay) {
  struct Case {
    const char* what;
    std::vector<uint64_t> writes;
    uint64_t last;
    std::vector<uint64_t> expected;
  };
  // The quiet period is 60 frames after the last change: 130 + 60 = 190. The maximum delay is 600
  // frames: with a write in every frame from 100, the first flush is at 700. The next is at 1300,
  // not 1301, so the delay runs from the flush at 700 and not from the write at 701. A third would
  // be due at 1900, after the run ends.
  const Case cases[] = {
      {"one write, then quiet", {100}, 400, {160}},
      {"a burst ends at 130", {100, 110, 130}, 400, {190}},
      {"a write every frame", every_frame_from(100, 1400), 1400, {700, 1300}},
      {"two bursts", {100, 300}, 500, {160, 360}},
      {"no writes", {}, 1000, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flushes(c.writes, c.last), c.expected) << c.what;
  }
}

TEST(SaveFlushPolicy, CounterChangeAtTheMaximumDelayWritesAtOnce) {
  velantric::SaveFlushState state = save_flush_start(0, 0);
  int writes = 0;
  auto writer = [&] {
    ++writes;
    return velantric::kSaveWritten;
  };
  save_flush_policy(state, 100, true, 1, writer);  // first change at 100
  // Calls at 101, 151 and so on up to 651, each with a new counter value. The gaps stay under 60
  // frames, so the quiet period never ends and only the maximum delay can cause a write.
  for (uint64_t f = 101; f < 700; f += 50) save_flush_policy(state, f, true, 1 + f, writer);
  EXPECT_EQ(writes, 0);
  // Frame 700 is 600 after the first change. The counter changes in this same call, which must not
  // postpone the write.
  save_flush_policy(state, 700, true, 5000, writer);
  EXPECT_EQ(writes, 1);
}

TEST(SaveFlushPolicy, FailedWriteIsRetriedAfterTheQuietPeriod) {
  // The writer fails, the memory stays dirty: the timing restarts at each try.
  EXPECT_EQ(flushes({100}, 300, false), (std::vector<uint64_t>{160, 220, 280}));
}

TEST(SaveFlushPolicy, LoadingTheFileAtStartUpIsNotAChange) {
  // The state starts from the counter after the load; a clean memory never writes.
  velantric::SaveFlushState state = save_flush_start(10, 7);
  int writes = 0;
  for (uint64_t f = 10; f < 2000; ++f) {
    save_flush_policy(state, f, false, 7, [&] {
      ++writes;
      return 1;
    });
  }
  EXPECT_EQ(writes, 0);
}

gba::GbaSave sram_with(uint64_t size, uint8_t fill) {
  gba::GbaSave save;
  save.configure_sram(size);
  std::vector<uint8_t> bytes(size, fill);
  save.store_contents(bytes.data(), bytes.size());
  return save;
}

TEST(SaveWriter, NothingToWriteWithoutSaveMemoryPathOrChange) {
  const auto dir = scratch_dir();
  const std::string path = (dir / "game.sav").string();
  gba::GbaSave none;
  // Set by hand, so that the absent save memory is the only reason left to write nothing.
  none.dirty = true;
  EXPECT_EQ(velantric::write_save_file(none, path, true), velantric::kSaveNothingToWrite);
  gba::GbaSave sram = sram_with(32768, 0x11);
  EXPECT_EQ(velantric::write_save_file(sram, "", true), velantric::kSaveNothingToWrite);
  sram.dirty = false;
  EXPECT_EQ(velantric::write_save_file(sram, path, true), velantric::kSaveNothingToWrite);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SaveWriter, WritesThroughTemporaryFileIntoNewFoldersAndClearsDirty) {
  const auto dir = scratch_dir();
  const auto path = dir / "a" / "b" / "game.sav";
  gba::GbaSave sram = sram_with(32768, 0x5A);
  // Without this, the later check for a cleared flag would prove nothing.
  ASSERT_TRUE(sram.dirty);
  EXPECT_EQ(velantric::write_save_file(sram, path.string(), true), velantric::kSaveWritten);
  EXPECT_FALSE(sram.dirty);
  EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(32768, 0x5A));
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(SaveWriter, ShrinkingSaveKeepsTheFirstLargerFileOnce) {
  const auto dir = scratch_dir();
  const auto path = dir / "game.sav";
  const auto backup = dir / "game.sav.prev-size.bak";
  // Each save here has its own fill byte, so the contents show which write a file came from.
  write_bytes(path, std::vector<uint8_t>(65536, 0xAA));

  gba::GbaSave smaller = sram_with(32768, 0x01);
  ASSERT_EQ(velantric::write_save_file(smaller, path.string(), true), velantric::kSaveWritten);
  EXPECT_EQ(read_bytes(backup), std::vector<uint8_t>(65536, 0xAA));
  EXPECT_EQ(read_bytes(path).size(), 32768u);

  // A second shrink leaves the existing backup alone.
  gba::GbaSave smallest;
  smallest.configure_eeprom(512);
  const std::vector<uint8_t> eeprom(512, 0x02);
  smallest.store_contents(eeprom.data(), eeprom.size());
  ASSERT_EQ(velantric::write_save_file(smallest, path.string(), true), velantric::kSaveWritten);
  EXPECT_EQ(read_bytes(backup), std::vector<uint8_t>(65536, 0xAA));
  EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(512, 0x02));

  // Growing again makes no backup at all.
  std::filesystem::remove(backup);
  // Grows from 512 to 32768 bytes. The old backup is removed first, or the check below could not
  // tell a new one from it.
  gba::GbaSave larger = sram_with(32768, 0x03);
  ASSERT_EQ(velantric::write_save_file(larger, path.string(), true), velantric::kSaveWritten);
  EXPECT_FALSE(std::filesystem::exists(backup));
}

TEST(SaveWriter, FailureLeavesTheOldFileAndTheDirtyFlag) {
  const auto dir = scratch_dir();
  // The save path's folder is a regular file: neither folder nor file can be made.
  write_bytes(dir / "blocker", {1, 2, 3});
  const std::string path = (dir / "blocker" / "game.sav").string();
  gba::GbaSave sram = sram_with(32768, 0x77);
  EXPECT_EQ(velantric::write_save_file(sram, path, true), velantric::kSaveWriteFailed);
  // The flag has to survive a failure, since a dirty save is what makes the policy try again.
  EXPECT_TRUE(sram.dirty);
  EXPECT_EQ(read_bytes(dir / "blocker"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(SaveWriter, WriteFileReportsWhatFailed) {
  const auto dir = scratch_dir();
  write_bytes(dir / "blocker", {1});
  std::string error;
  EXPECT_FALSE(velantric::write_file((dir / "blocker" / "x" / "f").string(), {1}, &error));
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(error.rfind("could not create save directory ", 0), 0u) << error;
  // An empty byte list is a valid write: it returns true and makes a file of zero length.
  EXPECT_TRUE(velantric::write_file((dir / "empty.bin").string(), {}, &error));
  EXPECT_TRUE(std::filesystem::exists(dir / "empty.bin"));
  EXPECT_EQ(std::filesystem::file_size(dir / "empty.bin"), 0u);
}

}  // namespace
