// Shared helpers of the bus tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/gba_bus.h"

namespace bus_test {

inline std::unique_ptr<gba::GbaBus> make_bus() {
  return std::make_unique<gba::GbaBus>();
}

// A cartridge image whose halfword at offset 2k holds (k ^ 0xA5A5) & 0xFFFF,
// so every position reads differently from the open-bus pattern.
inline std::vector<uint8_t> patterned_image(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const auto v = static_cast<uint16_t>((i / 2) ^ 0xA5A5);
    image[i] = static_cast<uint8_t>(v);
    image[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return image;
}

inline uint16_t image_half(const std::vector<uint8_t>& image, size_t offset) {
  return static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
}

}  // namespace bus_test
