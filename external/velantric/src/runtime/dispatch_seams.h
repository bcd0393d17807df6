// Services that dispatch, the call stack and the trace ring use but that
// belong to neighbouring runtime modules (memory access and the device
// clock, yield, the RAM template recogniser and the interpreter bridge; the
// execution-context hooks dispatch consults are in runtime/exec_context.h).
// Until those modules are in the build,
// runtime/dispatch_seams.cpp provides weak stand-ins: a translation unit that
// defines any of them for real overrides the stand-in at link time.
#pragma once

#include <cstdint>

#include "runtime/dispatch.h"
#include "runtime/exec_context.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

extern "C" {

// Device clock.
extern const RuntimeNativeRamTemplate* g_native_ram_templates;
extern uint32_t g_native_ram_template_count;
void runtime_register_native_ram_templates(const RuntimeNativeRamTemplate* templates,
                                           uint32_t template_count,
                                           const RuntimeNativeRamEntry* entries,
                                           uint32_t entry_count);

// Interpreter bridge: the last stage of dispatch, and interpretation of an
// address the forced-interpretation hook claims.
void runtime_dispatch_miss(uint32_t addr);
bool runtime_bridge_interpret(uint32_t pc, bool thumb, uint32_t stop, uint64_t budget);
// Forced interpretation: while g_force_interp is set, interrupt handlers are
// stepped one interpreted instruction at a time; the step sets
// g_runtime_force_interp_step_active around its yield test.
extern int g_force_interp;
extern int g_runtime_force_interp_step_active;
void runtime_force_interp_step(void);

// Guest memory reads of translated code (I/O reads first bring the devices
// up to date), and the optional read override they consult.
uint32_t bus_read_u16(uint32_t address);
uint32_t bus_read_u32(uint32_t address);
extern int (*g_runtime_bus_read_override)(uint32_t pc, uint32_t address, uint32_t width,
                                          uint32_t value, uint32_t* out);

}  // extern "C"

namespace velantric {

// Instance of a relocatable template covering pc, or null; *base_out gets
// the instance's base address.
const RuntimeNativeRamEntry* lookup_native_ram(uint32_t pc, bool thumb, uint32_t* base_out);

}  // namespace velantric
