// What translated guest functions see: the CPU state, memory access, the
// cycle clock, dispatch and the call-return stack of the runtime, plus the
// small inline helpers the generated statements use. Included by every
// source file the translator writes.
#pragma once

#include <cstdint>

#include "cpu/hot_inline.h"
#include "gba/gba_bus.h"
#include "gba/wait_states.h"
#include "runtime/arm_cpu.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"
#include "runtime/exceptions.h"
#include "runtime/guest_symbols.h"
#include "runtime/idle_elision.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/neighbour_services.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"

#define CPSR_T_BIT 0x20u
#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u

VELANTRIC_HOT_INLINE static uint32_t cpsr_c(void) {
  return (g_cpu.cpsr >> 29) & 1u;
}
VELANTRIC_HOT_INLINE static int runtime_trace_enabled(void) {
  return g_runtime_trace_enabled != 0;
}
// Fetch cycles of the pipeline refill at a branch target (its second fetch
// is non-sequential at the start of a 128 KiB cartridge block), served by the
// cartridge prefetch buffer when it holds the target.
VELANTRIC_HOT_INLINE static uint32_t runtime_refill_cycles(uint32_t address, uint32_t thumb) {
  return gba::waits_refill(g_runtime_waits, address, thumb != 0);
}
// The fetch wait after the cartridge code at `pc` in straight flow, which
// plain timing prices at `plain`: the prefetch buffer's when it is ahead of
// the CPU and holds the opcode. Asked after the instruction's data accesses.
VELANTRIC_HOT_INLINE static uint32_t runtime_fetch_after(uint32_t pc, uint32_t thumb, uint32_t plain) {
  if (__builtin_expect(g_runtime_waits.prefetch_head == 0u, 1)) return plain;
  return runtime_prefetch_fetch_after(pc, thumb, plain);
}
// The cartridge prefetch buffer keeps fetching while a data phase of cartridge
// code uses another bus, and stops when it uses the cartridge; this is the
// change to the instruction's charge.
VELANTRIC_HOT_INLINE static uint32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t data_address, uint32_t pc,
                                               uint32_t thumb) {
  if (g_runtime_waits.prefetch_enabled == 0) return 0u;
  if (data_address > 0x07FFFFFFu) {
    gba::waits_prefetch_cartridge_data(g_runtime_waits);
    return 0u;
  }
  return static_cast<uint32_t>(runtime_prefetch_stall_delta(static_cast<int32_t>(cycles), pc,
                                                            static_cast<int>(thumb)));
}

// A straight run of instructions without memory access, call or status
// write is checked and charged once, for its n cycles together, when neither
// tracing nor any yield condition is on and the devices, DMA and interrupts
// stay quiet over those cycles; it then ends exactly as if each instruction
// had been checked and charged. Otherwise each takes the usual path.
VELANTRIC_HOT_INLINE static bool runtime_straight_run_quiet(uint32_t n) {
  return g_runtime_insn_trace == 0 && g_runtime_trace_enabled == 0 && runtime_yield_is_quiet() &&
         runtime_tick_is_quiet(n);
}

// The same test for a run entered by a jump from another run's quick path:
// that path ran with the same tracing, yield, DMA and interrupt state, and
// changed nothing but CPU registers and the clock, so only the event budget
// is left to look at (a load's address is tested beside it, and so is the
// prefetch buffer where the run needs it off). The chain of quick paths
// keeps the cycles it charged (`pending`) off the clock until it leaves it;
// they count against the budget here.
VELANTRIC_HOT_INLINE static bool runtime_straight_run_still_quiet(uint32_t pending, uint32_t n) {
  return g_event_budget - static_cast<int64_t>(pending) > static_cast<int64_t>(n);
}

// The step path of a straight run whose cycles the event budget may not
// cover: everything runtime_straight_run_quiet asks holds but perhaps the
// budget for the whole run. Each member is then charged on its own, and the
// per-instruction checks between members are left out while they would
// answer as they did at the start: nothing but CPU registers and the clock
// changes until the budget runs out.
VELANTRIC_HOT_INLINE static bool runtime_straight_run_steppable(void) {
  return runtime_straight_run_quiet(0u);
}

// The same test for a run's step path entered by a jump from another run's
// quick path (see runtime_straight_run_still_quiet).
VELANTRIC_HOT_INLINE static bool runtime_straight_run_still_steppable(void) {
  return g_event_budget > 0;
}

// One member's charge on the step path: runtime_tick(n) with the member's
// next address in R15 wherever that reaches the devices (DMA and interrupts
// stay quiet until they ran). The step path adds its members' cycles up in
// `spent` against the event budget `budget` read at its start, as nothing in
// a run reads the clock: runtime_run_step_spent adds n and is true when the
// sum reaches the budget, as runtime_tick would have spent it. Then, after
// the flags the devices must see are stored, runtime_run_step_devices moves
// the clock by the sum and runs the devices; it is true when the run must go
// on in its usual path (something is no longer quiet), and else starts the
// count again against the new budget. The step path moves the clock by what
// is left (runtime_tick_quiet) before it charges its last member or branch.
VELANTRIC_HOT_INLINE static bool runtime_run_step_spent(uint32_t* spent, int64_t budget,
                                                        uint32_t n) {
  *spent += n;
  return __builtin_expect(static_cast<int64_t>(*spent) >= budget, 0);
}
VELANTRIC_HOT_INLINE static bool runtime_run_member_devices(uint32_t next_pc) {
  g_cpu.R[15] = next_pc;
  velantric::charge_tail();
  return !runtime_straight_run_quiet(0u);
}
VELANTRIC_HOT_INLINE static bool runtime_run_step_devices(uint32_t* spent, int64_t* budget,
                                                          uint32_t next_pc) {
  runtime_tick_quiet(*spent);
  *spent = 0u;
  if (runtime_run_member_devices(next_pc)) return true;
  *budget = g_event_budget;
  return false;
}

// A load inside a straight run reads work RAM with no read observer set:
// then the read neither depends on the clock nor changes anything but the
// destination register, wherever in the run it happens.
VELANTRIC_HOT_INLINE static bool runtime_run_load_plain(uint32_t address) {
  return (address >> 25) == 1u && g_runtime_bus_read_override == nullptr;
}
// bus_read_u8/u16/u32 of such a load, inline: the bus sees the reading
// instruction the same way and the same work-RAM bytes come back. The run's
// code names the instruction's address and state (no status write inside a
// run changes it), so R15 need not be stored for the load.
template <int Width>
VELANTRIC_HOT_INLINE static uint32_t runtime_run_read(uint32_t address, uint32_t pc, bool thumb) {
  gba::GbaBus* bus = velantric::g_active_bus;
  if (bus == nullptr) return 0u;
  velantric::note_bus_reader_at(bus, pc, thumb);
  return velantric::work_ram_load<Width>(bus, address & ~static_cast<uint32_t>(Width - 1));
}
VELANTRIC_HOT_INLINE static uint32_t runtime_run_read_u8(uint32_t address, uint32_t pc, bool thumb) {
  return runtime_run_read<1>(address, pc, thumb);
}
VELANTRIC_HOT_INLINE static uint32_t runtime_run_read_u16(uint32_t address, uint32_t pc,
                                                          bool thumb) {
  return runtime_run_read<2>(address, pc, thumb);
}
VELANTRIC_HOT_INLINE static uint32_t runtime_run_read_u32(uint32_t address, uint32_t pc,
                                                          bool thumb) {
  return runtime_run_read<4>(address, pc, thumb);
}

// A translated set belongs to one image. Each translated function first checks
// that the cartridge on the active bus is that image (a pointer compare once
// checked); on a foreign cartridge it hands the guest to the interpreter for
// good, so a program built for one game never runs its code for another.
extern "C" {
extern const uint8_t* g_translation_checked_rom;
extern uint64_t g_translation_checked_size;
extern int g_translation_foreign_image;
int gf_translation_check_image(void);
}
VELANTRIC_HOT_INLINE static int gf_translation_foreign(void) {
  const gba::GbaBus* bus = velantric::g_active_bus;
  if (bus != nullptr && bus->rom_data == g_translation_checked_rom &&
      bus->rom_size == g_translation_checked_size) {
    return g_translation_foreign_image;
  }
  return gf_translation_check_image();
}
// A jump to another translated function's entry whose code this function
// also holds may stay inside this function when that function's prologue
// would do nothing: the image check passes, no resume address is pending and
// no entry observer is set.
// Taken on every such jump, so the usual case (the checked cartridge is on
// the bus) is one straight test of the three words ORed together.
VELANTRIC_HOT_INLINE static int gf_enter_locally(void) {
  const gba::GbaBus* bus = velantric::g_active_bus;
  if (__builtin_expect(bus != nullptr && bus->rom_data == g_translation_checked_rom &&
                           bus->rom_size == g_translation_checked_size,
                       1)) {
    return (static_cast<uintptr_t>(static_cast<uint32_t>(g_translation_foreign_image)) |
            g_runtime_resume_pc | reinterpret_cast<uintptr_t>(g_runtime_fn_entry_hook)) == 0u;
  }
  return !gf_translation_check_image() && g_runtime_resume_pc == 0u &&
         g_runtime_fn_entry_hook == nullptr;
}
#define VELANTRIC_TRANSLATION_GUARD()     \
  if (gf_translation_foreign()) {         \
    g_runtime_resume_pc = 0u;             \
    VELANTRIC_TAIL_DISPATCH(g_cpu.R[15]); \
  }
