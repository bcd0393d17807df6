// ImGuiOverlay: the overlay primitives as Dear ImGui draw-list commands.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "host/overlay.h"

namespace velantric {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

ImVec2 vec(OverlayPoint p) {
  return ImVec2(p.x, p.y);
}

// FLT_MAX as the width limit and 0 as the wrap width keep the text on one line, so x is the full
// advance in pixels at `size`. ImGui::GetFont needs a current context, and the caller passes a
// size that is already scaled.
float text_pixels(const char* utf8, float size) {
  ImFont* font = ImGui::GetFont();
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, utf8).x;
}

}  // namespace

void ImGuiOverlay::line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
                        OverlaySpace space) {
  list_->AddLine(vec(map(x0, y0, space)), vec(map(x1, y1, space)), color, stroke(thickness, space));
}

void ImGuiOverlay::polyline(const OverlayPoint* points, size_t count, float thickness,
                            OverlayColor color, OverlaySpace space) {
  // One point has no segment to draw, so fewer than two points draw nothing.
  if (points == nullptr || count < 2) return;
  std::vector<ImVec2> mapped;
  mapped.reserve(count);
  for (size_t i = 0; i < count; ++i) mapped.push_back(vec(map(points[i].x, points[i].y, space)));
  list_->AddPolyline(mapped.data(), static_cast<int>(mapped.size()), color, ImDrawFlags_None,
                     stroke(thickness, space));
}

void ImGuiOverlay::fill_rect(float x, float y, float w, float h, float rounding, OverlayColor color,
                             OverlaySpace space) {
  const OverlayPoint p = map(x, y, space);
  const float k = length_scale(space);
  // The far corner comes from the mapped near corner plus scaled lengths. With a layout 480 wide
  // over a view 240 wide, k is 2 and a width of 10 covers 20 pixels.
  list_->AddRectFilled(vec(p), ImVec2(p.x + w * k, p.y + h * k), color, rounding * k,
                       ImDrawFlags_RoundCornersAll);
}

void ImGuiOverlay::stroke_rect(float x, float y, float w, float h, float rounding, float thickness,
                               OverlayColor color, OverlaySpace space) {
  const OverlayPoint p = map(x, y, space);
  const float k = length_scale(space);
  list_->AddRect(vec(p), ImVec2(p.x + w * k, p.y + h * k), color, rounding * k,
                 ImDrawFlags_RoundCornersAll, stroke(thickness, space));
}

void ImGuiOverlay::fill_circle(float cx, float cy, float radius, OverlayColor color,
                               OverlaySpace space) {
  // A segment count of 0 lets ImGui choose one from the scaled radius.
  list_->AddCircleFilled(vec(map(cx, cy, space)), radius * length_scale(space), color, 0);
}

void ImGuiOverlay::stroke_circle(float cx, float cy, float radius, float thickness,
                                 OverlayColor color, OverlaySpace space) {
  list_->AddCircle(vec(map(cx, cy, space)), radius * length_scale(space), color, 0,
                   stroke(thickness, space));
}

void ImGuiOverlay::arc(float cx, float cy, float radius, float thickness, float start, float end,
                       OverlayColor color, OverlaySpace space) {
  // The path buffer belongs to the draw list, so points left in it would be joined to this arc.
  list_->PathClear();
  // `start` and `end` are turns clockwise from 12 o'clock, while ImGui measures radians from 3
  // o'clock with y down. Taking off a quarter turn aligns them: 0.25 becomes 0 radians, pointing
  // right.
  list_->PathArcTo(vec(map(cx, cy, space)), radius * length_scale(space),
                   start * kTwoPi - kTwoPi / 4.0f, end * kTwoPi - kTwoPi / 4.0f, 0);
  list_->AddPolyline(list_->_Path.Data, list_->_Path.Size, color, ImDrawFlags_None,
                     stroke(thickness, space));
  // AddPolyline only reads the points it is given, so the path has to be emptied here for the next
  // user of the list.
  list_->PathClear();
}

void ImGuiOverlay::text(float x, float y, float size, OverlayColor color, const char* utf8,
                        OverlayAlign align, OverlaySpace space) {
  if (utf8 == nullptr || *utf8 == '\0') return;
  const float pixels = size * length_scale(space);
  const float width = text_pixels(utf8, pixels);
  OverlayPoint p = map(x, y, space);
  // The shift is applied after mapping because `width` is already in drawable pixels. Text 40
  // pixels wide at x 100 starts at 80 when centred and at 60 when right-aligned.
  if (align == OverlayAlign::kCenter) {
    p.x -= width / 2.0f;
  } else if (align == OverlayAlign::kRight) {
    p.x -= width;
  }
  list_->AddText(ImGui::GetFont(), pixels, vec(p), color, utf8);
}

float ImGuiOverlay::text_width(const char* utf8, float size, OverlaySpace space) const {
  if (utf8 == nullptr || *utf8 == '\0') return 0.0f;
  const float k = length_scale(space);
  // Measures at the drawn size, then divides by the scale to answer in the caller's units. The
  // lower bound keeps the divisor above zero when the layout has no width.
  return text_pixels(utf8, size * k) / std::max(k, 0.0001f);
}

}  // namespace velantric
