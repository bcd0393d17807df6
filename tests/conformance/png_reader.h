// A small reader for the reference pictures: 8-bit RGB or RGBA PNG files,
// not interlaced, with a complete inflate (stored, fixed and dynamic Huffman
// blocks) so the suite needs no compression library.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vask_png {

// Hands out deflate bits and whole bytes from a buffer it doesn't own, so the vector must outlive
// the reader. Running out of data sets a failure flag that is never cleared, which lets callers
// check once after several reads.
class BitReader {
 public:
  BitReader(const std::vector<uint8_t>& data) : data_(data) {}
  bool failed() const { return failed_; }
  // Bits leave each byte from the low end, and the first one read becomes bit 0 of the result.
  // With a first byte of 0x05, bits(1) gives 1 and bits(2) then gives 2: a final block with
  // dynamic codes.
  uint32_t bits(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
      if (pos_ >= data_.size()) {
        failed_ = true;
        return 0;
      }
      value |= uint32_t{(data_[pos_] >> bit_) & 1u} << i;
      if (++bit_ == 8) {
        bit_ = 0;
        ++pos_;
      }
    }
    return value;
  }
  // Drops the rest of a partly used byte and does nothing on a byte boundary. byte() ignores the
  // bit position, so this has to run before it.
  void align() {
    if (bit_ != 0) {
      bit_ = 0;
      ++pos_;
    }
  }
  bool byte(uint8_t* out) {
    if (pos_ >= data_.size()) return failed_ = true, false;
    *out = data_[pos_++];
    return true;
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t pos_ = 0;
  int bit_ = 0;
  bool failed_ = false;
};

// Canonical Huffman code from code lengths.
struct Huffman {
  // Number of codes of each length, 1 to 15. Together with the symbols sorted by code length, this
  // is all decode() needs; the codes themselves aren't stored.
  std::array<uint16_t, 16> count{};
  std::vector<uint16_t> symbols;
  bool build(const uint8_t* lengths, size_t n) {
    count.fill(0);
    for (size_t i = 0; i < n; ++i) ++count[lengths[i]];
    // Length 0 means the symbol is unused. Clearing its count makes the length 1 symbols start at
    // offset 0.
    count[0] = 0;
    std::array<uint16_t, 16> offset{};
    for (int i = 1; i < 16; ++i) offset[i] = static_cast<uint16_t>(offset[i - 1] + count[i - 1]);
    symbols.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      // Going through symbols in rising order keeps them sorted within each length, as canonical
      // codes require. Lengths {2, 1, 2} give the order 1, 0, 2.
      if (lengths[i] != 0) symbols[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    }
    return true;
  }
  // Reads a code bit by bit, high bit first, until it falls among the codes of the current length;
  // returns -1 if none matches within 15 bits or the input ends.
  int decode(BitReader& in) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= static_cast<int>(in.bits(1));
      const int c = count[len];
      // first is the lowest code of this length and index the position of its symbol. For lengths
      // {2, 1, 2} and bits 1, 0, the second pass has code 2, first 2 and index 1, giving
      // symbols[1], which is 0.
      if (code - c < first) return symbols[static_cast<size_t>(index + (code - first))];
      index += c;
      first = (first + c) << 1;
      code <<= 1;
      if (in.failed()) return -1;
    }
    return -1;
  }
};

// Decodes block after block until one is marked last, appending to out without clearing it.
// Earlier output also serves as the window for back references. On false, out may hold partial
// data.
inline bool inflate(const std::vector<uint8_t>& zdata, std::vector<uint8_t>* out) {
  static constexpr uint16_t kLenBase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                          15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                          67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr uint8_t kLenExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr uint16_t kDistBase[] = {
      1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr uint8_t kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  if (zdata.size() < 2) return false;
  BitReader in(zdata);
  in.bits(16);  // zlib header
  bool last = false;
  while (!last) {
    last = in.bits(1) != 0;
    const uint32_t type = in.bits(2);
    if (in.failed()) return false;
    if (type == 0) {
      in.align();
      uint8_t b[4];
      for (uint8_t& x : b) {
        if (!in.byte(&x)) return false;
      }
      // Stored length, low byte first. The other two bytes of b hold its complement and are only
      // read past.
      const unsigned len = b[0] | b[1] << 8;
      for (unsigned i = 0; i < len; ++i) {
        uint8_t x;
        if (!in.byte(&x)) return false;
        out->push_back(x);
      }
      continue;
    }
    Huffman lit, dist;
    if (type == 1) {
      // The fixed code: 288 literal and length symbols, followed by distance symbols of 5 bits
      // each.
      uint8_t lengths[320];
      for (int i = 0; i < 144; ++i) lengths[i] = 8;
      for (int i = 144; i < 256; ++i) lengths[i] = 9;
      for (int i = 256; i < 280; ++i) lengths[i] = 7;
      for (int i = 280; i < 288; ++i) lengths[i] = 8;
      for (int i = 288; i < 320; ++i) lengths[i] = 5;
      lit.build(lengths, 288);
      dist.build(lengths + 288, 30);
    } else if (type == 2) {
      // The largest counts are 288 and 32, which exactly fill the 320 entries of lengths below.
      const unsigned hlit = in.bits(5) + 257, hdist = in.bits(5) + 1, hclen = in.bits(4) + 4;
      static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                             11, 4,  12, 3, 13, 2, 14, 1, 15};
      uint8_t cl[19] = {};
      for (unsigned i = 0; i < hclen; ++i) cl[kOrder[i]] = static_cast<uint8_t>(in.bits(3));
      Huffman clh;
      clh.build(cl, 19);
      uint8_t lengths[320] = {};
      unsigned n = 0;
      // Both tables arrive as one run of lengths, so a repeat may cross from the literal table
      // into the distance table.
      while (n < hlit + hdist) {
        const int sym = clh.decode(in);
        if (sym < 0) return false;
        if (sym < 16) {
          lengths[n++] = static_cast<uint8_t>(sym);
        } else {
          uint8_t value = 0;
          unsigned repeat = 0;
          if (sym == 16) {
            if (n == 0) return false;
            value = lengths[n - 1];
            repeat = 3 + in.bits(2);
          } else if (sym == 17) {
            repeat = 3 + in.bits(3);
          } else {
            repeat = 11 + in.bits(7);
          }
          // Keeps a repeat from writing past the announced counts, and so within the array.
          if (n + repeat > hlit + hdist) return false;
          while (repeat-- > 0) lengths[n++] = value;
        }
      }
      lit.build(lengths, hlit);
      dist.build(lengths + hlit, hdist);
    } else {
      return false;
    }
    for (;;) {
      const int sym = lit.decode(in);
      if (sym < 0) return false;
      if (sym < 256) {
        out->push_back(static_cast<uint8_t>(sym));
        continue;
      }
      if (sym == 256) break;
      const int li = sym - 257;
      if (li >= 29) return false;
      // Symbol 266 gives li 9: base 13 plus one extra bit, so a length of 13 or 14.
      const size_t len = kLenBase[li] + in.bits(kLenExtra[li]);
      const int ds = dist.decode(in);
      if (ds < 0 || ds >= 30) return false;
      const size_t d = kDistBase[ds] + in.bits(kDistExtra[ds]);
      if (d > out->size()) return false;
      // Copies one byte at a time because the source may overlap what is being written: with d = 1
      // the last byte is repeated len times.
      for (size_t i = 0; i < len; ++i) out->push_back((*out)[out->size() - d]);
    }
  }
  return true;
}

// Pixels are three bytes each with no row padding; at() needs x and y below width and height.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // top-down rows
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

// Each byte is widened before shifting, so a high top byte can't run into the sign bit of int.
inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Gathers the compressed data from the chunks, inflates it, then undoes the row filters. On false,
// image may already have been changed.
inline bool read_png(const std::filesystem::path& path, Image* image) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> file(std::istreambuf_iterator<char>(f), {});
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 33 || std::memcmp(file.data(), kSignature, 8) != 0) return false;
  std::vector<uint8_t> z;
  uint32_t channels = 0;
  size_t at = 8;
  // Each chunk has 12 bytes around its data: length, type and CRC. Unhandled types are stepped
  // over.
  while (at + 12 <= file.size()) {
    const uint32_t length = be32(&file[at]);
    if (at + 12 + size_t{length} > file.size()) return false;
    const uint8_t* type = &file[at + 4];
    const uint8_t* data = &file[at + 8];
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
      image->width = be32(data);
      image->height = be32(data + 4);
      if (data[8] != 8 || data[12] != 0) return false;
      // Colour type 2 is RGB and 6 is RGBA; the 0 given to others is rejected below.
      channels = data[9] == 2 ? 3 : data[9] == 6 ? 4 : 0;
      if (channels == 0 || image->width == 0 || image->width > 8192 || image->height > 8192) {
        return false;
      }
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // The IDAT chunks form a single zlib stream split at arbitrary points, so they are joined
      // before inflating.
      z.insert(z.end(), data, data + length);
    }
    at += 12 + size_t{length};
  }
  if (channels == 0) return false;
  std::vector<uint8_t> raw;
  if (!inflate(z, &raw)) return false;
  const size_t stride = size_t{image->width} * channels;
  // Every row starts with a filter byte. A 240x160 RGB picture needs 721 * 160 = 115360 bytes.
  if (raw.size() < (stride + 1) * image->height) return false;
  // The row above the first counts as all zeros.
  std::vector<uint8_t> prev(stride, 0), row(stride);
  image->rgb.clear();
  image->rgb.reserve(size_t{image->width} * image->height * 3);
  for (uint32_t y = 0; y < image->height; ++y) {
    const uint8_t* src = &raw[y * (stride + 1)];
    const uint8_t filter = src[0];
    for (size_t i = 0; i < stride; ++i) {
      // a is the same channel of the pixel to the left, already rebuilt; b is the byte above and c
      // the one above left. Left of the row, a and c are 0.
      const int a = i >= channels ? row[i - channels] : 0;
      const int b = prev[i];
      const int c = i >= channels ? prev[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          // Paeth filter: picks the neighbour closest to a + b - c, with ties going to a, then b.
          // For a = 10, b = 20, c = 10, p is 20 and b is chosen.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return false;
      }
      // The sum wraps modulo 256 as the format requires: 200 + 100 gives 44.
      row[i] = static_cast<uint8_t>(src[1 + i] + predicted);
    }
    for (uint32_t x = 0; x < image->width; ++x) {
      // Copies the colour bytes only, dropping alpha from RGBA rows.
      image->rgb.insert(image->rgb.end(), &row[x * channels], &row[x * channels] + 3);
    }
    // The next row's filter refers to rebuilt bytes, not the filtered ones in raw.
    prev = row;
  }
  return true;
}

}  // namespace vask_png
