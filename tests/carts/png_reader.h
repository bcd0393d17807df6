// Reads the PNG files the frame dump writes: 8-bit RGB, no interlace, zlib
// data in stored (uncompressed) deflate blocks, filter "none" on each row.
// Anything else is refused rather than guessed at.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace carts {

// read_png walks the chunks after the signature, joins the IDAT bodies into one zlib stream,
// unpacks its blocks, then copies the rows without their filter bytes into rgb, three bytes per
// pixel and no padding. Chunk CRCs and the zlib checksum are not compared. A false return can
// leave width and height already set, so the image counts only after true.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom
};

inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline bool read_png(const std::vector<uint8_t>& file, Image* image) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return false;
  std::vector<uint8_t> zdata;
  bool header = false;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = be32(&file[at]);
    // The loop condition keeps at + 12 within the file, so this subtraction cannot wrap, whatever
    // length the chunk claims.
    if (length > file.size() - at - 12) return false;
    const uint8_t* type = &file[at + 4];
    const uint8_t* body = &file[at + 8];
    if (std::memcmp(type, "IHDR", 4) == 0) {
      // The length is tested first, which keeps the reads up to body[12] inside the chunk.
      if (length != 13 || body[8] != 8 || body[9] != 2 || body[12] != 0) return false;
      image->width = be32(body);
      image->height = be32(body + 4);
      header = true;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      zdata.insert(zdata.end(), body, body + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + size_t{length};
  }
  if (!header || image->width == 0 || image->height == 0 || image->width > 4096 ||
      image->height > 4096 || zdata.size() < 2) {
    return false;
  }
  std::vector<uint8_t> raw;
  size_t at = 2;  // zlib header
  for (bool last = false; !last;) {
    if (at + 5 > zdata.size()) return false;
    last = (zdata[at] & 1) != 0;
    // Stored blocks are padded to whole bytes, so each one starts on a byte boundary and a byte
    // index is enough.
    if (((zdata[at] >> 1) & 3) != 0) return false;  // only stored blocks
    const uint32_t len = zdata[at + 1] | uint32_t{zdata[at + 2]} << 8;
    const uint32_t nlen = zdata[at + 3] | uint32_t{zdata[at + 4]} << 8;
    // nlen is the complement of len: 0x0005 pairs with 0xFFFA.
    if ((len ^ 0xFFFF) != nlen || at + 5 + len > zdata.size()) return false;
    raw.insert(raw.end(), zdata.begin() + static_cast<long>(at + 5),
               zdata.begin() + static_cast<long>(at + 5 + len));
    at += 5 + len;
  }
  const size_t stride = size_t{image->width} * 3;
  // Each row has one filter byte in front: 240 x 160 needs 721 * 160 = 115,360 bytes. Surplus
  // bytes are ignored.
  if (raw.size() < (stride + 1) * image->height) return false;
  image->rgb.clear();
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* row = &raw[y * (stride + 1)];
    if (row[0] != 0) return false;
    image->rgb.insert(image->rgb.end(), row + 1, row + 1 + stride);
  }
  return true;
}

}  // namespace carts
