// Spans of a multi-machine session: single instructions, slices up to a
// deadline or an unsafe instruction, local chunks with idle-loop halting, the
// work-RAM dispatch boundary, and two machines taking turns for a frame.
#include <gtest/gtest.h>

#include "session_machine.h"

namespace {

using namespace session_test;
using velantric::g_session_idle_pc;
using velantric::g_session_idle_spins;

// Small guest programs run in spans, and the tests check where each span suspends and what has
// moved by then: registers, clock or devices. A test enters a machine, begins one kind of span,
// dispatches until it suspends and leaves, which saves the state for the next turn. After a slice
// the caller advances the devices itself; a local chunk has to be ended explicitly. Two tests call
// the runtime directly, without a machine, to check the idle-loop table and the work-RAM boundary.
TEST_F(SessionTest, SingleInstructionRunsOneAndSuspendsAtTheNext) {
  Machine m;
  m.put(0x08000000, {mov_imm(0, 1), mov_imm(1, 2), mov_imm(2, 3)});
  m.enter();
  velantric::runtime_session_begin_instruction();
  ASSERT_TRUE(m.dispatch());
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[1], 0u);
  EXPECT_EQ(g_cpu.R[15], 0x08000004u);
  m.leave();
  EXPECT_EQ(m.exec.cpu.R[15], 0x08000004u);
  EXPECT_GT(m.timing.cycles, 0u);
  EXPECT_EQ(m.timing.pending_cycles, 0u);  // outside a chunk charges move only the clock
}

TEST_F(SessionTest, SliceEndsAtTheDeadlineWithoutMovingTheDevices) {
  Machine m;
  m.put(0x08000000, {add_imm(0, 0, 1), branch(0x08000004, 0x08000000)});
  m.enter();
  velantric::runtime_session_begin_slice(1000);
  ASSERT_TRUE(m.dispatch());
  EXPECT_GE(g_runtime_cycles, 1000u);
  // The deadline falls between instructions, so the last one may carry the clock a little past it.
  EXPECT_LT(g_runtime_cycles, 1000u + 20);
  EXPECT_GT(g_cpu.R[0], 10u);
  EXPECT_EQ(m.ppu.vcount, 0);
  EXPECT_EQ(g_pending_cycles, 0u);
  // The session advances the devices itself.
  const uint64_t ran = g_runtime_cycles;
  velantric::runtime_session_tick_devices(static_cast<uint32_t>(ran));
  EXPECT_EQ(m.ppu.line * 1232u + m.ppu.dot * 4u + m.ppu.cycle_remainder, ran);
  m.leave();
}

TEST_F(SessionTest, SliceStopsAtAnUnsafeInstructionThatOnlyANewSpanRuns) {
  Machine m;
  m.put(0x08000000, {kMovR1Io, add_imm(1, 1, 6), kLdrhR2R1, mov_imm(3, 3), mov_imm(4, 4)});
  m.enter();
  // The deadline is far out of reach for five instructions, so only the unsafe load can end this
  // slice.
  velantric::runtime_session_begin_slice(1'000'000);
  ASSERT_TRUE(m.dispatch());
  EXPECT_EQ(g_cpu.R[1], 0x04000006u);
  EXPECT_EQ(g_cpu.R[15], 0x08000008u);  // the VCOUNT read waits for its own span
  m.leave();
  // The next slice starts on it: it runs, and the slice ends right after.
  m.enter();
  velantric::runtime_session_begin_slice(1'000'000);
  ASSERT_TRUE(m.dispatch());
  EXPECT_TRUE(velantric::g_session_slice_stopped);
  EXPECT_EQ(g_cpu.R[15], 0x0800000Cu);
  // The load ran but the mov after it did not, so R3 is still zero.
  EXPECT_EQ(g_cpu.R[3], 0u);
  m.leave();
}

TEST_F(SessionTest, PendingInterruptIsEnteredBeforeTheSpansInstruction) {
  Machine m;
  m.put(0x08000000, {mov_imm(0, 7)});
  // Request, enable and master enable are all set before the span begins, so the interrupt is due
  // at once.
  m.bus->io.regs[0x200] = 1;  // IE: VBlank
  m.bus->io.regs[0x202] = 1;  // IF: VBlank
  m.bus->io.regs[0x208] = 1;  // IME
  m.enter();
  velantric::runtime_session_begin_instruction();
  ASSERT_TRUE(m.dispatch());
  EXPECT_EQ(g_cpu.cpsr & 0x1F, 0x12u);  // IRQ mode
  EXPECT_EQ(g_cpu.R[15], 0x18u);
  // The span ends at the IRQ vector with the mov not yet run, so R0 keeps its zero.
  EXPECT_EQ(g_cpu.R[0], 0u);
  m.leave();
}

// The predicate takes no arguments, so the test sets its answer and counts its calls through these
// globals.
bool g_predicate_answer = false;
int g_predicate_calls = 0;
bool predicate() {
  ++g_predicate_calls;
  return g_predicate_answer;
}

TEST_F(SessionTest, LocalChunkHaltsAtARegisteredIdleLoopWhenItsPredicateHolds) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    Machine m;
    // mov r0, #1; idle: add r1, r1, #1; b idle
    m.put(0x08000000, {mov_imm(0, 1), add_imm(1, 1, 1), branch(0x08000008, 0x08000004)});
    // VBlank starts after 160 lines, at cycle 197,120, far beyond the 5000-cycle deadline. No
    // enabled interrupt can therefore disturb the loop during the chunk.
    m.bus->io.regs[0x200] = 1;  // IE: VBlank, nothing requested yet
    m.bus->io.regs[0x208] = 1;  // IME
    // The table has two places and both rounds register the same loop, so it is emptied first.
    velantric::runtime_clear_session_idle_loops();
    ASSERT_TRUE(velantric::runtime_add_session_idle_loop(0x08000004, predicate));
    g_predicate_answer = answer;
    g_predicate_calls = 0;
    m.enter();
    velantric::runtime_session_begin_local_chunk(5000);
    EXPECT_TRUE(g_runtime_sync_irq);
    ASSERT_TRUE(m.dispatch());
    EXPECT_GE(g_predicate_calls, 1);
    if (answer) {
      EXPECT_EQ(m.bus->io.halted, 1);
      EXPECT_EQ(g_cpu.R[15], 0x08000004u);
      // The halt comes on first reaching the loop, before its add runs, so R1 is still zero and
      // few cycles have passed.
      EXPECT_EQ(g_cpu.R[1], 0u);
      EXPECT_LT(g_runtime_cycles, 100u);
    } else {
      EXPECT_EQ(m.bus->io.halted, 0);
      EXPECT_GT(g_cpu.R[1], 10u);
      // When the predicate says no, the loop runs as ordinary code up to the deadline.
      EXPECT_GE(g_runtime_cycles, 5000u);
    }
    m.leave();
    velantric::runtime_session_end_local_chunk();
    EXPECT_FALSE(g_runtime_sync_irq);
    velantric::runtime_restore_timing_context(outer);
  }
}

TEST_F(SessionTest, IdleLoopTableHoldsTwoAndStoresHalfwordAddresses) {
  EXPECT_TRUE(velantric::runtime_add_session_idle_loop(0x0802A3A9, predicate));
  EXPECT_TRUE(velantric::runtime_add_session_idle_loop(0x08046838, predicate));
  EXPECT_FALSE(velantric::runtime_add_session_idle_loop(0x08001000, predicate));
  // Bit 0, which marks Thumb in a branch address, is dropped on storing: 0x0802A3A9 becomes
  // 0x0802A3A8.
  EXPECT_EQ(g_session_idle_pc[0], 0x0802A3A8u);
  EXPECT_EQ(g_session_idle_pc[1], 0x08046838u);
  velantric::runtime_clear_session_idle_loops();
  // The empty marker is odd, so it cannot equal a halfword-aligned program counter.
  EXPECT_EQ(g_session_idle_pc[0], 0xFFFFFFFFu);
  EXPECT_EQ(g_session_idle_pc[1], 0xFFFFFFFFu);
  EXPECT_EQ(g_session_idle_spins[0], nullptr);
  EXPECT_EQ(g_session_idle_spins[1], nullptr);
}

TEST_F(SessionTest, WorkRamBoundaryDegradesTheFirstDispatchAndEndsLaterOnes) {
  velantric::runtime_session_begin_slice(1000);
  // No instruction of the span has run yet, so the boundary only gives up the slice and lets this
  // dispatch go on.
  velantric::runtime_session_ram_dispatch_boundary(0x03000100);
  EXPECT_FALSE(velantric::g_session_slice);
  // Set by hand in place of running an instruction; from here on a boundary must end the span.
  velantric::g_session_instruction_started = true;
  EXPECT_THROW(velantric::runtime_session_ram_dispatch_boundary(0x03000200),
               velantric::RuntimeDispatchYield);
  // The target is stored before the exception leaves, so the next span can resume there.
  EXPECT_EQ(g_cpu.R[15], 0x03000200u);
  velantric::runtime_session_execution(false);
  velantric::g_session_instruction_started = true;
  g_cpu.R[15] = 0x08000000;
  // Outside session execution the boundary does nothing: it neither throws nor moves the program
  // counter.
  EXPECT_NO_THROW(velantric::runtime_session_ram_dispatch_boundary(0x03000300));
  EXPECT_EQ(g_cpu.R[15], 0x08000000u);
}

// Two machines run one frame (280,896 cycles) in turns, each with its own
// clock, devices and registers.
TEST_F(SessionTest, TwoMachinesRunOneFrameInLockStepSlicesAndInLocalChunks) {
  constexpr uint64_t kFrame = 280896;
  struct Case {
    const char* how;
    uint64_t span;
    bool local;
    // 280,896 / 1232 gives 228 slices, and four quarters of 70,224 cycles give four chunks.
    uint64_t spans;  // per machine
  };
  for (const Case c : {Case{"slices of one line", 1232, false, 228},
                       Case{"chunks of a quarter frame", kFrame / 4, true, 4}}) {
    SCOPED_TRACE(c.how);
    Machine a, b;
    a.put(0x08000000, {add_imm(0, 0, 1), branch(0x08000004, 0x08000000)});
    // This loop adds 2 to r0 and 1 to r1 while the other leaves r1 alone, so mixed-up registers
    // would upset the ratio checked at the end.
    b.put(0x08000000, {add_imm(0, 0, 2), add_imm(1, 1, 1), branch(0x08000008, 0x08000000)});
    uint64_t deadline = 0;
    while (deadline < kFrame) {
      deadline += c.span;
      for (Machine* m : {&a, &b}) {
        // A machine already past the deadline sits this turn out. The overshoot is far smaller
        // than a span, so the turn counts still come out exact.
        if (m->timing.cycles >= deadline) continue;
        m->enter();
        // Read after enter, which loads this machine's own clock; before it, the global may still
        // hold the other machine's.
        const uint64_t start = g_runtime_cycles;
        if (c.local) {
          velantric::runtime_session_begin_local_chunk(deadline);
        } else {
          velantric::runtime_session_begin_slice(deadline);
        }
        ASSERT_TRUE(m->dispatch());
        if (c.local) {
          velantric::runtime_session_end_local_chunk();
        } else {
          // Only slices need this: ticking the devices after a local chunk as well would count its
          // cycles twice.
          velantric::runtime_session_tick_devices(static_cast<uint32_t>(g_runtime_cycles - start));
        }
        m->leave();
      }
    }
    for (Machine* m : {&a, &b}) {
      EXPECT_EQ(m->spans, c.spans);
      EXPECT_GE(m->timing.cycles, kFrame);
      EXPECT_LT(m->timing.cycles, kFrame + 20);
      EXPECT_EQ(m->timing.vblank_starts, 1u);
      EXPECT_EQ(m->ppu.frame_counter, 1u);
    }
    EXPECT_GT(a.exec.cpu.R[0], 0u);
    EXPECT_EQ(b.exec.cpu.R[0], 2 * b.exec.cpu.R[1]);
    velantric::runtime_restore_timing_context(outer);
  }
}

}  // namespace
