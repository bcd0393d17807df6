// Small hand-built display states for renderer tests: register bytes, VRAM,
// OAM and palette as plain arrays, plus helpers to read back a rendered line
// as BGR555 colours.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gba/scanline_renderer.h"

namespace ppu_test {

inline uint16_t bgr(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

struct Scene {
  uint16_t dispcnt = 0;
  std::array<uint8_t, 0x60> regs{};
  std::vector<uint8_t> vram = std::vector<uint8_t>(0x18000, 0);
  std::array<uint8_t, 0x400> oam{};
  std::array<uint8_t, 0x400> palette{};

  void reg16(uint32_t offset, uint16_t value) {
    regs[offset] = static_cast<uint8_t>(value);
    regs[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  void reg32(uint32_t offset, uint32_t value) {
    reg16(offset, static_cast<uint16_t>(value));
    reg16(offset + 2, static_cast<uint16_t>(value >> 16));
  }
  void vram16(uint32_t address, uint16_t value) {
    vram[address] = static_cast<uint8_t>(value);
    vram[address + 1] = static_cast<uint8_t>(value >> 8);
  }
  void bg_color(uint32_t index, uint16_t color) {
    palette[index * 2] = static_cast<uint8_t>(color);
    palette[index * 2 + 1] = static_cast<uint8_t>(color >> 8);
  }
  void obj_color(uint32_t index, uint16_t color) { bg_color(256 + index, color); }

  // A 16-colour tile whose every pixel is `index`.
  void solid_tile4(uint32_t address, uint8_t index) {
    for (uint32_t i = 0; i < 32; ++i) vram[address + i] = static_cast<uint8_t>(index | index << 4);
  }
  // A 16-colour tile whose pixel (x, y) is index_of(x, y).
  template <typename F>
  void tile4(uint32_t address, F index_of) {
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        uint8_t& byte = vram[address + y * 4 + x / 2];
        const uint8_t v = static_cast<uint8_t>(index_of(x, y) & 15);
        byte = (x & 1) ? static_cast<uint8_t>((byte & 0x0F) | (v << 4))
                       : static_cast<uint8_t>((byte & 0xF0) | v);
      }
    }
  }
  template <typename F>
  void tile8(uint32_t address, F index_of) {
    for (uint32_t y = 0; y < 8; ++y) {
      for (uint32_t x = 0; x < 8; ++x)
        vram[address + y * 8 + x] = static_cast<uint8_t>(index_of(x, y));
    }
  }
  // Fills a 32 x 32 text screen block with one map entry.
  void fill_map(uint32_t screen_block, uint16_t entry) {
    for (uint32_t i = 0; i < 1024; ++i) vram16(screen_block * 0x800 + i * 2, entry);
  }
  void object(uint32_t n, uint16_t a0, uint16_t a1, uint16_t a2) {
    uint8_t* e = oam.data() + n * 8;
    e[0] = static_cast<uint8_t>(a0);
    e[1] = static_cast<uint8_t>(a0 >> 8);
    e[2] = static_cast<uint8_t>(a1);
    e[3] = static_cast<uint8_t>(a1 >> 8);
    e[4] = static_cast<uint8_t>(a2);
    e[5] = static_cast<uint8_t>(a2 >> 8);
  }
  // Affine parameter group g: PA, PB, PC, PD.
  void matrix(uint32_t g, int16_t pa, int16_t pb, int16_t pc, int16_t pd) {
    const int16_t v[4] = {pa, pb, pc, pd};
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t at = g * 32 + 6 + i * 8;
      oam[at] = static_cast<uint8_t>(v[i]);
      oam[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v[i]) >> 8);
    }
  }
  void hide_all_objects() {
    for (uint32_t n = 0; n < 128; ++n) object(n, 0x0200, 0, 0);
  }

  // Renders `line` and returns its 240 pixels as BGR555 (top 5 bits of each
  // output byte), so they compare directly with palette colours.
  std::array<uint16_t, 240> line(uint32_t y) const {
    std::array<uint8_t, 720> row{};
    gba::render_scanline_row(row.data(), y, dispcnt, regs.data(), vram.data(), oam.data(),
                             palette.data());
    std::array<uint16_t, 240> out{};
    for (uint32_t x = 0; x < 240; ++x) {
      out[x] = bgr(row[x * 3] >> 3, row[x * 3 + 1] >> 3, row[x * 3 + 2] >> 3);
    }
    return out;
  }
};

}  // namespace ppu_test
