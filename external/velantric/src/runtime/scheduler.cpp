#include "runtime/scheduler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/gba_bus.h"
#include "runtime/arm_cpu.h"
#include "runtime/memory_access.h"
#include "runtime/sched_seams.h"
#include "runtime/yield.h"

extern "C" {

uint64_t g_runtime_cycles = 0;
uint64_t g_pending_cycles = 0;
int64_t g_event_budget = 0;
uint32_t g_overclock_remainder = 0;
uint64_t g_runtime_vblank_starts = 0;
bool g_in_device_tick = false;
uint32_t g_runtime_shadow_tick = 0;
uint64_t g_runtime_shadow_cycles = 0;
uint32_t g_runtime_irq_from_halt = 0;
bool g_phase_prof = false;
uint64_t g_prof_scanline_ns = 0;
uint64_t g_prof_scanline_count = 0;
// What a line worker spent drawing (the time above is then mostly handing
// lines over).
std::atomic<uint64_t> g_prof_worker_scanline_ns{0};
const char* g_tick_ctx = "gen";
uint32_t g_runtime_tick_extras = kTickExtrasUnresolved;
gba::GbaIo* g_runtime_tick_io = nullptr;

}  // extern "C"

namespace velantric {

namespace {

// Picture-unit event bits returned by GbaPpu::tick.
constexpr uint32_t kPpuVBlank = 1u << 0;
constexpr uint32_t kPpuHBlank = 1u << 8;
constexpr uint32_t kPpuVCountMatch = 1u << 16;
constexpr uint32_t kPpuFrameWrap = 1u << 24;

uint32_t step_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint64_t n, uint64_t* deferred);

// Silent sample events (see GbaAudio::sample_events_silent) are folded into
// the device steps around them while the plans are kept: the sound unit runs
// them as it is ticked past them, with the same samples. Without the plans
// every sample event ends a step of its own.
inline bool folds_sample_events(const gba::GbaBus* bus) {
  return bus->io.next_event_caching && bus->audio.sample_events_silent();
}

// The beam stands before the HBlank of a line inside the vertical blank,
// before its last line, with the HBlank interrupt off: no line is drawn and
// no DMA runs at that HBlank (see step_devices), so only DISPSTAT's HBlank
// flag shows it (a read of it runs the devices first, see
// read_sees_event_state). (The last line's HBlank is heard: the step after it
// begins line 0.)
inline bool hblank_unheard(const gba::GbaBus* bus, const gba::GbaPpu* ppu) {
  return ppu->vcount >= gba::kVBlankLine && ppu->vcount < gba::kLinesPerFrame - 1 &&
         ppu->dot < gba::kHBlankDot && (bus->io.dispstat() & (1u << 4)) == 0;
}

// An unheard HBlank is folded into the step that ends at the line's end
// while the plans are kept.
inline bool folds_hblank(const gba::GbaBus* bus, const gba::GbaPpu* ppu) {
  return bus->io.next_event_caching && hblank_unheard(bus, ppu);
}

// The beam stands between a visible line's HBlank and its end, the next
// line is visible too (no VBlank begins, the frame does not wrap), the
// VCount interrupt is off and DMA 3's video capture is not enabled: nothing
// runs at that line end, so only VCOUNT and DISPSTAT show it (a read of
// either runs the devices over it first, see read_sees_event_state).
inline bool line_end_unheard(const gba::GbaBus* bus, const gba::GbaPpu* ppu) {
  return ppu->vcount < gba::kVBlankLine - 1 && ppu->dot >= gba::kHBlankDot &&
         (bus->io.dispstat() & (1u << 5)) == 0 && (bus->io.regs[0x0DF] & 0xB0) != 0xB0;
}

// Cycles from a line's end to the next line's HBlank.
constexpr uint32_t kLineEndToHBlank = gba::kHBlankDot * gba::kCyclesPerDot;

// Whether the next sample event ends the event budget. A silent one (see
// GbaAudio::sample_events_silent) does not, whether or not the device loop
// folds it: it changes nothing the CPU could see before the devices run for
// another reason, and they then run through it with the same samples. The
// power-on event (the unit's clock at the end of an event) still does.
inline bool sample_event_ends_budget(const gba::GbaAudio& audio) {
  return !audio.sample_events_silent() || audio.cycle_accumulator() >= gba::GbaAudio::kEventCycles;
}

// The host service (window events during long guest runs) is looked at on
// every eighth spent event budget, and runs at most every 8 ms.
constexpr uint32_t kHostServiceStride = 8;
constexpr int64_t kHostServicePeriodNs = 8'000'000;

uint64_t steady_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void report_phase_profile() {
  g_prof_scanline_ns += g_prof_worker_scanline_ns.load();
  const double avg = g_prof_scanline_count ? static_cast<double>(g_prof_scanline_ns) /
                                                 static_cast<double>(g_prof_scanline_count)
                                           : 0.0;
  std::fprintf(stderr, "[phase] render_scanline: %llu ns over %llu calls (avg %.1f ns/call)\n",
               static_cast<unsigned long long>(g_prof_scanline_ns),
               static_cast<unsigned long long>(g_prof_scanline_count), avg);
}

// Scanline profiling is switched on once, at program start.
const bool g_phase_prof_registered = [] {
  const char* v = std::getenv("VELANTRIC_PHASE_PROF");
  if (!v || std::strcmp(v, "0") == 0) return false;
  g_phase_prof = true;
  std::atexit(report_phase_profile);
  return true;
}();

struct ProbeWindow {
  int64_t lo = 0;
  int64_t hi = 0;
};

const ProbeWindow& probe_window() {
  static const ProbeWindow window = [] {
    ProbeWindow w;
    if (const char* lo = std::getenv("VELANTRIC_CYC_LO")) w.lo = std::strtoll(lo, nullptr, 10);
    if (const char* hi = std::getenv("VELANTRIC_CYC_HI")) w.hi = std::strtoll(hi, nullptr, 10);
    return w;
  }();
  return window;
}

void run_host_service() {
  static uint64_t calls = 0;
  static bool have_time = false;
  static uint64_t last_ns = 0;
  if (++calls % kHostServiceStride != 0) return;
  const uint64_t now = steady_ns();
  if (!have_time) {
    have_time = true;
    last_ns = now;
    return;
  }
  if (now - last_ns >= static_cast<uint64_t>(kHostServicePeriodNs)) {
    last_ns = now;
    g_host_service_hook();
  }
}

// DISPCNT reads back as stored (no device or link stands behind it), so
// each line takes it straight from the register image.
void render_line(gba::GbaBus* bus, gba::GbaPpu* ppu, uint32_t line) {
  const uint8_t* regs = bus->io.regs;
  const uint16_t dispcnt = ppu->line_dispcnt(static_cast<uint16_t>(regs[0] | regs[1] << 8));
  if (!g_phase_prof) {
    ppu->render_scanline(line, dispcnt, bus->io.regs, bus->vram, bus->oam, bus->palette);
    return;
  }
  ppu->set_line_time_sink(&g_prof_worker_scanline_ns);
  const uint64_t start = steady_ns();
  ppu->render_scanline(line, dispcnt, bus->io.regs, bus->vram, bus->oam, bus->palette);
  g_prof_scanline_ns += steady_ns() - start;
  ++g_prof_scanline_count;
}

// The oldest of the pending cycles that an event run left for later: the
// rest of the charge that reached the event, which holds no event of its own
// (see run_pending_and_replan). Running the devices over them later, in one
// piece with whatever was charged since, ends in the same device state.
uint64_t g_deferred_tail = 0;

// Runs the devices over everything charged so far. A run over nothing but a
// deferred tail is the rest of the event run and counts no disturbance of
// its own: idle-loop detection sees the same counts as when the tail ran
// with its event.
void run_pending(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  const uint64_t tail = g_deferred_tail;
  g_deferred_tail = 0;
  if (g_pending_cycles == 0) return;
  const uint64_t pending = g_pending_cycles;
  g_pending_cycles = 0;
  if (pending > tail) ++g_idle_disturb_epoch;
  step_devices(bus, ppu, pending, nullptr);
}

// The next event a device step must end at, other than a sample event: the
// picture unit's (a folded HBlank is none), the timers' and the serial
// port's.
uint32_t next_budget_event_unfolded(gba::GbaBus* bus, gba::GbaPpu* ppu, uint32_t next);

// The next device event that ends the event budget, from `next`, the next
// step event (both from where the devices stand). Events that nothing sees
// before the devices run for another reason end no budget, whether the
// device loop folds them or not: silent sample events (see
// sample_event_ends_budget) and unheard HBlanks (see hblank_unheard). While
// the plans are kept the loop folds exactly those, but for the power-on
// sample event; every other event is in `next`, past any deferred tail.
[[gnu::always_inline]] inline uint32_t next_budget_event(gba::GbaBus* bus, gba::GbaPpu* ppu,
                                                         uint32_t next) {
  if (!bus->io.next_event_caching) return next_budget_event_unfolded(bus, ppu, next);
  const gba::GbaAudio& audio = bus->audio;
  if (audio.cycle_accumulator() < gba::GbaAudio::kEventCycles) return next;
  return std::min(next, audio.cycles_until_next_sample());
}

// Sets the event budget from the cycles until the next device event that
// ends it (see next_budget_event), less the cycles charged meanwhile.
[[gnu::always_inline]] inline void set_event_budget(gba::GbaBus* bus, gba::GbaPpu* ppu,
                                                    uint32_t next) {
  next = next_budget_event(bus, ppu, next);
  const int64_t owed = static_cast<int64_t>(std::min<uint64_t>(g_pending_cycles, INT64_MAX));
  g_event_budget = std::max<int64_t>(int64_t{next} - owed, 1);
}

// run_devices answering with the next step event (see next_step_event), not
// the next event that ends a budget.
uint32_t run_device_steps(gba::GbaBus* bus, gba::GbaPpu* ppu, uint64_t n);

// Whether the plan the last device run left still says where the next event
// lies: there is one, and nothing has arrived since that it leaves out (a
// serial device, an armed DMA, a timer write or DMA start on its way).
inline bool plan_holds(const gba::GbaIo& io) {
  return io.next_event_plan != 0 && io.serial == nullptr && io.dma_armed == 0 &&
         io.nothing_on_its_way();
}

// run_pending followed by recompute_event_budget: the device loop already
// knows the next event when it ends. The loop stops after the due events:
// the rest of the charge that reached them holds no event and stays pending
// as the deferred tail, so the devices are not stepped once more only to
// move their clocks. A multi-machine slice and a halted CPU (whose time the
// session driver runs) run everything as before.
void run_pending_and_replan(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  const uint64_t tail = g_deferred_tail;
  g_deferred_tail = 0;
  if (g_pending_cycles == 0) {
    recompute_event_budget(bus, ppu);
    return;
  }
  const uint64_t pending = g_pending_cycles;
  g_pending_cycles = 0;
  if (pending > tail) ++g_idle_disturb_epoch;
  const bool may_defer = !g_session_execution && bus->io.halted == 0;
  uint64_t left = 0;
  const uint32_t next = step_devices(bus, ppu, pending, may_defer ? &left : nullptr);
  g_pending_cycles += left;
  g_deferred_tail = left;
  set_event_budget(bus, ppu, next);
}

// A requested interrupt (IE AND IF nonzero) ends a halt whatever IME and
// CPSR.I say; it is only taken when IME is set and CPSR.I clear. The request
// reaches the CPU through a synchroniser: a running CPU finishes the
// instruction after the one during which the request arose before it takes
// the exception (a halted one is woken by the request itself). Once seen with
// CPSR.I clear, the request is taken even when that next instruction sets
// CPSR.I with a status write (MSR, or a test with destination R15 restoring
// an SPSR): the CPU decides in the same cycle the write lands, on the old
// mask. An exception entry or return masks at once (see exceptions.cpp).
void service_interrupt(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  gba::GbaIo& io = bus->io;
  const uint8_t was_halted = io.halted;
  if (was_halted) {
    io.halted = 0;
    run_pending(bus, ppu);
    cyc_probe("irq_wake", kIrqWakeCycles);
    g_runtime_cycles += kIrqWakeCycles;
    set_event_budget(bus, ppu, run_device_steps(bus, ppu, kIrqWakeCycles));
  }
  if (!io.ime() || ((g_cpu.cpsr & cpu::kFlagI) != 0 && !g_irq_pending_sight)) {
    g_irq_pending_sight = false;
    return;
  }
  if (!was_halted && !g_irq_pending_sight) {
    g_irq_pending_sight = true;
    return;
  }
  g_irq_pending_sight = false;
  g_runtime_irq_from_halt = was_halted;
  runtime_irq(g_cpu.R[15]);
}

void refresh_tick_settings() {
  const bool on = cpu_overclock_shift() != 0 || probe_window().hi != 0;
  g_runtime_tick_extras = (g_runtime_tick_extras & ~(kTickExtrasUnresolved | kTickExtrasSettings)) |
                          (on ? kTickExtrasSettings : 0u);
  runtime_update_tick_io();
}

}  // namespace

bool g_irq_pending_sight = false;

void charge_tail() {
  if (g_event_budget <= 0 && g_host_service_hook && !g_session_execution) run_host_service();
  gba::GbaBus* bus = g_active_bus;
  gba::GbaPpu* ppu = g_active_ppu;
  gba::GbaIo& io = bus->io;
  if (io.dma_armed != 0) {
    // This charge ends the instruction that enabled an immediate DMA: the
    // channel's start delay counts from here.
    io.start_dma_delays(g_pending_cycles);
    recompute_event_budget(bus, ppu);
  }
  if (g_event_budget <= 0) run_pending_and_replan(bus, ppu);
  if (io.dma_pending_cycles != 0) drain_dma_steal(bus, ppu);
  if ((io.ie() & io.if_reg()) != 0) {
    service_interrupt(bus, ppu);
  } else {
    g_irq_pending_sight = false;
  }
}

void charge_full(uint32_t n, bool overclock) {
  if (g_session_execution && !g_local_chunk) {
    g_runtime_cycles += n;
    return;
  }
  if (g_runtime_shadow_tick != 0) {
    g_runtime_shadow_cycles += n;
    return;
  }
  gba::GbaBus* bus = g_active_bus;
  gba::GbaPpu* ppu = g_active_ppu;
  if (n == 0 || !bus || !ppu) return;
  if (overclock) {
    if (g_runtime_tick_extras & kTickExtrasUnresolved) refresh_tick_settings();
    if (const uint32_t shift = cpu_overclock_shift())
      n = overclock_scale(n, shift, &g_overclock_remainder);
  }
  cyc_probe("tick", n);
  g_runtime_cycles += n;
  g_pending_cycles += n;
  g_event_budget -= n;
  charge_tail();
}

namespace {

// The cycles from where the beam stands (before a line's HBlank) to the
// line's end.
inline uint32_t cycles_until_line_end(const gba::GbaPpu* ppu) {
  return (gba::kDotsPerLine - ppu->dot) * gba::kCyclesPerDot - ppu->cycle_remainder;
}

// The next event a device step must end at (folded events are none). While
// the plans are kept an unheard line end (see line_end_unheard) is folded
// into the step that ends at the next line's HBlank when no other event
// comes before that HBlank: no other device then acts while the beam has
// crossed the line end in one step and not in the other.
inline uint32_t next_step_event(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  uint32_t next = bus->io.cycles_until_next_timer_event();
  if (!folds_sample_events(bus)) next = std::min(next, bus->audio.cycles_until_next_sample());
  next = std::min(next, bus->io.cycles_until_next_sio_event());
  uint32_t beam;
  if (folds_hblank(bus, ppu)) {
    beam = cycles_until_line_end(ppu);
  } else {
    beam = ppu->cycles_until_next_event();
    if (bus->io.next_event_caching && line_end_unheard(bus, ppu) && next > beam + kLineEndToHBlank)
      beam += kLineEndToHBlank;
  }
  return std::max<uint32_t>(std::min(next, beam), 1);
}

inline uint32_t next_device_event(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  return next_budget_event(bus, ppu, next_step_event(bus, ppu));
}

// Where a device run starts: the plan the last run left when it still holds
// (see GbaIo::next_event_plan), else the devices asked afresh.
inline uint32_t next_step_event_at_start(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  if (plan_holds(bus->io)) return bus->io.next_event_plan;
  return next_step_event(bus, ppu);
}

// next_budget_event for a device loop without plans: it folds nothing, so
// `next` is a silent sample event, an unheard HBlank or an unheard line end
// when one comes first, and the budget's event is then worked out without
// it, as the loop with plans would fold it (see next_step_event). Every
// other event is in `next` already.
uint32_t next_budget_event_unfolded(gba::GbaBus* bus, gba::GbaPpu* ppu, uint32_t next) {
  const gba::GbaAudio& audio = bus->audio;
  const gba::GbaIo& io = bus->io;
  const bool samples_end = sample_event_ends_budget(audio);
  const bool hblank_ends = !hblank_unheard(bus, ppu);
  const bool line_end_ends = !line_end_unheard(bus, ppu);
  if ((samples_end || next < audio.cycles_until_next_sample()) &&
      ((hblank_ends && line_end_ends) || next < ppu->cycles_until_next_event()))
    return next;
  uint32_t other = std::min(io.cycles_until_next_timer_event(), io.cycles_until_next_sio_event());
  if (samples_end) other = std::min(other, audio.cycles_until_next_sample());
  uint32_t beam = hblank_ends ? ppu->cycles_until_next_event() : cycles_until_line_end(ppu);
  if (!line_end_ends && other > beam + kLineEndToHBlank) beam += kLineEndToHBlank;
  return std::max<uint32_t>(std::min(beam, other), 1);
}

}  // namespace

uint32_t cycles_until_next_device_event(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  run_deferred_tail();
  return next_device_event(bus, ppu);
}

void recompute_event_budget(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  // Cycles still pending here were charged while the devices ran (DMA that a
  // frame hook started); they bring the next event that much closer.
  set_event_budget(bus, ppu, next_step_event(bus, ppu));
}

void tick_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint64_t n) {
  if (n == 0) {
    ++g_idle_disturb_epoch;
    return;
  }
  run_devices(bus, ppu, n);
}

uint32_t run_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint64_t n) {
  return next_budget_event(bus, ppu, run_device_steps(bus, ppu, n));
}

namespace {

uint32_t run_device_steps(gba::GbaBus* bus, gba::GbaPpu* ppu, uint64_t n) {
  ++g_idle_disturb_epoch;
  return step_devices(bus, ppu, n, nullptr);
}

}  // namespace

namespace {

// The device loop of run_devices, without the disturbance count. With
// `deferred` set it stops once the devices have run through at least one
// event and what is left of the run ends before the next one: the left
// cycles go to *deferred (0 when the whole run was stepped). Returns the
// cycles to the next step event (see next_step_event).
uint32_t step_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, uint64_t n, uint64_t* deferred) {
  const bool was_in_device_tick = g_in_device_tick;
  g_in_device_tick = true;
  gba::GbaIo& io = bus->io;
  bool passed_event = false;
  // Each step ends at the next device event or at the end of the run; the
  // next event is found once per step, after the step's own events, and
  // kept for the next run as its plan.
  uint32_t next = next_step_event_at_start(bus, ppu);
  while (n > 0) {
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(n, next));
    // A step that ends before the next event only moves the devices' clocks:
    // every device's distance to its next event shrinks by the step. That
    // holds unless a link device (whose timing is its own) is plugged in or
    // a DMA start is armed (its delay joins the events only as it starts).
    const bool foreseeable = step < next && io.serial == nullptr && io.dma_armed == 0;
    if (foreseeable && passed_event && deferred != nullptr) {
      *deferred = n;
      break;
    }
    bus->audio.tick(step);
    io.tick_timers(step);
    io.tick_sio(step);
    const uint16_t line_before = ppu->vcount;
    const uint32_t events = ppu->tick(step, static_cast<uint16_t>(io.dispstat() >> 8));
    const uint16_t status = io.dispstat();
    if ((events & kPpuHBlank) && ppu->vcount <= 159) {
      render_line(bus, ppu, ppu->vcount);
      io.run_timed_dma(2);
    }
    if (events & kPpuVBlank) {
      ppu->mark_framebuffer_latched();
      ++g_runtime_vblank_starts;
      io.run_timed_dma(1);
      if (!g_session_execution && g_vblank_input_hook) g_vblank_input_hook();
    }
    // After any VBlank runs: DMA 3 is the last in priority.
    if (ppu->vcount != line_before) io.start_line_dma(ppu->vcount);
    if (events & kPpuFrameWrap) {
      if (!g_session_execution && g_frame_start_hook) g_frame_start_hook();
      if (g_session_execution && g_local_chunk && g_session_frame_start_hook)
        g_session_frame_start_hook();
    }
    if ((events & kPpuVBlank) && (status & (1u << 3))) io.request_irq(1);
    if ((events & kPpuHBlank) && (status & (1u << 4))) io.request_irq(2);
    if ((events & kPpuVCountMatch) && (status & (1u << 5))) io.request_irq(4);
    n -= step;
    if (foreseeable && events == 0) {
      next -= step;
      continue;
    }
    passed_event = true;
    next = next_step_event(bus, ppu);
  }
  io.next_event_plan = io.next_event_caching ? next : 0;
  g_in_device_tick = was_in_device_tick;
  return next;
}

}  // namespace

void run_deferred_tail() {
  if (g_deferred_tail == 0) return;
  gba::GbaBus* bus = g_active_bus;
  gba::GbaPpu* ppu = g_active_ppu;
  if (!bus || !ppu || !local_device_timing()) return;
  // Everything pending is the tail or was charged after it; the tail runs
  // and the budget stays, as after any catch-up.
  const uint64_t tail = std::min(g_deferred_tail, g_pending_cycles);
  g_deferred_tail = 0;
  if (tail == 0) return;
  g_pending_cycles -= tail;
  step_devices(bus, ppu, tail, nullptr);
}

void settle_pending_for_save() {
  gba::GbaBus* bus = g_active_bus;
  gba::GbaPpu* ppu = g_active_ppu;
  if (g_pending_cycles == 0 || !bus || !ppu || !local_device_timing()) return;
  g_deferred_tail = 0;
  const uint64_t pending = g_pending_cycles;
  g_pending_cycles = 0;
  step_devices(bus, ppu, pending, nullptr);
}

void forget_deferred_tail() {
  g_deferred_tail = 0;
}

void restart_device_plan(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  if (bus == nullptr || bus != g_active_bus || ppu != g_active_ppu) return;
  g_pending_cycles = 0;
  g_deferred_tail = 0;
  recompute_event_budget(bus, ppu);
}

bool pending_beyond_deferred_tail() {
  return g_pending_cycles > g_deferred_tail;
}

void catch_up_pending() {
  gba::GbaBus* bus = g_active_bus;
  gba::GbaPpu* ppu = g_active_ppu;
  if (g_pending_cycles == 0 || !bus || !ppu || !local_device_timing()) return;
  run_pending(bus, ppu);
}

void drain_dma_steal(gba::GbaBus* bus, gba::GbaPpu* ppu) {
  if (!bus || !ppu) return;
  const uint32_t stolen = bus->io.dma_pending_cycles;
  bus->io.dma_pending_cycles = 0;
  if (stolen == 0) return;
  cyc_probe("dma_steal", stolen);
  g_runtime_cycles += stolen;
  if (g_in_device_tick) {
    // The running device loop cannot take more time now; the devices see
    // these cycles at their next run.
    g_pending_cycles += stolen;
    g_event_budget -= stolen;
    return;
  }
  run_pending(bus, ppu);
  set_event_budget(bus, ppu, run_device_steps(bus, ppu, stolen));
}

void cyc_probe(const char* label, uint32_t n) {
  const ProbeWindow& window = probe_window();
  if (window.hi == 0) return;
  const uint64_t clock = g_runtime_cycles;
  if (clock > static_cast<uint64_t>(INT64_MAX)) return;
  const int64_t at = static_cast<int64_t>(clock);
  if (at < window.lo || at > window.hi) return;
  std::fprintf(stderr, "[cycprobe] %-12s [%s] +%u  clk=%llu->%llu  pc=%08x cpsr=%08x\n", label,
               g_tick_ctx, n, static_cast<unsigned long long>(clock),
               static_cast<unsigned long long>(clock + n), g_cpu.R[15], g_cpu.cpsr);
}

OverclockSetting parse_cpu_overclock(const char* text) {
  OverclockSetting setting;
  if (!text) return setting;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  uint32_t shift = 0;
  switch (value) {
    case 1: return setting;
    case 2: shift = 1; break;
    case 4: shift = 2; break;
    case 8: shift = 3; break;
    case 16: shift = 4; break;
    default: break;
  }
  char line[160];
  if (shift == 0) {
    std::snprintf(line, sizeof line,
                  "[runtime] VELANTRIC_CPU_OVERCLOCK=%s ignored (use 1/2/4/8/16)\n", text);
  } else {
    std::snprintf(line, sizeof line, "[runtime] CPU overclock x%lu\n", value);
  }
  setting.shift = shift;
  setting.message = line;
  return setting;
}

uint32_t cpu_overclock_shift() {
  static const uint32_t shift = [] {
    const OverclockSetting setting = parse_cpu_overclock(std::getenv("VELANTRIC_CPU_OVERCLOCK"));
    if (!setting.message.empty()) std::fputs(setting.message.c_str(), stderr);
    return setting.shift;
  }();
  return shift;
}

}  // namespace velantric

extern "C" {

void runtime_update_tick_io(void) {
  gba::GbaBus* bus = velantric::g_active_bus;
  g_runtime_tick_io =
      g_runtime_tick_extras == 0 && bus != nullptr && velantric::g_active_ppu != nullptr ? &bus->io
                                                                                         : nullptr;
}

void runtime_tick_device_time(uint32_t n) {
  velantric::charge_full(n, false);
}

}  // extern "C"
