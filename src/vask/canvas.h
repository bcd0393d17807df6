// The drawing surface of the present-time decorators (combat information,
// duel display, minimap): the finished RGB frame seen in the console's own
// pixel grid, so that sizes and positions match the game's picture at any
// window scale. Native pixel (x, y) covers the scale x scale block of output
// pixels at (x * scale, y * scale) and is drawn only when that whole block
// lies inside the frame; anything else is skipped without error. Native
// x = 0 is the left edge of the widened view (the native picture starts at
// the frame's left margin). The canvas allocates nothing and keeps no state
// beyond the frame it wraps.
#pragma once

#include <cstdint>

#include "session/run_options.h"

namespace vask {

struct Color {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Color&) const = default;
};

// The 3 x 5 font: each glyph is its character and five row bytes, top row
// first; bit 2 of a row is the left column, bit 0 the right one.
struct Glyph {
  char c;
  uint8_t rows[5];
};
inline constexpr int kGlyphCount = 20;
extern const Glyph kGlyphs[kGlyphCount];
// The digit glyphs alone, in digit order (the damage numbers' font).
extern const uint8_t kDigits[10][5];
// The font's glyph for a character, null when it has none.
const Glyph* glyphFor(char c);

class Canvas {
 public:
  explicit Canvas(const velantric::PresentFrame* frame) : frame_(frame) {}

  // Blends every native pixel of the w x h rectangle at (x, y) towards the
  // colour with weight alpha (0..256; 256 writes the colour itself).
  // Nothing happens when w < 1 or h < 1.
  void rect(int x, int y, int w, int h, Color color, int alpha) const;
  // The string left to right from native (x, y) in solid colour, 4 * scale
  // native pixels per character (characters without a glyph leave a gap);
  // scale 1 draws a glyph pixel as one native pixel, any other as a 2 x 2
  // block.
  void text(const char* text, int x, int y, int scale, Color color) const;
  // One native pixel of `rect`.
  void blendPixel(int x, int y, Color color, int alpha) const;

  // A glyph's five rows at (x, y), one native pixel per lit bit, blended
  // with `alpha`; `block` > 1 draws a 2 x 2 block per lit bit.
  void glyph(const uint8_t rows[5], int x, int y, int block, Color color, int alpha) const;

 private:
  const velantric::PresentFrame* frame_;
};

}  // namespace vask
