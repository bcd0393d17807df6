/*
 * Holds the three layer pointers a plug-in publishes and works out what they do to the picture:
 * where an object moves, at what scale, whether it is hidden, and how a patch colour mixes with
 * the layer below. The setters only store a pointer; focus and overlay records are checked when
 * the active_ functions fetch them, and a record that fails comes back as null.
 * apply_foreign_obj_focus fetches, checks and applies in one call, while apply_obj_focus expects a
 * record that has already passed.
 */
#include "gba/foreign_layers.h"

#include <algorithm>

namespace gba {
namespace {

const uint16_t* g_background = nullptr;
const GbaForeignObjFocusTransform* g_focus = nullptr;
const GbaForeignScreenOverlay* g_overlay = nullptr;

// Rounds v / 256 to the nearest integer, halves away from zero.
inline int round_div256(int v) {
  // Integer division truncates towards zero, so a negative value is negated first: -384 gives
  // -(512 / 256) = -2, just as 384 gives 2.
  return v >= 0 ? (v + 128) / 256 : -((128 - v) / 256);
}

// Both edges count as inside, so a half width of 8 covers 17 columns and a half width of 0 covers
// one.
inline bool in_region(const GbaForeignObjFocusTransform& f, int x, int y) {
  return x >= f.source_x - f.half_width && x <= f.source_x + f.half_width &&
         y >= f.source_y - f.half_height && y <= f.source_y + f.half_height;
}

}  // namespace

namespace foreign_presentation_internal {
void set_background(const uint16_t* pixels) {
  g_background = pixels;
}
const uint16_t* background() {
  return g_background;
}
void set_obj_focus(const GbaForeignObjFocusTransform* focus) {
  g_focus = focus;
}
const GbaForeignObjFocusTransform* obj_focus() {
  return g_focus;
}
void set_screen_overlay(const GbaForeignScreenOverlay* overlay) {
  g_overlay = overlay;
}
const GbaForeignScreenOverlay* screen_overlay() {
  return g_overlay;
}
void clear() {
  g_background = nullptr;
  g_focus = nullptr;
  g_overlay = nullptr;
}
}  // namespace foreign_presentation_internal

bool valid_foreign_obj_focus(const GbaForeignObjFocusTransform* f) {
  if (!f || f->version != kForeignFocusVersion) return false;
  if (f->half_width > 240 || f->half_height > 160) return false;
  const bool tiles = (f->flags & 4u) != 0;
  // A scale needs tile selection (flag 4), because apply_obj_focus ignores it without that flag.
  if (f->scale != 0 && (f->scale < 128 || f->scale > 256 || !tiles)) return false;
  if (f->reserved0 != 0 || f->reserved1 != 0) return false;
  if (f->bg_mask > 15 || f->bg_capture > 1) return false;
  // Without a capture the whole rectangle must be zero; with one, bg_mask and bg_capture must both
  // be set.
  if (f->bg_mask == 0 && f->bg_capture == 0) {
    if ((f->capture_tile_x | f->capture_tile_y | f->capture_tile_w | f->capture_tile_h |
         f->capture_screen_x | f->capture_screen_y | f->capture_screen_w | f->capture_screen_h) !=
        0) {
      return false;
    }
  } else {
    if (f->bg_mask == 0 || f->bg_capture != 1) return false;
    // The 16-bit fields are added as int, so the sums cannot wrap: tile x 60 passes with width 4
    // and fails with width 5.
    if (f->capture_tile_x > 63 || f->capture_tile_y > 63 || f->capture_tile_w < 1 ||
        f->capture_tile_h < 1 || f->capture_tile_x + f->capture_tile_w > 64 ||
        f->capture_tile_y + f->capture_tile_h > 64) {
      return false;
    }
    if (f->capture_screen_x > 239 || f->capture_screen_y > 159 || f->capture_screen_w < 1 ||
        f->capture_screen_h < 1 || f->capture_screen_x + f->capture_screen_w > 240 ||
        f->capture_screen_y + f->capture_screen_h > 160) {
      return false;
    }
  }
  if (f->flags > 0x3F) return false;
  if (tiles) {
    if (f->tile_count < 1 || f->tile_first >= 1024 || f->tile_first + f->tile_count > 1024) {
      return false;
    }
    if (f->tile2_count != 0 && (f->tile2_first > 1023 || f->tile2_first + f->tile2_count > 1024)) {
      return false;
    }
  } else if (f->flags & 0x20u) {
    return false;
  }
  return true;
}

bool valid_foreign_screen_overlay(const GbaForeignScreenOverlay* o) {
  return o && o->version == kForeignOverlayVersion && o->pixels && o->weights && o->width >= 1 &&
         o->width <= 64 && o->height >= 1 && o->height <= 64 && o->stride >= o->width &&
         o->stride <= 64 && o->reserved0 == 0 && o->reserved1 == 0;
}

const GbaForeignObjFocusTransform* active_obj_focus() {
  // Checked at each fetch, since the record stays in the plug-in's memory and can change after it
  // was published.
  return valid_foreign_obj_focus(g_focus) ? g_focus : nullptr;
}

const GbaForeignScreenOverlay* active_screen_overlay() {
  return valid_foreign_screen_overlay(g_overlay) ? g_overlay : nullptr;
}

bool foreign_picture_published() {
  return g_background != nullptr || g_overlay != nullptr;
}

ForeignFocusResult apply_obj_focus(const GbaForeignObjFocusTransform& f, int* x, int* y, int w,
                                   int h, uint32_t tile, bool regular, uint32_t index) {
  if (w <= 0 || h <= 0) return {kFocusUnchanged, 256};
  // Both tests need the position from before the move, as *x and *y are overwritten further down.
  const bool corner_in = in_region(f, *x, *y);
  const bool centre_in = in_region(f, *x + w / 2, *y + h / 2);
  const bool tiles = (f.flags & 4u) != 0;
  bool in_range = tile >= f.tile_first && tile < uint32_t{f.tile_first} + f.tile_count;
  if (f.tile2_count != 0) {
    in_range =
        in_range || (tile >= f.tile2_first && tile < uint32_t{f.tile2_first} + f.tile2_count);
  }
  if (tiles && !in_range) {
    // With flag 0x20 the mask alone decides for objects outside the tile ranges, wherever they
    // stand: index 70 reads bit 6 of the second word.
    if (f.flags & 0x20u) {
      const uint64_t bit =
          index < 64 ? (f.obj_mask[0] >> index) & 1u : (f.obj_mask[1] >> ((index - 64) % 64)) & 1u;
      return {bit ? kFocusUnchanged : kFocusHidden, 256};
    }
    // For positive sizes w | h reaches 32 exactly when one side does: 8 x 32 gives 40, 16 x 16
    // gives 16.
    const bool big = (f.flags & 8u) && (w | h) >= 32;
    if (((f.flags & 0x10u) || big) && (corner_in || centre_in)) return {kFocusHidden, 256};
    return {kFocusUnchanged, 256};
  }
  if (!(corner_in || (centre_in && !(f.flags & 2u)))) return {kFocusUnchanged, 256};
  // Other objects move at full size. At scale 128 a corner 10 pixels right of source_x lands 5
  // pixels right of target_x.
  const int s = (regular && tiles && f.scale != 0) ? f.scale : 256;
  *x = f.target_x + round_div256((*x - f.source_x) * s);
  *y = f.target_y + round_div256((*y - f.source_y) * s);
  return {kFocusMoved, s};
}

ForeignFocusResult apply_foreign_obj_focus(int* x, int* y, int w, int h, uint32_t tile,
                                           bool regular, uint32_t index) {
  const GbaForeignObjFocusTransform* f = active_obj_focus();
  if (!f) return {kFocusUnchanged, 256};
  return apply_obj_focus(*f, x, y, w, h, tile, regular, index);
}

uint16_t blend_overlay_color(uint16_t p, uint16_t t, uint32_t v) {
  // The weight must not exceed 16, or u wraps around. Adding 8 before each shift rounds to
  // nearest: red 31 over 0 at weight 8 gives (248 + 8) >> 4 = 16.
  const uint32_t u = 16 - v;
  const uint32_t r = std::min<uint32_t>(31, ((p & 31u) * v + (t & 31u) * u + 8) >> 4);
  const uint32_t gp = ((p >> 5) & 31u) * 2 + (p >> 15);
  const uint32_t gt = ((t >> 5) & 31u) * 2 + (t >> 15);
  const uint32_t g = std::min<uint32_t>(63, (gp * v + gt * u + 8) >> 4);
  const uint32_t b =
      std::min<uint32_t>(31, (((p >> 10) & 31u) * v + ((t >> 10) & 31u) * u + 8) >> 4);
  return static_cast<uint16_t>(r | (g >> 1) << 5 | b << 10);
}

}  // namespace gba
