// The mod system's function-entry check and the self-heal overlay loader as
// they stand in a program without either: no hook is registered, so nothing
// is handled, and no overlay loader ever runs.
#include <initializer_list>

#include "runtime/neighbour_services.h"

extern "C" {

// Weak, so a test program can stand in for the hook registry with its own.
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
