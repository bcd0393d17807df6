// Hand-made pieces of earlier-game cartridge images for the import tests:
// the generator's writers (an image written by guest address, 4-bit tiled
// pictures, bits most significant first for portraits), and bits least
// significant first for texts.
#pragma once

#include <cstdint>
#include <vector>

#include "amber_gate_gfx.h"
#include "amber_gate_writers.h"

namespace amber_test {

// An image tests write by guest address, and a 4-bit tiled picture.
using Rom = velantric::guestkit::ImageWriter;
using Tiled = velantric::guestkit::TiledPicture;
// Bits packed from the most significant bit of each byte down.
using MsbBits = velantric::guestkit::MsbBitWriter;

// Pixel (x, y) of a tiled picture.
inline uint8_t pixelAt(const std::vector<uint8_t>& tiles, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t b = tiles.at(vask::tiledPixelByte(0, width, x, y));
  return static_cast<uint8_t>((x & 1) ? b >> 4 : b & 0x0F);
}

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
