/*
 * Hashes byte buffers with CRC-32, SHA-1 and SHA-256 for callers across a C boundary, and writes a
 * blank 128 KiB memory-card image. The digest functions wrap the gba digest code, keep no state
 * between calls and accept a zero length. The card is built whole in memory, then handed to the
 * replacing writer in one piece.
 */
#include "core/launcher_digests.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "debug/file_replace.h"
#include "gba/digest.h"

namespace {

constexpr size_t kCardSize = 131072;
constexpr size_t kFrame = 128;

std::vector<uint8_t> empty_card() {
  std::vector<uint8_t> card(kCardSize, 0);
  uint8_t* header = card.data();
  header[0] = 'M';
  header[1] = 'C';
  // Byte 127 of a frame is the XOR of the bytes before it: 0x4D ^ 0x43 = 0x0E here, and 0xA0 ^
  // 0xFF ^ 0xFF = 0xA0 in the frames below.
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

extern "C" uint32_t tarselui_crc32_compute(const void* bytes, size_t length) {
  return length == 0 ? 0 : gba::crc32(bytes, length);
}

extern "C" void tarselui_sha1_compute(const void* bytes, size_t length, uint8_t out[20]) {
  // With a zero length the caller's pointer is not passed on, so it may be null.
  const gba::Sha1Digest d = gba::sha1(length == 0 ? "" : bytes, length);
  std::memcpy(out, d.bytes.data(), 20);
}

extern "C" void tarselui_sha1_hex(const uint8_t digest[20], char out[41]) {
  gba::Sha1Digest d;
  std::memcpy(d.bytes.data(), digest, 20);
  std::memcpy(out, d.hex().c_str(), 41);
}

extern "C" void tarselui_sha256_compute(const void* bytes, size_t length, uint8_t out[32]) {
  gba::Sha256Stream s;
  s.update(length == 0 ? "" : bytes, length);
  s.finish(out);
}

extern "C" int tarselui_memcard_format_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  const std::vector<uint8_t> card = empty_card();
  const std::string_view bytes(reinterpret_cast<const char*>(card.data()), card.size());
  return velantric::debug::write_file_replacing(path, bytes, nullptr) ? 0 : -1;
}
