// Weak stand-ins for the services of runtime/bridge_seams.h. Each does the
// least that lets the bridge run guest code on one bus: memory accesses go
// straight to the active bus without device timing, a SWI enters the
// Supervisor vector as the hardware does and leaves the rest to whoever runs
// the code, and interrupted exception returns are not tracked. Every call
// counts in g_bridge_seam_standin_calls, so a caller can tell at run time
// whether the real services are linked.
#include "runtime/bridge_seams.h"

#include "gba/gba_bus.h"
#include "runtime/arm_cpu.h"

#define VASK_WEAK __attribute__((weak))

namespace {

gba::GbaBus* g_standin_bus = nullptr;

gba::GbaBus* standin_bus() {
  ++g_bridge_seam_standin_calls;
  return g_standin_bus;
}

}  // namespace

extern "C" {

VASK_WEAK uint32_t g_bridge_seam_standin_calls = 0;

VASK_WEAK const char* g_tick_ctx = "gen";
VASK_WEAK bool g_runtime_force_interp_step_active = false;
VASK_WEAK uint32_t g_irq_nest_depth = 0;

VASK_WEAK uint8_t bus_read_u8(uint32_t address) {
  gba::GbaBus* bus = standin_bus();
  return bus != nullptr ? bus->read8(address) : 0;
}
VASK_WEAK uint16_t bus_read_u16(uint32_t address) {
  gba::GbaBus* bus = standin_bus();
  return bus != nullptr ? bus->read16(address) : 0;
}
VASK_WEAK uint32_t bus_read_u32(uint32_t address) {
  gba::GbaBus* bus = standin_bus();
  return bus != nullptr ? bus->read32(address) : 0;
}
VASK_WEAK void bus_write_u8(uint32_t address, uint32_t value) {
  if (gba::GbaBus* bus = standin_bus()) bus->write8(address, static_cast<uint8_t>(value));
}
VASK_WEAK void bus_write_u16(uint32_t address, uint32_t value) {
  if (gba::GbaBus* bus = standin_bus()) bus->write16(address, static_cast<uint16_t>(value));
}
VASK_WEAK void bus_write_u32(uint32_t address, uint32_t value) {
  if (gba::GbaBus* bus = standin_bus()) bus->write32(address, value);
}

VASK_WEAK void runtime_swi(uint32_t) {
  ++g_bridge_seam_standin_calls;
  using namespace velantric::cpu;
  const uint32_t old = g_cpu.cpsr;
  const uint32_t ret = g_cpu.R[15];
  if ((old & kModeMask) != kModeSupervisor) switch_bank(g_cpu, old & kModeMask, kModeSupervisor);
  g_cpu.cpsr = (old & ~0xBFu) | 0x93u;
  g_cpu.spsr[3] = old;
  g_cpu.R[14] = ret;
  g_cpu.R[15] = 0x08;
}

VASK_WEAK void runtime_note_interpreted_exception_return(uint32_t) {
  ++g_bridge_seam_standin_calls;
}

}  // extern "C"

namespace velantric {

VASK_WEAK gba::GbaBus* active_bus() {
  return standin_bus();
}

VASK_WEAK void set_active_bus(gba::GbaBus* bus) {
  ++g_bridge_seam_standin_calls;
  g_standin_bus = bus;
}

VASK_WEAK void set_active_ppu(gba::GbaPpu*) {
  ++g_bridge_seam_standin_calls;
}

}  // namespace velantric
