// Cartridge header checks, backup-memory detection and the save
// configuration chosen from environment, configuration and detection.
#include "gba/rom_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using gba::SaveType;

// Stores v with the lowest byte first, the order of a GBA image: 0xEA00002E becomes 2E 00 00 EA.
// There is no bounds check, so at + 3 must lie inside rom.
void put_u32(std::vector<uint8_t>& rom, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) rom[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sums 0xA0 to 0xBC inclusive, adds 0x19 and negates, keeping the low byte. Sum, 0x19 and result
// therefore add up to 0 modulo 256; an area of zeros gives 0xE7.
uint8_t complement_of(const std::vector<uint8_t>& rom) {
  unsigned sum = 0;
  for (size_t i = 0xA0; i <= 0xBC; ++i) sum += rom[i];
  return static_cast<uint8_t>(-(sum + 0x19));
}

// A plausible header: branch over the header, a logo, title and codes.
std::vector<uint8_t> make_rom(size_t size = 0x200) {
  // The size must reach past 0xBD, the highest byte written here; the smallest image the tests ask
  // for has 0xC0 bytes.
  std::vector<uint8_t> rom(size, 0);
  put_u32(rom, 0, 0xEA00002E);
  // 37 is odd, so these 156 bytes all differ and no single value can fill the logo area, which is
  // what the logo check looks for.
  for (size_t i = 0x04; i < 0xA0; ++i) rom[i] = static_cast<uint8_t>(i * 37);
  std::memcpy(&rom[0xA0], "TESTTITLE", 9);
  std::memcpy(&rom[0xAC], "ABCE", 4);
  std::memcpy(&rom[0xB0], "01", 2);
  rom[0xB2] = 0x96;
  rom[0xBC] = 1;
  // Set last, because the sum covers the title, codes, fixed byte and version written above. A
  // test that edits one of them afterwards leaves this byte out of date.
  rom[0xBD] = complement_of(rom);
  return rom;
}

TEST(RomHeader, ParsesAPlausibleHeader) {
  const std::vector<uint8_t> rom = make_rom();
  const gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.error, "");
  EXPECT_EQ(h.entry_word, 0xEA00002Eu);
  EXPECT_TRUE(h.entry_is_branch);
  EXPECT_EQ(h.entry_target, 0x080000C0u);
  EXPECT_EQ(h.title, "TESTTITLE");
  EXPECT_EQ(h.game_code, "ABCE");
  EXPECT_EQ(h.maker_code, "01");
  EXPECT_EQ(h.fixed_value, 0x96);
  EXPECT_EQ(h.version, 1);
  EXPECT_TRUE(h.complement_ok);
  EXPECT_EQ(h.computed_complement, h.complement);
  EXPECT_TRUE(h.logo_present);
  EXPECT_EQ(h.save_type, gba::kSaveUnknown);
}

TEST(RomHeader, SizeLimit) {
  const std::vector<uint8_t> rom = make_rom(0xC0);
  // The buffer has 0xC0 bytes but the length passed is one less, which pins the limit exactly
  // between 0xBF and 0xC0.
  const gba::RomHeader small = gba::parse_rom(rom.data(), 0xBF);
  EXPECT_FALSE(small.valid);
  EXPECT_EQ(small.error, "rom smaller than header (need at least 0xC0 bytes)");
  EXPECT_EQ(small.entry_word, 0u);
  EXPECT_EQ(gba::parse_rom(nullptr, 0x200).error, small.error);
  EXPECT_TRUE(gba::parse_rom(rom.data(), 0xC0).valid);
}

// Each row edits a good header. The rows with two faults fix the order of the checks: entry word,
// then fixed byte, then unit code. Changing the fixed byte or unit code also spoils the
// complement, yet the error names the edited field, since a wrong complement does not make a
// header invalid.
TEST(RomHeader, ValidationTable) {
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    bool valid;
    const char* error;
  } cases[] = {
      {"BL entry", [](auto& r) { put_u32(r, 0, 0xEB000000); }, true, ""},
      {"conditional branch", [](auto& r) { put_u32(r, 0, 0x0A00002E); }, false,
       "entry word is not an ARM B/BL"},
      {"entry checked before fixed byte", [](auto& r) { put_u32(r, 0, 0xE3A00000), r[0xB2] = 0; },
       false, "entry word is not an ARM B/BL"},
      {"fixed byte", [](auto& r) { r[0xB2] = 0x97; }, false, "fixed byte 0xB2 != 0x96"},
      {"fixed byte checked before unit code", [](auto& r) { r[0xB2] = 0, r[0xB3] = 1; }, false,
       "fixed byte 0xB2 != 0x96"},
      {"unit code", [](auto& r) { r[0xB3] = 1; }, false, "main unit code != 0"},
      {"wrong complement is only reported", [](auto& r) { r[0xBD] ^= 0xFF; }, true, ""},
      {"missing logo is only reported", [](auto& r) { std::memset(&r[0x04], 0, 0x9C); }, true, ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rom = make_rom();
    c.change(rom);
    const gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
    EXPECT_EQ(h.valid, c.valid) << c.what;
    EXPECT_EQ(h.error, c.error) << c.what;
  }
}

// The target is 0x08000000 + 8 + 4 * offset, where the offset is the low 24 bits read as signed
// and 8 is the ARM pipeline lead. For 0xEA00002E that is 46 * 4 = 0xB8, so 0x080000C0. For
// 0xEA800000 the offset is -0x800000, which takes off 0x02000000 and lands at 0x06000008.
TEST(RomHeader, EntryTargets) {
  const struct {
    uint32_t word, target;
  } cases[] = {
      {0xEA00002E, 0x080000C0},  // 46 words forward
      {0xEBFFFFFE, 0x08000000},  // -2: branch to itself
      {0xEA000000, 0x08000008},
      {0xEA800000, 0x06000008},  // most negative offset, computed modulo 2^32
      {0xE3A00000, 0},           // not a branch
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rom = make_rom();
    put_u32(rom, 0, c.word);
    EXPECT_EQ(gba::parse_rom(rom.data(), rom.size()).entry_target, c.target) << std::hex << c.word;
  }
}

TEST(RomHeader, TitleTrimAndChecks) {
  std::vector<uint8_t> rom = make_rom();
  std::memset(&rom[0xA0], 0, 12);
  // Spaces and NULs are mixed at the end, and the trim has to take both in any order until it
  // meets the C.
  std::memcpy(&rom[0xA0], "ABC  \0 ", 7);
  EXPECT_EQ(gba::parse_rom(rom.data(), rom.size()).title, "ABC");
  // A NUL inside the title is kept, so the result is five characters long. The expected string
  // needs its explicit length because a plain literal would end at that NUL.
  std::memcpy(&rom[0xA0], "A B\0C       ", 12);
  EXPECT_EQ(gba::parse_rom(rom.data(), rom.size()).title, std::string("A B\0C", 5));
  std::memset(&rom[0xA0], ' ', 12);
  EXPECT_EQ(gba::parse_rom(rom.data(), rom.size()).title, "");

  rom = make_rom();
  std::memset(&rom[0xAC], 0, 4);  // codes keep their length even when blank
  EXPECT_EQ(gba::parse_rom(rom.data(), rom.size()).game_code.size(), 4u);

  rom = make_rom();
  const uint8_t right = rom[0xBD];
  rom[0xBD] = static_cast<uint8_t>(right + 1);
  const gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
  EXPECT_FALSE(h.complement_ok);
  EXPECT_EQ(h.computed_complement, right);

  // Logo plausibility: 141 equal blank or erased bytes mark it missing.
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    rom = make_rom();
    // Filling 140 of the 156 bytes leaves 16 pattern bytes, none of which is 0x00 or 0xFF, so the
    // count is exactly 140 here and 141 below.
    std::memset(&rom[0x04], fill, 140);
    EXPECT_TRUE(gba::parse_rom(rom.data(), rom.size()).logo_present) << int{fill};
    std::memset(&rom[0x04], fill, 141);
    EXPECT_FALSE(gba::parse_rom(rom.data(), rom.size()).logo_present) << int{fill};
  }
}

// A signature is the name up to and including _V, matched with case. SRAM_F_V102 fails because an
// F follows SRAM_ where the V is needed, and FLASH1M_ because it lacks the V. parse_rom has to
// report the same result as the direct call.
TEST(RomHeader, DetectsEachBackupKind) {
  const struct {
    const char* text;
    SaveType type;
  } cases[] = {
      {"EEPROM_V124", gba::kSaveEeprom},    {"SRAM_V113", gba::kSaveSram},
      {"SRAM_F_V102", gba::kSaveUnknown},   {"FLASH1M_V103", gba::kSaveFlash128},
      {"FLASH512_V131", gba::kSaveFlash64}, {"FLASH_V126", gba::kSaveFlash64},
      {"FLASH1M_", gba::kSaveUnknown},      {"eeprom_v124", gba::kSaveUnknown},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rom = make_rom(0x1000);
    std::memcpy(&rom[0x400], c.text, std::strlen(c.text));
    uint32_t offset = 0xDEAD;
    std::string signature = "untouched";
    EXPECT_EQ(gba::detect_save_type(rom.data(), rom.size(), &offset, &signature), c.type) << c.text;
    const gba::RomHeader h = gba::parse_rom(rom.data(), rom.size());
    EXPECT_EQ(h.save_type, c.type) << c.text;
    if (c.type != gba::kSaveUnknown) {
      EXPECT_EQ(offset, 0x400u);
      // The returned text is the start of the planted one without the version digits: SRAM_V113
      // gives SRAM_V.
      EXPECT_EQ(signature, std::string(c.text).substr(0, signature.size()));
      EXPECT_EQ(signature.substr(signature.size() - 2), "_V");
      EXPECT_EQ(h.save_signature, signature);
      EXPECT_EQ(h.save_signature_offset, 0x400u);
    } else {
      EXPECT_EQ(offset, 0xDEADu) << c.text;
      EXPECT_EQ(signature, "untouched") << c.text;
    }
  }
}

TEST(RomHeader, DetectionSearchRules) {
  // Only 4-aligned offsets count: the SRAM string at 0x1002 is skipped.
  std::vector<uint8_t> rom = make_rom(0x3000);
  std::memcpy(&rom[0x1002], "SRAM_V113", 9);
  std::memcpy(&rom[0x2000], "FLASH1M_V103", 12);
  uint32_t offset = 0;
  EXPECT_EQ(gba::detect_save_type(rom.data(), rom.size(), &offset, nullptr), gba::kSaveFlash128);
  EXPECT_EQ(offset, 0x2000u);

  // The lowest offset wins over the order of the strings.
  std::memcpy(&rom[0x1000], "SRAM_V113", 9);
  EXPECT_EQ(gba::detect_save_type(rom.data(), rom.size(), nullptr, nullptr), gba::kSaveSram);

  // The search stops 16 bytes before the end.
  std::vector<uint8_t> tail = make_rom(0x400);
  std::memcpy(&tail[0x400 - 16], "EEPROM_V", 8);
  EXPECT_EQ(gba::detect_save_type(tail.data(), tail.size(), nullptr, nullptr), gba::kSaveUnknown);
  // In a 0x400-byte image the limit is 0x3F0, which is itself excluded although the text would fit
  // there. 0x3EC is the last aligned offset before it and is found.
  std::memcpy(&tail[0x400 - 20], "EEPROM_V", 8);
  EXPECT_EQ(gba::detect_save_type(tail.data(), tail.size(), nullptr, nullptr), gba::kSaveEeprom);

  // Sixteen bytes leave nothing before that limit, so even a signature at offset 0 goes unseen.
  const uint8_t tiny[16] = {'S', 'R', 'A', 'M', '_', 'V'};
  EXPECT_EQ(gba::detect_save_type(tiny, sizeof tiny, nullptr, nullptr), gba::kSaveUnknown);
  EXPECT_EQ(gba::detect_save_type(nullptr, 100, nullptr, nullptr), gba::kSaveUnknown);
}

TEST(SaveConfig, Names) {
  const struct {
    uint32_t value;
    const char* name;
    // EEPROM has two valid sizes, so its default is a choice: the larger one, 0x2000 = 8192 bytes.
    uint64_t default_size;
  } cases[] = {{0, "unknown", 0},
               {1, "SRAM", 0x8000},
               {2, "Flash 64KB (512 Kbit)", 0x10000},
               {3, "Flash 128KB (1 Mbit)", 0x20000},
               {4, "EEPROM", 0x2000},
               {5, "?", 0}};
  for (const auto& c : cases) {
    EXPECT_STREQ(gba::save_type_name(static_cast<SaveType>(c.value)), c.name);
    EXPECT_EQ(velantric::default_save_size(static_cast<SaveType>(c.value)), c.default_size);
  }
  EXPECT_STREQ(velantric::save_type_source_name(velantric::kSaveSourceRomSignature),
               "rom-signature");
  EXPECT_STREQ(velantric::save_type_source_name(velantric::kSaveSourceGameConfig), "game-config");
  EXPECT_STREQ(velantric::save_type_source_name(velantric::kSaveSourceEnvironment), "environment");
  EXPECT_STREQ(velantric::save_type_source_name(static_cast<velantric::SaveTypeSource>(3)),
               "unknown");
}

// The whole text must match one of four words, in upper or lower case, and nothing is trimmed. The
// flash words count in bits, so flash512 is the 64 KB kind, while flash64 and plain flash are
// refused.
TEST(SaveConfig, ParseSaveType) {
  const struct {
    const char* text;
    bool ok;
    SaveType type;
  } cases[] = {{"sram", true, gba::kSaveSram},        {"SRAM", true, gba::kSaveSram},
               {"flash512", true, gba::kSaveFlash64}, {"Flash1M", true, gba::kSaveFlash128},
               {"eeprom", true, gba::kSaveEeprom},    {"flash", false, gba::kSaveUnknown},
               {"flash64", false, gba::kSaveUnknown}, {"", false, gba::kSaveUnknown},
               {" sram", false, gba::kSaveUnknown}};
  for (const auto& c : cases) {
    // 99 is no real type, so a refused text can be shown to leave the output as it was.
    SaveType out = static_cast<SaveType>(99);
    EXPECT_EQ(velantric::parse_save_type(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.type : static_cast<SaveType>(99)) << c.text;
  }
  EXPECT_FALSE(velantric::parse_save_type("sram", nullptr));
}

// A size must fit the type exactly: EEPROM takes 512 or 8192 but not 4096, and an unknown type
// takes 0 but not 512. A value outside the known types is refused even with size 0, which sets it
// apart from kSaveUnknown.
TEST(SaveConfig, ValidSizes) {
  const struct {
    SaveType type;
    uint64_t size;
    bool ok;
  } cases[] = {{gba::kSaveUnknown, 0, true},        {gba::kSaveUnknown, 512, false},
               {gba::kSaveSram, 0x8000, true},      {gba::kSaveSram, 0x10000, false},
               {gba::kSaveFlash64, 0x10000, true},  {gba::kSaveFlash64, 0x20000, false},
               {gba::kSaveFlash128, 0x20000, true}, {gba::kSaveEeprom, 0x200, true},
               {gba::kSaveEeprom, 0x2000, true},    {gba::kSaveEeprom, 0x1000, false},
               {static_cast<SaveType>(5), 0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(velantric::valid_save_size(c.type, c.size), c.ok) << c.type << " " << c.size;
  }
}

// The type comes from the environment if set, then the configuration, then detection, and a size
// of 0 asks for that type's default. The size is checked against the type that won: in the
// environment row 512 suits the EEPROM, although the configured 128 KB flash would refuse it.
TEST(SaveConfig, ResolveTable) {
  using velantric::SaveConfiguration;
  const struct {
    const char* what;
    SaveType detected;
    std::optional<SaveType> configured;
    uint64_t size;
    // Null means the variable is not set. An empty string counts as set and is refused, with no
    // fallback to the configuration or detection.
    const char* env;
    bool ok;
    SaveType type;
    uint64_t out_size;
    velantric::SaveTypeSource source;
    const char* error;
  } cases[] = {
      {"detected default", gba::kSaveSram, std::nullopt, 0, nullptr, true, gba::kSaveSram, 0x8000,
       velantric::kSaveSourceRomSignature, ""},
      {"nothing detected", gba::kSaveUnknown, std::nullopt, 0, nullptr, true, gba::kSaveUnknown, 0,
       velantric::kSaveSourceRomSignature, ""},
      {"config wins over detection", gba::kSaveSram, gba::kSaveFlash128, 0, nullptr, true,
       gba::kSaveFlash128, 0x20000, velantric::kSaveSourceGameConfig, ""},
      {"environment wins over config", gba::kSaveSram, gba::kSaveFlash128, 512, "eeprom", true,
       gba::kSaveEeprom, 512, velantric::kSaveSourceEnvironment, ""},
      {"empty environment value", gba::kSaveSram, std::nullopt, 0, "", false, gba::kSaveUnknown, 0,
       velantric::kSaveSourceRomSignature,
       "unknown VELANTRIC_SAVE_TYPE=\"\" (expected sram|eeprom|flash512|flash1m)"},
      {"unknown environment value", gba::kSaveSram, std::nullopt, 0, "flash", false,
       gba::kSaveUnknown, 0, velantric::kSaveSourceRomSignature,
       "unknown VELANTRIC_SAVE_TYPE=\"flash\" (expected sram|eeprom|flash512|flash1m)"},
      {"sram size", gba::kSaveUnknown, gba::kSaveSram, 0x10000, nullptr, false, gba::kSaveUnknown,
       0, velantric::kSaveSourceRomSignature,
       "save size 65536 is incompatible with SRAM (expected 32768)"},
      {"eeprom size", gba::kSaveEeprom, std::nullopt, 1024, nullptr, false, gba::kSaveUnknown, 0,
       velantric::kSaveSourceRomSignature,
       "save size 1024 is incompatible with EEPROM (expected 512 or 8192)"},
      {"size with nothing detected", gba::kSaveUnknown, std::nullopt, 0x8000, nullptr, false,
       gba::kSaveUnknown, 0, velantric::kSaveSourceRomSignature,
       "save size 32768 is incompatible with unknown (expected 0)"},
      {"flash1m size", gba::kSaveUnknown, gba::kSaveFlash128, 0x10000, nullptr, false,
       gba::kSaveUnknown, 0, velantric::kSaveSourceRomSignature,
       "save size 65536 is incompatible with Flash 128KB (1 Mbit) (expected 131072)"},
  };
  for (const auto& c : cases) {
    // No row resolves to 77, so a failed call can be shown to leave the output alone.
    SaveConfiguration out{static_cast<SaveType>(77), 77,
                          static_cast<velantric::SaveTypeSource>(77)};
    std::string error;
    EXPECT_EQ(velantric::resolve_save_configuration(c.detected, c.configured, c.size, c.env, &out,
                                                    &error),
              c.ok)
        << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    if (c.ok) {
      EXPECT_EQ(out.type, c.type) << c.what;
      EXPECT_EQ(out.size, c.out_size) << c.what;
      EXPECT_EQ(out.source, c.source) << c.what;
    } else {
      EXPECT_EQ(out.size, 77u) << c.what;  // untouched on failure
    }
    // Without an error text the result is the same.
    EXPECT_EQ(velantric::resolve_save_configuration(c.detected, c.configured, c.size, c.env, &out,
                                                    nullptr),
              c.ok);
  }
  std::string error;
  // These inputs would resolve to SRAM, so the null output is the only cause of failure. The error
  // pointer is separate and still gets its message.
  EXPECT_FALSE(velantric::resolve_save_configuration(gba::kSaveSram, std::nullopt, 0, nullptr,
                                                     nullptr, &error));
  EXPECT_EQ(error, "save configuration output is null");
}

}  // namespace
