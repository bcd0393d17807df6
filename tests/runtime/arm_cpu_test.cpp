/*
 * Calls the ARM condition, shifter, flag and mode-switch helpers directly and checks their effect
 * on the global g_cpu. The fixture zeroes g_cpu before a test, but inside a test the state carries
 * on from one step or table row to the next. Conditions, shifts and flags are compared with tables
 * or with a second way of computing the same answer. The MSR, bank and SPSR tests put a starting
 * mode straight into cpsr, which moves no registers, then call a runtime_ function and look at
 * where the banked registers ended up. Setting the mode must therefore come before filling R13 and
 * R14.
 */
#include "runtime/arm_cpu.h"
#include "runtime/exceptions.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace velantric::cpu;

namespace {

class ArmCpuTest : public ::testing::Test {
 protected:
  // Zeroed mode bits are not one of the named modes; bank_of maps them to bank 0, the same as User
  // and System.
  void SetUp() override { std::memset(&g_cpu, 0, sizeof g_cpu); }
  // Replaces the top four bits and keeps the low 28, so mode bits set earlier in a test survive.
  static void set_flags(bool n, bool z, bool c, bool v) {
    g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFF) | (n ? kFlagN : 0) | (z ? kFlagZ : 0) |
                 (c ? kFlagC : 0) | (v ? kFlagV : 0);
  }
  static bool carry() { return g_cpu.cpsr & kFlagC; }
};

// Reference condition table written independently from the implementation.
bool expected_cond(unsigned cond, bool n, bool z, bool c, bool v) {
  // Odd codes up to 13 negate the even code before them: with C and Z both set, 8 fails and 9
  // passes. Code 14 passes under any flags and 15 never passes.
  switch (cond) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    case 14: return true;
    default: return false;
  }
}

TEST_F(ArmCpuTest, EveryConditionAgainstEveryFlagCombination) {
  for (unsigned flags = 0; flags < 16; ++flags) {
    // The loop counter doubles as the flag set: 9 is binary 1001, so N and V are set, condition 10
    // (N equals V) passes and 11 fails.
    const bool n = flags & 8, z = flags & 4, c = flags & 2, v = flags & 1;
    set_flags(n, z, c, v);
    for (unsigned cond = 0; cond < 16; ++cond) {
      // The result is compared with exactly 1 or 0, so returning some other non-zero value for
      // "passes" would fail here.
      EXPECT_EQ(arm_cond_passes(cond), expected_cond(cond, n, z, c, v) ? 1 : 0)
          << "cond " << cond << " flags " << flags;
      // Only the low four bits of the argument count.
      EXPECT_EQ(arm_cond_passes(cond | 0xFFFFFFF0u), arm_cond_passes(cond));
    }
  }
  // 0x1E has 14 in its low four bits, so it passes with whatever flags the loop left behind.
  EXPECT_EQ(arm_cond_passes(0x1E), 1);
}

// One shifter call and its outcome. The third parameter of fn says whether the carry flag is
// written.
struct ShiftCase {
  const char* name;
  uint32_t (*fn)(uint32_t, uint32_t, int);
  uint32_t value;
  uint32_t amount;
  uint32_t result;
  int carry;  // -1: carry left as it was
};

TEST_F(ArmCpuTest, ShifterResultsAndCarryOut) {
  // The rows sit around amounts 0, 1, 31, 32 and above, where the rules change. For LSL by 1 to 32
  // the carry is bit 32 - amount: 3 shifted by 31 pushes bit 1 out last, so carry is 1. Past 32,
  // LSL and LSR give 0 with carry 0, while ASR keeps filling with the sign bit and also puts it in
  // the carry. ROR by 32 returns the value unchanged but still sets the carry from bit 31, unlike
  // ROR by 0.
  const ShiftCase cases[] = {
      {"lsl", arm_shift_lsl, 0x80000001, 0, 0x80000001, -1},
      {"lsl", arm_shift_lsl, 0x80000001, 1, 0x00000002, 1},
      {"lsl", arm_shift_lsl, 0x00000003, 31, 0x80000000, 1},
      {"lsl", arm_shift_lsl, 0x00000001, 31, 0x80000000, 0},
      {"lsl", arm_shift_lsl, 0x00000001, 32, 0, 1},
      {"lsl", arm_shift_lsl, 0x00000002, 32, 0, 0},
      {"lsl", arm_shift_lsl, 0x00000001, 33, 0, 0},
      {"lsl", arm_shift_lsl, 0xFFFFFFFF, 255, 0, 0},
      {"lsr", arm_shift_lsr, 0x80000001, 0, 0x80000001, -1},
      {"lsr", arm_shift_lsr, 0x80000001, 1, 0x40000000, 1},
      {"lsr", arm_shift_lsr, 0x80000000, 31, 1, 0},
      {"lsr", arm_shift_lsr, 0x40000000, 31, 0, 1},
      {"lsr", arm_shift_lsr, 0x80000000, 32, 0, 1},
      {"lsr", arm_shift_lsr, 0x7FFFFFFF, 32, 0, 0},
      {"lsr", arm_shift_lsr, 0xFFFFFFFF, 33, 0, 0},
      {"lsr", arm_shift_lsr, 0xFFFFFFFF, 255, 0, 0},
      {"asr", arm_shift_asr, 0x80000001, 0, 0x80000001, -1},
      {"asr", arm_shift_asr, 0x80000001, 1, 0xC0000000, 1},
      {"asr", arm_shift_asr, 0x80000000, 31, 0xFFFFFFFF, 0},
      {"asr", arm_shift_asr, 0x40000000, 31, 0, 1},
      {"asr", arm_shift_asr, 0x80000000, 32, 0xFFFFFFFF, 1},
      {"asr", arm_shift_asr, 0x7FFFFFFF, 32, 0, 0},
      {"asr", arm_shift_asr, 0x80000000, 33, 0xFFFFFFFF, 1},
      {"asr", arm_shift_asr, 0x80000000, 40, 0xFFFFFFFF, 1},
      {"asr", arm_shift_asr, 0x7FFFFFFF, 255, 0, 0},
      {"ror", arm_shift_ror, 0x80000001, 0, 0x80000001, -1},
      {"ror", arm_shift_ror, 0x00000001, 1, 0x80000000, 1},
      {"ror", arm_shift_ror, 0x00000002, 1, 0x00000001, 0},
      {"ror", arm_shift_ror, 0x00000001, 31, 0x00000002, 0},
      {"ror", arm_shift_ror, 0x80000001, 32, 0x80000001, 1},
      {"ror", arm_shift_ror, 0x00000001, 32, 0x00000001, 0},
      {"ror", arm_shift_ror, 0x00000001, 33, 0x80000000, 1},
      {"ror", arm_shift_ror, 0x00000010, 255, 0x00000020, 0},  // 255 mod 32 = 31
  };
  for (const auto& tc : cases) {
    // Both starting carries are needed: a -1 row must show either one surviving, and a 0 or 1 row
    // must show the carry really being written and not just happening to match.
    for (bool carry_before : {false, true}) {
      // N and V start set and Z clear, so both a wrongly cleared and a wrongly set flag would show
      // up in the check of the others.
      set_flags(true, false, carry_before, true);
      const uint32_t others = g_cpu.cpsr & ~kFlagC;
      EXPECT_EQ(tc.fn(tc.value, tc.amount, 1), tc.result) << tc.name << " by " << tc.amount;
      const bool want = tc.carry < 0 ? carry_before : tc.carry == 1;
      EXPECT_EQ(carry(), want) << tc.name << " by " << tc.amount;
      EXPECT_EQ(g_cpu.cpsr & ~kFlagC, others) << "other flags touched";
      // Without set_carry the flags stay as they are.
      const uint32_t before = g_cpu.cpsr;
      EXPECT_EQ(tc.fn(tc.value, tc.amount, 0), tc.result);
      EXPECT_EQ(g_cpu.cpsr, before);
    }
  }
}

// One flag computation. carry_in matters for the adc and sbc tables; the add and sub loops do not
// read it.
struct FlagCase {
  const char* name;
  uint32_t a, b, carry_in;
  bool n, z, c, v;
};

TEST_F(ArmCpuTest, ArithmeticFlagsAtCarryAndOverflowEdges) {
  // Each masked word becomes a bool in the tuple, so a set flag compares equal to true whatever
  // its bit position. The order is N, Z, C, V, as in the rows.
  auto flags = [] {
    return std::tuple<bool, bool, bool, bool>(g_cpu.cpsr & kFlagN, g_cpu.cpsr & kFlagZ,
                                              g_cpu.cpsr & kFlagC, g_cpu.cpsr & kFlagV);
  };
  // C reports unsigned carry and V signed overflow, so they vary independently. 0x7FFFFFFF + 1
  // gives 0x80000000: no carry out of bit 31, but two positives made a negative, so V is set and C
  // is clear.
  const FlagCase adds[] = {
      {"0x7FFFFFFF+1", 0x7FFFFFFF, 1, 0, true, false, false, true},
      {"0xFFFFFFFF+1", 0xFFFFFFFF, 1, 0, false, true, true, false},
      {"0x80000000+0x80000000", 0x80000000, 0x80000000, 0, false, true, true, true},
      {"1+2", 1, 2, 0, false, false, false, false},
  };
  for (const auto& tc : adds) {
    // 0x1F gives the low byte a known value, so the last check in the loop can tell that the
    // setter changed nothing there.
    g_cpu.cpsr = 0x1F;
    arm_set_nzcv_add(tc.a, tc.b, tc.a + tc.b);
    EXPECT_EQ(flags(), std::make_tuple(tc.n, tc.z, tc.c, tc.v)) << "add " << tc.name;
    EXPECT_EQ(g_cpu.cpsr & 0xFF, 0x1Fu);
  }
  // 0xFFFFFFFF + 0xFFFFFFFF + 1 yields 0xFFFFFFFF with a carry, while 0xFFFFFFFF + 0 + 0 yields
  // the same result without one. Comparing the result with the first operand cannot tell them
  // apart; the carry has to come from the full sum.
  const FlagCase adcs[] = {
      {"0xFFFFFFFF+0+1", 0xFFFFFFFF, 0, 1, false, true, true, false},
      {"0x7FFFFFFF+0+1", 0x7FFFFFFF, 0, 1, true, false, false, true},
      {"0xFFFFFFFF+0xFFFFFFFF+1", 0xFFFFFFFF, 0xFFFFFFFF, 1, true, false, true, false},
      {"0xFFFFFFFF+0+0", 0xFFFFFFFF, 0, 0, true, false, false, false},
  };
  for (const auto& tc : adcs) {
    arm_set_nzcv_adc(tc.a, tc.b, tc.carry_in, tc.a + tc.b + tc.carry_in);
    EXPECT_EQ(flags(), std::make_tuple(tc.n, tc.z, tc.c, tc.v)) << "adc " << tc.name;
  }
  // After a subtraction C means "no borrow", so it is set when a >= b unsigned: 5 - 5 sets it and
  // 0 - 1 clears it. 0x7FFFFFFF - 0xFFFFFFFF borrows and, as a positive minus a negative,
  // overflows to 0x80000000.
  const FlagCase subs[] = {
      {"5-5", 5, 5, 0, false, true, true, false},
      {"0-1", 0, 1, 0, true, false, false, false},
      {"0x80000000-1", 0x80000000, 1, 0, false, false, true, true},
      {"0x7FFFFFFF-0xFFFFFFFF", 0x7FFFFFFF, 0xFFFFFFFF, 0, true, false, false, true},
  };
  for (const auto& tc : subs) {
    arm_set_nzcv_sub(tc.a, tc.b, tc.a - tc.b);
    EXPECT_EQ(flags(), std::make_tuple(tc.n, tc.z, tc.c, tc.v)) << "sub " << tc.name;
  }
  const FlagCase sbcs[] = {
      {"5-5-borrow", 5, 5, 0, true, false, false, false},  // 5 - 5 - 1 = -1
      {"5-5-noborrow", 5, 5, 1, false, true, true, false},
      {"0-0-borrow", 0, 0, 0, true, false, false, false},
      {"0x80000000-0-borrow", 0x80000000, 0, 0, false, false, true, true},
  };
  for (const auto& tc : sbcs) {
    // A clear carry takes away one more. For 0x80000000 - 0 with carry_in 0 the result is
    // 0x7FFFFFFF: no borrow, so C is set, and the sign flipped, so V is set too.
    arm_set_nzcv_sbc(tc.a, tc.b, tc.carry_in, tc.a - tc.b - (1 - tc.carry_in));
    EXPECT_EQ(flags(), std::make_tuple(tc.n, tc.z, tc.c, tc.v)) << "sbc " << tc.name;
  }
}

// A branch right after a compare may test the compare's operands instead of
// the stored flags: every condition must answer the same, at the carry,
// overflow, zero and sign edges and for a seeded spread of operands.
TEST_F(ArmCpuTest, ConditionsFromCompareOperandsMatchTheStoredFlags) {
  // Ten edge values paired with each other give 100 pairs, and the seeded loop adds 2000 more.
  std::vector<std::pair<uint32_t, uint32_t>> operands;
  const uint32_t edges[] = {0, 1, 2, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001,
                            0xFFFFFFFE, 0xFFFFFFFF, 0x30};
  for (const uint32_t a : edges) {
    for (const uint32_t b : edges) operands.emplace_back(a, b);
  }
  uint32_t seed = 0x1234567u;
  // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The fixed seed makes its
  // sequence of values repeatable.
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // Shifting by 0 to 31 spreads the second operand over small and large magnitudes. The mask keeps
  // the shift below the 32-bit width, beyond which it would be undefined.
  for (int i = 0; i < 2000; ++i) operands.emplace_back(next(), next() >> (next() & 31));
  for (const auto& [a, b] : operands) {
    for (uint32_t cond = 0; cond < 16; ++cond) {
      // The flags before the compare must not matter.
      g_cpu.cpsr = 0x1Fu | (next() & 0xF0000000u);
      // The setter has to run before arm_cond_passes, which reads cpsr. The other side of the
      // comparison gets the operands and the result as arguments.
      arm_set_nzcv_sub(a, b, a - b);
      EXPECT_EQ(arm_cond_after_sub(cond, a, b, a - b), arm_cond_passes(cond))
          << std::hex << "sub " << a << ", " << b << " cond " << cond;
      // Fresh random flags, so what the subtraction stored cannot help the addition check to pass.
      g_cpu.cpsr = 0x1Fu | (next() & 0xF0000000u);
      arm_set_nzcv_add(a, b, a + b);
      EXPECT_EQ(arm_cond_after_add(cond, a, b, a + b), arm_cond_passes(cond))
          << std::hex << "add " << a << ", " << b << " cond " << cond;
    }
  }
}

TEST_F(ArmCpuTest, LogicalSettersLeaveOtherFlags) {
  // C and V start set. arm_set_nz(0) raises Z and leaves both; arm_set_nzc_logic then sets N,
  // clears Z, takes C from its second argument and still leaves V.
  set_flags(false, false, true, true);
  arm_set_nz(0);
  EXPECT_EQ(g_cpu.cpsr & 0xF0000000, kFlagZ | kFlagC | kFlagV);
  arm_set_nzc_logic(0x80000000, 0);
  EXPECT_EQ(g_cpu.cpsr & 0xF0000000, kFlagN | kFlagV);
}

TEST_F(ArmCpuTest, MsrFieldMasksAndUserRestriction) {
  // Each of the four field bits selects one byte of the status word, lowest bit for lowest byte.
  EXPECT_EQ(msr_field_mask(0x1), 0x000000FFu);
  EXPECT_EQ(msr_field_mask(0x2), 0x0000FF00u);
  EXPECT_EQ(msr_field_mask(0x4), 0x00FF0000u);
  EXPECT_EQ(msr_field_mask(0x8), 0xFF000000u);
  EXPECT_EQ(msr_field_mask(0xF), 0xFFFFFFFFu);

  g_cpu.cpsr = kModeUser;
  // 0xD3 asks for Supervisor mode through the control byte. In User mode that byte is ignored, so
  // nothing changes; with mask 0x9 below, just the flags from the top byte get through.
  runtime_msr_cpsr(0xD3, 0x1);
  EXPECT_EQ(g_cpu.cpsr, kModeUser);
  runtime_msr_cpsr(0xF00000D3, 0x9);
  EXPECT_EQ(g_cpu.cpsr, 0xF0000000u | kModeUser);

  g_cpu.cpsr = kModeSystem;
  runtime_msr_cpsr(0x12345600 | kModeSystem, 0x6);  // x and s fields: reserved bits only
  EXPECT_EQ(g_cpu.cpsr, kModeSystem);
  // Even with all fields selected, bits 8 to 27 of the value are dropped; the four flags and the
  // control byte remain.
  runtime_msr_cpsr(0xFFFFFF00 | kModeSystem, 0xF);
  EXPECT_EQ(g_cpu.cpsr, 0xF0000000u | kModeSystem);
}

TEST_F(ArmCpuTest, BankSwitchAcrossAllBanks) {
  const uint32_t modes[] = {kModeSystem, kModeFiq, kModeIrq, kModeSupervisor, kModeAbort,
                            kModeUndefined};
  // Give every mode its own R13/R14 by visiting each once.
  g_cpu.cpsr = kModeSystem;
  // R8 to R12 are shared by the modes other than FIQ. These values must come back after FIQ has
  // used its own set.
  for (int i = 8; i <= 12; ++i) g_cpu.R[i] = 0x100 + i;
  for (uint32_t mode : modes) {
    // The switch saves the outgoing mode's R13 and R14 and loads the incoming ones, so the new
    // values have to be written after it, not before.
    runtime_msr_cpsr(mode, 0x1);
    ASSERT_EQ(g_cpu.cpsr & kModeMask, mode);
    g_cpu.R[13] = 0x1300 + mode;
    g_cpu.R[14] = 0x1400 + mode;
    if (mode == kModeFiq) {
      for (int i = 8; i <= 12; ++i) g_cpu.R[i] = 0xF00 + i;
    }
  }
  // Leaving the last mode stores its R13 and R14 in its bank. The second pass can then check that
  // no mode overwrote another's values.
  runtime_msr_cpsr(kModeSystem, 0x1);
  for (int i = 8; i <= 12; ++i) EXPECT_EQ(g_cpu.R[i], 0x100u + i) << "user r" << i;
  for (uint32_t mode : modes) {
    runtime_msr_cpsr(mode, 0x1);
    EXPECT_EQ(g_cpu.R[13], 0x1300 + mode) << std::hex << mode;
    EXPECT_EQ(g_cpu.R[14], 0x1400 + mode) << std::hex << mode;
    for (int i = 8; i <= 12; ++i) {
      EXPECT_EQ(g_cpu.R[i], (mode == kModeFiq ? 0xF00u : 0x100u) + i) << std::hex << mode;
    }
  }
  // While a mode is active its R13 lives in R[13], so the test returns to System before reading
  // the exception banks directly. Index 0 of fiq_r8_r12 is R8.
  runtime_msr_cpsr(kModeSystem, 0x1);
  EXPECT_EQ(g_cpu.fiq_r8_r12[0], 0xF08u);
  EXPECT_EQ(g_cpu.banked_r13[1], 0x1300u + kModeFiq);
  EXPECT_EQ(g_cpu.banked_r13[5], 0x1300u + kModeUndefined);
}

TEST_F(ArmCpuTest, IrqToSupervisorKeepsR8ToR12AndUserToSystemTouchesNoBank) {
  g_cpu.cpsr = kModeIrq;
  g_cpu.R[8] = 0x88;
  g_cpu.R[13] = 0xAAAA;
  g_cpu.R[14] = 0xBBBB;
  // Slot 3 belongs to Supervisor and slot 2 to IRQ. The switch must store the live pair in 2 and
  // load the pair from 3.
  g_cpu.banked_r13[3] = 0x5555;
  g_cpu.banked_r14[3] = 0x6666;
  runtime_msr_cpsr(kModeSupervisor, 0x1);
  EXPECT_EQ(g_cpu.banked_r13[2], 0xAAAAu);
  EXPECT_EQ(g_cpu.banked_r14[2], 0xBBBBu);
  EXPECT_EQ(g_cpu.R[13], 0x5555u);
  EXPECT_EQ(g_cpu.R[14], 0x6666u);
  EXPECT_EQ(g_cpu.R[8], 0x88u);

  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.cpsr = kModeUser;
  g_cpu.R[13] = 0x1234;
  runtime_msr_cpsr(kModeSystem, 0x8);  // flags field only: no mode change in User
  EXPECT_EQ(g_cpu.cpsr & kModeMask, kModeUser);
  g_cpu.cpsr = kModeSystem;
  // User and System share bank 0, so R13 stays live and nothing is saved: banked_r13[0] keeps its
  // 0 and does not become 0x1234.
  runtime_msr_cpsr(kModeUser, 0x1);
  EXPECT_EQ(g_cpu.R[13], 0x1234u);
  EXPECT_EQ(g_cpu.banked_r13[0], 0u);
}

TEST_F(ArmCpuTest, SpsrAccessAndRestore) {
  g_cpu.cpsr = kModeSystem;
  // System has no SPSR, yet slot 0 exists in the array. The marker shows that neither the write
  // nor the restore below uses it.
  g_cpu.spsr[0] = 0xCAFE;
  EXPECT_EQ(runtime_mrs_spsr(), kModeSystem) << "a mode without an SPSR reads CPSR";
  runtime_msr_spsr(0xFFFFFFFF, 0xF);
  EXPECT_EQ(g_cpu.spsr[0], 0xCAFEu);
  runtime_restore_cpsr_from_spsr();
  EXPECT_EQ(g_cpu.cpsr, kModeSystem);

  g_cpu.cpsr = kModeIrq;
  // Mask 0x9 covers the flags byte and the control byte, which holds both the T bit and the mode.
  runtime_msr_spsr(0xF0000000 | kFlagT | kModeUser, 0x9);
  EXPECT_EQ(g_cpu.spsr[2], 0xF0000000u | kFlagT | kModeUser);
  EXPECT_EQ(runtime_mrs_spsr(), g_cpu.spsr[2]);
  EXPECT_EQ(runtime_mrs_cpsr(), kModeIrq);

  g_cpu.R[13] = 0x03007FA0;
  g_cpu.R[14] = 0x08000124;
  g_cpu.banked_r13[0] = 0x03007F00;
  g_cpu.R[15] = 0x18;
  // Restoring also changes mode from IRQ to User, so it must swap banks: the IRQ pair goes to slot
  // 2 and slot 0 is loaded into R13.
  runtime_restore_cpsr_from_spsr();
  EXPECT_EQ(g_cpu.cpsr, 0xF0000000u | kFlagT | kModeUser);
  EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
  EXPECT_EQ(g_cpu.banked_r13[2], 0x03007FA0u);
  EXPECT_EQ(g_cpu.banked_r14[2], 0x08000124u);
  EXPECT_EQ(g_cpu.R[15], 0x18u) << "R15 is not touched";
}

// An SPSR may hold reserved bits (MSR SPSR stores all 32); a return copies
// only the bits the CPSR implements.
TEST_F(ArmCpuTest, ReturnsFromSpsrDropTheReservedBits) {
  for (const bool with_jump : {false, true}) {
    SCOPED_TRACE(with_jump ? "runtime_exception_return" : "runtime_restore_cpsr_from_spsr");
    // The mode is set again on each pass because the previous one ended in System, where an SPSR
    // write has no effect.
    g_cpu.cpsr = kModeSupervisor;
    runtime_msr_spsr(0x0FFFFF00u | kFlagN | kModeSystem, 0xF);
    EXPECT_EQ(g_cpu.spsr[3], 0x0FFFFF00u | kFlagN | kModeSystem);
    if (with_jump) {
      runtime_exception_return(0x08000100);
      EXPECT_EQ(g_cpu.R[15], 0x08000100u);
    } else {
      runtime_restore_cpsr_from_spsr();
    }
    EXPECT_EQ(g_cpu.cpsr, kFlagN | kModeSystem);
    EXPECT_EQ(runtime_mrs_cpsr(), kFlagN | kModeSystem);
  }
}

TEST_F(ArmCpuTest, UserRegisterView) {
  g_cpu.cpsr = kModeIrq;
  g_cpu.R[13] = 0x1111;
  g_cpu.banked_r13[0] = 0x2222;
  // In IRQ mode the User R13 sits in bank 0, so the read must bypass the live R[13]. In System,
  // below, the live register is the User one and 0x1111 is returned.
  EXPECT_EQ(runtime_read_user_reg(13), 0x2222u);
  runtime_write_user_reg(14, 0x3333);
  EXPECT_EQ(g_cpu.banked_r14[0], 0x3333u);
  EXPECT_EQ(runtime_read_user_reg(13 + 16), 0x2222u) << "register number mod 16";

  g_cpu.cpsr = kModeSystem;
  EXPECT_EQ(runtime_read_user_reg(13), 0x1111u);

  g_cpu.cpsr = kModeFiq;
  g_cpu.R[9] = 0x99;
  // user_r8_r12 is indexed by register number minus 8: R9 is entry 1 and R12 is entry 4. It holds
  // the User values while FIQ has its own in R.
  g_cpu.user_r8_r12[1] = 0x77;
  EXPECT_EQ(runtime_read_user_reg(9), 0x77u);
  runtime_write_user_reg(12, 0x55);
  EXPECT_EQ(g_cpu.user_r8_r12[4], 0x55u);
  g_cpu.R[15] = 0x08000000;
  EXPECT_EQ(runtime_read_user_reg(15), 0x08000000u);
}

TEST(ArmCpuBanks, BankTableIncludingInvalidModes) {
  EXPECT_EQ(bank_of(kModeUser), 0u);
  EXPECT_EQ(bank_of(kModeSystem), 0u);
  EXPECT_EQ(bank_of(kModeFiq), 1u);
  EXPECT_EQ(bank_of(kModeIrq), 2u);
  EXPECT_EQ(bank_of(kModeSupervisor), 3u);
  EXPECT_EQ(bank_of(kModeAbort), 4u);
  EXPECT_EQ(bank_of(kModeUndefined), 5u);
  // Mode numbers without a bank of their own fall back to 0, which keeps the result usable as an
  // index into the bank arrays.
  for (uint32_t mode : {0x00u, 0x0Fu, 0x14u, 0x16u, 0x18u, 0x1Au, 0x1Cu}) EXPECT_EQ(bank_of(mode), 0u);
}

}  // namespace
