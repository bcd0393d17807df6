// The step kind of a decoded instruction: which of the interpreter's
// stepping routines runs it. Worked out once per decoding (the decode cache
// keeps it beside the record), so a step calls its routine through a table
// instead of testing the operation, the operand form and the flags bit again
// on every pass.
//
// Kind 0 is the whole step, which runs anything. The others stand for a
// fixed operation and, for data processing, a fixed second-operand form and
// S bit, with no operand or destination register R15; each runs the same
// steps as the whole step does for such an instruction, with those facts
// known when the routine is compiled, and with the condition check left out
// for the AL condition. An instruction that fits none of them
// (undefined, SWI, status transfers, anything naming R15 in data
// processing) gets kind 0.
#pragma once

#include <cstdint>

#include "armv4t/ir.h"

namespace armv4t {

namespace step_kind {

// Second-operand forms of the data-processing kinds: an immediate, a
// register shifted by an immediate amount (one form per shift type), or a
// register shifted by a register.
inline constexpr unsigned kDpImmediate = 0;
inline constexpr unsigned kDpShiftByRegister = 6;
inline constexpr unsigned kDpForms = 7;
inline constexpr unsigned kDpOps = 16;  // AND ... MVN

// Kind 0 is the whole step; every other kind is 1 + 2 * index + always,
// where `always` says the condition is AL (the routine then skips the
// check) and the index counts first the data-processing shapes (operation,
// form, S bit), then the operations from B to SMLAL (BLX and SWI among them
// get kind 0 at selection).
inline constexpr uint16_t kWhole = 0;
inline constexpr uint16_t kDpCount = kDpOps * kDpForms * 2;
inline constexpr uint16_t kOpCount =
    static_cast<uint16_t>(IrOp::SMLAL) - static_cast<uint16_t>(IrOp::B) + 1;
inline constexpr uint16_t kCount = 1 + 2 * (kDpCount + kOpCount);

constexpr uint16_t kind_of_index(unsigned index, bool always) {
  return static_cast<uint16_t>(1 + 2 * index + (always ? 1 : 0));
}
constexpr unsigned index_of(uint16_t kind) {
  return (kind - 1u) / 2;
}

constexpr uint16_t dp_kind(IrOp op, unsigned form, bool set_flags, bool always) {
  const unsigned shape = (static_cast<unsigned>(op) - static_cast<unsigned>(IrOp::AND)) * kDpForms;
  return kind_of_index((shape + form) * 2 + (set_flags ? 1 : 0), always);
}
constexpr uint16_t op_kind(IrOp op, bool always) {
  return kind_of_index(kDpCount + (static_cast<unsigned>(op) - static_cast<unsigned>(IrOp::B)),
                       always);
}

// What a kind stands for (the inverse of the selections).
constexpr bool always(uint16_t kind) {
  return kind != kWhole && ((kind - 1u) & 1) != 0;
}
constexpr bool is_dp(uint16_t kind) {
  return kind != kWhole && index_of(kind) < kDpCount;
}
constexpr IrOp dp_op(uint16_t kind) {
  return static_cast<IrOp>(static_cast<unsigned>(IrOp::AND) + index_of(kind) / 2 / kDpForms);
}
constexpr unsigned dp_form(uint16_t kind) {
  return index_of(kind) / 2 % kDpForms;
}
constexpr bool dp_set_flags(uint16_t kind) {
  return (index_of(kind) & 1) != 0;
}
constexpr IrOp op_of(uint16_t kind) {
  return static_cast<IrOp>(static_cast<unsigned>(IrOp::B) + (index_of(kind) - kDpCount));
}

constexpr uint16_t select_dp(const Instr& in) {
  const Op2& o = in.op2;
  if (in.rd == 15 || in.rn == 15) return kWhole;
  unsigned form = kDpImmediate;
  if (o.is_reg) {
    if (o.rm == 15) return kWhole;
    if (o.shift_by_reg) {
      if (o.shift_amount == 15) return kWhole;
      form = kDpShiftByRegister;
    } else {
      form = 1 + static_cast<unsigned>(o.shift);
    }
  }
  return dp_kind(in.op, form, in.set_flags, in.cond == Cond::AL);
}

}  // namespace step_kind

// The kind that runs `in`.
constexpr uint16_t select_step_kind(const Instr& in) {
  if (in.undefined) return step_kind::kWhole;
  const auto op = static_cast<uint16_t>(in.op);
  if (in.op >= IrOp::AND && in.op <= IrOp::MVN) return step_kind::select_dp(in);
  if (in.op == IrOp::BLX || in.op == IrOp::SWI || op < static_cast<uint16_t>(IrOp::B) ||
      op > static_cast<uint16_t>(IrOp::SMLAL)) {
    return step_kind::kWhole;
  }
  return step_kind::op_kind(in.op, in.cond == Cond::AL);
}

}  // namespace armv4t
