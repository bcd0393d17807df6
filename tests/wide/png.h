// Minimal RGB888 PNG files for golden pictures: written with stored
// (uncompressed) deflate blocks, and read back only in that same form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gba/digest.h"

namespace png_test {

// Code using this type expects `rgb` to hold exactly width * height * 3 bytes, with rows from top
// to bottom and no padding.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3
};

// PNG stores its integers with the high byte first, whatever the host's order.
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
inline uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The length field counts only the data, while the CRC covers the type and the data but not the
// length. `type` must have at least four characters.
inline void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, gba::crc32(body.data(), body.size()));
}

// Puts a filter byte before each row, wraps the result in a zlib stream of stored blocks and
// writes that as a single IDAT chunk.
inline std::vector<uint8_t> encode(const Image& img) {
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < img.height; ++y) {
    raw.push_back(0);  // filter: none
    const uint8_t* row = img.rgb.data() + size_t{y} * img.width * 3;
    raw.insert(raw.end(), row, row + size_t{img.width} * 3);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  // The `at == 0` test lets an empty image still produce one final block, without which the stream
  // would have no end.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    // A stored block has a 16-bit length. A 240 x 160 frame has 721 * 160 = 115360 raw bytes and
    // so needs two blocks, of 65535 and 49825.
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    // The length is followed by its one's complement, as deflate requires.
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>((~n) >> 8));
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
    if (last) break;
  }
  // Adler-32 of the uncompressed bytes, which ends the zlib stream.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, b << 16 | a);
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, img.width);
  put32(ihdr, img.height);
  // Eight bits per channel, colour type 2 (RGB), then the standard compression and filter methods
  // and no interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

// Decodes a file written by encode(); false for anything else.
inline bool decode(const std::vector<uint8_t>& file, Image& img) {
  // The signature takes 8 bytes and the IHDR chunk 25. The empty result of a failed read_file()
  // also ends here.
  if (file.size() < 8 + 25) return false;
  size_t at = 8;
  std::vector<uint8_t> z;
  // Each chunk has 12 bytes besides its data: length, type and CRC.
  while (at + 12 <= file.size()) {
    const uint32_t len = get32(&file[at]);
    if (at + 12 + len > file.size()) return false;
    const std::string type(file.begin() + static_cast<long>(at + 4),
                           file.begin() + static_cast<long>(at + 8));
    const uint8_t* data = &file[at + 8];
    if (type == "IHDR") {
      img.width = get32(data);
      img.height = get32(data + 4);
      if (data[8] != 8 || data[9] != 2) return false;
    } else if (type == "IDAT") {
      z.insert(z.end(), data, data + len);
    }
    at += 12 + len;
  }
  std::vector<uint8_t> raw;
  // Skips the two-byte zlib header.
  size_t p = 2;
  for (;;) {
    // A stored block begins with five bytes: the flags, the length and its complement.
    if (p + 5 > z.size()) return false;
    const bool last = z[p] & 1;
    if ((z[p] >> 1) & 3) return false;  // only stored blocks
    const size_t n = z[p + 1] | z[p + 2] << 8;
    p += 5;
    if (p + n > z.size()) return false;
    raw.insert(raw.end(), z.begin() + static_cast<long>(p), z.begin() + static_cast<long>(p + n));
    p += n;
    if (last) break;
  }
  // Each raw row is one filter byte plus its pixels. The exact size test below keeps the row
  // copies within `raw`.
  const size_t stride = size_t{img.width} * 3 + 1;
  if (raw.size() != stride * img.height) return false;
  img.rgb.clear();
  for (uint32_t y = 0; y < img.height; ++y) {
    // Only filter 0 is accepted, so the row bytes are the pixels themselves.
    if (raw[y * stride] != 0) return false;
    img.rgb.insert(img.rgb.end(), raw.begin() + static_cast<long>(y * stride + 1),
                   raw.begin() + static_cast<long>((y + 1) * stride));
  }
  return true;
}

// Returns an empty vector when the file cannot be opened, the same as for an empty file.
inline std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The file is closed even after a short write, and a failing close counts as a failure because
  // buffered data may only be written then.
  return std::fclose(f) == 0 && ok;
}

// Compares `img` with the golden picture `name` in tests/wide/golden. With
// VASK_UPDATE_GOLDEN set the picture is (re)written instead. Returns an
// empty string on a match, else what differs.
inline std::string check_golden(const std::string& name, const Image& img) {
  const std::string path = std::string(VASK_SOURCE_DIR) + "/tests/wide/golden/" + name + ".png";
  // An empty value, or one starting with 0, counts as not set.
  if (const char* update = std::getenv("VASK_UPDATE_GOLDEN"); update && *update && *update != '0') {
    return write_file(path, encode(img)) ? "" : "cannot write " + path;
  }
  Image golden;
  if (!decode(read_file(path), golden)) return "cannot read golden picture " + path;
  // Equal sizes have to be established before the loop indexes both pictures with one counter.
  if (golden.width != img.width || golden.height != img.height) return "size differs from " + path;
  for (size_t i = 0; i < img.rgb.size(); ++i) {
    if (golden.rgb[i] != img.rgb[i]) {
      // Three bytes make a pixel: at width 240, byte 1000 is pixel 333, reported as (93, 1).
      const size_t px = i / 3;
      return "pixel (" + std::to_string(px % img.width) + ", " + std::to_string(px / img.width) +
             ") differs from " + path;
    }
  }
  return "";
}

}  // namespace png_test
