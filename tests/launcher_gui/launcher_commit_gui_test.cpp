// PLAY with a mod selection the provider cannot commit: the launcher does
// not start the game, switches to the Mods view and shows the provider's
// error there. A close while a slow commit runs waits for it, and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// A commit that takes a while on the launcher's worker thread.
int slow_commit(void*, const char*) {
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return 1;
}

int needs_commit(void*, const char*) {
  return 0;  // the selection is to be committed by the worker
}

uint64_t first_stamp(void*) {
  return 1;
}

void with_slow_commit(TarselLauncherCHostConfig* host) {
  g_table.has_preparation = 1;
  g_table.prepare = needs_commit;
  g_table.preparation_stamp = first_stamp;
  g_table.commit = slow_commit;
  host->mod_provider = &g_table;
}

TEST(launcher_commit_gui, CloseDuringACommitWaitsForIt) {
  g_provider = fake_mods::Provider{};
  g_provider.packages.push_back(fake_mods::package("test.pack", "Test pack"));
  g_table = g_provider.table();
  TempDir dir;
  const std::string rom = dir.file("game.gba");
  std::ofstream(rom) << std::string(1024, 'r');
  const std::string shot = shot_path("commit_closing.png");
  LauncherRun run;
  // With a game file selected the launcher prepares the selection by itself
  // at once; the close arrives while that commit runs.
  run_launcher(dir, "size:1100x880;wait:2;quit;shot:" + shot, &run, nullptr, rom.c_str(), nullptr,
               with_slow_commit);
  EXPECT_EQ(run.result, 1) << run.log;  // closed once the commit ended, not played
  EXPECT_STREQ(run.out, "");
  // The "Preparing game" overlay with the closing note: the body above and
  // below its sweeping bar (the title bar's colour follows the focus).
  expect_matches_golden(shot, "commit_closing.png", {340, 392, 760, 436});
  expect_matches_golden(shot, "commit_closing.png", {340, 460, 760, 522});
}

}  // namespace
