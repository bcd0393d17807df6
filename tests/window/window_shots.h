// The window's picture for golden comparisons: reading it back from the
// renderer in drawable pixels, and counting the pixels that stray from a
// stored picture.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_window_backend.h"
#include "png_reader.h"
#include "session/frame_dump.h"
#include "session_test_util.h"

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

// Compares `shot` with tests/window/golden/<name>: at most one pixel in 200
// may stray. The VASK_UPDATE_GOLDEN=1 run writes the picture instead.
inline void expect_like_golden(const std::vector<uint8_t>& shot, int width, int height,
                               const char* name) {
  const std::filesystem::path golden =
      std::filesystem::path(VASK_SOURCE_DIR) / "tests/window/golden" / name;
  const char* update = std::getenv("VASK_UPDATE_GOLDEN");
  if (update && *update && *update != '0') {
    ASSERT_TRUE(velantric::write_png(golden.string(), shot.data(), width, height)) << golden;
    return;
  }
  carts::Image want;
  ASSERT_TRUE(carts::read_png(session_test::read_bytes(golden), &want)) << golden;
  ASSERT_EQ(want.rgb.size(), shot.size());
  EXPECT_LE(pixels_off(shot, want), shot.size() / 3 / 200) << "against " << golden;
}

}  // namespace window_test
