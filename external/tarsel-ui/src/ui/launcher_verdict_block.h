// The disc verdict block of the game card for disc consoles: the verdict
// line with its icon, the disc-slot combo of a multi-disc game and the
// checklist of the disc's identity checks. Interface thread only.
#pragma once

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

// Draws the block at the cursor; `width` is the game card's content width.
void draw_verdict_block(LauncherModel* model, const LauncherTheme* theme, float width);
