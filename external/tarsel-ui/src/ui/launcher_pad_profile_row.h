// The saved-pad buttons on the Controller page's source section for the
// consoles that keep a profile per gamepad (Save, Rename, Delete and the
// rename dialog). Interface thread only.
#pragma once

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

// Draws the row on the current line for the player at index `player` (the
// store's operations take its number, index + 1), or nothing for a console
// without gamepad profiles.
void draw_pad_profile_row(LauncherModel* model, int player, const LauncherTheme& theme);
