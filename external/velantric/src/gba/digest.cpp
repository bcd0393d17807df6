/*
 * Computes SHA-1, SHA-256 and CRC-32 in software. For the two SHA hashes, update passes bytes to a
 * BlockBuffer, which calls back into sha1_block or sha256_block with whole 64-byte blocks and
 * keeps the remainder for later. The block functions fold that data into the stream's h_ words, so
 * pieces must arrive in message order. finish pads the remainder, compresses it and writes h_ out
 * as bytes. CRC-32 needs no buffer: its running value is handed from call to call, one table step
 * per byte.
 */
#include "gba/digest.h"

#include <algorithm>
#include <cstring>

namespace gba {
namespace {

constexpr uint32_t rotl(uint32_t x, int n) {
  // n must be 1 to 31, since a shift by 32 is undefined.
  return (x << n) | (x >> (32 - n));
}

void sha1_block(uint32_t h[5], const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    // Bytes are widened before shifting, because a byte promoted to int could overflow into the
    // sign bit at << 24.
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  // The block's result is added to the old state, not stored over it, which chains the blocks
  // together.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Eight shifts, one per bit of the index. For i = 128, seven plain shifts leave 1 and the
    // eighth gives table[128] = 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = make_crc_table();

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 |
           uint32_t{p[4 * i + 3]};
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // k is the eighth working word here, since h already names the state array; the round constants
  // are in K.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The words move from last to first so that each is copied before it is overwritten; e takes d
    // before d changes.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

}  // namespace

void store_big_endian(const uint32_t* words, int count, uint8_t* out);

std::string Sha1Digest::hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// out needs room for 4 * count bytes. The shifts fix the order on any host: 0x67452301 is stored
// as 67 45 23 01.
void store_big_endian(const uint32_t* words, int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    out[4 * i] = static_cast<uint8_t>(words[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(words[i]);
  }
}

void Sha1Stream::update(const void* data, size_t length) {
  buffer_.feed(data, length, [this](const uint8_t* block) { sha1_block(h_, block); });
}

// Padding is compressed into h_ and nothing is reset, so call this once, after the last update.
// With 55 bytes pending the padding fits one block (55 + 9 = 64); with 56 it takes two.
Sha1Digest Sha1Stream::finish() {
  buffer_.pad([this](const uint8_t* block) { sha1_block(h_, block); });
  Sha1Digest digest;
  store_big_endian(h_, 5, digest.bytes.data());
  return digest;
}

void Sha256Stream::update(const void* data, size_t length) {
  buffer_.feed(data, length, [this](const uint8_t* block) { sha256_block(h_, block); });
}

void Sha256Stream::finish(uint8_t out[32]) {
  buffer_.pad([this](const uint8_t* block) { sha256_block(h_, block); });
  store_big_endian(h_, 8, out);
}

Sha1Digest sha1(const void* data, size_t length) {
  Sha1Stream stream;
  stream.update(data, length);
  return stream.finish();
}

const std::array<uint32_t, 256>& crc32_table() {
  return kTable;
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Undoes the previous call's final inversion so that calls chain. A starting crc of 0 becomes
  // all ones, and a zero length returns crc unchanged.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t crc32(const void* data, size_t length) { return crc32_update(0, data, length); }

}  // namespace gba
