// First-run setup and preparation jobs.
//
// Hosts that build part of the game on the player's machine hand the
// launcher job callbacks (prepare a disc image, rebuild, install a build
// toolchain, optimise, compile a BIOS). The launcher runs one job at a time
// on a worker thread, shows its progress through the model, and takes its
// result on the interface thread: a prepared game file, or a rebuilt program
// to start instead. The job record holds its own copies of the callback and
// the inputs, so the worker never touches the model; the model is changed
// only by `launcher_model_poll_prepare_disc` on the interface thread.
// `launcher_prep_join` waits for the worker and is called before the
// launcher returns, so no job outlives the launcher call.
//
// The setup state says whether the setup wizard is open and when setup may
// finish. A host without `builds_offered` never opens the wizard and never
// starts a worker.
#pragma once

#include "core/model/launcher_model.h"

extern "C" {
int launcher_model_setup_media_confirm_only(const LauncherModel* model);
int launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
int launcher_model_netplay_disc_ok(const LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_begin_bios_prepare(LauncherModel* model);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_begin_rebuild_locked(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
void launcher_model_poll_prepare_disc(LauncherModel* model);
// The progress callback handed to every job callback (`user` is the job).
void prep_progress_cb(void* user, float fraction, const char* text);
}

// Waits for the worker thread when one was started; safe to call at any
// time on the interface thread.
void launcher_prep_join();
// Whether a worker thread exists (running, or finished and not yet joined).
bool launcher_prep_worker_exists();

// First-run setup: whether the wizard opens at start (a step of
// launcher_model_init); opening it at a step and closing it.
void lm_setup_decide(LauncherModel* model);
void lm_setup_open_at(LauncherModel* model, int step);
void lm_setup_close(LauncherModel* model);
