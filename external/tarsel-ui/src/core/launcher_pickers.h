// The desktop's own file, folder and save dialogs for the launcher, with a
// file-type check on picked files.
//
// The dialogs themselves belong to the host layer above the launcher core;
// the program hands them in as a `LauncherDialogs` table before it runs the
// launcher. Without a table, or when the table's dialog could not be shown
// at all (no display, no dialog tool), the try-functions answer -2 so the
// pickers fall back to the launcher's built-in browser.
#pragma once

#include <cstddef>

// The host's dialogs. Each fills `out` (size bytes) and answers 1 when the
// player picked something, 0 when cancelled and -2 when no dialog could be
// shown.
struct LauncherDialogs {
  bool (*available)();
  int (*open_file)(const char* title, const char* const* patterns, int pattern_count,
                   const char* description, char* out, size_t size);
  int (*select_folder)(const char* title, char* out, size_t size);
  int (*save_file)(const char* title, const char* const* patterns, int pattern_count,
                   const char* description, char* out, size_t size);
  void (*warning)(const char* title, const char* text);
};

// Installs the host's dialogs (null: none).
void launcher_set_dialogs(const LauncherDialogs* dialogs);

extern "C" {
// Whether a desktop dialog can be shown (a display and a dialog tool).
bool launcher_native_file_picker_available(void);
bool launcher_pick_rom(char* buf, size_t size);
// -1 unusable buffer, -2 no dialog could run, 0 cancelled, 1 picked.
int launcher_try_pick_folder(const char* title, char* buf, size_t size);
bool launcher_pick_folder(const char* title, char* buf, size_t size);
int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count,
                           const char* description, char* buf, size_t size);
bool launcher_pick_file(const char* title, const char* const* patterns, int pattern_count,
                        const char* description, char* buf, size_t size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* description, char* buf, size_t size);
bool launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                             const char* description, char* buf, size_t size);
// Runs the picker self-test when TARSEL_UI_PICKER_SELFTEST asks for it;
// true when it ran.
bool launcher_file_picker_selftest(void);
}

// Whether one of the patterns ("*", "*.*" or "*.<ext>", extension compared
// without case) accepts the file name at the end of `path`.
bool launcher_file_pattern_accepts(const char* const* patterns, int pattern_count,
                                   const char* path);
