// The Assist Tools view's body, drawn by the view router as one card: the
// switch of the host's assist mode (stored in the settings record), the
// host's note, and the fast-forward speed slider when the host offers a
// range. Interface thread only.
#pragma once

#include "core/launcher_model.h"
#include "core/launcher_theme.h"

void draw_assist_tools_view(LauncherModel* model, const LauncherTheme& theme);
