/*
 * Decides at each yield check whether the active machine's current span goes on or dispatch is
 * suspended, and moves the process-wide clock in and out of a timing context. A begin call picks
 * the kind of span and clears the started flag; session_should_yield then asks local_chunk_check
 * for a chunk and slice_check for a slice or a single instruction. The check that lets the first
 * instruction through sets the flag, and later checks may end the span. Session execution is
 * switched before a begin call, because switching it drops the span's mode.
 */
#include "runtime/session_timing.h"

#include "gba/gba_bus.h"
#include "runtime/arm_cpu.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/idle_elision.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace velantric {

bool g_session_execution = false;
bool g_session_instruction_started = false;
bool g_session_slice = false;
bool g_session_slice_stopped = false;
// A point on g_runtime_cycles, not a length; slices and local chunks share it.
uint64_t g_session_slice_deadline = 0;
bool g_local_chunk = false;
uint32_t g_session_idle_pc[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
bool (*g_session_idle_spins[2])() = {nullptr, nullptr};
uint64_t g_runtime_state_epoch = 0;

namespace {

constexpr uint32_t kHaltcnt = 0x04000301;

// Outside the BIOS the latch keeps its last value, so it has to be refreshed while PC is still
// below 0x4000.
void refresh_bios_latch() {
  gba::GbaBus* bus = g_active_bus;
  const uint32_t pc = g_cpu.R[15];
  if (bus && pc < 0x4000)
    bus->bios_open_bus = bus->prefetch_word(pc, (g_cpu.cpsr & cpu::kFlagT) != 0);
}

bool irq_deliverable(const gba::GbaIo& io) {
  return (io.ie() & io.if_reg()) != 0 && io.ime();
}

// A registered idle loop with interrupts able to end it: halt instead of
// spinning through the rest of the chunk.
bool idle_halt(int slot) {
  gba::GbaBus* bus = g_active_bus;
  gba::GbaIo& io = bus->io;
  // IE must be nonzero or no interrupt could end the halt. The predicate comes last, so it is only
  // asked once everything else allows halting.
  const bool ready = io.ime() && (g_cpu.cpsr & cpu::kFlagI) == 0 && io.ie() != 0 &&
                     !irq_deliverable(io) && io.halted == 0 && g_session_idle_spins[slot] &&
                     g_session_idle_spins[slot]();
  if (!ready) {
    g_session_instruction_started = true;
    return false;
  }
  runtime_mmio_catch_up();
  bus->write8(kHaltcnt, 0);
  ++g_idle_disturb_epoch;
  runtime_resync_horizon();
  return runtime_suspend_dispatch();
}

bool local_chunk_check() {
  refresh_bios_latch();
  if (!g_session_instruction_started) {
    g_session_instruction_started = true;  // a chunk always runs its first instruction
    return false;
  }
  // Inside an interrupt handler neither the deadline nor an idle loop ends the chunk, so it can
  // overrun until the handler has returned.
  if (g_irq_nest_depth != 0) {
    g_session_instruction_started = true;
    return false;
  }
  // With a deadline of 1000, a check at 999 still starts an instruction, which may end past it; a
  // check at 1000 suspends.
  if (g_runtime_cycles >= g_session_slice_deadline) return runtime_suspend_dispatch();
  gba::GbaBus* bus = g_active_bus;
  if (!bus) {
    g_session_instruction_started = true;
    return false;
  }
  if (bus->io.halted != 0) return runtime_suspend_dispatch();
  const uint32_t pc = g_cpu.R[15];
  for (int slot = 0; slot < 2; ++slot)
    if (pc == g_session_idle_pc[slot]) return idle_halt(slot);
  g_session_instruction_started = true;
  return false;
}

// The first check may deliver an interrupt and then lets one instruction run even if it is unsafe.
// An unsafe one marks the slice stopped, so the next check ends it. A single instruction ends
// there too, since g_session_slice is false.
bool slice_check() {
  gba::GbaBus* bus = g_active_bus;
  const bool safe = bus && g_session_slice && multiplayer_slice_safe(*bus, g_cpu);
  if (g_session_instruction_started) {
    if (!(g_session_slice && !g_session_slice_stopped && safe)) return runtime_suspend_dispatch();
    if (g_runtime_cycles >= g_session_slice_deadline) return runtime_suspend_dispatch();
  }
  if (bus && irq_deliverable(bus->io) && (g_cpu.cpsr & cpu::kFlagI) == 0) {
    runtime_irq(g_cpu.R[15]);
    if (g_dispatch_suspended) return true;
  }
  g_session_instruction_started = true;
  if (!safe) g_session_slice_stopped = true;
  refresh_bios_latch();
  return false;
}

}  // namespace

void runtime_capture_timing_context(RuntimeTimingContext& ctx) {
  // The context keeps the pending cycles, not which of them are the deferred
  // tail of an event run: the tail runs first.
  run_deferred_tail();
  ctx.cycles = g_runtime_cycles;
  ctx.vblank_starts = g_runtime_vblank_starts;
  ctx.yielded_vblank_start = g_runtime_yielded_vblank_start;
  ctx.pending_cycles = g_pending_cycles;
  ctx.event_budget = g_event_budget;
  ctx.overclock_remainder = g_overclock_remainder;
}

// Leaves idle sites and both epochs alone; only the full restore below touches those.
void runtime_restore_timing_values(const RuntimeTimingContext& ctx) {
  g_runtime_cycles = ctx.cycles;
  g_runtime_vblank_starts = ctx.vblank_starts;
  g_runtime_yielded_vblank_start = ctx.yielded_vblank_start;
  g_pending_cycles = ctx.pending_cycles;
  g_event_budget = ctx.event_budget;
  g_overclock_remainder = ctx.overclock_remainder;
  forget_deferred_tail();
}

void runtime_restore_timing_context(const RuntimeTimingContext& ctx) {
  runtime_restore_timing_values(ctx);
  idle_sites_clear();
  g_last_mmio_read_pc = 0;
  g_last_mmio_read_width = 0;
  g_last_mmio_read_addr = 0;
  ++g_idle_disturb_epoch;
  g_vcount_spin_progress = 0;
  ++g_runtime_state_epoch;
}

void runtime_session_execution(bool on) {
  g_session_execution = on;
  g_session_instruction_started = false;
  g_session_slice = false;
  g_local_chunk = false;
}

void runtime_session_begin_instruction() {
  g_session_instruction_started = false;
  g_session_slice = false;
  g_local_chunk = false;
  g_runtime_sync_irq = false;
}

void runtime_session_begin_slice(uint64_t deadline) {
  g_session_instruction_started = false;
  g_session_slice_stopped = false;
  g_local_chunk = false;
  g_session_slice = true;
  g_session_slice_deadline = deadline;
  g_runtime_sync_irq = false;
}

void runtime_session_begin_local_chunk(uint64_t deadline) {
  g_session_instruction_started = false;
  g_session_slice = false;
  g_local_chunk = true;
  g_session_slice_deadline = deadline;
  g_runtime_sync_irq = true;
}

void runtime_session_end_local_chunk() {
  g_local_chunk = false;
  g_runtime_sync_irq = false;
}

bool runtime_add_session_idle_loop(uint32_t pc, bool (*predicate)()) {
  for (int slot = 0; slot < 2; ++slot) {
    if (g_session_idle_spins[slot] != nullptr) continue;
    // Bit 0 is dropped so that a Thumb address such as 0x08001235 matches a PC of 0x08001234.
    g_session_idle_pc[slot] = pc & ~1u;
    g_session_idle_spins[slot] = predicate;
    return true;
  }
  return false;
}

void runtime_clear_session_idle_loops() {
  for (int slot = 0; slot < 2; ++slot) {
    g_session_idle_pc[slot] = 0xFFFFFFFFu;
    g_session_idle_spins[slot] = nullptr;
  }
}

void runtime_session_ram_dispatch_boundary(uint32_t target) {
  if (!g_session_execution) return;
  if (g_session_instruction_started) {
    // The PC must hold the target before the throw, so that the next span resumes at the RAM code.
    g_cpu.R[15] = target;
    throw RuntimeDispatchYield{};
  }
  g_session_slice = false;
}

void runtime_session_tick_devices(uint32_t n) {
  gba::GbaBus* bus = g_active_bus;
  gba::GbaPpu* ppu = g_active_ppu;
  if (!bus || !ppu || n == 0) return;
  tick_devices(bus, ppu, n);
}

bool session_should_yield() {
  if (g_dispatch_suspended) return runtime_dispatch_suspended();
  if (g_local_chunk) {
    const uint32_t pc = g_cpu.R[15];
    // Shortcut for the common case: above the BIOS there is no latch to refresh, and away from
    // idle loops only the deadline or a halt can end the chunk. Its conditions must stay in step
    // with local_chunk_check.
    if (g_session_instruction_started && g_active_bus && pc >= 0x4000 &&
        pc != g_session_idle_pc[0] && pc != g_session_idle_pc[1]) {
      if (g_irq_nest_depth == 0 &&
          (g_runtime_cycles >= g_session_slice_deadline || g_active_bus->io.halted != 0))
        return local_chunk_check();
      return false;
    }
    return local_chunk_check();
  }
  return slice_check();
}

}  // namespace velantric
