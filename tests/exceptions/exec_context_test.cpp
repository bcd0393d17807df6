// Execution contexts: capture and restore of one machine's execution state,
// refusal of inconsistent contexts, runtime start and stop, and what
// selecting a resumable context changes for dispatch.
#include <stdexcept>
#include <string>

#include "harness.h"

namespace exfix {
namespace {

class ExecContextTest : public ExceptionTest {
 protected:
  // These overrides and flags are process-wide, so they are cleared here before the base class
  // cleans up; left set, they would carry over into the next test.
  void TearDown() override {
    g_runtime_thumb_alu_imm_override = nullptr;
    g_runtime_bus_read_override = nullptr;
    g_runtime_force_interp_step_active = 0;
    g_runtime_irq_from_halt = 0;
    runtime_set_session_interpreter_fallback(0);
    ExceptionTest::TearDown();
  }
};

// The stubs from here to owner_veto matter by address: the tests compare the pointers after a
// capture or restore.
uint32_t alu_imm(uint32_t, uint32_t imm) {
  return imm;
}
int read_override(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) {
  return 0;
}
int ram_hook(uint32_t, int) {
  return 0;
}
int force_hook(uint32_t, int) {
  return 0;
}
void entry_hook(uint32_t) {}
int bios_hook(uint8_t) {
  return 0;
}
int owner_veto(uint32_t, int) {
  return 1;
}

// Every global a context covers, set to values that differ from a clean runtime.
void set_distinct_state() {
  // The CPU state is written as 45 consecutive words with a different value each, from 0x1000 to
  // 0x1134, so a swapped or skipped register shows in the byte comparison.
  for (uint32_t i = 0; i < 45; ++i) reinterpret_cast<uint32_t*>(&g_cpu)[i] = 0x1000 + i * 7;
  // Emptied first, so that the five pushes give a depth of exactly 5 whatever ran before.
  runtime_call_stack_restore(nullptr, 0);
  for (uint32_t r : {0x08000100u, 0x08000200u, 0x08000300u, 0x08000400u, 0x08000500u}) {
    runtime_call_push_return(r);  // pushed entries stay below the host-less mark
  }
  g_call_return_floor = 2;
  g_irq_nest_depth = 1;
  g_irq_iret_depth = 3;
  g_runtime_resume_pc = 0x08000104;
  g_runtime_irq_from_halt = 1;
  g_runtime_irq_entries = 77;
  g_runtime_thumb_alu_imm_override = alu_imm;
  g_runtime_bus_read_override = read_override;
  g_runtime_ram_dispatch_hook = ram_hook;
  g_runtime_force_interp_hook = force_hook;
  g_runtime_fn_entry_hook = entry_hook;
  g_bios_hle_hook = bios_hook;
}

// Gives the covered globals values unlike those of set_distinct_state, including a stray stack
// entry, so a field that restore misses keeps a wrong value and fails the test.
void scramble_state() {
  std::memset(&g_cpu, 0x5A, sizeof g_cpu);
  runtime_call_stack_restore(nullptr, 0);
  runtime_call_push_return(0x08009990);
  g_call_return_floor = 0;
  g_irq_nest_depth = 9;
  g_irq_iret_depth = 9;
  g_runtime_resume_pc = 0;
  g_runtime_irq_from_halt = 0;
  g_runtime_irq_entries = 0;
  g_runtime_thumb_alu_imm_override = nullptr;
  g_runtime_bus_read_override = nullptr;
  g_runtime_ram_dispatch_hook = nullptr;
  g_runtime_force_interp_hook = nullptr;
  g_runtime_fn_entry_hook = nullptr;
  g_bios_hle_hook = nullptr;
}

TEST_F(ExecContextTest, CaptureThenRestoreReproducesTheState) {
  set_distinct_state();
  const ArmCpuState cpu = g_cpu;
  EXPECT_EQ(g_call_return_hostless, 0u);

  velantric::RuntimeArmContext ctx;
  // The nesting depth is 1, and restore accepts a context only with as many continuations as that
  // depth, so exactly one is added by hand.
  ctx.irq_continuations.push_back({1, 2, 3, 4, 5, 0, 2, 0});
  ctx.dispatch_veto = owner_veto;  // owner callbacks survive capture
  velantric::runtime_capture_arm_context(ctx);
  EXPECT_EQ(ctx.call_stack,
            (std::vector<uint32_t>{0x08000100, 0x08000200, 0x08000300, 0x08000400, 0x08000500}));
  EXPECT_EQ(ctx.irq_continuations.size(), 1u);
  EXPECT_EQ(ctx.dispatch_veto, owner_veto);

  scramble_state();
  // Raised after the capture to show that restore itself puts this flag back to zero.
  g_runtime_force_interp_step_active = 1;
  velantric::runtime_restore_arm_context(ctx);

  EXPECT_EQ(std::memcmp(&g_cpu, &cpu, sizeof cpu), 0);
  ASSERT_EQ(runtime_call_stack_depth(), 5u);
  EXPECT_EQ(g_call_return_stack[0], 0x08000100u);
  EXPECT_EQ(g_call_return_stack[4], 0x08000500u);
  EXPECT_EQ(g_call_return_hostless, 5u);  // no host frame waits for a restored entry
  EXPECT_EQ(g_call_return_floor, 2u);
  EXPECT_EQ(g_irq_nest_depth, 1u);
  EXPECT_EQ(g_irq_iret_depth, 3u);
  EXPECT_EQ(g_runtime_resume_pc, 0x08000104u);
  EXPECT_EQ(g_runtime_irq_from_halt, 1u);
  EXPECT_EQ(g_runtime_irq_entries, 77u);
  EXPECT_EQ(g_runtime_thumb_alu_imm_override, alu_imm);
  EXPECT_EQ(g_runtime_bus_read_override, read_override);
  EXPECT_EQ(g_runtime_ram_dispatch_hook, ram_hook);
  EXPECT_EQ(g_runtime_force_interp_hook, force_hook);
  EXPECT_EQ(g_runtime_fn_entry_hook, entry_hook);
  EXPECT_EQ(g_bios_hle_hook, bios_hook);
  EXPECT_EQ(g_runtime_force_interp_step_active, 0);
}

TEST_F(ExecContextTest, InconsistentContextsAreRefusedWithoutChange) {
  using Ctx = velantric::RuntimeArmContext;
  // Each row changes one thing in a valid context of three entries, floor 1 and one continuation.
  // The mutations are lambdas without captures, so they fit a plain function pointer.
  struct Case {
    const char* name;
    void (*mutate)(Ctx&);
    const char* error;  // null: accepted
  };
  // The limits are inclusive at 1024 entries. A call floor of 4 fails against 3 entries, a nesting
  // depth of 2 fails against one continuation, and a continuation must satisfy floor <= depth <=
  // entries.
  const Case cases[] = {
      {"consistent", [](Ctx&) {}, nullptr},
      {"1024 entries", [](Ctx& c) { c.call_stack.assign(1024, 0x08000100); }, nullptr},
      {"1025 entries", [](Ctx& c) { c.call_stack.assign(1025, 0x08000100); },
       "invalid runtime execution context"},
      {"floor above the entries", [](Ctx& c) { c.call_floor = 4; },
       "invalid runtime execution context"},
      {"two continuations at depth 1",
       [](Ctx& c) { c.irq_continuations.push_back(c.irq_continuations[0]); },
       "invalid runtime execution context"},
      {"missing continuation", [](Ctx& c) { c.irq_nest_depth = 2; },
       "invalid runtime execution context"},
      {"continuation floor above its depth", [](Ctx& c) { c.irq_continuations[0].floor = 3; },
       "invalid IRQ continuation"},
      {"continuation depth above the entries", [](Ctx& c) { c.irq_continuations[0].depth = 4; },
       "invalid IRQ continuation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clean();
    Ctx ctx;
    ctx.cpu.cpsr = 0x13;
    ctx.call_stack = {0x08000100, 0x08000200, 0x08000300};
    ctx.call_floor = 1;
    ctx.irq_nest_depth = 1;
    ctx.irq_continuations.push_back({0, 0, 0, 0, 0, 1, 2, 0});
    c.mutate(ctx);

    // Set after the context is built, so the live state differs from it and both a full restore
    // and a refusal can be recognised.
    set_distinct_state();
    const ArmCpuState cpu = g_cpu;
    if (c.error == nullptr) {
      EXPECT_NO_THROW(velantric::runtime_restore_arm_context(ctx));
      EXPECT_EQ(g_cpu.cpsr, 0x13u);
      EXPECT_EQ(runtime_call_stack_depth(), ctx.call_stack.size());
      continue;
    }
    try {
      velantric::runtime_restore_arm_context(ctx);
      // Reached only if restore did not throw; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // A refusal has to come before the first write: registers, stack, floor, nesting depth and
    // hook must all still be those of set_distinct_state.
    EXPECT_EQ(std::memcmp(&g_cpu, &cpu, sizeof cpu), 0);
    EXPECT_EQ(runtime_call_stack_depth(), 5u);
    EXPECT_EQ(g_call_return_floor, 2u);
    EXPECT_EQ(g_irq_nest_depth, 1u);
    EXPECT_EQ(g_bios_hle_hook, bios_hook);
  }
}

TEST_F(ExecContextTest, InitAndShutdownEmptyTheStackButKeepTheFloor) {
  // Only the address is compared, so an int will do as the bus.
  int bus = 0;
  set_distinct_state();
  g_call_return_hostless = 3;
  runtime_init(&bus);
  EXPECT_EQ(velantric::runtime_arm::g_bus_handle, &bus);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_EQ(g_call_return_hostless, 0u);
  // The floor stays at 2 above an empty stack, so code that needs a floor of zero after a start
  // has to set it itself.
  EXPECT_EQ(g_call_return_floor, 2u);

  set_distinct_state();
  runtime_shutdown();
  EXPECT_EQ(velantric::runtime_arm::g_bus_handle, nullptr);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_EQ(g_call_return_floor, 2u);
}

TEST_F(ExecContextTest, SelectingAContextOrTheYieldFlagEndsSuspension) {
  velantric::RuntimeArmContext ctx;
  // The yield flag must be on before the suspension request: with it on, the request returns true
  // and marks dispatch as suspended.
  velantric::runtime_set_return_yield(true);
  g_cpu.R[15] = 0x08003004;
  ASSERT_TRUE(velantric::runtime_suspend_dispatch());
  // Selecting a context clears both the suspension and the yield flag, so a caller that wants
  // yielding must switch it on after the selection, as the dispatch test below does.
  velantric::runtime_set_resumable_context(&ctx);
  EXPECT_FALSE(g_dispatch_suspended);
  EXPECT_FALSE(velantric::runtime_return_yield_flag());
  EXPECT_TRUE(velantric::runtime_has_resumable_context());

  // With the flag off a suspension request unwinds by exception instead.
  EXPECT_THROW(velantric::runtime_suspend_dispatch(), velantric::RuntimeDispatchYield);

  // Suspends a second time to compare two ways of turning the flag off: the raw store, and the
  // setter that also ends the suspension.
  velantric::runtime_set_return_yield(true);
  ASSERT_TRUE(velantric::runtime_suspend_dispatch());
  velantric::runtime_store_return_yield_flag(false);  // the raw store leaves suspension alone
  EXPECT_TRUE(g_dispatch_suspended);
  velantric::runtime_set_return_yield(false);
  EXPECT_FALSE(g_dispatch_suspended);

  velantric::runtime_set_resumable_context(nullptr);
  EXPECT_FALSE(velantric::runtime_has_resumable_context());
}

// Dispatch consults the owner callbacks only of the selected context.
std::vector<std::string> g_calls;

TEST_F(ExecContextTest, DispatchConsultsTheResumableContextsCallbacks) {
  velantric::RuntimeArmContext ctx;
  // The callbacks cannot capture anything, so they log to the global g_calls. A result of 1 from
  // the veto stops the dispatch, while 1 from the admit callback lets it go on.
  ctx.dispatch_veto = [](uint32_t pc, int) {
    g_calls.push_back("veto");
    return pc == 0x08003000 ? 1 : 0;
  };
  ctx.ram_dispatch_admit = [](uint32_t pc, int) {
    g_calls.push_back("admit");
    return pc == 0x02000100 ? 1 : 0;
  };
  ctx.ram_dispatch_notify = [](uint32_t) { g_calls.push_back("notify"); };
  // Logs the yield flag as the hook sees it, which shows that dispatch turns it off around the
  // call; the check after the dispatch shows it is put back.
  g_runtime_ram_dispatch_hook = [](uint32_t, int) {
    g_calls.push_back(velantric::runtime_return_yield_flag() ? "hook, yield on" : "hook");
    return 1;
  };

  // Not selected: nothing of the context is asked.
  g_calls.clear();
  run_from(0x08003000, false);
  EXPECT_EQ(executed().size(), 4u);
  EXPECT_TRUE(g_calls.empty());

  velantric::runtime_set_resumable_context(&ctx);
  velantric::runtime_set_return_yield(true);
  // Drops the four addresses logged by the first run, which would otherwise hide that the vetoed
  // dispatch ran nothing.
  reset();
  g_calls.clear();
  runtime_dispatch(0x08003000);  // vetoed: runs nothing
  EXPECT_TRUE(executed().empty());
  EXPECT_EQ(g_calls, (std::vector<std::string>{"veto"}));

  g_calls.clear();
  runtime_dispatch(0x02000100);  // admitted: notified, then the hook runs with yield off
  EXPECT_EQ(g_calls, (std::vector<std::string>{"veto", "admit", "notify", "hook"}));
  EXPECT_TRUE(velantric::runtime_return_yield_flag());

  g_calls.clear();
  // The veto lets 0x02000200 pass but the admit callback answers 0, so neither notify nor the hook
  // is called, and the table lookup that follows finds nothing and throws.
  EXPECT_THROW(runtime_dispatch(0x02000200), std::logic_error);  // refused, then no row
  EXPECT_EQ(g_calls, (std::vector<std::string>{"veto", "admit"}));
}

}  // namespace
}  // namespace exfix
