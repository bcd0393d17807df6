// The yield check: every reason to stop guest execution between two
// instructions, the frame-present hook at a new VBlank, and the call-depth
// and host-stack limits of presenting in place.
#include <cstring>
#include <functional>

#include "runtime/guest_thread.h"
#include "sched_rig.h"

namespace sched_test {
namespace {

using Yield = MachineTest;
using velantric::cpu::kModeIrq;
using velantric::cpu::kModeSupervisor;
using velantric::cpu::kModeSystem;
using velantric::cpu::kModeUser;

// Counts a VBlank by hand, without ticking the machine, so that a test decides exactly which yield
// check finds a frame pending.
void new_vblank() {
  ++g_runtime_vblank_starts;
}

TEST_F(Yield, EachStopReasonMakesTheCheckAnswerTrue) {
  struct Case {
    const char* what;
    std::function<void(gba::GbaBus&)> arrange;
    bool expected;
    int forced_calls = -1;  // -1: not checked
  };
  // Static because the hook lambdas below have no captures: a static local can be used inside them
  // without one.
  static int forced_calls;
  const Case cases[] = {
      {"nothing to do", [](gba::GbaBus&) {}, false},
      {"halted", [](gba::GbaBus& b) { b.io.halted = 1; }, true},
      {"quit requested", [](gba::GbaBus&) { g_frame_present_quit = true; }, true},
      {"break address reached", [](gba::GbaBus&) { g_runtime_break_pc = g_cpu.R[15]; }, true},
      {"break address elsewhere", [](gba::GbaBus&) { g_runtime_break_pc = 0x08000200; }, false},
      {"forced interpretation",
       [](gba::GbaBus&) {
         // R15 is set to 0x08000101 with the T flag, yet this hook answers 1 only for pc
         // 0x08000100 and thumb 1. A true result therefore also shows that bit 0 is dropped before
         // the hook is asked.
         g_runtime_force_interp_hook = [](uint32_t pc, int thumb) {
           ++forced_calls;
           return (pc == 0x08000100 && thumb == 1) ? 1 : 0;
         };
         g_cpu.R[15] = 0x08000101;
         g_cpu.cpsr |= velantric::cpu::kFlagT;
       },
       true, 1},
      {"forced step already running",
       [](gba::GbaBus&) {
         g_runtime_force_interp_hook = [](uint32_t, int) {
           ++forced_calls;
           return 1;
         };
         // While a forced step runs the hook must not even be asked, as it would answer 1 again
         // and stop the instruction being stepped. The expected count of 0 tells this apart from a
         // hook that was asked and overruled.
         g_runtime_force_interp_step_active = true;
       },
       false, 0},
      {"halted inside a multi-machine slice",
       [](gba::GbaBus& b) {
         b.io.halted = 1;
         // The halted state is the same as in the second case; this flag alone turns the answer to
         // false.
         velantric::g_session_execution = true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases write to globals, so each one starts from a reset; the halted flag in the bus and
    // the call counter are cleared separately, before the case is arranged.
    reset_runtime_state();
    bus->io.halted = 0;
    forced_calls = 0;
    c.arrange(*bus);
    EXPECT_EQ(runtime_should_yield(), c.expected);
    if (c.forced_calls >= 0) {
      EXPECT_EQ(forced_calls, c.forced_calls);
    }
  }
  reset_runtime_state();
  bus->io.halted = 0;
}

TEST_F(Yield, QuitFromThePresentHookHoldsUntilANewHookIsSet) {
  int presents = 0;
  runtime_set_frame_present_hook([&] {
    ++presents;
    return true;
  });
  new_vblank();
  EXPECT_TRUE(runtime_should_yield());
  // No VBlank has come since the last check, so this answer comes from the remembered quit and not
  // from a second call of the hook.
  EXPECT_TRUE(runtime_should_yield());
  new_vblank();
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_EQ(presents, 1) << "after quit no frame is presented";
  runtime_set_frame_present_hook([] { return false; });
  EXPECT_FALSE(runtime_should_yield());
}

TEST_F(Yield, BiosCodeRefreshesTheOpenBusLatchAtEveryInstruction) {
  auto bios_owner = std::make_unique<gba::GbaBios>();
  gba::GbaBios& bios = *bios_owner;
  bios.loaded = true;
  // Neighbouring bytes differ, so no word of the image is zero, and so do the two places read
  // below: offset 0x100 holds 0x5A and 0x180 holds 0xDA.
  for (uint32_t i = 0; i < 0x4000; ++i) bios.image[i] = static_cast<uint8_t>(i ^ 0x5A);
  bus->bios = bios_owner.get();
  g_cpu.cpsr = kModeSupervisor;
  for (uint32_t pc : {0x00000100u, 0x00000180u}) {
    g_cpu.R[15] = pc;
    // Cleared before each check, so a nonzero latch afterwards must have been written by that
    // check.
    bus->bios_open_bus = 0;
    EXPECT_FALSE(runtime_should_yield());
    EXPECT_EQ(bus->bios_open_bus, bus->prefetch_word(pc, false));
    EXPECT_NE(bus->bios_open_bus, 0u);
  }
  // The BIOS belongs to this test and is freed when it returns, while the bus is the fixture's;
  // the pointer must not outlive it.
  bus->bios = nullptr;
}

TEST_F(Yield, PresentHookRunsOncePerNewVBlankAndTheGuestGoesOn) {
  int presents = 0;
  bool inside = false;
  runtime_set_frame_present_hook([&] {
    ++presents;
    inside = g_in_frame_present_hook;
    return false;
  });
  // Ten pending returns are far below the depth limit of 512, so being inside nested calls does
  // not force an unwind here.
  for (int i = 0; i < 10; ++i) runtime_call_push_return(0x08000200 + 4 * i);
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 0);

  new_vblank();
  EXPECT_FALSE(runtime_should_yield()) << "presented in place";
  EXPECT_EQ(presents, 1);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(g_in_frame_present_hook);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 1);

  // Two VBlanks before the next check are one frame to present.
  new_vblank();
  new_vblank();
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 2);

  // A VBlank counted by the scheduler reaches the hook the same way.
  for (int i = 0; i < 228; ++i) runtime_tick(1232);
  // 228 lines of 1232 cycles make one frame of 280896 cycles, so one scheduled VBlank joins the
  // three counted by hand.
  EXPECT_EQ(g_runtime_vblank_starts, 4u);
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 3);
}

TEST_F(Yield, FramesWaitUntilTheGuestIsBackInUserOrSystemMode) {
  int presents = 0;
  runtime_set_frame_present_hook([&] {
    ++presents;
    return false;
  });
  // This single VBlank stays pending through all the blocked checks below. They must neither
  // present it nor mark it as handled, or the last check would find nothing to present.
  new_vblank();
  g_cpu.cpsr = kModeIrq;
  g_irq_nest_depth = 1;
  EXPECT_FALSE(runtime_should_yield());
  g_irq_nest_depth = 0;  // the handler returned but the mode is still IRQ
  EXPECT_FALSE(runtime_should_yield());
  g_cpu.cpsr = kModeSupervisor;
  EXPECT_FALSE(runtime_should_yield());
  g_cpu.cpsr = kModeSystem;
  g_irq_nest_depth = 1;  // System mode inside a handler that switched modes
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 0);
  g_irq_nest_depth = 0;
  g_cpu.cpsr = kModeUser;
  EXPECT_FALSE(runtime_should_yield());
  EXPECT_EQ(presents, 1);
}

TEST_F(Yield, WithoutAPresentHookEachFrameUnwindsOnce) {
  new_vblank();
  EXPECT_TRUE(runtime_should_yield());
  // The first check marked the VBlank as handled; if it did not, the guest could never get past
  // this instruction.
  EXPECT_FALSE(runtime_should_yield());
  new_vblank();
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_FALSE(runtime_should_yield());
}

TEST_F(Yield, AnUnwindRequestCountsOnlyFromInsideTheHook) {
  runtime_request_present_unwind();  // outside: ignored
  bool ask = true;
  runtime_set_frame_present_hook([&] {
    // The hook still returns false, so the true answer below can come only from this request and
    // not from a quit.
    if (ask) runtime_request_present_unwind();
    return false;
  });
  new_vblank();
  EXPECT_TRUE(runtime_should_yield());
  EXPECT_FALSE(runtime_should_yield()) << "exactly one unwind";
  ask = false;
  new_vblank();
  EXPECT_FALSE(runtime_should_yield());
}

TEST_F(Yield, DeepGuestCallsUnwindAfterThePresent) {
  int presents = 0;
  runtime_set_frame_present_hook([&] {
    ++presents;
    return false;
  });
  const uint32_t limit = present_in_place_call_depth_limit();
  ASSERT_EQ(limit, 512u);
  // Pushes 511 returns, one less than the limit; the single push after the next check makes it
  // 512.
  for (uint32_t i = 0; i + 1 < limit; ++i) runtime_call_push_return(0x08001000 + 4 * i);
  new_vblank();
  EXPECT_FALSE(runtime_should_yield()) << "one below the limit";
  runtime_call_push_return(0x08000F00);
  // Nothing pops the calls between frames, so the depth stays at 512 and every new frame must
  // unwind again.
  for (int frame = 0; frame < 3; ++frame) {
    new_vblank();
    EXPECT_TRUE(runtime_should_yield()) << "at the limit, frame " << frame;
  }
  EXPECT_EQ(presents, 4) << "the frame is presented before the unwind";
}

// Recurses with large frames until the host stack used passes `target`, then
// asks the yield check.
__attribute__((noinline)) bool yield_at_stack_depth(size_t target) {
  // Makes each recursion take at least 4 KiB of host stack; volatile keeps the array from being
  // optimised away.
  volatile char pad[4096];
  pad[0] = 1;
  if (present_in_place_stack_used() >= target) return runtime_should_yield();
  const bool answer = yield_at_stack_depth(target);
  // Using the frame after the recursive call prevents a tail call, which would reuse one frame and
  // never reach the target depth.
  pad[1] = answer;
  return pad[1] != 0;
}

struct StackRun {
  // The defaults are the opposite of what the tests expect, so a thread that never ran cannot pass
  // as a good result.
  bool shallow = true, deep = false;
  size_t budget = 0;
  int presents = 0;
};

StackRun run_stack_case(size_t thread_stack, size_t deep_use) {
  StackRun run;
  const bool started = velantric::run_with_stack(thread_stack, [&] {
    runtime_set_frame_present_hook([&] {
      ++run.presents;
      return false;
    });
    // Stack use is measured from this mark, so it has to be set on the new thread before the
    // budget is read or any depth is compared.
    runtime_mark_present_stack_base();
    run.budget = present_in_place_stack_budget();
    // Each of the two checks needs its own pending frame, because the stack limit matters only
    // when a frame is presented.
    new_vblank();
    run.shallow = yield_at_stack_depth(16 * 1024);
    new_vblank();
    run.deep = yield_at_stack_depth(deep_use);
    // The base is an address in this thread's stack, which means nothing once the thread has
    // ended.
    g_present_stack_base = 0;
  });
  EXPECT_TRUE(started);
  return run;
}

TEST_F(Yield, HostStackUseBeyondTheBudgetUnwinds) {
  ASSERT_EQ(velantric::present_in_place_configured_stack_budget(), 1024u * 1024);
  // The deep check runs 8 KiB past the 1 MiB budget, on a thread large enough that the thread size
  // does not lower the budget.
  const StackRun run = run_stack_case(8 << 20, (1 << 20) + 8192);
  EXPECT_EQ(run.budget, 1024u * 1024);
  EXPECT_FALSE(run.shallow);
  EXPECT_TRUE(run.deep);
  EXPECT_EQ(run.presents, 2);
}

TEST_F(Yield, TheStackBudgetNeverExceedsWhatTheGuestThreadHas) {
  // A 1 MiB thread cannot honour a 1 MiB budget and still run the hook: the
  // unwind must come early enough to leave it room.
  const StackRun run = run_stack_case(1 << 20, 600 * 1024);
  // The deep check uses 600 KiB and the shallow one 16 KiB, so a budget between these bounds must
  // split them.
  EXPECT_LT(run.budget, 600u * 1024);
  EXPECT_GT(run.budget, 64u * 1024);
  EXPECT_FALSE(run.shallow);
  EXPECT_TRUE(run.deep);

  // The thread size the session should ask for keeps the full budget.
  const StackRun roomy =
      run_stack_case(velantric::guest_stack_bytes_for_present_in_place(), 16 * 1024);
  EXPECT_EQ(roomy.budget, velantric::present_in_place_configured_stack_budget());
}

TEST(PresentLimits, EnvironmentValuesOutsideTheRangeGiveTheDefaults) {
  struct DepthCase {
    const char* text;
    uint32_t expected;
  };
  // Values from 1 to 1023 are taken, with C prefixes: 0x40 is 64 and 010 is octal 8. Anything else
  // gives 512 instead of the nearest bound, so 1024 does not become 1023.
  const DepthCase depths[] = {
      {nullptr, 512}, {"", 512},     {"0x40", 64}, {"010", 8},  {"1", 1},   {"1023", 1023},
      {"1024", 512},  {"2000", 512}, {"0", 512},   {"-5", 512}, {"x", 512},
  };
  for (const DepthCase& c : depths)
    EXPECT_EQ(velantric::parse_present_call_depth(c.text), c.expected)
        << (c.text ? c.text : "unset");

  struct StackCase {
    const char* text;
    size_t expected;
  };
  // The text counts KiB: 64 gives 64 << 10 bytes. The ends of the range, 64 and 65536, are
  // accepted, while 32 and 65537 fall back to 1 MiB.
  const StackCase stacks[] = {
      {nullptr, 1 << 20}, {"", 1 << 20},        {"32", 1 << 20},      {"64", 64 << 10},
      {"4096", 4 << 20},  {"0x100", 256 << 10}, {"65536", 64u << 20}, {"65537", 1 << 20},
  };
  for (const StackCase& c : stacks)
    EXPECT_EQ(velantric::parse_present_stack_budget(c.text), c.expected)
        << (c.text ? c.text : "unset");
}

TEST(PresentLimits, StackBudgetIsClampedToTheThreadWithRoomForTheHook) {
  using velantric::clamp_present_stack_budget;
  using velantric::kPresentStackReserve;
  EXPECT_EQ(clamp_present_stack_budget(1 << 20, 8 << 20), 1u << 20);
  // A 4 MiB wish on a 2 MiB thread is cut to the thread size less the reserve.
  EXPECT_EQ(clamp_present_stack_budget(4 << 20, 2 << 20), (2u << 20) - kPresentStackReserve);
  // Subtracting the reserve from a thread of just that size would leave nothing, so half the
  // thread is used instead.
  EXPECT_EQ(clamp_present_stack_budget(1 << 20, kPresentStackReserve), kPresentStackReserve / 2);
}

TEST(PresentLimits, StackUseIsZeroWithoutABase) {
  g_present_stack_base = 0;
  EXPECT_EQ(present_in_place_stack_used(), 0u);
  // The stack grows down, so use is base minus current address; with a base of 1 an unsigned
  // difference would wrap to a huge value.
  g_present_stack_base = 1;  // a base below the current frame
  EXPECT_EQ(present_in_place_stack_used(), 0u);
  g_present_stack_base = 0;
}

}  // namespace
}  // namespace sched_test
