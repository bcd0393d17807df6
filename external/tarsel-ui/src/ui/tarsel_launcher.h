/* The launcher library's entry: runs the launcher window once, before play.
 *
 * Returns 0 when the player pressed Play (the output buffer then names the
 * game file to start), 1 when the launcher was closed, 2 when no launcher
 * ran (the picker self-test ran, or the window could not be opened) and 3
 * when a rebuilt program is to be started instead (see
 * tarsel_launcher_relaunch_exe). The caller owns both records and
 * everything they point to for the whole call; the window is closed before
 * the call returns. Main thread only. */
#ifndef TARSEL_LAUNCHER_H
#define TARSEL_LAUNCHER_H

#include <stddef.h>

#include "core/tarsel_launcher_c.h"

#ifdef __cplusplus
extern "C" {
#endif

int tarsel_launcher_run_window(const char* window_title, TarselLauncherCSettings* settings,
                               const TarselLauncherCHostConfig* host, const char* program_dir,
                               const char* rom_path, char* out_rom_path, size_t out_size);
void tarsel_launcher_set_preserve_sdl(int preserve);
int tarsel_launcher_relaunch_exe(char* buf, size_t size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TARSEL_LAUNCHER_H */
