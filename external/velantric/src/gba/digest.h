// SHA-1, SHA-256 and CRC-32 of whole buffers, and of data that arrives in
// pieces.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

namespace digest_detail {

// The 64-byte blocks and the final padding (0x80, zeros, the 64-bit
// big-endian bit length) that SHA-1 and SHA-256 share; `compress` takes one
// whole block.
struct BlockBuffer {
  uint8_t block[64] = {};
  size_t used = 0;
  uint64_t length = 0;

  template <typename Compress>
  void feed(const void* data, size_t n, Compress compress) {
    if (n == 0) return;  // data may be null then
    const auto* p = static_cast<const uint8_t*>(data);
    length += n;
    if (used > 0) {
      const size_t take = std::min(n, sizeof block - used);
      std::memcpy(block + used, p, take);
      used += take;
      p += take;
      n -= take;
      if (used < sizeof block) return;
      compress(block);
      used = 0;
    }
    for (; n >= 64; p += 64, n -= 64) compress(p);
    if (n > 0) std::memcpy(block, p, n);
    used = n;
  }

  template <typename Compress>
  void pad(Compress compress) {
    uint8_t tail[128] = {};
    std::memcpy(tail, block, used);
    tail[used] = 0x80;
    const size_t tail_len = used + 9 <= 64 ? 64 : 128;
    const uint64_t bits = length * 8;
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    for (size_t off = 0; off < tail_len; off += 64) compress(tail + off);
  }
};

}  // namespace digest_detail

// SHA-1 of data fed in pieces of any size; `finish` gives the digest of all
// pieces together (the same as `sha1` of their concatenation).
class Sha1Stream {
 public:
  void update(const void* data, size_t length);
  Sha1Digest finish();

 private:
  uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  digest_detail::BlockBuffer buffer_;
};

// SHA-256 (FIPS 180-4) of data fed in pieces; `finish` writes the 32-byte
// digest.
class Sha256Stream {
 public:
  void update(const void* data, size_t length);
  void finish(uint8_t out[32]);

 private:
  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  digest_detail::BlockBuffer buffer_;
};

// Continues a CRC-32: crc32_update(crc32_update(0, a), b) is crc32 of a then b.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);

}  // namespace gba
