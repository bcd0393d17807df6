// The devices the bus owns, and the stand-in for the sound-driver shadow
// renderer, which is not built yet (configuring it does nothing).
#pragma once

#include <cstdint>
#include <vector>

#include "debug/snapshot.h"
#include "gba/gba_bios.h"
#include "gba/gba_ppu.h"
#include "gba/gpio.h"
#include "gba/matrix_memory.h"
#include "gba/solar_gyro.h"

namespace gba {

// ---- Sound unit -----------------------------------------------------------

struct Mp2kSig {
  uint64_t sound_main_off = 0;
  uint32_t sound_main_ram = 0;
};

inline std::vector<Mp2kSig> mp2k_detect(const uint8_t* /*image*/, uint64_t /*length*/) {
  return {};
}

class GbaAudio;

// The sound-driver shadow renderer is not built yet: configuring it does nothing.
inline void configure_audio_shadow(GbaAudio& /*audio*/, const std::vector<Mp2kSig>& /*signatures*/,
                                   const uint8_t* /*rom*/, uint64_t /*rom_size*/,
                                   const uint8_t* /*ewram*/, uint64_t /*ewram_size*/,
                                   const uint8_t* /*iwram*/, uint64_t /*iwram_size*/,
                                   bool /*default_on*/) {}

}  // namespace gba
