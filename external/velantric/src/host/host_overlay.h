// The drawing interface the game window hands to whatever decorates the
// picture: the game's overlay callback and the window's own chrome.
//
// Once per presented frame HostWindow::present builds one overlay on the
// stack, passes it to the game's callback, then to draw_host_chrome, and drops
// it. Everything is drawn either in `drawable` space (the renderer's output
// pixels) or in `view` space (the game's logical view, origin at the picture's
// top left); view-space lengths are scaled by k = picture width / view width
// and every stroke ends at least one drawable pixel thick.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velantric {

// 32-bit RGBA: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using OverlayColor = uint32_t;

constexpr OverlayColor overlay_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (uint32_t{a} << 24);
}

struct OverlayPoint {
  float x = 0.0f;
  float y = 0.0f;
};

// Any value other than kDrawable is treated as kView.
enum class OverlaySpace : uint8_t { kView = 0, kDrawable = 1 };
// Any value other than centre and right is treated as left.
enum class OverlayAlign : uint8_t { kLeft = 0, kCenter = 1, kRight = 2 };

// The picture rectangle inside the drawable, in drawable pixels.
// integer_scale is the whole factor by which the picture enlarges the view
// when the rectangle is an exact multiple of it, else 0.
struct PresentationLayout {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t integer_scale = 0;
  bool operator==(const PresentationLayout&) const = default;
};

// Safe-area insets in drawable pixels.
struct OverlayInsets {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const OverlayInsets&) const = default;
};

class HostOverlay {
 public:
  virtual ~HostOverlay() = default;
  virtual int drawable_width() const = 0;
  virtual int drawable_height() const = 0;
  virtual PresentationLayout game_rect() const = 0;
  virtual int view_width() const = 0;
  virtual int view_height() const = 0;
  virtual float drawable_px_per_mm() const = 0;
  virtual OverlayInsets safe_insets() const = 0;
  // The touch clock in milliseconds, sampled when this overlay was built.
  virtual uint32_t host_ms() const = 0;
  // Maps a point into drawable pixels; null outputs are skipped.
  virtual void to_drawable(float x, float y, OverlaySpace space, float* out_x,
                           float* out_y) const = 0;
  virtual void line(float x0, float y0, float x1, float y1, float thickness, OverlayColor color,
                    OverlaySpace space) = 0;
  // Open polyline; fewer than two points draw nothing.
  virtual void polyline(const OverlayPoint* points, size_t count, float thickness,
                        OverlayColor color, OverlaySpace space) = 0;
  // (x, y) is the top-left corner.
  virtual void fill_rect(float x, float y, float w, float h, float rounding, OverlayColor color,
                         OverlaySpace space) = 0;
  virtual void stroke_rect(float x, float y, float w, float h, float rounding, float thickness,
                           OverlayColor color, OverlaySpace space) = 0;
  virtual void fill_circle(float cx, float cy, float radius, OverlayColor color,
                           OverlaySpace space) = 0;
  virtual void stroke_circle(float cx, float cy, float radius, float thickness, OverlayColor color,
                             OverlaySpace space) = 0;
  // Open arc from `start` to `end` turns, clockwise from 12 o'clock.
  virtual void arc(float cx, float cy, float radius, float thickness, float start, float end,
                   OverlayColor color, OverlaySpace space) = 0;
  virtual bool text_supported() const = 0;
  // (x, y) anchors the top of the text; size is in pixels of `space`.
  virtual void text(float x, float y, float size, OverlayColor color, const char* utf8,
                    OverlayAlign align, OverlaySpace space) = 0;
  // Width of the text at that size, in `space`.
  virtual float text_width(const char* utf8, float size, OverlaySpace space) const = 0;
};

}  // namespace velantric
