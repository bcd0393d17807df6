// Registration and switching of function-entry hooks. The game layer
// registers every hook at start-up and switches them by name from its
// activation code; the co-op session suspends all but the marked ones.
#include "mods/function_hooks.h"

#include <cstring>

#include "runtime/neighbour_services.h"

namespace velantric {

// Over the runtime's default: the table starts with no hook switched on.
std::atomic<int> g_function_entry_offers{0};

}  // namespace velantric

namespace velantric::mod_hooks {

FunctionEntryHook g_hooks[kMaxHooks];
std::atomic<int32_t> g_count{0};
std::atomic<int32_t> g_active{0};
bool g_suspended = false;
std::atomic<uint64_t> g_hits{0};

namespace {

bool same_name(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

bool aligned_for_state(uint32_t pc, uint32_t thumb) {
  return thumb != 0 ? (pc & 1u) == 0 : (pc & 3u) == 0;
}

// Tells the interpreter, after g_active changed, whether the dispatch can
// find a switched-on hook.
void publish_active() {
  g_function_entry_offers.store(g_active.load() != 0 ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace

void clear_table_for_testing() {
  const int32_t count = g_count.load();
  for (int32_t i = 0; i < count; ++i) {
    g_hooks[i].name = nullptr;
    g_hooks[i].enabled.store(0);
    g_hooks[i].runs_suspended = 0;
    g_hooks[i].handler = nullptr;
  }
  g_count.store(0);
  g_active.store(0);
  publish_active();
  g_suspended = false;
}

}  // namespace velantric::mod_hooks

using namespace velantric::mod_hooks;

extern "C" {

int gba_mod_register_function_entry_plugin(const char* name, uint32_t pc, uint32_t thumb,
                                           GbaModFunctionEntryPlugin handler) {
  if (name == nullptr || name[0] == '\0' || handler == nullptr || thumb > 1 ||
      !aligned_for_state(pc, thumb)) {
    return 0;
  }
  const int32_t count = g_count.load();
  for (int32_t i = 0; i < count; ++i) {
    const FunctionEntryHook& h = g_hooks[i];
    if (same_name(h.name, name) && h.pc == pc && h.thumb == thumb && h.handler == handler) {
      return 1;
    }
  }
  if (count >= kMaxHooks) return 0;
  FunctionEntryHook& entry = g_hooks[count];
  entry.name = name;
  entry.pc = pc;
  entry.thumb = thumb;
  entry.enabled.store(0);
  entry.runs_suspended = 0;
  entry.handler = handler;
  g_count.store(count + 1);
  return 1;
}

int gba_mod_set_function_hook_enabled(const char* name, int enabled) {
  if (name == nullptr || g_count.load() == 0) return 0;
  const int32_t value = enabled != 0 ? 1 : 0;
  bool matched = false;
  for (int32_t i = 0; i < g_count.load(); ++i) {
    FunctionEntryHook& h = g_hooks[i];
    if (!same_name(h.name, name)) continue;
    matched = true;
    const int32_t old = h.enabled.exchange(value);
    if (old != value) g_active.fetch_add(value != 0 ? 1 : -1);
  }
  publish_active();
  return matched ? 1 : 0;
}

int gba_mod_function_hook_enabled(const char* name) {
  if (name == nullptr) return 0;
  for (int32_t i = 0; i < g_count.load(); ++i) {
    if (same_name(g_hooks[i].name, name) && g_hooks[i].enabled.load() != 0) return 1;
  }
  return 0;
}

void gba_mod_disable_all_function_hooks(void) {
  for (int32_t i = 0; i < g_count.load(); ++i) g_hooks[i].enabled.store(0);
  g_active.store(0);
  publish_active();
}

void gba_mod_set_function_hooks_suspended(int suspended) {
  g_suspended = suspended != 0;
}

int gba_mod_set_function_hook_runs_suspended(const char* name, int runs) {
  if (name == nullptr) return 0;
  bool matched = false;
  for (int32_t i = 0; i < g_count.load(); ++i) {
    if (!same_name(g_hooks[i].name, name)) continue;
    g_hooks[i].runs_suspended = runs != 0 ? 1 : 0;
    matched = true;
  }
  return matched ? 1 : 0;
}

uint64_t gba_mod_function_hook_hits(void) {
  return g_hits.load();
}

}  // extern "C"

// The dispatch at every hookable guest function entry. Translated code, the
// interpreter's step paths and self-heal modules call it before the
// function's first instruction; with no hook switched on it costs one load.
// It lives with the table, so a program that registers hooks links this
// definition over the runtime's do-nothing one.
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
