// The launcher's main loop over an open launcher window. It runs until the
// model's action is set (Play 1, quit 2, relaunch 3) or the window is
// closed, and answers 1 for Play, 3 for a relaunch and 0 otherwise.
//
// This first form draws no interface yet: each frame it clears the window
// to the theme's background, handles closing the window, runs one step of
// the automation script (XZQ_SCRIPT) and presents the frame.
#pragma once

#include "core/launcher_model.h"
#include "core/launcher_platform.h"
#include "core/launcher_theme.h"

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model,
                         const LauncherTheme* theme);
