// Idle-loop elision driven the way translated code drives it: each loop
// iteration performs its accesses through the memory functions, charges its
// cycles with runtime_tick and reports the back-edge to the loop head.
#include <gtest/gtest.h>

#include "../sched/sched_rig.h"
#include "runtime/idle_elision.h"
#include "runtime/session_timing.h"

namespace {

constexpr uint32_t kHead = 0x08000200;
constexpr uint32_t kFlag = 0x02000100;

class Elision : public sched_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    velantric::idle_sites_clear();
    velantric::idle_elision_set_enabled(true);
    velantric::idle_vcount_spin_set_enabled(true);
    g_idle_skipped_cycles = g_idle_skipped_iters = g_idle_confirmed_sites = 0;
    g_vcount_spin_progress = 0;
  }
  void TearDown() override {
    velantric::idle_sites_clear();
    velantric::idle_elision_set_enabled(true);
    velantric::idle_vcount_spin_set_enabled(true);
    MachineTest::TearDown();
  }

  // One iteration of `ldr r1, [flag]; cmp r1, #0; beq head` costing 9 cycles,
  // with the budget forced to `budget` just before the back-edge.
  void flag_iteration(int64_t budget) {
    g_cpu.R[15] = kHead;
    g_cpu.R[1] = bus_read_u32(kFlag);
    g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | (g_cpu.R[1] == 0 ? 0x40000000u : 0);
    g_runtime_cycles += 9;
    g_pending_cycles += 9;
    g_event_budget = budget;
    runtime_idle_backedge(kHead);
  }
};

TEST_F(Elision, FlagLoopSkipsFromTheThirdUnchangedVisitUpToTheNextEvent) {
  struct Case {
    int64_t budget;
    uint64_t iterations;  // skipped at the third visit
  };
  for (const Case c : {Case{100, 11}, Case{10, 1}, Case{9, 0}, Case{1, 0}}) {
    SCOPED_TRACE(c.budget);
    SetUp();
    flag_iteration(1'000'000);  // records
    flag_iteration(1'000'000);  // learns the period
    EXPECT_EQ(g_idle_skipped_iters, 0u);
    const uint64_t before = g_runtime_cycles;
    const uint64_t pending = g_pending_cycles;
    flag_iteration(c.budget);
    EXPECT_EQ(g_idle_skipped_iters, c.iterations);
    EXPECT_EQ(g_idle_skipped_cycles, 9 * c.iterations);
    EXPECT_EQ(g_runtime_cycles, before + 9 + 9 * c.iterations);
    EXPECT_EQ(g_pending_cycles, pending + 9 + 9 * c.iterations);
    EXPECT_EQ(g_event_budget, c.budget - static_cast<int64_t>(9 * c.iterations));
    EXPECT_EQ(g_idle_confirmed_sites, c.iterations ? 1u : 0u);
    EXPECT_EQ(g_vcount_spin_progress, 0u);  // a RAM loop is no VCOUNT spin
    EXPECT_EQ(velantric::idle_site_count(), 1u);
  }
}

TEST_F(Elision, AnythingTheLoopCouldObserveChangingPreventsTheSkip) {
  struct Case {
    const char* what;
    void (*between)();
  };
  const Case cases[] = {
      {"register counts down", [] { --g_cpu.R[4]; }},
      {"work-RAM write", [] { bus_write_u32(0x02000200, 1); }},
      {"I/O read other than VCOUNT", [] { (void)bus_read_u16(0x04000004); }},
      {"CPSR changes", [] { g_cpu.cpsr ^= 0x80u; }},
      {"iteration length changes", [] { g_runtime_cycles += 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (int visit = 0; visit < 6; ++visit) {
      c.between();
      flag_iteration(1'000'000);
      if (std::string(c.what) == "iteration length changes") g_runtime_cycles += visit;
    }
    EXPECT_EQ(g_idle_skipped_iters, 0u);
  }
}

TEST_F(Elision, SkippedRunMatchesTheIterationsItReplaces) {
  // The same loop run for real, cycle for cycle through the scheduler: once
  // with elision and once without, up to the same clock.
  auto run = [&](bool elide) {
    SetUp();
    velantric::idle_elision_set_enabled(elide);
    g_pending_cycles = 0;
    velantric::recompute_event_budget(bus, &ppu);
    uint64_t iterations = 0;
    while (g_runtime_cycles < 3 * 280896) {
      g_cpu.R[15] = kHead;
      g_cpu.R[1] = bus_read_u32(kFlag);
      runtime_tick(4);
      runtime_tick(1);
      runtime_tick(4);
      runtime_idle_backedge(kHead);
      ++iterations;
    }
    return std::make_tuple(g_runtime_cycles, g_runtime_vblank_starts, ppu.vcount, iterations);
  };
  const auto [cycles_off, frames_off, line_off, iters_off] = run(false);
  const auto [cycles_on, frames_on, line_on, iters_on] = run(true);
  EXPECT_EQ(cycles_on, cycles_off);
  EXPECT_EQ(frames_on, frames_off);
  EXPECT_EQ(line_on, line_off);
  EXPECT_GT(g_idle_skipped_iters, 0u);
  EXPECT_EQ(iters_on + g_idle_skipped_iters, iters_off);
}

TEST_F(Elision, VcountPollSkipsAndCountsAsSpinProgressUnlessSwitchedOff) {
  for (const bool vcount_switch : {true, false}) {
    SCOPED_TRACE(vcount_switch);
    SetUp();
    velantric::idle_vcount_spin_set_enabled(vcount_switch);
    g_pending_cycles = 0;
    velantric::recompute_event_budget(bus, &ppu);
    // ldrh r2, [VCOUNT]; cmp r2, #100; bne head until line 100.
    g_cpu.R[1] = 0x04000006;
    g_cpu.R[0] = 100;
    uint64_t iterations = 0;
    for (;;) {
      g_cpu.R[15] = kHead;
      g_cpu.R[2] = bus_read_u16(0x04000006);
      runtime_tick(4);
      runtime_tick(1);
      if (g_cpu.R[2] == 100) break;
      runtime_tick(4);
      runtime_idle_backedge(kHead);
      ++iterations;
    }
    EXPECT_EQ(ppu.vcount, 100);
    if (vcount_switch) {
      EXPECT_GT(g_idle_skipped_iters, 0u);
      EXPECT_GT(g_vcount_spin_progress, 0u);
      EXPECT_EQ(g_vcount_spin_progress, g_idle_confirmed_sites);
      EXPECT_LT(iterations, 13700u / 5);  // 100 lines of 1232 cycles at 9 per iteration
    } else {
      EXPECT_EQ(g_idle_skipped_iters, 0u);
      EXPECT_EQ(g_vcount_spin_progress, 0u);
    }
  }
}

TEST_F(Elision, OffInSessionExecutionShadowTickAndWhenDisabled) {
  struct Case {
    const char* what;
    void (*enter)();
    void (*leave)();
  };
  const Case cases[] = {
      {"session", [] { velantric::g_session_execution = true; },
       [] { velantric::g_session_execution = false; }},
      {"shadow tick", [] { g_runtime_shadow_tick = 1; }, [] { g_runtime_shadow_tick = 0; }},
      {"disabled", [] { velantric::idle_elision_set_enabled(false); },
       [] { velantric::idle_elision_set_enabled(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.enter();
    for (int visit = 0; visit < 5; ++visit) flag_iteration(1'000'000);
    c.leave();
    EXPECT_EQ(g_idle_skipped_iters, 0u);
    EXPECT_EQ(velantric::idle_site_count(), 0u);
  }
}

TEST_F(Elision, OnlyATimingContextRestoreForgetsTheSites) {
  flag_iteration(1'000'000);
  flag_iteration(1'000'000);
  g_vcount_spin_progress = 5;
  velantric::RuntimeTimingContext ctx;
  velantric::runtime_capture_timing_context(ctx);
  velantric::runtime_restore_timing_values(ctx);
  EXPECT_EQ(velantric::idle_site_count(), 1u);
  EXPECT_EQ(g_vcount_spin_progress, 5u);
  flag_iteration(100);  // the learnt period survived: this visit skips
  EXPECT_EQ(g_idle_skipped_iters, 11u);

  const uint64_t epoch = g_idle_disturb_epoch;
  const uint64_t state_epoch = velantric::g_runtime_state_epoch;
  (void)bus_read_u16(0x04000006);
  velantric::runtime_restore_timing_context(ctx);
  EXPECT_EQ(velantric::idle_site_count(), 0u);
  EXPECT_EQ(g_vcount_spin_progress, 0u);
  EXPECT_EQ(g_last_mmio_read_pc, 0u);
  EXPECT_EQ(g_last_mmio_read_width, 0u);
  EXPECT_EQ(g_last_mmio_read_addr, 0u);
  EXPECT_GT(g_idle_disturb_epoch, epoch);
  EXPECT_EQ(velantric::g_runtime_state_epoch, state_epoch + 1);
  EXPECT_EQ(g_runtime_cycles, ctx.cycles);
}

TEST(ElisionSwitch, OnlyExactlyZeroSwitchesOff) {
  EXPECT_TRUE(velantric::idle_switch_on(nullptr));
  EXPECT_TRUE(velantric::idle_switch_on(""));
  EXPECT_TRUE(velantric::idle_switch_on("1"));
  EXPECT_TRUE(velantric::idle_switch_on("00"));
  EXPECT_FALSE(velantric::idle_switch_on("0"));
}

}  // namespace
