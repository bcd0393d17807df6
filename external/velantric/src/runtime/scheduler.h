// The CPU cycle clock and the lazy device scheduler.
//
// Translated code charges every guest instruction with runtime_tick(n). The
// charges pile up as pending cycles until the event budget (cycles to the
// earliest device event that anything can see: a silent sample event or an
// HBlank nothing hears is none) is spent; only then do the devices run over
// the pending cycles, in steps that never cross a device event: the sound unit,
// the timers, the serial port and the picture unit, in that order. Such a run
// stops after the due events; the rest of the charge stays pending until the
// next catch-up or until something outside translated code looks. Each
// visible line is rendered at its HBlank, the frame is latched at VBlank,
// HBlank and VBlank DMA run and the display interrupts are requested there.
// Cycles that DMA takes from the CPU are folded back into the clock. After
// every charge a requested interrupt ends a halt (whatever IME and CPSR.I
// say) and is delivered when IME is set and CPSR.I clear: at once to a
// halted CPU, one instruction after it was first seen to a running one.
#pragma once

#include <cstdint>
#include <string>

#include "cpu/hot_inline.h"
#include "gba/gba_io.h"
#include "runtime/session_timing.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

extern "C" {

// CPU cycles run so far (stolen DMA cycles and halt wake-ups included).
extern uint64_t g_runtime_cycles;
// Cycles charged but not yet run through the devices.
extern uint64_t g_pending_cycles;
// Cycles left until the earliest device event that ends a budget (see the
// top of this file); may drop to 0 or below.
extern int64_t g_event_budget;
// Charged cycles below one overclocked unit, carried to the next charge.
extern uint32_t g_overclock_remainder;
// VBlank starts seen so far: the frame counter of yield and diagnostics.
extern uint64_t g_runtime_vblank_starts;
// Set while the device loop runs.
extern bool g_in_device_tick;
// Nonzero: charges only go to g_runtime_shadow_cycles and nothing moves.
extern uint32_t g_runtime_shadow_tick;
extern uint64_t g_runtime_shadow_cycles;
// 1 when the last delivered interrupt found the CPU halted.
extern uint32_t g_runtime_irq_from_halt;
// Scanline render timing (VELANTRIC_PHASE_PROF).
extern bool g_phase_prof;
extern uint64_t g_prof_scanline_ns;
extern uint64_t g_prof_scanline_count;
// Who is charging cycles, for the cycle probe: "gen" for translated code.
extern const char* g_tick_ctx;

// Why a charge cannot take the short path of runtime_tick (bits, 0 = it can):
// the overclock and cycle-probe settings are not read yet, or one is on. (A
// host service hook does not stop it: the hook runs where a charge spends
// the event budget.)
extern uint32_t g_runtime_tick_extras;
inline constexpr uint32_t kTickExtrasUnresolved = 1u << 0;
inline constexpr uint32_t kTickExtrasSettings = 1u << 1;
// The I/O registers of the active machine while both its bus and its picture
// unit are active and g_runtime_tick_extras is 0; null otherwise. Kept by
// runtime_update_tick_io() whenever one of those changes.
extern gba::GbaIo* g_runtime_tick_io;
void runtime_update_tick_io(void);
// Charges n cycles of device time without the overclock division: the
// session driver advances time this way while the CPU is halted.
void runtime_tick_device_time(uint32_t n);
}  // extern "C"

namespace velantric {
// The whole charge of n cycles (with or without the overclock division).
void charge_full(uint32_t n, bool overclock);
// What follows the clock update of a charge: the start of an immediate DMA
// enabled by the charged instruction, the devices at a spent event budget,
// stolen DMA cycles and a requested interrupt.
void charge_tail();
// Set when an instruction boundary found an interrupt requested, enabled and
// unmasked but the CPU not yet seeing it (it is taken one instruction later).
extern bool g_irq_pending_sight;
}  // namespace velantric

extern "C" {
// Charges n CPU cycles (divided down when the CPU is overclocked). Translated
// code charges every instruction, so the plain case is done inline: the
// clock moves and the devices, DMA and interrupts are only looked at when the
// event budget is spent or one of them asks for attention. Always inline,
// also in the largest translated functions.
[[gnu::always_inline]] inline void runtime_tick(uint32_t n) {
  gba::GbaIo* io = g_runtime_tick_io;
  if (__builtin_expect(
          velantric::g_session_execution || g_runtime_shadow_tick != 0 || io == nullptr || n == 0,
          0)) {
    velantric::charge_full(n, true);
    return;
  }
  g_runtime_cycles += n;
  g_pending_cycles += n;
  g_event_budget -= n;
  if (__builtin_expect(g_event_budget <= 0 || io->dma_pending_cycles != 0 || io->dma_armed != 0 ||
                           (io->ie() & io->if_reg()) != 0 || velantric::g_irq_pending_sight,
                       0))
    velantric::charge_tail();
}

// True when charging n cycles now, whole or in any pieces, would only move
// the clock: every piece would take the plain path of runtime_tick and none
// would spend the event budget or find DMA or an interrupt asking for
// attention. Translated code then charges a straight run of instructions
// that cannot change any of that (no memory access, call or status write)
// once for the whole run, with the same result as charging each.
VELANTRIC_HOT_INLINE bool runtime_tick_is_quiet(uint32_t n) {
  const gba::GbaIo* io = g_runtime_tick_io;
  if (velantric::g_session_execution || g_runtime_shadow_tick != 0 || io == nullptr) return false;
  return g_event_budget > static_cast<int64_t>(n) && io->dma_pending_cycles == 0 &&
         io->dma_armed == 0 && (io->ie() & io->if_reg()) == 0 && !velantric::g_irq_pending_sight;
}

// runtime_tick(n) for 0 < n <= m after runtime_tick_is_quiet(m) held and
// nothing but CPU registers changed since: only the clock moves.
VELANTRIC_HOT_INLINE void runtime_tick_quiet(uint32_t n) {
  g_runtime_cycles += n;
  g_pending_cycles += n;
  g_event_budget -= n;
}
}  // extern "C"

namespace velantric {

// Cycles the CPU needs to leave a halt for an interrupt: the request restarts
// its clock a cycle later.
inline constexpr uint32_t kIrqWakeCycles = 1;

// Runs the devices of the machine over n cycles.
void tick_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint64_t n);
// tick_devices for n >= 1 that also returns the cycles from the end of the run
// to the earliest device event (what cycles_until_next_device_event says then).
uint32_t run_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint64_t n);
// Moves the cycles DMA took from the CPU into the clock.
void drain_dma_steal(gba::GbaBus* bus, gba::GbaPpu* ppu);
// Sets the event budget to the cycles until the earliest device event, less
// any cycles still pending (never below 1).
void recompute_event_budget(gba::GbaBus* bus, gba::GbaPpu* ppu);
// The cycles until the earliest device event (>= 1), from where the devices
// stand once the deferred tail has run.
uint32_t cycles_until_next_device_event(gba::GbaBus* bus, gba::GbaPpu* ppu);
// Runs the devices over the deferred tail of the last event run, the part of
// its charge past the events that was left pending: before anything outside
// translated code looks at the devices. Leaves later charges pending and the
// event budget as it is.
void run_deferred_tail();
// Runs the devices over every pending cycle (the catch-up before an I/O
// access); nothing under a multi-machine slice or shadow execution.
void catch_up_pending();
// Runs the devices over every pending cycle before the machine is saved,
// counting no disturbance: only the host looks, so idle-loop detection sees
// the run as it would be without the save.
void settle_pending_for_save();
// A restored timing context holds no deferred tail (its capture ran it):
// whatever tail the run before it left is forgotten.
void forget_deferred_tail();
// After a machine state was loaded into the active machine (nothing happens
// for any other): the state holds the devices where the saving run had
// brought them, so nothing is pending, no tail is deferred and the event
// budget is the distance to the loaded devices' next event. The run then
// goes on as the saving run went on from the same point. (An interrupt seen
// but not yet taken is not part of a state; what the run before the load
// saw stays.)
void restart_device_plan(gba::GbaBus* bus, gba::GbaPpu* ppu);
// True when cycles were charged since the deferred tail (or there is none and
// cycles are pending): a catch-up now would run the devices over cycles of
// its own and so counts as a disturbance.
bool pending_beyond_deferred_tail();
// Prints a cycle-probe line when the clock lies in the probed window.
void cyc_probe(const char* label, uint32_t n);
// Overclock as a power of two (0 = none), from VELANTRIC_CPU_OVERCLOCK.
uint32_t cpu_overclock_shift();

struct OverclockSetting {
  uint32_t shift = 0;
  std::string message;  // line for standard error, empty when silent
};
// Reads a VELANTRIC_CPU_OVERCLOCK value (null when unset).
OverclockSetting parse_cpu_overclock(const char* text);

// Device cycles of a charge of n CPU cycles at 2^shift times the clock,
// carrying what is left below one device cycle in *remainder.
constexpr uint32_t overclock_scale(uint32_t n, uint32_t shift, uint32_t* remainder) {
  const uint64_t total = uint64_t{n} + *remainder;
  *remainder = static_cast<uint32_t>(total & ((uint64_t{1} << shift) - 1));
  return static_cast<uint32_t>(total >> shift);
}

}  // namespace velantric
