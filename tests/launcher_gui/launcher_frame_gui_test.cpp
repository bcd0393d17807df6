// The frame the router draws around the cards: the header (brand, title,
// view buttons) and the footer (the skip box on the Dashboard, PLAY) of the
// Dashboard and the Settings at the widths that change their layout, and
// the disabled PLAY with its reason, against stored pictures. Only the
// header and footer bands are compared: the cards between them have tests
// of their own.
#include <gtest/gtest.h>

#include <string>

#include "../resolve/temp_dir.h"
#include "launcher_gui_run.h"

namespace {

TEST(launcher_frame_gui, HeaderAndFooterAtEachLayout) {
  const struct {
    const char* view;
    int width;
    const char* picture;
  } cases[] = {
      {"dashboard", 1100, "frame_dashboard_1100.png"},  // cards side by side
      {"dashboard", 819, "frame_dashboard_819.png"},    // cards stacked
      {"settings", 1100, "frame_settings_1100.png"},    // two columns
      {"settings", 700, "frame_settings_700.png"},      // one column
  };
  std::string script;
  for (const auto& c : cases)
    script += "size:" + std::to_string(c.width) + "x880;view:" + c.view +
              ";wait:3;shot:" + shot_path(c.picture) + ";";
  TempDir dir;
  LauncherRun run;
  run_launcher(dir, script + "quit", &run);
  ASSERT_EQ(run.result, 1) << run.log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    expect_matches_golden(shot_path(c.picture), c.picture, {0, 0, c.width, 100});
    expect_matches_golden(shot_path(c.picture), c.picture, {0, 768, c.width, 880});
  }
}

// Without a game file PLAY is dimmed and does nothing when pressed; the
// pointer on it tells why.
TEST(launcher_frame_gui, DisabledPlayIsInertAndSaysWhy) {
  TempDir dir;
  const std::string shot = shot_path("play_disabled.png");
  LauncherRun run;
  run_launcher(dir, "size:1100x880;wait:3;click:971,818;wait:3;shot:" + shot + ";quit", &run);
  EXPECT_EQ(run.result, 1) << run.log;  // closed by the script, never played
  EXPECT_STREQ(run.out, "");
  expect_matches_golden(shot, "play_disabled.png", {0, 740, 1100, 880});
}

}  // namespace
