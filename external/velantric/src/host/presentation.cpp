/*
 * Turns output and view sizes into a picture rectangle and maps points back through it, without
 * keeping state. Each mode helper yields only a size, which compute_presentation_layout then
 * centres. anchor_layout_top may move the result afterwards, so presentation_point_to_logical has
 * to be given the rectangle as finally placed.
 */
#include "host/presentation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace velantric {

namespace {

PresentationLayout resize_driven_layout(int out_w, int out_h, int view_w, int view_h) {
  PresentationLayout l;
  const int64_t ow = out_w, oh = out_h, vw = view_w, vh = view_h;
  // Cross products compare the aspects without rounding, in 64 bits so they cannot overflow. For
  // 1000 x 600 and a 240 x 160 view, 144000 < 160000, so height limits: width is (144000 + 80) /
  // 160 = 900, rounded to nearest.
  if (oh * vw < ow * vh) {
    l.height = out_h;
    l.width = static_cast<int32_t>(std::max<int64_t>((oh * vw + vh / 2) / vh, 1));
  } else {
    l.width = out_w;
    l.height = static_cast<int32_t>(std::max<int64_t>((ow * vh + vw / 2) / vw, 1));
  }
  // Set only when both sides are the same whole multiple: 720 x 480 gives 3 for a 240 x 160 view,
  // 900 x 600 does not qualify.
  if (l.width % view_w == 0 && l.height % view_h == 0 && l.width / view_w == l.height / view_h) {
    l.integer_scale = l.width / view_w;
  }
  return l;
}

PresentationLayout extended_layout(int out_w, int out_h, int view_w, int view_h) {
  PresentationLayout l;
  const int g = std::gcd(view_w, view_h);
  const int unit_w = view_w / g;
  const int unit_h = view_h / g;
  // A 240 x 160 view has g = 80 and unit 3 x 2. In 1000 x 600, n = min(333, 300) = 300, giving 900
  // x 600 and integer_scale 0; n = 320 would give scale 4.
  const int n = std::min(out_w / unit_w, out_h / unit_h);
  if (n < 1) return l;
  l.width = unit_w * n;
  l.height = unit_h * n;
  l.integer_scale = n % g == 0 ? n / g : 0;
  return l;
}

PresentationLayout native_layout(int out_w, int out_h, int view_w, int view_h) {
  PresentationLayout l;
  const double view_aspect = static_cast<double>(view_w) / view_h;
  const double out_aspect = static_cast<double>(out_w) / out_h;
  // Nearly equal aspects take the whole output, so the floor below cannot shave off a pixel.
  if (std::fabs(view_aspect - out_aspect) < 0.0001) {
    l.width = out_w;
    l.height = out_h;
  } else if (view_aspect > out_aspect) {
    l.width = out_w;
    l.height = static_cast<int32_t>(std::floor(static_cast<double>(out_w) / view_w * view_h));
  } else {
    l.height = out_h;
    l.width = static_cast<int32_t>(std::floor(static_cast<double>(out_h) / view_h * view_w));
  }
  return l;
}

}  // namespace

PresentationLayout compute_presentation_layout(PresentViewMode mode, int out_w, int out_h,
                                               int view_w, int view_h) {
  if (out_w < 1 || out_h < 1 || view_w < 1 || view_h < 1) return {};
  PresentationLayout l;
  switch (mode) {
    case PresentViewMode::kResizeDriven:
      l = resize_driven_layout(out_w, out_h, view_w, view_h);
      break;
    case PresentViewMode::kExtended: l = extended_layout(out_w, out_h, view_w, view_h); break;
    case PresentViewMode::kNative: l = native_layout(out_w, out_h, view_w, view_h); break;
  }
  // Catches a side that was floored to 0, such as a native 240 x 160 view in an output one pixel
  // wide.
  if (l.width < 1 || l.height < 1) return {};
  l.x = (out_w - l.width) / 2;
  l.y = (out_h - l.height) / 2;
  return l;
}

void anchor_layout_top(PresentationLayout& layout, int out_w, int out_h, int top_inset) {
  if (out_w < out_h && layout.height > 0 && layout.height < out_h) {
    // The min keeps the bottom edge inside the output when the inset exceeds the free height.
    layout.y = std::min(out_h - layout.height, top_inset);
  }
}

UploadSize fit_upload_size(int width, int height, int max_width, int max_height) {
  UploadSize s{width, height};
  auto too_big = [&] {
    return (max_width > 0 && s.width > max_width) || (max_height > 0 && s.height > max_height);
  };
  // Both sides halve even if only one is too big, which roughly keeps the aspect: 4096 x 1000 with
  // a limit of 2048 becomes 2048 x 500.
  while (too_big()) {
    s.width = std::max(s.width / 2, 1);
    s.height = std::max(s.height / 2, 1);
    if (s.width == 1 && s.height == 1) break;
  }
  return s;
}

void downsample_nearest(const uint8_t* rgb, int width, int height, int up_w, int up_h,
                        std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(up_w) * up_h * 3);
  for (int i = 0; i < up_h; ++i) {
    const int64_t sy = static_cast<int64_t>(i) * height / up_h;
    for (int j = 0; j < up_w; ++j) {
      const int64_t sx = static_cast<int64_t>(j) * width / up_w;
      std::memcpy(&out[(static_cast<size_t>(i) * up_w + j) * 3],
                  rgb + (static_cast<size_t>(sy) * width + sx) * 3, 3);
    }
  }
}

bool sharp_target_size(int frame_w, int frame_h, const PresentationLayout& layout, int* target_w,
                       int* target_h) {
  if (frame_w < 1 || frame_h < 1) return false;
  const int m = std::min(layout.height / frame_h, layout.width / frame_w);
  // The outputs stay unwritten when there is no target.
  if (m <= 1) return false;
  *target_w = frame_w * m;
  *target_h = frame_h * m;
  return true;
}

bool presentation_point_to_logical(const PresentationLayout& layout, int view_width,
                                   int view_height, float x, float y, float* out_x, float* out_y) {
  float lx = 0.0f;
  float ly = 0.0f;
  bool inside = false;
  if (layout.width > 0 && layout.height > 0 && view_width > 0 && view_height > 0) {
    lx = view_width * (x - layout.x) / layout.width;
    ly = view_height * (y - layout.y) / layout.height;
    // The far edges are outside: x = layout.x + layout.width maps to view_width. Outside points
    // still get their coordinates, which may be negative.
    inside = lx >= 0.0f && lx < view_width && ly >= 0.0f && ly < view_height;
  }
  if (out_x != nullptr) *out_x = lx;
  if (out_y != nullptr) *out_y = ly;
  return inside;
}

}  // namespace velantric
