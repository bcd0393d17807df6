// What the runtime calls in the layers above it, as it stands in a program
// without them: no overlay loader ever runs, and without the mod system's
// hook table (mods/function_hooks.cpp, whose definition replaces the weak one
// here) no function-entry hook exists.
#include <initializer_list>

#include "runtime/neighbour_services.h"

extern "C" {

__attribute__((weak)) int gba_mod_function_entry(uint32_t, int, ArmCpuState*) {
  return 0;
}

int overlay_try_dispatch(uint32_t, int) {
  return 0;
}

}  // extern "C"

namespace velantric {

bool overlay_request_compile(uint32_t, bool) {
  return false;
}

bool overlay_query(uint32_t, bool, uint64_t*) {
  return false;
}

void overlay_counters(uint64_t* installed, uint64_t* native_calls, uint64_t* compiling,
                      uint64_t* failed) {
  for (uint64_t* out : {installed, native_calls, compiling, failed}) {
    if (out != nullptr) *out = 0;
  }
}

bool overlay_was_enabled() {
  return false;
}

// Weak, so the overlay loader can provide its own. Healed functions compile
// on the loader's worker thread, never on the game's.
__attribute__((weak)) uint64_t overlay_game_thread_compile_ns() {
  return 0;
}

}  // namespace velantric
