// Exception return: CPSR from SPSR with the register-bank switch, the end of
// the running interrupt handler, and the refill charge.
#include "harness.h"

namespace exfix {
namespace {

using ExceptionReturnTest = ExceptionTest;

constexpr uint32_t kTarget = 0x08000120;

// Every bank's R13/R14 and both R8-R12 sets hold values naming their owner;
// the live registers hold 0xAA.. values.
void fill_banks() {
  // The cases below show the bank order: 0 user and system, 1 FIQ, 2 IRQ, 3 supervisor, 4 abort, 5
  // undefined. A value such as 0x1303 therefore names the supervisor's R13.
  for (unsigned b = 0; b < 6; ++b) {
    g_cpu.banked_r13[b] = 0x1300 + b;
    g_cpu.banked_r14[b] = 0x1400 + b;
  }
  for (unsigned i = 0; i < 5; ++i) {
    g_cpu.user_r8_r12[i] = 0x0800 + i;
    g_cpu.fiq_r8_r12[i] = 0xF800 + i;
    g_cpu.R[8 + i] = 0xAA08 + i;
  }
  g_cpu.R[13] = 0xAA13;
  g_cpu.R[14] = 0xAA14;
}

TEST_F(ExceptionReturnTest, RestoresCpsrAndSwitchesBanks) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint32_t spsr;
    uint32_t cpsr_after;
    uint32_t r13, r14, r8;  // live after the return
    int saved_bank;         // bank that must now hold 0xAA13/0xAA14, -1 none
    bool fiq_saved;         // fiq_r8_r12 holds the 0xAA08.. values
    uint32_t iret_after;
  };
  // Trace of "fiq to system": the live 0xAA13 is stored in bank 1 and 0x1300 loaded from bank 0;
  // FIQ has its own R8-R12, so 0xAA08 goes to the FIQ set and 0x0800 comes from the user set. User
  // and system modes have no SPSR, so the value planted for them must be ignored.
  const Case cases[] = {
      {"system: a plain jump", 0x1F, 0x10, 0x1F, 0xAA13, 0xAA14, 0xAA08, -1, false, 0},
      {"user: a plain jump", 0x10, 0x13, 0x10, 0xAA13, 0xAA14, 0xAA08, -1, false, 0},
      {"supervisor to user thumb", 0x13, 0x30, 0x30, 0x1300, 0x1400, 0xAA08, 3, false, 0},
      {"fiq to system", 0x11, 0x1F, 0x1F, 0x1300, 0x1400, 0x0800, 1, true, 0},
      {"irq to irq (nested)", 0x92, 0x92, 0x92, 0xAA13, 0xAA14, 0xAA08, 2, false, 2},
      {"irq to system ends the handler", 0x92, 0x3F, 0x3F, 0x1300, 0x1400, 0xAA08, 2, false, 2},
      {"abort to supervisor", 0x17, 0x13, 0x13, 0x1303, 0x1403, 0xAA08, 4, false, 0},
      {"undefined to user", 0x1B, 0x10, 0x10, 0x1300, 0x1400, 0xAA08, 5, false, 0},
      {"supervisor to fiq", 0x13, 0xD1, 0xD1, 0x1301, 0x1401, 0xF800, 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clean();
    fill_banks();
    g_cpu.cpsr = c.mode;
    g_cpu.spsr[velantric::cpu::bank_of(c.mode)] = c.spsr;
    // A depth of 2 tells a recorded handler end apart from the untouched 0 in g_irq_iret_depth.
    g_irq_nest_depth = 2;

    runtime_exception_return(kTarget);

    EXPECT_EQ(g_cpu.R[15], kTarget);
    EXPECT_EQ(g_cpu.cpsr, c.cpsr_after);
    EXPECT_EQ(g_cpu.R[13], c.r13);
    EXPECT_EQ(g_cpu.R[14], c.r14);
    EXPECT_EQ(g_cpu.R[8], c.r8);
    if (c.saved_bank >= 0) {
      EXPECT_EQ(g_cpu.banked_r13[c.saved_bank], 0xAA13u);
      EXPECT_EQ(g_cpu.banked_r14[c.saved_bank], 0xAA14u);
    }
    // Switching to FIQ copies its set without clearing it, so 0xF800 is also right for "supervisor
    // to fiq".
    EXPECT_EQ(g_cpu.fiq_r8_r12[0], c.fiq_saved ? 0xAA08u : 0xF800u);
    EXPECT_EQ(g_irq_iret_depth, c.iret_after);
  }
}

TEST_F(ExceptionReturnTest, InterpretedReturnEndsOnlyAnIrqHandler) {
  struct Case {
    uint32_t old_mode;
    uint32_t iret_after;
  };
  // The argument is the bare mode number: 0x12 is IRQ and records the nesting depth, while 0x92,
  // the same mode with the interrupt-disable bit, is not matched.
  const Case cases[] = {{0x12, 3}, {0x13, 0}, {0x1F, 0}, {0x92, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.old_mode);
    g_irq_nest_depth = 3;
    g_irq_iret_depth = 0;
    runtime_note_interpreted_exception_return(c.old_mode);
    EXPECT_EQ(g_irq_iret_depth, c.iret_after);
  }
}

TEST_F(ExceptionReturnTest, RefillUsesTheStateTheReturnSelects) {
  // The index is the top byte of the address, so 8 stands for 0x08000000. A refill costs one n and
  // one s entry, from the 16-bit tables for Thumb and the 32-bit ones for ARM.
  g_runtime_waits.n16[8] = 3;
  g_runtime_waits.s16[8] = 1;
  g_runtime_waits.n32[8] = 6;
  g_runtime_waits.s32[8] = 4;
  g_runtime_waits.n16[2] = 2;
  g_runtime_waits.s16[2] = 2;
  g_runtime_waits.n32[3] = 1;
  g_runtime_waits.s32[3] = 0;
  struct Case {
    const char* name;
    uint32_t cpsr;
    uint32_t spsr;
    uint32_t target;
    uint32_t refill;
  };
  // In "irq to thumb" SPSR 0x3F has the T bit (0x20), so region 2 costs n16 + s16 = 2 + 2. In user
  // and system mode the current CPSR decides instead, and an address with no region costs nothing.
  const Case cases[] = {
      {"beyond the bus", 0x13, 0x10, 0x10000000, 0},
      {"last region of the bus", 0x13, 0x30, 0x0FFFFFFE, 3 + 1},
      {"user thumb: own state", 0x30, 0x00, 0x08000000, 3 + 1},
      {"system arm: own state", 0x1F, 0x30, 0x08000000, 6 + 4},
      {"supervisor to arm", 0x13, 0x1F, 0x03000000, 1 + 0},
      {"irq to thumb", 0x92, 0x3F, 0x02000000, 2 + 2},
      {"irq to arm in rom", 0x92, 0x1F, 0x08000000, 6 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_cpu.cpsr = c.cpsr;
    g_cpu.spsr[velantric::cpu::bank_of(c.cpsr)] = c.spsr;
    // Region 15 gets its waits only when its case comes up; no other case reads them.
    if (c.target == 0x0FFFFFFE) {
      g_runtime_waits.n16[15] = 3;
      g_runtime_waits.s16[15] = 1;
    }
    EXPECT_EQ(runtime_exception_return_refill(c.target), c.refill);
  }
}

}  // namespace
}  // namespace exfix
