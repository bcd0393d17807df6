// Services that dispatch uses from the relocatable work-RAM templates, which
// are not built yet; runtime/dispatch_seams.cpp provides weak stand-ins (a
// translation unit that defines any of them for real overrides the stand-in
// at link time). The neighbouring modules dispatch relies on are included
// here for the code that used to find them through this header.
#pragma once

#include <cstdint>

#include "runtime/dispatch.h"
#include "runtime/exec_context.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

extern "C" {

// Relocatable work-RAM templates.
extern const RuntimeNativeRamTemplate* g_native_ram_templates;
extern uint32_t g_native_ram_template_count;
void runtime_register_native_ram_templates(const RuntimeNativeRamTemplate* templates,
                                           uint32_t template_count,
                                           const RuntimeNativeRamEntry* entries,
                                           uint32_t entry_count);

}  // extern "C"

namespace velantric {

// Instance of a relocatable template covering pc, or null; *base_out gets
// the instance's base address.
const RuntimeNativeRamEntry* lookup_native_ram(uint32_t pc, bool thumb, uint32_t* base_out);

}  // namespace velantric
