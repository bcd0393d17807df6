// Stateless decoders for the two ARMv4T instruction sets. Every member is a
// pure function of (opcode, pc); decoding never fails: an encoding outside
// the supported set yields a record with `undefined` set.
#pragma once

#include <cstdint>

#include "armv4t/ir.h"

namespace armv4t {

// The format members read their fields without checking that the opcode is of their format, so one
// called directly with another format's opcode can return a plausible but wrong record. decode()
// makes that choice.
class ThumbDecoder {
 public:
  static Instr decode(uint16_t opcode, uint32_t pc);

  // One member per Thumb format; each produces what decode() produces for it.
  static Instr fmt1_shift_imm(uint16_t opcode, uint32_t pc);
  static Instr fmt2_add_sub(uint16_t opcode, uint32_t pc);
  static Instr fmt3_alu_imm(uint16_t opcode, uint32_t pc);
  static Instr fmt4_alu_reg(uint16_t opcode, uint32_t pc);
  static Instr fmt5_hi_reg(uint16_t opcode, uint32_t pc);
  static Instr fmt6_pc_rel_load(uint16_t opcode, uint32_t pc);
  static Instr fmt7_ldst_reg(uint16_t opcode, uint32_t pc);
  static Instr fmt8_ldst_sext_reg(uint16_t opcode, uint32_t pc);
  static Instr fmt9_ldst_imm(uint16_t opcode, uint32_t pc);
  static Instr fmt10_ldst_halfword_imm(uint16_t opcode, uint32_t pc);
  static Instr fmt11_sp_rel(uint16_t opcode, uint32_t pc);
  static Instr fmt12_load_address(uint16_t opcode, uint32_t pc);
  static Instr fmt13_add_sub_sp(uint16_t opcode, uint32_t pc);
  static Instr fmt14_pushpop(uint16_t opcode, uint32_t pc);
  static Instr fmt15_multi_ldst(uint16_t opcode, uint32_t pc);
  static Instr fmt16_cond_branch(uint16_t opcode, uint32_t pc);
  static Instr fmt17_swi(uint16_t opcode, uint32_t pc);
  static Instr fmt18_uncond_branch(uint16_t opcode, uint32_t pc);
  // Decodes one half of the pair, so a full call takes two records, and the second depends on what
  // the first left in R14.
  static Instr fmt19_long_branch(uint16_t opcode, uint32_t pc);
  static Instr undefined(uint16_t opcode, uint32_t pc);
};

// The choice of format is again made in decode(), but decode_halfword_transfer also checks its
// kind bits and returns an undefined record for kinds it doesn't support.
class ArmDecoder {
 public:
  static Instr decode(uint32_t opcode, uint32_t pc);

  static Instr decode_data_processing(uint32_t opcode, uint32_t pc);
  static Instr decode_branch(uint32_t opcode, uint32_t pc);
  static Instr decode_branch_exchange(uint32_t opcode, uint32_t pc);
  static Instr decode_single_data_transfer(uint32_t opcode, uint32_t pc);
  static Instr decode_halfword_transfer(uint32_t opcode, uint32_t pc);
  static Instr decode_block_data_transfer(uint32_t opcode, uint32_t pc);
  static Instr decode_swap(uint32_t opcode, uint32_t pc);
  static Instr decode_multiply(uint32_t opcode, uint32_t pc);
  static Instr decode_multiply_long(uint32_t opcode, uint32_t pc);
  static Instr decode_psr_transfer(uint32_t opcode, uint32_t pc);
  static Instr decode_software_interrupt(uint32_t opcode, uint32_t pc);
  // The record still carries the pc, the raw opcode and the condition.
  static Instr decode_undefined(uint32_t opcode, uint32_t pc);
  // Bit 25 chooses between immediate and register form. A register form with bits 7 and 4 both set
  // is no operand; decode() sorts those opcodes out beforehand.
  static Op2 decode_op2(uint32_t opcode);
};

}  // namespace armv4t
