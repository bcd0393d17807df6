// The two HostOverlay implementations the game window chooses between:
// ImGuiOverlay records into the background draw list of the window's Dear
// ImGui frame (under every ImGui window, the in-game menu included);
// SdlOverlay draws triangles straight onto the 2D renderer and has no text.
// The window uses ImGuiOverlay whenever its ImGui context is ready.
//
// Both share OverlayBase: the frame's geometry read from the window's
// presentation state and the view-to-drawable mapping. SdlOverlay draws on an
// OverlayCanvas, so tests can record what it draws without a renderer.
#pragma once

#include <cstdint>

#include "host/host_overlay.h"

struct ImDrawList;

namespace velantric {

// What the window maintains for its overlays (Backend keeps one).
struct OverlayState {
  int32_t drawable_width = 0;
  int32_t drawable_height = 0;
  PresentationLayout layout;
  int32_t view_width = 240;
  int32_t view_height = 160;
  float px_per_mm = 3.7795277f;
  OverlayInsets insets;
};

// Length factor of view space: layout width / view width (1 without a view).
float overlay_view_scale(const OverlayState& state);

class OverlayBase : public HostOverlay {
 public:
  OverlayBase(const OverlayState& state, uint32_t now_ms) : state_(state), now_ms_(now_ms) {}
  int drawable_width() const override { return state_.drawable_width; }
  int drawable_height() const override { return state_.drawable_height; }
  PresentationLayout game_rect() const override { return state_.layout; }
  int view_width() const override { return state_.view_width; }
  int view_height() const override { return state_.view_height; }
  float drawable_px_per_mm() const override { return state_.px_per_mm; }
  OverlayInsets safe_insets() const override { return state_.insets; }
  uint32_t host_ms() const override { return now_ms_; }
  void to_drawable(float x, float y, OverlaySpace space, float* out_x, float* out_y) const override;

 protected:
  // k in view space, 1 in drawable space.
  float length_scale(OverlaySpace space) const;
  // A stroke thickness in drawable pixels: scaled, at least 1.
  float stroke(float thickness, OverlaySpace space) const;
  OverlayPoint map(float x, float y, OverlaySpace space) const;

  const OverlayState& state_;
  uint32_t now_ms_;
};

struct OverlayVertex {
  float x = 0.0f;
  float y = 0.0f;
  OverlayColor color = 0;
};

// The surface SdlOverlay draws on, in drawable pixels with alpha blending.
class OverlayCanvas {
 public:
  virtual ~OverlayCanvas() = default;
  virtual void triangles(const OverlayVertex* vertices, int vertex_count, const int* indices,
                         int index_count) = 0;
  virtual void fill_rect(float x, float y, float w, float h, OverlayColor color) = 0;
};

class SdlOverlay final : public OverlayBase {
 public:
  SdlOverlay(const OverlayState& state, uint32_t now_ms, OverlayCanvas& canvas)
      : OverlayBase(state, now_ms), canvas_(canvas) {}
  void line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
            OverlaySpace space) override;
  void polyline(const OverlayPoint* points, size_t count, float thickness, OverlayColor color,
                OverlaySpace space) override;
  void fill_rect(float x, float y, float w, float h, float rounding, OverlayColor color,
                 OverlaySpace space) override;
  void stroke_rect(float x, float y, float w, float h, float rounding, float thickness,
                   OverlayColor color, OverlaySpace space) override;
  void fill_circle(float cx, float cy, float radius, OverlayColor color,
                   OverlaySpace space) override;
  void stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                     OverlaySpace space) override;
  void arc(float cx, float cy, float radius, float thickness, float start, float end,
           OverlayColor color, OverlaySpace space) override;
  bool text_supported() const override { return false; }
  void text(float, float, float, OverlayColor, const char*, OverlayAlign, OverlaySpace) override {}
  float text_width(const char*, float, OverlaySpace) const override { return 0.0f; }

  // A line as a quad, in drawable pixels; nothing when the ends coincide.
  void quad_line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color);

 private:
  OverlayCanvas& canvas_;
};

class ImGuiOverlay final : public OverlayBase {
 public:
  ImGuiOverlay(const OverlayState& state, uint32_t now_ms, ImDrawList* list)
      : OverlayBase(state, now_ms), list_(list) {}
  void line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
            OverlaySpace space) override;
  void polyline(const OverlayPoint* points, size_t count, float thickness, OverlayColor color,
                OverlaySpace space) override;
  void fill_rect(float x, float y, float w, float h, float rounding, OverlayColor color,
                 OverlaySpace space) override;
  void stroke_rect(float x, float y, float w, float h, float rounding, float thickness,
                   OverlayColor color, OverlaySpace space) override;
  void fill_circle(float cx, float cy, float radius, OverlayColor color,
                   OverlaySpace space) override;
  void stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                     OverlaySpace space) override;
  void arc(float cx, float cy, float radius, float thickness, float start, float end,
           OverlayColor color, OverlaySpace space) override;
  bool text_supported() const override { return true; }
  void text(float x, float y, float size, OverlayColor color, const char* utf8, OverlayAlign align,
            OverlaySpace space) override;
  float text_width(const char* utf8, float size, OverlaySpace space) const override;

 private:
  ImDrawList* list_;
};

}  // namespace velantric
