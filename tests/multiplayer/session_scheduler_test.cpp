// Running a multi-machine session: two consoles running the link_cable
// cartridge with the open BIOS in every scheduling mode, and small consoles
// spinning on one branch for the clock, halt, pause and nesting rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../sched/sched_rig.h"
#include "gba/machine.h"
#include "guest_paths.h"
#include "kit_record.h"
#include "link/multiplayer_session.h"
#include "runtime/active_machine.h"
#include "runtime/dispatch.h"
#include "session_rig.h"

namespace {

using velantric::GbaMultiplayerSession;
using velantric::GbaSessionConfig;

constexpr uint64_t kFrame = GbaMultiplayerSession::kFrameCycles;
constexpr int kFrames = 60;

using session_rig::two_consoles;

class SessionScheduler : public session_rig::SessionFixture {};

void expect_both_passed(GbaMultiplayerSession& s) {
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "console " << i);
    const velantric::GbaInstance& m = s.machine_at(i);
    // The cartridge leaves its own verdict in IWRAM, so each console is judged by the record in
    // its own memory.
    const auto record = velantric::guestkit::read_kit_record(m.bus.iwram, sizeof m.bus.iwram);
    EXPECT_TRUE(record.passed()) << record.describe();
  }
}

struct Mode {
  const char* name;
  bool allow_slices;
  // Cycles per local chunk; 0 keeps the session in lock step.
  uint32_t chunk;
};

TEST_F(SessionScheduler, LinkCableCartridgePassesInEveryMode) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const Mode modes[] = {{"lock-step, one instruction a step", false, 0},
                        {"lock-step with slices", true, 0},
                        {"local chunks of one line", true, 1232}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    // Replaces the session the fixture has already built, so each mode starts from clock 0 with
    // fresh consoles. The framework's own TearDown at the end then finds an empty pointer to
    // reset.
    SetUp();
    boot_link_cable();
    session->allow_slices = mode.allow_slices;
    session->set_local_chunks(mode.chunk);
    const uint16_t rows[2] = {0, 0};
    // The cartridge finishes in about 47 frames.
    for (int frame = 0; frame < kFrames; ++frame) session->run_frame(rows);
    EXPECT_EQ(session->clock(), kFrames * kFrame);
    expect_both_passed(*session);
    const auto& counters = session->counters();
    if (mode.chunk != 0) {
      // An exact count: one chunk for every 1232 cycles of the run, so chunks cut short at a frame
      // end would fail it.
      EXPECT_EQ(counters.chunks, kFrames * kFrame / 1232);
      EXPECT_TRUE(session->cable().loose);
    } else if (!mode.allow_slices) {
      EXPECT_EQ(counters.single_steps, counters.dispatches);
    } else {
      // Fewer single steps than dispatches means that some dispatches were allowed more than one
      // instruction.
      EXPECT_LT(counters.single_steps, counters.dispatches);
    }
    TearDown();
  }
}

// R0 of machine 0 each time it is bound: the step before it ran at most
// that many `add r0, r0, #1`.
std::vector<uint32_t> g_r0_at_bind;
// The bind hook receives only a machine ID, so it reaches the session through this pointer, which
// must be set before the hook runs.
GbaMultiplayerSession* g_session = nullptr;

void note_r0(uint32_t id) {
  if (id == 0) g_r0_at_bind.push_back(g_session->machine(0).exec.cpu.R[0]);
}

// Differences between neighbouring samples: 0, 1, 3 gives 2. With fewer than two samples the
// result is 0, which fails both expectations below.
uint32_t largest_step(const std::vector<uint32_t>& r0) {
  uint32_t largest = 0;
  for (size_t i = 1; i < r0.size(); ++i) largest = std::max(largest, r0[i] - r0[i - 1]);
  return largest;
}

TEST_F(SessionScheduler, WithoutSlicesEveryStepIsOneInstruction) {
  for (const bool slices : {false, true}) {
    SCOPED_TRACE(slices ? "slices" : "no slices");
    SetUp();
    count_up();
    g_session = session.get();
    g_r0_at_bind.clear();
    session->allow_slices = slices;
    session->machine_bind_hook = note_r0;
    session->run_until(5000);
    const auto& counters = session->counters();
    // Shows that the loop really ran, so that small steps are not just the sign of a run that
    // hardly moved.
    EXPECT_GT(session->machine_at(0).exec.cpu.R[0], 100u);
    if (slices) {
      EXPECT_GT(largest_step(g_r0_at_bind), 1u);
      EXPECT_LT(counters.single_steps, counters.dispatches);
    } else {
      EXPECT_EQ(largest_step(g_r0_at_bind), 1u);
      EXPECT_EQ(counters.single_steps, counters.dispatches);
    }
    TearDown();
  }
}

TEST_F(SessionScheduler, RunUntilNeverGoesBack) {
  spin();
  session->run_until(3000);
  EXPECT_EQ(session->clock(), 3000u);
  const uint64_t dispatches = session->counters().dispatches;
  session->run_until(3000);
  // Running to the present clock is accepted and does no work.
  EXPECT_EQ(session->counters().dispatches, dispatches);
  EXPECT_EQ(session->clock(), 3000u);
  try {
    session->run_until(2999);
    FAIL() << "ran backwards";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "session clock cannot run backwards");
  }
  // One row for two consoles is refused: run_frame wants a row for each machine.
  const uint16_t one_row[1] = {0};
  EXPECT_THROW(session->run_frame(one_row), std::invalid_argument);
}

TEST_F(SessionScheduler, HaltedMachineWaitsForAnInterruptAndWakesFourCyclesLater) {
  spin();
  session->run_until(100);
  velantric::GbaInstance& sleeper = session->machine_at(1);
  // Set directly, as the spinning code does not halt itself.
  sleeper.bus.io.halted = 1;
  const uint64_t asleep_at = sleeper.cycle();
  const uint32_t ppu_line = sleeper.ppu.line, ppu_dot = sleeper.ppu.dot;
  session->run_until(2000);
  EXPECT_EQ(sleeper.cycle(), asleep_at);  // no instruction ran
  // The 1900 cycles are more than one line and far less than a frame, so the PPU position cannot
  // have come round to where it was.
  EXPECT_NE(std::pair(sleeper.ppu.line, sleeper.ppu.dot), std::pair(ppu_line, ppu_dot))
      << "its devices were not ticked";
  EXPECT_EQ(sleeper.bus.io.halted, 1);

  sleeper.bus.io.regs[0x200] = 0x80;  // IE: serial
  sleeper.bus.io.regs[0x202] = 0x80;  // IF: serial
  session->run_until(2001);
  EXPECT_EQ(sleeper.bus.io.halted, 0);
  // The sleeper's own clock jumps from where it fell asleep to the wake time. That already lies
  // past the target of 2001, so no instruction is added on top.
  EXPECT_EQ(sleeper.cycle(), 2000u + GbaMultiplayerSession::kHaltWake);
}

// A paused machine stands still while the session clock goes on. After resuming it does not catch
// up: it runs at the session clock minus the cycles it missed.
TEST_F(SessionScheduler, ResumedMachineKeepsItsLag) {
  spin();
  try {
    session->set_machine_paused(1, true);
    FAIL() << "paused a lock-step machine";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "only local sessions pause machines");
  }
  // Has to come before the pause, which a lock-step session refuses.
  session->set_local_chunks(1232);
  EXPECT_THROW(session->set_machine_paused(2, true), std::out_of_range);
  session->set_machine_paused(1, true);
  session->run_until(1000);
  EXPECT_EQ(session->machine_at(1).cycle(), 0u);
  // Not an exact match, because the last instruction may end beyond the target.
  EXPECT_GE(session->machine_at(0).cycle(), 1000u);
  session->set_machine_paused(1, false);
  EXPECT_EQ(session->lag(1), 1000u);
  EXPECT_EQ(session->lag(0), 0u);

  // Session targets 2232, 3464, 4696 and 5928 put machine 1 at 1232, 2464, 3696 and 4928, a
  // constant 1000 behind. The 32 cycles allowed below cover an instruction that ends late.
  for (uint64_t chunk_end = 1000 + 1232; chunk_end <= 1000 + 4 * 1232; chunk_end += 1232) {
    session->run_until(chunk_end);
    const uint64_t cycle = session->machine_at(1).cycle();
    EXPECT_GE(cycle, chunk_end - 1000);
    EXPECT_LT(cycle, chunk_end - 1000 + 32) << "ran into its lag";
  }
}

GbaMultiplayerSession* g_nesting_session = nullptr;

void run_nested(uint32_t) {
  // Ten cycles ahead, so the call is neither a step backwards nor a run with nothing to do, and
  // only the nesting can be refused.
  g_nesting_session->run_until(g_nesting_session->clock() + 10);
}

TEST_F(SessionScheduler, NestedRunThrowsAndTheCallerIsRestored) {
  spin();
  // The caller's own machine.
  gba::Machine outer;
  velantric::set_active_machine(&outer);
  // Marks written once outer is active. Finding them after the throw shows that the session gave
  // the caller's context back while the exception passed through it.
  g_cpu.R[0] = 0x1234;
  g_cpu.R[15] = 0x08000100;
  g_runtime_cycles = 777;
  gba::GbaBus* const outer_bus = velantric::active_bus();

  g_nesting_session = session.get();
  session->machine_bind_hook = run_nested;
  try {
    session->run_until(100);
    FAIL() << "nested run allowed";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "nested multiplayer session execution");
  }
  EXPECT_EQ(g_cpu.R[0], 0x1234u);
  EXPECT_EQ(g_cpu.R[15], 0x08000100u);
  EXPECT_EQ(g_runtime_cycles, 777u);
  EXPECT_EQ(velantric::active_bus(), outer_bus);
  EXPECT_FALSE(velantric::runtime_has_resumable_context());

  // And the session still runs.
  session->machine_bind_hook = nullptr;
  // This run would throw as nested too if the failed one had left the session marked as running.
  session->run_until(100);
  EXPECT_EQ(session->clock(), 100u);
  // The outer machine is a local variable, so it must stop being the active one before it is
  // destroyed.
  velantric::set_active_machine(nullptr);
}

}  // namespace
