/*
 * Computes how many console pixels a view shows and how the surplus over 240 by 160 splits into
 * margins. The resize path works either from the drawable's shape or from its pixel density,
 * clamps the result to the game's limits and ends in the same margin split as the fixed modes.
 */
#include "session/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace velantric {

namespace {

// round(num / den) with halves up, for positive operands.
int64_t round_half_up(int64_t num, int64_t den) {
  // Adds half the divisor before dividing, all in integers: 5 / 2 becomes (10 + 2) / 4 = 3.
  return (2 * num + den) / (2 * den);
}

ViewGeometry density_geometry(const ResizeViewInputs& in) {
  const int w = in.drawable_w;
  const int h = in.drawable_h;
  if (w <= 0 || h <= 0) return centred_geometry(240, 160);
  const double wmax = std::clamp<uint32_t>(in.resize_max_view_width, 240, 1280);
  const double hmax = std::clamp<uint32_t>(in.view_height, 160, 864);
  const double s =
      std::max(in.zoom, 0.25f) * std::max(in.density_factor, 0.05f) * std::max(in.px_per_mm, 0.25f);
  const double fit = std::min(w / 240.0, h / 160.0);
  // Drawable pixels per view pixel. The two ratios keep the view within its maximum, and `fit`
  // wins over them so that 240 by 160 still fits. For 1280x960 with limits 640x320 and s = 4:
  // min(5.33, max(2, 3, 4)) = 4, a 320x240 view.
  const double scale = std::min(fit, std::max({w / wmax, h / hmax, s}));
  if (scale <= 0.0) return centred_geometry(240, 160);
  const double width = std::clamp(std::floor(w / scale + 0.5), 240.0, wmax);
  const double height = std::clamp(std::floor(h / scale + 0.5), 160.0, hmax);
  return centred_geometry(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

ViewGeometry widening_geometry(const ResizeViewInputs& in) {
  const int64_t w = in.drawable_w;
  const int64_t h = in.drawable_h;
  const int64_t cap =
      in.resize_max_view_width < 240 ? 240 : std::min<int64_t>(in.resize_max_view_width, 1280);
  const bool positive = w > 0 && h > 0;
  // Width that fills the drawable at 160 lines: 1920x1080 gives 284.
  const int64_t w0 = positive ? std::clamp(round_half_up(w * 160, h), int64_t{240}, cap) : 240;
  const int64_t width = std::min(w0 < 241 ? int64_t{240} : w0, cap);
  int64_t height = 160;
  // Only a view at minimum width grows taller: 1080x1920 gives 427 lines, if the game allows that
  // many.
  if (w0 == 240 && positive) {
    const int64_t hmax = std::clamp<int64_t>(in.view_height, 160, 864);
    height = std::clamp(round_half_up(h * 240, w), int64_t{160}, hmax);
  }
  return centred_geometry(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

}  // namespace

// Needs at least 240 by 160, or the unsigned subtraction wraps. Width 285 gives margins 22 and 23.
ViewGeometry centred_geometry(uint32_t width, uint32_t height) {
  ViewGeometry g;
  g.width = width;
  g.height = height;
  g.margin_left = (width - 240) / 2;
  g.margin_right = width - 240 - g.margin_left;
  g.margin_top = (height - 160) / 2;
  g.margin_bottom = height - 160 - g.margin_top;
  return g;
}

ExtendedViewFrameInfo extended_view_frame_info(uint64_t frame, const ViewGeometry& view,
                                               const uint8_t* io) {
  ExtendedViewFrameInfo info;
  info.frame = frame;
  info.view_width = 240 + view.margin_left + view.margin_right;
  info.margin_left = view.margin_left;
  info.margin_right = view.margin_right;
  info.view_height = 160 + view.margin_top + view.margin_bottom;
  info.margin_top = view.margin_top;
  info.margin_bottom = view.margin_bottom;
  info.io = io;
  return info;
}

ViewGeometry fixed_view_geometry(int view_mode, uint32_t max_view_width) {
  uint32_t width = 240;
  if (view_mode == 1) {
    const uint32_t max = max_view_width < 241 ? 240 : max_view_width;
    width = std::min({max, 284u, 1280u});
  }
  return centred_geometry(width, 160);
}

ViewGeometry resize_view_geometry(const ResizeViewInputs& in) {
  return in.density ? density_geometry(in) : widening_geometry(in);
}

}  // namespace velantric
