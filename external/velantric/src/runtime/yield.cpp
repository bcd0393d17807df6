#include "runtime/yield.h"
#include "gba/env_switch.h"
#include "runtime/dispatch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "gba/gba_bus.h"
#include "runtime/arm_cpu.h"
#include "runtime/guest_thread.h"
#include "runtime/memory_access.h"
#include "runtime/sched_seams.h"
#include "runtime/scheduler.h"

extern "C" {
uint32_t g_runtime_break_pc = 0;
int g_runtime_force_interp_step_active = 0;
}

std::function<bool()> g_frame_present_hook;
std::function<void()> g_frame_start_hook;
std::function<void()> g_vblank_input_hook;
std::function<void()> g_host_service_hook;
void (*g_session_frame_start_hook)() = nullptr;

uint64_t g_runtime_yielded_vblank_start = 0;
bool g_frame_present_quit = false;
bool g_frame_present_unwind = false;
bool g_in_frame_present_hook = false;
uintptr_t g_present_stack_base = 0;

namespace velantric {

namespace {

constexpr uint32_t kDefaultCallDepthLimit = 512;
constexpr size_t kDefaultStackBudget = 1024 * 1024;

// Usable stack below the marked base on the thread that marked it; 0 when
// the base is unset or the thread's stack is unknown.
size_t g_present_stack_usable = 0;

uint64_t g_call_depth_unwinds = 0;
uint64_t g_host_stack_unwinds = 0;

constexpr bool is_power_of_two(uint64_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

bool parse_auto_base(const char* text, unsigned long long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text) return false;
  // strtoull accepts a sign; a negative count is out of range.
  for (const char* p = text; p < end; ++p)
    if (*p == '-') return false;
  *out = v;
  return true;
}

bool yield_on_vblank() {
  static const bool on = [] {
    const char* v = std::getenv("VELANTRIC_YIELD_ON_VBLANK");
    return !(v && std::strcmp(v, "0") == 0);
  }();
  return on;
}

// ---- Hang watchdog: a guest that neither halts nor makes VCOUNT-spin
// progress in a new frame for several seconds is reported once.

bool watchdog_enabled() {
  static const bool on = env_switch_on("VELANTRIC_HANG_WATCHDOG");
  return on;
}

}  // namespace
}  // namespace velantric

extern "C" {
bool g_runtime_watchdog_on = velantric::watchdog_enabled();
}

namespace velantric {
namespace {

void watchdog_step(bool halted) {
  using Clock = std::chrono::steady_clock;
  static bool started = false;
  static Clock::time_point last_progress;
  static uint64_t last_spin_progress = 0;
  static uint64_t last_spin_frame = 0;
  static uint64_t calls = 0;
  static bool tripped = false;
  static const long long seconds = [] {
    const char* v = std::getenv("VELANTRIC_HANG_SECONDS");
    const long long s = v ? std::strtoll(v, nullptr, 10) : 0;
    return s < 1 ? 4LL : s;
  }();
  if (!started) {
    started = true;
    last_progress = Clock::now();
    last_spin_frame = g_runtime_vblank_starts;
  }
  if (halted) {
    last_progress = Clock::now();
    return;
  }
  if (g_vcount_spin_progress != last_spin_progress && g_runtime_vblank_starts != last_spin_frame) {
    last_spin_progress = g_vcount_spin_progress;
    last_spin_frame = g_runtime_vblank_starts;
    last_progress = Clock::now();
    return;
  }
  if (tripped) return;
  if (++calls % 1048576 != 0) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_progress).count();
  if (elapsed >= seconds) {
    dump_hang_state(
        "guest has not HALTed for several seconds — likely a busy-spin freeze (MC-HP-002 "
        "class)");
    tripped = true;
  }
}

// Runs the present hook at a new VBlank in User or System mode and decides
// whether the guest unwinds afterwards.
bool present_frame() {
  g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
  if (!g_frame_present_hook) return true;  // nobody presents: unwind once per frame
  // A hook may install a new hook while it runs; call a copy so the running
  // one stays alive.
  std::function<bool()> hook = g_frame_present_hook;
  g_in_frame_present_hook = true;
  bool quit;
  try {
    quit = hook();
  } catch (...) {
    g_in_frame_present_hook = false;
    throw;
  }
  g_in_frame_present_hook = false;
  if (quit) {
    g_frame_present_quit = true;
    return true;
  }
  if (g_frame_present_unwind) {
    g_frame_present_unwind = false;
    return true;
  }
  const uint32_t depth = runtime_call_stack_depth();
  const uint32_t depth_limit = present_in_place_call_depth_limit();
  if (depth >= depth_limit) {
    const uint64_t count = ++g_call_depth_unwinds;
    if (is_power_of_two(count))
      std::fprintf(stderr,
                   "runtime: present-in-place call-depth unwind depth=%u limit=%u count=%llu "
                   "pc=0x%08X\n",
                   depth, depth_limit, static_cast<unsigned long long>(count), g_cpu.R[15]);
    return true;
  }
  const size_t used = present_in_place_stack_used();
  const size_t budget = present_in_place_stack_budget();
  if (used >= budget) {
    const uint64_t count = ++g_host_stack_unwinds;
    if (is_power_of_two(count))
      std::fprintf(stderr,
                   "runtime: present-in-place host-stack unwind used=%zu budget=%zu "
                   "guest_depth=%u count=%llu pc=0x%08X\n",
                   used, budget, depth, static_cast<unsigned long long>(count), g_cpu.R[15]);
    return true;
  }
  return false;
}

// The session, a debugger or the present hook may look at the devices once
// translated code gives way: they find them where the last event run left
// them, the tail of its charge included.
bool leave_with_devices_current() {
  run_deferred_tail();
  return true;
}

bool full_check() {
  gba::GbaBus* bus = g_active_bus;
  const uint32_t pc = g_cpu.R[15];
  const bool thumb = (g_cpu.cpsr & cpu::kFlagT) != 0;
  if (bus && pc < 0x4000) bus->bios_open_bus = bus->prefetch_word(pc, thumb);
  if (g_runtime_force_interp_hook && !g_runtime_force_interp_step_active &&
      g_runtime_force_interp_hook(pc & ~1u, thumb ? 1 : 0) != 0)
    return true;
  if (g_frame_present_quit) return leave_with_devices_current();
  const bool halted = bus && bus->io.halted != 0;
  if (yield_on_vblank() && g_irq_nest_depth == 0 &&
      g_runtime_vblank_starts != g_runtime_yielded_vblank_start) {
    const uint32_t mode = g_cpu.cpsr & cpu::kModeMask;
    if (mode == cpu::kModeUser || mode == cpu::kModeSystem) {
      run_deferred_tail();
      return present_frame();
    }
    // In an exception mode the frame waits for the return to User or System.
  }
  if (watchdog_enabled()) watchdog_step(halted);
  if (g_runtime_break_pc != 0 && pc == g_runtime_break_pc) return leave_with_devices_current();
  return halted && leave_with_devices_current();
}

}  // namespace

uint32_t parse_present_call_depth(const char* text) {
  unsigned long long v = 0;
  if (!parse_auto_base(text, &v) || v < 1 || v > 1023) return kDefaultCallDepthLimit;
  return static_cast<uint32_t>(v);
}

size_t parse_present_stack_budget(const char* text) {
  unsigned long long v = 0;
  if (!parse_auto_base(text, &v) || v < 64 || v > 65536) return kDefaultStackBudget;
  return static_cast<size_t>(v) * 1024;
}

size_t clamp_present_stack_budget(size_t configured, size_t usable) {
  const size_t room = usable > kPresentStackReserve ? usable - kPresentStackReserve : usable / 2;
  return configured < room ? configured : room;
}

size_t present_in_place_configured_stack_budget() {
  static const size_t budget =
      parse_present_stack_budget(std::getenv("VELANTRIC_PRESENT_IN_PLACE_STACK_KB"));
  return budget;
}

size_t guest_stack_bytes_for_present_in_place() {
  // The budget, the reserve for the hook and as much again for the frames
  // between the thread's entry and the marked base.
  return present_in_place_configured_stack_budget() + 2 * kPresentStackReserve;
}

void runtime_set_session_frame_start_hook(void (*hook)()) {
  g_session_frame_start_hook = hook;
}

}  // namespace velantric

bool velantric::should_yield_full() {
  using namespace velantric;
  // A suspended dispatch unwinds every translated function to the session.
  if (g_dispatch_suspended) {
    run_deferred_tail();
    return runtime_dispatch_suspended();
  }
  if (g_session_execution) return session_should_yield();
  gba::GbaBus* bus = g_active_bus;
  const uint32_t pc = g_cpu.R[15];
  if ((bus && pc < 0x4000) || g_runtime_force_interp_hook || g_frame_present_quit ||
      (g_irq_nest_depth == 0 && g_runtime_vblank_starts != g_runtime_yielded_vblank_start) ||
      watchdog_enabled() || (g_runtime_break_pc != 0 && pc == g_runtime_break_pc))
    return full_check();
  return bus && bus->io.halted != 0 && leave_with_devices_current();
}

void runtime_set_frame_present_hook(std::function<bool()> hook) {
  g_frame_present_hook = std::move(hook);
  g_frame_present_quit = false;
  g_frame_present_unwind = false;
}

void runtime_set_frame_start_hook(std::function<void()> hook) {
  g_frame_start_hook = std::move(hook);
}

void runtime_set_vblank_input_hook(std::function<void()> hook) {
  g_vblank_input_hook = std::move(hook);
}

void runtime_set_host_service_hook(std::function<void()> hook) {
  // Looked at where a charge spends the event budget: charges keep the
  // short path of runtime_tick.
  g_host_service_hook = std::move(hook);
}

__attribute__((noinline)) void runtime_mark_present_stack_base() {
  const auto base = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  g_present_stack_base = base;
  velantric::StackBounds bounds;
  velantric::g_present_stack_usable =
      velantric::current_thread_stack_bounds(&bounds) && bounds.low < base && base <= bounds.high
          ? base - bounds.low
          : 0;
}

__attribute__((noinline)) size_t present_in_place_stack_used() {
  const uintptr_t base = g_present_stack_base;
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (base == 0 || here > base) return 0;
  return base - here;
}

uint32_t present_in_place_call_depth_limit() {
  static const uint32_t limit =
      velantric::parse_present_call_depth(std::getenv("VELANTRIC_PRESENT_IN_PLACE_CALL_DEPTH"));
  return limit;
}

size_t present_in_place_stack_budget() {
  const size_t configured = velantric::present_in_place_configured_stack_budget();
  if (g_present_stack_base == 0 || velantric::g_present_stack_usable == 0) return configured;
  return velantric::clamp_present_stack_budget(configured, velantric::g_present_stack_usable);
}

void runtime_request_present_unwind() {
  if (g_in_frame_present_hook) g_frame_present_unwind = true;
}
