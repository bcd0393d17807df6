// The view a windowed session renders, derived from the window: the fixed
// geometries of the menu's view modes, and the resize-driven view that
// follows the drawable (widening, or growing taller in a portrait or square
// window; in density mode sized by the display's pixels per millimetre).
// Pure computations; the window session applies the result.
#pragma once

#include <cstdint>

#include "session/run_options.h"

namespace velantric {

// Fixed geometry of the menu's view modes 0 (faithful 240) and 1 (wide).
ViewGeometry fixed_view_geometry(int view_mode, uint32_t max_view_width);

struct ResizeViewInputs {
  int drawable_w = 0;
  int drawable_h = 0;
  bool density = false;          // the density view
  float zoom = 1.0f;             // the session's view zoom
  float density_factor = 0.3f;   // the game's view_density_factor
  float px_per_mm = 3.7795277f;  // the window's touch density
  uint32_t resize_max_view_width = 240;
  uint32_t view_height = 160;  // the game's tallest view
};

// The resize-driven geometry for a drawable (view-geometry steps 6 and 7).
ViewGeometry resize_view_geometry(const ResizeViewInputs& in);

// The record handed to the game's widescreen_frame callback.
ExtendedViewFrameInfo extended_view_frame_info(uint64_t frame, const ViewGeometry& view,
                                               const uint8_t* io);

// Splits extra width and height evenly into margins (left and top get the
// smaller half).
ViewGeometry centred_geometry(uint32_t width, uint32_t height);

}  // namespace velantric
