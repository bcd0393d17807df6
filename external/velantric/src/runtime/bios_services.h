// The BIOS on the running machine: which way its software interrupts are
// served (the translated BIOS alone, or the high-level services of
// gba/bios_hle.h first) and the entry points that run those services on the
// live CPU state through the runtime's memory functions and cycle clock.
#pragma once

#include <cstdint>

namespace velantric {

// Serves SWI `swi` on g_cpu and returns 1, or returns 0 and changes nothing
// for a service the translated BIOS must run. Memory goes through the
// translated-code memory functions and the cycles go to runtime_tick.
int bios_hle_dispatch(uint8_t swi);

// Stores the mode (gba::BiosHleMode) and installs (kBiosHle) or removes the
// SWI hook that sends software interrupts to bios_hle_dispatch.
void bios_hle_set_mode(int mode);
int bios_hle_mode();

// The CPU state the BIOS leaves after its start-up, entering at `entry`.
void bios_hle_boot_skip(uint32_t entry);

}  // namespace velantric
