// Per-controller profiles of the SNES, N64 and PSX consoles, and the passes
// that give gamepad players a pad and a display name automatically.
//
// These consoles remember each physical controller by its GUID: its mapping,
// its dead zone and a display name, so that a pad brings its settings back
// the next time it is chosen. The SNES console keeps its profiles and its
// live mapping in sections of config.ini ("GamepadMap", "Controller.<guid>");
// N64 and PSX keep theirs in the pad store beside their key file.
#pragma once

#include <cstddef>

#include "core/launcher_gamepads.h"
#include "core/model/launcher_model.h"

extern "C" {

// "Controller …" and the GUID's last 8 characters, the whole GUID when it is
// shorter, or "Controller" without one.
const char* launcher_pad_fallback_name(const char* guid, char* out, size_t size);

void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
int snes_profile_get(const char* guid, const char* key, char* out, size_t size);

void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);

void launcher_binds_save_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int player);
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player);
int launcher_binds_psx_known_count(const LauncherModel* model);
int launcher_binds_psx_known_at(const LauncherModel* model, int index, char* guid_out, size_t guid_size,
                                char* name_out, size_t name_size);
int launcher_binds_psx_name_is_custom(const LauncherModel* model, const char* guid);

void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int count);
int psx_guid_claimed_by_other(const LauncherModel* model, int player_index, const char* guid);

}  // extern "C"

// The SNES live mapping of a player (0-based): a binding request (type 0
// clear, 1 button, 2 axis) stored at the button's entry, the default order,
// and the entries' labels in button order.
void snes_gamepad_set_binding(LauncherModel* model, int player, int button, int type, int index, int sign);
void snes_gamepad_reset_player(int player_index);
void snes_gamepad_labels(int player_index, char (*labels)[32]);
// The live mapping in button order (Up Down Left Right A B X Y L R Start Select).
void snes_gamepad_read_controls(int player_index, char (*out)[48]);
