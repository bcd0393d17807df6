// Cartridge reads answered from host RAM: the per-actor table literals while
// the pools are enlarged, and the legacy item tables, on a synthetic
// cartridge image with planted literals and item-type records.
#include "rom_literals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/gba_bus.h"
#include "host_ram_layout.h"
#include "vask_test_support.h"

namespace {

constexpr uint32_t kRomBase = 0x08000000;
constexpr uint32_t kImageBytes = 0x70000;
constexpr uint32_t kLegacyBase = 0x12100000;
// Arrays the item-type records point at.
constexpr uint32_t kArrayA = 0x08060000;  // 12-byte entries, named by two fields
constexpr uint32_t kArrayB = 0x08062000;  // 4-byte entries
constexpr uint32_t kArrayC = 0x08063000;  // 28-byte entries

void put32(std::vector<uint8_t>& image, uint32_t address, uint32_t value) {
  std::memcpy(image.data() + (address - kRomBase), &value, 4);
}

std::vector<uint8_t> syntheticImage() {
  std::vector<uint8_t> image(kImageBytes, 0);
  for (uint32_t offset : {0x0874u, 0x096Cu, 0x17B0u}) put32(image, kRomBase + offset, 0x030015E8);
  for (uint32_t offset : {0x0968u, 0x09DCu, 0x2278u, 0xE2A8u})
    put32(image, kRomBase + offset, 0x03002830);
  for (uint32_t offset : {0xD0D0u, 0xD1BCu}) put32(image, kRomBase + offset, 0x03002430);
  put32(image, kRomBase + 0x2120, 0x03002431);  // not the value the literal must hold
  put32(image, kRomBase + 0x3000, 0x03002430);  // the value at an offset not in the list
  for (uint32_t i = 0; i < 192 * 28; i += 4) {
    put32(image, kArrayA + i, 0xA0000000 + i);
    put32(image, kArrayB + i, 0xB0000000 + i);
    put32(image, kArrayC + i, 0xC0000000 + i);
  }
  // Record 0: fields 0 and 8 share array A, field 24 array B; record 3:
  // field 28 array C, field 12 an address outside the cartridge.
  put32(image, vask::kItemTypeTable + 0, kArrayA);
  put32(image, vask::kItemTypeTable + 8, kArrayA);
  put32(image, vask::kItemTypeTable + 24, kArrayB);
  put32(image, vask::kItemTypeTable + 36, 0x1234);  // not a pointer field
  put32(image, vask::kItemTypeTable + 3 * 40 + 28, kArrayC);
  put32(image, vask::kItemTypeTable + 3 * 40 + 12, 0x02001000);
  return image;
}

class VaskRomLiterals : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vask::g_layout;
    vask::legacyItemTablesReset();
    gba::g_rom_read32_override = &vask::pcRomLiterals;
  }
  void TearDown() override {
    gba::g_rom_read32_override = nullptr;
    vask::legacyItemTablesReset();
    vask::g_layout = saved_;
  }
  vask_test::ActiveBus machine_{syntheticImage()};
  vask::HostRamLayout saved_;
};

TEST_F(VaskRomLiterals, TableLiteralsWhilePoolsAreEnlarged) {
  vask::HostRamLayout layout;
  layout.poolsEnlarged = true;
  layout.listA = 0x12011000;
  layout.renderQueue = 0x12011550;
  layout.listC = 0x12011AA0;
  vask::g_layout = layout;
  const struct {
    uint32_t offset;
    uint32_t value;
  } cases[] = {
      {0x0874, layout.listC},       {0x096C, layout.listC},       {0x17B0, layout.listC},
      {0x0968, layout.renderQueue}, {0x09DC, layout.renderQueue}, {0x2278, layout.renderQueue},
      {0xE2A8, layout.renderQueue}, {0xD0D0, layout.listA},       {0xD1BC, layout.listA},
      {0x2120, 0x03002431},  // wrong stored value: unchanged
      {0x3000, 0x03002430},  // right value, other offset: unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bus_read_u32(kRomBase + c.offset), c.value) << std::hex << c.offset;
    // The cartridge's mirror windows read the same literal.
    EXPECT_EQ(bus_read_u32(0x0A000000 + c.offset), c.value) << std::hex << c.offset;
  }
  vask::g_layout.poolsEnlarged = false;
  EXPECT_EQ(bus_read_u32(kRomBase + 0x0874), 0x030015E8u);
}

TEST_F(VaskRomLiterals, LegacyTablesAreCopiedAndRedirected) {
  vask::legacyItemTablesWrite(kLegacyBase);
  const uint32_t infos = vask::legacyItemTablesInfos(kLegacyBase);
  EXPECT_EQ(infos, kLegacyBase + 4096);
  EXPECT_TRUE(vask::legacyItemTablesPresent(kLegacyBase));
  EXPECT_FALSE(vask::legacyItemTablesPresent(kLegacyBase + 16));
  EXPECT_EQ(vask::legacyItemTablesSize(), 311904u);

  // The shared array is copied once: both fields name the same copy.
  const uint32_t copyA = bus_read_u32(infos + 0);
  EXPECT_EQ(bus_read_u32(infos + 8), copyA);
  EXPECT_EQ(copyA, (infos + 600 + 15) & ~15u);
  const uint32_t copyB = bus_read_u32(infos + 24);
  EXPECT_EQ(copyB, copyA + 12 * 256);
  const uint32_t copyC = bus_read_u32(infos + 3 * 40 + 28);
  EXPECT_EQ(copyC, copyB + 4 * 256);
  EXPECT_EQ(bus_read_u32(infos + 3 * 40 + 12), 0x02001000u) << "not a cartridge pointer";
  EXPECT_EQ(bus_read_u32(infos + 36), 0x1234u) << "not a pointer field";
  // 192 entries copied, 64 zeroed.
  EXPECT_EQ(bus_read_u32(copyA), 0xA0000000u);
  EXPECT_EQ(bus_read_u32(copyA + 12 * 192 - 4), 0xA0000000u + 12 * 192 - 4);
  EXPECT_EQ(bus_read_u32(copyA + 12 * 192), 0u);
  EXPECT_EQ(bus_read_u32(copyC + 28 * 192 - 4), 0xC0000000u + 28 * 192 - 4);
  EXPECT_EQ(bus_read_u32(kLegacyBase), 0u);

  // Cartridge reads of these addresses as values are redirected.
  std::vector<uint8_t> image = syntheticImage();
  put32(image, kRomBase + 0x100, vask::kItemTypeTable);
  put32(image, kRomBase + 0x104, vask::kItemTypeTable + 4);
  put32(image, kRomBase + 0x108, kArrayA);
  put32(image, kRomBase + 0x10C, kArrayA + 12);  // into the middle of an array
  put32(image, kRomBase + 0x110, kArrayC);
  put32(image, kRomBase + 0x114, vask::kItemTypeTable + 600);  // just past the table
  machine_.replaceRom(std::move(image));
  const struct {
    uint32_t offset;
    uint32_t value;
  } reads[] = {
      {0x100, infos},        {0x104, infos + 4}, {0x108, copyA},
      {0x10C, kArrayA + 12}, {0x110, copyC},     {0x114, vask::kItemTypeTable + 600},
  };
  for (const auto& r : reads)
    EXPECT_EQ(bus_read_u32(kRomBase + r.offset), r.value) << std::hex << r.offset;

  vask::legacyItemTablesReset();
  EXPECT_EQ(bus_read_u32(kRomBase + 0x108), kArrayA);
  EXPECT_FALSE(vask::legacyItemTablesPresent(kLegacyBase));
}

TEST_F(VaskRomLiterals, BuildReadsTheCartridgeAsItIs) {
  // A cartridge word of the item-type table that holds an address inside
  // the table: rebuilding over an earlier build copies the cartridge's own
  // value, and afterwards a read of it is redirected.
  std::vector<uint8_t> image = syntheticImage();
  put32(image, vask::kItemTypeTable + 4, vask::kItemTypeTable + 4);
  machine_.replaceRom(std::move(image));
  vask::legacyItemTablesWrite(kLegacyBase);
  vask::legacyItemTablesWrite(kLegacyBase);
  const uint32_t infos = vask::legacyItemTablesInfos(kLegacyBase);
  EXPECT_EQ(bus_read_u32(infos + 4), vask::kItemTypeTable + 4);
  EXPECT_EQ(bus_read_u32(kRomBase + (vask::kItemTypeTable + 4 - kRomBase)), infos + 4);
}

}  // namespace
