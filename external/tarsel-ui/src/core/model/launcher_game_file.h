// Choosing the game file and what its check (core/files) found, whether
// Play may start with it, and the disc slots of disc consoles.
#pragma once

#include "core/model/launcher_model.h"

extern "C" {
// Selects a game file (a ".sbi" path pairs a subchannel file with the
// selected disc instead); returns the MSU-1 offer byte, or 0 after a BIOS
// refresh.
int launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
const char* launcher_model_effective_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
int launcher_model_can_launch(const LauncherModel* model);
// Reads the chosen game file and BIOS again just before play: 1 when both
// verdicts are what the launcher shows and play may go on; 0 when a file
// changed on disk since it was checked (the model then shows the new
// verdict) or play is not possible.
int launcher_model_recheck_files(LauncherModel* model);
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int i);
const char* launcher_model_disc_label(LauncherModel* model, int i);
const char* launcher_model_disc_path(const LauncherModel* model, int i);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int i);
int launcher_model_disc_ready(const LauncherModel* model, int i);
int launcher_model_discs_ready_count(const LauncherModel* model);
void launcher_model_select_disc(LauncherModel* model, int i);
int launcher_model_set_disc_path(LauncherModel* model, int i, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* model);
}
