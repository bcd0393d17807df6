// Weak stand-ins for services owned by neighbouring runtime modules (see
// runtime/dispatch_seams.h). Each does the least that keeps dispatch
// meaningful: no device clock, never yield, no templates, no execution
// context.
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

}  // extern "C"

namespace velantric {

VASK_WEAK const RuntimeNativeRamEntry* lookup_native_ram(uint32_t, bool, uint32_t*) {
  return nullptr;
}

VASK_WEAK bool runtime_has_resumable_context() {
  return false;
}
VASK_WEAK int runtime_context_dispatch_veto(uint32_t, int) {
  return 0;
}
VASK_WEAK int runtime_context_ram_dispatch_admit(uint32_t, int) {
  return 1;
}
VASK_WEAK void runtime_context_ram_dispatch_notify(uint32_t) {}

namespace {
bool g_return_yield_standin = false;
}
VASK_WEAK bool runtime_return_yield_flag() {
  return g_return_yield_standin;
}
VASK_WEAK void runtime_store_return_yield_flag(bool on) {
  g_return_yield_standin = on;
}

}  // namespace velantric
