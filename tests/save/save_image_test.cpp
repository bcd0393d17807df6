// The raw save-file image: what the session loads from and writes to the
// .sav file.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gba/gba_save.h"

namespace {

using gba::GbaSave;

// A memory type to run the image tests on: configure sets up a fresh GbaSave, and size is the
// length its image must then have.
struct Kind {
  const char* name;
  std::function<void(GbaSave&)> configure;
  size_t size;
};

const Kind kKinds[] = {
    {"sram32", [](GbaSave& s) { s.configure_sram(0x8000); }, 0x8000},
    {"sram64", [](GbaSave& s) { s.configure_sram(0x10000); }, 0x10000},
    {"flash64", [](GbaSave& s) { s.configure_flash(0x10000); }, 0x10000},
    {"flash128", [](GbaSave& s) { s.configure_flash(0x20000); }, 0x20000},
    {"eeprom512", [](GbaSave& s) { s.configure_eeprom(512); }, 512},
    {"eeprom8k", [](GbaSave& s) { s.configure_eeprom(8192); }, 8192},
};

// Bytes run 3, 10, 17 and so on modulo 256, repeating after 256 entries. A shorter pattern is the
// beginning of a longer one.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(SaveImage, RoundTripShortAndLongFiles) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    GbaSave s;
    k.configure(s);
    // A newly configured memory reads as erased, 0xFF throughout.
    EXPECT_EQ(s.contents(), std::vector<uint8_t>(k.size, 0xFF));

    const std::vector<uint8_t> full = pattern(k.size);
    ASSERT_TRUE(s.load_contents(full.data(), full.size()));
    EXPECT_EQ(s.contents(), full);

    // A short file fills the beginning; the rest reads erased.
    const std::vector<uint8_t> part = pattern(k.size / 4);
    // This load goes over the full pattern, so the old bytes past the quarter must really be
    // replaced. For eeprom512, 128 bytes come from the file and 384 become 0xFF.
    ASSERT_TRUE(s.load_contents(part.data(), part.size()));
    std::vector<uint8_t> want(k.size, 0xFF);
    std::copy(part.begin(), part.end(), want.begin());
    EXPECT_EQ(s.contents(), want);

    // A longer file is refused and the memory keeps what it had.
    const std::vector<uint8_t> too_long = pattern(k.size + 1);
    EXPECT_FALSE(s.load_contents(too_long.data(), too_long.size()));
    EXPECT_EQ(s.contents(), want);

    // A null pointer is refused when a length is claimed but accepted with length 0, which erases
    // the memory.
    EXPECT_FALSE(s.load_contents(nullptr, 1));
    EXPECT_TRUE(s.load_contents(nullptr, 0));  // an empty file: all erased
    EXPECT_EQ(s.contents(), std::vector<uint8_t>(k.size, 0xFF));
  }
}

TEST(SaveImage, LoadClearsDirtyAndKeepsTheWriteCount) {
  GbaSave s;
  s.configure_flash(0x20000);
  // The three writes form one command, and the bank number follows as a fourth write to address 0.
  // They and the commands below leave bank, identification mode and command state all away from
  // their defaults before the load.
  s.flash_write(0x5555, 0xAA);
  s.flash_write(0x2AAA, 0x55);
  s.flash_write(0x5555, 0xB0);
  s.flash_write(0x0000, 0x01);  // bank 1 selected
  s.flash_write(0x5555, 0xAA);
  s.flash_write(0x2AAA, 0x55);
  s.flash_write(0x5555, 0x90);  // identification mode
  s.flash_write(0x5555, 0xAA);  // half-way through a command
  const std::vector<uint8_t> image = pattern(0x8000);
  ASSERT_TRUE(s.load_contents(image.data(), image.size()));
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(s.write_count, 0u);
  EXPECT_EQ(s.flash_bank, 0);
  EXPECT_FALSE(s.flash_id_mode);
  EXPECT_EQ(s.flash_state, GbaSave::kFlashIdle);
  // This read returns file data only if the load reset both the bank and identification mode; the
  // image covers just the first 0x8000 bytes, inside bank 0.
  EXPECT_EQ(s.flash_read(0x10), image[0x10]);

  GbaSave e;
  e.configure_eeprom(512);
  // Two bits of an unfinished request are pending here. Loading must drop them, or the next
  // request would be framed from the wrong bit.
  e.eeprom_write_bit(1);
  e.eeprom_write_bit(1);
  ASSERT_TRUE(e.load_contents(image.data(), 512));
  EXPECT_TRUE(e.eeprom_bits.empty());
}

TEST(SaveImage, StoreContentsMarksOnlyRealChanges) {
  GbaSave s;
  s.configure_sram(0x8000);
  const std::vector<uint8_t> same(0x100, 0xFF);
  // Storing 0xFF over erased memory changes no byte, so it succeeds without marking the save dirty
  // or counting a write.
  EXPECT_TRUE(s.store_contents(same.data(), same.size()));
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(s.write_count, 0u);

  std::vector<uint8_t> changed(0x100, 0x00);
  // Writing the array directly bypasses the dirty flag and the write count. It puts a marker past
  // the 0x100 bytes about to be stored.
  s.sram[0x200] = 0x42;
  EXPECT_TRUE(s.store_contents(changed.data(), changed.size()));
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(s.write_count, 1u);  // one store, however many bytes
  EXPECT_EQ(s.sram[0xFF], 0x00);
  EXPECT_EQ(s.sram[0x200], 0x42);  // the rest is left as it was

  const std::vector<uint8_t> too_long(0x8001, 0);
  EXPECT_FALSE(s.store_contents(too_long.data(), too_long.size()));
  // Unlike load_contents, store_contents refuses a null pointer even with length 0.
  EXPECT_FALSE(s.store_contents(nullptr, 0));
  EXPECT_EQ(s.write_count, 1u);

  GbaSave none;
  EXPECT_FALSE(none.store_contents(same.data(), 1));
}

TEST(SaveImage, PerTechnologyAccessorsAndNoTechnology) {
  GbaSave none;
  EXPECT_TRUE(none.contents().empty());
  const uint8_t byte = 0;
  EXPECT_FALSE(none.load_contents(&byte, 1));
  EXPECT_FALSE(none.load_sram_bytes(&byte, 1));
  EXPECT_FALSE(none.load_flash_bytes(&byte, 1));
  EXPECT_FALSE(none.load_eeprom_bytes(&byte, 1));

  GbaSave e;
  e.configure_eeprom(512);
  EXPECT_EQ(e.eeprom_bytes().size(), 512u);
  EXPECT_TRUE(e.sram_bytes().empty());
  EXPECT_TRUE(e.flash_bytes().empty());
  // A loader for a technology that is not enabled fails, even though one byte would fit in the
  // EEPROM.
  EXPECT_FALSE(e.load_sram_bytes(&byte, 1));
  const std::vector<uint8_t> big(513, 0);
  EXPECT_FALSE(e.load_eeprom_bytes(big.data(), big.size()));
}

TEST(SaveImage, ConfigureLikeCopiesKindAndSize) {
  GbaSave learnt;
  learnt.configure_eeprom(8192);
  // Nine units are 2 command bits, 6 address bits and 1 closing bit. The copy must take over this
  // learnt 512-byte size, not the 8192 first configured.
  learnt.eeprom_observe_request_length(9);  // the game showed a 4 Kbit part
  GbaSave copy;
  copy.configure_like(learnt);
  EXPECT_TRUE(copy.eeprom_enabled);
  EXPECT_EQ(copy.eeprom_size, 512u);
  EXPECT_EQ(copy.eeprom_addr_bits, 6u);

  GbaSave flash;
  flash.configure_flash(0x10000);
  GbaSave f;
  f.configure_like(flash);
  EXPECT_TRUE(f.flash_enabled);
  EXPECT_EQ(f.flash_size, 0x10000u);
  EXPECT_EQ(f.flash_device, 0x1C);

  GbaSave sram;
  sram.configure_sram(0x10000);
  GbaSave s;
  s.configure_like(sram);
  EXPECT_EQ(s.sram_size, 0x10000u);

  // Copying from an unconfigured save is allowed and leaves the target with no memory type
  // enabled.
  GbaSave empty, target;
  target.configure_like(empty);
  EXPECT_FALSE(target.sram_enabled || target.flash_enabled || target.eeprom_enabled);
}

}  // namespace
