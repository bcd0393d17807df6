// The first-run setup wizard in a real launcher window: a GBA host that
// offers builds and has neither a game file nor a BIOS opens on the wizard
// (checked against its stored picture), and its Quit button closes the
// launcher as if the player quit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../resolve/temp_dir.h"
#include "launcher_gui_run.h"

namespace {

int refuse_bios(const char*, TarselLauncherCBiosVerify* out) {
  out->verified = 0;
  return 0;
}

void offer_builds(TarselLauncherCHostConfig* host) {
  host->builds_offered = 1;
}

TEST(launcher_setup_gui, WizardOpensFirstAndQuitCloses) {
  TempDir dir;
  const std::string shot = shot_path("setup_wizard.png");
  const std::string after_quit = shot_path("setup_wizard_after_quit.png");
  std::filesystem::remove(after_quit);
  LauncherRun run;
  // Quit sits in the wizard's bottom row, right of "Continue to launcher";
  // the launcher closes before the script's next picture.
  run_launcher(
      dir,
      "size:1100x880;wait:3;shot:" + shot + ";click:539,662;wait:3;shot:" + after_quit + ";quit",
      &run, refuse_bios, nullptr, nullptr, offer_builds);
  EXPECT_EQ(run.result, 1) << run.log;
  EXPECT_FALSE(std::filesystem::exists(after_quit)) << run.log;
  // The wizard alone: the dashboard behind it keeps state between the runs
  // of this program (the selected player tab).
  expect_matches_golden(shot, "setup_wizard.png", {232, 179, 869, 702});
}

}  // namespace
