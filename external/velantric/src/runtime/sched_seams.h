// Runtime services that the scheduler, the memory helpers and the yield check
// use from runtime units that are not built yet: the code guards of the
// relocatable work-RAM templates, idle-loop elision, multi-machine session
// timing and the hang diagnostics. sched_seams.cpp holds inert definitions
// with the same names until those units exist.
#pragma once

#include <cstdint>

#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/trace.h"

extern "C" {

// Relocatable work-RAM templates: direct views for the code guards.
void runtime_bind_native_ram_guard_views(const uint8_t* ewram, const uint8_t* iwram);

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
