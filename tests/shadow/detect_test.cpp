// Finding the sound driver in a cartridge image, and the guest memory view
// the renderer reads the driver's state through.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "driver_world.h"
#include "gba/digest.h"

namespace shadow_test {
namespace {

// Plants traces of a sound driver in small synthetic images and checks which offset and RAM
// address mp2k_detect reports. A trace is either a literal pool written by pool(), or the 48-byte
// window from code_window() that plant_code() puts in place with a RAM word at +116. detect()
// hands each image over at a fresh address, while the cache test calls mp2k_detect directly to
// keep the address the same. The last test reads guest addresses through a MemView over a World.
void put32(std::vector<uint8_t>& img, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) img[o + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes 20 bytes without a bounds check, so o may be at most the image size less 20. The RAM
// address sits at o + 8 and the sound register at o + 12, hence 0x10C for a pool at 0x100.
void pool(std::vector<uint8_t>& img, size_t o, uint32_t ram, uint32_t ident = 0x68736D53) {
  put32(img, o, 0x03007FF0);
  put32(img, o + 4, ident);
  put32(img, o + 8, ram);
  put32(img, o + 12, 0x04000006);
  put32(img, o + 16, 0x350);
}

// 48 bytes whose reflected CRC-32 (initial all ones, no final inversion) is
// the one the driver's mixing loop has: 44 arbitrary bytes, and 4 more
// solved backwards through the CRC table.
std::vector<uint8_t> code_window() {
  const std::array<uint32_t, 256>& table = gba::crc32_table();
  std::vector<uint8_t> w(48);
  for (size_t i = 0; i < 44; ++i) w[i] = static_cast<uint8_t>(i * 37 + 11);
  uint32_t state = 0xFFFFFFFFu;
  for (size_t i = 0; i < 44; ++i) state = table[(state ^ w[i]) & 0xFF] ^ (state >> 8);
  uint32_t x = 0xD8158030u;
  // A forward step gives table[index] ^ (state >> 8), and the shift leaves the top byte zero, so
  // the result's top byte is that of the table entry. It differs in all 256 entries, so the search
  // finds exactly one index; the first step looks for 0xD8. XOR and shift left then undo the step,
  // with the index as the new low byte.
  for (int k = 0; k < 4; ++k) {
    uint32_t j = 0;
    while ((table[j] >> 24) != (x >> 24)) ++j;
    x = ((x ^ table[j]) << 8) | j;
  }
  // x is now the register value that four zero bytes would take to the target. Data bytes are
  // XORed into the register from the low end, so its difference from the real state, lowest byte
  // first, is the four bytes needed.
  const uint32_t tail = x ^ state;
  for (int i = 0; i < 4; ++i)
    w[44 + static_cast<size_t>(i)] = static_cast<uint8_t>(tail >> (8 * i));
  return w;
}

void plant_code(std::vector<uint8_t>& img, size_t o, uint32_t word_at_116) {
  const std::vector<uint8_t> w = code_window();
  std::memcpy(img.data() + o, w.data(), w.size());
  // Left out when the word does not fit whole, so an image of 0x200 + 119 bytes keeps its filler
  // there.
  if (o + 120 <= img.size()) put32(img, o + 116, word_at_116);
}

// Each case gets a buffer of its own, kept alive so that no later case gets
// the same address back and the detection cache never answers for it.
std::vector<gba::Mp2kSig> detect(const std::vector<uint8_t>& img) {
  static std::vector<std::unique_ptr<std::vector<uint8_t>>> keep;
  keep.push_back(std::make_unique<std::vector<uint8_t>>(img));
  return gba::mp2k_detect(keep.back()->data(), keep.back()->size());
}

TEST(Detect, ForgedCodeWindowHasTheDriverChecksum) {
  const std::vector<uint8_t> w = code_window();
  // crc32 inverts its result at the end, and ~ takes that back to the raw register value.
  EXPECT_EQ(~gba::crc32(w.data(), w.size()), 0xD8158030u);
}

TEST(Detect, LiteralPools) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> build;
    std::vector<std::pair<uint64_t, uint32_t>> hits;
  };
  // An odd address such as 0x03001235 (4n+1) is accepted, while 4n+2 is not. The two out-of-range
  // addresses are multiples of 4, so range alone rules them out.
  const std::vector<Case> cases = {
      {"one pool", [](auto& i) { pool(i, 0x100, 0x03001235); }, {{0x100, 0x03001235}}},
      {"pool at the very end",
       [](auto& i) { pool(i, i.size() - 20, 0x02000000); },
       {{0x1000 - 20, 0x02000000}}},
      {"same RAM address twice",
       [](auto& i) {
         pool(i, 0x100, 0x03001000);
         pool(i, 0x200, 0x03001000);
       },
       {{0x100, 0x03001000}}},
      {"fifth distinct pool ignored",
       [](auto& i) {
         for (uint32_t k = 0; k < 5; ++k) pool(i, 0x100 + 0x40 * k, 0x03000000 + 0x100 * k);
       },
       {{0x100, 0x03000000}, {0x140, 0x03000100}, {0x180, 0x03000200}, {0x1C0, 0x03000300}}},
      {"duplicate after four is skipped too",
       [](auto& i) {
         for (uint32_t k = 0; k < 4; ++k) pool(i, 0x100 + 0x40 * k, 0x03000000 + 0x100 * k);
         pool(i, 0x300, 0x03000000);
       },
       {{0x100, 0x03000000}, {0x140, 0x03000100}, {0x180, 0x03000200}, {0x1C0, 0x03000300}}},
      {"RAM address of the form 4n+2", [](auto& i) { pool(i, 0x100, 0x03001002); }, {}},
      {"RAM address outside work RAM", [](auto& i) { pool(i, 0x100, 0x04000000); }, {}},
      {"RAM address below work RAM", [](auto& i) { pool(i, 0x100, 0x01FFFFFC); }, {}},
      {"wrong identifying word", [](auto& i) { pool(i, 0x100, 0x03001000, 0x68736D54); }, {}},
      {"unaligned pool", [](auto& i) { pool(i, 0x102, 0x03001000); }, {}},
      {"wrong sound register",
       [](auto& i) {
         pool(i, 0x100, 0x03001000);
         put32(i, 0x10C, 0x04000008);
       },
       {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img(0x1000);
    c.build(img);
    const auto hits = detect(img);
    ASSERT_EQ(hits.size(), c.hits.size()) << c.name;
    for (size_t k = 0; k < hits.size(); ++k) {
      EXPECT_EQ(hits[k].sound_main_off, c.hits[k].first) << c.name;
      EXPECT_EQ(hits[k].sound_main_ram, c.hits[k].second) << c.name;
    }
  }
}

TEST(Detect, CodeScan) {
  struct Case {
    const char* name;
    size_t size;
    std::function<void(std::vector<uint8_t>&)> build;
    std::vector<std::pair<uint64_t, uint32_t>> hits;
  };
  const std::vector<Case> cases = {
      {"window at an even offset",
       0x1000,
       [](auto& i) { plant_code(i, 0x532, 0x03007000); },
       {{0x532, 0x03007000}}},
      {"window at an odd offset is not looked at",
       0x1000,
       [](auto& i) { plant_code(i, 0x533, 0x03007000); },
       {}},
      {"first match ends the scan even without a RAM word",
       0x1000,
       [](auto& i) {
         // 0x08000000 is not work RAM, so this window gives no hit; had the scan gone on, 0x600
         // would have given one.
         plant_code(i, 0x200, 0x08000000);
         plant_code(i, 0x600, 0x03007000);
       },
       {}},
      {"literal pool wins over the code",
       0x1000,
       [](auto& i) {
         // The window comes first in the image yet is not reported, so a pool anywhere takes
         // precedence over code, whatever their order.
         plant_code(i, 0x200, 0x03007000);
         pool(i, 0x800, 0x02001000);
       },
       {{0x800, 0x02001000}}},
      {"word at +116 cut off by the end of the image",
       0x200 + 119,
       [](auto& i) { plant_code(i, 0x200, 0); },
       {}},
      {"word at +116 just fits",
       0x200 + 120,
       [](auto& i) { plant_code(i, 0x200, 0x02000010); },
       {{0x200, 0x02000010}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> img(c.size);
    for (size_t k = 0; k < img.size(); ++k) img[k] = static_cast<uint8_t>(k * 131 + 7);
    c.build(img);
    const auto hits = detect(img);
    ASSERT_EQ(hits.size(), c.hits.size()) << c.name;
    for (size_t k = 0; k < hits.size(); ++k) {
      EXPECT_EQ(hits[k].sound_main_off, c.hits[k].first) << c.name;
      EXPECT_EQ(hits[k].sound_main_ram, c.hits[k].second) << c.name;
    }
  }
}

TEST(Detect, ShortOrMissingImagesHaveNoHits) {
  std::vector<uint8_t> img(19);
  EXPECT_TRUE(gba::mp2k_detect(nullptr, 0x1000).empty());
  EXPECT_TRUE(gba::mp2k_detect(img.data(), img.size()).empty());
  img.resize(20);
  pool(img, 0, 0x03001000);
  EXPECT_EQ(detect(img).size(), 1u);
}

TEST(Detect, CacheIsKeyedByImageAndLength) {
  std::vector<uint8_t> img(0x800);
  pool(img, 0x40, 0x03001000);
  // Calls mp2k_detect directly, since detect() would copy the image to a new address and miss the
  // cache.
  ASSERT_EQ(gba::mp2k_detect(img.data(), img.size()).size(), 1u);
  // The same image is not scanned again ...
  pool(img, 0x80, 0x03002000);
  EXPECT_EQ(gba::mp2k_detect(img.data(), img.size()).size(), 1u);
  // ... but the same pointer with another length is.
  EXPECT_EQ(gba::mp2k_detect(img.data(), img.size() - 4).size(), 2u);
}

TEST(MemView, AddressesMapByTheirTopByte) {
  World w;
  w.rom[0x10] = 0xA1;
  w.ewram[0x3FFFF] = 0xB2;
  w.iwram[0x7FFC] = 0x11;
  w.iwram[0x7FFD] = 0x22;
  w.iwram[0x7FFE] = 0x33;
  w.iwram[0x7FFF] = 0x44;
  const gba::MemView v = w.view();
  struct Case {
    uint32_t address;
    bool ok;
    uint8_t value;
  };
  // 0x027FFFFF masks to EWRAM offset 0x3FFFF and 0x03FFFFFC to IWRAM offset 0x7FFC, so both reach
  // mirrored bytes. 0x0E000010 would give image offset 0x10 under the cartridge mask, yet is
  // refused for its top byte.
  const Case cases[] = {
      {0x08000010, true, 0xA1}, {0x0A000010, true, 0xA1}, {0x0C000010, true, 0xA1},
      {0x0D000010, false, 0},  // offset 0x1000010: past the end of the image
      {0x09FF0010, false, 0},  // past the end of the 64 KiB image
      {0x0E000010, false, 0},   {0x0203FFFF, true, 0xB2}, {0x027FFFFF, true, 0xB2},
      {0x03FFFFFC, true, 0x11}, {0x04000000, false, 0},   {0x00000010, false, 0},
  };
  for (const Case& c : cases) {
    uint8_t b = 0;
    EXPECT_EQ(v.u8(c.address, b), c.ok) << std::hex << c.address;
    if (c.ok) {
      EXPECT_EQ(b, c.value) << std::hex << c.address;
    }
  }
  uint32_t word = 0;
  ASSERT_TRUE(v.u32(0x03007FFC, word));
  EXPECT_EQ(word, 0x44332211u);
  // Mirroring applies to the start address alone: a read that crosses the end fails instead of
  // wrapping to offset 0.
  EXPECT_FALSE(v.u32(0x03007FFD, word));  // runs past the end of IWRAM
  // The whole image is the longest slice from offset 0; from offset 1 the same length ends one
  // byte too late.
  EXPECT_NE(v.slice(0x08000000, 0x10000), nullptr);
  EXPECT_EQ(v.slice(0x08000001, 0x10000), nullptr);
  EXPECT_EQ(v.slice(0x08000000, ~uint64_t{0}), nullptr);
  gba::MemView empty;
  EXPECT_EQ(empty.slice(0x03000000, 1), nullptr);
}

}  // namespace
}  // namespace shadow_test
