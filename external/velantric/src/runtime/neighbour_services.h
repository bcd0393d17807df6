// Services the layers below call in the mod system (function-entry hooks on
// guest functions, sound mixed into the host's audio blocks) and the
// self-heal recompiler (healed native functions for code the ahead-of-time
// translation missed). Programs without those layers get the do-nothing
// forms of runtime/neighbour_stubs.cpp and runtime/mod_audio_stubs.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/arm_cpu.h"

extern "C" {

// Runs the function-entry hooks registered for a guest address; nonzero when
// one did the guest function's work (R15 then holds where execution goes on).
int gba_mod_function_entry(uint32_t addr, int thumb, ArmCpuState* cpu);

// Adds the mod system's sound to a block of mono samples or of interleaved
// stereo frames at 65,536 Hz, in place.
void gba_mod_audio_mix(int16_t* samples, uint64_t frames);
void gba_mod_audio_mix_stereo(int16_t* samples, uint64_t frames);

// Runs the healed function for (pc, thumb) when one is installed; nonzero
// when it ran.
int overlay_try_dispatch(uint32_t pc, int thumb);

}  // extern "C"

namespace velantric {

// Zero only while gba_mod_function_entry is sure to return 0 at once (the
// mod system's table has no hook switched on). The interpreter, which offers
// it every instruction, leaves the call out meanwhile. The mod system's
// table keeps it up to date (mods/function_hooks.cpp); a program with a
// dispatch of its own keeps this default, 1, and is offered every one.
extern std::atomic<int> g_function_entry_offers;

// The interpreter's offer of the instruction at pc to the function-entry
// hooks: gba_mod_function_entry, or 0 without the call while no hook can
// take it.
inline int offer_function_entry(uint32_t pc, bool thumb, ArmCpuState* cpu) {
  if (g_function_entry_offers.load(std::memory_order_relaxed) == 0) return 0;
  return gba_mod_function_entry(pc, thumb ? 1 : 0, cpu);
}

bool overlay_request_compile(uint32_t addr, bool thumb);
bool overlay_query(uint32_t addr, bool thumb, uint64_t* calls);
void overlay_counters(uint64_t* installed, uint64_t* native_calls, uint64_t* compiling,
                      uint64_t* failed);
bool overlay_was_enabled();
// Nanoseconds the game's own thread has spent compiling healed functions.
uint64_t overlay_game_thread_compile_ns();

}  // namespace velantric
