// Saves, media and extras of the launcher model: the battery save (import
// and clear, each after a checked backup), memory cards, multitap and player
// count, the virtual stylus, controller-pak ports, the MSU-1 switch and its
// patch, the solar sensor, the HD texture pack, game passwords, the light
// gun and the edition switch. Each operation checks the host's offer or the
// console profile and ignores a null model.
#pragma once

#include "core/model/launcher_model.h"

extern "C" {

// Whether the model's console profile is the disc console's ("psx").
bool launcher_profile_is_psx(const LauncherModel* model);

// Battery save. Both answer 1 when the save was changed, 0 otherwise (the
// model's status line and standard error say why).
int launcher_model_import_sram(LauncherModel* model, const char* path);
int launcher_model_clear_sram(LauncherModel* model);
// Copies `src` over `dst` through a temporary beside `dst`; true on success
// (`dst` is unchanged on failure).
bool lm_copy_file(const char* src, const char* dst);

// Memory cards (slots 0 and 1).
void launcher_model_set_memcard_path(LauncherModel* model, int slot, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int slot);
int launcher_model_new_memcard(LauncherModel* model, int slot, const char* path);
void lm_inspect_memcard(LauncherModel* model, int slot);
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* model, int slot);

// Players and multitap.
int launcher_model_visible_player_count(const LauncherModel* model);
int launcher_model_multitap_available(const LauncherModel* model);
int launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
int launcher_model_multitap_analog_available(const LauncherModel* model);
int launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);

// Virtual stylus.
int launcher_model_virtual_stylus_available(const LauncherModel* model);
int launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);

// Controller-pak ports.
int launcher_model_pak_ports(const LauncherModel* model);
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);

// MSU-1.
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* dir);
void launcher_model_apply_msu1_patch(LauncherModel* model);
void lm_msu1_target_path(const char* rom_path, char out[600]);
void launcher_model_skip_msu1_patch(LauncherModel* model);

// Solar sensor.
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int source);
void launcher_model_set_solar_manual_step(LauncherModel* model, int step);
void launcher_model_set_solar_full_sun(LauncherModel* model, int lux);

// HD texture pack, edition and light gun.
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* dir);
void launcher_model_toggle_edition(LauncherModel* model);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

// Passwords.
void launcher_model_password_reload(LauncherModel* model);
void launcher_model_password_commit(LauncherModel* model, const char* text);

}  // extern "C"
