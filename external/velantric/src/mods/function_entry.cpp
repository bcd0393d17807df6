// The dispatch at every hookable guest function entry. Translated code, the
// interpreter's step paths and self-heal modules call it before the
// function's first instruction; with no hook switched on it costs one load.
#include <cstring>

#include "mods/function_hooks.h"

using namespace velantric::mod_hooks;

extern "C" int gba_mod_function_entry(uint32_t pc, int thumb, ArmCpuState* cpu) {
  if (g_active.load(std::memory_order_relaxed) == 0 || cpu == nullptr) return 0;
  const bool suspended = g_suspended;
  const uint32_t state = thumb != 0 ? 1u : 0u;
  if (g_count.load() == 0) return 0;
  const uint32_t address = pc & ~1u;
  for (int32_t i = 0; i < g_count.load(); ++i) {
    FunctionEntryHook& h = g_hooks[i];
    if (h.enabled.load() == 0 || h.pc != address || h.thumb != state) continue;
    if (suspended && h.runs_suspended == 0) continue;
    // A declining handler must leave the guest's registers as they were, so
    // the next candidate and the guest function see them untouched.
    ArmCpuState saved;
    std::memcpy(&saved, cpu, sizeof saved);
    if (h.handler(address, static_cast<int>(state), cpu) != 0) {
      g_hits.fetch_add(1);
      return 1;
    }
    std::memcpy(cpu, &saved, sizeof saved);
  }
  return 0;
}
