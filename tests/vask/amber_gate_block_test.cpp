// The imported data block built from a synthetic earlier-game image with
// tiny text trees: its header and sections, the text tables, the hero
// slots from the save, the pointer list and relocation, and its placement
// by the information block writer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "amber_gate.h"
#include "amber_gate_fixture.h"
#include "host_ram_layout.h"
#include "runtime/memory_access.h"
#include "vask_entry.h"
#include "vask_test_support.h"

namespace {

namespace fs = std::filesystem;
using amber_test::LsbBits;
using amber_test::Rom;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPackages = 0x0832EBA4;
constexpr uint32_t kPackageA = 0x08400000;  // languages 0, 2, 3, 4
constexpr uint32_t kPackageB = 0x08410000;  // language 1: a cyclic tree
constexpr uint32_t kLongText = 0x30;        // never reaches an end leaf

uint32_t get32(const Bytes& b, uint32_t at) {
  return uint32_t{b.at(at)} | (uint32_t{b.at(at + 1)} << 8) | (uint32_t{b.at(at + 2)} << 16) |
         (uint32_t{b.at(at + 3)} << 24);
}

// Tree of package A: bit 0 -> 'A'; bit 1 -> node 0x101, whose bit 0 ends
// the string and bit 1 gives 'B'. Bits per character: A = 0, B = 11, end = 10.
Bytes encodeA(const std::string& text, bool end = true) {
  LsbBits bits;
  for (char c : text) {
    if (c == 'A') {
      bits.bit(0);
    } else {
      bits.bit(1);
      bits.bit(1);
    }
  }
  if (end) {
    bits.bit(1);
    bits.bit(0);
  }
  return bits.bytes;
}

// The text of each identifier that has one in package A.
std::string textFor(uint32_t id) {
  std::string text;
  for (uint32_t i = 0; i < 1 + id % 5; ++i) text += (id >> i) & 1 ? 'B' : 'A';
  return text;
}

struct Image {
  Rom rom{vask::kAmberGateImageBytes};
  std::set<uint32_t> ids;
};

// Records naming identifiers 0x20 and 0x21 (0x20 in two tables) and 2000,
// and zeros elsewhere (identifier 0); two text packages.
Image syntheticImage() {
  Image image;
  Rom& rom = image.rom;
  rom.put16(0x080504F0, 0x20);
  rom.put8(0x080504F2, 0x99);  // passed on unchanged
  rom.put16(0x080504F0 + 16, 0x21);
  rom.put16(0x08050E70 + 16 * 3, 0x20);
  rom.put16(0x08051660 + 16 * 57, 2000);
  rom.put16(0x080504F0 + 16 * 2, kLongText);
  image.ids = {0, 0x20, 0x21};
  for (auto [a, b] : {std::pair<uint32_t, uint32_t>{0x12, 0x17}, {0x10F, 0x146}, {0x159, 0x19E}}) {
    for (uint32_t id = a; id <= b; ++id) image.ids.insert(id);
  }
  image.ids.insert(kLongText);

  for (uint32_t package : {0u, 2u, 3u, 4u, 5u}) {
    rom.put32(kPackages + 4 * package, package == 2 ? kPackageB : kPackageA);
  }
  // Package A: tree at +4, offset list at +0x100, bit streams from +0x2000.
  rom.put32(kPackageA, 0x100);
  rom.put16(kPackageA + 4, 'A');
  rom.put16(kPackageA + 6, 0x101);
  rom.put16(kPackageA + 8, 0);
  rom.put16(kPackageA + 10, 'B');
  uint32_t stream = 0x2000;
  for (uint32_t id = 0; id < 1610; ++id) {
    rom.put32(kPackageA + 0x100 + 4 * id, stream);
    const Bytes bits = id == kLongText ? Bytes{} : encodeA(textFor(id));
    rom.put(kPackageA + stream, bits);
    stream += static_cast<uint32_t>(bits.size()) + 1;
  }
  // kLongText's stream is all zero bits: 'A' for ever.
  rom.put32(kPackageA + 0x100 + 4 * kLongText, 0x9000);
  // Package B: both children of node 0x100 lead back to it.
  rom.put32(kPackageB, 0x100);
  rom.put16(kPackageB + 4, 0x100);
  rom.put16(kPackageB + 6, 0x100);
  return image;
}

class VaskAmberGateBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    vask::amberGateResetForTesting();
    velantric::RunOptions options;
    vask::registerGameLayer(vask::Edition::kExpanded, options);
    vask_test::clearEngineVariables(env_);
    vask_test::clearOptions();
    env_.set("VASK_PC_AMBER_GATE_SAV", nullptr);
  }
  void TearDown() override { vask::amberGateResetForTesting(); }

  // Builds from `image` as if accepted at folder/x.gba; the log.
  std::string build(const Bytes& image) {
    ::testing::internal::CaptureStderr();
    vask::amberGateBuildForTesting(image, folder_.path() / "x.gba");
    return ::testing::internal::GetCapturedStderr();
  }
  static const Image& image() {
    static const Image built = syntheticImage();
    return built;
  }

  test_support::EnvOverride env_;
  mods_fixture::TempDir folder_;
};

std::string stringAt(const Bytes& block, uint32_t at) {
  std::string text;
  while (block.at(at) != 0) text += static_cast<char>(block[at++]);
  return text;
}

TEST_F(VaskAmberGateBlock, HeaderRecordsAndTexts) {
  build(image().rom.bytes);
  const Bytes block = vask::amberGateBlockAt(0);
  ASSERT_EQ(block.size(), vask::amberGateBlockSize());
  ASSERT_EQ(block.size() % 4, 0u);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "AGD1");
  const struct {
    uint32_t field, value;
  } counts[] = {{0x08, 152}, {0x10, 127}, {0x18, 58}, {0x1C, 1610}, {0x38, 4}, {0x48, 16}};
  for (const auto& c : counts) EXPECT_EQ(get32(block, c.field), c.value) << std::hex << c.field;

  // The record tables follow the header unchanged.
  EXPECT_EQ(get32(block, 0x04), 76u);
  const uint32_t sizes[] = {152 * 16, 127 * 16, 58 * 16};
  const uint32_t sources[] = {0x080504F0, 0x08050E70, 0x08051660};
  for (uint32_t t = 0; t < 3; ++t) {
    const uint32_t at = get32(block, 0x04 + 8 * t);
    const auto from = image().rom.bytes.begin() + (sources[t] - vask::kAmberRomBase);
    EXPECT_TRUE(std::equal(from, from + sizes[t], block.begin() + at)) << t;
  }
  EXPECT_EQ(get32(block, 0x0C), 76u + sizes[0]);

  // Each language: one string per identifier of the set, in ascending
  // order, then the table.
  uint32_t strings = get32(block, 0x14) + sizes[2];
  for (uint32_t language = 0; language < 5; ++language) {
    const uint32_t table = get32(block, 0x20 + 4 * language);
    uint32_t expected = strings;
    for (uint32_t id = 0; id < 1610; ++id) {
      const uint32_t entry = get32(block, table + 4 * id);
      if (!image().ids.count(id)) {
        EXPECT_EQ(entry, 0u) << language << " " << id;
        continue;
      }
      ASSERT_EQ(entry, expected) << "language " << language << " id " << id;
      const std::string text = stringAt(block, entry);
      if (language == 1) {
        EXPECT_EQ(text, "") << id;  // the cyclic tree ends every string
      } else if (id == kLongText) {
        EXPECT_EQ(text, std::string(1024, 'A'));
      } else {
        EXPECT_EQ(text, textFor(id)) << id;
      }
      expected += (static_cast<uint32_t>(text.size()) + 1 + 3) / 4 * 4;
    }
    EXPECT_EQ(table, expected) << language;
    strings = table + 1610 * 4;
  }
  EXPECT_EQ(get32(block, 0x34), strings);  // the hero slots
}

TEST_F(VaskAmberGateBlock, PointerFieldsRelocate) {
  build(image().rom.bytes);
  const uint32_t base = 0x12345678;
  const Bytes held = vask::amberGateBlockAt(0);
  const Bytes placed = vask::amberGateBlockAt(base);
  const std::vector<uint32_t>& fields = vask::amberGatePointerFields();
  const std::set<uint32_t> listed(fields.begin(), fields.end());
  EXPECT_EQ(listed.size(), fields.size()) << "a field listed twice";
  for (uint32_t at = 0; at < held.size(); at += 4) {
    if (listed.count(at)) {
      EXPECT_NE(get32(held, at), 0u) << "listed zero field at " << at;
      EXPECT_LT(get32(held, at), held.size()) << "field at " << at;
      EXPECT_EQ(get32(placed, at), get32(held, at) + base) << at;
    } else {
      EXPECT_EQ(get32(placed, at), get32(held, at)) << at;
    }
  }
  for (uint32_t field : {0x04u, 0x0Cu, 0x14u, 0x20u, 0x24u, 0x28u, 0x2Cu, 0x30u, 0x34u, 0x3Cu,
                         0x40u, 0x44u}) {
    EXPECT_TRUE(listed.count(field)) << std::hex << field;
  }
  // Sprite table: the source animation address stays, the record moves.
  const uint32_t sprites = get32(held, 0x44);
  for (uint32_t s = 0; s < 16; ++s) {
    EXPECT_EQ(get32(placed, sprites + 8 * s), vask::kSprites[s].animation);
    const uint32_t record = get32(held, sprites + 8 * s + 4);
    for (uint32_t f = 0; f < 12; f += 4) EXPECT_TRUE(listed.count(record + f)) << s;
  }
  // Icons of this image are all unusable: their entries stay zero.
  const uint32_t icons = get32(held, 0x3C);
  for (uint32_t i = 0; i < 127 * 16; i += 4) EXPECT_EQ(get32(placed, icons + i), 0u);
}

void writeSave(const fs::path& path, const std::vector<Bytes>& slots, size_t size = 512) {
  Bytes working(size, 0);
  for (size_t k = 0; k < slots.size(); ++k) {
    std::copy(slots[k].begin(), slots[k].end(), working.begin() + 0x20 + 120 * static_cast<long>(k));
  }
  Bytes file(size, 0);
  for (size_t i = 0; i < size; ++i) file[i] = working[(i ^ 7) < size ? i ^ 7 : i];
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<long>(file.size()));
}

// 60 words summing to `sum` modulo 65,536 with a recognisable first word.
Bytes heroSlot(uint16_t first, uint16_t sum = 0) {
  Bytes slot(120, 0);
  slot[0] = static_cast<uint8_t>(first);
  slot[1] = static_cast<uint8_t>(first >> 8);
  const auto last = static_cast<uint16_t>(sum - first);
  slot[118] = static_cast<uint8_t>(last);
  slot[119] = static_cast<uint8_t>(last >> 8);
  return slot;
}

TEST_F(VaskAmberGateBlock, HeroSlotsFromTheSave) {
  // Slot 0 valid, slot 1 summing to 1, slot 2 all zero, slot 3 valid.
  writeSave(folder_.path() / "x.sav",
            {heroSlot(0x1234), heroSlot(0x0101, 1), Bytes(120, 0), heroSlot(0xBEEF)});
  const std::string log = build(image().rom.bytes);
  EXPECT_EQ(log, "[vask] The Amber Gate save: " + (folder_.path() / "x.sav").string() +
                     ", 2 hero(es)\n");
  const Bytes block = vask::amberGateBlockAt(0);
  const uint32_t heroes = get32(block, 0x34);
  const Bytes expected[] = {heroSlot(0x1234), Bytes(120, 0), Bytes(120, 0), heroSlot(0xBEEF)};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(std::equal(expected[k].begin(), expected[k].end(), block.begin() + heroes + 120 * k))
        << k;
  }
}

TEST_F(VaskAmberGateBlock, InfoBlockPlacesTheBlockWhenItsMagicIsMissing) {
  build(image().rom.bytes);
  vask_test::ActiveBus bus;
  ::testing::internal::CaptureStderr();
  vask::applyPcSettings();
  ::testing::internal::GetCapturedStderr();
  const uint32_t at = vask::g_layout.amberGateBlock;
  ASSERT_NE(at, 0u);
  EXPECT_NE(vask::g_layout.legacyTables, 0u);
  vask::writeInfoBlock();
  EXPECT_EQ(bus_read_u32(vask::kHostRamBase + 0x28), at);
  const Bytes placed = vask::amberGateBlockAt(at);
  auto guest = [&] {
    Bytes out(placed.size());
    for (uint32_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(bus_read_u8(at + i));
    return out;
  };
  EXPECT_EQ(guest(), placed);

  // With the magic in place a second write leaves the block alone ...
  bus_write_u32(at + 0x40, 0xDEADBEEF);
  vask::writeInfoBlock();
  EXPECT_EQ(bus_read_u32(at + 0x40), 0xDEADBEEFu);
  // ... and without it the whole block is written again.
  bus_write_u32(at, 0);
  vask::writeInfoBlock();
  EXPECT_EQ(guest(), placed);
}

TEST_F(VaskAmberGateBlock, NoImageNoBlock) {
  vask_test::ActiveBus bus;
  ::testing::internal::CaptureStderr();
  vask::applyPcSettings();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(vask::amberGateBlockSize(), 0u);
  EXPECT_EQ(vask::g_layout.amberGateBlock, 0u);
  EXPECT_TRUE(vask::amberGateBlockAt(0x12000000).empty());
  vask::writeInfoBlock();
  EXPECT_EQ(bus_read_u32(vask::kHostRamBase + 0x28), 0u);
  // Nothing was written past the information block.
  for (uint32_t at = vask::kHostRamBase + vask::kInfoBlockReserve;
       at < vask::kHostRamBase + vask::kInfoBlockReserve + 0x20000; at += 4) {
    ASSERT_EQ(bus_read_u32(at), 0u) << std::hex << at;
  }
  vask::amberGateWrite(vask::kHostRamBase + vask::kInfoBlockReserve);
  EXPECT_EQ(bus_read_u32(vask::kHostRamBase + vask::kInfoBlockReserve), 0u);
}

}  // namespace

#ifdef VASK_AMBER_GATE_IMAGE
namespace {

// The project's own earlier-game image, accepted by the build's digest and
// code: everything its generator packed decodes again.
TEST_F(VaskAmberGateBlock, TheProjectsOwnImage) {
  env_.set("VASK_PC_AMBER_GATE_ROM", VASK_AMBER_GATE_IMAGE);
  env_.set("VASK_PC_AMBER_GATE_SAV", VASK_AMBER_GATE_SAVE);
  ::testing::internal::CaptureStderr();
  vask::amberGateFindFrom({"vask-expanded"}, folder_.path());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(std::string("[vask] The Amber Gate save: ") + VASK_AMBER_GATE_SAVE +
                     ", 2 hero(es)\n"),
            std::string::npos)
      << log;
  const Bytes block = vask::amberGateBlockAt(0);
  ASSERT_GT(block.size(), 76u) << log;
  const char* const titles[] = {"HEROES OF THE AMBER GATE", "DIE HELDEN DES BERNSTEINTORS",
                                "LES HEROS DE LA PORTE", "LOS HEROES DE LA PUERTA",
                                "GLI EROI DELLA PORTA"};
  for (uint32_t language = 0; language < 5; ++language) {
    const uint32_t table = get32(block, 0x20 + 4 * language);
    EXPECT_EQ(stringAt(block, get32(block, table + 4 * 0x12)), titles[language]);
    EXPECT_EQ(get32(block, table + 4 * 0x11), 0u);
  }
  EXPECT_EQ(stringAt(block, get32(block, get32(block, 0x20) + 4 * 0x230)), "TEXT 230");
  // Every icon converted; its gem (index 2 + i % 6) is at the centre.
  const uint32_t icons = get32(block, 0x3C);
  for (uint32_t i = 0; i < 127; ++i) {
    const uint32_t tiles = get32(block, icons + 16 * i);
    ASSERT_NE(tiles, 0u) << i;
    const Bytes picture(block.begin() + tiles, block.begin() + tiles + 384);
    EXPECT_EQ(amber_test::pixelAt(picture, 32, 15, 15), 2 + i % 6) << i;
    EXPECT_EQ(amber_test::pixelAt(picture, 32, 3, 12), 0) << i;  // background removed
  }
  // Portraits: the face's skin (reference colour 3) in the middle.
  const uint32_t portraits = get32(block, 0x40);
  const vask::PortraitColourMap map = vask::portraitColourMap([] {
    vask::AmberPalette p{};
    for (uint16_t c = 1; c < 16; ++c) {
      const uint16_t level = static_cast<uint16_t>(31 - 3 * c);
      p[c] = static_cast<uint16_t>(level | (level << 5) | (level << 10));
    }
    return p;
  }());
  for (uint32_t k = 0; k < 66; ++k) {
    const Bytes picture(block.begin() + portraits + 384 * k, block.begin() + portraits + 384 * (k + 1));
    EXPECT_EQ(amber_test::pixelAt(picture, 32, 16, 16), map[3]) << k;
    EXPECT_EQ(amber_test::pixelAt(picture, 32, 1, 1), 0) << k;
  }
  // Sprites: two frames of 128 pixel bytes each, the second decompressed
  // to the same pixels as the first.
  const uint32_t sprites = get32(block, 0x44);
  for (uint32_t s = 0; s < 16; ++s) {
    const uint32_t record = get32(block, sprites + 8 * s + 4);
    const uint32_t pixels = get32(block, record);
    const uint32_t frames = get32(block, record + 4);
    EXPECT_EQ(frames - pixels, 256u) << s;
    EXPECT_TRUE(std::equal(block.begin() + pixels, block.begin() + pixels + 128,
                           block.begin() + pixels + 128))
        << s;
    EXPECT_EQ(block[record + 12], s < 10 ? s : 1u) << s;
    EXPECT_EQ(block[frames + 6], 2u) << s;
  }
}

}  // namespace
#endif
