// Interrupt delivery: synchronous handlers interrupting ARM and Thumb code,
// nesting, the abandoned handler, the nesting limit, and the resumable split
// used while a resumable execution context is selected.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "harness.h"

namespace exfix {
namespace {

// Checks interrupt delivery by comparing the logged instruction addresses, in order, with lists
// built from these step tables and from Code. A test names in g_state.irq_after the instructions
// that raise an IRQ, starts guest code with run_from, then looks at the CPU copies taken at the
// vector and at the state left behind. Normally the interrupt runs to its return inside the
// interrupted run. With a resumable context, and g_runtime_sync_irq off, it stops at the vector
// and leaves a continuation that the handler's return uses up. The state is global, so loops call
// clean() before each case.
constexpr uint32_t kVectorSteps[] = {0x00000018, 0x00000128, 0x0000012C, 0x00000130, 0x00000134};
constexpr uint32_t kHandlerSteps[] = {0x08001000, 0x08001004, 0x08001008, 0x0800100C,
                                      0x08001010, 0x08001014, 0x08001018};
constexpr uint32_t kReturnSteps[] = {0x00000138, 0x0000013C};

// The instructions of one complete interrupt through the fixture BIOS.
Log whole_interrupt() {
  Log log(std::begin(kVectorSteps), std::end(kVectorSteps));
  log.insert(log.end(), std::begin(kHandlerSteps), std::end(kHandlerSteps));
  log.insert(log.end(), std::begin(kReturnSteps), std::end(kReturnSteps));
  return log;
}

Log concat(std::initializer_list<Log> parts) {
  Log out;
  for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The interrupted code: ARM or Thumb, with the IRQ after its second instruction.
struct Code {
  const char* name;
  bool thumb;
  uint32_t start;
  uint32_t step;
  uint32_t at() const { return start + step; }          // raises the IRQ after it
  uint32_t resume() const { return start + 2 * step; }  // where the interrupt hits
  // For the thumb row this is 0x08002000 and 0x08002002; the interrupt hits at 0x08002004, and
  // after() gives 0x08002004 and 0x08002006.
  Log before() const { return {start, at()}; }
  Log after() const { return {resume(), resume() + step}; }
};
constexpr Code kCodes[] = {{"thumb", true, 0x08002000, 2}, {"arm", false, 0x08003000, 4}};

class IrqTest : public ExceptionTest {
 protected:
  // Scratch registers the handler clobbers and the interrupt must give back.
  static void preset_scratch() {
    g_cpu.R[3] = 0x33;
    g_cpu.R[12] = 0x1212;
  }
  // R0 and R1 are not preset: clean() zeroes them, and the interrupted code has loaded 1 and 2 by
  // the time the IRQ hits. R2 is left out because that code sets it after the interrupt, so the
  // check also holds halfway through a split run.
  static void expect_scratch_back() {
    EXPECT_EQ(g_cpu.R[0], 1u);
    EXPECT_EQ(g_cpu.R[1], 2u);
    EXPECT_EQ(g_cpu.R[3], 0x33u);
    EXPECT_EQ(g_cpu.R[12], 0x1212u);
  }
};

TEST_F(IrqTest, HandlerRunsNestedAndInterruptedCodeGoesOn) {
  for (const Code& c : kCodes) {
    SCOPED_TRACE(c.name);
    clean();
    g_runtime_trace_enabled = 1;
    // Compared as a difference later, so entries logged by earlier cases do not matter.
    const uint32_t log_before = runtime_irq_log_count();
    g_cpu.cpsr = 0x1F | kFlagF | kFlagN;
    preset_scratch();
    g_state.irq_after = {c.at()};
    // run_from sets T only when it starts the code, so the bit is added here to get the CPSR the
    // interrupt will find.
    const uint32_t old = g_cpu.cpsr | (c.thumb ? kFlagT : 0);

    run_from(c.start, c.thumb);

    EXPECT_EQ(executed(), concat({c.before(), whole_interrupt(), c.after()}));
    ASSERT_EQ(g_state.irq_entries.size(), 1u);
    const Entry& e = g_state.irq_entries[0];
    EXPECT_EQ(e.cpu.cpsr, 0x92u | kFlagF | kFlagN);  // IRQ mode, I set, T clear, F kept
    EXPECT_EQ(e.cpu.spsr[2], old);
    // The link value is the resume address plus 4 in both instruction sets, so one SUBS pc, lr, #4
    // can return to either: 0x08002008 for thumb, 0x0800300C for arm.
    EXPECT_EQ(e.cpu.R[14], c.resume() + 4);
    EXPECT_EQ(e.cpu.R[15], 0x18u);
    EXPECT_EQ(e.cpu.R[13], kIrqSp);
    EXPECT_EQ(e.cpu.banked_r13[0], kUserSp);
    EXPECT_EQ(e.nest, 1u);
    EXPECT_EQ(e.floor, 1u);  // the interrupted code's entry is out of the handler's reach

    expect_scratch_back();
    EXPECT_EQ(g_cpu.R[2], 3u);
    EXPECT_EQ(g_cpu.cpsr, old);
    EXPECT_EQ(g_cpu.R[13], kUserSp);
    EXPECT_EQ(g_cpu.banked_r13[2], kIrqSp);
    EXPECT_EQ(g_irq_nest_depth, 0u);
    EXPECT_EQ(g_irq_iret_depth, 0u);
    EXPECT_EQ(g_call_return_floor, 0u);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    EXPECT_EQ(g_runtime_irq_entries, 1u);
    EXPECT_EQ(g_runtime_irq_max_depth, 1u);

    ASSERT_EQ(runtime_irq_log_count(), log_before + 1);
    RuntimeIrqLogEntry logged{};
    runtime_irq_log_copy_recent(&logged, 1);
    EXPECT_EQ(logged.ret, c.resume());
    EXPECT_EQ(logged.cpsr, old);
    RuntimeTraceEntry records[256];
    const uint32_t n = runtime_trace_copy_recent(records, 256);
    const RuntimeTraceEntry* irq = std::find_if(
        records, records + n, [](const auto& r) { return r.kind == RUNTIME_TRACE_IRQ; });
    // The search gives records + n when nothing matches, so this must stop the test before irq is
    // dereferenced.
    ASSERT_NE(irq, records + n);
    EXPECT_EQ(irq->pc, c.resume());
    EXPECT_EQ(irq->value, old);
    EXPECT_EQ(irq->aux, 1u);
  }
}

// The inner interrupt cuts the outer one in two: 8 steps run up to 0x08001008, then 14 steps of a
// whole interrupt, then the remaining 6 from 0x0800100C on.
TEST_F(IrqTest, SecondInterruptNestsInsideTheFirstHandler) {
  preset_scratch();
  // The second IRQ arrives after the handler's MOV r0,#0xEE.
  g_state.irq_after = {0x08002002, 0x08001008};
  run_from(0x08002000, true);

  const Log outer_head = {0x00000018, 0x00000128, 0x0000012C, 0x00000130,
                          0x00000134, 0x08001000, 0x08001004, 0x08001008};
  const Log outer_tail = {0x0800100C, 0x08001010, 0x08001014, 0x08001018, 0x00000138, 0x0000013C};
  EXPECT_EQ(executed(), concat({kCodes[0].before(), outer_head, whole_interrupt(), outer_tail,
                                kCodes[0].after()}));
  ASSERT_EQ(g_state.irq_entries.size(), 2u);
  const Entry& inner = g_state.irq_entries[1];
  EXPECT_EQ(inner.nest, 2u);
  EXPECT_EQ(inner.floor, 1u);
  EXPECT_EQ(inner.cpu.spsr[2], 0x92u);      // taken in IRQ mode
  EXPECT_EQ(inner.cpu.R[13], kIrqSp - 24);  // R13 stays live
  EXPECT_EQ(inner.cpu.R[14], 0x0800100Cu + 4);
  EXPECT_EQ(g_runtime_irq_max_depth, 2u);
  EXPECT_EQ(g_runtime_irq_entries, 2u);
  expect_scratch_back();
  EXPECT_EQ(g_cpu.R[2], 3u);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu | kFlagT);
  EXPECT_EQ(g_cpu.banked_r13[2], kIrqSp);
  EXPECT_EQ(g_irq_nest_depth, 0u);
}

TEST_F(IrqTest, HandlerThatNeverReturnsIsAbandoned) {
  g_state.handler = kSpinningHandler;
  g_state.yield_at = kSpinningHandler;  // each dispatch of it returns at once
  // The handler is dispatched 4,000,000 times before the limit ends it, and a log would grow with
  // every one.
  g_state.log_enabled = false;
  // The shadow stack, the floor and the iret depth start at non-zero values, so the checks below
  // tell a restored value from one that was merely cleared.
  uint32_t entries[3] = {0x08000100, 0x08000200, 0x08000300};
  runtime_call_stack_restore(entries, 3);
  g_call_return_floor = 1;
  g_irq_iret_depth = 7;
  for (int r : {0, 1, 2, 3, 12}) g_cpu.R[r] = 0xA0 + r;

  testing::internal::CaptureStderr();
  runtime_irq(0x08003008);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("runtime_irq: handler at depth 1 did not iret after 4000000 dispatches "
                     "(R15=0x08001100, cpsr=0x00000092) \u2014 abandoning\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("runtime_trace: last"), std::string::npos);
  for (int r : {0, 1, 2, 3, 12}) EXPECT_EQ(g_cpu.R[r], 0xA0u + r);
  EXPECT_EQ(g_irq_nest_depth, 0u);
  EXPECT_EQ(g_irq_iret_depth, 7u);
  EXPECT_EQ(g_call_return_floor, 1u);
  // It goes on as if the handler had returned; the CPU stays where it was.
  EXPECT_EQ(g_cpu.R[15], kSpinningHandler);
}

class IrqDepthGateTest : public IrqTest {
 protected:
  // The variable and the gate are process-wide. Setting the gate back to -1 makes the next
  // interrupt read the environment again, so a limit does not leak into later tests.
  void TearDown() override {
    unsetenv("VELANTRIC_ABORT_ON_IRQ_DEPTH");
    velantric::irq_depth_gate = -1;
    IrqTest::TearDown();
  }
  static void nested_interrupt(const char* gate) {
    setenv("VELANTRIC_ABORT_ON_IRQ_DEPTH", gate, 1);
    velantric::irq_depth_gate = -1;
    g_state.irq_after = {0x08002002, 0x08001008};
    run_from(0x08002000, true);
  }
};

// Each statement runs in a child process, so its environment change does not reach the parent.
// Limit 1 stops the first interrupt, at 0x08002004 with CPSR 0x3F (System mode plus T). Limit 2
// lets that one in and stops the nested one, at 0x0800100C in IRQ mode. The entry is already
// counted when the message is printed.
TEST_F(IrqDepthGateTest, LimitEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(nested_interrupt("1"),
               "runtime_irq: nesting depth 1 reached \\(entries=1\\) ret=0x08002004 "
               "cpsr=0x0000003F");
  EXPECT_DEATH(nested_interrupt("2"),
               "runtime_irq: nesting depth 2 reached \\(entries=2\\) ret=0x0800100C "
               "cpsr=0x00000092");
}

// This runs in the test process itself, so TearDown has to undo the setting. Reaching depth 2 and
// returning shows that 0 switches the limit off rather than allowing no interrupt.
TEST_F(IrqDepthGateTest, ZeroLeavesOnlyTheHostLimit) {
  nested_interrupt("0");
  EXPECT_EQ(g_runtime_irq_max_depth, 2u);
  EXPECT_EQ(g_irq_nest_depth, 0u);
}

// Runs one interrupt in three dispatches: up to the vector, through the handler, and on from the
// interrupted instruction. Both ways of leaving the dispatcher are covered: with return_yield the
// call returns normally, without it RuntimeDispatchYield is thrown.
TEST_F(IrqTest, ResumableContextSplitsTheInterrupt) {
  for (const bool return_yield : {true, false}) {
    SCOPED_TRACE(return_yield ? "suspending" : "throwing");
    clean();
    velantric::RuntimeArmContext ctx;
    velantric::runtime_set_resumable_context(&ctx);
    velantric::runtime_set_return_yield(return_yield);
    preset_scratch();
    g_state.irq_after = {0x08002002};
    auto run = [&](auto&& body) {
      if (return_yield) {
        body();
      } else {
        EXPECT_THROW(body(), velantric::RuntimeDispatchYield);
      }
    };

    // First half: the entry stops at the IRQ vector.
    run([] { run_from(0x08002000, true); });
    EXPECT_EQ(g_cpu.R[15], 0x18u);
    EXPECT_EQ(g_cpu.cpsr & 0x3F, 0x12u);
    EXPECT_EQ(executed(), kCodes[0].before());
    ASSERT_EQ(ctx.irq_continuations.size(), 1u);
    const RuntimeIrqContinuation& k = ctx.irq_continuations[0];
    // The continuation holds the values from before the entry, so floor is 0 and iret_depth is 0,
    // while the live floor checked below is already 1. R2 is still 0 because the interrupted code
    // has not reached the instruction that sets it.
    EXPECT_EQ(
        (std::vector<uint32_t>{k.r0, k.r1, k.r2, k.r3, k.r12, k.floor, k.depth, k.iret_depth}),
        (std::vector<uint32_t>{1, 2, 0, 0x33, 0x1212, 0, 1, 0}));
    EXPECT_EQ(g_irq_nest_depth, 1u);
    EXPECT_EQ(g_call_return_floor, 1u);

    // The session saves the machine and takes it up again later.
    velantric::runtime_capture_arm_context(ctx);
    // Two handler entries without host frames; the return drops them.
    ctx.call_stack.insert(ctx.call_stack.end(), {0x08001230, 0x08001234});
    // Garbage in the CPU and zeroes in the rest make sure that what follows comes from ctx. The
    // step log in g_state is left alone, so it spans all three dispatches.
    std::memset(&g_cpu, 0xA5, sizeof g_cpu);
    runtime_call_stack_restore(nullptr, 0);
    g_call_return_floor = 0;
    g_irq_nest_depth = 0;
    velantric::runtime_restore_arm_context(ctx);
    velantric::runtime_set_resumable_context(&ctx);
    velantric::runtime_set_return_yield(return_yield);

    // Second half: the handler runs as ordinary code; its return stops at
    // the interrupted instruction.
    run([] { runtime_dispatch(g_cpu.R[15]); });
    EXPECT_EQ(g_cpu.R[15], kCodes[0].resume());
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu | kFlagT);
    expect_scratch_back();
    EXPECT_TRUE(ctx.irq_continuations.empty());
    EXPECT_EQ(g_irq_nest_depth, 0u);
    EXPECT_EQ(g_call_return_floor, 0u);
    // Three entries went in, the one from run_from and the two added above; the return cuts back
    // to the floor of 1 and keeps the caller's entry.
    EXPECT_EQ(runtime_call_stack_depth(), 1u);
    EXPECT_LE(g_call_return_hostless, 1u);

    velantric::runtime_set_return_yield(return_yield);
    // Called without run(), since nothing is left to yield on: an exception here would fail the
    // throwing case.
    runtime_dispatch(g_cpu.R[15]);
    EXPECT_EQ(g_cpu.R[2], 3u);
    EXPECT_EQ(executed(), concat({kCodes[0].before(), whole_interrupt(), kCodes[0].after()}));
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
  }
}

// The context asks for a split by returning, which would go unnoticed as an exception, so the
// checks look for a full step log, no continuation and no suspended dispatch.
TEST_F(IrqTest, SynchronousSwitchOverridesTheResumableContext) {
  velantric::RuntimeArmContext ctx;
  velantric::runtime_set_resumable_context(&ctx);
  velantric::runtime_set_return_yield(true);
  g_runtime_sync_irq = true;
  preset_scratch();
  g_state.irq_after = {0x08002002};
  run_from(0x08002000, true);
  EXPECT_EQ(executed(), concat({kCodes[0].before(), whole_interrupt(), kCodes[0].after()}));
  EXPECT_TRUE(ctx.irq_continuations.empty());
  EXPECT_FALSE(g_dispatch_suspended);
  EXPECT_EQ(g_irq_nest_depth, 0u);
}

// Mode 0x12 with a context selected but no interrupt entered leaves nothing to take the registers
// and floor from, so the return must throw. The catch is written out to compare the message too.
TEST_F(IrqTest, ResumableReturnNeedsItsContinuation) {
  velantric::RuntimeArmContext ctx;
  velantric::runtime_set_resumable_context(&ctx);
  g_cpu.cpsr = 0x92;
  g_cpu.spsr[2] = 0x1F;
  try {
    runtime_exception_return(0x08003008);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "IRQ return without continuation");
  }
}

}  // namespace
}  // namespace exfix
