// The keyboard key file "keybinds.ini": two players x 16 rows of SDL
// scancodes, shared with the game's own controls, which read the same two
// player sections. The launcher's binding dispatcher loads it when the
// launcher opens and saves it after every change; the store is process-wide
// and used from the launcher's thread only.
#pragma once

#include <cstdint>

extern "C" {

// Points the store at "keybinds.ini" in the folder of `near_path` (the bare
// name when there is no folder, or a folder too long) and loads the file,
// writing it from the current rows when it does not exist yet.
void tarselui_keybinds_init(const char* near_path);
// Both players' rows, [player][row].
int32_t (*tarselui_keybinds_get(void))[16];
int tarselui_keybinds_button_count(void);
// The row's key in the file; "?" for a row above 15.
const char* tarselui_keybinds_button_name(int row);
// Player 2 selects the second player, anything else the first.
int tarselui_keybinds_get_button(int player, int row);
void tarselui_keybinds_set_button(int player, int row, int scancode);
void tarselui_keybinds_reset_player(int player);
// Rewrites the whole file from the rows (a player's own comments go).
void tarselui_keybinds_save(void);
// Held rows as a 12-bit mask (b y select start up down left right a x l r,
// bit 11 down to 0); 0 for a null state array.
int tarselui_keybinds_read_player(const uint8_t* keyboard_state, int player);

}  // extern "C"

// A key name as the key files accept it: an SDL scancode name (any case),
// else one of the extra names players type ("enter", "lshift", "esc", ...);
// 0 when neither.
int launcher_key_name_to_scancode(const char* name);
// The key file name of a scancode: SDL's name, "None" for 0 or a nameless code.
const char* launcher_scancode_file_name(int code);

// The file the store reads and writes ("" before init).
const char* tarselui_keybinds_path();
