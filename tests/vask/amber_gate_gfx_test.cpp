// The earlier game's graphics conversions: its tile decompression, icons
// (outline colours, clipping, overdraw, background removal), the portrait
// unpacker and its centring, animations rewritten as frame and pixel data,
// and random images that must never lead a conversion outside the image.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "amber_gate_fixture.h"
#include "amber_gate_gfx.h"

namespace {

using amber_test::MsbBits;
using amber_test::pixelAt;
using amber_test::Rom;
using amber_test::Tiled;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kData = 0x08001000;

Bytes decompressed(const Bytes& stream) {
  Rom rom(0x2000);
  rom.put(kData, stream);
  return vask::decompressTiles(rom.bytes, kData);
}

// `data` as literal commands of the tile compression, ended by 0.
Bytes literalStream(const Bytes& data) {
  Bytes out;
  for (size_t at = 0; at < data.size(); at += 63) {
    const size_t n = std::min<size_t>(63, data.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(at),
               data.begin() + static_cast<long>(at + n));
  }
  out.push_back(0);
  return out;
}

TEST(VaskAmberGateGfx, DecompressTilesCommands) {
  const struct {
    const char* name;
    Bytes stream;
    Bytes out;
  } cases[] = {
      {"literal", {0x03, 1, 2, 3, 0}, {1, 2, 3}},
      {"run", {0x45, 0x77, 0}, Bytes(5, 0x77)},
      {"long run of d + 64", {0x80, 0x00, 0x55, 0}, Bytes(64, 0x55)},
      {"long run of 72", {0x81, 0x00, 0x09, 0}, Bytes(72, 0x09)},
      {"copy from distance 9 before 9 bytes are out", {0x81, 0x21, 0}, {0}},
      {"copy from distance 9", {0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x81, 0x21, 0},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 1}},
      {"overlapping copy from distance 1", {0x01, 7, 0x80, 0x24, 0}, Bytes(5, 7)},
      {"distance 0 reads 0", {0x01, 7, 0x80, 0x02, 0}, {7, 0, 0}},
      {"stops at command 0", {0x02, 1, 2, 0, 0x02, 3, 4}, {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(decompressed(c.stream), c.out) << c.name;
}

TEST(VaskAmberGateGfx, DecompressTilesStopsAtTheCapAndTheImageEnd) {
  // Each 0xFF 0xE0 command appends 1,087 bytes: the 16th passes 16,384 and
  // is the last one decoded.
  Bytes stream;
  for (int i = 0; i < 20; ++i) stream.insert(stream.end(), {0xFF, 0xE0, 0x11});
  EXPECT_EQ(decompressed(stream).size(), 16u * 1087);

  // A literal running past the end of the image reads zeros there.
  Rom rom(0x1000);
  rom.put(0x08000FFE, {0x05, 0xAA});
  EXPECT_EQ(vask::decompressTiles(rom.bytes, 0x08000FFE), (Bytes{0xAA, 0, 0, 0, 0}));
  EXPECT_TRUE(vask::decompressTiles(rom.bytes, 0x08001000).empty());
  EXPECT_TRUE(vask::decompressTiles(rom.bytes, 0x07FFFFFF).empty());
}

// ---- icons ----

struct IconPiece {
  int16_t x;
  int16_t y;
  uint8_t w;
  uint8_t h;
  uint32_t tileOffset;
};

constexpr uint32_t kIconTiles = 0x08060000;
constexpr uint32_t kIconAnimation = 0x08062000;
constexpr uint32_t kIconPalette = 0x08063000;

// Icon 5 with these pieces over `pixels` (stored with literal commands).
Rom iconRom(const std::vector<IconPiece>& pieces, const Bytes& pixels,
            const vask::AmberPalette& palette) {
  Rom rom(0x70000);
  const uint32_t record = vask::kAmberIconRecords + 16 * 5;
  rom.put32(record, kIconTiles);
  rom.put32(record + 4, kIconAnimation);
  rom.put32(record + 8, kIconPalette);
  rom.put(kIconTiles + 0x40, literalStream(pixels));
  rom.put16(kIconAnimation + 0x0C, 4);  // the frame at animation + 0x10
  const uint32_t frame = kIconAnimation + 0x10;
  rom.put16(frame + 4, 0x40);  // its pixels at tiles + 0x40
  rom.put8(frame, static_cast<uint32_t>(pieces.size()));
  for (size_t j = 0; j < pieces.size(); ++j) {
    const uint32_t at = frame + 6 + 12 * static_cast<uint32_t>(j);
    rom.put16(at, static_cast<uint16_t>(pieces[j].x));
    rom.put16(at + 2, static_cast<uint16_t>(pieces[j].y));
    rom.put8(at + 6, pieces[j].w);
    rom.put8(at + 7, pieces[j].h);
    rom.put32(at + 8, pieces[j].tileOffset);
  }
  for (uint32_t i = 0; i < 16; ++i) rom.put16(kIconPalette + 2 * i, palette[i]);
  return rom;
}

vask::AmberPalette paletteOf(const Bytes& bytes) {
  vask::AmberPalette p{};
  for (size_t i = 0; i < 16; ++i) p[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return p;
}

// Distinct grey levels; colour 0 differs from all of them.
vask::AmberPalette greys() {
  vask::AmberPalette p{};
  p[0] = 0x001F;  // pure red
  for (uint16_t i = 1; i < 16; ++i) {
    const uint16_t level = static_cast<uint16_t>(i + 8);
    p[i] = static_cast<uint16_t>(level | (level << 5) | (level << 10));
  }
  return p;
}

TEST(VaskAmberGateGfx, IconOutlineColours) {
  // A 16 x 16 piece inside the canvas holding the indices `used`.
  const struct {
    const char* name;
    std::vector<uint8_t> used;
    uint8_t light;
    uint8_t dark;
    bool paletteKept;
  } cases[] = {
      {"two indices: the first two free slots", {1, 2}, 3, 4, false},
      {"all 15 indices: brightest and darkest existing colours",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 15, 1, true},
      {"only slot 15 free: it is light, dark is the darkest colour",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 15, 1, false},
  };
  for (const auto& c : cases) {
    Tiled piece(16, 16);
    for (uint32_t i = 0; i < 256; ++i) {
      piece.set(i % 16, i / 16, c.used[i % c.used.size()]);
    }
    const Rom rom = iconRom({{4, 4, 16, 16, 0}}, piece.bytes, greys());
    const auto icon = vask::convertIcon(rom.bytes, 5);
    ASSERT_TRUE(icon.has_value()) << c.name;
    ASSERT_EQ(icon->tiles.size(), 384u);
    ASSERT_EQ(icon->palette.size(), 32u);
    const vask::AmberPalette palette = paletteOf(icon->palette);
    if (c.paletteKept) {
      EXPECT_EQ(palette, greys()) << c.name;
    } else {
      EXPECT_EQ(palette[c.light], 0x7FFF) << c.name;
    }
    if (c.dark != c.light && !c.paletteKept && c.used.size() < 14) {
      EXPECT_EQ(palette[c.dark], 0x0000) << c.name;
    }
    // The frame: light on rows 0 and 22 and columns 0 and 28, dark on row 1
    // and column 1; the picture three columns to the right.
    EXPECT_EQ(pixelAt(icon->tiles, 32, 1, 0), c.light) << c.name;
    EXPECT_EQ(pixelAt(icon->tiles, 32, 27, 22), c.light) << c.name;
    EXPECT_EQ(pixelAt(icon->tiles, 32, 0, 1), c.light) << c.name;
    EXPECT_EQ(pixelAt(icon->tiles, 32, 28, 21), c.light) << c.name;
    EXPECT_EQ(pixelAt(icon->tiles, 32, 5, 1), c.dark) << c.name;
    EXPECT_EQ(pixelAt(icon->tiles, 32, 1, 20), c.dark) << c.name;
    EXPECT_EQ(pixelAt(icon->tiles, 32, 0, 0), 0) << c.name;
    EXPECT_EQ(pixelAt(icon->tiles, 32, 29, 5), 0) << c.name;
    for (uint32_t i = 0; i < 256; ++i) {
      ASSERT_EQ(pixelAt(icon->tiles, 32, 4 + i % 16 + 3, 4 + i / 16), c.used[i % c.used.size()])
          << c.name << " pixel " << i;
    }
  }
  EXPECT_EQ(vask::convertIcon(iconRom({}, {}, greys()).bytes, 5)->frame,
            (Bytes{0x20, 0x18, 0, 0, 0, 0, 1, 0, 0x80, 1, 0, 0, 2, 0, 2,
                   0,    0x20, 0x18, 0, 0, 0x80, 1, 0, 0, 0x14, 0, 0, 0x10, 0x18, 1}));
}

TEST(VaskAmberGateGfx, IconPiecesClipAndOverdraw) {
  // Piece 0: 8 x 8 of index 5 at (8, 8); piece 1: 8 x 8 of index 0 at
  // (12, 8) erases its right half; piece 2 hangs off the top left (a block
  // of 6 at source (4..5, 4..5)), piece 3 off the bottom right (a block of
  // 8 at source (1..3, 1..3)).
  Tiled pixels(8, 32);
  pixels.fill(0, 0, 8, 8, 5);
  pixels.fill(4, 20, 2, 2, 6);
  pixels.fill(1, 25, 3, 3, 8);
  const Rom rom = iconRom({{8, 8, 8, 8, 0},
                           {12, 8, 8, 8, 32},
                           {-3, -3, 8, 8, 64},
                           {19, 19, 8, 8, 96},
                           {2, 2, 0, 8, 0}},
                          pixels.bytes, greys());
  const auto icon = vask::convertIcon(rom.bytes, 5);
  ASSERT_TRUE(icon.has_value());
  auto at = [&](int x, int y) { return pixelAt(icon->tiles, 32, uint32_t(x + 3), uint32_t(y)); };
  for (int y = 2; y < 22; ++y) {
    for (int x = 2; x < 24; ++x) {
      int want = 0;
      if (y >= 8 && y < 16 && x >= 8 && x < 12) want = 5;
      if (y >= 20 && y <= 22 && x >= 20 && x <= 22) want = 8;
      if (x == 2 && y == 2) want = 6;
      EXPECT_EQ(at(x, y), want) << x << "," << y;
    }
  }
  // Source pixel (c, r) of the clipped pieces lands on (c - 3, r - 3) and
  // (19 + c, 19 + r).
  EXPECT_EQ(at(1, 1), 6);
  EXPECT_EQ(at(2, 2), 6);
  EXPECT_EQ(at(0, 3), 0);
  EXPECT_EQ(at(22, 22), 8);
  EXPECT_EQ(at(23, 23), 0);
}

TEST(VaskAmberGateGfx, IconBackgroundRemoval) {
  // A full 24 x 24 background of index 1 around an 8 x 8 figure of index 2
  // with a hole of 1 and a pixel of 3, whose colour equals index 1's, and
  // an unconnected pixel of 4 (an edge colour elsewhere) inside the figure.
  vask::AmberPalette palette = greys();
  palette[3] = palette[1];
  Tiled pixels(24, 24);
  pixels.fill(0, 0, 24, 24, 1);
  pixels.fill(8, 8, 8, 8, 2);
  pixels.set(10, 10, 1);
  pixels.set(12, 12, 3);
  pixels.set(13, 13, 4);
  pixels.set(23, 0, 4);
  const Rom rom = iconRom({{0, 0, 24, 24, 0}}, pixels.bytes, palette);
  const auto icon = vask::convertIcon(rom.bytes, 5);
  ASSERT_TRUE(icon.has_value());
  for (uint32_t y = 0; y < 24; ++y) {
    for (uint32_t x = 0; x < 24; ++x) {
      uint8_t want = x >= 8 && x < 16 && y >= 8 && y < 16 ? 2 : 0;
      if ((x == 10 && y == 10) || (x == 12 && y == 12)) want = 0;
      if (x == 13 && y == 13) want = 4;
      if (pixelAt(icon->tiles, 32, x + 3, y) == want) continue;
      // The frame overlaps columns 0..1 and 28 and rows 0, 1 and 22.
      if (x + 3 <= 1 || x + 3 == 28 || y <= 1 || y == 22) continue;
      ADD_FAILURE() << "pixel " << x << "," << y << " is "
                    << int(pixelAt(icon->tiles, 32, x + 3, y)) << ", wanted " << int(want);
    }
  }
}

TEST(VaskAmberGateGfx, IconRecordAddressesOutsideTheCartridge) {
  const struct {
    uint32_t tiles, animation, palette;
    bool usable;
  } cases[] = {
      {kIconTiles, kIconAnimation, kIconPalette, true},
      {0x07FFFFFF, kIconAnimation, kIconPalette, false},
      {kIconTiles, 0x08FFFF00, kIconPalette, false},
      {kIconTiles, kIconAnimation, 0, false},
      {0x08FFFEFF, kIconAnimation, 0x08FFFEFF, true},
  };
  for (const auto& c : cases) {
    Rom rom = iconRom({}, {}, greys());
    const uint32_t record = vask::kAmberIconRecords + 16 * 5;
    rom.put32(record, c.tiles);
    rom.put32(record + 4, c.animation);
    rom.put32(record + 8, c.palette);
    EXPECT_EQ(vask::convertIcon(rom.bytes, 5).has_value(), c.usable) << std::hex << c.tiles;
  }
}

// ---- portraits ----

constexpr uint32_t kPortrait = 0x08002000;
constexpr int kMaxGamma = 7;

// A packed stream with escape bits 2, escape code 2, maximum gamma length
// 7 (threshold 128), no extra position bits and run bytes 0xAB 0xCD.
class PortraitStream {
 public:
  void literal(uint8_t byte) {  // its top two bits must not be the escape code
    bits_.bits(byte, 8);
  }
  void escape() { bits_.bits(escape_, 2); }
  void copy(uint32_t distance, uint32_t count) {  // distance 1..256, count >= 3
    escape();
    bits_.gamma(count - 1, kMaxGamma);
    bits_.gamma(1, kMaxGamma);
    bits_.bits((distance - 1) ^ 0xFF, 8);
  }
  void copyTwo(uint32_t distance) {
    escape();
    bits_.gamma(1, kMaxGamma);
    bits_.bit(0);
    bits_.bits((distance - 1) ^ 0xFF, 8);
  }
  // Writes a byte whose top bits are the escape code, then uses `next`.
  void changeEscape(uint32_t next, uint8_t low6) {
    escape();
    bits_.gamma(1, kMaxGamma);
    bits_.bits(0b10, 2);
    bits_.bits(next, 2);
    bits_.bits(low6, 6);
    escape_ = next;
  }
  void run(uint32_t count, uint32_t v, uint32_t extra3 = 0) {  // count - 1 < 128
    escape();
    bits_.gamma(1, kMaxGamma);
    bits_.bits(0b11, 2);
    bits_.gamma(count - 1, kMaxGamma);
    bits_.gamma(v, kMaxGamma);
    if (v >= 32) bits_.bits(extra3, 3);
  }
  void end() {
    escape();
    bits_.gamma(2, kMaxGamma);
    bits_.gamma(255, kMaxGamma);
  }
  Rom rom() const {
    Rom r(0x4000);
    r.put8(kPortrait + 0x0A, 2);
    r.put8(kPortrait + 0x0D, 2);
    r.put8(kPortrait + 0x0E, kMaxGamma + 1);
    r.put8(kPortrait + 0x0F, 128);
    r.put8(kPortrait + 0x10, 0);
    r.put8(kPortrait + 0x13, 2);
    r.put(kPortrait + 0x14, {0xAB, 0xCD});
    r.put(kPortrait + 0x16, bits_.bytes);
    return r;
  }

 private:
  MsbBits bits_;
  uint32_t escape_ = 2;
};

TEST(VaskAmberGateGfx, PortraitUnpackerCodes) {
  PortraitStream s;
  s.literal(7);
  s.copy(1, 5);  // 7 x 5
  s.literal(1);
  s.literal(2);
  s.literal(3);
  s.copy(3, 4);  // 1 2 3 1
  s.copyTwo(2);  // 3 1
  s.changeEscape(1, 0x15);  // 0x80 | 0x15 with the old code, then code 1
  s.literal(0x83);          // top bits 2 are a literal now
  s.run(4, 2);              // 4 x run byte 2 (0xCD)
  s.run(3, 33, 5);          // 3 x (1 * 8 + 5)
  s.end();
  s.literal(0x99);  // after the end code: not decoded
  const Rom rom = s.rom();
  EXPECT_EQ(vask::unpackPortrait(rom.bytes, kPortrait),
            (Bytes{7, 7, 7, 7, 7, 7, 1, 2, 3, 1, 2, 3, 1, 3, 1, 0x95, 0x83, 0xCD, 0xCD, 0xCD,
                   0xCD, 13, 13, 13}));
}

TEST(VaskAmberGateGfx, PortraitUnpackerEndsWithoutAnEndCode) {
  // Bits past the image read as 0: 2-bit selectors of 0 are literals of 0,
  // until the output cap.
  Rom rom(0x2020);
  rom.put8(0x08002000 + 0x0A, 2);
  rom.put8(0x08002000 + 0x0D, 2);
  rom.put8(0x08002000 + 0x0E, 8);
  rom.put8(0x08002000 + 0x0F, 128);
  const Bytes out = vask::unpackPortrait(rom.bytes, 0x08002000);
  EXPECT_GE(out.size(), 16384u);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
}

// The portrait stored with escape bits 0 and an escape code of 1: every
// byte is a literal.
Rom literalPortrait(const Tiled& picture) {
  Rom rom(0x4000);
  rom.put8(kPortrait + 0x0A, 1);
  rom.put8(kPortrait + 0x0E, 8);
  rom.put8(kPortrait + 0x0F, 128);
  rom.put(kPortrait + 0x14, picture.bytes);
  return rom;
}

vask::PortraitColourMap identityMap() {
  vask::PortraitColourMap map{};
  for (uint8_t i = 0; i < 16; ++i) map[i] = i;
  return map;
}

TEST(VaskAmberGateGfx, PortraitBackgroundAndCentring) {
  // A figure of index 3 from (4, 6) to (13, 15) holding an enclosed 12, and
  // a blob of 14 joined to the edge, which goes with the background.
  Tiled picture(32, 32);
  picture.fill(4, 6, 10, 10, 3);
  picture.fill(6, 8, 3, 3, 12);
  picture.fill(20, 0, 4, 30, 14);
  const Rom rom = literalPortrait(picture);
  vask::PortraitColourMap map = identityMap();
  map[3] = 9;
  const Bytes out = vask::decodePortrait(rom.bytes, kPortrait, map);
  ASSERT_EQ(out.size(), 384u);
  // Box x 4..13, y 6..15: cx = 8 and dy = 12 - 11 = 1, so (x, y) lands on
  // (x + 8, y + 1).
  for (uint32_t y = 0; y < 24; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      uint8_t want = 0;
      if (x >= 12 && x <= 21 && y >= 7 && y <= 16) want = 9;
      if (x >= 14 && x <= 16 && y >= 9 && y <= 11) want = 12;
      ASSERT_EQ(pixelAt(out, 32, x, y), want) << x << "," << y;
    }
  }
}

TEST(VaskAmberGateGfx, PortraitClipsToTheDrawnRange) {
  // A row across all 32 columns keeps source columns 1 to 28 (targets 2 to
  // 29); a figure 30 rows high loses its rows beyond targets 1 to 22.
  Tiled wide(32, 32);
  for (uint32_t x = 0; x < 32; ++x) wide.set(x, 10, static_cast<uint8_t>(1 + x % 10));
  Bytes out = vask::decodePortrait(literalPortrait(wide).bytes, kPortrait, identityMap());
  for (uint32_t x = 0; x < 32; ++x) {
    const uint8_t want = x >= 2 && x <= 29 ? static_cast<uint8_t>(1 + (x - 1) % 10) : 0;
    EXPECT_EQ(pixelAt(out, 32, x, 12), want) << x;
  }

  Tiled tall(32, 32);
  tall.fill(15, 1, 2, 30, 4);
  out = vask::decodePortrait(literalPortrait(tall).bytes, kPortrait, identityMap());
  // Box y 1..30: dy = 12 - 16 = -4; rows 5..26 land on 1..22.
  for (uint32_t y = 0; y < 24; ++y) {
    EXPECT_EQ(pixelAt(out, 32, 16, y), y >= 1 && y <= 22 ? 4 : 0) << y;
  }

  EXPECT_EQ(vask::decodePortrait(literalPortrait(Tiled(32, 32)).bytes, kPortrait, identityMap()),
            Bytes(384, 0));
}

TEST(VaskAmberGateGfx, PortraitColourMapByLuminance) {
  vask::AmberPalette reference{};
  reference[0] = 0x7FFF;                           // white: lightest
  reference[1] = 0x0000;                           // black: darkest
  reference[2] = 16 | (16 << 5) | (16 << 10);      // grey 16: (15 * 6) / 32
  reference[3] = 31;                               // red: luminance 9.3
  reference[4] = 31 << 10;                         // blue: luminance 3.41
  const vask::PortraitColourMap map = vask::portraitColourMap(reference);
  EXPECT_EQ(map[0], 8);
  EXPECT_EQ(map[1], 13);
  EXPECT_EQ(map[2], 10);
  EXPECT_EQ(map[3], 12);
  EXPECT_EQ(map[4], 13);
}

// ---- sprites ----

constexpr uint32_t kPixels = 0x08060000;
constexpr uint32_t kHeader = 0x08061000;

// Two frames with one piece each, one word and one 6-byte entry per frame:
// frame 0 copied unchanged, frame 1 compressed to fewer bytes than its
// pieces need.
Rom spriteRom() {
  Rom rom(0x70000);
  const uint32_t s = vask::kSprites[0].animation;
  rom.put32(s, kPixels);
  rom.put32(s + 4, kHeader);
  rom.put8(s + 0x0C, 0x5A);  // kind
  rom.put(kHeader, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 2, 0, 0xA8, 0xA9, 1, 1});
  rom.put16(kHeader + 0x0C, 0x10);
  rom.put16(kHeader + 0x0E, 0x30);
  const uint32_t f0 = kHeader + 0x0C + 0x10;
  rom.put(f0, {0x01, 0, 0xB2, 0xB3});
  rom.put16(f0 + 4, 0x100);
  rom.put(f0 + 6, {0xC0, 0xC1});                          // the word
  rom.put(f0 + 8, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7});  // the entry
  rom.put(f0 + 16, {0xFC, 0xFF, 3, 0, 5, 2, 8, 8, 0x20, 0, 0, 0});  // x -4, y 3
  const uint32_t f1 = kHeader + 0x0C + 0x30;
  rom.put(f1, {0x41, 0, 0xE2, 0xE3});
  rom.put16(f1 + 4, 0x200);
  rom.put(f1 + 16, {1, 0, 2, 0, 0, 1, 16, 8, 0, 0, 0, 0});
  for (uint32_t i = 0; i < 64; ++i) rom.put8(kPixels + 0x100 + i, i);
  rom.put(kPixels + 0x200, {0x03, 9, 8, 7, 0});
  return rom;
}

TEST(VaskAmberGateGfx, SpriteFramesPlainAndCompressed) {
  const vask::Sprite sprite = vask::convertSprite(spriteRom().bytes, 0);
  EXPECT_EQ(sprite.kind, 0x5A);
  Bytes pixels;
  for (uint32_t i = 0; i < 64; ++i) pixels.push_back(static_cast<uint8_t>(i));
  pixels.insert(pixels.end(), {9, 8, 7});
  pixels.resize(128, 0);
  EXPECT_EQ(sprite.pixels, pixels);
  const uint32_t word0 = 0x1FC | (3u << 9) | (1u << 18) | (2u << 20) | (1u << 22);
  const uint32_t word1 = 1 | (2u << 9) | (0u << 18) | (1u << 20);
  Bytes frames = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 2, 0, 0xA8, 0xA9, 1, 1, 4, 0, 24, 0,
                  // frame 0: header, entry, word, piece word
                  1, 0, 0xB2, 0xB3, 0, 0, 64, 0, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xC0, 0xC1,
                  uint8_t(word0), uint8_t(word0 >> 8), uint8_t(word0 >> 16), uint8_t(word0 >> 24),
                  // frame 1, its pixels from offset 64
                  1, 0, 0xE2, 0xE3, 64, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  uint8_t(word1), uint8_t(word1 >> 8), uint8_t(word1 >> 16), uint8_t(word1 >> 24)};
  EXPECT_EQ(sprite.frames, frames);
}

TEST(VaskAmberGateGfx, SpriteKindAndOversizedFrames) {
  Rom rom = spriteRom();
  // Rows 10 to 15 take their kind from the table, not from the image.
  const uint32_t s10 = vask::kSprites[10].animation;
  rom.bytes.resize(s10 - vask::kAmberRomBase + 0x100, 0);
  rom.put32(s10, kPixels);
  rom.put32(s10 + 4, kHeader);
  rom.put8(s10 + 0x0C, 0x77);
  EXPECT_EQ(vask::convertSprite(rom.bytes, 10).kind, 1);

  // A piece whose tile offset passes the 16-bit pixel fields: no pixels.
  rom.put32(kHeader + 0x0C + 0x10 + 16 + 8, 0x10000);
  const vask::Sprite sprite = vask::convertSprite(rom.bytes, 0);
  EXPECT_EQ(sprite.pixels.size(), 64u);  // frame 1's only
  EXPECT_EQ(sprite.frames[16 + 6], 0);   // frame 0's pixel count
  EXPECT_EQ(sprite.frames[16 + 7], 0);
}

// ---- random images ----

TEST(VaskAmberGateGfx, RandomImagesStayInside) {
  std::mt19937 random(60);
  for (int round = 0; round < 12; ++round) {
    Rom rom(0x60000 + random() % 0x1000);
    for (uint8_t& b : rom.bytes) b = static_cast<uint8_t>(random());
    const auto size = static_cast<uint32_t>(rom.bytes.size());
    auto anywhere = [&] { return vask::kAmberRomBase + random() % (size + 64); };
    for (int i = 0; i < vask::kAmberIcons; ++i) {
      if (i % 3 == 0) continue;  // left random: mostly unusable
      const uint32_t record = vask::kAmberIconRecords + 16 * static_cast<uint32_t>(i);
      rom.put32(record, anywhere());
      rom.put32(record + 4, anywhere());
      rom.put32(record + 8, anywhere());
    }
    for (int row = 0; row < 10; ++row) {
      const uint32_t s = vask::kSprites[static_cast<size_t>(row)].animation;
      const uint32_t header = anywhere() & ~3u;
      rom.put32(s, anywhere());
      rom.put32(s + 4, header);
      if (header + 8 < vask::kAmberRomBase + size) rom.put16(header + 6, random() % 48);
    }
    for (int i = 0; i < 40; ++i) {
      EXPECT_LE(vask::decompressTiles(rom.bytes, anywhere()).size(), 16383u + 1087);
      const Bytes portrait =
          vask::decodePortrait(rom.bytes, anywhere(), vask::portraitColourMap(rom.bytes));
      EXPECT_EQ(portrait.size(), 384u);
    }
    for (int i = 0; i < vask::kAmberIcons; ++i) {
      if (const auto icon = vask::convertIcon(rom.bytes, i)) {
        EXPECT_EQ(icon->tiles.size(), 384u);
        EXPECT_EQ(icon->palette.size(), 32u);
      }
    }
    for (int row = 0; row < vask::kAmberSprites; ++row) {
      const vask::Sprite sprite = vask::convertSprite(rom.bytes, row);
      EXPECT_GE(sprite.frames.size(), 12u) << row;
    }
  }
}

}  // namespace
