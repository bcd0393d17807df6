// SRAM and flash as the bus sees them: byte accesses at offsets into the
// 0x0E000000 window.
#include <gtest/gtest.h>

#include "gba/gba_save.h"

namespace {

using gba::GbaSave;

// Drives GbaSave through its byte accessors and compares what they return with the public state
// behind them: the arrays, the dirty flag, the write counter and the flash state. The flash tests
// use helpers that build on each other: unlock sends a two-byte prefix, command adds a command
// byte, and program, select_bank and erase add the operand write. Within a test, chip state
// carries over from one write to the next.
TEST(SaveSram, ConfigureChoosesSize) {
  const struct {
    // In these cases only 0x10000 keeps 64 KiB; both 0x20000 and 0 fall back to 0x8000.
    uint64_t asked, got;
  } cases[] = {{0x10000, 0x10000}, {0x8000, 0x8000}, {0x20000, 0x8000}, {0, 0x8000}};
  for (const auto& c : cases) {
    GbaSave s;
    s.configure_sram(c.asked);
    EXPECT_TRUE(s.sram_enabled);
    EXPECT_EQ(s.sram_size, c.got) << c.asked;
    EXPECT_EQ(s.sram.size(), c.got);
    EXPECT_EQ(s.sram_read(0), 0xFF);
    EXPECT_FALSE(s.eeprom_enabled || s.flash_enabled);
  }
}

TEST(SaveSram, WritesMirrorThroughTheWindow) {
  GbaSave s;
  s.configure_sram(0x8000);
  s.sram_write(0x1000, 0x5A);
  EXPECT_EQ(s.sram_read(0x9000), 0x5A);  // 32 KiB mirrors every 0x8000
  // 0x1FF9000 is 0x3FF * 0x8000 + 0x1000, so it reaches the cell written above.
  EXPECT_EQ(s.sram_read(0x1FF9000), 0x5A);
  s.sram_write(0x8001, 0x11);  // a mirrored write lands in the same cell
  EXPECT_EQ(s.sram[1], 0x11);

  GbaSave big;
  big.configure_sram(0x10000);
  big.sram_write(0x9000, 0x77);
  EXPECT_EQ(big.sram_read(0x1000), 0xFF);  // 64 KiB does not mirror at 32 KiB
  EXPECT_EQ(big.sram_read(0x19000), 0x77);
}

TEST(SaveSram, OnlyChangingWritesCount) {
  GbaSave s;
  s.configure_sram(0x8000);
  s.sram_write(0x10, 0xFF);  // already erased
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(s.write_count, 0u);
  s.sram_write(0x10, 0x01);
  s.sram_write(0x10, 0x01);
  s.sram_write(0x11, 0x02);
  EXPECT_TRUE(s.dirty);
  // The first write to 0x10 and the write to 0x11 change a cell; the repeat of 0x01 does not.
  EXPECT_EQ(s.write_count, 2u);
}

TEST(SaveSram, DisabledTechnologiesAreInert) {
  GbaSave s;
  s.sram_write(0, 1);
  s.flash_write(0x5555, 0xAA);
  s.eeprom_write_bit(1);
  EXPECT_EQ(s.sram_read(0), 0xFF);
  EXPECT_EQ(s.flash_read(0), 0xFF);
  EXPECT_EQ(s.eeprom_read_bit(), 1);
  EXPECT_FALSE(s.dirty);
  EXPECT_TRUE(s.eeprom_bits.empty());
  EXPECT_EQ(s.flash_state, GbaSave::kFlashIdle);
}

// Flash command helpers, offsets as the guest writes them (low 16 bits used).
void unlock(GbaSave& s) {
  // Both bytes and both addresses must match in this order, or the chip drops back to idle and
  // ignores the command that follows.
  s.flash_write(0x5555, 0xAA);
  s.flash_write(0x2AAA, 0x55);
}
void command(GbaSave& s, uint8_t c) {
  unlock(s);
  s.flash_write(0x5555, c);
}
// The 0xA0 command covers a single data byte, after which the chip is idle, so each byte needs its
// own unlock.
void program(GbaSave& s, uint32_t offset, uint8_t value) {
  command(s, 0xA0);
  s.flash_write(offset, value);
}
void select_bank(GbaSave& s, uint8_t bank) {
  command(s, 0xB0);
  s.flash_write(0x0000, bank);
}
// Takes six writes: unlock, 0x80, a second unlock, then `kind` at `offset`. Kind 0x30 erases the 4
// KiB sector holding the offset; 0x10 erases the whole chip.
void erase(GbaSave& s, uint32_t offset, uint8_t kind) {
  command(s, 0x80);
  unlock(s);
  s.flash_write(offset, kind);
}

TEST(SaveFlash, IdentificationModeUntilReset) {
  const struct {
    uint64_t size;
    uint32_t banks;
    uint8_t device;
  } cases[] = {{0x10000, 1, 0x1C}, {0x20000, 2, 0x09}, {0, 2, 0x09}};
  for (const auto& c : cases) {
    GbaSave s;
    s.configure_flash(c.size);
    EXPECT_EQ(s.flash_banks, c.banks);
    // A marker in the array tells the two read modes apart: 0xC2 comes from identification, 0x12
    // from memory.
    s.flash[0] = 0x12;
    command(s, 0x90);
    EXPECT_EQ(s.flash_read(0x0000), 0xC2) << c.size;
    EXPECT_EQ(s.flash_read(0x0001), c.device) << c.size;
    EXPECT_EQ(s.flash_read(0x0002), 0xFF);
    EXPECT_EQ(s.flash_read(0x10000), 0xC2);  // only the low 16 bits select
    // Commands are still recognised in identification mode.
    program(s, 0x0100, 0x42);
    EXPECT_EQ(s.flash[0x100], 0x42);
    EXPECT_EQ(s.flash_read(0x0000), 0xC2);
    s.flash_write(0x1234, 0xF0);  // any address
    EXPECT_FALSE(s.flash_id_mode);
    EXPECT_EQ(s.flash_read(0x0000), 0x12);
  }
}

TEST(SaveFlash, BrokenSequencesReturnToIdle) {
  GbaSave s;
  s.configure_flash(0x20000);
  // The cases share one chip, so a sequence that failed to end in idle would also disturb the
  // cases after it.
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, uint8_t>> writes;
  } cases[] = {
      {"first byte at wrong address", {{0x5554, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}}},
      {"second byte wrong", {{0x5555, 0xAA}, {0x2AAA, 0x54}, {0x5555, 0xA0}}},
      {"command at wrong address", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5556, 0xA0}}},
      {"unknown command", {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x77}}},
      {"reset mid-sequence", {{0x5555, 0xAA}, {0x2AAA, 0xF0}, {0x5555, 0xA0}}},
  };
  for (const auto& c : cases) {
    for (const auto& [offset, value] : c.writes) s.flash_write(offset, value);
    EXPECT_EQ(s.flash_state, GbaSave::kFlashIdle) << c.what;
    // The byte after the failed sequence must not be taken as program data.
    s.flash_write(0x0200, 0x00);
    EXPECT_EQ(s.flash[0x200], 0xFF) << c.what;
  }
  EXPECT_EQ(s.write_count, 0u);
}

TEST(SaveFlash, ProgramReplacesBytesAndTakesF0AsData) {
  GbaSave s;
  s.configure_flash(0x10000);
  program(s, 0x0E000010, 0x0F);
  // Clearing bits alone would leave 0x0F & 0xF3 = 0x03.
  program(s, 0x0010, 0xF3);  // replaces, not only clears bits
  EXPECT_EQ(s.flash_read(0x10), 0xF3);
  program(s, 0x0011, 0xF0);
  EXPECT_EQ(s.flash_read(0x11), 0xF0);
  EXPECT_EQ(s.flash_state, GbaSave::kFlashIdle);
  EXPECT_EQ(s.write_count, 3u);
  program(s, 0x0011, 0xF0);  // no change, no count
  EXPECT_EQ(s.write_count, 3u);
  EXPECT_TRUE(s.dirty);
}

TEST(SaveFlash, SectorAndChipErase) {
  GbaSave s;
  s.configure_flash(0x20000);
  for (size_t i = 0; i < s.flash.size(); ++i) s.flash[i] = 0;
  select_bank(s, 1);
  // The low 16 bits give 0x3456, whose sector starts at 0x3000; bank 1 adds 0x10000, so 0x13000 to
  // 0x13FFF is erased.
  erase(s, 0x0E003456, 0x30);  // sector 0x3000 of bank 1
  for (size_t i : {size_t{0x13000}, size_t{0x13FFF}}) EXPECT_EQ(s.flash[i], 0xFF) << i;
  for (size_t i : {size_t{0x12FFF}, size_t{0x14000}, size_t{0x3000}}) EXPECT_EQ(s.flash[i], 0) << i;
  EXPECT_EQ(s.write_count, 1u);

  erase(s, 0x5555, 0x10);
  // Offsets in both banks are checked because a chip erase ignores the selected bank, still 1
  // here.
  for (size_t i : {size_t{0}, size_t{0xFFFF}, size_t{0x1FFFF}}) EXPECT_EQ(s.flash[i], 0xFF) << i;
  erase(s, 0x5555, 0x10);  // erasing erased memory still counts
  EXPECT_EQ(s.write_count, 3u);

  const uint8_t before = s.flash[0x100];
  erase(s, 0x5555, 0x20);  // unknown erase kind does nothing
  EXPECT_EQ(s.flash[0x100], before);
  EXPECT_EQ(s.write_count, 3u);
  EXPECT_EQ(s.flash_state, GbaSave::kFlashIdle);
}

TEST(SaveFlash, BankSelect) {
  GbaSave big;
  big.configure_flash(0x20000);
  big.flash[0x10000] = 0xB1;
  big.flash[0x00000] = 0xB0;
  select_bank(big, 1);
  EXPECT_EQ(big.flash_read(0x0000), 0xB1);
  program(big, 0x0001, 0x44);
  EXPECT_EQ(big.flash[0x10001], 0x44);
  // 3 has its low bit set, so a two-bank chip lands on bank 1.
  select_bank(big, 3);  // only the bank bits count
  EXPECT_EQ(big.flash_bank, 1);
  select_bank(big, 0);
  EXPECT_EQ(big.flash_read(0x0000), 0xB0);

  GbaSave small;
  small.configure_flash(0x10000);
  small.flash[0] = 0x5A;
  select_bank(small, 1);
  EXPECT_EQ(small.flash_bank, 0);
  EXPECT_EQ(small.flash_read(0x0000), 0x5A);
}

}  // namespace
