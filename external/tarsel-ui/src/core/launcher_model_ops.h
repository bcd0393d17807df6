// Model operations that `launcher_model_init` and `launcher_model_commit`
// call and that belong to the game-file, BIOS, saves, display, bindings,
// netplay and setup parts of the launcher. Their first forms live in
// launcher_model_pending.cpp; each part replaces its own there.
#pragma once

#include <cstddef>

#include "core/launcher_model.h"

extern "C" {

// Game file (selection, digests, sidecar files).
int launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
int launcher_model_rom_verified(const LauncherModel* model);
bool lm_try_cached_rom_name(const char* name, char* out);
bool lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size);
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text);

// Saves and extras.
void launcher_model_password_reload(LauncherModel* model);
void lm_inspect_memcard(LauncherModel* model, int slot);

// Display settings.
void launcher_model_apply_renderer_settings(LauncherModel* model);
int launcher_model_normalize_texture_filter(const LauncherModel* model, int value);

// BIOS status.
void launcher_model_bios_refresh(LauncherModel* model);

// Netplay.
int launcher_model_netplay_room_max_players(const LauncherModel* model, int lan);

}  // extern "C"

// Netplay defaults of init step 8, the room size and netcode of step 12 and
// the page state of step 25.
void lm_netplay_init_defaults(LauncherModel* model);
void lm_netplay_init_room(LauncherModel* model);
void lm_netplay_init_pages(LauncherModel* model, const TarselLauncherCHostConfig* host);
// First-run setup: whether the wizard opens at start.
void lm_setup_decide(LauncherModel* model);
// Binding labels shown by the controller page.
void lm_refresh_binding_labels(LauncherModel* model);
