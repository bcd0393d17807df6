// The four hardware timers: prescaled counting by CPU cycles, count-up
// cascades, reload on overflow, overflow interrupts and the clocking of the
// two direct-sound FIFOs by timers 0 and 1 (with their refill by DMA).
#include <algorithm>
#include <cstdint>

#include "gba/gba_io.h"

namespace gba {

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
  if (need_a) run_sound_fifo_dma(1);
  if (need_b) run_sound_fifo_dma(2);
}

void GbaIo::tick_timers(unsigned cycles) {
  if (dma_deferred) run_deferred_dma();
  uint32_t overflows[4] = {};
  for (unsigned n = 0; n < 4; ++n) {
    const uint16_t control = timer_control[n];
    if (!(control & 0x80)) continue;
    uint64_t ticks = 0;
    if (n > 0 && (control & 0x04)) {
      // Count-up: one tick per overflow of the previous timer in this step.
      ticks = overflows[n - 1];
    } else {
      const uint32_t prescale = kPrescale[control & 3];
      const uint64_t acc = uint64_t{timer_accum[n]} + cycles;
      ticks = acc / prescale;
      timer_accum[n] = static_cast<uint32_t>(acc % prescale);
    }
    uint32_t counter = timer_counter[n];
    // One pass per overflow, however many ticks the step holds.
    while (ticks >= 0x10000u - counter) {
      ticks -= 0x10000u - counter;
      counter = timer_reload[n];
      overflows[n] += 1;
      if (control & 0x40) request_irq(static_cast<uint16_t>(0x0008u << n));
      if (n < 2) timer_overflow_sound(n);
    }
    counter += static_cast<uint32_t>(ticks);
    timer_counter[n] = static_cast<uint16_t>(counter);
    store16(0x100 + 4 * n, timer_counter[n]);
  }
}

uint32_t GbaIo::cycles_until_next_timer_event() const {
  // A deferred DMA start wants the very next step.
  if (dma_deferred) return 1;
  uint64_t best = 0xFFFFFFFFu;
  for (unsigned n = 0; n < 4; ++n) {
    const uint16_t control = timer_control[n];
    if (!(control & 0x80)) continue;
    // Count-up timers only overflow when their predecessor does, which is
    // an event of its own.
    if (n > 0 && (control & 0x04)) continue;
    const uint64_t need = uint64_t{0x10000u - timer_counter[n]} * kPrescale[control & 3];
    const uint64_t distance = need > timer_accum[n] ? need - timer_accum[n] : 1;
    best = std::min(best, distance);
  }
  return best == 0 ? 1 : static_cast<uint32_t>(best);
}

}  // namespace gba
