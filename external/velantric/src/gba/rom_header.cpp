/*
 * Reads the fixed fields of a cartridge header, finds the kind of backup memory by searching the
 * image, and settles the final kind and size. parse_rom fills a RomHeader and calls
 * detect_save_type for the save fields. The kind found can then be passed as the detected value to
 * resolve_save_configuration, which may override it and checks the requested size. The name,
 * default and valid-size functions each switch over the same enum, so a new kind has to be added
 * to all of them.
 */
#include "gba/rom_header.h"

#include <cctype>
#include <cstring>

namespace gba {
namespace {

constexpr size_t kHeaderSize = 0xC0;

struct Signature {
  const char* text;
  SaveType type;
};

// Checked in this order at each offset.
constexpr Signature kSignatures[] = {
    {"EEPROM_V", kSaveEeprom},    {"SRAM_V", kSaveSram},     {"FLASH1M_V", kSaveFlash128},
    {"FLASH512_V", kSaveFlash64}, {"FLASH_V", kSaveFlash64},
};

// Built from single bytes, so neither the pointer's alignment nor the host's byte order matters.
uint32_t load_u32le(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

const char* save_type_name(SaveType type) {
  switch (type) {
    case kSaveUnknown: return "unknown";
    case kSaveSram: return "SRAM";
    case kSaveFlash64: return "Flash 64KB (512 Kbit)";
    case kSaveFlash128: return "Flash 128KB (1 Mbit)";
    case kSaveEeprom: return "EEPROM";
  }
  return "?";
}

SaveType detect_save_type(const uint8_t* data, size_t size, uint32_t* offset,
                          std::string* signature) {
  if (data == nullptr || size < 17) return kSaveUnknown;
  // Stopping at least 17 bytes before the end keeps the longest signature, ten characters, inside
  // the data.
  for (size_t p = 0; p + 16 < size; p += 4) {
    for (const Signature& s : kSignatures) {
      // The terminating null is left out of the comparison, so whatever follows the signature in
      // the image is ignored.
      if (std::memcmp(data + p, s.text, std::strlen(s.text)) != 0) continue;
      if (offset) *offset = static_cast<uint32_t>(p);
      if (signature) *signature = s.text;
      return s.type;
    }
  }
  return kSaveUnknown;
}

// Data shorter than the header returns at once with only the error set. Otherwise the fields are
// filled even when a check fails, so a caller can show them for an invalid image.
RomHeader parse_rom(const uint8_t* data, size_t size) {
  RomHeader h;
  if (data == nullptr || size < kHeaderSize) {
    h.error = "rom smaller than header (need at least 0xC0 bytes)";
    return h;
  }

  h.entry_word = load_u32le(data);
  // The mask leaves out bit 24, which separates B from BL, so both are accepted; the top four bits
  // must be the "always" condition.
  h.entry_is_branch = (h.entry_word & 0xFE000000u) == 0xEA000000u;
  if (h.entry_is_branch) {
    uint32_t offset = h.entry_word & 0x00FFFFFFu;
    if (offset & 0x00800000u) offset |= 0xFF000000u;  // sign-extend the 24-bit field
    // The branch counts words from the instruction's address plus 8, with the image based at
    // 0x08000000. The word 0xEA00002E gives 0x08000008 + 0xB8 = 0x080000C0.
    h.entry_target = 0x08000008u + (offset << 2);
  }

  size_t title_end = 0xAC;
  // Only trailing nulls and spaces are trimmed; those inside the title stay, and a title of
  // padding alone becomes empty.
  while (title_end > 0xA0 && (data[title_end - 1] == 0x00 || data[title_end - 1] == 0x20)) {
    --title_end;
  }
  h.title.assign(reinterpret_cast<const char*>(data + 0xA0), title_end - 0xA0);
  h.game_code.assign(reinterpret_cast<const char*>(data + 0xAC), 4);
  h.maker_code.assign(reinterpret_cast<const char*>(data + 0xB0), 2);
  h.fixed_value = data[0xB2];
  h.unit_code = data[0xB3];
  h.version = data[0xBC];
  h.complement = data[0xBD];

  unsigned sum = 0;
  for (size_t i = 0xA0; i <= 0xBC; ++i) sum += data[i];
  // Only the low byte is kept: a sum of 0x123 gives 0xE7 - 0x123 = -0x3C, stored as 0xC4.
  h.computed_complement = static_cast<uint8_t>(0xE7u - sum);
  h.complement_ok = h.complement == h.computed_complement;

  // A dumped logo is neither blank nor erased; 141 of the 156 bytes being
  // equal to 0x00 or to 0xFF marks a missing one.
  unsigned zeros = 0, ones = 0;
  for (size_t i = 0x04; i < 0xA0; ++i) {
    zeros += data[i] == 0x00;
    ones += data[i] == 0xFF;
  }
  h.logo_present = zeros < 141 && ones < 141;

  h.save_type = detect_save_type(data, size, &h.save_signature_offset, &h.save_signature);

  // Only the first failed check is reported. A wrong complement or a missing logo is recorded in
  // its own field but does not make the header invalid.
  if (!h.entry_is_branch) {
    h.error = "entry word is not an ARM B/BL";
  } else if (h.fixed_value != 0x96) {
    h.error = "fixed byte 0xB2 != 0x96";
  } else if (h.unit_code != 0) {
    h.error = "main unit code != 0";
  } else {
    h.valid = true;
  }
  return h;
}

}  // namespace gba

namespace velantric {

const char* save_type_source_name(SaveTypeSource source) {
  switch (source) {
    case kSaveSourceRomSignature: return "rom-signature";
    case kSaveSourceGameConfig: return "game-config";
    case kSaveSourceEnvironment: return "environment";
  }
  return "unknown";
}

bool parse_save_type(std::string_view text, gba::SaveType* out) {
  if (out == nullptr) return false;
  std::string lower(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  gba::SaveType type;
  if (lower == "sram") {
    type = gba::kSaveSram;
  } else if (lower == "flash512") {
    type = gba::kSaveFlash64;
  } else if (lower == "flash1m") {
    type = gba::kSaveFlash128;
  } else if (lower == "eeprom") {
    type = gba::kSaveEeprom;
  } else {
    return false;
  }
  *out = type;
  return true;
}

uint64_t default_save_size(gba::SaveType type) {
  switch (type) {
    case gba::kSaveSram: return 0x8000;
    case gba::kSaveFlash64: return 0x10000;
    case gba::kSaveFlash128: return 0x20000;
    // Of the two valid EEPROM sizes the default is the larger, 8 KiB; a 512-byte one must be asked
    // for explicitly.
    case gba::kSaveEeprom: return 0x2000;
    default: return 0;
  }
}

bool valid_save_size(gba::SaveType type, uint64_t size) {
  switch (type) {
    case gba::kSaveUnknown: return size == 0;
    case gba::kSaveSram: return size == 0x8000;
    case gba::kSaveFlash64: return size == 0x10000;
    case gba::kSaveFlash128: return size == 0x20000;
    case gba::kSaveEeprom: return size == 0x200 || size == 0x2000;
  }
  return false;
}

namespace {

// Decimal sizes for the error message below; they have to agree with valid_save_size.
const char* valid_sizes_text(gba::SaveType type) {
  switch (type) {
    case gba::kSaveSram: return "32768";
    case gba::kSaveFlash64: return "65536";
    case gba::kSaveFlash128: return "131072";
    case gba::kSaveEeprom: return "512 or 8192";
    default: return "0";
  }
}

}  // namespace

bool resolve_save_configuration(gba::SaveType detected, std::optional<gba::SaveType> configured,
                                uint64_t size, const char* environment_value,
                                SaveConfiguration* out, std::string* error) {
  if (out == nullptr) {
    if (error) *error = "save configuration output is null";
    return false;
  }
  gba::SaveType kind = detected;
  SaveTypeSource source = kSaveSourceRomSignature;
  if (environment_value != nullptr) {
    // An unrecognised value fails the call instead of falling back to the configured or detected
    // kind.
    if (!parse_save_type(environment_value, &kind)) {
      if (error) {
        *error = std::string("unknown VELANTRIC_SAVE_TYPE=\"") + environment_value +
                 "\" (expected sram|eeprom|flash512|flash1m)";
      }
      return false;
    }
    source = kSaveSourceEnvironment;
  } else if (configured.has_value()) {
    kind = *configured;
    source = kSaveSourceGameConfig;
  }

  // This also lets an unknown kind succeed, with size 0.
  if (size == 0) {
    *out = {kind, default_save_size(kind), source};
    return true;
  }
  // An SRAM request of 65536 bytes fails here and the message names 32768 as the expected size.
  if (!valid_save_size(kind, size)) {
    if (error) {
      *error = "save size " + std::to_string(size) + " is incompatible with " +
               save_type_name(kind) + " (expected " + valid_sizes_text(kind) + ")";
    }
    return false;
  }
  *out = {kind, size, source};
  return true;
}

}  // namespace velantric
