// The BIOS software-interrupt services computed in the host: division,
// square root, arctangent, memory copy and fill, affine set-up, bit
// unpacking, the decompressors and difference filters, sound bias and the
// MIDI key table. A service works on the register file and the guest memory
// it is handed and charges the cycles the console's BIOS takes for it to the
// clock it is handed; the runtime hands it the live CPU state, its memory
// functions and its cycle clock (runtime/bios_services.h).
#pragma once

#include <cstdint>

#include "gba/clock.h"

struct ArmCpuState;
namespace armv4t {
class Bus;
}

namespace gba {

// BIOS checksum the retail BIOS reports (SWI 0x0D).
inline constexpr uint32_t kRetailBiosChecksum = 0xBAAE187F;

// Serves SWI `swi` on `cpu` and `bus` and returns 1, or returns 0 and changes
// nothing for a service the translated BIOS must run.
int bios_serve_swi(uint8_t swi, ArmCpuState& cpu, armv4t::Bus& bus, Clock& clock);

// The BIOS arctangent polynomial for t (1.14 fixed point): returns the angle
// and gives the intermediate values the BIOS leaves in R1 and R3 and the
// cycles it takes.
uint32_t bios_arctan(int32_t t, int32_t* a, int32_t* r, uint32_t* cycles);

// Truncation toward zero that saturates out-of-range values (NaN gives 0).
int32_t float_to_i32(float v);
uint32_t float_to_u32(float v);

}  // namespace gba
