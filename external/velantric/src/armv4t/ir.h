// The decoded form of one ARMv4T instruction (ARM or Thumb), shared by the
// interpreter, the interpreter bridge, the self-heal code generator and the
// link subsystem's slice-safety test, together with its text form, the
// mnemonic tables and the small cycle tables the interpreter and the code
// generator both use.
#pragma once

#include <cstdint>
#include <string>

#include "armv4t/multiply_cycles.h"

namespace armv4t {

// ARM condition field.
enum class Cond : uint8_t {
  EQ = 0,
  NE = 1,
  CS = 2,
  CC = 3,
  MI = 4,
  PL = 5,
  VS = 6,
  VC = 7,
  HI = 8,
  LS = 9,
  GE = 10,
  LT = 11,
  GT = 12,
  LE = 13,
  AL = 14,
  NV = 15,
};

// Barrel-shifter kind. RRX is never encoded directly: the decoders produce it
// for an immediate ROR by 0.
enum class ShiftType : uint8_t { LSL = 0, LSR = 1, ASR = 2, ROR = 3, RRX = 4 };

// Operation of a decoded instruction. The numeric values are part of the
// record's interface (they index the mnemonic and cycle tables).
enum class IrOp : uint16_t {
  UND = 0,
  // Data processing in ARM opcode order 0-7.
  AND = 1,
  EOR = 2,
  SUB = 3,
  RSB = 4,
  ADD = 5,
  ADC = 6,
  SBC = 7,
  RSC = 8,
  // Tests: no destination.
  TST = 9,
  TEQ = 10,
  CMP = 11,
  CMN = 12,
  // Data processing, ARM opcodes 12-15.
  ORR = 13,
  MOV = 14,
  BIC = 15,
  MVN = 16,
  B = 17,
  BL = 18,
  BX = 19,
  BLX = 20,    // reserved; no ARMv4T decoder produces it
  BL_HI = 21,  // Thumb BL first half (high part of the offset)
  BL_LO = 22,  // Thumb BL second half (low part of the offset; the jump)
  LDR = 23,
  STR = 24,
  LDRB = 25,
  STRB = 26,
  LDRH = 27,
  STRH = 28,
  LDRSB = 29,
  LDRSH = 30,
  LDM = 31,
  STM = 32,
  SWP = 33,
  SWPB = 34,
  MUL = 35,
  MLA = 36,
  UMULL = 37,
  UMLAL = 38,
  SMULL = 39,
  SMLAL = 40,
  SWI = 41,
  MRS = 42,
  MSR = 43,
};

inline constexpr uint16_t kIrOpCount = 44;

// Bytes one access of a load, store or swap moves: 1 for the byte forms, 2
// for the halfword forms, 4 for the word forms (and for each register of a
// block transfer).
constexpr uint32_t access_width(IrOp op) {
  switch (op) {
    case IrOp::LDRB:
    case IrOp::STRB:
    case IrOp::LDRSB:
    case IrOp::SWPB: return 1;
    case IrOp::LDRH:
    case IrOp::STRH:
    case IrOp::LDRSH: return 2;
    default: return 4;
  }
}

// Second operand of a data-processing or status-register instruction.
struct Op2 {
  bool is_reg;         // register operand (else immediate)
  uint32_t imm;        // immediate, already rotated
  uint32_t imm_carry;  // carry-out of the immediate: 0/1, or 2 = leave C unchanged
  uint8_t rm;
  ShiftType shift;
  bool shift_by_reg;     // amount comes from a register
  uint8_t shift_amount;  // immediate 0-31, or the amount register when shift_by_reg
};

// One decoded instruction. Every field is zero unless a decoder sets it.
struct Instr {
  uint32_t pc;  // guest address of the instruction
  bool thumb;
  uint32_t raw;  // opcode (a Thumb halfword zero-extended)
  Cond cond;
  IrOp op;
  bool set_flags;
  uint8_t rd;  // destination; MUL/MLA result and long-multiply high word
  uint8_t rn;  // first operand; swap base; MLA accumulator; long-multiply low word
  uint8_t rs;  // multiplier
  uint8_t rm;  // multiplicand; swap source; BX target
  Op2 op2;
  // Single transfers.
  uint8_t base;
  bool pre_index;
  bool add_offset;
  bool writeback;
  bool byte_access;
  bool reg_offset;
  uint32_t offset_imm;
  uint8_t offset_rm;
  ShiftType offset_shift;
  uint8_t offset_shift_amount;
  // Block transfers.
  uint8_t list_base;
  bool list_before;     // P: step the address before each transfer
  bool list_increment;  // U: addresses ascend
  bool user_bank;       // S: user-bank transfer, or CPSR restore when PC is loaded
  bool list_writeback;  // W
  bool list_load;       // L
  uint16_t reg_list;
  // Branches and the rest.
  uint32_t target;  // branch target (Thumb BL first half: the partial target)
  bool link;
  bool exchange;
  uint32_t imm;      // SWI comment, or the offset of the Thumb BL second half
  uint8_t psr_mask;  // MSR fields: bit 0 c, 1 x, 2 s, 3 f
  bool use_spsr;
  // Control-flow facts.
  bool is_branch;
  bool is_call;
  bool is_return;
  bool is_indirect;
  bool writes_pc;
  bool undefined;  // unsupported encoding: only pc, thumb, raw and cond hold
};

// Mnemonic of an operation; "?" above the last one.
const char* ir_op_name(IrOp op);
// "eq" ... "le" for 0-13, "" for always, "nv" for 15, "??" above.
const char* cond_text(Cond cond);
// Base cycle count of an operation (before memory, multiplier and fetch
// costs). Inline: the interpreter asks for every instruction.
constexpr int instr_cycle_base(IrOp op) {
  switch (op) {
    case IrOp::B:
    case IrOp::BL:
    case IrOp::BX:
    case IrOp::BLX:
    case IrOp::BL_LO: return 3;
    case IrOp::BL_HI: return 1;
    case IrOp::LDR:
    case IrOp::LDRB:
    case IrOp::LDRH:
    case IrOp::LDRSB:
    case IrOp::LDRSH:
    case IrOp::LDM: return 2;
    case IrOp::STR:
    case IrOp::STRB:
    case IrOp::STRH:
    case IrOp::STM: return 1;
    case IrOp::SWP:
    case IrOp::SWPB: return 2;
    case IrOp::SWI: return 3;
    default: return 1;  // data processing, multiplies, status transfers, out of range
  }
}

// True when the opcode fetch that follows the operation is non-sequential.
constexpr bool next_fetch_nonsequential(IrOp op) {
  const auto i = static_cast<uint16_t>(op);
  // Loads, stores and multiplies leave the code bus idle or busy with data,
  // so the fetch after them starts a new burst.
  return (i >= static_cast<uint16_t>(IrOp::LDR) && i <= static_cast<uint16_t>(IrOp::STM)) ||
         (i >= static_cast<uint16_t>(IrOp::MUL) && i <= static_cast<uint16_t>(IrOp::SMLAL));
}

// True for a data-processing operation that shifts by a register and leaves
// R15 alone: its internal cycle leaves the code bus idle, as a multiply's do,
// so the cartridge prefetch buffer may fetch meanwhile, and with the buffer
// off the fetch after it is non-sequential.
constexpr bool shift_idles_code_bus(const Instr& in) {
  return in.op >= IrOp::AND && in.op <= IrOp::MVN && in.op2.is_reg && in.op2.shift_by_reg &&
         in.rd != 15;
}

// True for a block load that writes R15: R15 in its list, or the empty list,
// which transfers R15 alone. Its opcode fetch comes before the data access
// and continues the burst, and the pipeline refill prices what follows; what
// the cartridge prefetch buffer fetches during the access is thrown away.
constexpr bool block_load_writes_pc(const Instr& in) {
  return in.op == IrOp::LDM && (in.reg_list == 0 || (in.reg_list >> 15) != 0);
}

// True when the opcode fetch after the instruction, when it runs, is
// non-sequential.
constexpr bool next_fetch_nonsequential(const Instr& in) {
  return (next_fetch_nonsequential(in.op) && !block_load_writes_pc(in)) ||
         shift_idles_code_bus(in);
}

// Internal multiplier cycles of the multiplier value (as a signed or unsigned
// number) plus `extra`.
constexpr uint32_t mul_wait_cycles(uint32_t multiplier, bool signed_operand, uint32_t extra) {
  return multiply_internal_cycles(multiplier, signed_operand) + extra;
}

// One-line text form of an instruction, for traces and generated comments.
std::string format_ir(const Instr& instr);

}  // namespace armv4t
