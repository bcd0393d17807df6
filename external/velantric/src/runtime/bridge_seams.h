// The runtime services the interpreter bridge uses: memory access, the device
// clock, the yield check and exception entry.
#pragma once

#include <cstdint>

#include "runtime/exceptions.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

extern "C" {

// Calls answered by stand-ins for these services; always 0 now that the real
// services are linked (tests that need the whole machine check it).
extern uint32_t g_bridge_seam_standin_calls;

}  // extern "C"
