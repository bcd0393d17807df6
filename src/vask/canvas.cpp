/*
 * Turns rectangles, glyphs and strings into blended writes on the RGB frame. A string is looked up
 * character by character, the lit bits of a glyph become small rectangles, and their pixels end in
 * blendPixel, the one place that checks bounds and touches frame memory. A shape that straddles
 * the frame's edge is therefore clipped pixel by pixel.
 */
#include "canvas.h"

namespace vask {

const Glyph kGlyphs[kGlyphCount] = {
    {'-', {0b000, 0b000, 0b111, 0b000, 0b000}}, {'0', {0b111, 0b101, 0b101, 0b101, 0b111}},
    {'1', {0b010, 0b110, 0b010, 0b010, 0b111}}, {'2', {0b111, 0b001, 0b111, 0b100, 0b111}},
    {'3', {0b111, 0b001, 0b011, 0b001, 0b111}}, {'4', {0b101, 0b101, 0b111, 0b001, 0b001}},
    {'5', {0b111, 0b100, 0b111, 0b001, 0b111}}, {'6', {0b111, 0b100, 0b111, 0b101, 0b111}},
    {'7', {0b111, 0b001, 0b010, 0b010, 0b010}}, {'8', {0b111, 0b101, 0b111, 0b101, 0b111}},
    {'9', {0b111, 0b101, 0b111, 0b001, 0b111}}, {'F', {0b111, 0b100, 0b110, 0b100, 0b100}},
    {'I', {0b111, 0b010, 0b010, 0b010, 0b111}}, {'N', {0b101, 0b111, 0b111, 0b101, 0b101}},
    {'O', {0b111, 0b101, 0b101, 0b101, 0b111}}, {'P', {0b111, 0b101, 0b111, 0b100, 0b100}},
    {'R', {0b110, 0b101, 0b110, 0b101, 0b101}}, {'S', {0b111, 0b100, 0b111, 0b001, 0b111}},
    {'T', {0b111, 0b010, 0b010, 0b010, 0b010}}, {'W', {0b101, 0b101, 0b101, 0b111, 0b101}},
};

const uint8_t kDigits[10][5] = {
    {0b111, 0b101, 0b101, 0b101, 0b111}, {0b010, 0b110, 0b010, 0b010, 0b111},
    {0b111, 0b001, 0b111, 0b100, 0b111}, {0b111, 0b001, 0b011, 0b001, 0b111},
    {0b101, 0b101, 0b111, 0b001, 0b001}, {0b111, 0b100, 0b111, 0b001, 0b111},
    {0b111, 0b100, 0b111, 0b101, 0b111}, {0b111, 0b001, 0b010, 0b010, 0b010},
    {0b111, 0b101, 0b111, 0b101, 0b111}, {0b111, 0b101, 0b111, 0b001, 0b111},
};

namespace {

// Characters '-' .. 'W' (43 of them) to their glyph's position in kGlyphs,
// -1 for those the font lacks.
struct GlyphIndex {
  int8_t at[43];
  constexpr GlyphIndex() : at() {
    for (int8_t& a : at) a = -1;
    for (int i = 0; i < kGlyphCount; ++i) {
      // kGlyphs is not constexpr, so its characters are repeated here; the order must match
      // kGlyphs, since position i is stored as the index into it.
      const char cs[kGlyphCount] = {'-', '0', '1', '2', '3', '4', '5', '6', '7', '8',
                                    '9', 'F', 'I', 'N', 'O', 'P', 'R', 'S', 'T', 'W'};
      at[cs[i] - '-'] = static_cast<int8_t>(i);
    }
  }
};
constexpr GlyphIndex kIndex;

// Alpha 256 gives exactly c and alpha 0 leaves p. With p = 200, c = 16 and alpha 128 the step is
// -184 * 128 / 256 = -92, giving 108.
uint8_t blendChannel(uint8_t p, int c, int alpha) {
  return static_cast<uint8_t>(p + (c - p) * alpha / 256);
}

}  // namespace

const Glyph* glyphFor(char c) {
  const int i = c - '-';
  if (i < 0 || i >= 43 || kIndex.at[i] < 0) return nullptr;
  return &kGlyphs[kIndex.at[i]];
}

void Canvas::blendPixel(int x, int y, Color color, int alpha) const {
  const int64_t s = frame_->scale;
  if (x < 0 || y < 0 || s <= 0) return;
  // Computed in 64 bits so that a far-off coordinate times the scale cannot wrap around and pass
  // the bounds test.
  const int64_t left = x * s, top = y * s;
  if (left + s > frame_->width || top + s > frame_->height) return;
  for (int64_t row = top; row < top + s; ++row) {
    uint8_t* p = frame_->pixels + (row * frame_->stride + left) * 3;
    for (int64_t k = 0; k < s; ++k, p += 3) {
      p[0] = blendChannel(p[0], color.r, alpha);
      p[1] = blendChannel(p[1], color.g, alpha);
      p[2] = blendChannel(p[2], color.b, alpha);
    }
  }
}

void Canvas::rect(int x, int y, int w, int h, Color color, int alpha) const {
  if (w < 1 || h < 1) return;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) blendPixel(x + col, y + row, color, alpha);
  }
}

void Canvas::glyph(const uint8_t rows[5], int x, int y, int block, Color color, int alpha) const {
  // Block 3 sets the 2 x 2 squares three pixels apart, leaving gaps; block 2 makes them touch
  // without overlapping, so no pixel is blended twice.
  const int step = block == 1 ? 1 : block;
  const int size = block == 1 ? 1 : 2;
  for (int j = 0; j < 5; ++j) {
    for (int k = 0; k < 3; ++k) {
      if ((rows[j] >> (2 - k) & 1) == 0) continue;
      rect(x + k * step, y + j * step, size, size, color, alpha);
    }
  }
}

void Canvas::text(const char* text, int x, int y, int scale, Color color) const {
  for (int i = 0; text[i] != '\0'; ++i) {
    // Three columns plus one of spacing: at scale 2 the second character starts at x + 8.
    if (const Glyph* g = glyphFor(text[i])) glyph(g->rows, x + 4 * i * scale, y, scale, color, 256);
  }
}

}  // namespace vask
