// Services the interpreter bridge uses that belong to neighbouring runtime
// modules: the memory access helpers and the active machine, the device
// clock's context label, the yield test's forced-step flag, and SWI entry and
// interrupted exception returns. Until those modules are in the build,
// runtime/bridge_seams.cpp provides weak stand-ins; a translation unit that
// defines any of them for real overrides the stand-in at link time.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

extern "C" {

// Guest memory access with the side effects of a translated load or store.
uint8_t bus_read_u8(uint32_t address);
uint16_t bus_read_u16(uint32_t address);
uint32_t bus_read_u32(uint32_t address);
void bus_write_u8(uint32_t address, uint32_t value);
void bus_write_u16(uint32_t address, uint32_t value);
void bus_write_u32(uint32_t address, uint32_t value);

// Label of who is charging cycles ("gen" for translated code).
extern const char* g_tick_ctx;
// Set around the forced step's yield test.
extern bool g_runtime_force_interp_step_active;

// Interrupt handlers entered and not yet returned.
extern uint32_t g_irq_nest_depth;
// Software interrupt with R15 already at the return address.
void runtime_swi(uint32_t comment);
// An exception return the interpreter executed itself, from old_mode.
void runtime_note_interpreted_exception_return(uint32_t old_mode);

// Number of stand-in calls so far; stays 0 once every real service is linked.
extern uint32_t g_bridge_seam_standin_calls;

}  // extern "C"

namespace velantric {

// The bus of the running machine (null when none).
gba::GbaBus* active_bus();
void set_active_bus(gba::GbaBus* bus);
// The picture unit of the running machine (null when none).
void set_active_ppu(gba::GbaPpu* ppu);

}  // namespace velantric
