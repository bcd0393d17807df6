// The serial EEPROM driven the way games drive it: a request is laid out in
// RAM one bit per halfword and sent to 0x0D000000 by DMA 3; a read's answer
// comes back by a second DMA 3 transfer of 68 halfwords from 0x0D000000.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gba/gba_save.h"

namespace {

using gba::GbaSave;

// Plays the DMA controller's part: a DMA 3 run with its destination in the
// EEPROM window first reports the unit count, then moves the units one
// 16-bit access at a time.
struct Dma3 {
  GbaSave& save;
  bool resized = false;

  void to_eeprom(const std::vector<uint16_t>& units) {
    resized = save.eeprom_observe_request_length(static_cast<uint32_t>(units.size()));
    for (uint16_t u : units) save.eeprom_write_bit(u);
  }
  std::vector<uint16_t> from_eeprom(size_t count) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(save.eeprom_read_bit());
    return out;
  }
};

// Request bit streams as a game builds them, first bit first.
void push_bits(std::vector<uint16_t>& out, uint32_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint16_t>((value >> i) & 1));
}
std::vector<uint16_t> read_request(unsigned addr_bits, uint32_t block) {
  std::vector<uint16_t> bits = {1, 1};
  push_bits(bits, block, addr_bits);
  bits.push_back(0);
  return bits;
}
std::vector<uint16_t> write_request(unsigned addr_bits, uint32_t block,
                                    const std::array<uint8_t, 8>& data) {
  std::vector<uint16_t> bits = {1, 0};
  push_bits(bits, block, addr_bits);
  for (uint8_t b : data) push_bits(bits, b, 8);
  bits.push_back(0);
  return bits;
}
// The 64 data bits of a 68-bit answer, after the four leading zeros.
std::array<uint8_t, 8> answer_bytes(const std::vector<uint16_t>& answer) {
  std::array<uint8_t, 8> out{};
  for (size_t i = 0; i < 64; ++i)
    out[i / 8] = static_cast<uint8_t>(out[i / 8] << 1 | answer[4 + i]);
  return out;
}

TEST(SaveEeprom, ConfigureDerivesAddressing) {
  const struct {
    uint64_t asked, size;
    uint32_t bits, mask;
  } cases[] = {{0, 8192, 14, 1023},    {512, 512, 6, 63},      {600, 600, 14, 74},
               {8192, 8192, 14, 1023}, {9000, 8192, 14, 1023}, {8, 8, 6, 0}};
  for (const auto& c : cases) {
    GbaSave s;
    s.configure_eeprom(c.asked);
    EXPECT_EQ(s.eeprom_size, c.size) << c.asked;
    EXPECT_EQ(s.eeprom_addr_bits, c.bits) << c.asked;
    EXPECT_EQ(s.eeprom_block_mask, c.mask) << c.asked;
  }
}

TEST(SaveEeprom, WriteThenReadBackThroughDma3BothWidths) {
  const struct {
    uint64_t size;
    unsigned bits;
    uint32_t block;
  } cases[] = {{512, 6, 0}, {512, 6, 63}, {8192, 14, 0x3FF}, {8192, 14, 0x155}};
  const std::array<uint8_t, 8> data = {0x80, 0x01, 0xA5, 0x5A, 0x00, 0xFF, 0x12, 0xED};
  for (const auto& c : cases) {
    GbaSave s;
    s.configure_eeprom(c.size);
    Dma3 dma{s};
    dma.to_eeprom(write_request(c.bits, c.block, data));
    EXPECT_FALSE(dma.resized);
    EXPECT_TRUE(s.eeprom_bits.empty());
    EXPECT_TRUE(s.dirty);
    // The image keeps block b at bytes 8b..8b+7, first serial bit as bit 7.
    const std::vector<uint8_t> image = s.contents();
    ASSERT_EQ(image.size(), c.size);
    for (size_t k = 0; k < 8; ++k) EXPECT_EQ(image[c.block * 8 + k], data[k]) << c.block;

    dma.to_eeprom(read_request(c.bits, c.block));
    EXPECT_TRUE(s.eeprom_reading);
    const std::vector<uint16_t> answer = dma.from_eeprom(68);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(answer[i], 0) << i;
    EXPECT_EQ(answer_bytes(answer), data) << c.block;
    EXPECT_FALSE(s.eeprom_reading);
    EXPECT_EQ(s.eeprom_read_bit(), 1);  // the 69th bit: ready
  }
}

TEST(SaveEeprom, WriteCountsChangedBytesOnly) {
  GbaSave s;
  s.configure_eeprom(512);
  Dma3 dma{s};
  std::array<uint8_t, 8> data;
  data.fill(0xFF);
  data[2] = 0x00;
  data[7] = 0x10;
  dma.to_eeprom(write_request(6, 5, data));
  EXPECT_EQ(s.write_count, 2u);
  dma.to_eeprom(write_request(6, 5, data));
  EXPECT_EQ(s.write_count, 2u);
}

TEST(SaveEeprom, BlockNumbersWrapAtTheMask) {
  // A 600-byte part uses 14 address bits but has only 75 blocks: the block
  // number is masked (138 & 74 = 10) and bytes past the end are dropped.
  GbaSave s;
  s.configure_eeprom(600);
  Dma3 dma{s};
  const std::array<uint8_t, 8> data = {1, 2, 3, 4, 5, 6, 7, 8};
  dma.to_eeprom(write_request(14, 138, data));
  EXPECT_EQ(s.eeprom[10 * 8], 1);
  dma.to_eeprom(write_request(14, 74, data));  // bytes 592..599 exist
  EXPECT_EQ(s.eeprom[599], 8);
  EXPECT_EQ(s.eeprom[600], 0xFF);  // beyond the part: untouched
  dma.to_eeprom(read_request(14, 74));
  EXPECT_EQ(answer_bytes(dma.from_eeprom(68)), data);
}

TEST(SaveEeprom, MalformedRequestsAreAbandoned) {
  GbaSave s;
  s.configure_eeprom(512);
  Dma3 dma{s};
  // Kinds 0 and 1 are dropped at their second bit.
  for (std::vector<uint16_t> bits : {std::vector<uint16_t>{0, 0}, std::vector<uint16_t>{0, 1}}) {
    dma.to_eeprom(bits);
    EXPECT_TRUE(s.eeprom_bits.empty());
  }
  // The next request is framed from its own first bit; only bit 0 of each
  // unit is the serial bit.
  std::vector<uint16_t> request = read_request(6, 0);
  for (uint16_t& u : request) u |= 0xFFFE;
  for (uint16_t u : request) s.eeprom_write_bit(u);
  EXPECT_TRUE(s.eeprom_reading);
}

TEST(SaveEeprom, SizeLearntFromRequestLength) {
  GbaSave s;
  s.configure_eeprom(8192);
  for (size_t i = 0; i < 8192; ++i) s.eeprom[i] = static_cast<uint8_t>(i);
  Dma3 dma{s};

  // A 73-unit write means a 4 Kbit part with 6 address bits.
  std::array<uint8_t, 8> data;
  data.fill(0x3C);
  dma.to_eeprom(write_request(6, 1, data));
  EXPECT_TRUE(dma.resized);
  EXPECT_EQ(s.eeprom_size, 512u);
  EXPECT_EQ(s.eeprom_addr_bits, 6u);
  EXPECT_EQ(s.eeprom_block_mask, 63u);
  EXPECT_EQ(s.eeprom[7], 7);     // the first 512 bytes survive
  EXPECT_EQ(s.eeprom[8], 0x3C);  // and the request that revealed the size was carried out
  EXPECT_EQ(s.eeprom[500], 500 & 0xFF);
  for (size_t i : {size_t{512}, size_t{4096}, size_t{8191}}) EXPECT_EQ(s.eeprom[i], 0xFF) << i;
  EXPECT_EQ(s.contents().size(), 512u);

  dma.to_eeprom(write_request(6, 1, data));
  EXPECT_FALSE(dma.resized);  // same width again changes nothing

  // A 17-unit read request switches to 64 Kbit and keeps the first 512 bytes.
  dma.to_eeprom(read_request(14, 0));
  EXPECT_TRUE(dma.resized);
  EXPECT_EQ(s.eeprom_size, 8192u);
  EXPECT_EQ(s.eeprom_block_mask, 1023u);
  const std::vector<uint16_t> answer = dma.from_eeprom(68);
  const std::array<uint8_t, 8> first = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(answer_bytes(answer), first);
  EXPECT_EQ(s.eeprom[600], 0xFF);

  // Lengths that are not request lengths (a 68-unit answer, odd counts) say nothing.
  for (uint32_t count : {0u, 1u, 8u, 68u, 72u, 80u, 82u}) {
    EXPECT_FALSE(s.eeprom_observe_request_length(count)) << count;
  }
  GbaSave sram;
  sram.configure_sram(0x8000);
  EXPECT_FALSE(sram.eeprom_observe_request_length(9));
}

TEST(SaveEeprom, ResizeCancelsARequestInProgress) {
  GbaSave s;
  s.configure_eeprom(512);
  Dma3 dma{s};
  dma.to_eeprom(read_request(6, 0));
  ASSERT_TRUE(s.eeprom_reading);
  EXPECT_TRUE(s.eeprom_observe_request_length(81));
  EXPECT_FALSE(s.eeprom_reading);
  EXPECT_EQ(s.eeprom_read_bit(), 1);
}

TEST(SaveEeprom, CommandAddressOfPartialRequest) {
  GbaSave s;
  s.configure_eeprom(8192);
  const std::vector<uint16_t> bits = write_request(14, 0x2A5, {});
  for (size_t i = 0; i < 20; ++i) s.eeprom_write_bit(bits[i]);
  EXPECT_EQ(s.command_address(), 0x2A5u);
  GbaSave none;
  EXPECT_EQ(none.command_address(), 0u);
}

}  // namespace
