// Scanline renderer for output images wider and taller than the console's
// 240 x 160 picture (view margins), and the widescreen hooks through which
// the game layer, the session driver and the widescreen diagnostics say what
// the extra columns and rows show. Inside the native columns of a visible
// line it draws exactly what the native renderer draws.
#pragma once

#include <cstdint>

namespace gba {
class GbaHighResolutionFrame;
}

// All hooks are process-wide; null or zero means not installed.
extern int (*g_ws_tilemap_provider)(int bg, int x, int y, uint16_t* entry);
extern int (*g_ws_bg_x_provider)(int bg, int column, int line, int* x);
extern int g_ws_bg_x_provider_layers;
extern int (*g_ws_bg_xy_provider)(int bg, int x, int line, int* out_x, int* out_y);
extern int g_ws_bg_xy_provider_layers;
extern int g_ws_affine_filter_enabled;
extern int (*g_ws_affine_filter_provider)(int bg, int line);
extern int g_ws_authored_margin_layers;
extern int g_ws_pillarbox;
extern int g_ws_pillarbox_left;
extern int g_ws_pillarbox_right;
extern int g_ws_native_view_left;
extern int (*g_ws_obj_attr_x_provider)(int index, uint16_t attr0, uint16_t attr1, uint16_t attr2,
                                       int* x);
extern int (*g_ws_obj_x_provider)(int x9, int* x);
extern int (*g_ws_obj_attr_y_provider)(int index, uint16_t attr0, uint16_t attr1, uint16_t attr2,
                                       int* y);
extern int g_ws_obj_native_clip;
extern const uint8_t* (*g_ws_obj_margin_provider)(int line, int* x0, int* count);

// Written by the session driver: the margins it asked for and whether the
// widescreen view is on.
extern int g_ws_extra_left;
extern int g_ws_extra_right;
extern int g_ws_extra;
extern int g_ws_view_width;
extern int g_ws_active;

namespace gba {

inline constexpr uint32_t kMaxWideColumns = 1280;

// Puts every provider, clip, pillarbox and margin setting above back to its
// not-installed value (the two layer masks to 0x0F), so a session does not
// see what an earlier one installed.
void clear_wide_view_hooks();

// Renders `line` (negative and >= 160 are margin rows) into the output row
// top + line of `out`, whose rows are width x 3 bytes; native column 0 lands
// on output column `left`. With a high-resolution frame, every window state
// and layer pixel is also reported to it and the line resolved at the end.
void render_scanline_wide(uint8_t* out, int32_t line, uint16_t dispcnt, const uint8_t* registers,
                          const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                          uint32_t width, uint32_t left, uint32_t top,
                          GbaHighResolutionFrame* high_resolution_frame);

}  // namespace gba
