// Running the consoles of a multi-machine session: cycle lock-step and local
// chunks (see multiplayer_session.h), frames with one input row per seat,
// pauses and lags of local sessions, and the optional profile line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "link/multiplayer_session.h"
#include "runtime/arm_cpu.h"
#include "runtime/dispatch.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"

namespace velantric {

namespace {

// The caller's execution for the length of one run: refused when a session
// step is already running, restored however the run ends.
class ExecutionScope {
 public:
  // Both refusals come before runtime_session_execution(true): a throwing constructor gets no
  // destructor call, so nothing may need undoing by then.
  ExecutionScope() {
    if (runtime_has_resumable_context()) {
      throw std::logic_error("nested multiplayer session execution");
    }
    runtime_capture_arm_context(exec_);
    if (exec_.irq_nest_depth != 0) {
      throw std::logic_error("session execution from a legacy IRQ handler");
    }
    runtime_capture_timing_context(timing_);
    bus_ = active_bus();
    ppu_ = active_ppu();
    runtime_session_execution(true);
  }
  // Also runs while an exception unwinds out of a console, so it ends any local chunk still open
  // before the caller's context goes back. Nothing may escape from here, because a throw out of a
  // destructor ends the program.
  ~ExecutionScope() {
    runtime_set_resumable_context(nullptr);
    runtime_session_end_local_chunk();
    runtime_session_execution(false);
    try {
      runtime_restore_arm_context(exec_);
    } catch (const std::exception&) {
      // Captured from the runtime a moment ago: it was consistent then.
    }
    runtime_restore_timing_context(timing_);
    set_active_bus(bus_);
    set_active_ppu(ppu_);
  }
  ExecutionScope(const ExecutionScope&) = delete;
  ExecutionScope& operator=(const ExecutionScope&) = delete;

 private:
  RuntimeArmContext exec_;
  RuntimeTimingContext timing_;
  gba::GbaBus* bus_ = nullptr;
  gba::GbaPpu* ppu_ = nullptr;
};

// GBA_SESSION_PROFILE, read once per process.
bool profile_enabled() {
  static const bool on = std::getenv("GBA_SESSION_PROFILE") != nullptr;
  return on;
}

using ProfileClock = std::chrono::steady_clock;

double ms_between(ProfileClock::time_point a, ProfileClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Where a lock-step profile puts its time.
struct LockStepProfile {
  bool timed = false;
  double cpu_ms = 0, schedule_ms = 0, devices_ms = 0, binding_ms = 0;
  uint64_t dispatches = 0, passes = 0;
};

// Set only while run_lock_step runs; PhaseTimer and step_machine reach the current profile through
// it and do nothing when it is null.
LockStepProfile* g_profile = nullptr;

// Adds the lifetime of its scope to one field of the profile. Scopes may nest: the binding time
// taken in step_machine is also part of cpu_ms.
class PhaseTimer {
 public:
  explicit PhaseTimer(double LockStepProfile::*slot) : slot_(slot) {
    if (g_profile != nullptr && g_profile->timed) start_ = ProfileClock::now();
  }
  ~PhaseTimer() {
    if (g_profile != nullptr && g_profile->timed) {
      g_profile->*slot_ += ms_between(start_, ProfileClock::now());
    }
  }

 private:
  double LockStepProfile::*slot_;
  ProfileClock::time_point start_{};
};

// Runs the bound console from R15 until its span ends. A yield ends it
// normally; anything else leaves after the console is captured.
template <typename Capture>
void dispatch_bound(Capture&& capture) {
  // After a normal return or a yield the caller captures the console itself. Any other exception
  // skips that code, so the callback captures here, after the suspension calls and before the
  // rethrow.
  try {
    runtime_dispatch(g_cpu.R[15]);
  } catch (const RuntimeDispatchYield&) {
  } catch (...) {
    runtime_dispatch_suspended();
    runtime_end_dispatch_suspension();
    capture();
    throw;
  }
  runtime_dispatch_suspended();  // puts R15 back at the suspension point
  runtime_end_dispatch_suspension();
}

// Moves the cycles taken by DMA onto the console's clock. Zeroing the pending count keeps them
// from being charged twice. Both callers do this after capture(m).
void charge_stolen_cycles(GbaInstance& m) {
  m.timing.cycles += m.bus.io.dma_pending_cycles;
  m.bus.io.dma_pending_cycles = 0;
}

bool halted(const GbaInstance& m) {
  return m.bus.io.halted != 0;
}

// Hooks that must see every instruction boundary of the console.
bool needs_single_instruction(const GbaInstance& m) {
  const RuntimeArmContext& c = m.exec;
  // thumb_alu_imm_override is the one hook here that can still allow slices, namely when
  // slice_flag is set.
  return c.dispatch_veto != nullptr || (c.thumb_alu_imm_override != nullptr && !m.slice_flag) ||
         c.bus_read_override != nullptr || c.force_interp_hook != nullptr ||
         c.entry_hook != nullptr || c.bios_hle_hook != nullptr ||
         gba::g_rom_read16_override != nullptr;
}

// A work-RAM hook that will take this dispatch ends the span at the first
// instruction.
bool ram_hook_takes_dispatch(const GbaInstance& m) {
  const RuntimeArmContext& c = m.exec;
  const uint32_t pc = m.exec.cpu.R[15];
  // The range covers the console's two work RAMs. Without an admit callback the hook counts as
  // taking every dispatch there; with one, the callback decides from the address and the Thumb
  // state.
  if (c.ram_dispatch_hook == nullptr || pc < 0x02000000u || pc > 0x03FFFFFFu) return false;
  if (c.ram_dispatch_admit == nullptr) return true;
  return c.ram_dispatch_admit(pc, (m.exec.cpu.cpsr & cpu::kFlagT) != 0 ? 1 : 0) != 0;
}

}  // namespace

// Zero selects lock-step, anything else local chunks of that many cycles. Either way all pauses
// and lags are forgotten, so a pause has to be set again after this call.
void GbaMultiplayerSession::set_local_chunks(uint32_t cycles) {
  paused_.assign(machines_.size(), false);
  lags_.assign(machines_.size(), 0);
  chunk_ = cycles;
  if (cable_) cable_->loose = cycles != 0;
  if (cycles != 0) yield_at_slice_end = false;
}

void GbaMultiplayerSession::set_machine_paused(uint32_t index, bool paused) {
  if (chunk_ == 0) throw std::logic_error("only local sessions pause machines");
  if (index >= machines_.size()) throw std::out_of_range("session machine");
  if (paused_[index] == paused) return;
  paused_[index] = paused;
  if (!paused) {
    const uint64_t cycle = machines_[index]->cycle();
    // A resumed console does not catch up on the time it missed. With clock_ at 1000 and the
    // console at 400 the lag is 600, so a chunk ending at 1100 runs it to 500. A console already
    // ahead of the clock gets no lag.
    lags_[index] = clock_ > cycle ? clock_ - cycle : 0;
  }
}

void GbaMultiplayerSession::run_frame(std::span<const uint16_t> rows) {
  if (rows.size() != config_.seats.size()) {
    throw std::invalid_argument("input row does not cover every session seat");
  }
  // Tested by subtraction, since the sum itself could wrap. It comes before the keys are set, so a
  // refused frame leaves them alone.
  if (clock_ > std::numeric_limits<uint64_t>::max() - kFrameCycles) {
    throw std::overflow_error("GBA session cycle overflow");
  }
  for (size_t seat = 0; seat < rows.size(); ++seat) {
    gba::GbaIo& io = machine(config_.seats[seat]).bus.io;
    io.set_synthesized_keyinput(0x3FF);
    // The key register is active low: a row of 0x009 (two buttons held) is written as 0x3F6. The
    // mask keeps the ten button bits.
    io.set_keyinput(static_cast<uint16_t>(~rows[seat] & 0x3FF));
  }
  run_until(clock_ + kFrameCycles);
}

void GbaMultiplayerSession::run_until(uint64_t target) {
  // A target equal to the clock is allowed and runs nothing.
  if (target < clock_) throw std::invalid_argument("session clock cannot run backwards");
  ExecutionScope scope;
  if (chunk_ != 0) {
    run_local_chunks(target);
  } else {
    run_lock_step(target);
  }
}

// Lock-step ----------------------------------------------------------------

void GbaMultiplayerSession::run_lock_step(uint64_t target) {
  static uint64_t profile_frames = 0;
  LockStepProfile profile;
  const auto started = ProfileClock::now();
  // Times every 60th call, counted over all sessions of the process; the counter stands still
  // while profiling is off.
  if (profile_enabled()) profile.timed = ++profile_frames % 60 == 0;
  // Points at a local, so ProfileReset must clear it on every way out, exceptions included.
  g_profile = &profile;
  struct ProfileReset {
    ~ProfileReset() { g_profile = nullptr; }
  } reset;

  uint32_t idle_passes = 0;
  // Each pass lets the consoles that are due run, finds the next moment anything can happen, and
  // then moves all devices there together. clock_ changes only after the devices have been ticked,
  // because tick_devices measures its span from the old value.
  while (clock_ < target) {
    {
      PhaseTimer t(&LockStepProfile::cpu_ms);
      for (const auto& m : machines_) step_machine(*m, target);
    }
    uint64_t w = 0;
    {
      PhaseTimer t(&LockStepProfile::schedule_ms);
      w = lock_step_wake_point(target);
    }
    // Something is still due at the present cycle, so the pass repeats without moving time. Only
    // an unbroken run of such passes counts towards the limit.
    if (w == clock_) {
      if (++idle_passes > kNoProgressLimit) {
        throw std::logic_error("GBA dispatch made no cycle progress");
      }
      continue;
    }
    if (w < clock_) throw std::logic_error("GBA session lost cycle debt");
    {
      PhaseTimer t(&LockStepProfile::devices_ms);
      tick_devices(w);
    }
    clock_ = w;
    idle_passes = 0;
    ++profile.passes;
    ++counters_.device_phases;
  }

  if (profile.timed) {
    std::fprintf(stderr,
                 "[session:profile] machines=%zu frame=%llu total_ms=%.3f cpu_ms=%.3f "
                 "schedule_ms=%.3f devices_ms=%.3f binding_ms=%.3f dispatches=%llu passes=%llu\n",
                 machines_.size(), static_cast<unsigned long long>(profile_frames),
                 ms_between(started, ProfileClock::now()), profile.cpu_ms, profile.schedule_ms,
                 profile.devices_ms, profile.binding_ms,
                 static_cast<unsigned long long>(profile.dispatches),
                 static_cast<unsigned long long>(profile.passes));
  }
}

// One machine step of a lock-step pass.
void GbaMultiplayerSession::step_machine(GbaInstance& m, uint64_t target) {
  // This console has already run past the session clock and waits until the others and the devices
  // reach it.
  if (m.cycle() > clock_) return;
  if (halted(m)) {
    // A halted console wakes once an enabled interrupt is pending. Its clock is put kHaltWake
    // cycles ahead, so it executes again only when the session gets there.
    if ((m.bus.io.ie() & m.bus.io.if_reg()) != 0) {
      m.bus.io.halted = 0;
      m.timing.cycles = clock_ + kHaltWake;
    }
    return;
  }
  m.timing.cycles = clock_;
  {
    PhaseTimer t(&LockStepProfile::binding_ms);
    bind(m);
  }
  bool return_yield = false;
  bool single = true;
  if (needs_single_instruction(m)) {
    return_yield = false;
  } else if (!allow_slices || gba::g_rom_read32_override != nullptr || ram_hook_takes_dispatch(m)) {
    // Of the three cases that lead here, only the work-RAM hook can keep the return yield; with
    // slices off or a 32-bit ROM override it stays false.
    return_yield = allow_slices && gba::g_rom_read32_override == nullptr && yield_at_slice_end;
  } else {
    single = false;
    return_yield = yield_at_slice_end;
  }
  if (single) {
    runtime_session_begin_instruction();
    ++counters_.single_steps;
  } else {
    // The slice ends no later than the earliest device event of any console, this one included, so
    // none is run past. With clock_ at 1000 and events due in 300 and 120 cycles, the deadline is
    // at most 1120.
    uint64_t deadline = clock_ + std::min<uint64_t>(target - clock_, kSliceCap);
    for (const auto& other : machines_) {
      deadline = std::min<uint64_t>(deadline, clock_ + next_device_event(*other));
    }
    runtime_session_begin_slice(deadline);
  }
  runtime_set_return_yield(return_yield);
  ++counters_.dispatches;
  if (g_profile != nullptr) ++g_profile->dispatches;
  dispatch_bound([&] { capture(m); });
  {
    PhaseTimer t(&LockStepProfile::binding_ms);
    capture(m);
  }
  charge_stolen_cycles(m);
}

// The earliest of the target, the clocks of the running consoles and the next device event of
// each. A halted console's clock is left out because it stands still and would hold the session
// back; its devices still count, as they may raise the interrupt that wakes it.
uint64_t GbaMultiplayerSession::lock_step_wake_point(uint64_t target) const {
  uint64_t w = target;
  for (const auto& m : machines_) {
    if (!halted(*m)) w = std::min(w, m->cycle());
    w = std::min<uint64_t>(w, clock_ + next_device_event(*m));
  }
  return w;
}

// Every console's devices get the same number of cycles, halted or not, and so does the cartridge
// clock. DMA started by the devices is charged to its console afterwards.
void GbaMultiplayerSession::tick_devices(uint64_t until) {
  const uint32_t n = static_cast<uint32_t>(until - clock_);
  for (const auto& m : machines_) {
    bind(*m);
    runtime_session_tick_devices(n);
    m->bus.rtc.advance_emulated_clock(n);
    capture(*m);
    charge_stolen_cycles(*m);
  }
}

// Local chunks ---------------------------------------------------------------

void GbaMultiplayerSession::run_local_chunks(uint64_t target) {
  // Consoles run one after another, each through the whole chunk, so one can be about a chunk
  // ahead of the next. The last chunk is cut to end at the target. clock_ moves on for paused
  // consoles too, which is where their lag comes from.
  while (clock_ < target) {
    const uint64_t chunk_end = std::min<uint64_t>(clock_ + chunk_, target);
    for (size_t i = 0; i < machines_.size(); ++i) {
      if (paused_[i]) continue;
      GbaInstance& m = *machines_[i];
      bind(m);
      // The comparison prevents an unsigned wrap; a target of 0 simply runs nothing.
      run_machine_chunk(m, chunk_end > lags_[i] ? chunk_end - lags_[i] : 0);
      runtime_session_end_local_chunk();
    }
    clock_ = chunk_end;
    ++counters_.chunks;
  }
}

// Runs the bound console up to its target of this chunk.
void GbaMultiplayerSession::run_machine_chunk(GbaInstance& m, uint64_t machine_target) {
  uint32_t idle = 0;
  while (m.cycle() < machine_target) {
    const uint64_t before = m.cycle();
    runtime_session_begin_local_chunk(machine_target);
    runtime_set_return_yield(yield_at_slice_end);
    if (halted(m)) {
      const uint64_t left = machine_target - m.cycle();
      // A halted console skips straight to its next device event, but not past the chunk: an event
      // in 500 cycles with 200 left gives 200. The minimum of 1 keeps time moving when an event is
      // due now.
      const uint64_t step = std::max<uint64_t>(1, std::min<uint64_t>(next_device_event(m), left));
      runtime_tick_device_time(static_cast<uint32_t>(step));
    }
    // Asked again because the device time just passed may have ended the halt; the console then
    // executes in the same round.
    if (!halted(m)) {
      ++counters_.dispatches;
      dispatch_bound([&] { capture(m); });
    }
    capture(m);
    // Rounds without progress add up over the whole chunk and are not reset by one that advances.
    if (m.cycle() == before) {
      if (idle >= kNoProgressLimit)
        throw std::logic_error("GBA local chunk made no cycle progress");
      ++idle;
    }
  }
}

}  // namespace velantric
