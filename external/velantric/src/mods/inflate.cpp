// Raw DEFLATE decoding; see inflate.h.
#include "mods/inflate.h"

#include <array>

namespace velantric::mods {
namespace {

// Turns a raw DEFLATE stream into bytes, one block at a time. inflate_deflate reads each block's
// three header bits and passes the rest to stored_block or, once the literal and distance tables
// are built, to huffman_block. A single BitReader serves the whole stream, so each step must
// consume exactly its own bits for the next to start in the right place. The output vector doubles
// as the history that back-references copy from, and a false from a step ends the decoding.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Extra bits read after a length symbol and added to its base. Symbol 265 is index 8: base 11 plus
// one extra bit gives 11 or 12.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which a dynamic block stores its code-length code lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Least-significant-bit-first reader over a bounded buffer.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // One bit, or false when the input has run out.
  bool bit(uint32_t& value) {
    if (bits_left_ == 0) {
      if (position_ >= size_) return false;
      current_ = data_[position_++];
      bits_left_ = 8;
    }
    value = current_ & 1u;
    current_ >>= 1;
    --bits_left_;
    return true;
  }

  // The first bit read becomes bit 0, so reading 1, 1, 0 gives 3. A count of 0 succeeds with value
  // 0 and touches no input, which symbols without extra bits rely on.
  bool bits(int count, uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      uint32_t b = 0;
      if (!bit(b)) return false;
      value |= b << i;
    }
    return true;
  }

  // Drops only the unread bits of the current byte; position_ already points at the byte after it.
  void align_to_byte() { bits_left_ = 0; }

  // Reads past current_ without looking at it, so align_to_byte must come first or leftover bits
  // would be delivered after later bytes.
  bool byte(uint8_t& value) {
    if (position_ >= size_) return false;
    value = data_[position_++];
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  uint32_t current_ = 0;
  int bits_left_ = 0;
};

// Walks the canonical code one length at a time: first is the lowest code of length n and index is
// where that length's symbols start. With counts[1] = 1, counts[2] = 2 and symbols {1, 0, 2}, the
// bits 1, 1 miss at n = 1, then give code 3, first 2, index 1, so entry 2, symbol 2.
bool decode_symbol(BitReader& reader, const DeflateHuffman& table, uint32_t& symbol) {
  int32_t code = 0;
  int32_t first = 0;
  int32_t index = 0;
  for (int n = 1; n <= 15; ++n) {
    uint32_t b = 0;
    if (!reader.bit(b)) return false;
    code |= static_cast<int32_t>(b);
    const int32_t count = table.counts[n];
    if (code - first < count) {
      const size_t at = static_cast<size_t>(index + code - first);
      if (at >= table.symbols.size()) return false;
      symbol = table.symbols[at];
      return true;
    }
    index += count;
    first = (first + count) * 2;
    code *= 2;
  }
  // Reached when 15 bits match no code, which an incomplete or empty table allows.
  return false;
}

bool stored_block(BitReader& reader, size_t expected_size, std::vector<uint8_t>& out) {
  reader.align_to_byte();
  uint8_t header[4];
  for (uint8_t& b : header) {
    if (!reader.byte(b)) return false;
  }
  const uint32_t length = header[0] | (header[1] << 8);
  const uint32_t complement = header[2] | (header[3] << 8);
  // The length is stored twice, the second time inverted: 0x0005 pairs with 0xFFFA.
  if ((length ^ complement) != 0xFFFFu) return false;
  // Checked for the whole run, so a block that would exceed the bound adds no bytes.
  if (static_cast<uint64_t>(out.size()) + length > expected_size) return false;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t b = 0;
    if (!reader.byte(b)) return false;
    out.push_back(b);
  }
  return true;
}

void fixed_tables(DeflateHuffman& literals, DeflateHuffman& distances) {
  std::vector<uint8_t> lengths(288);
  for (size_t i = 0; i < 288; ++i) {
    // Symbols 286 and 287 get codes only to complete the set; huffman_block refuses them, as it
    // does distance symbols 30 and 31. Both sets are complete, so build_huffman cannot fail here.
    lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  }
  build_huffman(lengths, literals);
  build_huffman(std::vector<uint8_t>(32, 5), distances);
}

// Reads a dynamic block's header into its two tables. `has_distances` is
// false when every distance length is zero: such a block may still hold
// literals only.
bool dynamic_tables(BitReader& reader, DeflateHuffman& literals, DeflateHuffman& distances,
                    bool& has_distances) {
  uint32_t hlit = 0;
  uint32_t hdist = 0;
  uint32_t hclen = 0;
  if (!reader.bits(5, hlit) || !reader.bits(5, hdist) || !reader.bits(4, hclen)) return false;
  const size_t literal_count = hlit + 257;
  const size_t total = literal_count + hdist + 1;

  std::vector<uint8_t> code_lengths(19, 0);
  for (uint32_t i = 0; i < hclen + 4; ++i) {
    uint32_t value = 0;
    if (!reader.bits(3, value)) return false;
    code_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(value);
  }
  DeflateHuffman code_table;
  if (!build_huffman(code_lengths, code_table)) return false;

  std::vector<uint8_t> lengths;
  lengths.reserve(total);
  // Literal and distance lengths form one sequence, and a repeat may run across the boundary, so
  // the split waits until all are read.
  while (lengths.size() < total) {
    uint32_t symbol = 0;
    if (!decode_symbol(reader, code_table, symbol)) return false;
    if (symbol < 16) {
      lengths.push_back(static_cast<uint8_t>(symbol));
      continue;
    }
    uint8_t value = 0;
    uint32_t repeat = 0;
    if (symbol == 16) {
      // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
      if (lengths.empty() || !reader.bits(2, repeat)) return false;
      value = lengths.back();
      repeat += 3;
    } else if (symbol == 17) {
      if (!reader.bits(3, repeat)) return false;
      repeat += 3;
    } else {
      if (!reader.bits(7, repeat)) return false;
      repeat += 11;
    }
    // Refusing an overshoot makes the list end at exactly total, which the split below depends on.
    if (lengths.size() + repeat > total) return false;
    lengths.insert(lengths.end(), repeat, value);
  }

  const std::vector<uint8_t> literal_lengths(lengths.begin(), lengths.begin() + literal_count);
  const std::vector<uint8_t> distance_lengths(lengths.begin() + literal_count, lengths.end());
  if (!build_huffman(literal_lengths, literals)) return false;
  has_distances = false;
  for (uint8_t length : distance_lengths) has_distances = has_distances || length != 0;
  // build_huffman refuses a set without codes, so this permitted case has to bypass it.
  if (!has_distances) {
    distances = DeflateHuffman{};
    return true;
  }
  return build_huffman(distance_lengths, distances);
}

bool huffman_block(BitReader& reader, const DeflateHuffman& literals,
                   const DeflateHuffman& distances, bool has_distances, size_t expected_size,
                   std::vector<uint8_t>& out) {
  for (;;) {
    uint32_t symbol = 0;
    if (!decode_symbol(reader, literals, symbol)) return false;
    if (symbol < 256) {
      if (out.size() >= expected_size) return false;
      out.push_back(static_cast<uint8_t>(symbol));
      continue;
    }
    if (symbol == 256) return true;
    if (symbol > 285) return false;
    uint32_t extra = 0;
    if (!reader.bits(kLengthExtra[symbol - 257], extra)) return false;
    const size_t length = kLengthBase[symbol - 257] + extra;

    uint32_t distance_symbol = 0;
    if (!has_distances || !decode_symbol(reader, distances, distance_symbol)) return false;
    if (distance_symbol > 29) return false;
    if (!reader.bits(kDistanceExtra[distance_symbol], extra)) return false;
    const size_t distance = kDistanceBase[distance_symbol] + extra;
    // A copy may not start before the first output byte.
    if (distance > out.size()) return false;
    if (out.size() + length > expected_size) return false;
    // Copies byte by byte because source and target may overlap: distance 1 and length 4 after "a"
    // append "aaaa", each byte read from the one just written.
    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
  }
}

}  // namespace

bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table) {
  table = DeflateHuffman{};
  for (uint8_t length : lengths) {
    if (length > 15) return false;
    ++table.counts[length];
  }
  if (table.counts[0] == lengths.size()) return false;

  // left counts the codes still free at each length. One 1-bit and two 2-bit codes give 1, then 0,
  // a complete set; three 1-bit codes give -1 and are refused.
  int64_t left = 1;
  for (int n = 1; n <= 15; ++n) {
    left = left * 2 - table.counts[n];
    if (left < 0) return false;
  }

  std::array<uint16_t, 16> offsets{};
  // Each length's symbols start where the shorter ones end. Lengths {2, 1, 2} give offsets 0 and 1
  // for lengths 1 and 2, and the ascending pass below fills symbols as {1, 0, 2}.
  for (int n = 1; n < 15; ++n) offsets[n + 1] = static_cast<uint16_t>(offsets[n] + table.counts[n]);
  table.symbols.assign(lengths.size() - table.counts[0], 0);
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) table.symbols[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
  }
  return true;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size,
                     std::vector<uint8_t>& out) {
  out.reserve(expected_size);
  BitReader reader(data, size);
  for (;;) {
    uint32_t final_block = 0;
    uint32_t type = 0;
    if (!reader.bit(final_block) || !reader.bits(2, type)) return false;
    // Block type 3 matches no branch and so fails.
    bool ok = false;
    if (type == 0) {
      ok = stored_block(reader, expected_size, out);
    } else if (type == 1) {
      DeflateHuffman literals;
      DeflateHuffman distances;
      fixed_tables(literals, distances);
      ok = huffman_block(reader, literals, distances, true, expected_size, out);
    } else if (type == 2) {
      DeflateHuffman literals;
      DeflateHuffman distances;
      bool has_distances = false;
      ok = dynamic_tables(reader, literals, distances, has_distances) &&
           huffman_block(reader, literals, distances, has_distances, expected_size, out);
    }
    if (!ok) return false;
    // The blocks enforce only the upper bound; output that is too short is caught here.
    if (final_block != 0) return out.size() == expected_size;
  }
}

}  // namespace velantric::mods
