/*
 * Converts pictures from the earlier game's cartridge image into 4-bit tiles, palettes and frame
 * data. Icons and sprites are reached through pointers in the image, and their packed tiles go
 * through decompressTiles, while portraits use a separate bit-wise packing read through BitReader.
 * Icons and portraits are drawn onto small canvases with one index per byte, have their background
 * cleared from the edge inwards, and are encoded as tiles again. Sprites skip the canvas, and
 * their frames are rewritten in a different layout. The functions keep no state between calls.
 */
#include "amber_gate_gfx.h"

#include <algorithm>
#include <bitset>
#include <deque>

namespace vask {

// Each row gives an animation address, a palette address and a kind. The order matters:
// convertSprite takes the kind of rows 0 to 9 from the cartridge and uses the value here from row
// 10 on.
const std::array<SpriteSource, kAmberSprites> kSprites = {{
    {0x08050138, 0x08CC6268, 0}, {0x08050148, 0x08CC6268, 0}, {0x08050158, 0x08CC6268, 0},
    {0x08050168, 0x08CC6268, 0}, {0x080501C8, 0x08CC6268, 0}, {0x080501D8, 0x08CC6268, 0},
    {0x080500C8, 0x08CC6268, 0}, {0x080500D8, 0x08CC6268, 0}, {0x080500E8, 0x08CC6268, 0},
    {0x080500F8, 0x08CC3F34, 0}, {0x08328208, 0x08CC1338, 1}, {0x08328210, 0x08CC1338, 1},
    {0x08328218, 0x08CC1338, 1}, {0x08328220, 0x08CC1338, 1}, {0x08328228, 0x08CC1338, 1},
    {0x08328230, 0x08CC1338, 1},
}};

std::vector<uint8_t> AmberImage::bytes(uint32_t address, uint32_t count) const {
  std::vector<uint8_t> out(count, 0);
  for (uint32_t i = 0; i < count; ++i) out[i] = u8(address + i);
  return out;
}

namespace {

constexpr size_t kDecompressCap = 16384;

// A small canvas of colour indices.
template <int W, int H>
struct Canvas {
  std::array<uint8_t, W * H> px{};
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y * W + x)]; }
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y * W + x)]; }
  bool edge(int x, int y) const { return x == 0 || y == 0 || x == W - 1 || y == H - 1; }
};

template <int W, int H>
std::vector<uint8_t> encodeTiles(const Canvas<W, H>& canvas) {
  std::vector<uint8_t> out(static_cast<size_t>(W * H / 2), 0);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint64_t at = tiledPixelByte(0, W, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      // Two pixels share a byte, the even column in the low half: index 5 at x = 3 adds 0x50. The
      // OR relies on the zeros the vector starts with.
      out[at] |= static_cast<uint8_t>((canvas.at(x, y) & 0xF) << ((x & 1) ? 4 : 0));
    }
  }
  return out;
}

// Sets to 0 every pixel reachable from the canvas's edge through its four
// neighbours whose index `fills` accepts.
template <int W, int H, typename Fills>
void floodFromEdge(Canvas<W, H>& canvas, Fills fills) {
  std::array<bool, W * H> seen{};
  std::deque<std::pair<int, int>> queue;
  auto visit = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    const size_t i = static_cast<size_t>(y * W + x);
    if (seen[i] || !fills(canvas.at(x, y))) return;
    seen[i] = true;
    queue.emplace_back(x, y);
  };
  for (int x = 0; x < W; ++x) {
    visit(x, 0);
    visit(x, H - 1);
  }
  for (int y = 0; y < H; ++y) {
    visit(0, y);
    visit(W - 1, y);
  }
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    visit(x - 1, y);
    visit(x + 1, y);
    visit(x, y - 1);
    visit(x, y + 1);
  }
  // Cleared only after the walk, so that `fills` judged the original indices throughout.
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i]) canvas.px[i] = 0;
  }
}

// The earlier game's 12-byte piece record.
struct Piece {
  int16_t x;
  int16_t y;
  uint8_t attrA;
  uint8_t attrB;
  uint8_t w;
  uint8_t h;
  uint32_t tileOffset;
};

Piece readPiece(const AmberImage& rom, uint32_t at) {
  return Piece{static_cast<int16_t>(rom.u16(at)),
               static_cast<int16_t>(rom.u16(at + 2)),
               rom.u8(at + 4),
               rom.u8(at + 5),
               rom.u8(at + 6),
               rom.u8(at + 7),
               rom.u32(at + 8)};
}

// ---- icons ----

using IconCanvas = Canvas<24, 24>;
using FramedIcon = Canvas<32, 24>;

constexpr std::array<uint8_t, kIconFrameBytes> kIconFrame = {
    0x20, 0x18, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x80, 0x01, 0x00, 0x00, 0x02, 0x00, 0x02,
    0x00, 0x20, 0x18, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x14, 0x00, 0x00, 0x10, 0x18, 0x01};

bool cartridgeAddress(uint32_t address) {
  return address >= kAmberRomBase && address <= 0x08FFFEFF;
}

void drawPieces(const AmberImage& rom, uint32_t frame, const std::vector<uint8_t>& pixels,
                IconCanvas& canvas) {
  // The low five bits count the pieces, whose 12-byte records follow a 6-byte frame head. A later
  // piece overwrites an earlier one, also where its index is 0.
  const int pieces = rom.u8(frame) & 0x1F;
  for (int j = 0; j < pieces; ++j) {
    const Piece p = readPiece(rom, frame + 6 + 12 * static_cast<uint32_t>(j));
    if (p.w == 0 || p.h == 0) continue;
    for (uint32_t r = 0; r < p.h; ++r) {
      for (uint32_t c = 0; c < p.w; ++c) {
        const int tx = p.x + static_cast<int>(c);
        const int ty = p.y + static_cast<int>(r);
        if (tx < 0 || ty < 0 || tx >= 24 || ty >= 24) continue;
        const uint64_t at = tiledPixelByte(p.tileOffset, p.w, c, r);
        if (at >= pixels.size()) continue;
        canvas.at(tx, ty) = static_cast<uint8_t>((pixels[at] >> ((c & 1) ? 4 : 0)) & 0xF);
      }
    }
  }
}

int colourSum(uint16_t colour) {
  return (colour & 0x1F) + ((colour >> 5) & 0x1F) + ((colour >> 10) & 0x1F);
}

// The colour the icon's background has: the most frequent index on the
// ring two pixels inside the edge (the ring's corners count twice).
int backgroundIndex(const IconCanvas& canvas) {
  std::array<int, 16> counts{};
  for (int i = 2; i <= 21; ++i) {
    ++counts[canvas.at(i, 2)];
    ++counts[canvas.at(i, 21)];
    ++counts[canvas.at(2, i)];
    ++counts[canvas.at(21, i)];
  }
  return static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

void removeBackground(IconCanvas& canvas, const AmberPalette& palette) {
  // Collects each index found on the outermost pixels. The flood may pass through these as well as
  // through the background colour, so a coloured rim does not stop it.
  std::bitset<16> border;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      if (canvas.edge(x, y)) border.set(canvas.at(x, y));
    }
  }
  // Taken before the flood changes the ring. Colours are compared, not indices, since two palette
  // entries can hold the same colour.
  const uint16_t background = palette[static_cast<size_t>(backgroundIndex(canvas))];
  floodFromEdge(canvas,
                [&](uint8_t index) { return border.test(index) || palette[index] == background; });
  // Clears background the flood could not reach, such as a hole enclosed by the drawing.
  for (uint8_t& index : canvas.px) {
    if (index != 0 && palette[index] == background) index = 0;
  }
}

// The lowest index from 1 to 15 not in `used`, else the one `better`
// prefers (lowest index on ties); whether it was free.
template <typename Better>
std::pair<int, bool> outlineSlot(const std::bitset<16>& used, const AmberPalette& palette,
                                 Better better) {
  // Index 0 is left out because it marks empty pixels. With 0, 1, 2 and 4 used, the result is 3
  // and free.
  for (int i = 1; i < 16; ++i) {
    if (!used.test(static_cast<size_t>(i))) return {i, true};
  }
  int best = 1;
  for (int i = 2; i < 16; ++i) {
    if (better(colourSum(palette[static_cast<size_t>(i)]),
               colourSum(palette[static_cast<size_t>(best)]))) {
      best = i;
    }
  }
  return {best, false};
}

FramedIcon frameIcon(const IconCanvas& canvas, AmberPalette& palette) {
  std::bitset<16> used;
  used.set(0);
  for (uint8_t index : canvas.px) used.set(index);
  const auto [light, lightFree] = outlineSlot(used, palette, [](int a, int b) { return a > b; });
  // Only a free slot may be recoloured; a used one belongs to the icon's own pixels.
  if (lightFree) palette[static_cast<size_t>(light)] = 0x7FFF;
  used.set(static_cast<size_t>(light));
  const auto [dark, darkFree] = outlineSlot(used, palette, [](int a, int b) { return a < b; });
  if (darkFree) palette[static_cast<size_t>(dark)] = 0x0000;

  FramedIcon framed;
  // The frame spans columns 0 to 28 and rows 0 to 22. Its four corner pixels stay 0, and the dark
  // line runs just inside the top and left.
  for (int x = 1; x <= 27; ++x) {
    framed.at(x, 0) = framed.at(x, 22) = static_cast<uint8_t>(light);
    framed.at(x, 1) = static_cast<uint8_t>(dark);
  }
  for (int y = 1; y <= 21; ++y) framed.at(0, y) = framed.at(28, y) = static_cast<uint8_t>(light);
  for (int y = 2; y <= 21; ++y) framed.at(1, y) = static_cast<uint8_t>(dark);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      // The icon is shifted 3 columns right. Its empty pixels are skipped, so the frame shows
      // through, while drawn ones cover it.
      if (canvas.at(x, y) != 0) framed.at(x + 3, y) = canvas.at(x, y);
    }
  }
  return framed;
}

AmberPalette readPalette(const AmberImage& rom, uint32_t address) {
  AmberPalette palette{};
  for (uint32_t i = 0; i < 16; ++i) palette[i] = rom.u16(address + 2 * i);
  return palette;
}

std::vector<uint8_t> paletteBytes(const AmberPalette& palette) {
  std::vector<uint8_t> out;
  for (uint16_t colour : palette) {
    out.push_back(static_cast<uint8_t>(colour));
    out.push_back(static_cast<uint8_t>(colour >> 8));
  }
  return out;
}

// ---- portraits ----

// Most significant bit first; bits past the image read as 0.
class BitReader {
 public:
  BitReader(const AmberImage& rom, uint32_t address) : rom_(rom), address_(address) {}
  uint32_t bit() {
    const uint32_t value = (rom_.u8(address_) >> (7 - used_)) & 1;
    if (++used_ == 8) {
      used_ = 0;
      ++address_;
    }
    return value;
  }
  uint32_t bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }
  // Up to `maxOnes` 1 bits ended by a 0: with i ones, 2^i plus i more bits.
  uint32_t gamma(int maxOnes) {
    int ones = 0;
    while (ones < maxOnes && bit() == 1) ++ones;
    // The bits 1 1 0 0 1 give two ones, then 4 | 1 = 5. After maxOnes ones no closing 0 is read,
    // so the range is 1 to 2^(maxOnes + 1) - 1.
    return (1u << ones) | bits(ones);
  }

 private:
  const AmberImage& rom_;
  uint32_t address_;
  int used_ = 0;
};

struct PortraitHeader {
  uint32_t escape;
  int escapeBits;
  int maxGamma;
  uint32_t threshold;
  int extraBits;
  std::array<uint8_t, 32> runBytes{};
  uint32_t stream;
};

PortraitHeader readPortraitHeader(const AmberImage& rom, uint32_t address) {
  PortraitHeader h{};
  // Field ranges beyond what the packer can write are narrowed so that no
  // shift below goes past 32 bits or turns negative.
  h.escapeBits = std::min<int>(rom.u8(address + 0x0D), 8);
  h.escape = rom.u8(address + 0x0A);
  h.maxGamma = std::clamp<int>(rom.u8(address + 0x0E) - 1, 0, 8);
  h.threshold = rom.u8(address + 0x0F);
  h.extraBits = std::min<int>(rom.u8(address + 0x10), 16);
  // Entries beyond the stored table stay 0. The bit stream starts right after it, so a table of 15
  // bytes puts it at address + 0x23.
  const uint32_t table = std::min<uint32_t>(rom.u8(address + 0x13), 32);
  for (uint32_t i = 0; i < table; ++i) h.runBytes[i] = rom.u8(address + 0x14 + i);
  h.stream = address + 0x14 + table;
  return h;
}

void copyBack(std::vector<uint8_t>& out, uint64_t distance, uint32_t count) {
  // Goes byte by byte, because a copy may overlap its own output: distance 1 with count 4 repeats
  // the last byte four times. Positions before the start give 0. The distance must not be 0, which
  // would read past the end.
  for (uint32_t i = 0; i < count; ++i) {
    out.push_back(distance > out.size() ? 0 : out[out.size() - distance]);
  }
}

std::vector<uint8_t> unpackFrom(const AmberImage& rom, uint32_t address) {
  const PortraitHeader h = readPortraitHeader(rom, address);
  BitReader in(rom, h.stream);
  uint32_t escape = h.escape;
  const int literalBits = 8 - h.escapeBits;
  std::vector<uint8_t> out;
  // Each command except the end mark adds at least one byte, so the loop reaches the cap even when
  // no end mark comes.
  while (out.size() < kDecompressCap) {
    // Each command starts with escapeBits selector bits. Any value but the escape is the top of a
    // plain byte, whose remaining bits follow.
    const uint32_t sel = in.bits(h.escapeBits);
    if (sel != escape) {
      out.push_back(static_cast<uint8_t>((sel << literalBits) | in.bits(literalBits)));
      continue;
    }
    const uint32_t length = in.gamma(h.maxGamma);
    if (length != 1) {
      const uint32_t g = in.gamma(h.maxGamma);
      if (g == 2 * h.threshold - 1) break;
      // The distance has a high part made of g - 1 and the extra bits, then 8 inverted bits. With
      // g = 1, no extra bits and 0xFF read, it is 0 * 256 + 0 + 1 = 1.
      const uint32_t high = ((g - 1) << h.extraBits) | in.bits(h.extraBits);
      const uint32_t low = in.bits(8) ^ 0xFF;
      copyBack(out, uint64_t{high} * 256 + low + 1, (length % 256) + 1);
    } else if (in.bit() == 0) {
      copyBack(out, (in.bits(8) ^ 0xFF) + 1, 2);
    } else if (in.bit() == 0) {
      // The new escape precedes the rest of the byte in the stream, but the byte itself still
      // starts with the old one. Old escape 1 with 2 escape bits and the rest 5 gives (1 << 6) | 5
      // = 0x45.
      const uint32_t next = in.bits(h.escapeBits);
      out.push_back(static_cast<uint8_t>((escape << literalBits) | in.bits(literalBits)));
      escape = next;
    } else {
      uint32_t run = in.gamma(h.maxGamma);
      if (run >= h.threshold) {
        const int lowBits = 8 - h.maxGamma;
        run = (((run - h.threshold) << lowBits) | in.bits(lowBits)) +
              (in.gamma(h.maxGamma) - 1) * 256;
      }
      const uint32_t v = in.gamma(h.maxGamma);
      // gamma returns at least 1, so v - 1 stays in the table up to v = 31. Larger codes spell out
      // the byte: v = 40 followed by the bits 101 gives 8 * 8 + 5 = 69.
      const uint8_t value = v < 32 ? h.runBytes[v - 1]
                                   : static_cast<uint8_t>((v - 32) * 8 + in.bits(3));
      out.insert(out.end(), size_t{run} + 1, value);
    }
  }
  return out;
}

// ---- sprites ----

void put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put16At(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Packs a 12-byte piece into one word: x in bits 0 to 8, y in 9 to 17, two attribute bits each
// from 18 and 20, and the tile number from 22. An x of -8 becomes 0x1F8, and a tileOffset of 0x40
// becomes tile 2.
uint32_t pieceWord(const Piece& p) {
  return (static_cast<uint32_t>(p.x) & 0x1FF) | ((static_cast<uint32_t>(p.y) & 0x1FF) << 9) |
         (uint32_t{p.attrA & 3u} << 18) | (uint32_t{p.attrB & 3u} << 20) |
         (((p.tileOffset >> 5) & 0x3FF) << 22);
}

}  // namespace

std::vector<uint8_t> decompressTiles(const std::vector<uint8_t>& image, uint32_t address) {
  const AmberImage rom(image);
  std::vector<uint8_t> out;
  uint32_t p = address;
  while (rom.contains(p) && out.size() < kDecompressCap) {
    const uint8_t a = rom.u8(p);
    if (a == 0) break;
    if (a < 0x40) {
      for (uint32_t i = 1; i <= a; ++i) out.push_back(rom.u8(p + i));
      p += a + 1u;
    } else if (a < 0x80) {
      out.insert(out.end(), a & 0x3Fu, rom.u8(p + 1));
      p += 2;
    } else {
      const uint8_t b = rom.u8(p + 1);
      // The two bytes hold a 10-bit number d and a 5-bit count n. 0x81 0x43 copies 3 bytes from
      // distance 10, while 0x81 0x40 has n = 0 and writes the next byte 74 times.
      const uint32_t d = (a & 0x7Fu) * 8 + (b >> 5);
      const uint32_t n = b & 0x1Fu;
      if (n == 0) {
        out.insert(out.end(), d + 64, rom.u8(p + 2));
        p += 3;
      } else {
        // Distance 0 reads as 0 like one before the start.
        copyBack(out, d == 0 ? UINT64_MAX : d, n);
        p += 2;
      }
    }
  }
  return out;
}

std::optional<Icon> convertIcon(const std::vector<uint8_t>& image, int index) {
  const AmberImage rom(image);
  const uint32_t record = kAmberIconRecords + 16u * static_cast<uint32_t>(index);
  const uint32_t tiles = rom.u32(record);
  const uint32_t animation = rom.u32(record + 4);
  const uint32_t paletteAt = rom.u32(record + 8);
  if (!cartridgeAddress(tiles) || !cartridgeAddress(animation) || !cartridgeAddress(paletteAt)) {
    return std::nullopt;
  }
  // k is the first frame's offset, counted from animation + 0x0C; the frame's own pixel offset
  // sits 4 bytes into it. Only this first frame is used.
  const uint32_t k = rom.u16(animation + 0x0C);
  const std::vector<uint8_t> pixels = decompressTiles(image, tiles + rom.u16(animation + k + 0x10));
  IconCanvas canvas;
  drawPieces(rom, animation + k + 0x0C, pixels, canvas);

  AmberPalette palette = readPalette(rom, paletteAt);
  // The order matters: clearing the background can free palette slots for the outline, and
  // frameIcon then changes the palette, which is therefore written out last.
  removeBackground(canvas, palette);
  const FramedIcon framed = frameIcon(canvas, palette);
  return Icon{encodeTiles(framed), std::vector<uint8_t>(kIconFrame.begin(), kIconFrame.end()),
              paletteBytes(palette)};
}

std::vector<uint8_t> unpackPortrait(const std::vector<uint8_t>& image, uint32_t address) {
  return unpackFrom(AmberImage(image), address);
}

PortraitColourMap portraitColourMap(const AmberPalette& reference) {
  PortraitColourMap map{};
  for (size_t c = 0; c < 16; ++c) {
    const double r = reference[c] & 0x1F;
    const double g = (reference[c] >> 5) & 0x1F;
    const double b = (reference[c] >> 10) & 0x1F;
    const double luminance = (r * 0.3 + g * 0.59) + b * 0.11;
    // Lighter colours get lower shades, from 0 to 5: white gives 0 and index 8, while black gives
    // 31 * 6 / 32 = 5.8, cut to 5 and index 13.
    const int shade = std::min(static_cast<int>((31 - luminance) * 6 * 0.03125), 5);
    map[c] = static_cast<uint8_t>(8 + shade);
  }
  return map;
}

PortraitColourMap portraitColourMap(const std::vector<uint8_t>& image) {
  return portraitColourMap(readPalette(AmberImage(image), kAmberPortraitPalette));
}

std::vector<uint8_t> decodePortrait(const std::vector<uint8_t>& image, uint32_t address,
                                    const PortraitColourMap& map) {
  const std::vector<uint8_t> raw = unpackPortrait(image, address);
  Canvas<32, 32> source;
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      const uint64_t at = tiledPixelByte(0, 32, x, y);
      const uint8_t byte = at < raw.size() ? raw[at] : 0;
      source.at(static_cast<int>(x), static_cast<int>(y)) =
          static_cast<uint8_t>((byte >> ((x & 1) ? 4 : 0)) & 0xF);
    }
  }
  // Indices 0 and 11 to 15 count as background only when connected to the edge; enclosed pixels
  // from 11 up stay in the portrait.
  floodFromEdge(source, [](uint8_t index) { return index == 0 || index >= 11; });

  int minX = 32, maxX = -1, minY = 32, maxY = -1;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (source.at(x, y) == 0) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  FramedIcon target;
  if (maxX < 0) return encodeTiles(target);
  // Moves the box's middle to column 16 and row 12. Columns 4 to 27 give cx = 15 and land on 5 to
  // 28; rows 2 to 31 give dy = -5, and those landing outside 1 to 22 are cut.
  const int cx = (minX + maxX) / 2;
  const int dy = 12 - (maxY + 1 + minY) / 2;
  for (int y = minY; y <= maxY; ++y) {
    for (int x = minX; x <= maxX; ++x) {
      const uint8_t index = source.at(x, y);
      const int col = x - cx + 16;
      const int row = y + dy;
      if (index == 0 || col < 2 || col > 29 || row < 1 || row > 22) continue;
      target.at(col, row) = map[index];
    }
  }
  return encodeTiles(target);
}

Sprite convertSprite(const std::vector<uint8_t>& image, int row) {
  const AmberImage rom(image);
  const SpriteSource& source = kSprites[static_cast<size_t>(row)];
  const uint32_t pixelBase = rom.u32(source.animation);
  const uint32_t header = rom.u32(source.animation + 4);
  const uint32_t frames = rom.u16(header + 6);
  const uint32_t words = rom.u8(header + 0x0A);
  const uint32_t entries = rom.u8(header + 0x0B);

  Sprite sprite;
  sprite.kind = row < 10 ? rom.u8(source.animation + 0x0C) : source.kind;
  sprite.frames = rom.bytes(header, 12);
  // Makes room for one 16-bit offset per frame after the 12 header bytes, rounded up to a word: 3
  // frames take 12 + 6 = 18, so 20.
  sprite.frames.resize((12 + 2 * size_t{frames} + 3) / 4 * 4, 0);
  for (uint32_t f = 0; f < frames; ++f) {
    const uint32_t frame = header + 0x0C + rom.u16(header + 0x0C + 2 * f);
    const uint8_t flags = rom.u8(frame);
    const uint32_t pieceCount = flags & 0x1Fu;
    const uint32_t pieces = frame + 6 + 2 * words + 8 * entries;
    uint64_t pixelBytes = 0;
    for (uint32_t j = 0; j < pieceCount; ++j) {
      const Piece p = readPiece(rom, pieces + 12 * j);
      pixelBytes = std::max<uint64_t>(pixelBytes, uint64_t{p.w} * p.h / 2 + p.tileOffset);
    }
    // The frame header holds the pixels' offset and size in 16 bits each.
    const size_t pixelOffset = sprite.pixels.size();
    if (pixelBytes > 0xFFFF || pixelOffset > 0xFFFF) pixelBytes = 0;
    const auto count = static_cast<uint32_t>(pixelBytes);
    const uint32_t from = pixelBase + rom.u16(frame + 4);
    std::vector<uint8_t> pixels;
    if (flags & 0x40) {
      pixels = decompressTiles(image, from);
      // Unpacking does not know the wanted size, so the result is cut or filled with zeros to
      // match the count stored below.
      pixels.resize(count, 0);
    } else {
      pixels = rom.bytes(from, count);
    }

    // Recorded before the frame is appended, since the current end is its start. Offsets count
    // from byte 12, where the offset table begins.
    put16At(sprite.frames, 12 + 2 * size_t{f}, static_cast<uint32_t>(sprite.frames.size() - 12));
    put16(sprite.frames, pieceCount);
    sprite.frames.push_back(rom.u8(frame + 2));
    sprite.frames.push_back(rom.u8(frame + 3));
    put16(sprite.frames, static_cast<uint32_t>(pixelOffset));
    put16(sprite.frames, count);
    sprite.pixels.insert(sprite.pixels.end(), pixels.begin(), pixels.end());
    for (uint32_t e = 0; e < entries; ++e) {
      // Only the first 6 of an entry's 8 bytes are kept, and entries now come before the words.
      const std::vector<uint8_t> entry = rom.bytes(frame + 6 + 2 * words + 8 * e, 6);
      sprite.frames.insert(sprite.frames.end(), entry.begin(), entry.end());
    }
    const std::vector<uint8_t> wordBytes = rom.bytes(frame + 6, 2 * words);
    sprite.frames.insert(sprite.frames.end(), wordBytes.begin(), wordBytes.end());
    for (uint32_t j = 0; j < pieceCount; ++j) {
      const uint32_t word = pieceWord(readPiece(rom, pieces + 12 * j));
      put16(sprite.frames, word & 0xFFFF);
      put16(sprite.frames, word >> 16);
    }
  }
  return sprite;
}

}  // namespace vask
