// The window's environment settings, read as whole numbers with range checks
// (text that is not exactly the expected numbers, or numbers out of range,
// count as not given).
#pragma once

#include "host/host_overlay.h"

namespace velantric {

// "left,top,right,bottom": four whole int32 numbers; negatives become 0.
bool parse_safe_insets(const char* text, OverlayInsets* out);

// "WIDTHxHEIGHT": two whole positive int32 numbers.
bool parse_forced_drawable(const char* text, int* width, int* height);

// A display density in dots per inch, accepted from 40 on.
bool parse_touch_dpi(const char* text, float* dpi);

// VSync wanted: VELANTRIC_VSYNC on, unless VELANTRIC_NO_VSYNC is on.
bool vsync_wanted(const char* vsync, const char* no_vsync);

}  // namespace velantric
