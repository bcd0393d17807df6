/*
 * Runs single ARM and Thumb instructions through an interpreter and compares the result code,
 * cycle count, registers, banked registers and memory with hand-worked values. Many tests are
 * tables handed to run_cases, which derives the expected state from the prepared one, so a case
 * lists just what changes. The others call Interpreter::step or its static helpers directly, to
 * look at the calls the bus received or at behaviour with no opcode of its own. The order within a
 * case matters: setup, then R15, then the snapshot, then the step. The last test repeats
 * status-register transfers through the runtime's helpers on the global g_cpu and compares both
 * outcomes.
 */
#include "armv4t/interpreter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "armv4t/decoder.h"
#include "flat_bus.h"
#include "runtime/arm_cpu.h"

using armv4t::CPUState;
using armv4t::Instr;
using armv4t::Interpreter;
using armv4t_test::FlatBus;

namespace {

// Condition flags at their CPSR positions, bits 31 to 28. They can be ORed with the control bits
// and a mode below to spell out a whole status word, as in kSys | N | V.
constexpr uint32_t N = 1u << 31, Z = 1u << 30, C = 1u << 29, V = 1u << 28;
constexpr uint32_t I = 1u << 7, F = 1u << 6, T = 1u << 5;
// Values of the five-bit mode field. In the banked arrays, slot 0 serves User and System, slot 1
// FIQ, slot 2 IRQ and slot 3 Supervisor; the expected values below rely on this numbering.
constexpr uint32_t kUsr = 0x10, kFiq = 0x11, kIrq = 0x12, kSvc = 0x13, kSys = 0x1F;
constexpr uint32_t kIwram = 0x03000000;  // code and data without wait states
// FlatBus charges wait states for code and data here, different for sequential and non-sequential
// accesses. A cycle count from this region therefore also shows which kind of fetch was asked for.
constexpr uint32_t kRom = 0x08000000;

// Writes the status word and nothing else: no register moves between banks. A case whose
// instruction changes mode must therefore list the swapped R8-R14 and bank slots itself.
void set_cpsr(CPUState& s, uint32_t psr) {
  s.cpsr = psr;
}

// Compares the bank slots as well as the visible registers, so a write that lands in the wrong
// mode's bank fails even when R0-R15 look right. EXPECT is used rather than ASSERT, so one run
// reports every difference.
void expect_same_state(const CPUState& want, const CPUState& got) {
  for (int r = 0; r < 16; ++r) EXPECT_EQ(got.R[r], want.R[r]) << "R" << r;
  EXPECT_EQ(got.cpsr, want.cpsr) << "cpsr";
  // Inactive slots count too, including the stale copy left in a slot whose registers are now
  // live. Expected states must leave such a copy as it was rather than clear it.
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(got.banked_r13[b], want.banked_r13[b]) << "banked_r13[" << b << "]";
    EXPECT_EQ(got.banked_r14[b], want.banked_r14[b]) << "banked_r14[" << b << "]";
    EXPECT_EQ(got.spsr[b], want.spsr[b]) << "spsr[" << b << "]";
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got.user_r8_r12[i], want.user_r8_r12[i]) << "user_r8_r12[" << i << "]";
    EXPECT_EQ(got.fiq_r8_r12[i], want.fiq_r8_r12[i]) << "fiq_r8_r12[" << i << "]";
  }
}

// A word expected in memory. run_cases reads it back with peek32, which leaves the bus log
// untouched. The mem helpers reuse the type for words to store before the step.
struct Word {
  uint32_t address;
  uint32_t value;
};

// One instruction from a prepared state. The expected state is the initial
// one with `changes` applied (R15 advanced by default when the result is 0);
// everything else must be left as it was.
struct Case {
  const char* name;
  bool thumb;
  // A Thumb opcode is cut to its low 16 bits before decoding; an ARM one uses all 32.
  uint32_t opcode;
  // May be empty, which leaves a zeroed register file with the CPSR run_cases chose. An R15
  // written here is lost, because run_cases sets it from pc afterwards.
  std::function<void(CPUState&, FlatBus&)> setup;
  // What step must return. In these tables 0 means go on to the next instruction, 1 a jump, 2 a
  // jump that also restored CPSR from SPSR, 3 a software interrupt and 4 an undefined instruction.
  uint8_t result;
  // Total for the instruction, including the wait states of the opcode fetch and of a pipeline
  // refill. Code in kIwram has no wait states, so counts there are the bare ones.
  uint32_t cycles;
  // Edits the expected state after the default R15 advance, so an R15 set here wins. Empty or
  // nullptr means nothing but R15 may differ.
  std::function<void(CPUState&)> changes;
  std::vector<Word> memory = {};  // words that must hold these values afterwards
  // Address used both for R15 and for decoding. Cases move it to test alignment of a PC operand,
  // cartridge timing or a fetch near a block boundary.
  uint32_t pc = kIwram;
};

// Each case gets a fresh state and bus, so cases can't affect each other and their order is free.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPUState s{};
    FlatBus bus;
    // Only a default: a setup that writes CPSR replaces the whole word. Thumb cases using regs or
    // mem must therefore pass T themselves, or they would run Thumb opcodes with the ARM state
    // bit.
    set_cpsr(s, kSys | (c.thumb ? T : 0));
    if (c.setup) c.setup(s, bus);
    s.R[15] = c.pc;
    const Instr in = c.thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(c.opcode), c.pc)
                             : armv4t::ArmDecoder::decode(c.opcode, c.pc);
    // Taken after setup and after R15 is set, so whatever the instruction should leave alone is
    // already right in the copy.
    CPUState want = s;
    // For the other result codes R15 stays at the instruction's own address unless changes says
    // otherwise. That is what the undefined and SWI cases expect.
    if (c.result == 0) want.R[15] = c.pc + (c.thumb ? 2 : 4);
    if (c.changes) c.changes(want);

    // A junk start value makes the check fail if step returns without writing the count.
    uint32_t cycles = 0xDEAD;
    const uint8_t result = Interpreter::step(s, bus, in, &cycles);
    EXPECT_EQ(result, c.result) << armv4t::format_ir(in);
    EXPECT_EQ(cycles, c.cycles) << armv4t::format_ir(in);
    expect_same_state(want, s);
    for (const Word& w : c.memory) {
      EXPECT_EQ(bus.peek32(w.address), w.value) << std::hex << "word at 0x" << w.address;
    }
  }
}

// Shorthands for setup lambdas.
auto regs(std::vector<std::pair<int, uint32_t>> values, uint32_t psr = kSys) {
  // Captured by copy, because the lambda is stored in the case table and runs after the argument
  // list is gone. The default psr is System mode in ARM state with clear flags.
  return [values, psr](CPUState& s, FlatBus&) {
    set_cpsr(s, psr);
    for (auto [r, v] : values) s.R[r] = v;
  };
}
auto sets(std::vector<std::pair<int, uint32_t>> values, uint32_t psr = 0) {
  return [values, psr](CPUState& s) {
    // Zero stands for "CPSR unchanged", so a case expecting untouched flags just omits the
    // argument. In "add without S leaves flags" the N and V from setup must survive this way.
    if (psr) set_cpsr(s, psr);
    for (auto [r, v] : values) s.R[r] = v;
  };
}

// For subtraction C means "no borrow": 5 - 5 sets it, 0 - 1 clears it. SBC takes one more off when
// C is clear, so 5 - 5 - 1 gives 0xFFFFFFFF with C clear and N set. Flags preset in setup are
// often the opposite of the expected ones, which shows that they are written and not merely left
// over.
TEST(Interpreter, DataProcessingArithmeticFlags) {
  run_cases({
      {"adds signed overflow", false, 0xE0910002, regs({{1, 0x7FFFFFFF}, {2, 1}}), 0, 1,
       sets({{0, 0x80000000}}, kSys | N | V)},
      {"adds unsigned carry to zero", false, 0xE0910002, regs({{1, 0xFFFFFFFF}, {2, 1}}), 0, 1,
       sets({{0, 0}}, kSys | Z | C)},
      {"subs borrow", false, 0xE0510002, regs({{1, 0}, {2, 1}}, kSys | C | V), 0, 1,
       sets({{0, 0xFFFFFFFF}}, kSys | N)},
      {"subs equal sets Z and C", false, 0xE0510002, regs({{1, 5}, {2, 5}}), 0, 1,
       sets({{0, 0}}, kSys | Z | C)},
      {"subs signed overflow", false, 0xE0510002, regs({{1, 0x80000000}, {2, 1}}), 0, 1,
       sets({{0, 0x7FFFFFFF}}, kSys | C | V)},
      {"adcs adds the carry", false, 0xE0B10002, regs({{1, 0xFFFFFFFF}, {2, 0}}, kSys | C), 0, 1,
       sets({{0, 0}}, kSys | Z | C)},
      {"sbcs without carry subtracts one more", false, 0xE0D10002, regs({{1, 5}, {2, 5}}), 0, 1,
       sets({{0, 0xFFFFFFFF}}, kSys | N)},
      {"rsbs from zero", false, 0xE2710000, regs({{1, 1}}), 0, 1,
       sets({{0, 0xFFFFFFFF}}, kSys | N)},
      {"rscs with carry", false, 0xE0F10002, regs({{1, 1}, {2, 3}}, kSys | C), 0, 1,
       sets({{0, 2}}, kSys | C)},
      {"cmn writes no register", false, 0xE1710002, regs({{1, 1}, {2, 0xFFFFFFFF}}), 0, 1,
       sets({}, kSys | Z | C)},
      {"add without S leaves flags", false, 0xE0810002,
       regs({{1, 0xFFFFFFFF}, {2, 1}}, kSys | N | V), 0, 1, sets({{0, 0}})},
      {"thumb neg", true, 0x4248, regs({{1, 1}}, kSys | T), 0, 1,
       sets({{0, 0xFFFFFFFF}}, kSys | T | N)},
      {"thumb neg of zero carries", true, 0x4248, regs({{1, 0}}, kSys | T), 0, 1,
       sets({{0, 0}}, kSys | T | Z | C)},
      {"thumb add immediate computes C", true, 0x1C48, regs({{1, 0x7FFFFFFF}}, kSys | T | C), 0, 1,
       sets({{0, 0x80000000}}, kSys | T | N | V)},
  });
}

// An immediate amount of 0 is special: LSL leaves value and carry alone, LSR and ASR mean 32, and
// ROR becomes RRX. RRX of 3 with C set gives 0x80000001, and the bit shifted out becomes the new
// C.
TEST(Interpreter, BarrelShifterEdges) {
  // A register amount counts by its low byte alone: 0x120 shifts by 32, so LSL of 1 gives 0 with C
  // taken from bit 0, while 0x100 acts as 0 and keeps value and carry. Rotation by 36 is rotation
  // by 4: 0x10 becomes 1, and C is the old bit 3, which is clear. Register shifts take a second
  // cycle, hence the count of 2.
  run_cases({
      {"lsl #0 keeps carry", false, 0xE1B00001, regs({{1, 0}}, kSys | C), 0, 1,
       sets({{0, 0}}, kSys | Z | C)},
      {"lsr #0 means 32", false, 0xE1B00021, regs({{1, 0x80000000}}), 0, 1,
       sets({{0, 0}}, kSys | Z | C)},
      {"asr #0 means 32", false, 0xE1B00041, regs({{1, 0x80000000}}), 0, 1,
       sets({{0, 0xFFFFFFFF}}, kSys | N | C)},
      {"rrx shifts the carry in", false, 0xE1B00061, regs({{1, 3}}, kSys | C), 0, 1,
       sets({{0, 0x80000001}}, kSys | N | C)},
      {"lsl by register 0x120 shifts by 32", false, 0xE1B00211, regs({{1, 1}, {2, 0x120}}), 0, 2,
       sets({{0, 0}}, kSys | Z | C)},
      {"lsl by 33 clears carry", false, 0xE1B00211, regs({{1, 1}, {2, 33}}, kSys | C), 0, 2,
       sets({{0, 0}}, kSys | Z)},
      {"lsl by register 0 keeps value and carry", false, 0xE1B00211,
       regs({{1, 0x80000000}, {2, 0x100}}, kSys | C), 0, 2, sets({{0, 0x80000000}}, kSys | N | C)},
      {"lsr by 32", false, 0xE1B00231, regs({{1, 0x80000000}, {2, 32}}), 0, 2,
       sets({{0, 0}}, kSys | Z | C)},
      {"lsr by 33", false, 0xE1B00231, regs({{1, 0x80000000}, {2, 33}}, kSys | C), 0, 2,
       sets({{0, 0}}, kSys | Z)},
      {"asr by 40 fills the sign", false, 0xE1B00251, regs({{1, 0x80000000}, {2, 40}}), 0, 2,
       sets({{0, 0xFFFFFFFF}}, kSys | N | C)},
      {"ror by 32 keeps value, carry bit 31", false, 0xE1B00271, regs({{1, 0x80000001}, {2, 32}}),
       0, 2, sets({{0, 0x80000001}}, kSys | N | C)},
      {"ror by 36 rotates by 4", false, 0xE1B00271, regs({{1, 0x10}, {2, 36}}, kSys | C), 0, 2,
       sets({{0, 1}}, kSys)},
      {"ror by register 0 keeps carry", false, 0xE1B00271, regs({{1, 0x80000001}, {2, 0}}), 0, 2,
       sets({{0, 0x80000001}}, kSys | N)},
      {"rotated immediate sets carry", false, 0xE3B004FF, regs({}), 0, 1,
       sets({{0, 0xFF000000}}, kSys | N | C)},
      {"unrotated immediate keeps carry", false, 0xE21100FF, regs({{1, 0x100}}, kSys | C), 0, 1,
       sets({{0, 0}}, kSys | Z | C)},
      {"logical keeps V", false, 0xE1310001, regs({{1, 7}}, kSys | V), 0, 1,
       sets({}, kSys | Z | V)},
      {"thumb lsr #0 means 32", true, 0x0808, regs({{1, 0x80000000}}, kSys | T), 0, 1,
       sets({{0, 0}}, kSys | T | Z | C)},
      {"thumb lsl by register costs a cycle", true, 0x4088, regs({{0, 3}, {1, 4}}, kSys | T), 0, 2,
       sets({{0, 0x30}}, kSys | T)},
      {"thumb ror by register", true, 0x41C8, regs({{0, 0x1}, {1, 1}}, kSys | T), 0, 2,
       sets({{0, 0x80000000}}, kSys | T | N | C)},
  });
}

// R15 as an operand is the instruction's address plus 8 in ARM, plus 12 when the shift amount
// comes from a register, and plus 4 in Thumb. The value depends on the decoded address, so several
// cases move pc off its default to tell an aligned from an unaligned reading.
TEST(Interpreter, ProgramCounterAsOperandAndDestination) {
  // With the shift amount read from R15 at kIwram + 4, the operand is 0x03000010; its low byte
  // 0x10 shifts 1 to bit 16. For Thumb at kIwram + 2 the PC reads as kIwram + 6: the high-register
  // add uses it as it is, while the PC-relative forms first round it down to kIwram + 4.
  run_cases({
      {"arm pc reads +8", false, 0xE28F0000, regs({}), 0, 1, sets({{0, kIwram + 8}})},
      {"arm pc reads +12 with a register shift", false, 0xE1A0021F, regs({{2, 0}}), 0, 2,
       sets({{0, kIwram + 12}})},
      {"pc as shift amount reads +12, low byte",
       false,
       0xE1A00F11,
       regs({{1, 1}}),
       0,
       2,
       sets({{0, 1u << 0x10}}),
       {},
       kIwram + 4},
      {"thumb add rd, pc, #imm aligns pc",
       true,
       0xA001,
       regs({}, kSys | T),
       0,
       1,
       sets({{0, kIwram + 8}}),
       {},
       kIwram + 2},
      {"thumb high add reads pc +4 unaligned",
       true,
       0x4478,
       regs({}, kSys | T),
       0,
       1,
       sets({{0, kIwram + 6}}),
       {},
       kIwram + 2},
      {"thumb pc-relative load aligns pc",
       true,
       0x4B01,
       [](CPUState& s, FlatBus& b) {
         set_cpsr(s, kSys | T);
         // The instruction sits at kIwram + 2, so its PC value rounds down to kIwram + 4, and the
         // offset of one word leads here. Without the rounding the address would be kIwram + 10.
         b.poke32(kIwram + 8, 0xCAFEF00D);
       },
       0,
       3,
       sets({{3, 0xCAFEF00D}}),
       {},
       kIwram + 2},
      {"mov pc clears bits 1-0 in ARM", false, 0xE1A0F000, regs({{0, kIwram + 0x103}}), 1, 3,
       sets({{15, kIwram + 0x100}})},
      {"thumb mov pc clears bit 0 only", true, 0x4687, regs({{0, kIwram + 0x107}}, kSys | T), 1, 3,
       sets({{15, kIwram + 0x106}})},
      {"movs pc in system mode sets flags", false, 0xE1B0F00E, regs({{14, 0x80000004}}, kSys | C),
       1, 3, sets({{15, 0x80000004}}, kSys | N | C)},
      {"thumb cmp pc sets flags in irq mode", true, 0x4587, regs({{0, kIwram + 4}}, kIrq | I | T),
       0, 1, sets({}, kIrq | I | T | Z | C)},
      {"arm test with destination 15 in fiq mode restores CPSR from SPSR", false, 0xE13FF000,
       [](CPUState& s, FlatBus&) {
         // TEQ with destination field 15 writes no register, yet in a mode with an SPSR it copies
         // that SPSR to CPSR. The result is still 0 and R15 advances, since there is no jump. The
         // clear Z in the SPSR differs from the one preset here, so a plain flag update can't pass
         // for a restore.
         set_cpsr(s, kFiq | Z);
         s.spsr[1] = C | kSys;
         s.R[8] = 0xF8;
         s.R[13] = 0xF13;
         // Distinct values in the user and FIQ copies of R8 and R13 show the exchange that leaving
         // FIQ mode requires.
         s.user_r8_r12[0] = 0x08;
         s.banked_r13[0] = 0x013;
       },
       0, 1,
       [](CPUState& s) {
         set_cpsr(s, C | kSys);
         // The user copies become visible and the FIQ ones go to their own slots. The user slots
         // keep their old contents, so they aren't mentioned here.
         s.R[8] = 0x08;
         s.fiq_r8_r12[0] = 0xF8;
         s.R[13] = 0x013;
         s.banked_r13[1] = 0xF13;
       }},
      {"subs pc, lr in irq mode drops the reserved bits of the SPSR", false, 0xE25EF004,
       [](CPUState& s, FlatBus&) {
         set_cpsr(s, kIrq | I);
         // The instruction subtracts 4, giving kIwram + 0x100, the usual way back from an
         // interrupt whose link register is 4 past the resume address.
         s.R[14] = kIwram + 0x104;
         // Bits 8 to 27 are filled with ones to show that the restore keeps just the flags and the
         // control byte: CPSR ends up as N | kSys.
         s.spsr[2] = N | 0x0FFFFF00 | kSys;
       },
       2, 3,
       [](CPUState& s) {
         set_cpsr(s, N | kSys);
         s.banked_r14[2] = kIwram + 0x104;
         // Slot 0 was never filled, so the link register that System mode brings back is zero.
         s.R[14] = 0;
         s.R[15] = kIwram + 0x100;
       }},
      {"arm test with destination 15 in system mode sets flags", false, 0xE13FF000,
       regs({{0, 0}}, kSys | Z), 0, 1, sets({}, kSys)},  // teq pc, r0: pc is non-zero
  });
}

// MOVS pc, lr from IRQ mode into Thumb code, checked step by step instead of through a table. The
// jump and the mode switch happen together: both R13 and R14 change banks and T comes from the
// SPSR. Slot 0 holds values unlike the IRQ ones, so a missed swap shows.
TEST(Interpreter, ExceptionReturnThroughDataProcessing) {
  CPUState s{};
  FlatBus bus;
  set_cpsr(s, kIrq | I);
  s.R[13] = 0x03007FA0;
  s.R[14] = kIwram + 0x201;  // returns to Thumb code: no alignment is applied
  s.banked_r13[0] = 0x03007F00;
  s.banked_r14[0] = 0x11111111;
  s.spsr[2] = Z | C | T | kSys;
  CPUState want = s;
  want.R[13] = 0x03007F00;
  want.R[14] = 0x11111111;
  // The IRQ registers must be saved to slot 2 before the System ones replace them; doing it the
  // other way round would lose them.
  want.banked_r13[2] = 0x03007FA0;
  want.banked_r14[2] = kIwram + 0x201;
  set_cpsr(want, Z | C | T | kSys);
  // Bit 0 survives here, whereas a plain ARM MOV to R15 clears bits 1 and 0.
  want.R[15] = kIwram + 0x201;
  uint32_t cycles = 0;
  s.R[15] = kIwram;
  EXPECT_EQ(Interpreter::step(s, bus, armv4t::ArmDecoder::decode(0xE1B0F00E, kIwram), &cycles), 2);
  EXPECT_EQ(cycles, 3u);
  expect_same_state(want, s);
}

// A failed condition costs one cycle plus the sequential fetch, whatever the instruction would
// have done: 1 + 5 = 6 for ARM cartridge code and 1 + 2 = 3 for Thumb. The condition is tested
// before the opcode's validity, so an undefined word whose condition fails is skipped with result
// 0. For SWI and undefined words R15 stays on the instruction; the exception entry is left to the
// caller.
TEST(Interpreter, ConditionsUndefinedAndSoftwareInterrupts) {
  run_cases({
      {"failed condition", false, 0x03A00001, regs({{0, 7}}), 0, 1, sets({})},
      {"failed condition in cartridge code",
       false,
       0x03A00001,
       regs({{0, 7}}),
       0,
       6,
       sets({}),
       {},
       kRom},
      {"condition nv never executes", false, 0xF3A00001, regs({}), 0, 1, sets({})},
      {"thumb failed branch in cartridge code",
       true,
       0xD0FE,
       regs({}, kSys | T),
       0,
       3,
       sets({}),
       {},
       kRom},
      {"undefined word", false, 0xE7F000F0, regs({}), 4, 1, sets({{15, kIwram}})},
      {"undefined word with failed condition is skipped", false, 0x07F000F0, regs({}), 0, 1,
       sets({})},
      {"thumb undefined", true, 0xE800, regs({}, kSys | T), 4, 1, sets({{15, kIwram}})},
      {"swi does nothing itself", false, 0xEF000005, regs({}), 3, 3, sets({{15, kIwram}})},
      {"thumb swi in cartridge code",
       true,
       0xDF05,
       regs({}, kSys | T),
       3,
       5,
       sets({{15, kRom}}),
       {},
       kRom},
  });

  // blx is reserved: nothing happens.
  Instr blx = armv4t::ArmDecoder::decode(0xE12FFF10, kIwram);
  // The decoder gets a BX word and the operation is then replaced by hand, so the case doesn't
  // depend on any encoding being decoded as BLX.
  blx.op = armv4t::IrOp::BLX;
  CPUState s{};
  set_cpsr(s, kSys);
  s.R[15] = kIwram;
  const CPUState before = s;
  FlatBus bus;
  uint32_t cycles = 0;
  // Code 5 reports the reserved operation. Unlike a skipped instruction it leaves R15 where it
  // was, as the comparison with the snapshot shows.
  EXPECT_EQ(Interpreter::step(s, bus, blx, &cycles), 5);
  EXPECT_EQ(cycles, 1u);
  expect_same_state(before, s);
  // A null cycle pointer is allowed.
  EXPECT_EQ(Interpreter::step(s, bus, armv4t::ArmDecoder::decode(0xE3A00001, kIwram), nullptr), 0);
  // Proves that the instruction really ran and wasn't dropped along with the cycle count.
  EXPECT_EQ(s.R[0], 1u);
}

// An ARM branch counts from its own address plus 8: an offset of 2 words gives 8 + 8 = 16. In
// cartridge code the cost is 3, plus 5 for the branch's own sequential fetch, plus a refill of 7 +
// 5 at the target, 20 in all. BX into Thumb cartridge code refills at Thumb rates instead: 3 + 5 +
// 4 + 2 = 14.
TEST(Interpreter, Branches) {
  // Thumb BL is two separate instructions joined through R14. The first leaves PC plus the high
  // offset there (kIwram + 4); the second, at kIwram + 2, adds 2 halfwords to reach kIwram + 8 and
  // leaves its own return address with bit 0 set, kIwram + 5. They can thus be stepped, and
  // interrupted, one at a time.
  run_cases({
      {"b", false, 0xEA000002, regs({}), 1, 3, sets({{15, kIwram + 16}})},
      {"bl links the next instruction", false, 0xEB000002, regs({}), 1, 3,
       sets({{14, kIwram + 4}, {15, kIwram + 16}})},
      {"bx to thumb", false, 0xE12FFF10, regs({{0, kIwram + 0x101}}), 1, 3,
       sets({{15, kIwram + 0x100}}, kSys | T)},
      {"bx pc stays in ARM at +8", false, 0xE12FFF1F, regs({}), 1, 3, sets({{15, kIwram + 8}})},
      {"thumb bx pc goes to ARM at +4", true, 0x4778, regs({}, kSys | T), 1, 3,
       sets({{15, kIwram + 4}}, kSys)},
      {"thumb bl first half", true, 0xF000, regs({}, kSys | T), 0, 1, sets({{14, kIwram + 4}})},
      {"thumb bl second half",
       true,
       0xF802,
       regs({{14, kIwram + 4}}, kSys | T),
       1,
       3,
       sets({{14, kIwram + 5}, {15, kIwram + 8}}),
       {},
       kIwram + 2},
      {"thumb conditional branch taken", true, 0xD1FE, regs({}, kSys | T), 1, 3,
       sets({{15, kIwram}})},
      {"b in cartridge code refills from the target",
       false,
       0xEAFFFFFE,
       regs({}),
       1,
       20,
       sets({{15, kRom}}),
       {},
       kRom},
      {"bx to thumb cartridge code",
       false,
       0xE12FFF10,
       regs({{0, kRom + 0x101}}),
       1,
       14,
       sets({{15, kRom + 0x100}}, kSys | T),
       {},
       kRom},
  });
}

// Covers addressing, alignment, writeback order and timing of single loads and stores. A
// misaligned LDR reads the aligned word and rotates it: 0x11223344 at offset 1 becomes 0x44112233.
// LDRH does the same with its halfword, 0x3344 giving 0x44000033, while LDRSH at an odd address
// turns into a signed byte load.
TEST(Interpreter, SingleTransfers) {
  const auto mem = [](std::vector<std::pair<int, uint32_t>> r, std::vector<Word> words,
                      uint32_t psr = kSys) {
    return [r, words, psr](CPUState& s, FlatBus& b) {
      set_cpsr(s, psr);
      for (auto [n, v] : r) s.R[n] = v;
      // poke32 writes the bytes without adding to the bus log, so prepared memory doesn't look
      // like an access of the instruction.
      for (auto w : words) b.poke32(w.address, w.value);
    };
  };
  // Word-aligned, so the low two bits of A + 1, A + 2 and so on are exactly the misalignment under
  // test.
  const uint32_t A = kIwram + 0x100;
  // A load takes 1 cycle, the data access, 1 internal cycle and then a non-sequential fetch: from
  // cartridge code and data that is 1 + 8 + 1 + 7 = 17. Loading R15 adds a refill: 5 + 7 + 7 + 5 =
  // 24. On writeback the loaded value wins over the new base, and a store of the base uses its old
  // value. In the RRX case the offset is 0x80000000, and adding it to A + 0x80000000 wraps back to
  // A.
  run_cases({
      {"ldr aligned", false, 0xE5910000, mem({{1, A}}, {{A, 0x11223344}}), 0, 3,
       sets({{0, 0x11223344}})},
      {"ldr offset 1 rotates by 8", false, 0xE5910000, mem({{1, A + 1}}, {{A, 0x11223344}}), 0, 3,
       sets({{0, 0x44112233}})},
      {"ldr offset 2 rotates by 16", false, 0xE5910002, mem({{1, A}}, {{A, 0x11223344}}), 0, 3,
       sets({{0, 0x33441122}})},
      {"ldrh odd returns the rotated halfword", false, 0xE1D100B0,
       mem({{1, A + 1}}, {{A, 0x11223344}}), 0, 3, sets({{0, 0x44000033}})},
      {"ldrsh odd sign-extends the byte", false, 0xE1D100F0, mem({{1, A + 1}}, {{A, 0x00008344}}),
       0, 3, sets({{0, 0xFFFFFF83}})},
      {"ldrsh aligned", false, 0xE1D100F0, mem({{1, A}}, {{A, 0x00008344}}), 0, 3,
       sets({{0, 0xFFFF8344}})},
      {"ldrsb", false, 0xE1D100D1, mem({{1, A}}, {{A, 0x00008000}}), 0, 3, sets({{0, 0xFFFFFF80}})},
      {"ldrb", false, 0xE5D10003, mem({{1, A}}, {{A, 0x80FFFFFF}}), 0, 3, sets({{0, 0x80}})},
      {"str ignores the low address bits",
       false,
       0xE5810000,
       mem({{0, 0xAABBCCDD}, {1, A + 2}}, {}),
       0,
       2,
       sets({}),
       {{A, 0xAABBCCDD}}},
      {"strh clears bit 0",
       false,
       0xE1C100B0,
       mem({{0, 0xAABBCCDD}, {1, A + 1}}, {}),
       0,
       2,
       sets({}),
       {{A, 0x0000CCDD}}},
      {"strb", false, 0xE5C10001, mem({{0, 0x1EE}, {1, A}}, {}), 0, 2, sets({}), {{A, 0xEE00}}},
      {"str pc stores +12",
       false,
       0xE581F000,
       mem({{1, A}}, {}),
       0,
       2,
       sets({}),
       {{A, kIwram + 12}}},
      {"post-indexed load writes back", false, 0xE4910004, mem({{1, A}}, {{A, 9}}), 0, 3,
       sets({{0, 9}, {1, A + 4}})},
      {"pre-indexed negative with writeback", false, 0xE5310004, mem({{1, A + 4}}, {{A, 9}}), 0, 3,
       sets({{0, 9}, {1, A}})},
      {"load into the base keeps the loaded value", false, 0xE4911004, mem({{1, A}}, {{A, 9}}), 0,
       3, sets({{1, 9}})},
      {"store of the base stores its old value",
       false,
       0xE4811004,
       mem({{1, A}}, {}),
       0,
       2,
       sets({{1, A + 4}}),
       {{A, A}}},
      {"register offset with lsl", false, 0xE7910102, mem({{1, A}, {2, 2}}, {{A + 8, 5}}), 0, 3,
       sets({{0, 5}})},
      {"register offset rrx", false, 0xE7910062,
       mem({{1, A + 0x80000000}, {2, 0}}, {{A, 5}}, kSys | C), 0, 3, sets({{0, 5}})},
      {"register offset lsr #32 is zero", false, 0xE7910022,
       mem({{1, A}, {2, 0x80000000}}, {{A, 5}}), 0, 3, sets({{0, 5}})},
      {"ldr pc", false, 0xE591F000, mem({{1, A}}, {{A, kIwram + 0x203}}), 1, 5,
       sets({{15, kIwram + 0x200}})},
      {"thumb register offset store",
       true,
       0x5088,
       mem({{0, 7}, {1, A}, {2, 4}}, {}, kSys | T),
       0,
       2,
       sets({}),
       {{A + 4, 7}}},
      {"thumb sp-relative load", true, 0x9801, mem({{13, A}}, {{A + 4, 0x77}}, kSys | T), 0, 3,
       sets({{0, 0x77}})},
      // Timing against slower memory and cartridge code.
      {"load from ewram", false, 0xE5910000, mem({{1, 0x02000000}}, {}), 0, 6, sets({{0, 0}})},
      {"load in cartridge code",
       false,
       0xE5910000,
       mem({{1, A}}, {}),
       0,
       10,
       sets({{0, 0}}),
       {},
       kRom},
      {"load of cartridge data",
       false,
       0xE5910000,
       mem({{1, kRom + 0x40}}, {}),
       0,
       17,
       sets({{0, 0}}),
       {},
       kRom},
      {"thumb pc-relative load of cartridge data",
       true,
       0x4B01,
       mem({}, {}, kSys | T),
       0,
       14,
       sets({}),
       {},
       kRom},
      {"ldr pc in cartridge code",
       false,
       0xE591F000,
       mem({{1, A}}, {{A, kRom + 0x100}}),
       1,
       24,
       sets({{15, kRom + 0x100}}),
       {},
       kRom},
      {"mov pc in cartridge code",
       false,
       0xE1A0F000,
       mem({{0, kRom + 0x100}}, {}),
       1,
       20,
       sets({{15, kRom + 0x100}}),
       {},
       kRom},
  });
}

// Shows which part of an instruction's time is offered to the prefetch buffer, by recording the
// arguments of prefetch_stall. Code runs from the cartridge; accesses to cartridge data, and
// instructions that load or compute R15, ask nothing.
TEST(Interpreter, PrefetchAdjustmentOfDataPhases) {
  struct Case {
    const char* name;
    bool thumb;
    uint32_t opcode;
    uint32_t address;  // in r1 (ldr/str, ldm, swp base) or the thumb destination value
    // Cycle counts handed to prefetch_stall, in call order. SWP makes two calls because its read,
    // with the internal cycle, and its write are offered separately.
    std::vector<int32_t> queries;
    uint32_t cycles;  // with one cycle saved per query
  };
  // For LDR from work RAM: 1 cycle, 2 offered and reduced to 1, then a fetch of 7, which makes 9.
  // SWP takes 4 + 5 - 2 = 7. The pops read address 0, which holds zero, so they jump to a region
  // without fetch waits and the refill adds nothing: 5 + 5 = 10 in ARM and 5 + 2 = 7 in Thumb.
  const Case cases[] = {
      {"ldr asks about data plus the internal cycle", false, 0xE5910000, kIwram, {2}, 9},
      {"str asks about the data phase", false, 0xE5810000, 0x02000000, {4}, 11},
      {"cartridge data is not adjusted", false, 0xE5910000, kRom, {}, 17},
      {"ldm asks once about the whole block", false, 0xE8910003, kIwram, {3}, 10},
      // A block load of R15 fetches its next opcode in sequence before the
      // access (sp is 0 here), and the refill throws away what the buffer
      // fetched meanwhile.
      {"ldm of pc is not adjusted and fetches in sequence", false, 0xE8BD8000, 0, {}, 10},
      {"thumb pop of pc is not adjusted", true, 0xBD00, 0, {}, 7},
      {"thumb pop of the empty list (pc alone) is not adjusted", true, 0xBC00, 0, {}, 7},
      {"swp asks about read and write", false, 0xE1010092, kIwram, {2, 1}, 7},
      {"mul is adjusted whatever the address", true, 0x4348, 0x100, {2}, 6},
      {"shift by register asks about its internal cycle", true, 0x4088, 0, {1}, 5},
      {"shift by register into pc does not", false, 0xE1A0F110, kRom, {}, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CPUState s{};
    set_cpsr(s, kSys | (c.thumb ? T : 0));
    s.R[0] = c.address;  // thumb mul multiplier
    // One value fills several roles. For the shift into R15 both registers hold kRom: R0 is the
    // value, and the low byte of R1 is 0, so the target is kRom itself.
    s.R[1] = c.address;
    s.R[15] = kRom;
    FlatBus bus;
    // One cycle off per query ties the two checks together: a query whose answer is ignored shows
    // up in the cycle total even if the list of queries is right.
    bus.prefetch_saving = 1;
    const Instr in = c.thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(c.opcode), kRom)
                             : armv4t::ArmDecoder::decode(c.opcode, kRom);
    uint32_t cycles = 0;
    Interpreter::step(s, bus, in, &cycles);
    EXPECT_EQ(bus.prefetch_queries, c.queries);
    EXPECT_EQ(cycles, c.cycles);
  }
}

TEST(Interpreter, OpcodeFetchAfterInternalCyclesAndAtBlockStarts) {
  // FlatBus cartridge fetches: ARM N 7 / S 5, Thumb N 4 / S 2 wait states.
  const auto regs = [](std::vector<std::pair<int, uint32_t>> r) {
    // Shadows the file-level helper on purpose of the cases below: CPSR isn't touched, so the T
    // bit that run_cases derives from the case stays in place.
    return [r](CPUState& s, FlatBus&) {
      for (auto [n, v] : r) s.R[n] = v;
    };
  };
  // ORs the flag in, which keeps T and the mode. The Thumb cases using it compute zero from zeroed
  // registers; the file-level sets would have needed the full status word for each instruction
  // set.
  const auto z_set = [](CPUState& s) { s.cpsr |= Z; };
  // The opcode fetched during an instruction lies two instructions ahead, so the boundary is met
  // early: ARM at 0x1FFF8 fetches 0x20000 and Thumb at 0x3FFFC fetches 0x40000, both charged as
  // non-sequential. One instruction to the side the fetch is sequential again. The branch lands on
  // 0x1FFFC, so its second refill fetch is 0x20000 and costs 7 instead of 5: 3 + 5 + 7 + 7.
  run_cases({
      {"shift by register: internal cycle and a non-sequential fetch",
       false,
       0xE1A00110,
       regs({{1, 1}}),
       0,
       1 + 1 + 7,
       {},
       {},
       kRom},
      {"shift by immediate: sequential fetch", false, 0xE1A00080, {}, 0, 1 + 5, {}, {}, kRom},
      {"shift by register into pc: the refill follows a sequential fetch",
       false,
       0xE1A0F110,
       regs({{0, kRom + 0x100}}),
       1,
       1 + 1 + 2 + 5 + 7 + 5,
       [](CPUState& s) { s.R[15] = kRom + 0x100; },
       {},
       kRom},
      {"thumb shift by register", true, 0x4088, {}, 0, 1 + 1 + 4, z_set, {}, kRom},
      {"thumb shift by register in work RAM", true, 0x4088, {}, 0, 2, z_set, {}, kIwram},
      {"arm fetch of a block's first word",
       false,
       0xE1A00000,
       {},
       0,
       1 + 7,
       {},
       {},
       kRom + 0x1FFF8},
      {"arm fetch just before it", false, 0xE1A00000, {}, 0, 1 + 5, {}, {}, kRom + 0x1FFF4},
      {"thumb fetch of a block's first halfword",
       true,
       0x0000,
       {},
       0,
       1 + 4,
       z_set,
       {},
       kRom + 0x3FFFC},
      {"thumb fetch just after it", true, 0x0000, {}, 0, 1 + 2, z_set, {}, kRom + 0x3FFFE},
      {"never condition at a block start", false, 0xF0000000, {}, 0, 1 + 7, {}, {}, kRom + 0x1FFF8},
      // The SWI's own fetch follows the rule too; the runtime charges the
      // same (runtime_swi_enter).
      {"arm swi fetching a block's first word",
       false,
       0xEF060000,
       {},
       3,
       3 + 7,
       {},
       {},
       kRom + 0x1FFF8},
      {"arm swi just before it", false, 0xEF060000, {}, 3, 3 + 5, {}, {}, kRom + 0x1FFF4},
      {"thumb swi fetching a block's first halfword",
       true,
       0xDF06,
       {},
       3,
       3 + 4,
       {},
       {},
       kRom + 0x3FFFC},
      {"thumb swi just after it", true, 0xDF06, {}, 3, 3 + 2, {}, {}, kRom + 0x3FFFE},
      {"branch whose second refill fetch starts a block",
       false,
       0xEA00003D,
       {},
       1,
       3 + 5 + 7 + 7,
       [](CPUState& s) { s.R[15] = kRom + 0x1FFFC; },
       {},
       kRom + 0x1FF00},
  });
}

// What the interpreter asks of the bus's prefetch buffer: the refill at a
// jump's target, the fetch after an instruction that goes on in straight flow
// (once its data phase is done), and a stop for a data access to the cartridge.
TEST(Interpreter, AsksThePrefetchBufferAboutEveryFetch) {
  struct Case {
    const char* name;
    uint32_t opcode;  // at kRom + 0x100, r0 = kIwram + 0x40, r2 = kRom + 0x300
    bool z;           // Z flag before
    // Targets passed to refill_wait, in order. An instruction that jumps must ask once, with the
    // final address, and then must not ask about a following fetch as well.
    std::vector<uint32_t> refills;
    // How often fetch_wait was called. It is a count, as the addresses themselves aren't checked
    // here.
    size_t fetch_after;
    int flushes;
  };
  // BEQ at kRom + 0x100 with an offset of 0x10 words goes to 0x100 + 8 + 0x40 = 0x148. When it
  // isn't taken, it counts as straight flow and asks about the next fetch instead.
  const Case cases[] = {
      {"taken branch within the cartridge", 0x0A000010, true, {kRom + 0x148}, 0, 0},  // beq
      {"branch not taken", 0x0A000010, false, {}, 1, 0},
      {"bx to work RAM", 0xE12FFF10, false, {kIwram + 0x40}, 0, 0},
      {"load into pc from work RAM", 0xE590F000, false, {kRom + 0x200}, 0, 0},  // ldr pc, [r0]
      {"plain data processing", 0xE1A01000, false, {}, 1, 0},
      {"load from the cartridge", 0xE5921000, false, {}, 1, 1},  // ldr r1, [r2]
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPUState s{};
    set_cpsr(s, kSys | (c.z ? Z : 0));
    // Serves both as a BX target, with bit 0 clear so the state stays ARM, and as the address from
    // which LDR takes its new R15.
    s.R[0] = kIwram + 0x40;
    // An address in the cartridge, so the data access through it must stop the prefetch buffer:
    // the one case with a flush.
    s.R[2] = kRom + 0x300;
    s.R[15] = kRom + 0x100;
    FlatBus bus;
    bus.poke32(kIwram + 0x40, kRom + 0x200);
    const Instr in = armv4t::ArmDecoder::decode(c.opcode, kRom + 0x100);
    uint32_t cycles = 0;
    Interpreter::step(s, bus, in, &cycles);
    EXPECT_EQ(bus.refills, c.refills);
    EXPECT_EQ(bus.fetch_after.size(), c.fetch_after);
    EXPECT_EQ(bus.prefetch_flushes, c.flushes);
  }
}

// Covers address order, writeback, empty lists and timing of LDM and STM. Registers go lowest
// number to lowest address whatever the direction. With n registers in work RAM, a load takes n +
// 2 cycles and a store n + 1; loading R15 as well adds 2.
TEST(Interpreter, BlockTransfers) {
  const uint32_t A = kIwram + 0x100;
  const auto mem = [](std::vector<std::pair<int, uint32_t>> r, std::vector<Word> words,
                      uint32_t psr = kSys) {
    return [r, words, psr](CPUState& s, FlatBus& b) {
      set_cpsr(s, psr);
      for (auto [n, v] : r) s.R[n] = v;
      for (auto w : words) b.poke32(w.address, w.value);
    };
  };
  // Writeback happens after the first store: a base that comes first in the list is stored with
  // its old value, a later one with its final value. An empty list transfers R15 alone but moves
  // the base by 64, as if 16 words had gone. The descending forms start from that lower end, so
  // STMDA from A + 64 writes to A + 4 and STMDB to A. LDM of three cartridge words costs 8 + 6 + 6
  // + 2 = 22.
  run_cases({
      {"stmia base first stores the old base",
       false,
       0xE8A00003,
       mem({{0, A}, {1, 11}}, {}),
       0,
       3,
       sets({{0, A + 8}}),
       {{A, A}, {A + 4, 11}}},
      {"stmia base second stores the final base",
       false,
       0xE8A10003,
       mem({{0, 10}, {1, A}}, {}),
       0,
       3,
       sets({{1, A + 8}}),
       {{A, 10}, {A + 4, A + 8}}},
      {"ldmia base in list keeps the loaded value", false, 0xE8B00003,
       mem({{0, A}}, {{A, 0x55}, {A + 4, 0x66}}), 0, 4, sets({{0, 0x55}, {1, 0x66}})},
      {"stmdb descends before",
       false,
       0xE92D000F,
       mem({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {13, A + 16}}, {}),
       0,
       5,
       sets({{13, A}}),
       {{A, 1}, {A + 4, 2}, {A + 8, 3}, {A + 12, 4}}},
      {"ldmda", false, 0xE8100006, mem({{0, A + 4}}, {{A, 1}, {A + 4, 2}}), 0, 4,
       sets({{1, 1}, {2, 2}})},
      {"ldmib with writeback", false, 0xE9B00002, mem({{0, A - 4}}, {{A, 7}}), 0, 3,
       sets({{0, A}, {1, 7}})},
      {"ldm ignores the low address bits", false, 0xE8900002, mem({{0, A + 3}}, {{A, 7}}), 0, 3,
       sets({{1, 7}})},
      {"ldm with pc", false, 0xE8BD8001, mem({{13, A}}, {{A, 5}, {A + 4, kIwram + 0x41}}), 1, 6,
       sets({{0, 5}, {13, A + 8}, {15, kIwram + 0x40}})},
      {"empty ldmia loads pc and moves the base by 64", false, 0xE8B00000,
       mem({{0, A}}, {{A, kIwram + 0x80}}), 1, 5, sets({{0, A + 64}, {15, kIwram + 0x80}})},
      {"empty stmia stores pc+12",
       false,
       0xE8A00000,
       mem({{0, A}}, {}),
       0,
       2,
       sets({{0, A + 64}}),
       {{A, kIwram + 12}}},
      {"empty stmib",
       false,
       0xE9A00000,
       mem({{0, A}}, {}),
       0,
       2,
       sets({{0, A + 64}}),
       {{A + 4, kIwram + 12}}},
      {"empty stmdb",
       false,
       0xE9200000,
       mem({{0, A + 64}}, {}),
       0,
       2,
       sets({{0, A}}),
       {{A, kIwram + 12}}},
      {"empty stmda",
       false,
       0xE8200000,
       mem({{0, A + 64}}, {}),
       0,
       2,
       sets({{0, A}}),
       {{A + 4, kIwram + 12}}},
      {"thumb empty stmia",
       true,
       0xC000,
       mem({{0, A}}, {}, kSys | T),
       0,
       2,
       sets({{0, A + 64}}),
       {{A, kIwram + 8}},
       kIwram + 2},
      {"thumb push",
       true,
       0xB510,
       mem({{4, 44}, {14, 0xE4}, {13, A + 8}}, {}, kSys | T),
       0,
       3,
       sets({{13, A}}),
       {{A, 44}, {A + 4, 0xE4}}},
      {"thumb pop pc clears bit 0", true, 0xBD10,
       mem({{13, A}}, {{A, 44}, {A + 4, kIwram + 0x21}}, kSys | T), 1, 6,
       sets({{4, 44}, {13, A + 8}, {15, kIwram + 0x20}})},
      {"thumb ldmia base in list: no writeback", true, 0xC803,
       mem({{0, A}}, {{A, 1}, {A + 4, 2}}, kSys | T), 0, 4, sets({{0, 1}, {1, 2}})},
      {"ldm from cartridge data: N then S accesses", false, 0xE890000E, mem({{0, kRom}}, {}), 0, 22,
       sets({})},
      {"stm to ewram", false, 0xE8800006, mem({{0, 0x02000000}}, {}), 0, 9, sets({})},
      {"ldm with S and pc in system mode is a plain jump", false, 0xE8D08000,
       mem({{0, A}}, {{A, kIwram + 0x40}}), 1, 5, sets({{15, kIwram + 0x40}})},
  });
}

// The ^ forms have two meanings. Without R15 in the list they transfer the user registers while
// the mode stays; with R15, or with an empty list, they load the mode's own registers and then
// restore CPSR from SPSR.
TEST(Interpreter, UserBankTransfersAndReturns) {
  const uint32_t A = kIwram + 0x100;
  run_cases({
      {"ldm ^ in irq mode fills the user r13 and r14", false, 0xE8D06000,
       [A](CPUState& s, FlatBus& b) {
         set_cpsr(s, kIrq | I);
         s.R[0] = A;
         // The IRQ mode's own R13 and R14 must keep these values; the loaded words belong in slot
         // 0.
         s.R[13] = 0xAAAA;
         s.R[14] = 0xBBBB;
         b.poke32(A, 0x1111);
         b.poke32(A + 4, 0x2222);
       },
       0, 4,
       [](CPUState& s) {
         s.banked_r13[0] = 0x1111;
         s.banked_r14[0] = 0x2222;
       }},
      {"stm ^ in fiq mode reads the user r8 and r13",
       false,
       0xE8C02100,
       [A](CPUState& s, FlatBus&) {
         set_cpsr(s, kFiq | I | F);
         s.R[0] = A;
         // This value and the one in R13 are the FIQ copies and must not reach memory. The user
         // copies, set just below, are the ones to be stored.
         s.R[8] = 0x8888;
         s.R[13] = 0xF1F1;
         s.user_r8_r12[0] = 0x1234;
         s.banked_r13[0] = 0x5678;
       },
       0,
       3,
       nullptr,
       {{A, 0x1234}, {A + 4, 0x5678}}},
      {"ldm ^ with pc returns and writes the base in the starting mode", false, 0xE8FD8001,
       [A](CPUState& s, FlatBus& b) {
         set_cpsr(s, kIrq | I);
         s.R[13] = A;
         s.R[14] = 0x5555;
         // Becomes the visible R13 after the return. Were the base written back after the mode
         // switch, it would overwrite this value instead of the IRQ stack pointer.
         s.banked_r13[0] = 0x03007F00;
         s.banked_r14[0] = 0x2222;
         s.spsr[2] = N | kSys;
         b.poke32(A, 0xAAAA);
         b.poke32(A + 4, kIwram + 0x301);
       },
       2, 6,
       [A](CPUState& s) {
         s.R[0] = 0xAAAA;
         // The written-back base, A plus two words, ends up in the IRQ slot because writeback
         // precedes the switch to System mode.
         s.banked_r13[2] = A + 8;
         s.banked_r14[2] = 0x5555;
         s.R[13] = 0x03007F00;
         s.R[14] = 0x2222;
         set_cpsr(s, N | kSys);
         // The loaded address ends in 1, but the restored state is ARM, so the low bits are
         // cleared.
         s.R[15] = kIwram + 0x300;
       }},
      {"empty ldm ^ returns after writing the base", false, 0xE8F00000,
       [A](CPUState& s, FlatBus& b) {
         set_cpsr(s, kSvc | I);
         s.R[0] = A;
         s.R[13] = 0x5D5D;
         // The return goes to Thumb code in User mode, so the loaded address kIwram + 0x11 loses
         // bit 0 and becomes kIwram + 0x10.
         s.spsr[3] = T | kUsr;
         b.poke32(A, kIwram + 0x11);
       },
       2, 5,
       [A](CPUState& s) {
         // R0 has no banked copy, so the base moved by 64 is still visible after the mode change.
         s.R[0] = A + 64;
         s.banked_r13[3] = 0x5D5D;
         s.R[13] = 0;
         set_cpsr(s, T | kUsr);
         s.R[15] = kIwram + 0x10;
       }},
  });
}

// SWP reads like LDR, with the word rotated for a misaligned address, but writes to the aligned
// address without rotating. It takes 2 cycles beyond its two accesses: 4 in work RAM, and 4 + 4 +
// 2 = 10 at 0x02000000.
TEST(Interpreter, Swap) {
  const uint32_t A = kIwram + 0x100;
  run_cases({
      {"swp unaligned reads rotated, writes aligned",
       false,
       0xE1020091,
       [A](CPUState& s, FlatBus& b) {
         s.R[1] = 0xDEADBEEF;
         s.R[2] = A + 1;
         b.poke32(A, 0x11223344);
       },
       0,
       4,
       sets({{0, 0x44112233}}),
       {{A, 0xDEADBEEF}}},
      {"swp with the same source and destination",
       false,
       0xE1021091,
       [A](CPUState& s, FlatBus& b) {
         // Source and destination are the same register, so the old value has to be stored before
         // the loaded one replaces it; memory must end up with this value.
         s.R[1] = 0xDEADBEEF;
         s.R[2] = A;
         b.poke32(A, 0x11223344);
       },
       0,
       4,
       sets({{1, 0x11223344}}),
       {{A, 0xDEADBEEF}}},
      {"swpb",
       false,
       0xE1420091,
       [A](CPUState& s, FlatBus& b) {
         // Wider than a byte, to show that SWPB stores just the low 8 bits: 0xFF replaces the 0x22
         // at A + 2 and the neighbouring bytes stay.
         s.R[1] = 0x1FF;
         s.R[2] = A + 2;
         b.poke32(A, 0x11223344);
       },
       0,
       4,
       sets({{0, 0x22}}),
       {{A, 0x11FF3344}}},
      {"swp in ewram", false, 0xE1020091, regs({{2, 0x02000000}}), 0, 10, sets({})},
  });
}

// The time depends on how many low bytes of the multiplier matter. MUL takes 1 + m cycles:
// 0xFFFFFF00 is a sign extension and gives m = 1, while 0x00012345 gives m = 3. Long forms and
// accumulation add a cycle each. The unsigned long forms don't shorten for leading ones, so there
// 0xFFFFFF00 gives m = 4 and a total of 6.
TEST(Interpreter, MultipliesAndTheirTiming) {
  // Long results use R0 for the low word and R1 for the high one. UMLAL adds 1 to 0x1FFFFFFFF, so
  // the carry must reach the high word: 0 and 2. N comes from bit 63, so UMULLS with product
  // 0x100000000 leaves it clear. Thumb MUL takes its multiplier from the old destination, 0x100,
  // which gives m = 2.
  run_cases({
      {"mul small multiplier", false, 0xE0000291, regs({{1, 3}, {2, 0xFFFFFF00}}), 0, 2,
       sets({{0, 0xFFFFFD00}})},
      {"mul three-byte multiplier", false, 0xE0000291, regs({{1, 3}, {2, 0x00012345}}), 0, 4,
       sets({{0, 0x000369CF}})},
      {"muls sets N Z, keeps C V", false, 0xE0100291, regs({{1, 0}, {2, 5}}, kSys | C | V), 0, 2,
       sets({{0, 0}}, kSys | Z | C | V)},
      {"mla", false, 0xE0201392, regs({{1, 10}, {2, 6}, {3, 7}}), 0, 3, sets({{0, 52}})},
      {"umull of all ones", false, 0xE0810392, regs({{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}), 0, 6,
       sets({{0, 1}, {1, 0xFFFFFFFE}})},
      {"umull with a multiplier of 0xFFFFFF00", false, 0xE0810392, regs({{2, 1}, {3, 0xFFFFFF00}}),
       0, 6, sets({{0, 0xFFFFFF00}, {1, 0}})},
      {"smull negative", false, 0xE0C10392, regs({{2, 0xFFFFFFFE}, {3, 3}}), 0, 3,
       sets({{0, 0xFFFFFFFA}, {1, 0xFFFFFFFF}})},
      {"smlals to zero", false, 0xE0F10392, regs({{0, 1}, {1, 0}, {2, 0xFFFFFFFF}, {3, 1}}), 0, 4,
       sets({{0, 0}, {1, 0}}, kSys | Z)},
      {"umlal carries into the high word", false, 0xE0A10392,
       regs({{0, 0xFFFFFFFF}, {1, 1}, {2, 1}, {3, 1}}), 0, 4, sets({{0, 0}, {1, 2}})},
      {"umulls sets N from bit 63", false, 0xE0910392, regs({{2, 0x80000000}, {3, 2}}), 0, 3,
       sets({{0, 0}, {1, 1}}, kSys)},
      {"smulls sets N from bit 63", false, 0xE0D10392, regs({{2, 0xFFFFFFFF}, {3, 1}}), 0, 3,
       sets({{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}, kSys | N)},
      {"thumb mul times the old destination", true, 0x4348, regs({{0, 0x100}, {1, 3}}, kSys | T), 0,
       3, sets({{0, 0x300}}, kSys | T)},
  });
}

// MRS and MSR, including the field mask, the modes without an SPSR and the register exchange on a
// mode change. A write to CPSR drops the reserved bits and, in User mode, affects the flags alone.
TEST(Interpreter, StatusRegisterTransfers) {
  run_cases({
      {"mrs cpsr", false, 0xE10F0000, regs({}, kSys | N | F), 0, 1, sets({{0, N | F | kSys}})},
      {"mrs spsr of the irq bank", false, 0xE14F0000,
       [](CPUState& s, FlatBus&) {
         set_cpsr(s, kIrq);
         s.spsr[2] = 0x2000003F;
       },
       0, 1, sets({{0, 0x2000003F}})},
      // Modes without an SPSR read CPSR in its place.
      {"mrs spsr in system mode reads cpsr", false, 0xE14F0000, regs({}, kSys | N | I), 0, 1,
       sets({{0, N | I | kSys}})},
      {"mrs spsr in user mode reads cpsr", false, 0xE14F0000, regs({}, kUsr | C), 0, 1,
       sets({{0, C | kUsr}})},
      // The top bit of the mode field stays set: a write of mode 0x02 leaves
      // IRQ mode (0x12), with the control bits written.
      {"msr cpsr_c cannot clear the top mode bit", false, 0xE121F000,
       regs({{0, 0x02}}, kIrq | I | F), 0, 1, sets({}, kIrq)},
      {"msr flags from an immediate", false, 0xE328F20F, regs({}), 0, 1,
       sets({}, kSys | N | Z | C | V)},
      {"msr cpsr_fc from user mode changes only the flags", false, 0xE129F000,
       regs({{0, 0xF00000D3}}, kUsr), 0, 1, sets({}, kUsr | N | Z | C | V)},
      {"msr spsr_fc merges the fields", false, 0xE169F000,
       [](CPUState& s, FlatBus&) {
         set_cpsr(s, kIrq);
         s.R[0] = 0xA00000D3;
         // The two middle bytes aren't selected by the fc mask, so they survive the merge: 0xA0
         // and 0xD3 go around them and give 0xA000FFD3. Bits that a CPSR write would drop are kept
         // in an SPSR.
         s.spsr[2] = 0x0000FF00;
       },
       0, 1, [](CPUState& s) { s.spsr[2] = 0xA000FFD3; }},
      // User and System mode have no SPSR: the write leaves slot 0 alone.
      {"msr spsr in system mode writes nothing", false, 0xE169F000, regs({{0, 0x10}}), 0, 1,
       nullptr},
      {"msr spsr in an invalid mode writes nothing", false, 0xE169F000, regs({{0, 0x10}}, 0x05),
       0, 1, nullptr},
      {"msr cpsr_fsxc drops the reserved bits", false, 0xE12FF000,
       regs({{0, N | 0x0FFFFF00 | I | kSys}}), 0, 1, sets({}, N | I | kSys)},
      {"msr cpsr_c from system to irq switches r13 and r14", false, 0xE121F000,
       [](CPUState& s, FlatBus&) {
         set_cpsr(s, Z | C | kSys);
         s.R[0] = 0x92;
         s.R[13] = 0xAAAA;
         s.R[14] = 0xBBBB;
         s.banked_r13[2] = 0xCCCC;
         s.banked_r14[2] = 0xDDDD;
       },
       0, 1,
       [](CPUState& s) {
         set_cpsr(s, Z | C | I | kIrq);
         s.R[13] = 0xCCCC;
         s.R[14] = 0xDDDD;
         // The System values go to slot 0, while slot 2 keeps the copies that have just become
         // live.
         s.banked_r13[0] = 0xAAAA;
         s.banked_r14[0] = 0xBBBB;
       }},
      {"msr cpsr_c from irq to fiq exchanges r8-r12", false, 0xE121F000,
       [](CPUState& s, FlatBus&) {
         set_cpsr(s, I | kIrq);
         s.R[0] = 0xD1;
         for (int i = 0; i < 5; ++i) {
           s.R[8 + i] = 8 + i;
           s.fiq_r8_r12[i] = 0xF8 + i;
         }
         s.R[13] = 0x1313;
         s.banked_r13[1] = 0xF13;
       },
       0, 1,
       [](CPUState& s) {
         set_cpsr(s, I | F | kFiq);
         for (int i = 0; i < 5; ++i) {
           s.user_r8_r12[i] = 8 + i;
           s.R[8 + i] = 0xF8 + i;
         }
         s.banked_r13[2] = 0x1313;
         s.R[13] = 0xF13;
         // The FIQ slot for R14 was left at zero, and so was the IRQ copy being saved.
         s.R[14] = 0;
       }},
      {"msr cpsr_c from system to user keeps the bank", false, 0xE121F000, regs({{0, 0x10}}), 0, 1,
       sets({}, kUsr)},
  });
}

// Checks the condition codes against a table for all 16 flag combinations, so no pairing of flags
// and condition is left to chance.
TEST(Interpreter, ConditionTable) {
  for (unsigned flags = 0; flags < 16; ++flags) {
    // Unpacks the index in CPSR order, N as the highest bit, so that shifting it left by 28 gives
    // the matching status word.
    const bool n = (flags >> 3) & 1, z = (flags >> 2) & 1, c = (flags >> 1) & 1, v = flags & 1;
    // Indexed by the condition's encoding, from EQ at 0 to the reserved code at 15, which must not
    // pass. Entries must stay in this order because the loop casts its index straight to Cond.
    const bool expected[16] = {z,    !z,      c,       !c,     n,      !n,           v,
                               !v,   c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v,
                               true, false};
    // Only N Z C V count: the control bits and the mode are set both ways.
    for (const uint32_t rest : {kSys, I | F | T | kIrq}) {
      const uint32_t psr = (flags << 28) | rest;
      for (unsigned cond = 0; cond < 16; ++cond) {
        EXPECT_EQ(Interpreter::cond_passes(static_cast<armv4t::Cond>(cond), psr), expected[cond])
            << "cond " << cond << " psr " << std::hex << psr;
      }
      // A value just past the four-bit range must be refused, not treated as code 0 or as
      // "always".
      EXPECT_FALSE(Interpreter::cond_passes(static_cast<armv4t::Cond>(16), psr));
    }
  }
}

TEST(Interpreter, ExceptionEntries) {
  // IRQ taken from Thumb code in system mode.
  CPUState s{};
  set_cpsr(s, N | T | kSys);
  s.R[13] = 0x03007F00;
  s.R[14] = 0x0800FFFF;
  s.banked_r13[2] = 0x03007FA0;
  CPUState want = s;
  // The address is that of the instruction to resume. The link register gets 4 more, 0x08000128,
  // so SUBS pc, lr, #4 returns to 0x08000124 whether ARM or Thumb code was interrupted.
  Interpreter::enter_irq(s, 0x08000124);
  want.banked_r13[0] = 0x03007F00;
  want.banked_r14[0] = 0x0800FFFF;
  want.spsr[2] = N | T | kSys;
  set_cpsr(want, N | I | kIrq);
  want.R[13] = 0x03007FA0;
  want.R[14] = 0x08000128;
  want.R[15] = 0x18;
  expect_same_state(want, s);

  // SWI from ARM user mode; F is kept.
  CPUState u{};
  set_cpsr(u, Z | F | kUsr);
  u.R[13] = 0x1000;
  u.banked_r13[3] = 0x03007FE0;
  // A stale link value. Entry must replace it in the visible R14 with the return address, while
  // the slot itself isn't touched: the expected state keeps 0x9999 there.
  u.banked_r14[3] = 0x9999;
  CPUState want_u = u;
  // Here the address goes into R14 unchanged, unlike the extra 4 on an IRQ, so a plain MOVS pc, lr
  // returns to it.
  Interpreter::enter_swi(u, 0x08000204, false);
  want_u.banked_r13[0] = 0x1000;
  want_u.spsr[3] = Z | F | kUsr;
  set_cpsr(want_u, Z | I | F | kSvc);
  want_u.R[13] = 0x03007FE0;
  want_u.R[14] = 0x08000204;
  want_u.R[15] = 8;
  expect_same_state(want_u, u);

  // An IRQ taken in FIQ mode also moves R8-R12 back to the shared bank.
  CPUState f{};
  set_cpsr(f, kFiq);
  for (int i = 0; i < 5; ++i) {
    // Different values in the two banks make the direction of the exchange visible: after the
    // entry, R8 must be 0x80 and the FIQ slot 0xF0.
    f.R[8 + i] = 0xF0 + i;
    f.user_r8_r12[i] = 0x80 + i;
  }
  Interpreter::enter_irq(f, 0x100);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f.R[8 + i], 0x80u + i);
    EXPECT_EQ(f.fiq_r8_r12[i], 0xF0u + i);
  }
  EXPECT_EQ(f.spsr[2], kFiq);
}

// The R15 value stored by a block transfer is the address plus 12 in ARM. In Thumb it is the
// address rounded down to a word plus 8, so instructions at 0x100 and 0x102 both store 0x108.
TEST(Interpreter, StmPcValueAndOperandReads) {
  Instr arm = armv4t::ArmDecoder::decode(0xE8800000, 0x08000100);
  Instr thumb_even = armv4t::ThumbDecoder::decode(0xC000, 0x08000100);
  Instr thumb_odd = armv4t::ThumbDecoder::decode(0xC000, 0x08000102);
  // R15 is left at zero here, so the values below can come only from the address held in the
  // decoded instruction.
  CPUState s{};
  s.R[3] = 33;
  EXPECT_EQ(armv4t::stm_pc_store_value(s, arm), 0x0800010Cu);
  EXPECT_EQ(armv4t::stm_pc_store_value(s, thumb_even), 0x08000108u);
  EXPECT_EQ(armv4t::stm_pc_store_value(s, thumb_odd), 0x08000108u);
  EXPECT_EQ(Interpreter::read_reg(s, 15, arm), 0x08000108u);
  EXPECT_EQ(Interpreter::read_reg(s, 15, thumb_odd), 0x08000106u);
  EXPECT_EQ(Interpreter::read_reg(s, 3, arm), 33u);
}

// The status-register transfers of translated code go through the runtime's
// helpers; from the same register file they must leave exactly what the
// interpreter leaves, or a block that runs once each way drifts apart.
TEST(Interpreter, StatusRegisterTransfersMatchTheRuntimeHelpers) {
  struct PsrCase {
    const char* name;
    uint32_t opcode;  // MRS/MSR with R0 as operand or destination
    uint32_t psr;
    uint32_t r0;
  };
  // Chosen where the two paths could most easily disagree: modes without an SPSR, invalid mode
  // numbers, reserved bits, partial field masks and a bank switch involving FIQ.
  const PsrCase cases[] = {
      {"mrs spsr in system mode", 0xE14F0000, kSys, 0},
      {"mrs spsr in user mode", 0xE14F0000, kUsr, 0},
      {"mrs spsr in irq mode", 0xE14F0000, kIrq, 0},
      {"msr spsr_fsxc in system mode", 0xE16FF000, kSys, 0xFFFFFFFF},
      {"msr spsr_fsxc in user mode", 0xE16FF000, kUsr, 0xFFFFFFFF},
      {"msr spsr_fsxc in an invalid mode", 0xE16FF000, 0x05, 0xFFFFFFFF},
      {"msr spsr_fsxc in supervisor mode", 0xE16FF000, kSvc, 0x0FF0F0D3},
      {"msr cpsr_fsxc with reserved bits", 0xE12FF000, kSys, N | 0x0FFFFF00 | kSys},
      {"msr cpsr_xs only", 0xE126F000, kSys, 0x12345600 | kSys},
      {"msr cpsr_fc from user mode", 0xE129F000, kUsr, Z | 0x0F000000 | kIrq},
      {"msr cpsr_c to an invalid mode", 0xE121F000, kIrq, 0x0A},
      {"msr cpsr_c from irq to fiq", 0xE121F000, kIrq, I | kFiq},
  };
  for (const PsrCase& c : cases) {
    SCOPED_TRACE(c.name);
    ArmCpuState start{};
    // Nearly every register and slot gets its own value, so one copied from the wrong place can't
    // match by accident. R0 and R15 are set apart since the cases and the decoder need given
    // values there.
    for (int r = 1; r < 15; ++r) start.R[r] = 0x100 + r;
    start.R[0] = c.r0;
    start.R[15] = kIwram;
    start.cpsr = c.psr;
    for (int b = 0; b < 6; ++b) {
      start.banked_r13[b] = 0x200 + b;
      start.banked_r14[b] = 0x300 + b;
      start.spsr[b] = 0x40000010u + b;
    }
    const Instr in = armv4t::ArmDecoder::decode(c.opcode, kIwram);

    CPUState interpreted = start;
    FlatBus bus;
    uint32_t cycles = 0;
    Interpreter::step(interpreted, bus, in, &cycles);

    // The helpers work on the global register file, so its contents are saved here and put back
    // before the first check. Other tests in the same process then see it unchanged.
    const ArmCpuState saved = g_cpu;
    g_cpu = start;
    // Resolves the operand by hand, as translated code would before calling a helper. For MRS the
    // value is computed but not used.
    const uint32_t value = in.op2.is_reg ? g_cpu.R[in.op2.rm & 15] : in.op2.imm;
    if (in.op == armv4t::IrOp::MRS) {
      g_cpu.R[in.rd & 15] = in.use_spsr ? runtime_mrs_spsr() : runtime_mrs_cpsr();
    } else if (in.use_spsr) {
      runtime_msr_spsr(value, in.psr_mask);
    } else {
      runtime_msr_cpsr(value, in.psr_mask);
    }
    // step moves R15 past the instruction while the helper calls stand for the transfer alone, so
    // the advance is added here to make the two files comparable.
    g_cpu.R[15] += 4;
    ArmCpuState helped = g_cpu;
    g_cpu = saved;

    EXPECT_EQ(interpreted.cpsr, helped.cpsr);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(interpreted.R[r], helped.R[r]) << "R" << r;
    for (int b = 0; b < 6; ++b) {
      EXPECT_EQ(interpreted.spsr[b], helped.spsr[b]) << "spsr[" << b << "]";
      EXPECT_EQ(interpreted.banked_r13[b], helped.banked_r13[b]) << "banked_r13[" << b << "]";
      EXPECT_EQ(interpreted.banked_r14[b], helped.banked_r14[b]) << "banked_r14[" << b << "]";
    }
    // Compared as raw bytes, so a failure says that the bank differs but not in which register.
    EXPECT_EQ(std::memcmp(interpreted.fiq_r8_r12, helped.fiq_r8_r12, sizeof helped.fiq_r8_r12), 0);
    EXPECT_EQ(std::memcmp(interpreted.user_r8_r12, helped.user_r8_r12, sizeof helped.user_r8_r12),
              0);
  }
}

}  // namespace
