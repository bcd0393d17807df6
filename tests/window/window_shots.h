// The window's picture for golden comparisons: reading it back from the
// renderer in drawable pixels, and counting the pixels that stray from a
// stored picture.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/host_window_backend.h"
#include "png_reader.h"

namespace window_test {

// The whole drawable as RGB24, with its size.
inline void read_window(velantric::Backend& b, std::vector<uint8_t>& shot, int* width,
                        int* height) {
  SDL_GetRendererOutputSize(b.renderer, width, height);
  shot.resize(static_cast<size_t>(*width) * *height * 3);
  SDL_RenderSetLogicalSize(b.renderer, 0, 0);
  SDL_RenderSetViewport(b.renderer, nullptr);
  SDL_RenderReadPixels(b.renderer, nullptr, SDL_PIXELFORMAT_RGB24, shot.data(), *width * 3);
}

// Pixels of `shot` that differ from the golden picture by more than a few
// steps in some channel (Dear ImGui's text edges may move slightly).
inline size_t pixels_off(const std::vector<uint8_t>& shot, const carts::Image& want) {
  size_t off = 0;
  for (size_t i = 0; i + 2 < shot.size(); i += 3) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(shot[i + c] - want.rgb[i + c]) > 24) {
        ++off;
        break;
      }
    }
  }
  return off;
}

}  // namespace window_test
