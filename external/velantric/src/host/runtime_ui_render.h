/* The settings menu's renderers: into the current Dear ImGui frame (the game
 * window's overlay phase) and into a 32-bit ARGB pixel buffer with a built-in
 * 5 x 7 font (hosts that present a software surface). Both only read the
 * model, except for the status countdown and the navigation a click makes. */
#ifndef VELANTRIC_HOST_RUNTIME_UI_RENDER_H
#define VELANTRIC_HOST_RUNTIME_UI_RENDER_H

#include <stdint.h>

#include "host/runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nothing when the model or buffer is null, width or height is below 1, or
 * the pitch (bytes per row) is below 4 x width. */
void tarsel_runtime_ui_render_argb8888(TarselRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                       int pitch);
/* Draws the open menu (and the toast, open or not) into the current Dear
 * ImGui frame; nothing without a model or a current context. */
void tarsel_runtime_ui_render_imgui(TarselRuntimeUi* ui);

#ifdef __cplusplus
}

namespace velantric {

// The label of a choice's option for `value`; null when no option matches.
const char* menu_choice_label(const TarselRuntimeUiItem& item, int value);

}  // namespace velantric

namespace velantric::menu_pixels {

// A pixel buffer: 0xAARRGGBB, `pitch` bytes per row.
struct Surface {
  uint32_t* pixels;
  int width;
  int height;
  int pitch;
};

// Rectangle of colour 0xRRGGBB blended with alpha 0..255, clipped.
void rect(const Surface& s, int x, int y, int w, int h, uint32_t colour, int alpha);
// The four edge bands of a rectangle, `thickness` wide, opaque, clipped.
void outline(const Surface& s, int x, int y, int w, int h, int thickness, uint32_t colour);
// Text in the 5 x 7 font, each glyph pixel a `size` x `size` square, 6 x size
// per character; stops before the first character that would pass
// `right_limit`. Returns the x after the last character drawn.
int draw_text(const Surface& s, int x, int y, int size, uint32_t colour, const char* text,
              int right_limit);
// Width of `text` in that font (bytes 128-255 take no room).
int text_width(const char* text, int size);
// The glyph drawn for byte `c` (lower case folded, unknown as "?"); bits
// 5r..5r+4 are row r, bit 4 the leftmost column.
uint64_t glyph_for(unsigned char c);

}  // namespace velantric::menu_pixels
#endif

#endif /* VELANTRIC_HOST_RUNTIME_UI_RENDER_H */
