// State file names and the suspend marker.
#include "session/session_states.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "session_test_util.h"

namespace {

TEST(StateFileNames, SlotsAndSuspendFilesFollowTheCartridge) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Without a folder, the ROM's extension is replaced, or the suffix is appended if there is none.
  // Only the file name counts: the dot in "a.b/" stays. With a folder, the ROM name is left out,
  // and a trailing slash is not doubled.
  const Case cases[] = {
      {velantric::slot_state_path("roms/x.gba", "", 3), "roms/x.state3"},
      {velantric::slot_state_path("roms/x.gba", "d", 3), "d/state3"},
      {velantric::slot_state_path("roms/x.gba", "d/", 10), "d/state10"},
      {velantric::slot_state_path("game", "", 1), "game.state1"},
      {velantric::slot_state_path("a.b/x.gba", "", 2), "a.b/x.state2"},
      {velantric::suspend_state_path("roms/x.gba"), "roms/x.suspend.state"},
      {velantric::suspend_marker_path("roms/x.gba"), "roms/x.suspend.pending"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(SuspendMarker, HoldsTheFrameAndIsRemovedQuietly) {
  const std::filesystem::path marker = session_test::scratch_dir() / "x.suspend.pending";
  ASSERT_TRUE(velantric::write_suspend_marker(marker.string(), 1234));
  const std::vector<uint8_t> bytes = session_test::read_bytes(marker);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "1234\n");
  velantric::remove_suspend_marker(marker.string());
  EXPECT_FALSE(std::filesystem::exists(marker));
  velantric::remove_suspend_marker(marker.string());  // already gone: no error
  // The folder "no" does not exist. The marker writer does not create it and returns false.
  EXPECT_FALSE(velantric::write_suspend_marker((marker.parent_path() / "no" / "m").string(), 1));
}

TEST(OccurrenceReportTest, ReportsAtPowersOfTwo) {
  velantric::OccurrenceReport report;
  std::vector<uint64_t> reported;
  for (int i = 0; i < 20; ++i) {
    // next() counts the call before it answers, so count() is the number of the call just made,
    // unreported ones included. After 16 the next report would be at 32, beyond these 20 calls.
    if (report.next()) reported.push_back(report.count());
  }
  EXPECT_EQ(reported, (std::vector<uint64_t>{1, 2, 4, 8, 16}));
}

}  // namespace
