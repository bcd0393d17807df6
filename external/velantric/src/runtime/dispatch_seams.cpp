// Weak stand-ins for services owned by neighbouring runtime modules (see
// runtime/dispatch_seams.h). Each does the least that keeps dispatch
// meaningful: no device clock, never yield, no templates, no memory behind
// the bus reads, and a dispatch miss that only reports itself.
#include "runtime/dispatch_seams.h"

#include <cstdio>

#define VASK_WEAK __attribute__((weak))

extern "C" {

VASK_WEAK uint64_t g_runtime_cycles = 0;
VASK_WEAK uint64_t g_runtime_vblank_starts = 0;
VASK_WEAK uint32_t g_runtime_irq_from_halt = 0;

VASK_WEAK void runtime_tick(uint32_t cycles) {
  g_runtime_cycles += cycles;
}

VASK_WEAK int runtime_should_yield(void) {
  return velantric::runtime_dispatch_suspended() ? 1 : 0;
}

VASK_WEAK RuntimeRamCodeView g_runtime_ram_code_view = nullptr;

VASK_WEAK const RuntimeNativeRamTemplate* g_native_ram_templates = nullptr;
VASK_WEAK uint32_t g_native_ram_template_count = 0;

VASK_WEAK void runtime_register_native_ram_templates(const RuntimeNativeRamTemplate* templates,
                                                     uint32_t template_count,
                                                     const RuntimeNativeRamEntry*, uint32_t) {
  g_native_ram_templates = templates;
  g_native_ram_template_count = template_count;
}

VASK_WEAK void runtime_dispatch_miss(uint32_t addr) {
  static uint64_t misses = 0;
  ++misses;
  if ((misses & (misses - 1)) == 0) {
    std::fprintf(stderr,
                 "[runtime] dispatch miss at 0x%08X: no interpreter in this build (#%llu)\n", addr,
                 static_cast<unsigned long long>(misses));
  }
}

VASK_WEAK bool runtime_bridge_interpret(uint32_t, bool, uint32_t, uint64_t) {
  return true;
}

VASK_WEAK int g_force_interp = 0;
VASK_WEAK int g_runtime_force_interp_step_active = 0;
VASK_WEAK void runtime_force_interp_step(void) {}

// No memory behind the stand-in reads: every load sees zero.
VASK_WEAK uint32_t bus_read_u16(uint32_t) {
  return 0;
}
VASK_WEAK uint32_t bus_read_u32(uint32_t) {
  return 0;
}
VASK_WEAK int (*g_runtime_bus_read_override)(uint32_t, uint32_t, uint32_t, uint32_t,
                                             uint32_t*) = nullptr;

}  // extern "C"

namespace velantric {

VASK_WEAK const RuntimeNativeRamEntry* lookup_native_ram(uint32_t, bool, uint32_t*) {
  return nullptr;
}

}  // namespace velantric
