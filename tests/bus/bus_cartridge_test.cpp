// Cartridge-space routing: image reads with their bounds and aliases, the
// open-bus pattern, the read overrides, GPIO, EEPROM, mapper registers and
// the save window.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "gba/gba_bus.h"

namespace {

using bus_test::image_half;
using bus_test::make_bus;
using bus_test::patterned_image;

TEST(BusCartridge, ImageReadsAndWindowsAlias) {
  auto bus = make_bus();
  const auto image = patterned_image(16u << 20);
  bus->set_rom(image.data(), image.size());
  const uint32_t first_word = image_half(image, 0) | (uint32_t{image_half(image, 2)} << 16);
  for (uint32_t window : {0x08000000u, 0x0A000000u, 0x0C000000u}) {
    EXPECT_EQ(bus->read32(window), first_word) << std::hex << window;
    EXPECT_EQ(bus->read16(window + 0x123456), image_half(image, 0x123456));
    EXPECT_EQ(bus->read8(window + 0xFFFFFF), image[0xFFFFFF]);
  }
  // The second 16 MiB of each 32 MiB window lies past this image.
  EXPECT_EQ(bus->read16(0x09000000), (0x1000000u >> 1) & 0xFFFF);
  EXPECT_EQ(bus->unmapped_count, 0u);
}

TEST(BusCartridge, PastTheImageTheBusReturnsTheHalfwordAddress) {
  auto bus = make_bus();
  const auto image = patterned_image(0x100);
  bus->set_rom(image.data(), image.size());
  struct Row {
    uint32_t address;
    int width;
    uint32_t value;
  };
  const Row rows[] = {
      {0x08000100, 2, 0x0080},     {0x08000102, 2, 0x0081},     {0x081FFFFE, 2, 0xFFFF},
      {0x08200000, 2, 0x0000},     {0x09FFFFFE, 2, 0xFFFF},     {0x08000100, 4, 0x00810080},
      {0x0801FFFC, 4, 0xFFFFFFFE}, {0x0803FFFE, 4, 0x0000FFFF}, {0x08000200, 1, 0x00},
      {0x08000301, 1, 0x01},       {0x08020201, 1, 0x01},       {0x080000FE, 4, 0x0080007F},
  };
  for (const Row& row : rows) {
    uint32_t got = 0;
    if (row.width == 1) got = bus->read8(row.address);
    if (row.width == 2) got = bus->read16(row.address);
    if (row.width == 4) got = bus->read32(row.address);
    EXPECT_EQ(got, row.value) << std::hex << row.address << " width " << row.width;
  }
  // No image at all behaves the same way.
  auto empty = make_bus();
  EXPECT_EQ(empty->read16(0x08000010), 0x0008u);
  EXPECT_EQ(bus->unmapped_count + empty->unmapped_count, 0u);
}

int g_override16_calls = 0;
int g_override32_calls = 0;

int replace16(uint32_t address, uint16_t value, uint16_t* result) {
  ++g_override16_calls;
  if (address != 0x08000010) return 0;
  *result = static_cast<uint16_t>(value ^ 0xFFFF);
  return 1;
}

int replace32(uint32_t address, uint32_t value, uint32_t* result) {
  ++g_override32_calls;
  if (address != 0x0A000020) return 0;
  *result = value + 1;
  return 1;
}

TEST(BusCartridge, ReadOverridesApplyOnlyToImageReads) {
  auto bus = make_bus();
  const auto image = patterned_image(0x100);
  bus->set_rom(image.data(), image.size());
  gba::g_rom_read16_override = replace16;
  gba::g_rom_read32_override = replace32;
  g_override16_calls = g_override32_calls = 0;

  EXPECT_EQ(bus->read16(0x08000010), image_half(image, 0x10) ^ 0xFFFF);
  EXPECT_EQ(bus->read16(0x08000012), image_half(image, 0x12));  // hook declined
  const uint32_t word = image_half(image, 0x20) | (uint32_t{image_half(image, 0x22)} << 16);
  EXPECT_EQ(bus->read32(0x0A000020), word + 1);
  EXPECT_EQ(g_override16_calls, 2);
  EXPECT_EQ(g_override32_calls, 1);
  // Not consulted for 8-bit reads, open-bus reads or the prefetch value.
  EXPECT_EQ(bus->read8(0x08000010), image[0x10]);
  EXPECT_EQ(bus->read16(0x08000200), 0x100u);
  EXPECT_EQ(bus->prefetch_word(0x08000008, true), image_half(image, 0x0C) * 0x10001u);
  EXPECT_EQ(g_override16_calls, 2);
  EXPECT_EQ(g_override32_calls, 1);

  gba::g_rom_read16_override = nullptr;
  gba::g_rom_read32_override = nullptr;
}

class ActiveGpioDevice : public gba::GpioDevice {
 public:
  bool gpio_active() const override { return true; }
  void gpio_write(uint8_t) override {}
  int32_t gpio_drive(uint8_t) const override { return -1; }
};

TEST(BusCartridge, GpioRegistersAppearOnlyWhileThePortIsActive) {
  auto bus = make_bus();
  const auto image = patterned_image(0x200);
  bus->set_rom(image.data(), image.size());
  // Inactive port: the registers are image bytes and writes are unmapped.
  bus->write8(0x080000C8, 1);
  EXPECT_EQ(bus->unmapped_count, 1u);
  EXPECT_EQ(bus->read16(0x080000C8), image_half(image, 0xC8));

  ActiveGpioDevice device;
  bus->gpio.attach(&device);
  bus->write16(0x080000C6, 0x0F05);  // only the low byte reaches the register
  EXPECT_EQ(bus->gpio.direction, 0x5);
  EXPECT_EQ(bus->read16(0x080000C6), image_half(image, 0xC6));  // reads still disabled
  bus->write32(0x080000C8, 0xFFFFFF01);  // a word write reaches only 0xC4-0xC6
  EXPECT_EQ(bus->unmapped_count, 2u);
  EXPECT_EQ(bus->gpio.read_enable, 0);
  bus->write16(0x080000C8, 0xFF01);
  EXPECT_EQ(bus->unmapped_count, 2u);
  ASSERT_EQ(bus->gpio.read_enable, 1);
  EXPECT_EQ(bus->read16(0x080000C6), 0x0005u);
  EXPECT_EQ(bus->read8(0x080000C8), 1u);
  EXPECT_EQ(bus->read8(0x080000C9), 0u);
  EXPECT_EQ(bus->read32(0x080000C4), 0x00050000u | bus->gpio.read_data());
  // A 32-bit read at 0xC8 and a 16-bit read at 0xC9 run past the port.
  const uint32_t c8_word = image_half(image, 0xC8) | (uint32_t{image_half(image, 0xCA)} << 16);
  EXPECT_EQ(bus->read32(0x080000C8), c8_word);
  EXPECT_EQ(bus->read8(0x080000CA), image[0xCA]);
  // The port answers in every cartridge window.
  EXPECT_EQ(bus->read8(0x0C0000C6), 5u);
}

TEST(BusCartridge, EepromWindowCarriesOneSerialBit) {
  auto bus = make_bus();
  const auto image = patterned_image(0x100);
  bus->set_rom(image.data(), image.size());
  EXPECT_EQ(bus->read16(0x0D000000), 0u);  // no EEPROM: open-bus pattern of offset 0x1000000
  bus->save.eeprom_enabled = true;
  EXPECT_EQ(bus->read8(0x0D000000), 1u);
  EXPECT_EQ(bus->read16(0x0DFFFF00), 1u);
  EXPECT_EQ(bus->read32(0x0D000004), 1u);
  EXPECT_EQ(bus->read16(0x0C000010), image_half(image, 0x10));
  bus->write16(0x0D000000, 1);
  EXPECT_EQ(bus->unmapped_count, 0u);
  bus->write16(0x0C000000, 1);
  EXPECT_EQ(bus->unmapped_count, 1u);
}

TEST(BusCartridge, MapperRegistersTakeOnlyWideWrites) {
  auto bus = make_bus();
  const auto image = patterned_image(0x100);
  bus->set_rom(image.data(), image.size());
  bus->write16(0x08800100, 1);  // mapper off: nothing there
  EXPECT_EQ(bus->unmapped_count, 1u);
  bus->matrix.enabled = true;
  bus->write16(0x08800100, 1);
  bus->write32(0x0A800104, 2);
  EXPECT_EQ(bus->unmapped_count, 1u);
  bus->write8(0x08800100, 1);
  EXPECT_EQ(bus->unmapped_count, 2u);
}

TEST(BusCartridge, SaveWindowWithoutBackupMemoryIsUnmapped) {
  auto bus = make_bus();
  // Without a backup chip the save bus floats high (a cartridge test checks it).
  EXPECT_EQ(bus->read8(0x0E000000), 0xFFu);
  EXPECT_EQ(bus->read32(0x0E008000), 0xFFFFFFFFu);
  bus->write8(0x0E000000, 0x12);
  EXPECT_EQ(bus->unmapped_count, 3u);
  // With SRAM the one byte is repeated on every lane and writes are taken.
  bus->save.sram_enabled = true;
  const uint8_t b = bus->read8(0x0E000001);
  EXPECT_EQ(bus->read16(0x0E000001), b * 0x101u);
  EXPECT_EQ(bus->read32(0x0E000001), b * 0x01010101u);
  bus->write32(0x0E000000, 0x12345678);
  EXPECT_EQ(bus->unmapped_count, 3u);
}

}  // namespace
