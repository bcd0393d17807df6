// The save card's memory-card slots for consoles that save to memory cards:
// per slot the card picture, the Enabled switch, the image's name, the used
// blocks as a strip of fifteen squares, and Browse / New. Interface thread
// only.
#pragma once

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

// The slots at the cursor (the profile's slot count, 1 or 2). They fill the
// column while the router's g_save_fill_h is set and more than 180 pixels
// are left; the flag is cleared after the last slot.
void draw_memcard_slots(LauncherModel* model, const LauncherTheme& theme);
