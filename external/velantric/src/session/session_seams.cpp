// Weak stand-ins for the services declared in session/session_seams.h.
#include "session/session_seams.h"

// A weak definition gives way to an ordinary one at link time without a duplicate-symbol error.
// Each symbol is replaced separately, so setters and getters sharing a variable here must be
// replaced together.
#define VASK_WEAK __attribute__((weak))

namespace {
bool g_standins_used = false;
gba::GbaBus* g_standin_bus = nullptr;
gba::GbaPpu* g_standin_ppu = nullptr;
int g_standin_bios_mode = 0;
}  // namespace

namespace gba {

VASK_WEAK void bios_hle_set_mode(int mode) {
  g_standin_bios_mode = mode;
}
VASK_WEAK int bios_hle_mode() {
  return g_standin_bios_mode;
}
VASK_WEAK const char* bios_hle_mode_name(int mode) {
  return mode == 1 ? "HLE" : "LLE";
}
VASK_WEAK void bios_hle_boot_skip(uint32_t) {}
VASK_WEAK const char* dma_ram_implementation() {
  return "bus";
}

}  // namespace gba

extern "C" {

VASK_WEAK void runtime_init(void*) {}
VASK_WEAK void runtime_shutdown(void) {}
VASK_WEAK void runtime_tick_device_time(uint32_t) {
  g_standins_used = true;
}
VASK_WEAK int g_force_interp = 0;
VASK_WEAK void runtime_force_interp_step(void) {}

}  // extern "C"

VASK_WEAK void runtime_set_frame_present_hook(std::function<bool()>) {}
VASK_WEAK void runtime_set_frame_start_hook(std::function<void()>) {}
VASK_WEAK void runtime_set_vblank_input_hook(std::function<void()>) {}
VASK_WEAK void runtime_set_host_service_hook(std::function<void()>) {}
VASK_WEAK void runtime_mark_present_stack_base() {}

namespace velantric {

VASK_WEAK void set_active_bus(gba::GbaBus* bus) {
  g_standins_used = true;
  g_standin_bus = bus;
}
VASK_WEAK void set_active_ppu(gba::GbaPpu* ppu) {
  g_standins_used = true;
  g_standin_ppu = ppu;
}
// Null until set_active_bus has run.
VASK_WEAK gba::GbaBus* active_bus() {
  return g_standin_bus;
}
VASK_WEAK gba::GbaPpu* active_ppu() {
  return g_standin_ppu;
}
VASK_WEAK size_t guest_stack_bytes_for_present_in_place() {
  return 0;
}

bool session_machine_standins_active() {
  return g_standins_used;
}

}  // namespace velantric
