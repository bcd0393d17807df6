/*
 * Turns raw Thumb and ARM opcodes into Instr records; nothing is executed here and no state is
 * kept between calls. Each decode() narrows the opcode down by its fixed bits and hands it to one
 * format function, which starts from thumb_base or arm_base and fills in the fields its operation
 * uses. The format functions rely on that choice and mostly don't recheck it, so the order of the
 * tests in decode() is part of the decoding. Instructions that can redirect the flow also get
 * branch, call or return marks.
 */
#include "armv4t/decoder.h"

namespace armv4t {

namespace {

// The field must be narrower than 32 bits, since a shift by 32 is undefined; the widest one taken
// here has 24.
constexpr uint32_t bits(uint32_t v, unsigned hi, unsigned lo) {
  return (v >> lo) & ((1u << (hi - lo + 1)) - 1);
}
constexpr bool bit(uint32_t v, unsigned n) {
  return (v >> n) & 1;
}

// Sign-extends the low `width` bits of v.
constexpr uint32_t sign_extend(uint32_t v, unsigned width) {
  // Flipping the sign bit and subtracting it again carries the sign upward. With width 8, 0xFE
  // becomes 0x7E, and 0x7E - 0x80 is 0xFFFFFFFE, that is -2 modulo 2^32.
  const uint32_t m = 1u << (width - 1);
  v &= (1u << width) - 1;
  return (v ^ m) - m;
}

constexpr uint8_t r8(uint32_t v) {
  return static_cast<uint8_t>(v);
}

Instr thumb_base(uint16_t opcode, uint32_t pc) {
  Instr in{};
  in.pc = pc;
  in.thumb = true;
  in.raw = opcode;
  in.cond = Cond::AL;
  return in;
}

Instr arm_base(uint32_t opcode, uint32_t pc) {
  Instr in{};
  in.pc = pc;
  in.thumb = false;
  in.raw = opcode;
  in.cond = static_cast<Cond>(opcode >> 28);
  return in;
}

Op2 reg_op2(uint32_t rm) {
  Op2 op2{};
  op2.is_reg = true;
  op2.rm = r8(rm);
  return op2;
}

// A Thumb immediate leaves the carry flag alone.
Op2 thumb_imm_op2(uint32_t imm) {
  Op2 op2{};
  op2.imm = imm;
  op2.imm_carry = 2;
  return op2;
}

// The new PC comes from a register or memory, so no target is filled in. Moving R14 into R15 ends
// up here too and, unlike BX R14, isn't marked as a return.
void mark_indirect_pc_write(Instr& in) {
  in.is_branch = true;
  in.is_indirect = true;
  in.writes_pc = true;
}

// Reads in.rm, so rm must be set before the call. Only a jump through R14, the link register,
// counts as a return.
void mark_bx(Instr& in) {
  in.is_branch = true;
  in.is_indirect = true;
  in.exchange = true;
  in.is_return = in.rm == 14;
}

void mark_block_return(Instr& in) {
  in.is_branch = true;
  in.is_return = true;
  in.is_indirect = true;
  in.writes_pc = true;
}

// A range test, so the four test operations must stay next to each other in IrOp.
bool is_test(IrOp op) {
  return op >= IrOp::TST && op <= IrOp::CMN;
}

}  // namespace

// ---------------------------------------------------------------- Thumb

Instr ThumbDecoder::fmt1_shift_imm(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = IrOp::MOV;
  in.set_flags = true;
  in.rd = r8(bits(op, 2, 0));
  in.op2 = reg_op2(bits(op, 5, 3));
  in.op2.shift = static_cast<ShiftType>(bits(op, 12, 11));
  // The amount is stored as encoded. For LSR and ASR the architecture reads an encoded 0 as 32, so
  // code that applies the shift has to handle that 0.
  in.op2.shift_amount = r8(bits(op, 10, 6));
  return in;
}

Instr ThumbDecoder::fmt2_add_sub(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = bit(op, 9) ? IrOp::SUB : IrOp::ADD;
  in.set_flags = true;
  in.rd = r8(bits(op, 2, 0));
  in.rn = r8(bits(op, 5, 3));
  in.op2 = bit(op, 10) ? thumb_imm_op2(bits(op, 8, 6)) : reg_op2(bits(op, 8, 6));
  return in;
}

Instr ThumbDecoder::fmt3_alu_imm(uint16_t op, uint32_t pc) {
  static constexpr IrOp kOps[4] = {IrOp::MOV, IrOp::CMP, IrOp::ADD, IrOp::SUB};
  Instr in = thumb_base(op, pc);
  in.op = kOps[bits(op, 12, 11)];
  in.set_flags = true;
  in.rd = in.rn = r8(bits(op, 10, 8));
  in.op2 = thumb_imm_op2(bits(op, 7, 0));
  return in;
}

Instr ThumbDecoder::fmt4_alu_reg(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.set_flags = true;
  const uint8_t rd = r8(bits(op, 2, 0));
  const uint8_t rs = r8(bits(op, 5, 3));
  in.rd = in.rn = rd;
  // A register shift becomes a MOV of Rd shifted by Rs. With shift_by_reg set, shift_amount holds
  // the number of the register with the count, not the count itself.
  const auto shift_by_reg = [&](ShiftType kind) {
    in.op = IrOp::MOV;
    in.op2 = reg_op2(rd);
    in.op2.shift = kind;
    in.op2.shift_by_reg = true;
    in.op2.shift_amount = rs;
  };
  const auto plain = [&](IrOp o) {
    in.op = o;
    in.op2 = reg_op2(rs);
  };
  switch (bits(op, 9, 6)) {
    case 0: plain(IrOp::AND); break;
    case 1: plain(IrOp::EOR); break;
    case 2: shift_by_reg(ShiftType::LSL); break;
    case 3: shift_by_reg(ShiftType::LSR); break;
    case 4: shift_by_reg(ShiftType::ASR); break;
    case 5: plain(IrOp::ADC); break;
    case 6: plain(IrOp::SBC); break;
    case 7: shift_by_reg(ShiftType::ROR); break;
    case 8: plain(IrOp::TST); break;
    case 9:  // NEG: 0 - Rs
      in.op = IrOp::RSB;
      in.rn = rs;
      in.op2 = thumb_imm_op2(0);
      break;
    case 10: plain(IrOp::CMP); break;
    case 11: plain(IrOp::CMN); break;
    case 12: plain(IrOp::ORR); break;
    case 13:
      // Rd = Rs * Rd; the multiplier whose size sets the timing is the old Rd.
      in.op = IrOp::MUL;
      in.rm = rd;
      in.rs = rs;
      break;
    case 14: plain(IrOp::BIC); break;
    default: plain(IrOp::MVN); break;
  }
  return in;
}

Instr ThumbDecoder::fmt5_hi_reg(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  const uint32_t kind = bits(op, 9, 8);
  const uint8_t rs = r8(bits(op, 6, 3));
  if (kind == 3) {
    in.op = IrOp::BX;
    in.rm = rs;
    mark_bx(in);
    return in;
  }
  static constexpr IrOp kOps[3] = {IrOp::ADD, IrOp::CMP, IrOp::MOV};
  in.op = kOps[kind];
  in.set_flags = kind == 1;
  // Bit 7 is the top bit of Rd. In 0x4687, MOV R15, R0, it is set above low bits of 7, which gives
  // 15, so the write is marked as an indirect branch.
  in.rd = in.rn = r8((bit(op, 7) << 3) | bits(op, 2, 0));
  in.op2 = reg_op2(rs);
  if (in.rd == 15 && kind != 1) mark_indirect_pc_write(in);
  return in;
}

Instr ThumbDecoder::fmt6_pc_rel_load(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = IrOp::LDR;
  in.rd = r8(bits(op, 10, 8));
  // R15 is recorded as the base, not resolved to an address, so clearing bit 1 of the PC, which
  // this form calls for, is left to the user of the record.
  in.base = 15;
  in.pre_index = true;
  in.add_offset = true;
  in.offset_imm = bits(op, 7, 0) * 4;
  return in;
}

Instr ThumbDecoder::fmt7_ldst_reg(uint16_t op, uint32_t pc) {
  static constexpr IrOp kOps[4] = {IrOp::STR, IrOp::STRB, IrOp::LDR, IrOp::LDRB};
  Instr in = thumb_base(op, pc);
  in.op = kOps[bits(op, 11, 10)];
  in.rd = r8(bits(op, 2, 0));
  in.base = r8(bits(op, 5, 3));
  in.pre_index = true;
  in.add_offset = true;
  in.byte_access = bit(op, 10);
  in.reg_offset = true;
  in.offset_rm = r8(bits(op, 8, 6));
  return in;
}

Instr ThumbDecoder::fmt8_ldst_sext_reg(uint16_t op, uint32_t pc) {
  // Bits 11 and 10 mean halfword and sign here, so the order differs from the tables of formats 7
  // and 9: index 1 is a signed byte load.
  static constexpr IrOp kOps[4] = {IrOp::STRH, IrOp::LDRSB, IrOp::LDRH, IrOp::LDRSH};
  Instr in = thumb_base(op, pc);
  in.op = kOps[bits(op, 11, 10)];
  in.rd = r8(bits(op, 2, 0));
  in.base = r8(bits(op, 5, 3));
  in.pre_index = true;
  in.add_offset = true;
  in.reg_offset = true;
  in.offset_rm = r8(bits(op, 8, 6));
  return in;
}

Instr ThumbDecoder::fmt9_ldst_imm(uint16_t op, uint32_t pc) {
  static constexpr IrOp kOps[4] = {IrOp::STR, IrOp::LDR, IrOp::STRB, IrOp::LDRB};
  Instr in = thumb_base(op, pc);
  const uint32_t kind = bits(op, 12, 11);
  in.op = kOps[kind];
  in.rd = r8(bits(op, 2, 0));
  in.base = r8(bits(op, 5, 3));
  in.pre_index = true;
  in.add_offset = true;
  // Kinds 0 and 1 are word accesses and their offset counts words: a field of 31 reaches 124
  // bytes, against 31 for a byte access.
  in.offset_imm = bits(op, 10, 6) * (kind < 2 ? 4 : 1);
  return in;
}

Instr ThumbDecoder::fmt10_ldst_halfword_imm(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = bit(op, 11) ? IrOp::LDRH : IrOp::STRH;
  in.rd = r8(bits(op, 2, 0));
  in.base = r8(bits(op, 5, 3));
  in.pre_index = true;
  in.add_offset = true;
  in.offset_imm = bits(op, 10, 6) * 2;
  return in;
}

Instr ThumbDecoder::fmt11_sp_rel(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = bit(op, 11) ? IrOp::LDR : IrOp::STR;
  in.rd = r8(bits(op, 10, 8));
  in.base = 13;
  in.pre_index = true;
  in.add_offset = true;
  in.offset_imm = bits(op, 7, 0) * 4;
  return in;
}

Instr ThumbDecoder::fmt12_load_address(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = IrOp::ADD;
  in.rd = r8(bits(op, 10, 8));
  in.rn = bit(op, 11) ? 13 : 15;
  in.op2 = thumb_imm_op2(bits(op, 7, 0) * 4);
  return in;
}

Instr ThumbDecoder::fmt13_add_sub_sp(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = bit(op, 7) ? IrOp::SUB : IrOp::ADD;
  in.rd = in.rn = 13;
  // Bit 7 gives the direction and the lower seven bits a magnitude in words: 0xB082 subtracts 2 *
  // 4 = 8 from SP.
  in.op2 = thumb_imm_op2(bits(op, 6, 0) * 4);
  return in;
}

Instr ThumbDecoder::fmt14_pushpop(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  const bool pop = bit(op, 11);
  // Bit 8 adds R14 to a push or R15 to a pop. 0xB510 gives the list 0x4010, R4 and R14; 0xBD10
  // gives 0x8010, R4 and R15, and so is a return.
  const bool extra = bit(op, 8);
  in.list_base = 13;
  in.list_writeback = true;
  in.reg_list = static_cast<uint16_t>(bits(op, 7, 0));
  if (pop) {
    in.op = IrOp::LDM;
    in.list_increment = true;
    in.list_load = true;
    if (extra) {
      in.reg_list |= 1u << 15;
      mark_block_return(in);
    }
  } else {
    in.op = IrOp::STM;
    in.list_before = true;
    if (extra) in.reg_list |= 1u << 14;
  }
  return in;
}

Instr ThumbDecoder::fmt15_multi_ldst(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.list_load = bit(op, 11);
  in.op = in.list_load ? IrOp::LDM : IrOp::STM;
  in.list_base = r8(bits(op, 10, 8));
  in.list_increment = true;
  in.list_writeback = true;
  in.reg_list = static_cast<uint16_t>(bits(op, 7, 0));
  return in;
}

Instr ThumbDecoder::fmt16_cond_branch(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = IrOp::B;
  in.cond = static_cast<Cond>(bits(op, 11, 8));
  // Offsets count halfwords from pc + 4. A field of 0xFE is -2, so -4 bytes, which makes the
  // branch loop on itself.
  in.target = pc + 4 + sign_extend(bits(op, 7, 0), 8) * 2;
  in.is_branch = true;
  return in;
}

Instr ThumbDecoder::fmt17_swi(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = IrOp::SWI;
  in.imm = bits(op, 7, 0);
  return in;
}

Instr ThumbDecoder::fmt18_uncond_branch(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = IrOp::B;
  in.target = pc + 4 + sign_extend(bits(op, 10, 0), 11) * 2;
  in.is_branch = true;
  return in;
}

// A long branch is two opcodes, each decoded alone. The first puts a partial address in target, pc
// + 4 plus a signed multiple of 4096, and the second an offset below 4096 in imm. With 0xF000 at
// 0x08000100 and 0xF802 after it, these are 0x08000104 and 4, so the call goes to 0x08000108. Both
// halves are marked as branch and call; op tells them apart.
Instr ThumbDecoder::fmt19_long_branch(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  if (bit(op, 11)) {
    in.op = IrOp::BL_LO;
    in.imm = bits(op, 10, 0) * 2;
  } else {
    in.op = IrOp::BL_HI;
    in.target = pc + 4 + sign_extend(bits(op, 10, 0), 11) * 4096;
  }
  in.is_branch = true;
  in.is_call = true;
  in.link = true;
  return in;
}

Instr ThumbDecoder::undefined(uint16_t op, uint32_t pc) {
  Instr in = thumb_base(op, pc);
  in.op = IrOp::UND;
  in.undefined = true;
  return in;
}

Instr ThumbDecoder::decode(uint16_t op, uint32_t pc) {
  switch (op >> 13) {
    case 0: return bits(op, 12, 11) == 3 ? fmt2_add_sub(op, pc) : fmt1_shift_imm(op, pc);
    case 1: return fmt3_alu_imm(op, pc);
    case 2:
      // 0x4000-0x43FF, 0x4400-0x47FF and 0x4800-0x4FFF are taken off first; what is left is
      // 0x5000-0x5FFF, where bit 9 separates the two register-offset formats.
      if ((op >> 10) == 0x10) return fmt4_alu_reg(op, pc);
      if ((op >> 10) == 0x11) return fmt5_hi_reg(op, pc);
      if ((op >> 11) == 0x09) return fmt6_pc_rel_load(op, pc);
      return bit(op, 9) ? fmt8_ldst_sext_reg(op, pc) : fmt7_ldst_reg(op, pc);
    case 3: return fmt9_ldst_imm(op, pc);
    case 4: return bit(op, 12) ? fmt11_sp_rel(op, pc) : fmt10_ldst_halfword_imm(op, pc);
    case 5:
      if (!bit(op, 12)) return fmt12_load_address(op, pc);
      // The mask leaves out bit 11, the load bit, and bit 8, the extra register, so the top bytes
      // 0xB4, 0xB5, 0xBC and 0xBD all match.
      if ((op & 0x1600) == 0x1400) return fmt14_pushpop(op, pc);
      if ((op & 0x0F00) == 0x0000) return fmt13_add_sub_sp(op, pc);
      return undefined(op, pc);
    case 6:
      if (!bit(op, 12)) return fmt15_multi_ldst(op, pc);
      return bits(op, 11, 8) == 0xF ? fmt17_swi(op, pc) : fmt16_cond_branch(op, pc);
    default:
      switch (bits(op, 12, 11)) {
        case 0: return fmt18_uncond_branch(op, pc);
        case 1: return undefined(op, pc);
        default: return fmt19_long_branch(op, pc);
      }
  }
}

// ---------------------------------------------------------------- ARM

Op2 ArmDecoder::decode_op2(uint32_t op) {
  Op2 op2{};
  if (bit(op, 25)) {
    const unsigned rot = bits(op, 11, 8) * 2;
    const uint32_t v = bits(op, 7, 0);
    // Rotates right by twice the 4-bit field. A zero rotation is split off because a shift by 32
    // is undefined. 0xFF with a field of 4 turns by 8 into 0xFF000000.
    op2.imm = rot == 0 ? v : (v >> rot) | (v << (32 - rot));
    // A rotated immediate supplies its top bit as the carry, 1 for 0xFF000000; 2 means the carry
    // stays as it was.
    op2.imm_carry = rot == 0 ? 2 : op2.imm >> 31;
    return op2;
  }
  op2.is_reg = true;
  op2.rm = r8(bits(op, 3, 0));
  op2.shift = static_cast<ShiftType>(bits(op, 6, 5));
  if (bit(op, 4)) {
    op2.shift_by_reg = true;
    op2.shift_amount = r8(bits(op, 11, 8));
  } else {
    op2.shift_amount = r8(bits(op, 11, 7));
    // ROR by 0 is the encoding of RRX. The bits compared hold the amount above the type, so 0x03
    // is amount 0 with type 3.
    if (bits(op, 11, 5) == 0x03) op2.shift = ShiftType::RRX;
  }
  return op2;
}

Instr ArmDecoder::decode_data_processing(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  // IrOp must list the 16 operations in ARM opcode order from value 1: AND encodes as 0 and
  // becomes 1, MOV encodes as 13 and becomes 14.
  in.op = static_cast<IrOp>(1 + bits(op, 24, 21));
  in.set_flags = bit(op, 20);
  in.rn = r8(bits(op, 19, 16));
  in.rd = r8(bits(op, 15, 12));
  in.op2 = decode_op2(op);
  if (in.rd == 15 && !is_test(in.op)) mark_indirect_pc_write(in);
  return in;
}

Instr ArmDecoder::decode_branch(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  const bool link = bit(op, 24);
  in.op = link ? IrOp::BL : IrOp::B;
  in.link = in.is_call = link;
  in.target = pc + 8 + sign_extend(bits(op, 23, 0), 24) * 4;
  in.is_branch = true;
  return in;
}

Instr ArmDecoder::decode_branch_exchange(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  in.op = IrOp::BX;
  in.rm = r8(bits(op, 3, 0));
  mark_bx(in);
  return in;
}

Instr ArmDecoder::decode_single_data_transfer(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  const bool load = bit(op, 20);
  const bool byte = bit(op, 22);
  in.op = load ? (byte ? IrOp::LDRB : IrOp::LDR) : (byte ? IrOp::STRB : IrOp::STR);
  in.base = r8(bits(op, 19, 16));
  in.rd = r8(bits(op, 15, 12));
  in.pre_index = bit(op, 24);
  in.add_offset = bit(op, 23);
  // Post-indexing, with bit 24 clear, updates the base whatever bit 21 says.
  in.writeback = bit(op, 21) || !bit(op, 24);
  in.byte_access = byte;
  // Bit 25 set means a register here, the opposite of its meaning in decode_op2.
  in.reg_offset = bit(op, 25);
  if (in.reg_offset) {
    in.offset_rm = r8(bits(op, 3, 0));
    in.offset_shift = static_cast<ShiftType>(bits(op, 6, 5));
    if (bits(op, 11, 5) == 0x03) in.offset_shift = ShiftType::RRX;
    in.offset_shift_amount = r8(bits(op, 11, 7));
  } else {
    in.offset_imm = bits(op, 11, 0);
  }
  if (load && in.rd == 15) mark_indirect_pc_write(in);
  return in;
}

Instr ArmDecoder::decode_halfword_transfer(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  const uint32_t sh = bits(op, 6, 5);
  if (bit(op, 20)) {
    static constexpr IrOp kLoads[4] = {IrOp::UND, IrOp::LDRH, IrOp::LDRSB, IrOp::LDRSH};
    if (sh == 0) return decode_undefined(op, pc);
    in.op = kLoads[sh];
  } else {
    if (sh != 1) return decode_undefined(op, pc);
    in.op = IrOp::STRH;
  }
  in.rd = r8(bits(op, 15, 12));
  in.base = r8(bits(op, 19, 16));
  in.pre_index = bit(op, 24);
  in.add_offset = bit(op, 23);
  in.writeback = bit(op, 21) || !bit(op, 24);
  in.reg_offset = !bit(op, 22);
  if (in.reg_offset) {
    in.offset_rm = r8(bits(op, 3, 0));
  } else {
    // The 8-bit offset is split around the fixed bits: 0xA and 0x4 give 0xA4.
    in.offset_imm = (bits(op, 11, 8) << 4) | bits(op, 3, 0);
  }
  return in;
}

Instr ArmDecoder::decode_block_data_transfer(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  in.list_load = bit(op, 20);
  in.op = in.list_load ? IrOp::LDM : IrOp::STM;
  in.list_base = r8(bits(op, 19, 16));
  in.list_before = bit(op, 24);
  in.list_increment = bit(op, 23);
  // The S bit is stored unresolved. Whether it selects the user registers or restores the CPSR
  // depends on whether a load includes R15.
  in.user_bank = bit(op, 22);
  in.list_writeback = bit(op, 21);
  in.reg_list = static_cast<uint16_t>(bits(op, 15, 0));
  // An empty list on a load counts as a load of R15, so it ends straight flow as well.
  if (in.list_load && (bit(op, 15) || in.reg_list == 0)) mark_block_return(in);
  return in;
}

Instr ArmDecoder::decode_swap(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  in.op = bit(op, 22) ? IrOp::SWPB : IrOp::SWP;
  in.rn = r8(bits(op, 19, 16));
  in.rd = r8(bits(op, 15, 12));
  in.rm = r8(bits(op, 3, 0));
  return in;
}

Instr ArmDecoder::decode_multiply(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  in.op = bit(op, 21) ? IrOp::MLA : IrOp::MUL;
  in.set_flags = bit(op, 20);
  // Multiplies keep Rd in bits 19-16 and Rn in bits 15-12, the reverse of data processing.
  in.rd = r8(bits(op, 19, 16));
  in.rn = r8(bits(op, 15, 12));
  in.rs = r8(bits(op, 11, 8));
  in.rm = r8(bits(op, 3, 0));
  return in;
}

Instr ArmDecoder::decode_multiply_long(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  // Bits 22-21 count through UMULL, UMLAL, SMULL and SMLAL, which must follow each other in IrOp
  // in that order. rd names the high word of the result and rn the low word.
  in.op = static_cast<IrOp>(static_cast<uint16_t>(IrOp::UMULL) + bits(op, 22, 21));
  in.set_flags = bit(op, 20);
  in.rd = r8(bits(op, 19, 16));
  in.rn = r8(bits(op, 15, 12));
  in.rs = r8(bits(op, 11, 8));
  in.rm = r8(bits(op, 3, 0));
  return in;
}

Instr ArmDecoder::decode_psr_transfer(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  in.use_spsr = bit(op, 22);
  if (!bit(op, 21)) {
    in.op = IrOp::MRS;
    in.rd = r8(bits(op, 15, 12));
    return in;
  }
  in.op = IrOp::MSR;
  in.psr_mask = r8(bits(op, 19, 16));
  // Bit 25 set also makes decode_op2 take its immediate path. The register form has no shift, so
  // it gets a plain operand.
  in.op2 = bit(op, 25) ? decode_op2(op) : reg_op2(bits(op, 3, 0));
  return in;
}

Instr ArmDecoder::decode_software_interrupt(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  in.op = IrOp::SWI;
  in.imm = bits(op, 23, 0);
  return in;
}

Instr ArmDecoder::decode_undefined(uint32_t op, uint32_t pc) {
  Instr in = arm_base(op, pc);
  in.op = IrOp::UND;
  in.undefined = true;
  return in;
}

Instr ArmDecoder::decode(uint32_t op, uint32_t pc) {
  // BX has to be tested first: its S bit is clear and its opcode field is 9, so it would otherwise
  // come out as a status-register transfer.
  if ((op & 0x0FFFFFF0u) == 0x012FFF10u) return decode_branch_exchange(op, pc);
  const uint32_t b27_25 = bits(op, 27, 25);
  if (b27_25 == 5) return decode_branch(op, pc);
  if (bits(op, 27, 24) == 0xF) return decode_software_interrupt(op, pc);
  if (b27_25 == 4) return decode_block_data_transfer(op, pc);
  const uint32_t b27_26 = bits(op, 27, 26);
  if (b27_26 != 0) {
    if (b27_26 == 1 && !(bit(op, 25) && bit(op, 4))) return decode_single_data_transfer(op, pc);
    return decode_undefined(op, pc);  // coprocessor and architecturally undefined space
  }
  // With bit 25 set, bits 7 and 4 belong to the immediate, so only register forms are searched
  // here. The 0x9 pattern goes first because it also satisfies the halfword test.
  if (!bit(op, 25)) {
    const uint32_t b27_23 = bits(op, 27, 23);
    if (bits(op, 7, 4) == 0x9) {
      if (b27_23 == 0x01) return decode_multiply_long(op, pc);
      if (b27_23 == 0x00) return decode_multiply(op, pc);
      if (b27_23 == 0x02 && bits(op, 21, 20) == 0) return decode_swap(op, pc);
    }
    if (bit(op, 7) && bit(op, 4)) return decode_halfword_transfer(op, pc);
  }
  // Test operations without the S bit would have no effect, so their encodings serve MRS and MSR.
  // The mask drops bit 1 of the opcode field, so 8 and 10 match as 8, and 9 and 11 as 9.
  if (!bit(op, 20)) {
    const uint32_t opc = bits(op, 24, 21) & 0xD;
    if (opc == 0x8 || opc == 0x9) return decode_psr_transfer(op, pc);
  }
  return decode_data_processing(op, pc);
}

}  // namespace armv4t
