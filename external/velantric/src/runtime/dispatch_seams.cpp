// Weak stand-ins for services owned by neighbouring runtime modules (see
// runtime/dispatch_seams.h). Each does the least that keeps dispatch
// meaningful: no templates, and a dispatch miss that only reports itself.
#include "runtime/dispatch_seams.h"

#include <cstdio>

#define VASK_WEAK __attribute__((weak))

extern "C" {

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
VASK_WEAK void runtime_force_interp_step(void) {}

}  // extern "C"

namespace velantric {

VASK_WEAK const RuntimeNativeRamEntry* lookup_native_ram(uint32_t, bool, uint32_t*) {
  return nullptr;
}

}  // namespace velantric
