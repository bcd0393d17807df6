// SHA-1 and CRC-32 of whole buffers, and of data that arrives in pieces.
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

// SHA-1 of data fed in pieces of any size; `finish` gives the digest of all
// pieces together (the same as `sha1` of their concatenation).
class Sha1Stream {
 public:
  void update(const void* data, size_t length);
  Sha1Digest finish();

 private:
  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  uint8_t block_[64] = {};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

// Continues a CRC-32: crc32_update(crc32_update(0, a), b) is crc32 of a then b.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);

}  // namespace gba
