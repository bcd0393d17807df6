/*
 * Checks the ARM and Thumb decoders against a second description of the instruction set written
 * here as bit patterns. The patterns sort an opcode into a format or class, and the decoded record
 * must agree with it: for every Thumb halfword, and for a dense repeatable sample of ARM words.
 * Both pattern tables are searched from the top and the first match wins, so their order is part
 * of the description. The remaining tests pin down printed text, single fields, immediate carries
 * and the cycle tables with chosen opcodes.
 */
#include "armv4t/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

using armv4t::ArmDecoder;
using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;
using armv4t::ShiftType;
using armv4t::ThumbDecoder;

namespace {

// Every field of a record, for whole-record comparison and readable failures.
std::string dump(const Instr& in) {
  // Output is cut at 511 characters, and anything cut would drop out of the comparison unnoticed.
  // A field added to Instr must be added to the format and to the arguments at the same place, or
  // two differing records could compare equal.
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "pc=%x t=%d raw=%x cond=%u op=%u s=%d rd=%u rn=%u rs=%u rm=%u "
                "op2{reg=%d imm=%x ic=%u rm=%u sh=%u byreg=%d amt=%u} base=%u pre=%d add=%d "
                "wb=%d byte=%d regoff=%d offimm=%x offrm=%u offsh=%u offamt=%u lb=%u before=%d "
                "inc=%d ub=%d lwb=%d load=%d list=%x target=%x link=%d xchg=%d imm=%x mask=%u "
                "spsr=%d br=%d call=%d ret=%d ind=%d wpc=%d und=%d",
                in.pc, in.thumb, in.raw, unsigned(in.cond), unsigned(in.op), in.set_flags, in.rd,
                in.rn, in.rs, in.rm, in.op2.is_reg, in.op2.imm, in.op2.imm_carry, in.op2.rm,
                unsigned(in.op2.shift), in.op2.shift_by_reg, in.op2.shift_amount, in.base,
                in.pre_index, in.add_offset, in.writeback, in.byte_access, in.reg_offset,
                in.offset_imm, in.offset_rm, unsigned(in.offset_shift), in.offset_shift_amount,
                in.list_base, in.list_before, in.list_increment, in.user_bank, in.list_writeback,
                in.list_load, in.reg_list, in.target, in.link, in.exchange, in.imm, in.psr_mask,
                in.use_spsr, in.is_branch, in.is_call, in.is_return, in.is_indirect, in.writes_pc,
                in.undefined);
  return buf;
}

// ------------------------------------------------------------------ Thumb

// Thumb formats by opcode pattern ('0'/'1' fixed, anything else free), in
// the order they are tried.
enum class TForm {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  Und
};

// One character per opcode bit, so a pattern must be as long as the width given to `matches`.
struct ThumbPattern {
  const char* bits;  // bit 15 first
  TForm form;
};

constexpr ThumbPattern kThumbPatterns[] = {
    {"00011...........", TForm::F2},  {"000.............", TForm::F1},
    {"001.............", TForm::F3},  {"010000..........", TForm::F4},
    {"010001..........", TForm::F5},  {"01001...........", TForm::F6},
    {"0101..0.........", TForm::F7},  {"0101..1.........", TForm::F8},
    {"011.............", TForm::F9},  {"1000............", TForm::F10},
    {"1001............", TForm::F11}, {"1010............", TForm::F12},
    {"10110000........", TForm::F13}, {"1011.10.........", TForm::F14},
    {"1011............", TForm::Und}, {"1100............", TForm::F15},
    {"11011111........", TForm::F17}, {"1101............", TForm::F16},
    {"11100...........", TForm::F18}, {"11101...........", TForm::Und},
    {"1111............", TForm::F19},
};

bool matches(const char* pattern, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) {
    // Character i stands for bit width - 1 - i, so with width 16 the first character tests bit 15.
    const uint32_t b = (value >> (width - 1 - i)) & 1;
    if (pattern[i] == '0' && b != 0) return false;
    if (pattern[i] == '1' && b != 1) return false;
  }
  return true;
}

TForm thumb_form(uint16_t op) {
  for (const auto& p : kThumbPatterns) {
    if (matches(p.bits, op, 16)) return p.form;
  }
  // The patterns cover all 65536 halfwords, so the loop finds a form for each; this return only
  // completes the function.
  return TForm::Und;
}

bool op_in(IrOp op, std::initializer_list<IrOp> ops) {
  for (IrOp o : ops) {
    if (o == op) return true;
  }
  return false;
}

// Calls the decoder of one format directly, without the selection that ThumbDecoder::decode makes.
// Comparing the two results shows whether decode picked the same format as the pattern table.
Instr by_member(TForm f, uint16_t op, uint32_t pc) {
  switch (f) {
    case TForm::F1: return ThumbDecoder::fmt1_shift_imm(op, pc);
    case TForm::F2: return ThumbDecoder::fmt2_add_sub(op, pc);
    case TForm::F3: return ThumbDecoder::fmt3_alu_imm(op, pc);
    case TForm::F4: return ThumbDecoder::fmt4_alu_reg(op, pc);
    case TForm::F5: return ThumbDecoder::fmt5_hi_reg(op, pc);
    case TForm::F6: return ThumbDecoder::fmt6_pc_rel_load(op, pc);
    case TForm::F7: return ThumbDecoder::fmt7_ldst_reg(op, pc);
    case TForm::F8: return ThumbDecoder::fmt8_ldst_sext_reg(op, pc);
    case TForm::F9: return ThumbDecoder::fmt9_ldst_imm(op, pc);
    case TForm::F10: return ThumbDecoder::fmt10_ldst_halfword_imm(op, pc);
    case TForm::F11: return ThumbDecoder::fmt11_sp_rel(op, pc);
    case TForm::F12: return ThumbDecoder::fmt12_load_address(op, pc);
    case TForm::F13: return ThumbDecoder::fmt13_add_sub_sp(op, pc);
    case TForm::F14: return ThumbDecoder::fmt14_pushpop(op, pc);
    case TForm::F15: return ThumbDecoder::fmt15_multi_ldst(op, pc);
    case TForm::F16: return ThumbDecoder::fmt16_cond_branch(op, pc);
    case TForm::F17: return ThumbDecoder::fmt17_swi(op, pc);
    case TForm::F18: return ThumbDecoder::fmt18_uncond_branch(op, pc);
    case TForm::F19: return ThumbDecoder::fmt19_long_branch(op, pc);
    case TForm::Und: return ThumbDecoder::undefined(op, pc);
  }
  return {};
}

TEST(ThumbDecoder, EveryHalfwordDecodesIntoItsFormat) {
  const uint32_t pc = 0x08001234;
  // The counter is wider than the opcode because a 16-bit one would wrap to 0 and never reach the
  // limit.
  for (uint32_t raw = 0; raw < 0x10000; ++raw) {
    const uint16_t op = static_cast<uint16_t>(raw);
    const Instr in = ThumbDecoder::decode(op, pc);
    const TForm form = thumb_form(op);
    // Attaches the opcode and the whole record to a failure below, which would otherwise not tell
    // which of the 65536 values broke.
    SCOPED_TRACE(::testing::Message() << std::hex << "opcode 0x" << raw << " " << dump(in));
    ASSERT_EQ(in.pc, pc);
    ASSERT_TRUE(in.thumb);
    ASSERT_EQ(in.raw, raw);
    ASSERT_EQ(in.undefined, form == TForm::Und);
    // Only the conditional branch carries a condition, in bits 8-11: 0xD0FE gives 0, which is EQ.
    // Every other form must report AL, the undefined ones included.
    ASSERT_EQ(in.cond, form == TForm::F16 ? static_cast<Cond>((raw >> 8) & 15) : Cond::AL);
    // The per-format member yields exactly the same record.
    ASSERT_EQ(dump(by_member(form, op, pc)), dump(in));

    // Each case gathers its format's rules in one flag, checked once after the switch.
    bool ok = true;
    switch (form) {
      // A shift by an immediate has no operation of its own: it is a flag-setting MOV whose second
      // operand is a shifted register.
      case TForm::F1: ok = in.set_flags && in.op == IrOp::MOV && in.op2.is_reg; break;
      case TForm::F3:
        ok = in.set_flags && op_in(in.op, {IrOp::MOV, IrOp::CMP, IrOp::ADD, IrOp::SUB}) &&
             !in.op2.is_reg;
        break;
      case TForm::F4:
        // This format holds sixteen different operations, so the check only rules out kinds that
        // cannot belong to it and asks for the flags to be set.
        ok = in.set_flags && !op_in(in.op, {IrOp::UND, IrOp::B, IrOp::LDR, IrOp::LDM});
        break;
      case TForm::F2: ok = in.set_flags && op_in(in.op, {IrOp::ADD, IrOp::SUB}); break;
      case TForm::F5:
        ok = op_in(in.op, {IrOp::ADD, IrOp::CMP, IrOp::MOV, IrOp::BX}) &&
             in.set_flags == (in.op == IrOp::CMP);
        break;
      // Base 15 is the PC; the SP-relative form below uses 13 in the same way.
      case TForm::F6: ok = in.op == IrOp::LDR && in.base == 15; break;
      case TForm::F7:
        ok = op_in(in.op, {IrOp::STR, IrOp::STRB, IrOp::LDR, IrOp::LDRB}) && in.reg_offset;
        break;
      case TForm::F8:
        ok = op_in(in.op, {IrOp::STRH, IrOp::LDRSB, IrOp::LDRH, IrOp::LDRSH}) && in.reg_offset;
        break;
      case TForm::F9:
        ok = op_in(in.op, {IrOp::STR, IrOp::STRB, IrOp::LDR, IrOp::LDRB}) && !in.reg_offset;
        break;
      case TForm::F10: ok = op_in(in.op, {IrOp::STRH, IrOp::LDRH}) && !in.reg_offset; break;
      case TForm::F11: ok = op_in(in.op, {IrOp::STR, IrOp::LDR}) && in.base == 13; break;
      case TForm::F12:
      // Address arithmetic on PC and SP must not touch the flags, unlike the additions of formats
      // 2 and 3.
      case TForm::F13: ok = op_in(in.op, {IrOp::ADD, IrOp::SUB}) && !in.set_flags; break;
      case TForm::F14:
        // Push and pop are ordinary block transfers whose base is fixed to r13 and always written
        // back.
        ok = op_in(in.op, {IrOp::LDM, IrOp::STM}) && in.list_base == 13 && in.list_writeback;
        break;
      case TForm::F15: ok = op_in(in.op, {IrOp::LDM, IrOp::STM}) && in.list_increment; break;
      case TForm::F16:
      case TForm::F18: ok = in.op == IrOp::B && in.is_branch && !in.is_call; break;
      case TForm::F17: ok = in.op == IrOp::SWI && in.imm == (raw & 0xFF); break;
      case TForm::F19:
        // A long call is two halfwords decoded separately, and each half is marked as a call with
        // link.
        ok = op_in(in.op, {IrOp::BL_HI, IrOp::BL_LO}) && in.is_call && in.link;
        break;
      case TForm::Und: ok = in.op == IrOp::UND; break;
    }
    ASSERT_TRUE(ok);
    // Decoding and formatting never fail.
    ASSERT_EQ(armv4t::format_ir(in).rfind("08001234 T ", 0), 0u);
  }
}

// Shared by the Thumb and ARM text tests, hence an opcode field wide enough for 32 bits.
struct TextCase {
  uint32_t opcode;
  uint32_t pc;
  const char* text;
};

TEST(ThumbDecoder, TextFormOfEachFormat) {
  // Branch targets count from the instruction's address plus 4. 0xD0FE holds -2 halfwords, so at
  // 0x08000100 it gives 0x08000104 - 4, the branch itself. The first half of a long call counts in
  // steps of 0x1000: 0xF7FF holds -1, so at 0x08000200 it gives 0x08000204 - 0x1000 = 0x07FFF204.
  // The second half has no target of its own and prints 0.
  const TextCase cases[] = {
      {0x0088, 0x080002CC, "080002cc T movs r0,r1,lsl #2"},
      {0x0848, 0x08000000, "08000000 T movs r0,r1,lsr #1"},
      {0x1000, 0x08000000, "08000000 T movs r0,r0,asr #0"},  // ASR #32 keeps raw amount 0
      {0x0008, 0x08000000, "08000000 T movs r0,r1"},         // lsl #0 prints no shift
      {0x1888, 0x080002CC, "080002cc T adds r0,r1,r2"},
      {0x1E48, 0x08000000, "08000000 T subs r0,r1,#0x1"},
      {0x2A7F, 0x08000000, "08000000 T cmps r2,#0x7f"},
      {0x4088, 0x08000000, "08000000 T movs r0,r0,lsl r1"},
      {0x4248, 0x08000000, "08000000 T rsbs r0,r1,#0x0"},  // neg r0, r1
      {0x4348, 0x08000000, "08000000 T muls r0,r0,r1"},
      {0x44C0, 0x08000000, "08000000 T add r8,r8,r8"},
      {0x4687, 0x08000000, "08000000 T mov r15,r0"},
      {0x45F8, 0x08000000, "08000000 T cmps r8,r15"},
      {0x4770, 0x08000000, "08000000 T bx r14"},
      {0x4B01, 0x08000000, "08000000 T ldr r3,[r15,#0x4]"},
      {0x5088, 0x08000000, "08000000 T str r0,[r1,+r2]"},
      {0x5E88, 0x08000000, "08000000 T ldrsh r0,[r1,+r2]"},
      {0x6848, 0x08000000, "08000000 T ldr r0,[r1,#0x4]"},
      {0x7848, 0x08000000, "08000000 T ldrb r0,[r1,#0x1]"},
      {0x8848, 0x08000000, "08000000 T ldrh r0,[r1,#0x2]"},
      {0x9001, 0x08000000, "08000000 T str r0,[r13,#0x4]"},
      {0xA001, 0x08000000, "08000000 T add r0,r15,#0x4"},
      {0xB082, 0x08000000, "08000000 T sub r13,r13,#0x8"},
      {0xB530, 0x08000000, "08000000 T stm r13!,{r4,r5,r14}"},
      {0xBD30, 0x08000000, "08000000 T ldm r13!,{r4,r5,r15}"},
      {0xC103, 0x08000000, "08000000 T stm r1!,{r0,r1}"},
      {0xD0FE, 0x08000100, "08000100 T beq 0x08000100"},
      {0xDE00, 0x08000100, "08000100 T b 0x08000104"},  // condition 1110: always
      {0xDF05, 0x08000000, "08000000 T swi #0x5"},
      {0xE7FE, 0x08000200, "08000200 T b 0x08000200"},
      {0xF7FF, 0x08000200, "08000200 T bl.hi 0x07fff204"},
      {0xF801, 0x08000202, "08000202 T bl.lo 0x00000000"},
      {0xE800, 0x08000000, "08000000 T UND raw=0x0000e800"},
      {0xB600, 0x08000000, "08000000 T UND raw=0x0000b600"},
  };
  for (const auto& c : cases) {
    // The cast is lossless, as the Thumb opcodes in the table all fit in 16 bits.
    const Instr in = ThumbDecoder::decode(static_cast<uint16_t>(c.opcode), c.pc);
    EXPECT_EQ(armv4t::format_ir(in), c.text) << std::hex << c.opcode;
  }
}

TEST(ThumbDecoder, OperandFieldsOfTheIrregularForms) {
  // NEG: rsb with rn = Rs and an immediate 0 that leaves C alone.
  Instr neg = ThumbDecoder::decode(0x4248, 0);
  EXPECT_EQ(neg.rd, 0);
  EXPECT_EQ(neg.rn, 1);
  EXPECT_FALSE(neg.op2.is_reg);
  // Carry value 2 means unchanged; 0 and 1 would give the flag a new value.
  EXPECT_EQ(neg.op2.imm_carry, 2u);
  // MUL: destination in rd, rn and rm, the source in rs.
  Instr mul = ThumbDecoder::decode(0x4353, 0);  // muls r3, r2
  EXPECT_EQ(mul.rd, 3);
  EXPECT_EQ(mul.rn, 3);
  EXPECT_EQ(mul.rm, 3);
  // In 0x4353 bits 0-2 hold 3 and bits 3-5 hold 2, so the register that is both factor and result
  // is r3 and the other factor r2.
  EXPECT_EQ(mul.rs, 2);
  // BX with bit 7 set is plain BX; BX LR is a return.
  Instr bx = ThumbDecoder::decode(0x47F0, 0);
  EXPECT_EQ(bx.op, IrOp::BX);
  // Bit 6 adds 8 to the three-bit register number: 6 + 8 = 14, the link register.
  EXPECT_EQ(bx.rm, 14);
  EXPECT_TRUE(bx.is_return && bx.is_indirect && bx.exchange && bx.is_branch);
  // High-register MOV/ADD into PC write PC; CMP does not.
  EXPECT_TRUE(ThumbDecoder::decode(0x4687, 0).writes_pc);
  // Bit 7 raises the destination from 7 to 15. 0x4587 below has the same registers but is a
  // compare, which stores no result.
  EXPECT_TRUE(ThumbDecoder::decode(0x4487, 0).writes_pc);
  EXPECT_FALSE(ThumbDecoder::decode(0x4587, 0).writes_pc);
  // POP with PC is a return; PUSH with LR and POP without PC are not.
  const Instr pop = ThumbDecoder::decode(0xBD00, 0);
  // Bit 8 of the opcode stands for PC in a pop, bit 15 of the list. In a push the same bit stands
  // for LR, bit 14, hence 0x4000 below.
  EXPECT_EQ(pop.reg_list, 0x8000);
  EXPECT_TRUE(pop.is_return && pop.writes_pc && pop.is_indirect);
  EXPECT_FALSE(ThumbDecoder::decode(0xBC01, 0).is_return);
  const Instr push = ThumbDecoder::decode(0xB500, 0);
  EXPECT_EQ(push.reg_list, 0x4000);
  // A push lowers the address before each store, so `before` is set and `increment` is not.
  EXPECT_TRUE(push.list_before);
  EXPECT_FALSE(push.list_increment);
  EXPECT_FALSE(push.is_branch);
  // Format 1 LSR/ASR keep the raw amount 0 (the interpreter reads it as 32).
  EXPECT_EQ(ThumbDecoder::decode(0x0808, 0).op2.shift, ShiftType::LSR);
  EXPECT_EQ(ThumbDecoder::decode(0x0808, 0).op2.shift_amount, 0);
  // Word and halfword immediate offsets are scaled, byte offsets are not.
  EXPECT_EQ(ThumbDecoder::decode(0x6FC8, 0).offset_imm, 31u * 4);
  // The five-bit field is 31 in this opcode and its two neighbours; only the access size differs,
  // giving 124 for a word, 31 for a byte and 62 for a halfword.
  EXPECT_EQ(ThumbDecoder::decode(0x7FC8, 0).offset_imm, 31u);
  EXPECT_EQ(ThumbDecoder::decode(0x8FC8, 0).offset_imm, 31u * 2);
  EXPECT_EQ(ThumbDecoder::decode(0xB07F, 0).op2.imm, 127u * 4);
  // Branch targets sign-extend.
  EXPECT_EQ(ThumbDecoder::decode(0xD080, 0x1000).target, 0x1000u + 4 - 256);
  // The eleven-bit field 0x400 is -1024 halfwords, so the target is 0x1004 - 2048 = 0x804. Read
  // without its sign it would land 4096 bytes further on.
  EXPECT_EQ(ThumbDecoder::decode(0xE400, 0x1000).target, 0x1000u + 4 - 2048);
  // The same field counts in steps of 0x1000 here. The sum falls below zero and wraps in 32 bits,
  // on both sides of the comparison alike.
  EXPECT_EQ(ThumbDecoder::decode(0xF400, 0x1000).target, 0x1000u + 4 - 0x400000);
  // The low half's offset is unsigned: 0x7FF * 2 = 0xFFE, with no sign extension.
  EXPECT_EQ(ThumbDecoder::decode(0xFFFF, 0x1000).imm, 0x7FFu * 2);
}

// -------------------------------------------------------------------- ARM

enum class AClass { BX, Branch, Swi, Block, Single, MulLong, Mul, Swap, Half, Mrs, Msr, Data, Und };

// The four leading dots are the condition, so a pattern holds under every condition, NV included.
struct ArmPattern {
  const char* bits;  // bit 31 first; the condition field is left free
  AClass cls;
};

// The ARMv4T encoding map, tried in order.
constexpr ArmPattern kArmPatterns[] = {
    {"....000100101111111111110001....", AClass::BX},
    {"....101.........................", AClass::Branch},
    {"....1111........................", AClass::Swi},
    {"....100.........................", AClass::Block},
    {"....011....................1....", AClass::Und},
    {"....01..........................", AClass::Single},
    {"....11..........................", AClass::Und},
    {"....00001...............1001....", AClass::MulLong},
    {"....00000...............1001....", AClass::Mul},
    {"....00010.00............1001....", AClass::Swap},
    {"....000....1............1011....", AClass::Half},  // ldrh
    {"....000....1............11.1....", AClass::Half},  // ldrsb, ldrsh
    {"....000....0............1011....", AClass::Half},  // strh
    {"....000.................1..1....", AClass::Und},
    {"....00.10.00....................", AClass::Mrs},
    {"....00.10.10....................", AClass::Msr},
    {"....00..........................", AClass::Data},
};

// Several classes share bits and rely on the table's order. BX also fits the MSR pattern and must
// be tried before it. Words of the 000 group with bits 7 and 4 both set are first offered to the
// multiplies, the swap and the halfword transfers; what is left is undefined and must not reach
// the data class.
AClass arm_class(uint32_t op) {
  for (const auto& p : kArmPatterns) {
    if (matches(p.bits, op, 32)) return p.cls;
  }
  return AClass::Und;
}

// Checks only the kind of operation, not its operands; those are covered by the text and field
// tests.
bool class_holds(AClass cls, const Instr& in) {
  switch (cls) {
    case AClass::BX: return in.op == IrOp::BX;
    case AClass::Branch: return op_in(in.op, {IrOp::B, IrOp::BL});
    case AClass::Swi: return in.op == IrOp::SWI;
    case AClass::Block: return op_in(in.op, {IrOp::LDM, IrOp::STM});
    case AClass::Single: return op_in(in.op, {IrOp::LDR, IrOp::STR, IrOp::LDRB, IrOp::STRB});
    case AClass::MulLong: return op_in(in.op, {IrOp::UMULL, IrOp::UMLAL, IrOp::SMULL, IrOp::SMLAL});
    case AClass::Mul: return op_in(in.op, {IrOp::MUL, IrOp::MLA});
    case AClass::Swap: return op_in(in.op, {IrOp::SWP, IrOp::SWPB});
    case AClass::Half: return op_in(in.op, {IrOp::LDRH, IrOp::STRH, IrOp::LDRSB, IrOp::LDRSH});
    case AClass::Mrs: return in.op == IrOp::MRS;
    case AClass::Msr: return in.op == IrOp::MSR;
    // The sixteen data operations must stand in IrOp at values 1 to 16 in opcode order. ADD has
    // opcode 4 in bits 24-21 and so the value 5. Reordering the enum breaks this check.
    case AClass::Data: return static_cast<unsigned>(in.op) == 1 + ((in.raw >> 21) & 15);
    case AClass::Und: return in.op == IrOp::UND;
  }
  return false;
}

TEST(ArmDecoder, DenseSampleDecodesIntoTheEncodingMap) {
  // With a fixed seed this generator gives the same sequence on every platform, so a failing
  // opcode comes up again in the next run.
  std::mt19937 rng(20240601);
  const uint32_t pc = 0x08000400;
  // Every combination of the classifying bits 27-20 and 7-4, each with
  // random conditions and operand bits, plus the BX encoding family.
  for (uint32_t hi = 0; hi < 256; ++hi) {
    for (uint32_t lo = 0; lo < 16; ++lo) {
      // 256 * 16 * 24 makes 98304 opcodes.
      for (int k = 0; k < 24; ++k) {
        // The mask keeps random bits in the condition, in bits 19-8 and in bits 3-0. The cleared
        // places take `hi` at bits 27-20 and `lo` at bits 7-4.
        uint32_t op = (rng() & 0xF00FFF0Fu) | (hi << 20) | (lo << 4);
        // BX needs all twelve bits 19-8 set, which a random draw gives once in 4096. Forcing them
        // once per combination makes sure that hi 0x12 with lo 1 meets a real BX.
        if (k == 0) op = (op & 0xFFF000FFu) | 0x000FFF00u;  // BX-like middle bits
        const Instr in = ArmDecoder::decode(op, pc);
        const AClass cls = arm_class(op);
        SCOPED_TRACE(::testing::Message() << std::hex << "opcode 0x" << op << " " << dump(in));
        ASSERT_EQ(in.pc, pc);
        ASSERT_FALSE(in.thumb);
        ASSERT_EQ(in.raw, op);
        // Condition 15 counts as a condition like the others and does not make a word undefined.
        ASSERT_EQ(static_cast<unsigned>(in.cond), op >> 28);
        ASSERT_EQ(in.undefined, cls == AClass::Und);
        ASSERT_TRUE(class_holds(cls, in));
        ASSERT_EQ(armv4t::format_ir(in).rfind("08000400 A ", 0), 0u);
      }
    }
  }
}

TEST(ArmDecoder, TextFormAndFieldsOfEachClass) {
  // ARM branches count in words from the address plus 8: 0xEAFFFFFE holds -2, so -8 + 8 leads back
  // to itself, and 0xEB000000 at 0x08000100 goes to 0x08000108. An immediate is rotated right by
  // twice its rotation field: 0xE3A004FF turns 0xFF by 8 into 0xFF000000. Long multiplies and
  // swaps print their raw word instead of operands.
  const TextCase cases[] = {
      {0xE0810002, 0x08000000, "08000000 A add r0,r1,r2"},
      {0xE0910102, 0x08000000, "08000000 A adds r0,r1,r2,lsl #2"},
      {0x10810312, 0x08000000, "08000000 A addne r0,r1,r2,lsl r3"},
      {0xE1A00061, 0x08000000, "08000000 A mov r0,r1,rrx"},
      {0xE1A00021, 0x08000000, "08000000 A mov r0,r1,lsr #0"},  // LSR #32 keeps raw amount 0
      {0xE3A004FF, 0x08000000, "08000000 A mov r0,#0xff000000"},
      {0xE3500000, 0x08000000, "08000000 A cmps r0,#0x0"},
      {0xE1B0F00E, 0x08000000, "08000000 A movs r15,r14"},
      {0xEAFFFFFE, 0x08000100, "08000100 A b 0x08000100"},
      {0xEB000000, 0x08000100, "08000100 A bl 0x08000108"},
      {0xE12FFF1E, 0x08000000, "08000000 A bx r14"},
      {0xE5910004, 0x08000000, "08000000 A ldr r0,[r1,#0x4]"},
      {0xE5310004, 0x08000000, "08000000 A ldr r0,[r1,#-0x4]!"},
      {0xE4910004, 0x08000000, "08000000 A ldr r0,[r1],#0x4"},
      {0xE7910102, 0x08000000, "08000000 A ldr r0,[r1,+r2]"},  // the shift is not shown
      {0xE6510002, 0x08000000, "08000000 A ldrb r0,[r1],-r2"},
      {0xE1D100B2, 0x08000000, "08000000 A ldrh r0,[r1,#0x2]"},
      {0xE19100F2, 0x08000000, "08000000 A ldrsh r0,[r1,+r2]"},
      {0xE0C100B2, 0x08000000, "08000000 A strh r0,[r1],#0x2"},
      {0xE8BD8010, 0x08000000, "08000000 A ldm r13!,{r4,r15}"},
      {0xE96D4000, 0x08000000, "08000000 A stm r13!^,{r14}"},
      {0xE0000291, 0x08000000, "08000000 A mul r0,r1,r2"},
      {0xE0301392, 0x08000000, "08000000 A mlas r0,r2,r3,r1"},
      {0xE0810392, 0x08000000, "08000000 A umull raw=0xe0810392"},
      {0xE1020091, 0x08000000, "08000000 A swp raw=0xe1020091"},
      {0xEF123456, 0x08000000, "08000000 A swi #0x123456"},
      {0xE10F0000, 0x08000000, "08000000 A mrs r0,cpsr"},
      {0xE14F0000, 0x08000000, "08000000 A mrs r0,spsr"},
      {0xE129F000, 0x08000000, "08000000 A msr cpsr_cf,r0"},
      {0xE328F20F, 0x08000000, "08000000 A msr cpsr_f,#0xf0000000"},
      {0xE169F001, 0x08000000, "08000000 A msr spsr_cf,r1"},
      {0xE6000010, 0x08000000, "08000000 A UND raw=0xe6000010"},
      {0xEE000000, 0x08000000, "08000000 A UND raw=0xee000000"},
  };
  for (const auto& c : cases) {
    // The stream after the macro prints the opcode on failure, as the text alone may not show
    // which row it was.
    EXPECT_EQ(armv4t::format_ir(ArmDecoder::decode(c.opcode, c.pc)), c.text)
        << std::hex << c.opcode;
  }

  // BX under any condition is BX with the return flag for LR.
  for (uint32_t cond = 0; cond < 16; ++cond) {
    // Only the top four bits vary; the rest is the fixed encoding of BX with r14.
    const Instr bx = ArmDecoder::decode((cond << 28) | 0x012FFF1E, 0);
    EXPECT_EQ(bx.op, IrOp::BX);
    EXPECT_EQ(static_cast<unsigned>(bx.cond), cond);
    EXPECT_TRUE(bx.is_return && bx.is_branch && bx.is_indirect && bx.exchange);
  }
  // An LDM with an empty list, or with PC, is a return that writes PC; STM is not.
  EXPECT_TRUE(ArmDecoder::decode(0xE8900000, 0).is_return);
  EXPECT_TRUE(ArmDecoder::decode(0xE8900000, 0).writes_pc);
  // The same word as above with the load bit, bit 20, clear: an empty list turns only a load into
  // a branch.
  EXPECT_FALSE(ArmDecoder::decode(0xE8800000, 0).is_branch);
  // Loads into PC write it; halfword loads into PC carry no control-flow flag.
  EXPECT_TRUE(ArmDecoder::decode(0xE591F000, 0).writes_pc);
  EXPECT_FALSE(ArmDecoder::decode(0xE1D1F0B0, 0).writes_pc);
  EXPECT_FALSE(ArmDecoder::decode(0xE1D1F0B0, 0).is_branch);
  // Data processing into PC is an indirect branch except for the tests.
  EXPECT_TRUE(ArmDecoder::decode(0xE1A0F00E, 0).writes_pc);
  EXPECT_FALSE(ArmDecoder::decode(0xE11FF000, 0).is_branch);  // tst, destination field 15
  // Post-indexed transfers always write back.
  EXPECT_TRUE(ArmDecoder::decode(0xE4910004, 0).writeback);
  // Both opcodes have the write-back bit 21 clear, so the flag must come from the post-indexed
  // form itself, bit 24 clear.
  EXPECT_TRUE(ArmDecoder::decode(0xE0D100B2, 0).writeback);
  // Register offsets: RRX from ROR #0; LSR #0 stays LSR with amount 0.
  EXPECT_EQ(ArmDecoder::decode(0xE7910062, 0).offset_shift, ShiftType::RRX);
  EXPECT_EQ(ArmDecoder::decode(0xE7910022, 0).offset_shift, ShiftType::LSR);
  EXPECT_EQ(ArmDecoder::decode(0xE7910022, 0).offset_shift_amount, 0);
  // Halfword immediate offsets join the two nibbles.
  EXPECT_EQ(ArmDecoder::decode(0xE1D10FBF, 0).offset_imm, 0xFFu);
  // Long multiplies: high word in rd, low word in rn.
  const Instr umull = ArmDecoder::decode(0xE0810392, 0);  // umull r0, r1, r2, r3
  // Bits 19-16 name the high result, 15-12 the low one, 11-8 Rs and 3-0 Rm, so 0xE0810392 reads 1,
  // 0, 3 and 2. Swapping the first two would exchange the halves of the 64-bit product.
  EXPECT_EQ(umull.rd, 1);
  EXPECT_EQ(umull.rn, 0);
  EXPECT_EQ(umull.rm, 2);
  EXPECT_EQ(umull.rs, 3);
  // Bit 22 selects the signed form and bit 21 the accumulating one; both are set here.
  EXPECT_EQ(ArmDecoder::decode(0xE0E10392, 0).op, IrOp::SMLAL);
  // Branch offsets sign-extend.
  EXPECT_EQ(ArmDecoder::decode(0xEA800000, 0x02000000).target, 0x02000008u - 0x2000000u);
}

// A rotated immediate also gives the shifter's carry: bit 31 of the rotated value. A rotation of 0
// leaves the carry flag alone, which needs a third value. Field 12 turns 1 right by 24 places into
// 0x100, whose bit 31 is clear, so the carry is 0.
TEST(ArmDecoder, ImmediateOperandCarry) {
  struct Case {
    uint32_t opcode;
    uint32_t imm;
    uint32_t carry;
  };
  const Case cases[] = {
      {0xE3A000FF, 0xFF, 2},        // rotation 0: carry unchanged
      {0xE3A004FF, 0xFF000000, 1},  // rotation field 4
      {0xE3A00C01, 0x00000100, 0},  // rotation field 12: bit 31 clear
      {0xE3A00102, 0x80000000, 1},  // 2 rotated right by 2
      {0xE3A00E3F, 0x000003F0, 0},  // rotation 28
  };
  for (const auto& c : cases) {
    // The operand decoder is called with the whole instruction word, as the immediate flag and the
    // rotation lie in it.
    const armv4t::Op2 op2 = ArmDecoder::decode_op2(c.opcode);
    EXPECT_FALSE(op2.is_reg);
    EXPECT_EQ(op2.imm, c.imm) << std::hex << c.opcode;
    EXPECT_EQ(op2.imm_carry, c.carry) << std::hex << c.opcode;
  }
}

// ------------------------------------------------------------- Tables

TEST(IrTables, MultiplierCycles) {
  // The wait depends on how many low bytes of the multiplier matter: one cycle when bits 8-31 are
  // all alike, two for bits 16-31, three for bits 24-31, otherwise four. Signed forms accept all
  // zeros or all ones, unsigned ones only zeros. 0xFFFEFFFF has only its top byte all ones, so it
  // costs 3 signed and 4 unsigned.
  struct Case {
    uint32_t value;
    uint32_t signed_cycles;
    uint32_t unsigned_cycles;
  };
  const Case cases[] = {
      {0x00000000, 1, 1}, {0x000000FF, 1, 1}, {0x00000100, 2, 2}, {0xFFFFFF80, 1, 4},
      {0xFFFFFF00, 1, 4}, {0xFFFFFEFF, 2, 4}, {0x0000FFFF, 2, 2}, {0x00010000, 3, 3},
      {0xFFFF0000, 2, 4}, {0xFFFEFFFF, 3, 4}, {0x00FFFFFF, 3, 3}, {0x01000000, 4, 4},
      {0xFF000000, 3, 4}, {0x80000000, 4, 4}, {0x7FFFFFFF, 4, 4}, {0xFFFFFFFF, 1, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(armv4t::mul_wait_cycles(c.value, true, 0), c.signed_cycles) << std::hex << c.value;
    EXPECT_EQ(armv4t::mul_wait_cycles(c.value, false, 0), c.unsigned_cycles) << std::hex << c.value;
    // The third argument is simply added to the count.
    EXPECT_EQ(armv4t::mul_wait_cycles(c.value, false, 2), c.unsigned_cycles + 2);
  }
}

TEST(IrTables, NamesConditionsAndBaseCycles) {
  EXPECT_STREQ(armv4t::ir_op_name(IrOp::UND), "UND");
  EXPECT_STREQ(armv4t::ir_op_name(IrOp::BL_HI), "bl.hi");
  EXPECT_STREQ(armv4t::ir_op_name(IrOp::LDRSH), "ldrsh");
  EXPECT_STREQ(armv4t::ir_op_name(IrOp::MSR), "msr");
  // 44 lies past the named operations; the lookup must answer with a placeholder text instead of
  // failing.
  EXPECT_STREQ(armv4t::ir_op_name(static_cast<IrOp>(44)), "?");
  EXPECT_STREQ(armv4t::cond_text(Cond::EQ), "eq");
  EXPECT_STREQ(armv4t::cond_text(Cond::LE), "le");
  // AL prints as nothing, which is why unconditional instructions show a bare mnemonic.
  EXPECT_STREQ(armv4t::cond_text(Cond::AL), "");
  EXPECT_STREQ(armv4t::cond_text(Cond::NV), "nv");
  EXPECT_STREQ(armv4t::cond_text(static_cast<Cond>(16)), "??");

  // Base cycles and the non-sequential-fetch flag for every operation value.
  for (unsigned v = 0; v < 60; ++v) {
    const IrOp op = static_cast<IrOp>(v);
    int base = 1;
    // The expectations are bare enum values, so inserting an operation in the middle of IrOp
    // shifts them, and these lists must move with it.
    if (v == 17 || v == 18 || v == 19 || v == 20 || v == 22 || v == 41) base = 3;
    if (v == 23 || v == 25 || v == 27 || v == 29 || v == 30 || v == 31 || v == 33 || v == 34) {
      base = 2;
    }
    EXPECT_EQ(armv4t::instr_cycle_base(op), base) << v;
    // The flag is not tied to the base: 33 has base 2 but a sequential fetch, and 41 has base 3
    // without the flag.
    EXPECT_EQ(armv4t::next_fetch_nonsequential(op), v >= 23 && v <= 40 && v != 33 && v != 34) << v;
  }
}

TEST(IrTables, UndefinedArmWordText) {
  // Bits 27-25 are 011 and bit 4 is set, the part of the single-transfer space that has no
  // instruction in ARMv4T.
  const Instr in = ArmDecoder::decode(0xE7F000F0, 0x08000010);
  EXPECT_TRUE(in.undefined);
  EXPECT_EQ(armv4t::format_ir(in), "08000010 A UND raw=0xe7f000f0");
  // The head carries the condition and the S suffix.
  EXPECT_EQ(armv4t::format_ir(ArmDecoder::decode(0x01B0F00E, 0)), "00000000 A moveqs r15,r14");
  // Condition 15 decodes like any other word and only shows as the suffix nv.
  EXPECT_EQ(armv4t::format_ir(ArmDecoder::decode(0xF1A00000, 0)), "00000000 A movnv r0,r0");
}

}  // namespace
