// Host-side helpers that turn linked guest programs into images: the cartridge
// header (title, game code, fixed byte, complement), the symbol list read from
// the ELF symbol table, and the finishing of the 16 KiB BIOS image with its
// label map and digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velantric::guestkit {

// Cartridge header layout (offsets into the image).
inline constexpr size_t kHeaderSize = 0xC0;
inline constexpr size_t kTitleOffset = 0xA0;
inline constexpr size_t kTitleLength = 12;
inline constexpr size_t kGameCodeOffset = 0xAC;
inline constexpr size_t kMakerCodeOffset = 0xB0;
inline constexpr size_t kFixedOffset = 0xB2;
inline constexpr uint8_t kFixedValue = 0x96;
inline constexpr size_t kVersionOffset = 0xBC;
inline constexpr size_t kComplementOffset = 0xBD;

inline constexpr size_t kBiosSize = 16384;

struct HeaderFields {
  std::string title;       // up to 12 characters, padded with zero bytes
  std::string game_code;   // exactly 4 characters
  std::string maker_code;  // exactly 2 characters
  uint8_t version = 0;
};

// Complement check over header bytes 0xA0..0xBC; `rom` holds at least 0xC0 bytes.
uint8_t header_complement(const uint8_t* rom);

// Writes the fields, the fixed byte, zero reserved bytes and the complement into
// the image's header. The entry word at offset 0 (an ARM branch) is left alone.
// Returns false with a message for bad fields or an image shorter than the header.
bool fill_header(std::vector<uint8_t>& rom, const HeaderFields& fields, std::string* error);

// Checks an image's header: size, entry branch, text fields, fixed byte,
// reserved bytes and complement.
bool check_header(const std::vector<uint8_t>& rom, std::string* error);

enum class SymbolMode { kArm, kThumb, kData };

struct GuestSymbol {
  uint32_t address = 0;  // guest address, bit 0 clear for Thumb code
  uint32_t size = 0;
  SymbolMode mode = SymbolMode::kData;
  std::string name;
  bool operator==(const GuestSymbol&) const = default;
};

const char* symbol_mode_name(SymbolMode mode);

// Reads the named symbols of a 32-bit little-endian ARM ELF file: functions,
// objects and code labels in allocated sections, sorted by address then name.
// The ARM/Thumb state of a label comes from the function type (bit 0 of the
// value) or from the assembler's mapping symbols ($a, $t, $d).
bool read_elf_symbols(const std::vector<uint8_t>& elf, std::vector<GuestSymbol>* out,
                      std::string* error);

// One line per symbol: "aaaaaaaa ssssssss mode name" (hexadecimal address and
// size, mode "arm", "thumb" or "data").
std::string format_symbol_list(const std::vector<GuestSymbol>& symbols);
bool parse_symbol_list(const std::string& text, std::vector<GuestSymbol>* out, std::string* error);

// One line per code symbol: "0xaaaaaaaa name".
std::string format_label_map(const std::vector<GuestSymbol>& symbols);

// The console's BIOS checksum (SWI 0x0D adds up the image's 4,096 words).
inline constexpr uint32_t kBiosChecksum = 0xBAAE187F;
inline constexpr size_t kBiosChecksumAdjustOffset = kBiosSize - 4;

// Pads a linked BIOS image with zero bytes to exactly 16,384 bytes and sets its
// last word so that the words add up to kBiosChecksum, the value programs read
// back from GetBiosChecksum. Fails when the linked code reaches that word.
bool finish_bios(std::vector<uint8_t>& image, std::string* error);

// Sum of the image's little-endian 32-bit words.
uint32_t bios_word_sum(const std::vector<uint8_t>& image);

bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error);
bool write_file(const std::string& path, const void* data, size_t size, std::string* error);

}  // namespace velantric::guestkit
