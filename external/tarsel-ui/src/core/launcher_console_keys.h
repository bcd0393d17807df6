// The keyboard bindings of the other console profiles, each kept in the file
// format that console's game reads: NES (keybinds.ini with four players, the
// light gun and 3D-camera keys), N64 (input.cfg, keyboard and controller),
// PlayStation (keybinds.ini, two keys per input, five players), Genesis
// (settings.ini, sections input.p1..p4) and Game Boy (runtime_prefs.ini).
// Every store is a process-wide table of SDL scancodes that loads its file
// on first use; a null or empty path means the console's default name.
// Launcher thread only.
#pragma once

#include <cstddef>

extern "C" {

// NES: players 0..3 x buttons up down left right a b start select.
void tui_nes_binds_init(const char* path);
int tui_nes_binds_get(const char* path, int player, int button);
void tui_nes_binds_set(const char* path, int player, int button, int scancode);
void tui_nes_binds_reset(const char* path, int player);
void tui_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void tui_nes_zapper_set(const char* path, int mouse, int crosshair);
int tui_nes_camera_bind_get(const char* path, int index);
void tui_nes_camera_bind_set(const char* path, int index, int scancode);
void tui_nes_camera_bind_reset(const char* path);
int nes_kb_name_to_scancode(const char* name);

// N64: device 0 keyboard, 1 controller; 18 inputs x 2 slots of {kind, value}.
void tui_n64_binds_init(const char* path);
void tui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* value);
void tui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int value);
void tui_n64_binds_reset_device(const char* path, int device);
const char* tui_n64_binds_label(int kind, int value, char* out, size_t size);

// PlayStation: players 0..4 x 24 inputs, a primary and a second key each.
void tui_psx_binds_init(const char* path);
int tui_psx_binds_get(const char* path, int player, int input);
void tui_psx_binds_set(const char* path, int player, int input, int key);
int tui_psx_binds_get_slot(const char* path, int player, int input, int slot);
void tui_psx_binds_set_slot(const char* path, int player, int input, int slot, int key);
void tui_psx_binds_save(const char* path);
void tui_psx_binds_reset(const char* path, int player);
int psx_kb_name_to_scancode(const char* name);

// Genesis: players 0..3 x 12 buttons, a key and a controller source each.
void tui_genesis_binds_init(const char* path);
int tui_genesis_binds_get_key(const char* path, int player, int button);
int tui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index, int* direction);
void tui_genesis_binds_set_key(const char* path, int player, int button, int scancode);
void tui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int direction);
void tui_genesis_binds_reset(const char* path, int player);
int gen_button_by_name(const char* name);

// Game Boy: 8 buttons x 2 key slots.
void tui_gb_binds_init(const char* path);
int tui_gb_binds_get(const char* path, int button);
int tui_gb_binds_get_slot(const char* path, int button, int slot);
void tui_gb_binds_set(const char* path, int button, int key);
void tui_gb_binds_set_slot(const char* path, int button, int slot, int key);
void tui_gb_binds_reset(const char* path);

}  // extern "C"

// Forgets every store's loaded state (tests load each case afresh).
void tui_console_keys_forget_for_tests();
