// PLAY with a mod selection the provider cannot commit: the launcher does
// not start the game, switches to the Mods view and shows the provider's
// error there.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../launcher_mods/fake_mod_provider.h"
#include "../resolve/temp_dir.h"
#include "launcher_gui_run.h"

namespace {

fake_mods::Provider g_provider;
TarselLauncherCModProvider g_table;

void with_failing_commit(TarselLauncherCHostConfig* host) {
  host->mod_provider = &g_table;
}

TEST(launcher_commit_gui, FailingCommitShowsTheErrorOnTheModsView) {
  g_provider = fake_mods::Provider{};
  g_provider.packages.push_back(fake_mods::package("test.pack", "Test pack"));
  g_provider.failures["commit"] = "The test pack cannot be applied.";
  g_table = g_provider.table();
  TempDir dir;
  const std::string rom = dir.file("game.gba");
  std::ofstream(rom) << std::string(1024, 'r');
  const std::string shot = shot_path("commit_failed.png");
  LauncherRun run;
  run_launcher(dir, "size:1100x880;wait:3;click:971,818;wait:3;shot:" + shot + ";quit", &run,
               nullptr, rom.c_str(), nullptr, with_failing_commit);
  EXPECT_EQ(run.result, 1) << run.log;  // closed by the script, never played
  EXPECT_STREQ(run.out, "");
  EXPECT_FALSE(g_provider.calls_of("commit").empty()) << run.log;
  // The header of a page with its way back, and the error line under the
  // Mods page's tools (the page's own contents have their own tests).
  expect_matches_golden(shot, "commit_failed.png", {0, 0, 1100, 100});
  expect_matches_golden(shot, "commit_failed.png", {0, 200, 1100, 226});
}

}  // namespace
