// Services the runtime calls in the mod system (function-entry hooks on guest
// functions) and the self-heal recompiler (healed native functions for code
// the ahead-of-time translation missed).
#pragma once

#include <cstdint>

#include "runtime/arm_cpu.h"

extern "C" {

// Runs the function-entry hooks registered for a guest address; nonzero when
// one did the guest function's work (R15 then holds where execution goes on).
int gba_mod_function_entry(uint32_t addr, int thumb, ArmCpuState* cpu);

// Runs the healed function for (pc, thumb) when one is installed; nonzero
// when it ran.
int overlay_try_dispatch(uint32_t pc, int thumb);

}  // extern "C"

namespace velantric {

bool overlay_request_compile(uint32_t addr, bool thumb);
bool overlay_query(uint32_t addr, bool thumb, uint64_t* calls);
void overlay_counters(uint64_t* installed, uint64_t* native_calls, uint64_t* compiling,
                      uint64_t* failed);
bool overlay_was_enabled();
// Nanoseconds the game's own thread has spent compiling healed functions.
uint64_t overlay_game_thread_compile_ns();

}  // namespace velantric
