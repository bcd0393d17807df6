/*
 * Holds the 16 KiB BIOS image, answers little-endian reads from it and gives the service modes
 * their display names. Both loaders start by clearing the loaded flag and the digest, and set the
 * flag again once their checks have passed. The readers test that flag first, so bytes a refused
 * load left in the image array do not show through them.
 */
#include "gba/gba_bios.h"

#include <cstdio>
#include <cstring>

#include "gba/digest.h"
#include "gba/regular_file.h"

namespace gba {

namespace {

void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

bool GbaBios::load_from_file(const std::string& path, const std::string& expected,
                             std::string* error) {
  loaded = false;
  sha1_hex.clear();
  std::string reason;
  std::FILE* f = open_regular_file(path, &reason);
  if (!f) {
    set_error(error, reason + ": " + path);
    return false;
  }
  // The -1 survives a failed seek, and ftell returns it on failure too, so both cases end in the
  // size mismatch below.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size != static_cast<long>(kBiosSize)) {
    std::fclose(f);
    set_error(error, "BIOS size mismatch: expected " + std::to_string(kBiosSize) + " bytes, got " +
                         (size < 0 ? std::string("<seek failed>") : std::to_string(size)));
    return false;
  }
  const bool rewound = std::fseek(f, 0, SEEK_SET) == 0;
  // A failed rewind counts as zero bytes read and leaves by the short-read path.
  const size_t got = rewound ? std::fread(image, 1, kBiosSize, f) : 0;
  std::fclose(f);
  if (got != kBiosSize) {
    set_error(error, "short read from BIOS file: " + path);
    return false;
  }
  sha1_hex = sha1(image, kBiosSize).hex();
  // On a mismatch sha1_hex keeps the digest that was found, while loaded stays false.
  if (!expected.empty() && expected != sha1_hex) {
    set_error(error, "BIOS SHA-1 mismatch: got " + sha1_hex + " expected " + expected);
    return false;
  }
  loaded = true;
  return true;
}

bool GbaBios::load_image(const uint8_t* bytes, size_t size, const std::string& sha1,
                         std::string* error) {
  loaded = false;
  sha1_hex.clear();
  if (size != kBiosSize) {
    set_error(error, "BIOS size mismatch: expected " + std::to_string(kBiosSize) + " bytes, got " +
                         std::to_string(size));
    return false;
  }
  std::memcpy(image, bytes, kBiosSize);
  // The caller's digest is stored as given; the bytes are not hashed again here.
  sha1_hex = sha1;
  loaded = true;
  return true;
}

uint8_t GbaBios::read8(uint32_t offset) const {
  return (loaded && offset < kBiosSize) ? image[offset] : 0;
}

uint16_t GbaBios::read16(uint32_t offset) const {
  // The last halfword starts at 0x3FFE. Subtracting from the size, not adding to the offset, keeps
  // offsets near 0xFFFFFFFF from wrapping past the test.
  if (!loaded || offset > kBiosSize - 2) return 0;
  return static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
}

uint32_t GbaBios::read32(uint32_t offset) const {
  if (!loaded || offset > kBiosSize - 4) return 0;
  return uint32_t{image[offset]} | (uint32_t{image[offset + 1]} << 8) |
         (uint32_t{image[offset + 2]} << 16) | (uint32_t{image[offset + 3]} << 24);
}

const char* bios_hle_mode_name(int mode) {
  switch (mode) {
    case kBiosLle: return "LLE (recompiled BIOS)";
    case kBiosHle: return "HLE (with LLE fallback)";
    default: return "unknown";
  }
}

}  // namespace gba
