// Runtime services that the scheduler, the memory helpers and the yield check
// use from other runtime units: the code guards of the relocatable work-RAM
// templates (an inert definition in sched_seams.cpp until that unit exists),
// idle-loop elision, multi-machine session timing and the hang diagnostics.
#pragma once

#include <cstdint>

#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/idle_elision.h"
#include "runtime/profiler.h"
#include "runtime/session_timing.h"
#include "runtime/trace.h"

extern "C" {

// Relocatable work-RAM templates: direct views for the code guards.
void runtime_bind_native_ram_guard_views(const uint8_t* ewram, const uint8_t* iwram);

}  // extern "C"
