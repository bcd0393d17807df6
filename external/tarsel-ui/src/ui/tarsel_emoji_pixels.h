// Pixel helpers shared by the flag sheet and the colour-emoji back end.
#pragma once

#include <cstdint>

#include "ui/tarsel_emoji.h"

namespace tarsel_emoji {

// A rectangle of straight-alpha RGBA pixels inside a larger image.
struct PixelView {
  const uint8_t* pixels;  // the image's first pixel
  int stride;             // bytes per image row
  int x, y, width, height;
};

// Box-averages `source` into a new bitmap of `width` x `height`: each
// destination pixel covers the source pixels under it (at least one), its
// colour weighted by their alpha. 0 when memory runs out or a size is not
// positive.
int box_scale(const PixelView& source, int width, int height, TarselEmojiBitmap* out);

}  // namespace tarsel_emoji
