// The one check translated code makes before every guest instruction, and the
// hook slots through which the session driver takes part in guest execution.
//
// runtime_should_yield() answers whether the running translated function must
// return to its host caller now. At every new VBlank reached in User or
// System mode with no interrupt handler active it first runs the session's
// frame-present hook right there, inside translated code ("present in
// place"), and lets the guest go on without unwinding, unless the guest call
// depth or the host stack used has passed its limit. It also stops execution
// for a halted CPU, a quit request, a debugger break address, a forced
// interpretation request and the hang watchdog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "cpu/hot_inline.h"
#include "runtime/arm_cpu.h"
#include "runtime/dispatch.h"
#include "runtime/scheduler.h"
#include "runtime/session_timing.h"

extern "C" {

// What the yield check reads on every call besides the flags of dispatch,
// the scheduler and session timing. g_runtime_halted_flag points at the
// active machine's halt flag (at a zero byte without a machine);
// g_runtime_watchdog_on mirrors VELANTRIC_HANG_WATCHDOG.
extern const uint8_t* g_runtime_halted_flag;
extern bool g_runtime_watchdog_on;
// Debugger break address; 0 = none.
extern uint32_t g_runtime_break_pc;

}  // extern "C"

// Yield state.
extern uint64_t g_runtime_yielded_vblank_start;
extern bool g_frame_present_quit;
extern bool g_frame_present_unwind;
extern bool g_in_frame_present_hook;
extern uintptr_t g_present_stack_base;

namespace velantric {
// The whole check; runtime_should_yield() takes it whenever any of its
// conditions may hold.
bool should_yield_full();
}  // namespace velantric

extern "C" {

// Whether one of the rare conditions the whole check looks at may hold,
// whatever the guest address.
VELANTRIC_HOT_INLINE bool runtime_yield_rare_condition(void) {
  const bool rare = g_dispatch_suspended | velantric::g_session_execution | g_frame_present_quit |
                    g_runtime_watchdog_on;
  return rare || g_runtime_force_interp_hook != nullptr || g_runtime_break_pc != 0 ||
         g_runtime_vblank_starts != g_runtime_yielded_vblank_start;
}

// Whether runtime_should_yield() takes the whole check now (a rare
// condition may hold, or the guest runs in the BIOS); when not, it only
// reads the halt flag.
VELANTRIC_HOT_INLINE bool runtime_yield_takes_full_check(void) {
  return runtime_yield_rare_condition() || g_cpu.R[15] < 0x4000;
}

// Runs before every translated guest instruction, so the common case (none
// of the rare conditions) is decided inline from a few flags; anything else
// goes through the whole check, which gives the same answer as always.
// Always inline, also in the largest translated functions.
[[gnu::always_inline]] inline bool runtime_should_yield(void) {
  if (__builtin_expect(runtime_yield_takes_full_check(), 0)) return velantric::should_yield_full();
  return *g_runtime_halted_flag != 0;
}

// True when runtime_should_yield() at a guest address of 0x4000 or above
// answers no from its inline part alone, and keeps answering so until a call
// out of translated code changes one of the flags it reads.
VELANTRIC_HOT_INLINE bool runtime_yield_is_quiet(void) {
  return !runtime_yield_rare_condition() && *g_runtime_halted_flag == 0;
}

// Set while a forced interpretation step asks the yield check; the check then
// does not consult the forced-interpretation request itself.
extern int g_runtime_force_interp_step_active;

}  // extern "C"

// Hook slots; an empty slot is skipped.
extern std::function<bool()> g_frame_present_hook;  // true asks to quit
extern std::function<void()> g_frame_start_hook;
extern std::function<void()> g_vblank_input_hook;
extern std::function<void()> g_host_service_hook;
extern void (*g_session_frame_start_hook)();

// Each setter replaces the slot; an empty function empties it. Setting the
// present hook also clears a quit flag and a pending unwind request.
void runtime_set_frame_present_hook(std::function<bool()> hook);
void runtime_set_frame_start_hook(std::function<void()> hook);
void runtime_set_vblank_input_hook(std::function<void()> hook);
void runtime_set_host_service_hook(std::function<void()> hook);

// Records the current stack position of the calling thread as the base from
// which host stack use is measured, and the end of that thread's stack.
void runtime_mark_present_stack_base();
// Host stack used below the recorded base (0 without a base).
size_t present_in_place_stack_used();
// Guest call depth at which a presented frame unwinds (default 512).
uint32_t present_in_place_call_depth_limit();
// Host stack use at which a presented frame unwinds: the configured budget
// (default 1 MiB), never more than the marked thread's stack can hold.
size_t present_in_place_stack_budget();
// Called from inside the present hook: unwind once after it returns.
void runtime_request_present_unwind();

namespace velantric {

void runtime_set_session_frame_start_hook(void (*hook)());

// Room kept free on the guest thread's stack for the present hook itself.
inline constexpr size_t kPresentStackReserve = 512 * 1024;

// Parsers of the two limits (null text = unset): out-of-range values give
// the defaults.
uint32_t parse_present_call_depth(const char* text);
size_t parse_present_stack_budget(const char* text);
// The budget a thread with `usable` bytes of stack below the base can honour.
size_t clamp_present_stack_budget(size_t configured, size_t usable);
// The configured budget before clamping.
size_t present_in_place_configured_stack_budget();
// Stack size to give the guest thread so the configured budget holds in full.
size_t guest_stack_bytes_for_present_in_place();

}  // namespace velantric
