// The launcher's binding dispatcher and hotkeys.
//
// The launcher binds controls for several console profiles, and each
// console keeps its bindings in a store of its own. This is the one layer
// between the model and those stores: every binding operation takes the
// model and a 1-based player number, looks at the active profile's id and
// forwards to that console's store, then refreshes the display labels the
// model keeps, so the interface never reads a store while drawing. It also
// owns the 18 launcher hotkeys and their [KeyMap] section of config.ini.
//
// The GBA profile ("gba") is the one these programs run: keys in
// keybinds.ini, pad bindings in input.ini beside it. The other consoles'
// branches forward to their own stores.
#pragma once

#include "core/model/launcher_model.h"

extern "C" {

// Called once after launcher_model_init: keeps the two paths (null or empty
// = the default names), loads the active console's stores, fills every
// label and reads the hotkeys of [KeyMap].
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* keybinds_path);
void launcher_binds_refresh(LauncherModel* model);
void reload_player_display(LauncherModel* model, int player);
void launcher_binds_set_button(LauncherModel* model, int player, int button, int scancode);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int button, int slot, int scancode);
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int type, int value);
// type 0 clear, 1 controller button `index`, 2 axis `index` in direction `sign`.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int button, int type, int index,
                                   int sign);
void launcher_binds_reset_player(LauncherModel* model, int player);
void launcher_binds_set_camera(LauncherModel* model, int action, int scancode);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);
// The NES light-gun switches, written to the NES key store.
void launcher_binds_set_zapper(int mouse_on, int crosshair_on);
// Sets hotkey `index` (0..17) from an SDL keycode (0 clears it) and the SDL
// modifier state, in [KeyMap] of config.ini and in its label.
void launcher_binds_set_hotkey(LauncherModel* model, int index, int keycode, int modifiers);

// "(unbound)" for 0, "Mouse1".."Mouse5" for 513..517, else SDL's scancode name.
const char* scancode_label(int code);
const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
const char* launcher_hotkey_key(int index);
// The text of a player's input source (0-based index, clamped to 0..7).
const char* launcher_model_player_src_label(const LauncherModel* model, int player_index);

int is_gba_profile(const LauncherModel* model);
int is_snes_profile(const LauncherModel* model);
int is_n64_profile(const LauncherModel* model);
int is_genesis_profile(const LauncherModel* model);
int is_gb_profile(const LauncherModel* model);
// The console's button order mapped to keybinds rows, and its length.
const int* active_kb_index(const LauncherModel* model, int* count);

}  // extern "C"

// The config.ini and key-file paths in use (the defaults when none was given).
const char* launcher_binds_config_path();
const char* launcher_binds_keybinds_path(const LauncherModel* model);
// The pad store's file of the GBA, PSX and N64 consoles: "input.ini" beside
// the key file.
const char* launcher_binds_pad_store_path(const LauncherModel* model);
