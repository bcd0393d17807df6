// Model operations that `launcher_model_init` and `launcher_model_commit`
// call and that belong to the saves, display, bindings, netplay and setup
// parts of the launcher (launcher_extras.cpp, launcher_display.cpp,
// launcher_netplay.cpp, launcher_setup.cpp and the binding files).
#pragma once

#include <cstddef>

#include "core/launcher_bios.h"
#include "core/launcher_display.h"
#include "core/launcher_extras.h"
#include "core/launcher_game_file.h"
#include "core/launcher_model.h"

extern "C" {

// Netplay.
int launcher_model_netplay_room_max_players(const LauncherModel* model, int lan);

}  // extern "C"

// Netplay defaults of init step 8, the room size and netcode of step 12 and
// the page state of step 25 (launcher_netplay.cpp).
void lm_netplay_init_defaults(LauncherModel* model);
void lm_netplay_init_room(LauncherModel* model);
void lm_netplay_init_pages(LauncherModel* model, const TarselLauncherCHostConfig* host);
// First-run setup: whether the wizard opens at start; opening it at a step
// and closing it.
void lm_setup_decide(LauncherModel* model);
void lm_setup_open_at(LauncherModel* model, int step);
void lm_setup_close(LauncherModel* model);
// Preparation jobs the BIOS choice may start.
void lm_start_bios_prepare_job(LauncherModel* model);
void lm_start_disc_prepare_job(LauncherModel* model);
// Binding labels shown by the controller page.
void lm_refresh_binding_labels(LauncherModel* model);
