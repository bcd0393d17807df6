// Hand-made pieces of earlier-game cartridge images for the import tests:
// an image written by guest address, 4-bit tiled pictures, and the two bit
// orders of its packed data (most significant bit first for portraits,
// least significant first for texts).
#pragma once

#include <cstdint>
#include <vector>

#include "amber_gate_gfx.h"

namespace amber_test {

// An image of `size` zero bytes that tests write by guest address.
class Rom {
 public:
  explicit Rom(size_t size) : bytes(size, 0) {}
  void put8(uint32_t address, uint32_t value) {
    bytes.at(address - vask::kAmberRomBase) = static_cast<uint8_t>(value);
  }
  void put16(uint32_t address, uint32_t value) {
    put8(address, value);
    put8(address + 1, value >> 8);
  }
  void put32(uint32_t address, uint32_t value) {
    put16(address, value);
    put16(address + 2, value >> 16);
  }
  void put(uint32_t address, const std::vector<uint8_t>& data) {
    for (size_t i = 0; i < data.size(); ++i) put8(address + static_cast<uint32_t>(i), data[i]);
  }
  std::vector<uint8_t> bytes;
};

// A 4-bit tiled picture `w` pixels wide and `h` high, as the earlier game
// and the converted block store them.
struct Tiled {
  Tiled(uint32_t width, uint32_t height) : w(width), h(height), bytes(width * height / 2, 0) {}
  void set(uint32_t x, uint32_t y, uint8_t index) {
    uint8_t& b = bytes[vask::tiledPixelByte(0, w, x, y)];
    b = (x & 1) ? static_cast<uint8_t>((b & 0x0F) | (index << 4))
                : static_cast<uint8_t>((b & 0xF0) | index);
  }
  void fill(uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch, uint8_t index) {
    for (uint32_t y = y0; y < y0 + ch; ++y) {
      for (uint32_t x = x0; x < x0 + cw; ++x) set(x, y, index);
    }
  }
  uint32_t w;
  uint32_t h;
  std::vector<uint8_t> bytes;
};

// Pixel (x, y) of a tiled picture.
inline uint8_t pixelAt(const std::vector<uint8_t>& tiles, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t b = tiles.at(vask::tiledPixelByte(0, width, x, y));
  return static_cast<uint8_t>((x & 1) ? b >> 4 : b & 0x0F);
}

// Bits packed from the most significant bit of each byte down.
class MsbBits {
 public:
  void bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void bit(uint32_t value) {
    if (used_ == 0) bytes.push_back(0);
    if (value) bytes.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
  // The Elias-gamma code of `value` (at least 1) with at most `maxOnes`
  // leading ones.
  void gamma(uint32_t value, int maxOnes) {
    int ones = 0;
    while ((value >> (ones + 1)) != 0) ++ones;
    for (int i = 0; i < ones; ++i) bit(1);
    if (ones < maxOnes) bit(0);
    bits(value, ones);
  }
  std::vector<uint8_t> bytes;

 private:
  int used_ = 0;
};

// Bits packed from the least significant bit of each byte up.
class LsbBits {
 public:
  void bit(uint32_t value) {
    if (used_ == 0) bytes.push_back(0);
    if (value) bytes.back() |= static_cast<uint8_t>(1u << used_);
    used_ = (used_ + 1) % 8;
  }
  std::vector<uint8_t> bytes;

 private:
  int used_ = 0;
};

}  // namespace amber_test
