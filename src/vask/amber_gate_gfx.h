// The earlier game's graphics, converted into the layouts the expansion's
// guest code reads: its tile compression, its icons framed as 32 x 24
// images with their own palettes, its packed portraits cleaned of their
// background and centred, and its animations rewritten as frame data plus
// pixel data. The data block builder (amber_gate.cpp) runs these once at
// start-up on the accepted 16 MiB cartridge image.
//
// Every read goes through `AmberImage`: addresses are the earlier game's
// guest addresses (0x08000000 + offset), and bytes outside the image read
// as 0, so a damaged or hostile image can never make a conversion read
// beyond it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vask {

inline constexpr uint32_t kAmberRomBase = 0x08000000;

// Little-endian reads from the earlier game's image by guest address.
class AmberImage {
 public:
  explicit AmberImage(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // The byte at `address`; 0 outside the image.
  uint8_t u8(uint32_t address) const {
    const uint32_t offset = address - kAmberRomBase;
    return offset < bytes_.size() ? bytes_[offset] : 0;
  }
  uint16_t u16(uint32_t address) const {
    return static_cast<uint16_t>(u8(address) | (u8(address + 1) << 8));
  }
  uint32_t u32(uint32_t address) const {
    return uint32_t{u16(address)} | (uint32_t{u16(address + 2)} << 16);
  }
  // `count` bytes from `address`, zeros where they pass the image.
  std::vector<uint8_t> bytes(uint32_t address, uint32_t count) const;
  // Whether `address` lies inside the image.
  bool contains(uint32_t address) const { return address - kAmberRomBase < bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
};

// 16 colours of 16 bits (bits 0-4 red, 5-9 green, 10-14 blue).
using AmberPalette = std::array<uint16_t, 16>;
// Colour index of each of the 16 source colours in a converted portrait.
using PortraitColourMap = std::array<uint8_t, 16>;

struct Icon {
  std::vector<uint8_t> tiles;  // 12 tiles, a 32 x 24 image
  std::vector<uint8_t> frame;  // the fixed 30-byte frame descriptor
  std::vector<uint8_t> palette;
};

struct Sprite {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> frames;
  uint8_t kind = 0;
};

struct SpriteSource {
  uint32_t animation;
  uint32_t palette;
  uint8_t kind;
};

inline constexpr int kAmberIcons = 127;
inline constexpr int kAmberPortraits = 66;
inline constexpr int kAmberSprites = 16;
inline constexpr uint32_t kAmberIconRecords = 0x080519F0;
inline constexpr uint32_t kAmberPortraitList = 0x0832EA64;
inline constexpr uint32_t kAmberPortraitPalette = 0x08A792EA;
inline constexpr size_t kIconFrameBytes = 30;
inline constexpr size_t kConvertedImageBytes = 384;  // 32 x 24 pixels, 4 bits each

extern const std::array<SpriteSource, kAmberSprites> kSprites;

// The earlier game's tile decompression starting at `address`; stops before
// the next command once 16,384 bytes are out.
std::vector<uint8_t> decompressTiles(const std::vector<uint8_t>& image, uint32_t address);

// Icon `index` (0 to 126) framed and with its background removed; nothing
// when its source record names an address outside the cartridge.
std::optional<Icon> convertIcon(const std::vector<uint8_t>& image, int index);

// The portrait colour map computed from a reference palette: 8 (lightest)
// to 13 (darkest) by luminance.
PortraitColourMap portraitColourMap(const AmberPalette& reference);
// The same from the reference palette in the image.
PortraitColourMap portraitColourMap(const std::vector<uint8_t>& image);

// The packed data at `address` unpacked (LZ77 with Elias-gamma codes, an
// escape code and a run-length byte table), up to its end code or about
// 16,384 bytes.
std::vector<uint8_t> unpackPortrait(const std::vector<uint8_t>& image, uint32_t address);

// One packed portrait at `address` as a 32 x 24 image (384 bytes).
std::vector<uint8_t> decodePortrait(const std::vector<uint8_t>& image, uint32_t address,
                                    const PortraitColourMap& map);

// Animation `row` of `kSprites` as pixel data, frame data and kind byte.
Sprite convertSprite(const std::vector<uint8_t>& image, int row);

// Pixel (x, y) of a 4-bit tiled image `width` pixels wide whose tiles start
// at byte `base`: the byte holding it; the pixel is its low nibble for even
// x and its high nibble for odd x.
inline uint64_t tiledPixelByte(uint64_t base, uint32_t width, uint32_t x, uint32_t y) {
  return base + 32u * (x / 8 + (y / 8) * (width / 8)) + 4u * (y % 8) + (x % 8) / 2;
}

}  // namespace vask
