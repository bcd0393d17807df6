// Runtime services that the scheduler, the memory helpers and the yield check
// use from neighbouring runtime units: the trace ring, the shadow call-return
// stack, dispatch and the interpreter bridge, interrupt entry, idle-loop
// elision, multi-machine session timing and the hang diagnostics. Until those
// units exist, sched_seams.cpp holds inert definitions with the same names.
#pragma once

#include <cstdint>

extern "C" {

// Trace ring.
extern int g_runtime_trace_enabled;
void runtime_trace_event(int kind, uint32_t pc, uint32_t target, uint32_t value, uint32_t aux);

// Shadow call-return stack.
void runtime_call_push_return(uint32_t return_pc);
uint32_t runtime_call_stack_depth(void);
uint32_t runtime_call_stack_restore(const uint32_t* entries, uint32_t count);

// Dispatch: forced interpretation of chosen addresses, and the interpreter
// bridge's marker for a forced step in progress.
typedef int (*RuntimeForceInterpHook)(uint32_t pc, int thumb);
extern RuntimeForceInterpHook g_runtime_force_interp_hook;
extern bool g_runtime_force_interp_step_active;

// Relocatable work-RAM templates: direct views for the code guards.
void runtime_bind_native_ram_guard_views(const uint8_t* ewram, const uint8_t* iwram);

// Interrupt entry.
extern uint32_t g_irq_nest_depth;
extern uint64_t g_runtime_irq_entries;
void runtime_irq(uint32_t pc);

// High-level BIOS services offered each SWI first: nonzero = served.
typedef int (*RuntimeBiosHleHook)(uint8_t swi_number);
extern RuntimeBiosHleHook g_bios_hle_hook;

// Idle-loop elision: progress made by skipping VCOUNT spins.
extern uint64_t g_vcount_spin_progress;

}  // extern "C"

namespace velantric {

// Multi-machine session timing.
extern bool g_session_execution;
extern bool g_local_chunk;

// Sampling profiler and hang report.
void start_sampler();
void dump_hang_state(const char* reason);

}  // namespace velantric
