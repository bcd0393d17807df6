// First-run setup and preparation jobs: what a host without callbacks gets,
// a fake host's jobs on the worker (progress, results, failures reverting a
// BIOS switch), and the progress spinner.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/flow/launcher_model_init.h"
#include "core/flow/launcher_setup.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_model.h"
#include "launcher_test_util.h"

namespace {

std::atomic<int> g_release{0};
std::atomic<int> g_calls{0};
std::string g_result;

// A job that reports progress twice (the second time without a fraction),
// each time waiting until the test lets it go on, then answers with
// g_result.
int fake_job(const char*, char* result, int result_size, char* error, int error_size,
             TarselLauncherCProgress progress, void* user) {
  ++g_calls;
  progress(user, 0.5f, "half way");
  while (g_release.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  progress(user, -1.0f, "still going");
  while (g_release.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (g_result.empty()) {
    std::snprintf(error, static_cast<size_t>(error_size), "%s", "compiler crashed");
    return 0;
  }
  std::snprintf(result, static_cast<size_t>(result_size), "%s", g_result.c_str());
  return 1;
}

int any_bios_verified(const char* path, TarselLauncherCBiosVerify* out) {
  out->verified = path != nullptr && path[0] != '\0';
  return 1;
}

class launcher_prep_jobs : public LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    g_release = 0;
    g_calls = 0;
  }
  void TearDown() override {
    g_release = 2;
    launcher_prep_join();
    LauncherFolder::TearDown();
  }
  LauncherModel* m() { return model_.get(); }
  // Polls like the wizard does, every frame, until the job's result is taken.
  void poll_until_idle() {
    for (int i = 0; i < 5000 && m()->prepare_busy; ++i) {
      launcher_model_poll_prepare_disc(m());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(m()->prepare_busy);
  }
  void poll_until_status(const char* status) {
    for (int i = 0; i < 5000 && std::strcmp(m()->job_status, status) != 0; ++i) {
      launcher_model_poll_prepare_disc(m());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_STREQ(m()->job_status, status);
  }
  void init_builder(bool restart) {
    game_ = write("game.gba", std::string(256, 'g'));
    TarselLauncherCHostConfig host{};
    host.console_title = "GAME BOY ADVANCE";
    host.builds_offered = 1;
    host.rebuild = fake_job;
    host.restart_after_build = restart;
    host.bios_required = 1;
    host.bios_verify = any_bios_verified;
    launcher_model_init(m(), nullptr, &host, game_.c_str());
  }
  std::string game_;
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

// The host these programs describe offers no jobs: nothing starts, no
// worker thread is made and setup depends only on the game and the BIOS.
TEST_F(launcher_prep_jobs, HostWithoutCallbacksStartsNothing) {
  const std::string game = write("game.gba", std::string(64, 'g'));
  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  launcher_model_init(m(), nullptr, &host, game.c_str());
  EXPECT_FALSE(m()->setup_open);
  EXPECT_FALSE(launcher_model_setup_media_confirm_only(m()));
  EXPECT_TRUE(launcher_model_can_advance_toolchain(m()));
  launcher_model_start_ensure_toolchain(m());
  launcher_model_start_prepare_disc(m(), game.c_str());
  launcher_model_begin_bios_prepare(m());
  launcher_model_start_rebuild(m());
  launcher_model_request_pgo_optimize(m());
  launcher_model_pgo_confirm_accept(m());
  launcher_model_request_fmv_timing_optimize(m());
  launcher_model_fmv_timing_confirm_accept(m());
  EXPECT_FALSE(m()->prepare_busy);
  EXPECT_FALSE(m()->pgo_confirm_open || m()->fmv_confirm_open);
  EXPECT_FALSE(launcher_prep_worker_exists());
  EXPECT_STREQ(m()->job_error, "");
  EXPECT_TRUE(launcher_model_can_finish_setup(m()));
  m()->rom_selected = 0;
  EXPECT_FALSE(launcher_model_can_finish_setup(m()));
}

TEST_F(launcher_prep_jobs, SuccessfulBuildAsksForARelaunch) {
  init_builder(true);
  g_result = "/opt/game/rebuilt";
  launcher_model_start_rebuild(m());
  ASSERT_TRUE(m()->prepare_busy);
  EXPECT_STREQ(m()->job_status, "Building game\xE2\x80\xA6");
  launcher_model_start_rebuild(m());  // one job at a time
  // The progress reports reach the model; the fractionless one keeps 0.5.
  poll_until_status("half way");
  EXPECT_FLOAT_EQ(m()->job_progress, 0.5f);
  g_release = 1;
  poll_until_status("still going");
  EXPECT_FLOAT_EQ(m()->job_progress, 0.5f);
  EXPECT_TRUE(m()->prepare_busy);
  g_release = 2;
  poll_until_idle();
  EXPECT_EQ(g_calls.load(), 1);
  EXPECT_FALSE(launcher_prep_worker_exists());
  EXPECT_STREQ(m()->rebuilt_program_path, "/opt/game/rebuilt");
  EXPECT_EQ(m()->action, 3);
  EXPECT_TRUE(m()->setup_done);
  EXPECT_STREQ(m()->job_status, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
  EXPECT_FLOAT_EQ(m()->job_progress, -1.0f);
}

// A failed build after a BIOS switch puts the previous BIOS back, in the
// model and in "bios.cfg".
TEST_F(launcher_prep_jobs, FailedJobRevertsTheBiosSwitch) {
  init_builder(false);
  const std::string old_bios = write("old.bin", "o");
  const std::string new_bios = write("new.bin", "n");
  launcher_copy_text(m()->settings.bios_path, 512, new_bios.c_str());
  launcher_copy_text(m()->bios_previous_path, 512, old_bios.c_str());
  m()->bios_undo_kept = 1;
  g_result.clear();
  g_release = 2;
  launcher_model_start_rebuild(m());
  poll_until_idle();
  EXPECT_STREQ(m()->job_error, "compiler crashed");
  EXPECT_STREQ(m()->job_status, "");
  EXPECT_STREQ(m()->settings.bios_path, old_bios.c_str());
  EXPECT_FALSE(m()->bios_undo_kept);
  EXPECT_EQ(read("program/bios.cfg"), old_bios + "\n");
  EXPECT_EQ(m()->action, 0);
}

TEST_F(launcher_prep_jobs, EmptyResultCountsAsFailure) {
  init_builder(false);
  g_result.clear();
  g_release = 2;
  // The callback succeeds but names no program.
  auto succeed_empty = [](const char*, char* result, int, char*, int, TarselLauncherCProgress,
                          void*) {
    result[0] = '\0';
    return 1;
  };
  m()->rebuild = succeed_empty;
  launcher_model_start_rebuild(m());
  poll_until_idle();
  EXPECT_STREQ(m()->job_error, "Rebuild failed.");
  EXPECT_STREQ(m()->rebuilt_program_path, "");
  // Without a game file the rebuild does not start.
  m()->rom_selected = 0;
  launcher_model_start_rebuild(m());
  EXPECT_STREQ(m()->job_error, "Select a ROM before rebuilding.");
  EXPECT_FALSE(m()->prepare_busy);
}

TEST_F(launcher_prep_jobs, SpinnerWrapsOnThe51stPoll) {
  TarselLauncherCHostConfig host{};
  launcher_model_init(m(), nullptr, &host, nullptr);
  m()->prepare_busy = 1;  // a job of no record: only the spinner moves
  for (int i = 1; i <= 50; ++i) {
    launcher_model_poll_prepare_disc(m());
    ASSERT_LE(m()->job_spinner, 1.0f) << i;
    ASSERT_GT(m()->job_spinner, 0.0f) << i;
  }
  launcher_model_poll_prepare_disc(m());
  EXPECT_EQ(m()->job_spinner, 0.0f);
  EXPECT_TRUE(m()->prepare_busy);
}

TEST_F(launcher_prep_jobs, ToolchainDecision) {
  TarselLauncherCHostConfig host{};
  host.builds_offered = 1;
  host.toolchain_step = 1;
  launcher_model_init(m(), nullptr, &host, nullptr);
  EXPECT_TRUE(m()->setup_open);  // no game file yet
  EXPECT_EQ(m()->setup_step, 0);
  EXPECT_FALSE(m()->toolchain_ok);
  launcher_model_start_ensure_toolchain(m());
  EXPECT_STREQ(m()->job_error, "Toolchain install is not available in this build.");
  EXPECT_FALSE(launcher_prep_worker_exists());
}

}  // namespace
