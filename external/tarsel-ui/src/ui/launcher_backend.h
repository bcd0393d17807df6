// The launcher's main loop over an open launcher window: brings up Dear
// ImGui on the window's OpenGL context, loads the artwork and fonts, and
// draws one interface frame after another (launcher_views.h) until the
// player plays, quits or a relaunch is asked for; then tears the interface
// down and answers the model's action (1 play or resume, 2 quit, 3
// relaunch). Each frame it routes the window's events (a running binding
// capture takes them first), polls the controllers, runs the "Preparing
// game" overlay while a mod commit job runs, commits a changed mod
// selection and runs one step of the automation script (XZQ_SCRIPT).
// XZQ_SMOKE_FRAMES=N closes the window after N frames. Window thread only.
#pragma once

#include <string>

#include "core/launcher_gamepads.h"
#include "core/launcher_platform.h"
#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

// The controllers the main loop listed this frame (at most 8).
extern LauncherGamepadInfo g_pads[8];
extern int g_pad_count;

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model,
                         const LauncherTheme* theme);

// "Dear ImGui": the drawing back end's name.
const char* launcher_backend_name();

// A launcher asset's path: absolute paths ("/x", "C:/x") stay as they are,
// others are joined to the program folder; backslashes become slashes.
std::string asset(const char* path);
