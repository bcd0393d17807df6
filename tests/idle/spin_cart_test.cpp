// The spin cartridge waits on VCOUNT and on a work-RAM flag that a timer
// interrupt sets. With elision the waits end at the same cycle with the same
// machine state as without it, after far fewer executed instructions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "spin_machine.h"

namespace {

struct Outcome {
  ArmCpuState cpu;
  uint64_t cycles;
  uint64_t vblank_starts;
  uint16_t vcount;
  uint64_t steps;
  double milliseconds;
  uint64_t skipped_iters;
  uint64_t vcount_progress;
  velantric::guestkit::KitRecord record;
};

Outcome run(bool elide) {
  Outcome out{};
  idle_test::SpinMachine m;
  std::string error;
  if (!m.load(&error)) {
    ADD_FAILURE() << error;
    return out;
  }
  velantric::idle_sites_clear();
  velantric::idle_elision_set_enabled(elide);
  g_idle_skipped_iters = 0;
  g_vcount_spin_progress = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(m.run_to_halt(20'000'000)) << "pc=0x" << std::hex << g_cpu.R[15];
  out.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  out.cpu = g_cpu;
  out.cycles = g_runtime_cycles;
  out.vblank_starts = g_runtime_vblank_starts;
  out.vcount = m.ppu.vcount;
  out.steps = m.steps;
  out.skipped_iters = g_idle_skipped_iters;
  out.vcount_progress = g_vcount_spin_progress;
  out.record = m.record();
  velantric::idle_sites_clear();
  velantric::idle_elision_set_enabled(true);
  return out;
}

TEST(SpinCartridge, ElisionKeepsStateAndCyclesAndSavesTheSpinning) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const Outcome off = run(false);
  const Outcome on = run(true);
  ASSERT_TRUE(off.record.passed()) << "first failing case " << off.record.first_failure;
  ASSERT_TRUE(on.record.passed()) << "first failing case " << on.record.first_failure;
  EXPECT_EQ(on.cycles, off.cycles);
  EXPECT_EQ(on.vblank_starts, off.vblank_starts);
  EXPECT_EQ(on.vcount, off.vcount);
  EXPECT_EQ(std::memcmp(on.cpu.R, off.cpu.R, sizeof on.cpu.R), 0);
  EXPECT_EQ(on.cpu.cpsr, off.cpu.cpsr);
  EXPECT_EQ(off.skipped_iters, 0u);
  EXPECT_GT(on.skipped_iters, 0u);
  EXPECT_GT(on.vcount_progress, 0u);  // the VCOUNT waits were elided too
  EXPECT_LT(on.steps * 3, off.steps);
  std::printf(
      "[bench] spin cartridge to kit_halt (%llu cycles): elision off %llu instructions "
      "%.2f ms, on %llu instructions %.2f ms (%llu iterations elided)\n",
      static_cast<unsigned long long>(on.cycles), static_cast<unsigned long long>(off.steps),
      off.milliseconds, static_cast<unsigned long long>(on.steps), on.milliseconds,
      static_cast<unsigned long long>(on.skipped_iters));
}

}  // namespace
