// A scripted driver for the launcher window, for unattended runs and
// screenshots: XZQ_SCRIPT holds commands separated by ";" that the main loop
// runs one per frame (switch views, click, type, resize, wait, take PNG
// screenshots, quit), plus the synthetic events those commands post and the
// translation hook every interface text passes through. Log lines go to
// standard error with "[dbg]". Interface thread only.
#pragma once

#include <SDL.h>

#include "core/launcher_platform.h"
#include "core/model/launcher_model.h"

extern "C" {
void launcher_debug_init(void);
int launcher_debug_active(void);
// One script step; true when the script asks the launcher to close (the
// model's action is then 2).
bool launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// The same while a background job owns the model: only commands that need
// no model run; the others wait.
bool launcher_debug_step_pending(LauncherPlatform* platform);
// Writes the current OpenGL framebuffer as an RGB PNG.
bool launcher_capture_png(const char* path, int width, int height);
void synth_click(LauncherPlatform* platform, float x, float y);
void synth_key(SDL_Keycode key);
const char* launcher_i18n_language(void);
const char* launcher_i18n_text(const char* text);
}

// The commands kept from a script text (at most 64, leading spaces
// stripped, empty pieces dropped).
int launcher_debug_command_count();
const char* launcher_debug_command(int index);
