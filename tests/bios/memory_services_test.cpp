// Copy and fill, affine set-up, bit unpacking, the decompressors and the
// difference filters, on hand-made inputs with known outputs.
#include "bios_rig.h"

namespace bios_test {
namespace {

using MemoryServices = BiosTest;

constexpr uint32_t kSrc = 0x02000000;
constexpr uint32_t kDst = 0x02010000;
constexpr uint32_t kVram = 0x06000000;

TEST_F(MemoryServices, CpuSetAndCpuFastSetCopyAndFill) {
  struct Case {
    const char* what;
    uint8_t swi;
    uint32_t control;
    std::vector<uint8_t> expected;  // destination bytes (then 0xEE)
    uint64_t cycles;
  };
  const Case cases[] = {
      {"copy 3 halfwords", 0x0B, 3, {1, 2, 3, 4, 5, 6}, 16},
      {"fill 3 halfwords", 0x0B, 3 | (1u << 24), {1, 2, 1, 2, 1, 2}, 16},
      {"copy 2 words", 0x0B, 2 | (1u << 26), {1, 2, 3, 4, 5, 6, 7, 8}, 14},
      {"fill 2 words", 0x0B, 2 | (1u << 26) | (1u << 24), {1, 2, 3, 4, 1, 2, 3, 4}, 14},
      {"fast copy of exactly one word", 0x0C, 1, {1, 2, 3, 4}, 12},
      {"fast fill 3 words", 0x0C, 3 | (1u << 24), {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, 16},
      {"count from the low 21 bits only", 0x0B, 0x00E00001, {1, 2}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    poke(kSrc, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    fill(kDst, 16, 0xEE);
    g_cpu.R[0] = kSrc;
    g_cpu.R[1] = kDst;
    g_cpu.R[2] = c.control;
    EXPECT_EQ(swi(c.swi), c.cycles);
    std::vector<uint8_t> expected = c.expected;
    expected.resize(16, 0xEE);
    EXPECT_EQ(peek(kDst, 16), expected);
    EXPECT_EQ(g_cpu.R[0], kSrc);
    EXPECT_EQ(g_cpu.R[1], kDst);
  }
}

// A source starting or ending inside the BIOS area is refused without a
// write, as the console's own copy routines refuse to read the BIOS out.
TEST_F(MemoryServices, CopiesFromTheBiosAreaAreRefused) {
  const struct {
    const char* what;
    uint8_t swi;
    uint32_t src, control;
  } cases[] = {
      {"word copy from the BIOS", 0x0B, 0x00000100, 2 | (1u << 26)},
      {"halfword fill from the BIOS", 0x0B, 0x00003FFE, 1 | (1u << 24)},
      {"fast copy from the BIOS", 0x0C, 0x00000000, 8},
      {"copy whose end wraps into the BIOS", 0x0B, 0xFFFFFFFC, 4 | (1u << 26)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fill(kDst, 16, 0xEE);
    g_cpu.R[0] = c.src;
    g_cpu.R[1] = kDst;
    g_cpu.R[2] = c.control;
    EXPECT_EQ(swi(c.swi), 10u);
    EXPECT_EQ(peek(kDst, 16), std::vector<uint8_t>(16, 0xEE));
  }
}

TEST_F(MemoryServices, BgAffineSetRotatesScalesAndPlacesTheStartPoint) {
  // tx 16.0, ty 32.0, display (8, 4), scale (1.0, 2.0); angles 0 and 90 deg.
  const std::vector<uint8_t> entry0 = {0x00, 0x10, 0,    0,    0x00, 0x20, 0,    0,    8, 0,
                                       4,    0,    0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0, 0};
  std::vector<uint8_t> entry90 = entry0;
  entry90[17] = 0x40;
  std::vector<uint8_t> source = entry0;
  source.insert(source.end(), entry90.begin(), entry90.end());
  poke(kSrc, source);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  g_cpu.R[2] = 2;
  EXPECT_EQ(swi(0x0E), 10u + 60 * 2);
  EXPECT_EQ(bus_read_u16(kDst + 0), 0x0100u);   // pa
  EXPECT_EQ(bus_read_u16(kDst + 2), 0x0000u);   // pb
  EXPECT_EQ(bus_read_u16(kDst + 4), 0x0000u);   // pc
  EXPECT_EQ(bus_read_u16(kDst + 6), 0x0200u);   // pd
  EXPECT_EQ(bus_read_u32(kDst + 8), 0x800u);    // (16 - 8) * 256
  EXPECT_EQ(bus_read_u32(kDst + 12), 0x1800u);  // (32 - 4 * 2) * 256
  EXPECT_EQ(bus_read_u16(kDst + 16), 0x0000u);
  EXPECT_EQ(bus_read_u16(kDst + 18), 0xFF00u);  // -1.0
  EXPECT_EQ(bus_read_u16(kDst + 20), 0x0200u);
  EXPECT_EQ(bus_read_u16(kDst + 22), 0x0000u);
  EXPECT_EQ(bus_read_u32(kDst + 24), 20u * 256);  // 16 - (4 * -1)
  EXPECT_EQ(bus_read_u32(kDst + 28), 16u * 256);  // 32 - 8 * 2

  // A count of zero or below does no work and charges the fixed part.
  fill(kDst, 32, 0xEE);
  for (uint32_t count : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    g_cpu.R[2] = count;
    EXPECT_EQ(swi(0x0E), 10u);
    EXPECT_EQ(swi(0x0F), 10u);
  }
  EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu);
}

TEST_F(MemoryServices, BgAffineSetSaturatesAStartPointOutOfRange) {
  // Texture x near the top of its range with display x at its most negative,
  // texture y at the bottom with display y at the top, and the largest
  // scales: both start coordinates exceed 32 bits and saturate.
  poke(kSrc, {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80,
              0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x00, 0,    0});
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  g_cpu.R[2] = 1;
  swi(0x0E);
  EXPECT_EQ(bus_read_u16(kDst), 0x7FFFu);           // pa = 127.996
  EXPECT_EQ(bus_read_u32(kDst + 8), 0x7FFFFFFFu);   // x saturates high
  EXPECT_EQ(bus_read_u32(kDst + 12), 0x80000000u);  // y saturates low
}

TEST_F(MemoryServices, ObjAffineSetWritesWithTheGivenStride) {
  poke(kSrc, {0x00, 0x01, 0x00, 0x01, 0x00, 0x40, 0, 0,    // 90 degrees, scale 1
              0x80, 0x00, 0x00, 0x02, 0x00, 0x00, 0, 0});  // 0 degrees, 0.5 x 2.0
  fill(kDst, 64, 0xEE);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  g_cpu.R[2] = 2;
  g_cpu.R[3] = 8;  // OAM layout
  EXPECT_EQ(swi(0x0F), 10u + 40 * 2);
  const uint32_t expected[8] = {0x0000, 0xFF00, 0x0100, 0x0000, 0x0080, 0x0000, 0x0000, 0x0200};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(bus_read_u16(kDst + 8 * i), expected[i]) << i;
  EXPECT_EQ(bus_read_u16(kDst + 2), 0xEEEEu) << "the bytes between stay";
}

TEST_F(MemoryServices, BitUnPackWidensUnitsAndAddsTheOffset) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint8_t src_width, dst_width;
    uint32_t offset;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      {"4 to 8 bits", {0x12, 0x34}, 4, 8, 0, {0x03040102}},
      {"a partial last word is dropped", {0x12}, 4, 8, 0, {}},
      {"zero units keep 0", {0x05}, 1, 4, 1, {0x00000202}},
      {"zero units get the offset with bit 31", {0x05}, 1, 4, 0x80000001, {0x11111212}},
      {"2 to 16 bits", {0xE4}, 2, 16, 0, {0x00010000, 0x00030002}},
      {"8 to 32 bits unmasked", {0xFF, 0x01}, 8, 32, 0x100, {0x1FF, 0x101}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    poke(kSrc, c.data);
    fill(kDst, 16, 0xEE);
    const uint16_t length = static_cast<uint16_t>(c.data.size());
    poke(0x02020000,
         {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), c.src_width, c.dst_width,
          static_cast<uint8_t>(c.offset), static_cast<uint8_t>(c.offset >> 8),
          static_cast<uint8_t>(c.offset >> 16), static_cast<uint8_t>(c.offset >> 24)});
    g_cpu.R[0] = kSrc;
    g_cpu.R[1] = kDst;
    g_cpu.R[2] = 0x02020000;
    EXPECT_EQ(swi(0x10), 45u);
    for (size_t i = 0; i < c.words.size(); ++i)
      EXPECT_EQ(bus_read_u32(kDst + 4 * static_cast<uint32_t>(i)), c.words[i]) << i;
    EXPECT_EQ(bus_read_u32(kDst + 4 * static_cast<uint32_t>(c.words.size())), 0xEEEEEEEEu);
    EXPECT_EQ(g_cpu.R[0], kSrc + length);
    EXPECT_EQ(g_cpu.R[1], kDst + 4 * static_cast<uint32_t>(c.words.size()));
  }
  // Unsupported widths do nothing but charge.
  poke(0x02020000, {1, 0, 3, 8, 0, 0, 0, 0});
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  EXPECT_EQ(swi(0x10), 45u);
  EXPECT_EQ(g_cpu.R[0], kSrc);
  EXPECT_EQ(g_cpu.R[1], kDst);
}

// "ABC", then a 6-byte block 3 back, then "X": ABCABCABCX.
const std::vector<uint8_t> kLz77 = {0x10, 0x0A, 0x00, 0x00, 0x10, 'A', 'B', 'C', 0x30, 0x02, 'X'};

TEST_F(MemoryServices, Lz77ToWorkRamAndToVram) {
  poke(kSrc, kLz77);
  fill(kDst, 16, 0xEE);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  EXPECT_EQ(swi(0x11), 20u + 14 + 3 * 32 + (62 + 10 * 3) + 32);
  std::vector<uint8_t> expected = bytes_of("ABCABCABCX");
  EXPECT_EQ(peek(kDst, 10), expected);
  EXPECT_EQ(bus_read_u8(kDst + 10), 0xEEu);
  EXPECT_EQ(g_cpu.R[0], kSrc + static_cast<uint32_t>(kLz77.size()));
  EXPECT_EQ(g_cpu.R[1], kDst + 10);
  EXPECT_EQ(g_cpu.R[3], 0u);

  fill_vram(kVram, 16, 0xEE);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kVram;
  EXPECT_EQ(swi(0x12), 20u + 14 + 3 * 32 + (74 + 14 * 3) + 32);
  EXPECT_EQ(peek(kVram, 10), expected);
  EXPECT_EQ(g_cpu.R[1], kVram + 10);
}

TEST_F(MemoryServices, Lz77OddSizeToVramLeavesTheLastByteAndBlocksMayOverrun) {
  std::vector<uint8_t> odd = kLz77;
  odd[1] = 9;  // ABCABCABC
  poke(kSrc, odd);
  fill_vram(kVram, 16, 0xEE);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kVram;
  swi(0x12);
  std::vector<uint8_t> expected = bytes_of("ABCABCAB");
  expected.push_back(0xEE);  // the held ninth byte is never written
  EXPECT_EQ(peek(kVram, 9), expected);
  EXPECT_EQ(g_cpu.R[1], kVram + 9);

  std::vector<uint8_t> short_size = kLz77;
  short_size[1] = 4;  // the 6-byte block still completes
  poke(kSrc, short_size);
  fill(kDst, 16, 0xEE);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  swi(0x11);
  EXPECT_EQ(peek(kDst, 10), bytes_of("ABCABCABC\xEE"));
  EXPECT_EQ(g_cpu.R[1], kDst + 9);
}

TEST_F(MemoryServices, DecompressionStopsAtTheEndOfTheDestinationBlock) {
  // 16 literal bytes aimed at the last 4 bytes of IWRAM: nothing may wrap
  // round onto the start of IWRAM.
  std::vector<uint8_t> stream = {0x10, 16, 0,    0, 0x00, 1,  2,  3,  4,  5,  6,
                                 7,    8,  0x00, 9, 10,   11, 12, 13, 14, 15, 16};
  poke(kSrc, stream);
  fill(0x03000000, 16, 0xEE);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = 0x03007FFC;
  swi(0x11);
  EXPECT_EQ(peek(0x03007FFC, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(bus_read_u32(0x03000000), 0xEEEEEEEEu);
  EXPECT_EQ(g_cpu.R[1], 0x03008000u);

  // The same for run-length data and a difference filter.
  poke(kSrc, {0x30, 64, 0, 0, 0x80 | 61, 0x77});
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = 0x03007FFE;
  swi(0x14);
  EXPECT_EQ(bus_read_u32(0x03000000), 0xEEEEEEEEu);
  poke(kSrc, {0x80, 64, 0, 0});
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = 0x03007FFE;
  swi(0x16);
  EXPECT_EQ(bus_read_u32(0x03000000), 0xEEEEEEEEu);
}

// Huffman stream: header, tree size, tree, then 32-bit words of bits.
std::vector<uint8_t> huffman(uint32_t width, uint32_t size, std::vector<uint8_t> tree,
                             std::vector<uint32_t> words) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(0x20 | width), static_cast<uint8_t>(size),
                              static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16)};
  out.insert(out.end(), tree.begin(), tree.end());
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  return out;
}

TEST_F(MemoryServices, HuffmanDecodesEightAndFourBitSymbols) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    uint32_t word;  // the one decoded output word
  };
  const Case cases[] = {
      // Root with two data children 'A' (bit 0) and 'B' (bit 1): A B B A.
      {"8-bit, one level", huffman(8, 4, {1, 0xC0, 'A', 'B'}, {0x60000000}), 0x41424241},
      // Root: bit 0 data 'A', bit 1 a node whose children are 'B' and 'C':
      // codes A=0, B=10, C=11; "CABA" = 11 0 10 0.
      {"8-bit, two levels", huffman(8, 4, {3, 0x80, 'A', 0xC0, 'B', 'C', 0, 0}, {0xD0000000}),
       0x41424143},
      // 4-bit symbols 1 and 0xF, eight of them from the bits 01011100.
      {"4-bit", huffman(4, 4, {1, 0xC0, 0x01, 0x0F}, {0x5C000000}), 0x11FFF1F1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    poke(kSrc, c.stream);
    fill(kDst, 8, 0xEE);
    g_cpu.R[0] = kSrc;
    g_cpu.R[1] = kDst;
    EXPECT_EQ(swi(0x13), 45u);
    EXPECT_EQ(bus_read_u32(kDst), c.word);
    EXPECT_EQ(bus_read_u32(kDst + 4), 0xEEEEEEEEu);
    EXPECT_EQ(g_cpu.R[0], kSrc + static_cast<uint32_t>(c.stream.size()));
    EXPECT_EQ(g_cpu.R[1], kDst + 4);
  }
}

TEST_F(MemoryServices, HuffmanRefusesBadWidthsAndEndsATreeWithoutData) {
  // Width 3 does not divide 32: nothing happens.
  poke(kSrc, huffman(3, 4, {1, 0xC0, 1, 2}, {0}));
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  EXPECT_EQ(swi(0x13), 45u);
  EXPECT_EQ(g_cpu.R[0], kSrc);
  EXPECT_EQ(g_cpu.R[1], kDst);

  // Size 0: only the registers move, R0 to the bit stream.
  poke(kSrc, huffman(8, 0, {1, 0xC0, 'A', 'B'}, {0}));
  g_cpu.R[0] = kSrc;
  swi(0x13);
  EXPECT_EQ(g_cpu.R[0], kSrc + 8);
  EXPECT_EQ(g_cpu.R[1], kDst);

  // No node is marked as data: every path leaves the tree. The call must
  // end without writing, however large the announced size.
  fill(kDst, 8, 0xEE);
  poke(kSrc, huffman(8, 0xFFFFFF, {1, 0x00, 0x00, 0x00}, {0xFFFFFFFF}));
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  EXPECT_EQ(swi(0x13), 45u);
  EXPECT_EQ(bus_read_u32(kDst), 0xEEEEEEEEu);
  EXPECT_EQ(g_cpu.R[1], kDst);
}

TEST_F(MemoryServices, RunLengthToWorkRamAndVramWithZeroPadding) {
  // Five literal bytes, then header padding to a multiple of four.
  const std::vector<uint8_t> five = {0x30, 5, 0, 0, 0x04, 'A', 'B', 'C', 'D', 'E'};
  poke(kSrc, five);
  fill(kDst, 12, 0xEE);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  EXPECT_EQ(swi(0x14), 45u);
  EXPECT_EQ(peek(kDst, 9), (std::vector<uint8_t>{'A', 'B', 'C', 'D', 'E', 0, 0, 0, 0xEE}));
  EXPECT_EQ(g_cpu.R[0], kSrc + 10);
  EXPECT_EQ(g_cpu.R[1], kDst + 8);

  // VRAM: the odd fifth byte is held and lost; one zero halfword follows.
  fill_vram(kVram, 12, 0xEE);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kVram;
  swi(0x15);
  EXPECT_EQ(peek(kVram, 10),
            (std::vector<uint8_t>{'A', 'B', 'C', 'D', 0xEE, 0xEE, 0, 0, 0xEE, 0xEE}));
  EXPECT_EQ(g_cpu.R[1], kVram + 8);

  // Runs and literals mixed, a run cut at the announced size.
  poke(kSrc, {0x30, 8, 0, 0, 0x81, 'Z', 0x01, 'a', 'b', 0xFF, 'Q'});
  fill(kDst, 12, 0xEE);
  g_cpu.R[0] = kSrc;
  g_cpu.R[1] = kDst;
  swi(0x14);
  EXPECT_EQ(peek(kDst, 9), bytes_of("ZZZZabQQ\xEE"));
  EXPECT_EQ(g_cpu.R[0], kSrc + 11);
}

TEST_F(MemoryServices, DifferenceFiltersKeepRunningSums) {
  struct Case {
    const char* what;
    uint8_t swi;
    std::vector<uint8_t> source;  // header included
    std::vector<uint8_t> expected;
    uint32_t src_used, dst_used;
  };
  const Case cases[] = {
      {"8-bit bytes", 0x16, {0x80, 5, 0, 0, 1, 2, 3, 250, 10}, {1, 3, 6, 0, 10}, 9, 5},
      {"8-bit halfwords", 0x17, {0x80, 4, 0, 0, 1, 2, 3, 4}, {1, 3, 6, 10}, 8, 4},
      {"8-bit halfwords, odd count", 0x17, {0x80, 3, 0, 0, 1, 2, 3, 4}, {1, 3, 6, 10}, 8, 4},
      {"16-bit", 0x18, {0x80, 6, 0, 0, 1, 0, 2, 0, 0xFF, 0xFF}, {1, 0, 3, 0, 2, 0}, 10, 6},
      {"16-bit, odd count",
       0x18,
       {0x80, 5, 0, 0, 1, 0, 2, 0, 0xFF, 0xFF},
       {1, 0, 3, 0, 2, 0},
       10,
       6},
      {"count 0", 0x16, {0x80, 0, 0, 0, 9}, {}, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    poke(kSrc, c.source);
    fill(kDst, 12, 0xEE);
    g_cpu.R[0] = kSrc;
    g_cpu.R[1] = kDst;
    EXPECT_EQ(swi(c.swi), 45u);
    std::vector<uint8_t> expected = c.expected;
    expected.push_back(0xEE);
    EXPECT_EQ(peek(kDst, expected.size()), expected);
    EXPECT_EQ(g_cpu.R[0], kSrc + c.src_used);
    EXPECT_EQ(g_cpu.R[1], kDst + c.dst_used);
  }
}

}  // namespace
}  // namespace bios_test
