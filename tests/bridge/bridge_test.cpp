// The interpreter bridge's stop rules, the forced single step and the fatal
// ends, over a real bus with small hand-encoded guest programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_machine.h"
#include "bridge_set.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/miss_registry.h"

namespace {

using bridge_set::kCoveredArm;
using namespace bridge_test;

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    g_interp_insns = 0;
    bridge_set::g_covered_hits = 0;
  }

  static void set_call_stack(const std::vector<uint32_t>& entries, uint32_t floor = 0) {
    runtime_call_stack_restore(entries.data(), static_cast<uint32_t>(entries.size()));
    g_call_return_floor = floor;
  }
  static std::vector<uint32_t> call_stack() {
    const uint32_t* d = runtime_call_stack_data();
    return std::vector<uint32_t>(d, d + runtime_call_stack_depth());
  }

  Machine m;
};

struct TopLevelCase {
  const char* name;
  uint32_t start;
  std::vector<uint32_t> code;
  uint32_t stop_at;
  uint64_t insns;
  uint32_t r0;
};

// With an empty call stack the caller's link register is the stop, unless
// control first jumps to another covered entry; running into a covered entry
// sequentially is not a stop.
TEST_F(Bridge, TopLevelStopsAtTheLinkRegisterOrACoveredEntry) {
  const std::vector<TopLevelCase> cases = {
      {"returns to LR",
       0x08000000,
       {arm_mov_imm(0, 1), arm_add_imm(0, 0, 2), arm_mov_reg(15, 14)},
       0x08000100,
       3,
       3},
      {"branches to a covered entry first",
       0x08000000,
       {arm_mov_imm(0, 1), arm_branch(0x08000004, kCoveredArm)},
       kCoveredArm,
       2,
       1},
      {"falls into a covered entry",
       kCoveredArm - 8,
       {arm_mov_imm(0, 1), arm_mov_imm(0, 2), arm_mov_reg(15, 14)},
       0x08000100,
       3,
       2},
  };
  for (const TopLevelCase& c : cases) {
    Machine::reset_cpu(c.start);
    g_cpu.R[14] = 0x08000100;
    g_interp_insns = 0;
    m.put(c.start, c.code);
    EXPECT_TRUE(runtime_bridge_interpret(c.start, false, 0, 0)) << c.name;
    EXPECT_EQ(g_cpu.R[15], c.stop_at) << c.name;
    EXPECT_EQ(g_interp_insns, c.insns) << c.name;
    EXPECT_EQ(g_cpu.R[0], c.r0) << c.name;
    EXPECT_EQ(runtime_call_stack_depth(), 0u) << c.name;
    ASSERT_NE(velantric::self_heal_find(c.start), nullptr) << "top-level runs are recorded";
    EXPECT_EQ(velantric::self_heal_find(c.start)->bridged, 0u);
  }
}

// The top call-stack entry is the stop and is used up; a call made inside the
// run and its return are not.
TEST_F(Bridge, CallStackTopIsTheStopAndIsConsumed) {
  m.put(0x08000000,
        {arm_mov_reg(4, 14), arm_branch(0x08000004, 0x08000020, true), arm_mov_reg(15, 4)});
  m.put(0x08000020, {arm_mov_imm(0, 7), arm_mov_reg(15, 14)});
  set_call_stack({0x08000200});
  g_cpu.R[14] = 0x08000200;
  EXPECT_TRUE(runtime_bridge_interpret(0x08000000, false, 0, 0));
  EXPECT_EQ(g_cpu.R[15], 0x08000200u);
  EXPECT_EQ(g_cpu.R[0], 7u);
  EXPECT_EQ(g_interp_insns, 5u);
  EXPECT_TRUE(call_stack().empty());
}

struct FrameCase {
  const char* name;
  uint32_t floor;
  uint32_t jump_to;
  uint32_t stop_at;
  std::vector<uint32_t> stack_after;
};

// A bridged function that returns to an outer caller's return address stops
// there, with the call stack cut below the matched entry; entries at or below
// the floor belong to interrupted code and are not matched.
TEST_F(Bridge, ReturnPastTheFrameCutsTheCallStack) {
  const std::vector<FrameCase> cases = {
      {"middle frame", 0, 0x08000304, 0x08000304, {0x08000300}},
      {"outermost frame", 0, 0x08000300, 0x08000300, {}},
      {"frames under the floor", 2, 0x08000304, 0x08000308, {0x08000300, 0x08000304}},
  };
  for (const FrameCase& c : cases) {
    Machine::reset_cpu(0x08000000);
    g_interp_insns = 0;
    m.put(0x08000000, {arm_mov_reg(15, 5)});
    // Where the floor hides the outer frames the code runs on to the stop.
    m.put(0x08000300, {arm_mov_reg(15, 14), arm_mov_reg(15, 14)});
    g_cpu.R[5] = c.jump_to;
    g_cpu.R[14] = 0x08000308;
    set_call_stack({0x08000300, 0x08000304, 0x08000308}, c.floor);
    EXPECT_TRUE(runtime_bridge_interpret(0x08000000, false, 0, 0)) << c.name;
    EXPECT_EQ(g_cpu.R[15], c.stop_at) << c.name;
    EXPECT_EQ(call_stack(), c.stack_after) << c.name;
  }
}

// The run's own call returns to an address that an outer frame also returns
// to (a function calling itself): that is not a return past the frame.
TEST_F(Bridge, OwnCallReturningToAnOuterReturnAddressStaysInTheRun) {
  m.put(0x08000300, {arm_branch(0x08000300, 0x08000020, true), arm_mov_reg(15, 5)});
  m.put(0x08000020, {arm_mov_reg(15, 14)});
  g_cpu.R[5] = 0x08000400;
  g_cpu.R[14] = 0x08000400;
  set_call_stack({0x08000300, 0x08000304, 0x08000400});
  EXPECT_TRUE(runtime_bridge_interpret(0x08000300, false, 0, 0));
  EXPECT_EQ(g_cpu.R[15], 0x08000400u);
  EXPECT_EQ(g_interp_insns, 3u);
  EXPECT_EQ(call_stack(), (std::vector<uint32_t>{0x08000300, 0x08000304}));
}

// Inside an interrupt handler only a covered entry or the handler's own
// exception return ends the run, and the call stack is left alone.
TEST_F(Bridge, InterruptHandlerRunStopsAtCoveredEntryOrItsOwnReturn) {
  g_irq_nest_depth = 1;
  set_call_stack({0x08000500});
  m.put(0x08000000, {arm_mov_imm(0, 1), arm_branch(0x08000004, 0x08000500)});
  m.put(0x08000500, {arm_branch(0x08000500, kCoveredArm)});
  EXPECT_TRUE(runtime_bridge_interpret(0x08000000, false, 0, 0));
  EXPECT_EQ(g_cpu.R[15], kCoveredArm);
  EXPECT_EQ(g_interp_insns, 3u);
  EXPECT_EQ(call_stack(), (std::vector<uint32_t>{0x08000500}));

  // The handler returns to interrupted Thumb code, which must not run here.
  Machine::reset_cpu(0x08000000, 0x92);
  g_cpu.spsr[2] = 0x3F;
  g_cpu.R[14] = 0x08000104;
  g_interp_insns = 0;
  m.put(0x08000000, {kArmSubsPcLr4});
  m.put16(0x08000100, {0x2009});  // movs r0, #9
  EXPECT_TRUE(runtime_bridge_interpret(0x08000000, false, 0, 0));
  EXPECT_EQ(g_cpu.R[15], 0x08000100u);
  EXPECT_EQ(g_cpu.cpsr & 0x3F, 0x3Fu) << "system mode, Thumb state restored";
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_EQ(g_interp_insns, 1u);
  EXPECT_EQ(call_stack(), (std::vector<uint32_t>{0x08000500}));
}

// A halt ends the run at the next instruction with the call stack untouched,
// so the host loop waits as it does for translated code.
TEST_F(Bridge, HaltEndsTheRun) {
  m.put(0x08000000, {0xE3A00301u /* mov r0, #0x04000000 */, arm_add_imm(0, 0, 0xC0),
                     0xE2800F90u /* add r0, r0, #0x240 */, arm_add_imm(0, 0, 1), arm_mov_imm(1, 0),
                     kArmStrbR1R0, arm_mov_imm(2, 5)});
  set_call_stack({0x08000200});
  g_cpu.R[14] = 0x08000200;
  EXPECT_TRUE(runtime_bridge_interpret(0x08000000, false, 0, 0));
  EXPECT_EQ(m.bus->io.halted, 1u);
  EXPECT_EQ(g_cpu.R[0], 0x04000301u);
  EXPECT_EQ(g_cpu.R[15], 0x08000018u);
  EXPECT_EQ(g_cpu.R[2], 0u);
  EXPECT_EQ(g_interp_insns, 6u);
  EXPECT_EQ(call_stack(), (std::vector<uint32_t>{0x08000200}));
}

// An explicit budget ends the run with false, leaving the count and the
// call stack alone.
TEST_F(Bridge, ExplicitBudgetRunsOut) {
  m.put(0x08000000, {arm_branch(0x08000000, 0x08000000)});
  set_call_stack({0x08000200, 0x08000300});
  g_cpu.R[14] = 0x08000300;
  EXPECT_FALSE(runtime_bridge_interpret(0x08000000, false, 0, 10));
  EXPECT_EQ(g_cpu.R[15], 0x08000000u);
  EXPECT_EQ(g_interp_insns, 0u);
  EXPECT_EQ(call_stack(), (std::vector<uint32_t>{0x08000200, 0x08000300}));
}

// Forced steps remember decoded instructions: code rewritten in work RAM,
// and the same address run in the other state, must still run what is there
// now.
TEST_F(Bridge, ForcedStepsRunRewrittenCodeAndBothStates) {
  m.put(0x03000100, {arm_mov_imm(0, 1)});
  Machine::reset_cpu(0x03000100);
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 1u);
  m.put(0x03000100, {arm_mov_imm(0, 2)});
  Machine::reset_cpu(0x03000100);
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 2u) << "the rewritten opcode runs";

  // The same address in Thumb state.
  m.put16(0x03000100, {0x2005});  // movs r0, #5
  Machine::reset_cpu(0x03000100, 0x3F);
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 5u);
  EXPECT_EQ(g_cpu.R[15], 0x03000102u);
}

// An instruction that switches the register bank takes the banked
// registers with it; one that does not leaves them as they are.
TEST_F(Bridge, ForcedStepsKeepTheBankedRegisters) {
  // msr cpsr_c, #0xD2 (IRQ mode); mov r0, #7; msr cpsr_c, #0xDF (System mode)
  m.put(0x08000000, {0xE321F0D2u, arm_mov_imm(0, 7), 0xE321F0DFu});
  Machine::reset_cpu(0x08000000, 0xDF);
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.cpsr & 0x1Fu, 0x12u);
  EXPECT_EQ(g_cpu.R[13], 0x03007FA0u) << "the IRQ stack pointer is live";
  EXPECT_EQ(g_cpu.banked_r13[0], 0x03007F00u) << "the user stack pointer is put away";
  g_cpu.banked_r13[3] = 0x03007FE4;  // changed by someone else between two steps
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[0], 7u);
  EXPECT_EQ(g_cpu.banked_r13[3], 0x03007FE4u) << "a plain step stores only the live registers";
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.cpsr & 0x1Fu, 0x1Fu);
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
  EXPECT_EQ(g_cpu.banked_r13[2], 0x03007FA0u);
  EXPECT_EQ(g_cpu.banked_r13[3], 0x03007FE4u);
}

TEST_F(Bridge, ForcedStepRunsOneInstructionWithDataThroughTheBus) {
  m.put(0x08000000, {kArmLdrR1R0, arm_mov_imm(2, 4)});
  const uint32_t word = 0xDEADBEEF;
  std::memcpy(&m.bus->iwram[0x10], &word, 4);
  g_cpu.R[0] = 0x03000010;
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[1], 0xDEADBEEFu);
  EXPECT_EQ(g_cpu.R[15], 0x08000004u);
  EXPECT_EQ(g_cpu.R[2], 0u);
  EXPECT_EQ(g_interp_insns, 1u);

  // A step inside the BIOS that leaves the CPU halted latches the open-bus
  // value of the next BIOS instruction, as the halted CPU's prefetch does.
  // strb r0, [r1, #0x301]: a HALTCNT write that halts the CPU.
  m.put(0x00000100, {0xE5C10301u, arm_mov_imm(0, 2), arm_mov_imm(0, 3), arm_mov_imm(0, 4)});
  Machine::reset_cpu(0x00000100, 0xD3);
  g_cpu.R[0] = 0;
  g_cpu.R[1] = 0x04000000;
  m.bus->bios_open_bus = 0;
  runtime_force_interp_step();
  EXPECT_EQ(m.bus->io.halted, 1);
  EXPECT_EQ(g_cpu.R[15], 0x00000104u);
  EXPECT_TRUE(m.bus->bios_readable);
  EXPECT_EQ(m.bus->bios_open_bus, m.bus->prefetch_word(0x00000104, false));
  EXPECT_NE(m.bus->bios_open_bus, 0u);
  m.bus->io.halted = 0;
  g_interp_insns = 1;

  velantric::set_active_bus(nullptr);
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[15], 0x00000104u) << "nothing runs without a machine";
  EXPECT_EQ(g_interp_insns, 1u);
}

using BridgeDeath = Bridge;

TEST_F(BridgeDeath, FatalEndsNameTheInstructionAndTheAddress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  m.put(0x08000000, {kArmUndefined});
  // An undefined instruction is not fatal: the guest takes the exception and
  // goes on at the vector in Undefined mode.
  runtime_force_interp_step();
  EXPECT_EQ(g_cpu.R[15], 0x00000004u);
  EXPECT_EQ(g_cpu.cpsr & 0x1Fu, 0x1Bu);
  EXPECT_EQ(g_cpu.R[14], 0x08000004u);
  g_cpu.cpsr = 0x1F;
  g_cpu.R[15] = 0x08000000;
  EXPECT_DEATH(runtime_unimplemented_op("reg-shift RRX", 0x08001234),
               "unimplemented op reg-shift RRX at pc=0x08001234 \\(a CODEGEN gap");
  EXPECT_DEATH(runtime_unimplemented_op(nullptr, 0x08001234), "unimplemented op \\(null\\)");
  EXPECT_DEATH(
      {
        setenv("VELANTRIC_STRICT_STATIC", "1", 1);
        runtime_dispatch_miss(0x08000000);
      },
      "STRICT_STATIC dispatch miss for pc=0x08000000 \\(arm\\)");
  EXPECT_DEATH(
      {
        setenv("VELANTRIC_STRICT_STATIC", "yes", 1);
        runtime_bridge_interpret(0x08000000, false, 0, 0);
      },
      "STRICT_STATIC bridge interpreter execution for pc=0x08000000 is forbidden");
  EXPECT_DEATH(
      {
        velantric::set_active_bus(nullptr);
        runtime_bridge_interpret(0x08000000, false, 0, 0);
      },
      "bridge interpret for pc=0x08000000 with no active bus");
}

// The forced step reads the strict switch once per process, so the child
// sets it before its first step.
TEST_F(BridgeDeath, StrictStaticForbidsTheForcedStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  m.put(0x08000000, {arm_mov_imm(0, 1)});
  EXPECT_DEATH(
      {
        setenv("VELANTRIC_STRICT_STATIC", "1", 1);
        runtime_force_interp_step();
      },
      "STRICT_STATIC forced interpreter execution for pc=0x08000000 is forbidden");
}

}  // namespace
