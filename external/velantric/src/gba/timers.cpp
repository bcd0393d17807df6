// The four hardware timers: prescaled counting by CPU cycles, count-up
// cascades, reload on overflow, overflow interrupts and the clocking of the
// two direct-sound FIFOs by timers 0 and 1 (with their refill by DMA).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "gba/gba_io.h"

namespace gba {

static_assert(GbaIo::kPrescale[0] == 1u << GbaIo::kPrescaleShift[0] &&
              GbaIo::kPrescale[1] == 1u << GbaIo::kPrescaleShift[1] &&
              GbaIo::kPrescale[2] == 1u << GbaIo::kPrescaleShift[2] &&
              GbaIo::kPrescale[3] == 1u << GbaIo::kPrescaleShift[3]);

void GbaIo::timer_overflow_sound(unsigned n) {
  if (!audio) return;
  // SOUNDCNT_H bit 10 names the timer clocking FIFO A, bit 14 the one for B.
  const uint16_t soundcnt_h = stored16(0x082);
  const bool clocks_a = ((soundcnt_h >> 10) & 1) == n;
  const bool clocks_b = ((soundcnt_h >> 14) & 1) == n;
  // The refill decision is taken before the FIFO gives up its sample and the
  // refill itself happens after it.
  const bool need_a = clocks_a && audio->fifo_needs_dma(0);
  const bool need_b = clocks_b && audio->fifo_needs_dma(1);
  audio->timer_overflow(n);
  bool burst = false;
  if (need_a) burst = run_sound_fifo_dma(1);
  if (need_b) burst = run_sound_fifo_dma(2) || burst;
  // Lower-priority runs these bursts interrupted go on after them.
  if (burst) {
    release_paused(kFifoWait);
    resume_released();
  }
}

// Counts `cycles` of timer n under its current control. A count-up timer
// takes `upstream_overflows` ticks instead.
void GbaIo::count_timer(unsigned n, uint32_t cycles, uint32_t upstream_overflows,
                        uint32_t* overflows) {
  const uint16_t control = timer_control[n];
  if (!(control & 0x80)) return;
  uint64_t ticks = 0;
  if (n > 0 && (control & 0x04)) {
    // Count-up: one tick per overflow of the previous timer in this step.
    if (upstream_overflows == 0) return;
    ticks = upstream_overflows;
  } else {
    uint32_t counted = cycles;
    if (timer_start_skip[n] != 0) {
      // A timer that has just started lets its first cycle pass uncounted.
      const uint32_t skipped = std::min<uint32_t>(timer_start_skip[n], cycles);
      timer_start_skip[n] = static_cast<uint8_t>(timer_start_skip[n] - skipped);
      counted -= skipped;
    }
    // The prescalers divide by powers of two.
    const unsigned shift = kPrescaleShift[control & 3];
    const uint64_t acc = uint64_t{timer_accum[n]} + counted;
    ticks = acc >> shift;
    timer_accum[n] = static_cast<uint32_t>(acc & ((uint64_t{1} << shift) - 1));
  }
  uint32_t counter = timer_counter[n];
  // One pass per overflow, however many ticks the step holds.
  while (ticks >= 0x10000u - counter) {
    ticks -= 0x10000u - counter;
    counter = timer_reload[n];
    *overflows += 1;
    if (control & 0x40) request_irq(static_cast<uint16_t>(0x0008u << n));
    // The FIFO DMA below foresees the next overflow from the reloaded counter.
    timer_counter[n] = static_cast<uint16_t>(counter);
    if (n < 2) timer_overflow_sound(n);
  }
  counter += static_cast<uint32_t>(ticks);
  timer_counter[n] = static_cast<uint16_t>(counter);
}

// One step of running timer n with no control write on its way; returns its
// overflows. `upstream` is the overflows of timer n - 1 in the same step.
inline uint32_t GbaIo::step_running_timer(unsigned n, uint16_t control, uint32_t cycles,
                                          uint32_t upstream) {
  uint32_t overflows = 0;
  if (n > 0 && (control & 0x04)) {
    if (upstream != 0) count_timer(n, 0, upstream, &overflows);
  } else {
    const unsigned shift = kPrescaleShift[control & 3];
    const uint64_t acc = uint64_t{timer_accum[n]} + cycles;
    const uint64_t ticks = acc >> shift;
    if (timer_start_skip[n] == 0 && ticks < 0x10000u - timer_counter[n]) {
      // Most steps end before the timer overflows: the counter only moves.
      timer_accum[n] = static_cast<uint32_t>(acc & ((uint64_t{1} << shift) - 1));
      timer_counter[n] = static_cast<uint16_t>(timer_counter[n] + ticks);
    } else {
      count_timer(n, cycles, 0, &overflows);
    }
  }
  store16(0x100 + 4 * n, timer_counter[n]);
  return overflows;
}

// Inlined into tick_timers_through, its only caller: it runs at every device step.
[[gnu::always_inline]] inline void GbaIo::count_running_timers(uint32_t cycles) {
  // Bit 7 of each control halfword: which timers run.
  uint64_t controls = 0;
  std::memcpy(&controls, timer_control, sizeof controls);
  if constexpr (std::endian::native != std::endian::little) controls = 0x0080008000800080u;
  uint64_t running = controls & 0x0080008000800080u;
  uint32_t upstream = 0;  // overflows of the previous timer in this step
  // Stops after the last running timer.
  for (unsigned n = 0; running != 0; ++n, running >>= 16) {
    const uint16_t control = timer_control[n];
    if (!(control & 0x80)) {
      upstream = 0;
      continue;
    }
    upstream = step_running_timer(n, control, cycles, upstream);
  }
}

void GbaIo::tick_timers_through(unsigned cycles) {
  // Past the cached distance, or with something on its way (a deferred,
  // paused or starting DMA run, a control write) that may change the timers:
  // the distance is worked out afresh at the next query.
  timer_event_cache = 0;
  if (dma_deferred) run_deferred_dma();
  if (dma_paused_depth != 0) count_down_paused_dma(cycles);
  uint32_t writes = 0;
  std::memcpy(&writes, timer_pending_cycles, sizeof writes);
  if (writes == 0) {
    // No control write on its way.
    count_running_timers(cycles);
  } else {
    count_timers_with_writes(cycles);
  }
  if (dma_start_countdown[0] | dma_start_countdown[1] | dma_start_countdown[2] |
      dma_start_countdown[3]) {
    run_started_dma(cycles);
  }
  if (dma_blank_countdown != 0) run_held_blank(cycles);
  prescaler_clock += cycles;
}

void GbaIo::count_timers_with_writes(uint32_t cycles) {
  uint32_t upstream = 0;  // overflows of the previous timer in this step
  for (unsigned n = 0; n < 4; ++n) {
    const uint16_t control = timer_control[n];
    const bool was_running = (control & 0x80) != 0;
    if (timer_pending_cycles[n] == 0) {
      // A stopped timer with no control write on its way neither counts nor
      // changes its registers.
      upstream = was_running ? step_running_timer(n, control, cycles, upstream) : 0;
      continue;
    }
    // The control write still on its way: the old control counts up to the
    // cycle it lands in, the new one from there.
    uint32_t overflows = 0;
    uint32_t left = cycles;
    const uint32_t before = std::min<uint32_t>(timer_pending_cycles[n], left);
    count_timer(n, before, 0, &overflows);
    left -= before;
    timer_pending_cycles[n] = static_cast<uint8_t>(timer_pending_cycles[n] - before);
    if (timer_pending_cycles[n] == 0) {
      // The divider stands `before` cycles into this step.
      apply_timer_control(n, timer_pending_control[n], prescaler_clock + before);
    }
    count_timer(n, left, upstream, &overflows);
    if (was_running || (timer_control[n] & 0x80)) store16(0x100 + 4 * n, timer_counter[n]);
    upstream = overflows;
  }
}

uint64_t GbaIo::cycles_until_overflow(unsigned n) const {
  const uint16_t control = timer_control[n];
  if (!(control & 0x80) || (n > 0 && (control & 0x04)) || timer_pending_cycles[n] != 0)
    return UINT64_MAX;
  const uint64_t need = uint64_t{0x10000u - timer_counter[n]} << kPrescaleShift[control & 3];
  return (need > timer_accum[n] ? need - timer_accum[n] : 1) + timer_start_skip[n];
}

uint32_t GbaIo::work_out_next_timer_event() const {
  // A deferred DMA start wants the very next step.
  if (dma_deferred) return 1;
  const bool waiting = timer_write_or_dma_start_pending();
  const uint32_t distance = timer_event_distance();
  if (!waiting && next_event_caching) timer_event_cache = distance;
  return distance;
}

uint32_t GbaIo::timer_event_distance() const {
  if (dma_deferred) return 1;
  uint64_t best = kNoTimerEvent;
  if (timer_write_or_dma_start_pending()) {
    for (unsigned n = 0; n < 4; ++n) {
      // A control write landing and a DMA start are events of their own.
      if (timer_pending_cycles[n] != 0) best = std::min<uint64_t>(best, timer_pending_cycles[n]);
      if (dma_start_countdown[n] != 0 && !(dma_armed & (1u << n)))
        best = std::min<uint64_t>(best, dma_start_countdown[n]);
    }
    if (dma_blank_countdown != 0) best = std::min<uint64_t>(best, dma_blank_countdown);
  }
  for (unsigned n = 0; n < 4; ++n) {
    const uint16_t control = timer_control[n];
    if (!(control & 0x80)) continue;
    // Count-up timers only overflow when their predecessor does, which is
    // an event of its own.
    if (n > 0 && (control & 0x04)) continue;
    const uint64_t need = uint64_t{0x10000u - timer_counter[n]} << kPrescaleShift[control & 3];
    const uint64_t distance = need > timer_accum[n] ? need - timer_accum[n] : 1;
    best = std::min(best, distance + timer_start_skip[n]);
  }
  return best == 0 ? 1 : static_cast<uint32_t>(best);
}

}  // namespace gba
