/*
 * Turns a decoded instruction into one line of text: address, T or A for the instruction set,
 * mnemonic with condition and flag suffixes, then operands in a layout chosen by operation. The
 * enum values index constant name tables, with range checks that give question marks instead of
 * reading past the end. format_ir builds its result by appending short formatted pieces, and falls
 * back to the raw opcode where it has no operand layout.
 */
#include "armv4t/ir.h"

#include <cstdio>

namespace armv4t {

namespace {

// Indexed by the numeric IrOp value, so the order must follow the enum: LDR is 23 and "ldr" is
// entry 23. A new operation needs its name at the matching position.
constexpr const char* kIrOpNames[kIrOpCount] = {
    "UND",   "and",  "eor", "sub",  "rsb",   "add",   "adc",   "sbc",   "rsc",   "tst", "teq",
    "cmp",   "cmn",  "orr", "mov",  "bic",   "mvn",   "b",     "bl",    "bx",    "blx", "bl.hi",
    "bl.lo", "ldr",  "str", "ldrb", "strb",  "ldrh",  "strh",  "ldrsb", "ldrsh", "ldm", "stm",
    "swp",   "swpb", "mul", "mla",  "umull", "umlal", "smull", "smlal", "swi",   "mrs", "msr",
};

// Entry 14 (AL) is empty, so an unconditional instruction shows no suffix.
constexpr const char* kCondTexts[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                        "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};

constexpr const char* kShiftTexts[5] = {"lsl", "lsr", "asr", "ror", "rrx"};

unsigned op_index(IrOp op) {
  return static_cast<unsigned>(op);
}

// Appends printf-style text formatted into a fixed-size piece buffer.
template <size_t N, typename... Args>
void append(std::string& out, const char* fmt, Args... args) {
  // snprintf cuts a piece at N - 1 characters and still terminates it, so N must cover the longest
  // expansion or text is lost.
  char piece[N];
  std::snprintf(piece, sizeof piece, fmt, args...);
  out += piece;
}

std::string op2_text(const Op2& op2) {
  char text[64];
  if (!op2.is_reg) {
    std::snprintf(text, sizeof text, "#0x%x", op2.imm);
    return text;
  }
  std::string out;
  append<64>(out, "r%u", unsigned{op2.rm});
  const unsigned kind = static_cast<unsigned>(op2.shift);
  // Only LSL by an immediate 0 prints as a bare register. LSL by r0 also has shift_amount 0, which
  // is why shift_by_reg is tested too. Register 2 with LSR 3 gives "r2,lsr #3".
  if (kind != 0 || op2.shift_by_reg || op2.shift_amount != 0) {
    out += ',';
    out += kind < 5 ? kShiftTexts[kind] : "?";
    if (op2.shift == ShiftType::RRX) {
      // RRX has no amount.
    } else if (op2.shift_by_reg) {
      append<64>(out, " r%u", unsigned{op2.shift_amount});
    } else {
      append<64>(out, " #%u", unsigned{op2.shift_amount});
    }
  }
  return out;
}

}  // namespace

const char* ir_op_name(IrOp op) {
  const unsigned i = op_index(op);
  return i < kIrOpCount ? kIrOpNames[i] : "?";
}

const char* cond_text(Cond cond) {
  const unsigned i = static_cast<unsigned>(cond);
  return i < 16 ? kCondTexts[i] : "??";
}

std::string format_ir(const Instr& in) {
  std::string out;
  // For example, a flag-setting ARM add under EQ at 0x08000100 starts "08000100 A addeqs ".
  append<96>(out, "%08x %s %s%s%s ", in.pc, in.thumb ? "T" : "A", ir_op_name(in.op),
             cond_text(in.cond), in.set_flags ? "s" : "");
  const unsigned op = op_index(in.op);
  // An undefined record has no valid operand fields, so only its opcode is printed. The bounds are
  // the first and last operations after UND.
  if (in.undefined || op < 1 || op > 43) {
    append<96>(out, "raw=0x%08x", in.raw);
    return out;
  }
  switch (in.op) {
    case IrOp::AND:
    case IrOp::EOR:
    case IrOp::SUB:
    case IrOp::RSB:
    case IrOp::ADD:
    case IrOp::ADC:
    case IrOp::SBC:
    case IrOp::RSC:
    case IrOp::ORR:
    case IrOp::BIC:
      append<96>(out, "r%u,r%u,", unsigned{in.rd}, unsigned{in.rn});
      out += op2_text(in.op2);
      break;
    case IrOp::TST:
    case IrOp::TEQ:
    case IrOp::CMP:
    case IrOp::CMN:
      append<96>(out, "r%u,", unsigned{in.rn});
      out += op2_text(in.op2);
      break;
    case IrOp::MOV:
    case IrOp::MVN:
      append<96>(out, "r%u,", unsigned{in.rd});
      out += op2_text(in.op2);
      break;
    case IrOp::B:
    case IrOp::BL:
    case IrOp::BL_HI:
    case IrOp::BL_LO: append<96>(out, "0x%08x", in.target); break;
    case IrOp::BX:
    case IrOp::BLX: append<96>(out, "r%u", unsigned{in.rm}); break;
    case IrOp::LDR:
    case IrOp::STR:
    case IrOp::LDRB:
    case IrOp::STRB:
    case IrOp::LDRH:
    case IrOp::STRH:
    case IrOp::LDRSB:
    case IrOp::LDRSH:
      append<96>(out, "r%u,[r%u", unsigned{in.rd}, unsigned{in.base});
      // The bracket closes before the offset for post-indexing and after it for pre-indexing:
      // "r0,[r1],#0x4" against "r0,[r1,#0x4]". A subtracted offset reads "#-0x4", and a zero
      // immediate is omitted.
      if (!in.pre_index) out += ']';
      if (in.reg_offset) {
        append<96>(out, ",%sr%u", in.add_offset ? "+" : "-", unsigned{in.offset_rm});
      } else if (in.offset_imm != 0) {
        append<96>(out, ",#%s0x%x", in.add_offset ? "" : "-", in.offset_imm);
      }
      if (in.pre_index) {
        out += ']';
        if (in.writeback) out += '!';
      }
      break;
    case IrOp::LDM:
    case IrOp::STM: {
      // Bit r of reg_list stands for register r: base 13 with writeback and list 0x4010 gives
      // "r13!,{r4,r14}". An empty list prints "{}".
      append<96>(out, "r%u%s%s,", unsigned{in.list_base}, in.list_writeback ? "!" : "",
                 in.user_bank ? "^" : "");
      out += '{';
      bool first = true;
      for (unsigned r = 0; r < 16; ++r) {
        if (!(in.reg_list & (1u << r))) continue;
        if (!first) out += ',';
        first = false;
        append<8>(out, "r%u", r);
      }
      out += '}';
      break;
    }
    case IrOp::MUL:
      append<96>(out, "r%u,r%u,r%u", unsigned{in.rd}, unsigned{in.rm}, unsigned{in.rs});
      break;
    case IrOp::MLA:
      append<96>(out, "r%u,r%u,r%u,r%u", unsigned{in.rd}, unsigned{in.rm}, unsigned{in.rs},
                 unsigned{in.rn});
      break;
    case IrOp::SWI: append<96>(out, "#0x%x", in.imm); break;
    case IrOp::MRS:
      append<96>(out, "r%u,%s", unsigned{in.rd}, in.use_spsr ? "spsr" : "cpsr");
      break;
    case IrOp::MSR: {
      // Four letters at most plus a zero byte, so the zero-filled array stays terminated even with
      // every field selected. A mask of 9 gives "cf".
      char fields[5] = {};
      int n = 0;
      const char kLetters[4] = {'c', 'x', 's', 'f'};
      for (int bit = 0; bit < 4; ++bit) {
        if (in.psr_mask & (1u << bit)) fields[n++] = kLetters[bit];
      }
      append<96>(out, "%s_%s,", in.use_spsr ? "spsr" : "cpsr", fields);
      if (in.op2.is_reg) {
        append<96>(out, "r%u", unsigned{in.op2.rm});
      } else {
        append<96>(out, "#0x%x", in.op2.imm);
      }
      break;
    }
    default:  // swp, swpb and the long multiplies
      append<96>(out, "raw=0x%08x", in.raw);
      break;
  }
  return out;
}

}  // namespace armv4t
