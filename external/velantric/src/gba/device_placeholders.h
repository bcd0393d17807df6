// Stand-ins for machine devices that the bus and the I/O register file talk
// to but that are not built yet. Each class carries exactly the members the
// bus and the register file use, with the names and types of the real
// device, so the real class replaces its stand-in without touching callers.
// Bodies do the least that keeps the machine coherent (no image loaded, no
// backup memory, no cartridge extras, a silent sound unit).
#pragma once

#include <cstdint>
#include <vector>

#include "debug/snapshot.h"
#include "gba/gba_ppu.h"
#include "gba/gpio.h"
#include "gba/matrix_memory.h"
#include "gba/solar_gyro.h"

namespace gba {

// ---- BIOS image -----------------------------------------------------------

class GbaBios {
 public:
  bool loaded = false;
  uint8_t image[0x4000] = {};

  uint8_t read8(uint32_t offset) const { return (loaded && offset <= 0x3FFF) ? image[offset] : 0; }
  uint16_t read16(uint32_t offset) const {
    if (!loaded || offset > 0x3FFE) return 0;
    return static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
  }
  uint32_t read32(uint32_t offset) const {
    if (!loaded || offset > 0x3FFC) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | image[offset + static_cast<uint32_t>(i)];
    return v;
  }
};

}  // namespace gba
