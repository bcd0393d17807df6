// Writers for hand-made earlier-game cartridge data, shared by the image
// generator, its encoders and the game layer's import tests: an image
// written by guest address, 4-bit tiled pictures, and bits packed from the
// most significant bit of each byte down with Elias-gamma codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velantric::guestkit {

// A cartridge image of `size` zero bytes written by guest address
// (0x08000000 + offset); a write outside it throws std::out_of_range.
class ImageWriter {
 public:
  static constexpr uint32_t kBase = 0x08000000;
  explicit ImageWriter(size_t size) : bytes(size, 0) {}
  void put8(uint32_t address, uint32_t value) {
    bytes.at(address - kBase) = static_cast<uint8_t>(value);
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

// A 4-bit picture in 8 x 8 tiles, `width` / 8 tiles to a row of tiles.
struct TiledPicture {
  TiledPicture(uint32_t width, uint32_t height)
      : w(width), h(height), bytes(size_t{width} * height / 2, 0) {}
  void set(uint32_t x, uint32_t y, uint32_t index) {
    uint8_t& b = bytes[32u * (x / 8 + (y / 8) * (w / 8)) + 4u * (y % 8) + (x % 8) / 2];
    b = (x & 1) ? static_cast<uint8_t>((b & 0x0F) | (index << 4))
                : static_cast<uint8_t>((b & 0xF0) | (index & 0x0F));
  }
  void fill(uint32_t x0, uint32_t y0, uint32_t cw, uint32_t ch, uint32_t index) {
    for (uint32_t y = y0; y < y0 + ch; ++y) {
      for (uint32_t x = x0; x < x0 + cw; ++x) set(x, y, index);
    }
  }
  uint32_t w;
  uint32_t h;
  std::vector<uint8_t> bytes;
};

// Bits from the most significant bit of each byte down.
class MsbBitWriter {
 public:
  void bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void bit(uint32_t value) {
    if (used_ == 0) bytes.push_back(0);
    if (value) bytes.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
  // The Elias-gamma code of `value` (at least 1): i ones for 2^i <= value,
  // a 0 unless i reaches `maxOnes`, then the i bits below the top one.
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

}  // namespace velantric::guestkit
