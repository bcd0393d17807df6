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
// The reflected CRC-32 of zlib and PNG (polynomial 0xEDB88320, initial value
// and final inversion all ones).
uint32_t crc32(const void* data, size_t length);
// Its byte table: one step is table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
const std::array<uint32_t, 256>& crc32_table();

}  // namespace gba
