// Services that dispatch, the call stack and the trace ring use but that
// belong to neighbouring runtime modules (memory access and the device
// clock, yield, the RAM template recogniser and the execution contexts).
// Until those modules are in the build, runtime/dispatch_seams.cpp provides
// weak stand-ins: a translation unit that defines any of them for real
// overrides the stand-in at link time. The interpreter bridge, dispatch's
// last stage, is declared in runtime/interp_bridge.h.
#pragma once

#include <cstdint>

#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"

extern "C" {

// Device clock.
extern uint64_t g_runtime_cycles;         // CPU cycles since the last trace reset
extern uint64_t g_runtime_vblank_starts;  // VBlank starts seen by the scheduler
extern uint32_t g_runtime_irq_from_halt;  // halt state at the last interrupt delivery

// Charges the cycles of one instruction and runs devices that are due.
void runtime_tick(uint32_t cycles);
// Nonzero when translated code must return to its host caller now.
int runtime_should_yield(void);

// Live guest code bytes for work RAM, the host-RAM area and the large-ROM
// window (null elsewhere); installed with the active bus.
typedef const uint8_t* (*RuntimeRamCodeView)(uint32_t addr, uint32_t size);
extern RuntimeRamCodeView g_runtime_ram_code_view;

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

// The selected resumable execution context, as far as dispatch consults it.
bool runtime_has_resumable_context();
// Veto callback of the resumable context: nonzero means run nothing.
int runtime_context_dispatch_veto(uint32_t pc, int thumb);
// Work-RAM admission callback: 0 keeps the work-RAM hook from running.
int runtime_context_ram_dispatch_admit(uint32_t pc, int thumb);
// Work-RAM notification callback, called just before the work-RAM hook runs.
void runtime_context_ram_dispatch_notify(uint32_t pc);
// The return-yield flag, read and written without touching suspension.
bool runtime_return_yield_flag();
void runtime_store_return_yield_flag(bool on);

}  // namespace velantric
