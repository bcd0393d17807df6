// Presentation layers that mod plug-ins publish over the emulated picture
// without touching the console: a full-screen background picture, an object
// focus that moves, scales or hides selected objects, and a weighted colour
// patch. The slots hold the plug-in's pointers only; the memory stays the
// plug-in's and is read by the scanline renderers on every line.
#pragma once

#include <cstdint>

namespace gba {

#pragma pack(push, 4)
struct GbaForeignObjFocusTransform {
  uint32_t version;  // 9
  int16_t source_x;
  int16_t source_y;
  int16_t target_x;
  int16_t target_y;
  uint16_t half_width;
  uint16_t half_height;
  uint32_t flags;
  uint16_t tile_first;
  uint16_t tile_count;
  uint16_t tile2_first;
  uint16_t tile2_count;
  uint16_t scale;  // 0 (= 256) or 128..256, 1/256 units
  uint16_t reserved0;
  uint64_t obj_mask[2];
  uint8_t bg_mask;
  uint8_t bg_capture;
  uint16_t reserved1;
  uint16_t capture_tile_x;
  uint16_t capture_tile_y;
  uint16_t capture_tile_w;
  uint16_t capture_tile_h;
  uint16_t capture_screen_x;
  uint16_t capture_screen_y;
  uint16_t capture_screen_w;
  uint16_t capture_screen_h;
};
#pragma pack(pop)
static_assert(sizeof(GbaForeignObjFocusTransform) == 68, "focus record layout");

struct GbaForeignScreenOverlay {
  uint32_t version;  // 1
  uint8_t unused[4];
  const uint16_t* pixels;
  const uint8_t* weights;  // 0..16 per pixel
  int16_t x;
  int16_t y;
  uint16_t width;   // 1..64
  uint16_t height;  // 1..64
  uint16_t stride;  // width..64
  uint16_t reserved0;
  uint32_t reserved1;
};
static_assert(sizeof(GbaForeignScreenOverlay) == 40, "overlay record layout");

inline constexpr uint32_t kForeignFocusVersion = 9;
inline constexpr uint32_t kForeignOverlayVersion = 1;
// Priority key of foreign background and overlay pixels.
inline constexpr int32_t kForeignKey = 65536;

namespace foreign_presentation_internal {
// A null pointer withdraws the layer.
void set_background(const uint16_t* pixels);  // 240 x 160 BGR555 words
const uint16_t* background();
void set_obj_focus(const GbaForeignObjFocusTransform* focus);
const GbaForeignObjFocusTransform* obj_focus();
void set_screen_overlay(const GbaForeignScreenOverlay* overlay);
const GbaForeignScreenOverlay* screen_overlay();
void clear();
}  // namespace foreign_presentation_internal

bool valid_foreign_obj_focus(const GbaForeignObjFocusTransform* focus);
bool valid_foreign_screen_overlay(const GbaForeignScreenOverlay* overlay);

enum ForeignFocusStatus : int { kFocusUnchanged = 0, kFocusMoved = 1, kFocusHidden = 2 };

struct ForeignFocusResult {
  int status;
  int scale;  // 1/256 units, 256 unless rewritten
};

// Applies the published focus (when valid) to an object whose box has its
// top-left corner at (*x, *y) and size w x h.
ForeignFocusResult apply_foreign_obj_focus(int* x, int* y, int w, int h, uint32_t tile,
                                           bool regular, uint32_t index);
// Same with an already validated record (the renderers check once per line).
ForeignFocusResult apply_obj_focus(const GbaForeignObjFocusTransform& focus, int* x, int* y, int w,
                                   int h, uint32_t tile, bool regular, uint32_t index);

// The published focus when it is valid, else null.
const GbaForeignObjFocusTransform* active_obj_focus();
// The published overlay when it is usable, else null.
const GbaForeignScreenOverlay* active_screen_overlay();

// Mixes a patch colour over a layer colour with weight 1..16 (BGR555, green
// at six bits with bit 15 as its lowest bit).
uint16_t blend_overlay_color(uint16_t patch, uint16_t target, uint32_t weight);

// Whether a background or overlay is published (the HD-tile filter is then
// withheld from the high-resolution frame).
bool foreign_picture_published();

}  // namespace gba
