// Timer counting by CPU cycles: prescaler boundaries, overflow and reload,
// count-up cascades, overflow interrupts, the next-event query the scheduler
// steps by, and the overflow hand-off to the sound FIFOs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "gba/gba_bus.h"
#include "gba/gba_io.h"
#include "gba/machine.h"

namespace {

using gba::GbaIo;

constexpr uint32_t tm_l(unsigned n) {
  return 0x100 + 4 * n;
}
constexpr uint32_t tm_h(unsigned n) {
  return 0x102 + 4 * n;
}
constexpr uint16_t timer_irq(unsigned n) {
  return static_cast<uint16_t>(0x0008u << n);
}

void start(GbaIo& io, unsigned n, uint16_t reload, uint16_t control) {
  io.write16(tm_l(n), reload);
  io.write16(tm_h(n), static_cast<uint16_t>(control | 0x80));
}

TEST(TimerCounting, PrescalerBoundaries) {
  // For each prescaler: one cycle short of a tick leaves the counter alone,
  // the cycle that completes it ticks, and the tick past 0xFFFF reloads.
  const uint32_t prescale[4] = {1, 64, 256, 1024};
  for (uint16_t select = 0; select < 4; ++select) {
    SCOPED_TRACE(select);
    GbaIo io;
    start(io, 0, 0xFFFE, static_cast<uint16_t>(select | 0x40));
    const uint32_t p = prescale[select];
    if (p > 1) {
      io.tick_timers(p - 1);
      EXPECT_EQ(io.read16(tm_l(0)), 0xFFFEu);
      EXPECT_EQ(io.timer_accum[0], p - 1);
      io.tick_timers(1);
    } else {
      io.tick_timers(1);
    }
    EXPECT_EQ(io.read16(tm_l(0)), 0xFFFFu);
    EXPECT_EQ(io.timer_accum[0], 0u);
    EXPECT_EQ(io.if_reg(), 0u);
    io.tick_timers(p);
    EXPECT_EQ(io.read16(tm_l(0)), 0xFFFEu) << "reloaded on overflow";
    EXPECT_EQ(io.if_reg(), timer_irq(0));
  }
}

TEST(TimerCounting, RemainderCarriesAcrossSteps) {
  GbaIo io;
  start(io, 0, 0xFFF0, 0x41);  // prescaler 64, interrupt on
  io.tick_timers(1000);        // 15 ticks, 40 cycles left over
  EXPECT_EQ(io.timer_counter[0], 0xFFFFu);
  EXPECT_EQ(io.timer_accum[0], 40u);
  EXPECT_EQ(io.if_reg(), 0u);
  io.tick_timers(24);  // completes the 16th tick
  EXPECT_EQ(io.timer_counter[0], 0xFFF0u);
  EXPECT_EQ(io.timer_accum[0], 0u);
  EXPECT_EQ(io.if_reg(), timer_irq(0));
  // The byte view of the counter follows the live value after a step.
  EXPECT_EQ(io.read8(tm_l(0)), 0xF0u);
  EXPECT_EQ(io.read8(tm_l(0) + 1), 0xFFu);
}

TEST(TimerCounting, ManyOverflowsInOneStepCascadeInTheSameStep) {
  GbaIo io;
  start(io, 0, 0xFF00, 0x00);         // 256 cycles per overflow at prescaler 1
  start(io, 1, 0x0000, 0x04 | 0x40);  // counts timer 0's overflows
  start(io, 2, 0xFFFE, 0x04 | 0x40);  // counts timer 1's overflows
  io.tick_timers(3 * 256 + 10);
  EXPECT_EQ(io.timer_counter[0], 0xFF0Au);
  EXPECT_EQ(io.timer_counter[1], 3u) << "three overflows of timer 0 in one call";
  EXPECT_EQ(io.timer_counter[2], 0xFFFEu) << "timer 1 did not overflow";
  EXPECT_EQ(io.if_reg(), 0u);

  // A full chain: timer 1 at 0xFFFF overflows with timer 0, timer 2 with it.
  io.write16(tm_h(1), 0);
  start(io, 1, 0xFFFF, 0x04 | 0x40);
  io.tick_timers(256 - 10);  // timer 0 overflows once more
  EXPECT_EQ(io.timer_counter[1], 0xFFFFu);
  EXPECT_EQ(io.timer_counter[2], 0xFFFFu);
  io.tick_timers(256);
  EXPECT_EQ(io.timer_counter[1], 0xFFFFu) << "reloaded";
  EXPECT_EQ(io.timer_counter[2], 0xFFFEu) << "overflowed and reloaded";
  EXPECT_EQ(io.if_reg(), timer_irq(1) | timer_irq(2));
}

TEST(TimerCounting, CountUpNeedsARunningPredecessor) {
  GbaIo io;
  start(io, 1, 0xFFF0, 0x04 | 0x03);  // count-up: its own prescaler is unused
  io.tick_timers(1 << 20);
  EXPECT_EQ(io.timer_counter[1], 0xFFF0u);
  EXPECT_EQ(io.timer_accum[1], 0u);
  EXPECT_EQ(io.cycles_until_next_timer_event(), 0xFFFFFFFFu);

  // Count-up is ignored on timer 0: it keeps counting by its prescaler.
  GbaIo first;
  start(first, 0, 0xFFF0, 0x04);
  first.tick_timers(5);
  EXPECT_EQ(first.timer_counter[0], 0xFFF5u);
}

TEST(TimerCounting, StoppedTimerFreezesAndRestartReloads) {
  GbaIo io;
  start(io, 3, 0x1000, 0x00);
  io.tick_timers(0x20);
  io.write16(tm_h(3), 0x0000);
  io.tick_timers(0x1000);
  EXPECT_EQ(io.read16(tm_l(3)), 0x1020u);
  // Changing the reload while running affects the next overflow only.
  io.write16(tm_h(3), 0x0080);
  EXPECT_EQ(io.read16(tm_l(3)), 0x1000u);
  io.write16(tm_l(3), 0xFFF0);
  EXPECT_EQ(io.timer_counter[3], 0x1000u);
  io.tick_timers(0x10000 - 0x1000);
  EXPECT_EQ(io.read16(tm_l(3)), 0xFFF0u);
  // A control write while running changes the prescaler without reloading.
  io.write16(tm_h(3), 0x0081);
  io.tick_timers(64 * 3);
  EXPECT_EQ(io.read16(tm_l(3)), 0xFFF3u);
}

// The prescalers divide one divider that runs from power-on: a timer
// started D cycles after power-on with prescaler p first ticks when the
// divider next reaches a multiple of p, not p cycles after its start.
TEST(TimerCounting, PrescalerTicksOnTheSharedDividersPhase) {
  struct Row {
    uint16_t select;
    uint32_t before_start;  // divider cycles before the timer starts
    uint32_t first_tick;    // cycles from the start to its first tick
  };
  const Row rows[] = {
      {1, 0, 64},      {1, 20, 44},    {1, 64 + 63, 1}, {2, 100, 156},
      {2, 256, 256},   {3, 1000, 24},  {3, 3000, 72},   {0, 37, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "select " << row.select << " after " << row.before_start);
    GbaIo io;
    io.tick_timers(row.before_start);  // no timer runs: only the divider moves
    start(io, 0, 0x0000, row.select);
    io.tick_timers(row.first_tick - 1);
    EXPECT_EQ(io.read16(tm_l(0)), 0x0000u);
    io.tick_timers(1);
    EXPECT_EQ(io.read16(tm_l(0)), 0x0001u);
    // From there it ticks once per prescaler period.
    io.tick_timers(GbaIo::kPrescale[row.select]);
    EXPECT_EQ(io.read16(tm_l(0)), 0x0002u);
  }
}

TEST(TimerCounting, PrescalerChangedWhileRunningCountsTheNewOnesEdges) {
  GbaIo io;
  start(io, 1, 0x0000, 0x03);  // prescaler 1024
  io.tick_timers(1000);
  io.write16(tm_h(1), 0x0081);  // prescaler 64: the divider stands at 1000
  io.tick_timers(23);
  EXPECT_EQ(io.read16(tm_l(1)), 0x0000u);
  io.tick_timers(1);  // 1024: an edge of 64
  EXPECT_EQ(io.read16(tm_l(1)), 0x0001u);
}

// A timer stopped at 0xFFFF and started again counts that value once: the
// tick overflows and raises the timer's interrupt before the reload.
TEST(TimerCounting, StartAtFFFFOverflowsOnce) {
  struct Row {
    const char* what;
    uint16_t stopped_at;
    uint16_t control;  // started with this control (bit 7 added)
    bool irq;
  };
  const Row rows[] = {
      {"at 0xFFFF, interrupt on", 0xFFFF, 0x40, true},
      {"at 0xFFFF, interrupt off", 0xFFFF, 0x00, false},
      {"at 0xFFFE", 0xFFFE, 0x40, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GbaIo io;
    start(io, 0, row.stopped_at, 0x00);
    io.write16(tm_h(0), 0x0000);
    io.write16(tm_l(0), 0x0000);
    start(io, 0, 0x0000, row.control);
    EXPECT_EQ(io.if_reg(), row.irq ? timer_irq(0) : 0u);
    EXPECT_EQ(io.read16(tm_l(0)), 0x0000u) << "the reload takes over";
  }
}

TEST(TimerCounting, WordWriteSetsReloadBeforeStarting) {
  GbaIo io;
  io.write32(0x100, 0x00C3FF00u);
  EXPECT_EQ(io.timer_reload[0], 0xFF00u);
  EXPECT_EQ(io.timer_control[0], 0x00C3u);
  EXPECT_EQ(io.timer_counter[0], 0xFF00u);
  io.tick_timers(256 * 1024);
  EXPECT_EQ(io.timer_counter[0], 0xFF00u);
  EXPECT_EQ(io.if_reg(), timer_irq(0));
}

// Byte stores reach the timers as halfword stores of the register with that
// byte replaced: the reload halves merge, and the control byte starts, stops
// and reconfigures the timer (a clocked machine sees it one cycle later, as
// for every control write).
TEST(TimerCounting, ByteStoresSetReloadAndControl) {
  for (const bool clocked : {false, true}) {
    SCOPED_TRACE(clocked ? "clocked" : "unclocked");
    GbaIo io;
    io.clocked = clocked;
    io.write8(tm_l(1), 0xF0);
    io.write8(tm_l(1) + 1, 0xFF);
    EXPECT_EQ(io.timer_reload[1], 0xFFF0u);
    io.write8(tm_h(1), 0xC0);  // start with the overflow interrupt, no prescaler
    io.write8(tm_h(1) + 1, 0x00);
    if (clocked) io.tick_timers(1);
    EXPECT_EQ(io.timer_control[1], 0x00C0u);
    EXPECT_EQ(io.timer_counter[1], 0xFFF0u);
    io.tick_timers(0x10);  // a clocked start lets its first cycle pass uncounted
    EXPECT_EQ(io.if_reg(), clocked ? 0u : timer_irq(1));
    if (clocked) io.tick_timers(1);
    EXPECT_EQ(io.if_reg(), timer_irq(1));
    io.write8(tm_h(1), 0x00);  // stop
    if (clocked) io.tick_timers(1);
    const uint16_t stopped = io.timer_counter[1];
    io.tick_timers(0x100);
    EXPECT_EQ(io.timer_counter[1], stopped);
  }
}

TEST(TimerNextEvent, Distances) {
  struct Row {
    const char* name;
    uint16_t counter0, control0, counter1, control1;
    uint32_t accum0;
    uint32_t expected;
  };
  const Row rows[] = {
      {"nothing runs", 0, 0x00, 0, 0x00, 0, 0xFFFFFFFFu},
      {"one tick left at prescaler 1", 0xFFFF, 0x80, 0, 0x00, 0, 1},
      {"full period at 1024", 0x0000, 0x83, 0, 0x00, 0, 0x4000000u},
      {"remainder shortens the wait", 0xFFFE, 0x81, 0, 0x00, 50, 2 * 64 - 50},
      {"nearest of two", 0xFF00, 0x80, 0xFFFF, 0x82, 0, 256},
      {"second one nearer", 0xF000, 0x80, 0xFFFF, 0x81, 0, 64},
      {"count-up timer left out", 0xFF00, 0x80, 0xFFFF, 0x84, 0, 256},
      {"stopped timer 0 leaves its count-up follower out", 0xFF00, 0x00, 0xFFFF, 0x84, 0,
       0xFFFFFFFFu},
  };
  for (const Row& row : rows) {
    GbaIo io;
    io.timer_counter[0] = row.counter0;
    io.timer_control[0] = row.control0;
    io.timer_accum[0] = row.accum0;
    io.timer_counter[1] = row.counter1;
    io.timer_control[1] = row.control1;
    EXPECT_EQ(io.cycles_until_next_timer_event(), row.expected) << row.name;
  }
}

TEST(TimerNextEvent, SteppingToTheEventOverflowsExactlyThere) {
  // The interrupt appears after exactly the reported distance, never a cycle
  // earlier, for each prescaler and a few starting points.
  const uint16_t reloads[] = {0x0000, 0x8001, 0xFFF0, 0xFFFF};
  for (uint16_t select = 0; select < 4; ++select) {
    for (uint16_t reload : reloads) {
      SCOPED_TRACE(testing::Message() << "prescaler " << select << " reload " << reload);
      GbaIo io;
      start(io, 2, reload, static_cast<uint16_t>(select | 0x40));
      io.tick_timers(7);          // leave some remainder behind
      io.write16(0x202, 0xFFFF);  // a short period may already have overflowed
      const uint32_t distance = io.cycles_until_next_timer_event();
      ASSERT_GE(distance, 1u);
      if (distance > 1) io.tick_timers(distance - 1);
      EXPECT_EQ(io.if_reg(), 0u);
      io.tick_timers(1);
      EXPECT_EQ(io.if_reg(), timer_irq(2));
      EXPECT_EQ(io.timer_counter[2], reload);
    }
  }
}

// Timer overflows clock the direct-sound FIFOs and ask for refills.
struct SoundRig {
  gba::Machine machine;
  gba::GbaBus* const bus = &machine.bus();
  GbaIo& io = bus->io;

  SoundRig() {
    bus->write16(0x04000084, 0x0080);  // sound on
    // FIFO A on timer 0, FIFO B on timer 1, both to both speakers.
    bus->write16(0x04000082, 0x4000 | 0x3300 | 0x000C);
    for (unsigned ch = 1; ch <= 2; ++ch) {
      const uint32_t base = 0x040000B0 + 12 * ch;
      bus->write32(base, 0x02000000 + 0x100 * ch);
      bus->write32(base + 4, ch == 1 ? 0x040000A0 : 0x040000A4);
      bus->write16(base + 10, 0xB640);  // enable, special timing, 32-bit, repeat, fixed dst
    }
  }
};

TEST(TimerSound, OverflowRefillsOnlyTheFifoItClocks) {
  SoundRig rig;
  ASSERT_TRUE(rig.bus->audio.fifo_needs_dma(0));
  ASSERT_TRUE(rig.bus->audio.fifo_needs_dma(1));
  start(rig.io, 0, 0xFFFF, 0);
  rig.io.tick_timers(1);
  EXPECT_EQ(rig.io.dma_transfers[1], 1u);
  EXPECT_EQ(rig.io.dma_transfers[2], 0u);
  EXPECT_EQ(rig.bus->audio.debug_fifo_state(0).count, 4u);
  EXPECT_EQ(rig.io.dma_src[1], 0x02000110u);
  EXPECT_GT(rig.io.dma_pending_cycles, 0u);

  // The refilled FIFO no longer asks; timer 1 refills FIFO B.
  rig.io.tick_timers(1);
  EXPECT_EQ(rig.io.dma_transfers[1], 1u);
  start(rig.io, 1, 0xFFFF, 0);
  rig.io.tick_timers(1);
  EXPECT_EQ(rig.io.dma_transfers[2], 1u);
  EXPECT_EQ(rig.bus->audio.debug_fifo_state(1).count, 4u);
}

TEST(TimerSound, RefillsKeepAFifoFedForAWholeFrame) {
  // FIFO A played at 16,384 Hz (one sample per 1024 cycles) over one frame,
  // stepped from event to event as the scheduler does.
  SoundRig rig;
  start(rig.io, 0, 0x10000 - 1024, 0);
  constexpr uint32_t kFrame = 280896;
  uint32_t done = 0;
  while (done < kFrame) {
    const uint32_t step = std::min(rig.io.cycles_until_next_timer_event(), kFrame - done);
    rig.io.tick_timers(step);
    done += step;
  }
  const uint64_t samples = kFrame / 1024;
  const uint64_t bursts = rig.io.dma_transfers[1];
  // Each burst brings 16 samples; the FIFO holds at most 32 bytes, and it
  // never ran dry after the first refill.
  EXPECT_GE(16 * bursts, samples);
  EXPECT_LE(16 * bursts, samples + 32);
  EXPECT_EQ(rig.io.dma_transfers[2], 0u);
  EXPECT_EQ(rig.io.dma_src[1], 0x02000100u + 16 * bursts);
  EXPECT_EQ(rig.io.dma_pending_cycles,
            bursts * rig.io.dma_transfer_cost(0x02000100, 0x040000A0, true, 4));
}

TEST(TimerSound, TimersTwoAndThreeNeverTouchTheFifos) {
  SoundRig rig;
  start(rig.io, 2, 0xFFFF, 0);
  start(rig.io, 3, 0xFFFF, 0);
  rig.io.tick_timers(100);
  EXPECT_EQ(rig.io.dma_transfers[1] + rig.io.dma_transfers[2], 0u);
}

}  // namespace
