// Weak stand-ins for the relocatable work-RAM templates (see
// runtime/dispatch_seams.h): no template is ever found.
#include "runtime/dispatch_seams.h"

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

}  // extern "C"

namespace velantric {

VASK_WEAK const RuntimeNativeRamEntry* lookup_native_ram(uint32_t, bool, uint32_t*) {
  return nullptr;
}

}  // namespace velantric
