// Native 240-pixel scanline renderer of the picture unit: display modes 0..5,
// text, affine and bitmap backgrounds, regular and affine objects, the two
// rectangular windows, the OBJ window and the colour effects. It reads the
// display register bytes, VRAM, OAM and palette RAM through plain pointers and
// never writes them; it writes one 720-byte RGB888 row.
#pragma once

#include <cstdint>
#include <cstring>

#include "gba/picture_memory_marks.h"

// Installed by the game layer to add objects beyond the 128 OAM entries.
// Returns `*count` entries of 8 bytes in OAM layout, or null.
extern const uint8_t* (*g_extra_obj_provider)(uint32_t* count);

namespace gba {

struct SpriteSize {
  uint8_t w;
  uint8_t h;
};

// Object width and height, indexed [shape][size]. Shape 3 is not drawn.
inline constexpr SpriteSize kSpriteWH[3][4] = {
    {{8, 8}, {16, 16}, {32, 32}, {64, 64}},
    {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
    {{8, 16}, {8, 32}, {16, 32}, {32, 64}},
};

// Largest number of extra objects drawn on one line: keeps every object key
// (index 0..4091) below every background key of the same priority.
inline constexpr uint32_t kMaxExtraObjects = 3964;

inline constexpr uint32_t kVramSize = 0x18000;
inline constexpr uint32_t kNativeWidth = 240;
inline constexpr uint32_t kNativeHeight = 160;
inline constexpr uint32_t kNativeRowBytes = kNativeWidth * 3;

// One layer's pixel competing for a column; smaller keys are nearer the viewer.
struct PixelCandidate {
  uint16_t color;  // BGR555 word as stored, bit 15 kept
  int32_t key;
  uint8_t layer;  // 0..3 background, 4 object, 5 backdrop
  bool first_target;
  bool second_target;
  bool present;
};

inline constexpr int32_t kBitmapKeyOffset = 4094;
inline constexpr int32_t kBackgroundKeyOffset = 4092;
inline constexpr int32_t kBackdropKey = 0x70000000;
inline constexpr int32_t kEmptyKey = 0x7FFFFFFF;

// Bytes of the display register image a line is drawn from (0x00..0x5F).
inline constexpr uint32_t kRegisterImageBytes = 0x60;

// Whether two register images are alike. Inline and without a library call:
// every line compares its image with the line before it.
inline bool same_register_image(const uint8_t* a, const uint8_t* b) {
  uint64_t difference = 0;
  for (uint32_t at = 0; at < kRegisterImageBytes; at += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    difference |= x ^ y;
  }
  return difference == 0;
}

// Renders `line` (0..159) into the row at out + line * 720. `registers` is an
// image of the display registers 0x00..0x5F. Lines above 159 write nothing.
// `marks`, when given, are the change marks of the console memories `oam`
// and `palette` may be: they spare comparing those with the renderer's
// copies.
void render_scanline_internal(uint8_t* out, uint32_t line, uint16_t dispcnt,
                              const uint8_t* registers, const uint8_t* vram, const uint8_t* oam,
                              const uint8_t* palette, PictureMemoryMarks* marks = nullptr);

// Same as render_scanline_internal, writing the 240 pixels at `row`.
void render_scanline_row(uint8_t* row, uint32_t line, uint16_t dispcnt, const uint8_t* registers,
                         const uint8_t* vram, const uint8_t* oam, const uint8_t* palette,
                         PictureMemoryMarks* marks = nullptr);

// Lines drawn on the calling thread take the renderer's vector ways where
// the host has the instructions (the default), or with `portable` only the
// portable ways, which draw the same lines.
void keep_to_portable_ways(bool portable);
// Whether this host has the instructions of a vector way at all; without
// them every line takes the portable ways.
bool host_has_vector_ways();

// Sets mask[x] for every column x < width covered by an opaque pixel of an
// OBJ-window object on `line`. Only acts when line < height and DISPCNT bit 15
// is set; the caller clears the mask.
void mark_obj_window_scanline(bool* mask, uint32_t line, uint16_t dispcnt, const uint8_t* vram,
                              const uint8_t* oam, uint32_t width, uint32_t height);

}  // namespace gba
