// The function-entry hook table shared by the registry (function_hooks.cpp)
// and the dispatch (function_entry.cpp). The dispatch lives in its own object
// so that a test program with a dispatch of its own still links the rest of
// the mod interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "mods/gba_mod.h"

namespace velantric::mod_hooks {

inline constexpr int kMaxHooks = 32;

struct FunctionEntryHook {
  const char* name;  // the caller's pointer, kept for the life of the process
  uint32_t pc;       // bit 0 always clear
  uint32_t thumb;    // 0 ARM, 1 Thumb
  std::atomic<int32_t> enabled;
  int32_t runs_suspended;
  GbaModFunctionEntryPlugin handler;
};

// Entries are only appended; g_count only grows (except through the test
// seam below).
extern FunctionEntryHook g_hooks[kMaxHooks];
extern std::atomic<int32_t> g_count;
extern std::atomic<int32_t> g_active;  // entries whose enabled is 1
extern bool g_suspended;
extern std::atomic<uint64_t> g_hits;  // calls a handler took over; never reset in play

// For tests only: forgets every entry and the suspend switch, so that each
// test starts from an empty table. The hit counter keeps counting.
void clear_table_for_testing();

}  // namespace velantric::mod_hooks
