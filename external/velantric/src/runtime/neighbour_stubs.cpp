// What the runtime calls in the layers above it, as it stands in a program
// without them: no function-entry hook exists and no overlay loader runs.
// Each is weak: the mod system's hook table (mods/function_hooks.cpp) and the
// self-heal overlay loader (selfheal/overlay_loader.cpp) define the real ones,
// which replace these wherever those layers are linked.
#include <initializer_list>

#include "runtime/neighbour_services.h"

extern "C" {

__attribute__((weak)) int gba_mod_function_entry(uint32_t, int, ArmCpuState*) {
  return 0;
}

__attribute__((weak)) int overlay_try_dispatch(uint32_t, int) {
  return 0;
}

}  // extern "C"

namespace velantric {

// Weak as the dispatch above: the mod system's table defines its own.
__attribute__((weak)) std::atomic<int> g_function_entry_offers{1};

__attribute__((weak)) bool overlay_request_compile(uint32_t, bool) {
  return false;
}

__attribute__((weak)) bool overlay_query(uint32_t, bool, uint64_t*) {
  return false;
}

__attribute__((weak)) void overlay_counters(uint64_t* installed, uint64_t* native_calls,
                                            uint64_t* compiling, uint64_t* failed) {
  for (uint64_t* out : {installed, native_calls, compiling, failed}) {
    if (out != nullptr) *out = 0;
  }
}

__attribute__((weak)) bool overlay_was_enabled() {
  return false;
}

// Healed functions compile on the loader's worker thread, never on the game's.
__attribute__((weak)) uint64_t overlay_game_thread_compile_ns() {
  return 0;
}

}  // namespace velantric
