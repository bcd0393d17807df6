// Shared helpers for the wide-renderer tests: random display states, the
// hook reset, and reading pixels of a wide row.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../ppu/scene.h"
#include "gba/foreign_layers.h"
#include "gba/high_resolution_frame.h"
#include "gba/wide_renderer.h"

namespace wide_test {

using ppu_test::bgr;
using ppu_test::Scene;

inline void reset_hooks() {
  gba::clear_wide_view_hooks();
  g_ws_affine_filter_enabled = 0;
  g_extra_obj_provider = nullptr;
  gba::foreign_presentation_internal::clear();
}

class HookTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_hooks(); }
  void TearDown() override { reset_hooks(); }
};

// A dense random display state: every register, VRAM, OAM and palette byte
// random, with forced blank mostly off.
inline Scene random_scene(std::mt19937& rng) {
  Scene s;
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : s.vram) b = static_cast<uint8_t>(byte(rng));
  for (auto& b : s.oam) b = static_cast<uint8_t>(byte(rng));
  for (auto& b : s.palette) b = static_cast<uint8_t>(byte(rng));
  for (uint32_t i = 0x08; i < 0x60; ++i) s.regs[i] = static_cast<uint8_t>(byte(rng));
  uint16_t dispcnt = static_cast<uint16_t>(byte(rng) | byte(rng) << 8);
  if (byte(rng) < 224) dispcnt &= static_cast<uint16_t>(~0x80);
  s.dispcnt = dispcnt;
  return s;
}

// Renders one wide line (margin rows included) and returns its RGB888 bytes.
inline std::vector<uint8_t> wide_rgb(const Scene& s, int32_t line, uint32_t width, uint32_t left,
                                     gba::GbaHighResolutionFrame* hr = nullptr) {
  const uint32_t top = line < 0 ? static_cast<uint32_t>(-line) : 0;
  const size_t row = top + static_cast<size_t>(line);  // row index of the line
  std::vector<uint8_t> frame((row + 1) * width * 3, 0xAA);
  gba::render_scanline_wide(frame.data(), line, s.dispcnt, s.regs.data(), s.vram.data(),
                            s.oam.data(), s.palette.data(), width, left, top, hr);
  return std::vector<uint8_t>(frame.begin() + static_cast<long>(row * width * 3), frame.end());
}

inline std::vector<uint8_t> native_rgb(const Scene& s, uint32_t line) {
  std::vector<uint8_t> row(720, 0x55);
  gba::render_scanline_row(row.data(), line, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                           s.palette.data());
  return row;
}

// BGR555 of pixel i of an RGB888 row.
inline uint16_t at(const std::vector<uint8_t>& rgb, size_t i) {
  return bgr(rgb[i * 3] >> 3, rgb[i * 3 + 1] >> 3, rgb[i * 3 + 2] >> 3);
}

}  // namespace wide_test
