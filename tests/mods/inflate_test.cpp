// The DEFLATE decoder against hand-made streams for each refusal it owns,
// and against zlib's raw deflate for whole round trips.
#include "mods/inflate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "zip_writer.h"

namespace {

using velantric::mods::build_huffman;
using velantric::mods::DeflateHuffman;
using velantric::mods::inflate_deflate;

// Packs bits least significant first, as DEFLATE does.
class BitWriter {
 public:
  // The lowest bit of the value is written first, so bits(2, 2) puts 0 and then 1 into the stream.
  void bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1u);
  }
  // A Huffman code goes most significant bit first.
  void code(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1u);
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  // A fresh zero byte is appended whenever used_ is 0, so back() has a byte to work on and OR
  // alone can set bits. After bits(1, 1) and bits(2, 2) the bits 1, 0, 1 sit at positions 0 to 2
  // and the byte is 0x05.
  void put(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<uint8_t>(bytes_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::vector<uint8_t> bytes_;
  // Bits taken in the last byte, 0 to 7. Zero means that the next bit opens a new byte.
  int used_ = 0;
};

// Canonical codes for the lengths (RFC 1951, 3.2.2).
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
  // Both arrays are indexed by code length, so no length passed in may exceed 15.
  uint32_t counts[16] = {};
  for (uint8_t length : lengths) ++counts[length];
  // Length 0 marks an unused symbol. If it stayed counted, it would shift the first code of length
  // 1 and every code after it.
  counts[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int n = 1; n < 16; ++n) {
    // The first code of a length follows the last shorter code, extended by a zero bit. For
    // lengths {1, 2, 2} length 1 starts at 0 and length 2 at (0 + 1) << 1 = 2, giving the codes 0,
    // 10 and 11.
    code = (code + counts[n - 1]) << 1;
    next[n] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t i = 0; i < lengths.size(); ++i) {
    // Symbols of equal length get consecutive codes in symbol order; unused symbols keep code 0,
    // which must not be written.
    if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

// Fixed-block literal/length code of one symbol.
void fixed_symbol(BitWriter& writer, uint32_t symbol) {
  // The four ranges differ in code length and first code. 'a' (97) becomes 0x91 in 8 bits, 256
  // becomes 0 in 7 bits, and 286 becomes 0xC6 in 8 bits, so even symbols without a meaning can be
  // written.
  if (symbol < 144) writer.code(0x30 + symbol, 8);
  else if (symbol < 256) writer.code(0x190 + symbol - 144, 9);
  else if (symbol < 280) writer.code(symbol - 256, 7);
  else writer.code(0xC0 + symbol - 280, 8);
}

// A final dynamic block's header whose code-length code gives each of the
// 19 code-length symbols 5 bits (so symbol s is written as s), followed by
// the given code-length symbols. Returns the writer for the block body.
BitWriter dynamic_header(size_t literal_count, size_t distance_count,
                         const std::vector<uint32_t>& length_symbols) {
  BitWriter writer;
  writer.bits(1, 1);
  writer.bits(2, 2);
  // The format stores the counts less their minimum, so literal_count must be at least 257 and
  // distance_count at least 1; smaller values would wrap.
  writer.bits(static_cast<uint32_t>(literal_count - 257), 5);
  writer.bits(static_cast<uint32_t>(distance_count - 1), 5);
  writer.bits(15, 4);  // all 19 code-length code lengths
  // Since all 19 lengths are equal, the order in which the format stores them does not matter.
  // Only 19 of the 32 possible 5-bit codes are used, so each test built on this header also needs
  // the decoder to accept an incomplete code-length code.
  for (int i = 0; i < 19; ++i) writer.bits(5, 3);
  // Extra bits are not written here. A caller that ends the list with a run symbol (16 to 18) has
  // to append them itself.
  for (uint32_t symbol : length_symbols) writer.code(symbol, 5);
  return writer;
}

// Lengths 0 to 15 are their own code-length symbols, so a plain copy spells out each length
// without runs.
std::vector<uint32_t> as_symbols(const std::vector<uint8_t>& lengths) {
  return std::vector<uint32_t>(lengths.begin(), lengths.end());
}

// Every decode through here also checks the output bound, refused streams included. The returned
// text may be partial when ok comes back false.
std::string decoded(const std::vector<uint8_t>& stream, size_t expected, bool& ok) {
  std::vector<uint8_t> out;
  ok = inflate_deflate(stream.data(), stream.size(), expected, out);
  EXPECT_LE(out.size(), expected);
  return std::string(out.begin(), out.end());
}

// The stream is 3 header bits, three 8-bit literals and the 7-bit end code: 34 bits, so 5 bytes.
std::vector<uint8_t> fixed_abc() {
  BitWriter writer;
  writer.bits(1, 1);
  writer.bits(1, 2);
  for (char c : std::string("abc")) fixed_symbol(writer, static_cast<uint8_t>(c));
  fixed_symbol(writer, 256);
  return writer.bytes();
}

// One literal 'x' and a match of `length_symbol` at distance code
// `distance_code` in a final fixed block.
std::vector<uint8_t> fixed_match(uint32_t length_symbol, uint32_t distance_code) {
  // No extra bits are written after either code, so a valid match needs a length symbol from 257
  // to 264 (3 to 10 bytes) and a distance code from 0 to 3 (distances 1 to 4).
  BitWriter writer;
  writer.bits(1, 1);
  writer.bits(1, 2);
  fixed_symbol(writer, 'x');
  fixed_symbol(writer, length_symbol);
  writer.code(distance_code, 5);
  fixed_symbol(writer, 256);
  return writer.bytes();
}

// Literal table: 'a' and 256 with 1 bit each, or with `with_match` 'a' 1 bit
// and 256 and 257 two bits each. One distance length, given.
std::vector<uint8_t> literal_lengths(bool with_match) {
  // The vector's size has to equal the literal_count given to dynamic_header. The resulting codes
  // are 'a' = 0 and 256 = 1, or with a match 'a' = 0, 256 = 10 and 257 = 11.
  std::vector<uint8_t> lengths(with_match ? 258 : 257, 0);
  lengths['a'] = 1;
  lengths[256] = with_match ? 2 : 1;
  if (with_match) lengths[257] = 2;
  return lengths;
}

struct HandCase {
  const char* what;
  std::vector<uint8_t> stream;
  size_t expected;
  bool ok;
  std::string output;  // checked when ok
};

std::vector<HandCase> hand_cases() {
  std::vector<HandCase> cases;
  // The first byte holds the final bit and block type 0; LEN and its complement NLEN follow, low
  // byte first. A LEN of 2 therefore reads 02 00 FD FF in the cases below.
  const std::vector<uint8_t> stored_empty = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  cases.push_back({"stored LEN 0, size 0", stored_empty, 0, true, ""});
  // A stream that ends cleanly but yields fewer bytes than expected is refused too: the size is
  // exact, not just an upper limit.
  cases.push_back({"stored LEN 0, size 1", stored_empty, 1, false, ""});
  cases.push_back({"stored bad NLEN", {0x01, 0x00, 0x00, 0xFF, 0xFE}, 0, false, ""});
  cases.push_back({"stored ab", {0x01, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b'}, 2, true, "ab"});
  cases.push_back({"stored LEN past the bound", {0x01, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b'}, 1, false, ""});
  cases.push_back({"stored cut", {0x01, 0x02, 0x00, 0xFD, 0xFF, 'a'}, 2, false, ""});
  cases.push_back({"fixed abc, size 3", fixed_abc(), 3, true, "abc"});
  cases.push_back({"fixed abc, size 2", fixed_abc(), 2, false, ""});
  cases.push_back({"fixed abc, size 4", fixed_abc(), 4, false, ""});
  // Symbol 264 copies 10 bytes, so with the literal the output is 11. The distance is shorter than
  // the match, so the copy has to read bytes it has itself just written.
  cases.push_back({"distance 1 length 10", fixed_match(264, 0), 11, true, std::string(11, 'x')});
  cases.push_back({"match past the bound", fixed_match(264, 0), 10, false, ""});
  // Symbol 257 copies 3 bytes and distance code 1 means 2 back, but only one byte has been
  // written. The expected size of 4 fits literal plus match, which leaves the distance as the sole
  // reason to refuse.
  cases.push_back({"distance past the output", fixed_match(257, 1), 4, false, ""});
  // The fixed codes have room for distance 30 and length 286, yet neither stands for a value, so
  // being readable must not be enough.
  cases.push_back({"distance symbol 30", fixed_match(257, 30), 4, false, ""});
  cases.push_back({"length symbol 286", fixed_match(286, 0), 4, false, ""});
  cases.push_back({"block type 3", {0x07}, 0, false, ""});
  cases.push_back({"empty input", {}, 0, false, ""});

  {
    std::vector<uint8_t> lengths = literal_lengths(false);
    lengths.push_back(1);  // one distance code of 1 bit: incomplete
    BitWriter writer = dynamic_header(257, 1, as_symbols(lengths));
    // Two literals 'a' and the end code; the distance code is built but not used.
    writer.code(0, 1);
    writer.code(0, 1);
    writer.code(1, 1);
    cases.push_back({"one distance code of length 1", writer.bytes(), 2, true, "aa"});
  }
  {
    std::vector<uint8_t> lengths = literal_lengths(false);
    // This distance set has no code at all. build_huffman refuses such a set on its own, as its
    // test below shows, yet a block made of literals alone has to decode.
    lengths.push_back(0);
    BitWriter writer = dynamic_header(257, 1, as_symbols(lengths));
    writer.code(0, 1);
    writer.code(1, 1);
    cases.push_back({"no distance codes, literals only", writer.bytes(), 1, true, "a"});
  }
  {
    std::vector<uint8_t> lengths = literal_lengths(true);
    lengths.push_back(0);
    // The last length belongs to the distance code and is dropped, because the literal codes must
    // be computed from their own lengths only.
    const std::vector<uint32_t> codes = canonical_codes(std::vector<uint8_t>(lengths.begin(), lengths.end() - 1));
    BitWriter writer = dynamic_header(258, 1, as_symbols(lengths));
    writer.code(codes['a'], 1);
    writer.code(codes[257], 2);
    // A bit is supplied where the distance code would be, so the refusal does not come from
    // running out of input there.
    writer.code(0, 1);
    writer.code(codes[256], 2);
    cases.push_back({"no distance codes, a match", writer.bytes(), 4, false, ""});
  }
  {
    // Symbol 16 repeats the previous length, and at the start there is none. The two zeros after
    // it provide bits for its repeat count.
    BitWriter writer = dynamic_header(257, 1, {16, 0, 0});
    cases.push_back({"leading code 16", writer.bytes(), 1, false, ""});
  }
  {
    // 258 lengths announced; after 257 a run of three zeros passes the total.
    std::vector<uint32_t> symbols = as_symbols(literal_lengths(false));
    symbols.push_back(17);
    BitWriter writer = dynamic_header(257, 1, symbols);
    writer.bits(0, 3);  // 3 zeros where 1 length remains
    cases.push_back({"repeat past the total", writer.bytes(), 1, false, ""});
  }
  {
    // Written by hand because dynamic_header gives each code-length code 5 bits. Here the minimum
    // of four lengths is sent, all zero, so nothing is left to read the literal lengths with.
    BitWriter writer;
    writer.bits(1, 1);
    writer.bits(2, 2);
    writer.bits(0, 5);
    writer.bits(0, 5);
    writer.bits(0, 4);
    for (int i = 0; i < 4; ++i) writer.bits(0, 3);
    cases.push_back({"all code-length code lengths zero", writer.bytes(), 0, false, ""});
  }
  return cases;
}

TEST(ModInflate, HandMadeStreams) {
  for (const HandCase& c : hand_cases()) {
    SCOPED_TRACE(c.what);
    bool ok = false;
    const std::string out = decoded(c.stream, c.expected, ok);
    EXPECT_EQ(ok, c.ok);
    // Output of a refused stream is not compared; for it only the bound in decoded() applies.
    if (c.ok) {
      EXPECT_EQ(out, c.output);
    }
  }
}

TEST(ModInflate, CutStreamsFailAndTrailingBytesAreIgnored) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the mod manifest\n";
  const std::string packed = zip_writer::raw_deflate(text);
  std::vector<uint8_t> stream(packed.begin(), packed.end());
  bool ok = false;
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    // The copy ends exactly at the cut, so the bytes that were cut off do not sit behind the
    // input.
    const std::vector<uint8_t> shorter(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    decoded(shorter, text.size(), ok);
    EXPECT_FALSE(ok) << "cut at " << cut;
  }
  // The final block marks the end of the data, so whatever follows it must change neither the
  // output nor the result.
  stream.insert(stream.end(), {'j', 'u', 'n', 'k'});
  EXPECT_EQ(decoded(stream, text.size(), ok), text);
  EXPECT_TRUE(ok);
}

TEST(ModInflate, BuildHuffmanRefusesOverSubscribedAndAcceptsIncompleteCodes) {
  struct Case {
    std::vector<uint8_t> lengths;
    bool ok;
  };
  // A code of length n takes 1/2^n of the code space. {1, 1, 1} needs 3/2 and is refused, {2, 2,
  // 2} needs 3/4 and is merely incomplete. Length 16 is over the format's maximum of 15.
  const Case cases[] = {
      {{1, 1, 1}, false}, {{2, 2, 2}, true}, {{0, 0, 0}, false}, {{16}, false},
      {{1, 1}, true},     {{15}, true},      {{}, false},
  };
  for (const Case& c : cases) {
    DeflateHuffman table;
    EXPECT_EQ(build_huffman(c.lengths, table), c.ok) << testing::PrintToString(c.lengths);
  }
  DeflateHuffman table;
  // Symbols are ordered by length and then by number, with unused ones left out: 2 and 3 have
  // length 2, 0 has length 3. Symbol 1 shows up only in counts[0].
  ASSERT_TRUE(build_huffman({3, 0, 2, 2}, table));
  EXPECT_EQ(table.counts[0], 1);
  EXPECT_EQ(table.counts[2], 2);
  EXPECT_EQ(table.counts[3], 1);
  EXPECT_EQ(table.symbols, (std::vector<uint16_t>{2, 3, 0}));
}

// Text-like data with repeats at many distances, then noise.
std::string sample_data(std::mt19937& random, size_t size) {
  // Whole words are appended, so the first loop can overshoot size / 2 by up to 7 bytes. For very
  // small sizes such as 4 the result could be longer than asked; the sizes used in these tests
  // come out exact.
  static const char* const kWords[] = {"sprite ", "palette ", "tile ", "map ", "actor ", "\n"};
  std::string data;
  std::uniform_int_distribution<int> word(0, 5);
  std::uniform_int_distribution<int> byte(0, 255);
  while (data.size() < size / 2) data += kWords[word(random)];
  while (data.size() < size) data.push_back(static_cast<char>(byte(random)));
  return data;
}

TEST(ModInflate, RoundTripsZlibStreamsAndRefusesAnyOtherSize) {
  // One generator with a fixed seed feeds all cases, so runs repeat, but adding or reordering
  // settings changes the data of later cases.
  std::mt19937 random(20261219);
  struct Setting {
    int level;
    int strategy;
  };
  // Level 0 gives stored blocks, Z_FIXED gives fixed codes and Z_HUFFMAN_ONLY gives no matches, so
  // together with the normal levels the block types are covered.
  const Setting settings[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY},
                              {6, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY},
                              {6, Z_FIXED},            {9, Z_HUFFMAN_ONLY}};
  // 70000 is more than the 65535 bytes one stored block can hold, so level 0 has to chain blocks;
  // it is also beyond the 32 KiB window.
  const size_t sizes[] = {0, 1, 300, 70000};
  for (const Setting& setting : settings) {
    for (size_t size : sizes) {
      SCOPED_TRACE("level " + std::to_string(setting.level) + " strategy " +
                   std::to_string(setting.strategy) + " size " + std::to_string(size));
      const std::string data = sample_data(random, size);
      const std::string packed = zip_writer::raw_deflate(data, setting.level, setting.strategy);
      const std::vector<uint8_t> stream(packed.begin(), packed.end());
      bool ok = false;
      EXPECT_EQ(decoded(stream, data.size(), ok), data);
      EXPECT_TRUE(ok);
      decoded(stream, data.size() + 1, ok);
      EXPECT_FALSE(ok);
      // For an empty input, size - 1 would wrap around to a huge number instead of being one too
      // small.
      if (size > 0) {
        decoded(stream, data.size() - 1, ok);
        EXPECT_FALSE(ok);
      }
    }
  }
}

TEST(ModInflate, MutatedStreamsNeverPassTheBound) {
  std::mt19937 random(50);
  const std::string data = sample_data(random, 4000);
  const std::string fixed = zip_writer::raw_deflate(data, 6, Z_FIXED);
  const std::string dynamic = zip_writer::raw_deflate(data, 9);
  for (const std::string* packed : {&fixed, &dynamic}) {
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> stream(packed->begin(), packed->end());
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < flips; ++i) {
        // One to four single bits are flipped. Two flips may hit the same bit and cancel out.
        stream[random() % stream.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
      if (random() % 4 == 0) stream.resize(random() % stream.size());
      const size_t expected = random() % 2 == 0 ? data.size() : random() % 8000;
      std::vector<uint8_t> out;
      // The result is ignored on purpose: a damaged stream may still decode to something. What
      // must hold is the bound, also for sizes unrelated to the data.
      inflate_deflate(stream.data(), stream.size(), expected, out);
      EXPECT_LE(out.size(), expected);
    }
  }
}

}  // namespace
