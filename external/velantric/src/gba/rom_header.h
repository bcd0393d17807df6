// Cartridge header parsing and the choice of backup memory.
//
// The header occupies bytes 0x00-0xBF of the image: an ARM branch to the
// program at 0x00, the logo at 0x04-0x9F, title, game and maker codes, the
// fixed byte 0x96 at 0xB2 and a complement byte at 0xBD over 0xA0-0xBC.
// Backup memory is not described by the header; games link one of the
// backup-memory libraries, whose identification strings ("EEPROM_V",
// "SRAM_V", "FLASH1M_V", ...) are found by searching the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gba {

enum SaveType : uint32_t {
  kSaveUnknown = 0,
  kSaveSram = 1,
  kSaveFlash64 = 2,
  kSaveFlash128 = 3,
  kSaveEeprom = 4,
};

const char* save_type_name(SaveType type);

struct RomHeader {
  uint32_t entry_word = 0;
  uint32_t entry_target = 0;
  bool entry_is_branch = false;
  std::string title;
  std::string game_code;
  std::string maker_code;
  uint8_t fixed_value = 0;
  uint8_t unit_code = 0;
  uint8_t version = 0;
  uint8_t complement = 0;
  uint8_t computed_complement = 0;
  bool complement_ok = false;
  bool logo_present = false;
  SaveType save_type = kSaveUnknown;
  uint32_t save_signature_offset = 0;
  std::string save_signature;
  bool valid = false;
  std::string error;
};

RomHeader parse_rom(const uint8_t* data, size_t size);

// Searches 4-aligned offsets for a backup-memory identification string. The
// first hit (lowest offset) decides; `offset` and `signature` (either may be
// null) are written only on a hit.
SaveType detect_save_type(const uint8_t* data, size_t size, uint32_t* offset,
                          std::string* signature);

}  // namespace gba

namespace velantric {

enum SaveTypeSource : uint32_t {
  kSaveSourceRomSignature = 0,
  kSaveSourceGameConfig = 1,
  kSaveSourceEnvironment = 2,
};

const char* save_type_source_name(SaveTypeSource source);

struct SaveConfiguration {
  gba::SaveType type = gba::kSaveUnknown;
  uint64_t size = 0;
  SaveTypeSource source = kSaveSourceRomSignature;
};

// "sram", "flash512", "flash1m", "eeprom" in any letter case.
bool parse_save_type(std::string_view text, gba::SaveType* out);
uint64_t default_save_size(gba::SaveType type);
bool valid_save_size(gba::SaveType type, uint64_t size);

// Decides the backup memory: the environment value (VELANTRIC_SAVE_TYPE, null
// when unset) wins over the game's configuration, which wins over detection.
// A size of 0 means the kind's default. `*out` is written only on success.
bool resolve_save_configuration(gba::SaveType detected, std::optional<gba::SaveType> configured,
                                uint64_t size, const char* environment_value,
                                SaveConfiguration* out, std::string* error);

}  // namespace velantric
