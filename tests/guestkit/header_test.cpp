/*
 * Checks the tool that writes and verifies the cartridge header at 0xA0 to 0xBF. The tests start
 * from a small image with a valid entry branch, have fill_header() complete it, and then compare
 * single bytes or damage them one at a time for check_header(). The complement byte ties the two
 * together, since it depends on the fields before it. Failures are matched by a part of the error
 * text, so rewording a message can break a test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "romtool.h"

namespace {

using velantric::guestkit::check_header;
using velantric::guestkit::fill_header;
using velantric::guestkit::header_complement;
using velantric::guestkit::HeaderFields;

// The entry word 0xEA00002E jumps to 8 + 0x2E * 4 = 0xC0, the first byte after the header.
std::vector<uint8_t> blank_rom() {
  std::vector<uint8_t> rom(0x200, 0);
  rom[0] = 0x2E;  // b 0x080000C0
  rom[3] = 0xEA;
  return rom;
}

TEST(HeaderTool, ComplementFollowsTheConsoleFormula) {
  std::vector<uint8_t> rom = blank_rom();
  rom[0xB2] = 0x96;
  // 0 - 0x96 - 0x19 = -0xAF -> 0x51.
  EXPECT_EQ(header_complement(rom.data()), 0x51);
  rom[0xA0] = 'A';  // one more byte lowers it by 0x41
  EXPECT_EQ(header_complement(rom.data()), 0x10);
  rom[0xBC] = 0x20;
  // 0x10 - 0x20 falls below zero and wraps to 0xF0, as the sum is kept in eight bits.
  EXPECT_EQ(header_complement(rom.data()), 0xF0);
}

TEST(HeaderTool, FillWritesFieldsAndPassesItsOwnCheck) {
  std::vector<uint8_t> rom = blank_rom();
  // Starting from 0xFF shows that padding and reserved bytes are actively zeroed and not just
  // assumed to be zero.
  for (size_t i = 0xA0; i < 0xC0; ++i) rom[i] = 0xFF;  // stale bytes are overwritten
  rom[0x100] = 0x5A;                                   // code after the header is kept
  std::string error;
  ASSERT_TRUE(fill_header(rom, {"CPU ARM", "ZCAE", "01", 3}, &error)) << error;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rom[0xA0]), 7), "CPU ARM");
  // The title field is 12 bytes, 0xA0 to 0xAB. Seven characters leave these five to be padded.
  for (size_t i = 0xA7; i < 0xAC; ++i) EXPECT_EQ(rom[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rom[0xAC]), 6), "ZCAE01");
  EXPECT_EQ(rom[0xB2], 0x96);
  EXPECT_EQ(rom[0xBC], 3);
  EXPECT_EQ(rom[0xBD], header_complement(rom.data()));
  EXPECT_EQ(rom[0xBE], 0);
  EXPECT_EQ(rom[0x100], 0x5A);
  EXPECT_EQ(rom[0], 0x2E);
  EXPECT_TRUE(check_header(rom, &error)) << error;
}

TEST(HeaderTool, FillRejectsBadFields) {
  // The first title has 13 characters, one more than fits. Codes must have their exact length, and
  // lower case or punctuation is refused.
  const struct {
    HeaderFields fields;
    const char* what;
  } cases[] = {
      {{"THIRTEEN CHAR", "ZKIT", "00", 0}, "title"}, {{"lower", "ZKIT", "00", 0}, "title"},
      {{"OK", "ZKI", "00", 0}, "game code"},         {{"OK", "ZKITX", "00", 0}, "game code"},
      {{"OK", "zkit", "00", 0}, "game code"},        {{"OK", "ZKIT", "0", 0}, "maker code"},
      {{"OK", "ZKIT", "0!", 0}, "maker code"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rom = blank_rom();
    const std::vector<uint8_t> before = rom;
    std::string error;
    EXPECT_FALSE(fill_header(rom, c.fields, &error)) << c.fields.title << "/" << c.fields.game_code;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
    // All fields must therefore be checked before the first byte is written.
    EXPECT_EQ(rom, before) << "a rejected header must leave the image alone";
  }
  // 0xBF bytes are one short of a full header, which ends with byte 0xBF.
  std::vector<uint8_t> tiny(0xBF, 0);
  std::string error;
  EXPECT_FALSE(fill_header(tiny, {"OK", "ZKIT", "00", 0}, &error));
  EXPECT_NE(error.find("too small"), std::string::npos) << error;
}

TEST(HeaderTool, CheckFindsEachDamage) {
  std::vector<uint8_t> good = blank_rom();
  std::string error;
  ASSERT_TRUE(fill_header(good, {"KIT", "ZKIT", "00", 0}, &error)) << error;
  // Damage to the fixed byte, the title or the reserved byte 0xB5 also upsets the complement. The
  // error must still name the field itself, so those checks cannot hide behind a complement
  // message.
  const struct {
    size_t offset;
    uint8_t value;
    const char* what;
  } cases[] = {
      {0x03, 0xEB, "not an ARM branch"},  // BL instead of B
      {0xB2, 0x97, "fixed byte"},        {0xBD, 0x00, "complement"}, {0xB5, 0x01, "reserved"},
      {0xBF, 0x01, "reserved"},          {0xA1, 'a', "title"},       {0xAE, 0x00, "code"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rom = good;
    rom[c.offset] = c.value;
    EXPECT_FALSE(check_header(rom, &error)) << "offset 0x" << std::hex << c.offset;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
  }
  // A title character after the zero padding is damage as well.
  std::vector<uint8_t> rom = good;
  // The title "KIT" ends at 0xA2, so this character follows two zeros.
  rom[0xA5] = 'X';
  EXPECT_FALSE(check_header(rom, &error));
  rom.resize(0x80);
  EXPECT_FALSE(check_header(rom, &error));
  EXPECT_NE(error.find("too small"), std::string::npos) << error;
}

}  // namespace
