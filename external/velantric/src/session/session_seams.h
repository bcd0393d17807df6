// Runtime and machine services the session driver calls that live in other
// modules of the runtime: the active machine, the device clock, the hook
// slots of the yield check, the execution context's start and end, the
// interpreter backend, the BIOS service modes and the DMA back end's name.
// session_seams.cpp gives each a weak stand-in that does the least possible;
// the module's own definition replaces it at link time.
//
// `session_machine_standins_active()` tells whether the stand-ins are what
// got linked: without a device scheduler the picture unit never reaches a
// new frame, so a session can start up and shut down but not run the guest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace gba {
class GbaBus;
class GbaPpu;

// Who serves the software interrupts: 0 the BIOS image, 1 high-level services.
void bios_hle_set_mode(int mode);
int bios_hle_mode();
const char* bios_hle_mode_name(int mode);
// Puts the CPU where the BIOS leaves it after its start-up, entering `entry`.
void bios_hle_boot_skip(uint32_t entry);
// Name of the DMA transfer back end.
const char* dma_ram_implementation();
}  // namespace gba

extern "C" {
// Prepares the runtime for a session on the given bus, and ends it.
void runtime_init(void* bus_handle);
void runtime_shutdown(void);
// Advances the devices by `n` cycles while the CPU is halted.
void runtime_tick_device_time(uint32_t n);
// Non-zero: the guest runs one interpreted instruction per step.
extern int g_force_interp;
void runtime_force_interp_step(void);
}  // extern "C"

// Hook slots of the yield check; an empty function empties a slot.
void runtime_set_frame_present_hook(std::function<bool()> hook);
void runtime_set_frame_start_hook(std::function<void()> hook);
void runtime_set_vblank_input_hook(std::function<void()> hook);
void runtime_set_host_service_hook(std::function<void()> hook);
// Records the calling thread's stack position as the base of the
// present-in-place stack budget.
void runtime_mark_present_stack_base();

namespace velantric {

void set_active_bus(gba::GbaBus* bus);
void set_active_ppu(gba::GbaPpu* ppu);
gba::GbaBus* active_bus();
gba::GbaPpu* active_ppu();

// Stack size the guest thread needs so the configured present-in-place
// budget holds in full (0 when the runtime has no opinion).
size_t guest_stack_bytes_for_present_in_place();

// True once any machine stand-in of session_seams.cpp has been called.
bool session_machine_standins_active();

}  // namespace velantric
