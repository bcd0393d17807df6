// The console's 16 KiB BIOS image and the choice of who serves its software
// interrupts: the translated BIOS alone, or the high-level services
// (bios_hle.h) with the translated BIOS for everything they do not know.
#pragma once

#include <cstdint>
#include <string>

namespace gba {

// SHA-1 of the retail BIOS image.
inline constexpr const char* kRetailBiosSha1 = "300c20df6731a33952ded8c436f7f186d25d3492";
inline constexpr uint32_t kBiosSize = 0x4000;
// Cycles from power-on until the cartridge's first instruction, fetched at
// the power-on wait states, is ready to execute, as the console's boot
// leaves the machine: the beam stands this far into its first line (the
// line and cycle an HBlank-timed DMA started by a cartridge that never waits
// for the picture depends on). The open BIOS's power-on path and its jump
// into the cartridge take exactly this long; a boot that skips the BIOS
// lets the devices run as long.
inline constexpr uint32_t kBootCycles = 844;

class GbaBios {
 public:
  bool loaded = false;
  uint8_t image[kBiosSize] = {};
  std::string sha1_hex;

  // Reads a 16,384-byte image. With a nonempty `expected` digest (compared
  // as text) a different image is refused. On failure `error` (when not
  // null) receives the reason and the image reads as zeros.
  bool load_from_file(const std::string& path, const std::string& expected, std::string* error);
  // Takes an image already read and hashed (`sha1` is the lower-case SHA-1 of
  // the bytes): refuses any size but 16,384 bytes, like load_from_file.
  bool load_image(const uint8_t* bytes, size_t size, const std::string& sha1, std::string* error);

  // 0 when no image is loaded or the access would reach past the image.
  uint8_t read8(uint32_t offset) const;
  uint16_t read16(uint32_t offset) const;
  uint32_t read32(uint32_t offset) const;
};

enum BiosHleMode : int {
  kBiosLle = 0,  // the translated BIOS serves every SWI
  kBiosHle = 1,  // high-level services first, translated BIOS as fallback
};

// How a mode is shown in the session's report. The runtime stores the mode
// in use (runtime/bios_services.h).
const char* bios_hle_mode_name(int mode);

}  // namespace gba
