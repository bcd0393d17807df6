#include "core/launcher_digests.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "debug/file_replace.h"
#include "gba/digest.h"

namespace {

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
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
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

constexpr size_t kCardSize = 131072;
constexpr size_t kFrame = 128;

std::vector<uint8_t> empty_card() {
  std::vector<uint8_t> card(kCardSize, 0);
  uint8_t* header = card.data();
  header[0] = 'M';
  header[1] = 'C';
  header[127] = 0x0E;
  for (int frame = 1; frame <= 15; ++frame) {
    uint8_t* f = card.data() + frame * kFrame;
    f[0] = 0xA0;
    f[8] = 0xFF;
    f[9] = 0xFF;
    f[127] = 0xA0;
  }
  for (int frame = 16; frame <= 35; ++frame) {
    uint8_t* f = card.data() + frame * kFrame;
    f[0] = f[1] = f[2] = f[3] = 0xFF;
    f[8] = 0xFF;
    f[9] = 0xFF;
  }
  std::memcpy(card.data() + 63 * kFrame, header, kFrame);
  std::fill(card.begin() + 8192, card.end(), 0xFF);
  return card;
}

}  // namespace

void LauncherSha256::update(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  length_ += length;
  if (used_ > 0) {
    const size_t take = std::min(length, sizeof block_ - used_);
    std::memcpy(block_ + used_, p, take);
    used_ += take;
    p += take;
    length -= take;
    if (used_ < sizeof block_) return;
    sha256_block(h_, block_);
    used_ = 0;
  }
  for (; length >= 64; p += 64, length -= 64) sha256_block(h_, p);
  std::memcpy(block_, p, length);
  used_ = length;
}

void LauncherSha256::finish(uint8_t out[32]) {
  uint8_t tail[128] = {};
  std::memcpy(tail, block_, used_);
  tail[used_] = 0x80;
  const size_t tail_len = used_ + 9 <= 64 ? 64 : 128;
  const uint64_t bits = length_ * 8;
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t off = 0; off < tail_len; off += 64) sha256_block(h_, tail + off);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(h_[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(h_[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(h_[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(h_[i]);
  }
}

extern "C" uint32_t tarselui_crc32_compute(const void* bytes, size_t length) {
  return length == 0 ? 0 : gba::crc32(bytes, length);
}

extern "C" void tarselui_sha1_compute(const void* bytes, size_t length, uint8_t out[20]) {
  const gba::Sha1Digest d = gba::sha1(length == 0 ? "" : bytes, length);
  std::memcpy(out, d.bytes.data(), 20);
}

extern "C" void tarselui_sha1_hex(const uint8_t digest[20], char out[41]) {
  gba::Sha1Digest d;
  std::memcpy(d.bytes.data(), digest, 20);
  std::memcpy(out, d.hex().c_str(), 41);
}

extern "C" void tarselui_sha256_compute(const void* bytes, size_t length, uint8_t out[32]) {
  LauncherSha256 s;
  s.update(length == 0 ? "" : bytes, length);
  s.finish(out);
}

extern "C" int tarselui_memcard_format_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  const std::vector<uint8_t> card = empty_card();
  const std::string_view bytes(reinterpret_cast<const char*>(card.data()), card.size());
  return velantric::debug::write_file_replacing(path, bytes, nullptr) ? 0 : -1;
}
