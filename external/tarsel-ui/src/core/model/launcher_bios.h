// The BIOS choice in the model: the verdict shown with the BIOS row (from
// the check in core/files), whether Play may start with it, a retail BIOS
// kept for generating until it is committed or reverted, and saving the
// game and BIOS choices to their sidecar files. Generating the BIOS itself
// is the launcher flow's (core/flow/launcher_bios_flow.h).
#pragma once

#include "core/model/launcher_model.h"

extern "C" {
void launcher_model_refresh_bios_status(LauncherModel* model);
int launcher_model_bios_applies(const LauncherModel* model);
int launcher_model_bios_missing(const LauncherModel* model);
void launcher_model_set_bios_path(LauncherModel* model, const char* path);
void launcher_model_request_bios_path(LauncherModel* model, const char* path);
int launcher_model_bios_blocks_play(const LauncherModel* model);
void launcher_model_bios_play_prompt(LauncherModel* model);
void launcher_model_bios_play_use_openbios(LauncherModel* model);
void launcher_model_bios_play_cancel(LauncherModel* model);
int launcher_model_bios_prepare_available(const LauncherModel* model);
const char* launcher_model_bios_prepare_title(const LauncherModel* model);
const char* launcher_model_bios_prepare_note(const LauncherModel* model);
const char* launcher_model_bios_prepare_button(const LauncherModel* model);
int launcher_model_setup_needs_bios_regen(const LauncherModel* model);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* model);
int launcher_model_can_start_bios_regen(const LauncherModel* model);
void lm_persist_setup_sidecars(LauncherModel* model);
void lm_bios_revert_uncommitted(LauncherModel* model);
// Makes a kept BIOS switch final (forgets the previous path, saves the
// sidecars); nothing without one.
void lm_bios_commit_kept(LauncherModel* model);
}
