// SHA-1 and CRC-32 of whole buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gba {

struct Sha1Digest {
  std::array<uint8_t, 20> bytes{};

  // 40 lower-case hexadecimal characters.
  std::string hex() const;
  bool operator==(const Sha1Digest&) const = default;
};

Sha1Digest sha1(const void* data, size_t length);
uint32_t crc32(const void* data, size_t length);

}  // namespace gba
