// Save-memory kinds and the resolved save configuration, as the session's
// options and the netplay boot record carry them.
//
// The machine model declares these next to its ROM header parser. Until that
// header is part of the tree, the least form the session needs is declared
// here; once gba/rom_header.h exists it is used instead and this fallback
// drops out by itself.
#pragma once

#if __has_include("gba/rom_header.h")
#include "gba/rom_header.h"
#else

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace gba {

// Backup memory of a cartridge: 0 none or not recognised, 1 SRAM,
// 2 flash 64 KiB, 3 flash 128 KiB, 4 EEPROM.
enum class SaveType : uint32_t {
  kNone = 0,
  kSram = 1,
  kFlash64K = 2,
  kFlash128K = 3,
  kEeprom = 4,
};

}  // namespace gba

namespace velantric {

enum class SaveTypeSource : uint32_t {
  kRomSignature = 0,
  kGameConfig = 1,
  kEnvironment = 2,
};

struct SaveConfiguration {
  gba::SaveType type = gba::SaveType::kNone;
  uint64_t size = 0;
  SaveTypeSource source = SaveTypeSource::kRomSignature;
};

// Reads a save-type word in any letter case: "sram", "flash512", "flash1m",
// "eeprom". Anything else, or a null out pointer, gives false and stores
// nothing.
inline bool parse_save_type(std::string_view text, gba::SaveType* out) {
  if (out == nullptr) return false;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "sram") {
    *out = gba::SaveType::kSram;
  } else if (lower == "flash512") {
    *out = gba::SaveType::kFlash64K;
  } else if (lower == "flash1m") {
    *out = gba::SaveType::kFlash128K;
  } else if (lower == "eeprom") {
    *out = gba::SaveType::kEeprom;
  } else {
    return false;
  }
  return true;
}

}  // namespace velantric

#endif
