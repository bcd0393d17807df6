// Save-memory state in save states: the field layout, a faithful round trip
// of mid-command state, and refusal of sections that do not describe a
// possible memory.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gba/snapshot.h"
#include "gba/gba_save.h"

namespace {

using gba::GbaSave;
using velantric::debug::SnapshotReader;
using velantric::debug::SnapshotWriter;

// The section's fields written out one by one, so single fields can be
// corrupted and the layout checked independently of GbaSave::serialize.
struct Section {
  uint8_t eeprom_enabled = 0, dirty = 0;
  uint64_t eeprom_size = 0;
  uint32_t addr_bits = 0, block_mask = 0;
  // The section carries all 8192 EEPROM bytes with no length field, even for a 512-byte part or
  // when EEPROM is off.
  std::vector<uint8_t> eeprom = std::vector<uint8_t>(8192, 0xFF);
  // Kept apart from bits.size(), so a test can claim a length that the data does not have.
  // flash_length and sram_length work the same way.
  uint32_t bit_count = 0;
  std::vector<uint8_t> bits;
  uint8_t reading = 0;
  uint32_t read_addr = 0, read_pos = 0;
  uint8_t flash_enabled = 0;
  uint64_t flash_size = 0;
  uint32_t flash_banks = 1;
  uint8_t maker = 0xC2, device = 0x09, state = 0, id_mode = 0, bank = 0;
  uint32_t flash_length = 0;
  std::vector<uint8_t> flash;
  uint8_t sram_enabled = 0;
  uint64_t sram_size = 0;
  uint32_t sram_length = 0;
  std::vector<uint8_t> sram;

  // The order and widths of these calls are the format. A field added to or moved in
  // GbaSave::serialize needs the same change here, or the layout test fails.
  std::vector<uint8_t> write() const {
    SnapshotWriter w;
    w.byte(eeprom_enabled);
    w.byte(dirty);
    w.u64(eeprom_size);
    w.u32(addr_bits);
    w.u32(block_mask);
    w.bytes(eeprom.data(), eeprom.size());
    w.u32(bit_count);
    w.bytes(bits.data(), bits.size());
    w.byte(reading);
    w.u32(read_addr);
    w.u32(read_pos);
    w.byte(flash_enabled);
    w.u64(flash_size);
    w.u32(flash_banks);
    w.byte(maker);
    w.byte(device);
    w.byte(state);
    w.byte(id_mode);
    w.byte(bank);
    w.u32(flash_length);
    w.bytes(flash.data(), flash.size());
    w.byte(sram_enabled);
    w.u64(sram_size);
    w.u32(sram_length);
    w.bytes(sram.data(), sram.size());
    return w.buffer;
  }
};

// A valid 128 KiB flash section with two banks of 0x10000 bytes. Size, length and vector agree, so
// a test can break one rule at a time.
Section flash128_section() {
  Section s;
  s.flash_enabled = 1;
  s.flash_size = 0x20000;
  s.flash_banks = 2;
  s.flash_length = 0x20000;
  s.flash.assign(0x20000, 0xFF);
  return s;
}

// 512 bytes are 64 blocks of 8, hence mask 63 and 6 address bits. The flash and SRAM fields keep
// their defaults.
Section eeprom512_section() {
  Section s;
  s.eeprom_enabled = 1;
  s.eeprom_size = 512;
  s.addr_bits = 6;
  s.block_mask = 63;
  return s;
}

std::vector<uint8_t> serialize(const GbaSave& save) {
  SnapshotWriter w;
  save.serialize(w);
  return w.buffer;
}

TEST(SaveSnapshot, LayoutMatchesTheFieldOrder) {
  GbaSave flash;
  flash.configure_flash(0x20000);
  EXPECT_EQ(serialize(flash), flash128_section().write());

  GbaSave eeprom;
  eeprom.configure_eeprom(512);
  // Three bits stop in the middle of a request, so the serialized state contains a partial one.
  // Bits are stored one per byte, and receiving them does not yet make the save dirty.
  eeprom.eeprom_write_bit(1);
  eeprom.eeprom_write_bit(0);
  eeprom.eeprom_write_bit(1);
  Section want = eeprom512_section();
  want.dirty = 0;
  want.bit_count = 3;
  want.bits = {1, 0, 1};
  EXPECT_EQ(serialize(eeprom), want.write());
}

TEST(SaveSnapshot, RoundTripKeepsCommandAndSerialState) {
  GbaSave a;
  a.configure_flash(0x20000);
  // Offset 5 of bank 1. Setting it directly leaves the command state alone; the program command
  // finished at the end of the test aims at this byte.
  a.flash[0x10005] = 0x33;
  a.flash_write(0x5555, 0xAA);
  a.flash_write(0x2AAA, 0x55);
  a.flash_write(0x5555, 0xB0);
  a.flash_write(0x0000, 0x01);  // bank 1
  a.flash_write(0x5555, 0xAA);
  a.flash_write(0x2AAA, 0x55);
  a.flash_write(0x5555, 0xA0);  // a program command waits for its byte
  a.configure_eeprom(512);      // both technologies on: every field is exercised
  a.eeprom[9] = 0x81;
  // A read request: 1, 1 for the command, 000001 for block 1, then the closing 0. Block 1 covers
  // bytes 8 to 15, so the 0x81 at byte 9 is part of the answer.
  for (int bit : {1, 1, 0, 0, 0, 0, 0, 1, 0}) a.eeprom_write_bit(static_cast<uint16_t>(bit));
  a.eeprom_read_bit();  // a read of block 1 under way
  a.eeprom_read_bit();
  a.configure_sram(0x8000);
  a.sram_write(0x10, 0x77);
  ASSERT_TRUE(a.eeprom_reading);

  const std::vector<uint8_t> bytes = serialize(a);
  GbaSave b;
  // A marker value: deserialize must leave write_count alone, so 99 has to survive.
  b.write_count = 99;
  SnapshotReader r(bytes);
  b.deserialize(r);
  ASSERT_TRUE(r.ok);
  // Nothing may be left over, since unread bytes would mean the reader and writer disagree about
  // the section's length.
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(serialize(b), bytes);
  EXPECT_EQ(b.write_count, 99u);  // not part of the state

  // The restored machine carries on exactly where the first one was.
  for (int i = 0; i < 66; ++i) EXPECT_EQ(b.eeprom_read_bit(), a.eeprom_read_bit()) << i;
  // Completes the program command begun in the first object. Address 5 reaches 0x10005 only if
  // both the waiting command and the bank 1 selection were restored.
  b.flash_write(0x0005, 0x44);
  EXPECT_EQ(b.flash[0x10005], 0x44);
  // A 32 KiB SRAM repeats through the 64 KiB window, so 0x8010 reads the byte written at 0x10.
  EXPECT_EQ(b.sram_read(0x8010), 0x77);
}

TEST(SaveSnapshot, InconsistentSectionsAreRefusedWhole) {
  struct Case {
    const char* what;
    std::function<Section()> make;
  };
  // Turns an edit into a builder that starts from a valid section. The edit is captured by value
  // because the returned lambda outlives this call's parameter.
  auto flash_with = [](std::function<void(Section&)> f) {
    return [f] {
      Section s = flash128_section();
      f(s);
      return s;
    };
  };
  auto eeprom_with = [](std::function<void(Section&)> f) {
    return [f] {
      Section s = eeprom512_section();
      f(s);
      return s;
    };
  };
  const Case cases[] = {
      {"eeprom size beyond 8 KiB", eeprom_with([](Section& s) {
         // Address width and mask are set to match the size (16384 / 8 - 1 = 2047), so the row
         // fails for the 8 KiB limit and not for a mismatch.
         s.eeprom_size = 16384, s.addr_bits = 14, s.block_mask = 2047;
       })},
      {"eeprom enabled with size 0", eeprom_with([](Section& s) { s.eeprom_size = 0; })},
      {"address bits disagree with size", eeprom_with([](Section& s) { s.addr_bits = 14; })},
      {"block mask disagrees with size", eeprom_with([](Section& s) { s.block_mask = 1023; })},
      {"request longer than any request",
       eeprom_with([](Section& s) { s.bit_count = 200, s.bits.assign(200, 1); })},
      {"huge request length", eeprom_with([](Section& s) { s.bit_count = 0xFFFFFFFF; })},
      {"request bit not 0 or 1", eeprom_with([](Section& s) { s.bit_count = 1, s.bits = {2}; })},
      {"read address past the array", eeprom_with([](Section& s) { s.read_addr = 8192; })},
      {"read position past the answer", eeprom_with([](Section& s) { s.read_pos = 69; })},
      {"three flash banks", flash_with([](Section& s) { s.flash_banks = 3; })},
      {"no flash banks", flash_with([](Section& s) { s.flash_banks = 0; })},
      {"bank index beyond the banks", flash_with([](Section& s) { s.bank = 2; })},
      {"bank 1 of a one-bank part", flash_with([](Section& s) {
         // Size, length, data and bank count are all made to describe a proper 64 KiB part, which
         // leaves the selected bank 1 as the one impossible value.
         s.flash_size = s.flash_length = 0x10000, s.flash.resize(0x10000), s.flash_banks = 1,
         s.bank = 1;
       })},
      {"banks disagree with size", flash_with([](Section& s) { s.flash_banks = 1; })},
      {"flash state beyond the machine", flash_with([](Section& s) { s.state = 8; })},
      {"flash vector shorter than its size",
       flash_with([](Section& s) { s.flash_length = 0x100, s.flash.resize(0x100); })},
      {"flash size beyond 128 KiB", flash_with([](Section& s) {
         // The length and data grow along with the size, so this row is not just another case of a
         // vector that differs from its size.
         s.flash_size = s.flash_length = 0x40000, s.flash.resize(0x40000), s.flash_banks = 2;
       })},
      {"huge flash length", flash_with([](Section& s) { s.flash_length = 0xFFFFFFFF; })},
      {"sram vector differs from its size", flash_with([](Section& s) {
         // SRAM is the last part of the section, so this error is found after the EEPROM and flash
         // fields have been read. The target must still come out unchanged.
         s.sram_enabled = 1, s.sram_size = 0x8000, s.sram_length = 0x10, s.sram.resize(0x10);
       })},
      {"sram beyond 64 KiB", flash_with([](Section& s) {
         // Size, length and data agree at 128 KiB, leaving the upper limit as the reason for
         // refusal.
         s.sram_enabled = 1, s.sram_size = s.sram_length = 0x20000, s.sram.resize(0x20000);
       })},
      {"huge sram length", flash_with([](Section& s) { s.sram_length = 0xFFFFFFFF; })},
  };

  // Built by the same steps as each target below, so equal bytes prove that a refused section
  // altered nothing, the dirty flag included.
  GbaSave base;
  base.configure_sram(0x8000);
  base.sram_write(3, 0x12);
  const std::vector<uint8_t> before = serialize(base);

  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.make().write();
    GbaSave target;
    target.configure_sram(0x8000);
    target.sram_write(3, 0x12);
    SnapshotReader r(bytes);
    target.deserialize(r);
    // Refusal is reported through the reader's ok flag, so a caller has to check it after
    // deserialize.
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(serialize(target), before) << c.what;
  }

  // The unmodified sections are accepted (the table's rows fail for their
  // own reason).
  for (const Section& good : {flash128_section(), eeprom512_section()}) {
    const std::vector<uint8_t> bytes = good.write();
    GbaSave target;
    SnapshotReader r(bytes);
    target.deserialize(r);
    EXPECT_TRUE(r.ok);
  }
}

TEST(SaveSnapshot, TruncatedSectionChangesNothing) {
  GbaSave a;
  a.configure_flash(0x10000);
  a.flash[0] = 0x01;
  const std::vector<uint8_t> full = serialize(a);
  GbaSave base;
  base.configure_sram(0x8000);
  const std::vector<uint8_t> before = serialize(base);
  // The cuts fall at different depths: 0 is an empty section, 5 lies inside the EEPROM size field,
  // 8300 is 55 bytes into the flash data (which starts at 8245), the fourth is further into that
  // data, and the last loses one byte of the final SRAM length.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{8300}, full.size() - 0x8000, full.size() - 1}) {
    // The prefix is copied into its own vector so that the reader meets a real end of data at the
    // cut.
    const std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
    GbaSave target;
    target.configure_sram(0x8000);
    SnapshotReader r(bytes);
    target.deserialize(r);
    EXPECT_FALSE(r.ok) << cut;
    EXPECT_EQ(serialize(target), before) << cut;
  }
}

}  // namespace
