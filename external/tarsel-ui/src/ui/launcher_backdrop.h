// The launcher's own look beyond the standard widgets: the window backdrop
// (two vertical gradients meeting at 42 % of the height and a glow along the
// top) and the glowing call-to-action button of PLAY and RESUME. Both take
// their colours from the running theme `g_th`, which the main loop sets
// before its first frame; neither keeps state.
#pragma once

#include <imgui.h>

#include "core/launcher_theme.h"

extern const LauncherTheme* g_th;

// Paints the rectangle on the background draw list (scan lines, for themes
// that have them, on the foreground list).
void draw_crt_background(ImVec2 pos, ImVec2 size);

// Draws at the cursor and advances it like a button of `size`; true when it
// was pressed this frame and is enabled. Disabled, it is dimmed, never glows
// stronger on hover and never answers true.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_glyph);
