/*
 * Converts overlay coordinates to drawable pixels and draws the overlay shapes as triangles and
 * rectangles on a canvas. OverlayBase supplies map for points, length_scale for lengths and stroke
 * for line widths, all computed from the current state. SdlOverlay builds its outlines from
 * quad_line, which takes pixels, while line and the other shape methods take the caller's space. A
 * coordinate must therefore be mapped exactly once on its way to the canvas.
 */
#include "host/overlay.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velantric {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// Turns clockwise from 12 o'clock to radians with y pointing down.
float turns_to_radians(float turns) {
  // Angle 0 points right, so 12 o'clock is a quarter turn back. Half a turn gives pi/2, which
  // points down because y grows downward.
  return turns * kTwoPi - kTwoPi / 4.0f;
}

}  // namespace

float overlay_view_scale(const OverlayState& state) {
  // Avoids dividing by zero. Otherwise the width alone sets the scale: a layout 720 wide over a
  // view 240 wide gives 3.
  if (state.view_width < 1) return 1.0f;
  return static_cast<float>(state.layout.width) / static_cast<float>(state.view_width);
}

void OverlayBase::to_drawable(float x, float y, OverlaySpace space, float* out_x,
                              float* out_y) const {
  const OverlayPoint p = map(x, y, space);
  // Either output may be null when the caller wants one coordinate only.
  if (out_x != nullptr) *out_x = p.x;
  if (out_y != nullptr) *out_y = p.y;
}

float OverlayBase::length_scale(OverlaySpace space) const {
  return space == OverlaySpace::kDrawable ? 1.0f : overlay_view_scale(state_);
}

float OverlayBase::stroke(float thickness, OverlaySpace space) const {
  // At least one drawable pixel, so that thin lines stay visible when the view is shown small.
  return std::max(thickness * length_scale(space), 1.0f);
}

OverlayPoint OverlayBase::map(float x, float y, OverlaySpace space) const {
  if (space == OverlaySpace::kDrawable) return {x, y};
  const PresentationLayout& l = state_.layout;
  // Without a usable layout or view size there is nothing to divide by, so each view point falls
  // on the origin.
  if (l.width < 1 || l.height < 1 || state_.view_width < 1 || state_.view_height < 1) {
    return {0.0f, 0.0f};
  }
  // Each axis has its own ratio. With the layout at x 40, 480 wide over a view of 240, x = 60
  // lands on 40 + 60 * 2 = 160.
  return {static_cast<float>(l.x) + x * static_cast<float>(l.width) / state_.view_width,
          static_cast<float>(l.y) + y * static_cast<float>(l.height) / state_.view_height};
}

// --- SdlOverlay ---

void SdlOverlay::quad_line(float x0, float y0, float x1, float y1, float thickness,
                           OverlayColor color) {
  const float dx = x1 - x0;
  const float dy = y1 - y0;
  const float length = std::sqrt(dx * dx + dy * dy);
  // A line of no length has no direction, and the divisions below would be by zero.
  if (length == 0.0f) return;
  // (nx, ny) is the line's normal, half the thickness long. From (0,0) to (10,0) with thickness 2
  // it is (0,1), so the corners lie at y = 1 and y = -1.
  const float nx = -dy * thickness / (2.0f * length);
  const float ny = dx * thickness / (2.0f * length);
  const OverlayVertex v[4] = {{x0 + nx, y0 + ny, color},
                              {x1 + nx, y1 + ny, color},
                              {x1 - nx, y1 - ny, color},
                              {x0 - nx, y0 - ny, color}};
  static constexpr int kIndices[6] = {0, 1, 2, 0, 2, 3};
  canvas_.triangles(v, 4, kIndices, 6);
}

void SdlOverlay::line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
                      OverlaySpace space) {
  const OverlayPoint a = map(x0, y0, space);
  const OverlayPoint b = map(x1, y1, space);
  quad_line(a.x, a.y, b.x, b.y, stroke(thickness, space), color);
}

void SdlOverlay::polyline(const OverlayPoint* points, size_t count, float thickness,
                          OverlayColor color, OverlaySpace space) {
  if (points == nullptr || count < 2) return;
  for (size_t i = 0; i + 1 < count; ++i) {
    // Points go on unmapped, because line and fill_circle do the mapping themselves.
    line(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, thickness, color, space);
  }
  // Round joins at the interior points.
  for (size_t i = 1; i + 1 < count; ++i) {
    fill_circle(points[i].x, points[i].y, thickness / 2.0f, color, space);
  }
}

void SdlOverlay::fill_rect(float x, float y, float w, float h, float /*rounding*/,
                           OverlayColor color, OverlaySpace space) {
  const OverlayPoint p = map(x, y, space);
  const float k = length_scale(space);
  canvas_.fill_rect(p.x, p.y, w * k, h * k, color);
}

void SdlOverlay::stroke_rect(float x, float y, float w, float h, float /*rounding*/,
                             float thickness, OverlayColor color, OverlaySpace space) {
  // Each edge is centred on the rectangle's border, so half the thickness falls outside it.
  line(x, y, x + w, y, thickness, color, space);
  line(x + w, y, x + w, y + h, thickness, color, space);
  line(x + w, y + h, x, y + h, thickness, color, space);
  line(x, y + h, x, y, thickness, color, space);
}

void SdlOverlay::fill_circle(float cx, float cy, float radius, OverlayColor color,
                             OverlaySpace space) {
  const OverlayPoint c = map(cx, cy, space);
  const float r = radius * length_scale(space);
  // More segments for larger circles: radius 40 in pixels gives 32, with 12 as the floor and 64
  // reached at radius 80.
  const int n = std::clamp(static_cast<int>(0.8f * r), 12, 64);
  std::vector<OverlayVertex> vertices;
  std::vector<int> indices;
  vertices.reserve(static_cast<size_t>(n) + 1);
  indices.reserve(static_cast<size_t>(n) * 3);
  // Vertex 0 is the centre, shared by all the triangles; the rim follows as vertices 1 to n.
  vertices.push_back({c.x, c.y, color});
  for (int i = 0; i < n; ++i) {
    const float a = kTwoPi * static_cast<float>(i) / static_cast<float>(n);
    vertices.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a), color});
  }
  for (int i = 0; i < n; ++i) {
    indices.push_back(0);
    indices.push_back(1 + i);
    // The remainder closes the fan: the last triangle, with i = n - 1, returns to rim vertex 1.
    indices.push_back(1 + (i + 1) % n);
  }
  canvas_.triangles(vertices.data(), static_cast<int>(vertices.size()), indices.data(),
                    static_cast<int>(indices.size()));
}

void SdlOverlay::stroke_circle(float cx, float cy, float radius, float thickness,
                               OverlayColor color, OverlaySpace space) {
  arc(cx, cy, radius, thickness, 0.0f, 1.0f, color, space);
}

void SdlOverlay::arc(float cx, float cy, float radius, float thickness, float start, float end,
                     OverlayColor color, OverlaySpace space) {
  const OverlayPoint c = map(cx, cy, space);
  const float r = radius * length_scale(space);
  const float t = stroke(thickness, space);
  // The count follows span times radius: at radius 50 a full turn gets 50 segments and a quarter
  // turn 12. The floor of 8 also covers an empty or negative span.
  const int n = std::clamp(static_cast<int>((end - start) * r), 8, 96);
  float px = 0.0f;
  float py = 0.0f;
  // n segments need n + 1 points; the first one only sets the starting position.
  for (int i = 0; i <= n; ++i) {
    const float a = turns_to_radians(start + (end - start) * static_cast<float>(i) / n);
    const float x = c.x + r * std::cos(a);
    const float y = c.y + r * std::sin(a);
    // These points and the thickness are already in pixels, so quad_line is called directly; line
    // would map and scale them again.
    if (i > 0) quad_line(px, py, x, y, t, color);
    px = x;
    py = y;
  }
}

}  // namespace velantric
