// The body of Interpreter::step, for a bus type known at compile time: a
// caller with a final bus class instantiates step_on for it, so the bus
// calls of every instruction (the fetch waits above all) are direct and can
// be inlined. Interpreter::step is step_on over the abstract Bus.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "armv4t/interpreter.h"
#include "armv4t/step_kind.h"
#include "cpu/arm_cpu.h"

namespace armv4t {

namespace step_detail {

// The condition rules, from which the table below is made.
constexpr bool cond_rule(Cond cond, bool n, bool z, bool c, bool v) {
  switch (cond) {
    case Cond::EQ: return z;
    case Cond::NE: return !z;
    case Cond::CS: return c;
    case Cond::CC: return !c;
    case Cond::MI: return n;
    case Cond::PL: return !n;
    case Cond::VS: return v;
    case Cond::VC: return !v;
    case Cond::HI: return c && !z;
    case Cond::LS: return !c || z;
    case Cond::GE: return n == v;
    case Cond::LT: return n != v;
    case Cond::GT: return !z && n == v;
    case Cond::LE: return z || n != v;
    case Cond::AL: return true;
    default: return false;
  }
}

// Bit k of entry c: condition c holds when the top four bits of the status
// word (N Z C V from bit 31 downwards) are k. Entries above 15 are empty, so
// any byte in the condition field can index the table.
constexpr std::array<uint16_t, 256> cond_pass_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned c = 0; c < 16; ++c) {
    for (unsigned k = 0; k < 16; ++k) {
      const bool n = (k >> 3) & 1, z = (k >> 2) & 1, carry = (k >> 1) & 1, v = k & 1;
      if (cond_rule(static_cast<Cond>(c), n, z, carry, v)) {
        table[c] |= static_cast<uint16_t>(1u << k);
      }
    }
  }
  return table;
}
inline constexpr std::array<uint16_t, 256> kCondPasses = cond_pass_table();

// Whether an instruction with `cond` runs under the status word `psr` (never
// for a value above 15): by table, since every step asks, and a switch over
// the conditions is an indirect jump the host often mispredicts.
inline bool cond_holds(Cond cond, uint32_t psr) {
  static_assert(sizeof(Cond) == 1);
  return ((kCondPasses[static_cast<uint8_t>(cond)] >> (psr >> 28)) & 1) != 0;
}

inline uint32_t read_operand(const CPUState& s, unsigned reg, const Instr& in) {
  if (reg == 15) return in.pc + (in.thumb ? 4 : 8);
  return s.R[reg & 15];
}

using velantric::cpu::kCpsrImplemented;
using velantric::cpu::kFlagC;
using velantric::cpu::kFlagI;
using velantric::cpu::kFlagN;
using velantric::cpu::kFlagT;
using velantric::cpu::kFlagV;
using velantric::cpu::kFlagZ;
using velantric::cpu::kModeFiq;
using velantric::cpu::kModeIrq;
using velantric::cpu::kModeMask;
using velantric::cpu::kModeSupervisor;
using velantric::cpu::kModeSystem;
using velantric::cpu::kModeUser;

// The last address below which the cartridge prefetch buffer model applies
// to a data phase (everything but the on-cartridge save areas).
inline constexpr uint32_t kPrefetchDataLimit = 0x07FFFFFF;

inline bool user_or_system(uint32_t mode) {
  return mode == kModeUser || mode == kModeSystem;
}

inline uint32_t ror32(uint32_t v, unsigned n) {
  n &= 31;
  return n == 0 ? v : (v >> n) | (v << (32 - n));
}

struct Shifted {
  uint32_t value;
  bool carry;
};

// The barrel shifter. `imm_zero32` is true when the operand is a register
// shifted by an immediate amount of 0, which encodes LSR/ASR by 32.
// Always inline: with the kind known, a step keeps only its own case.
[[gnu::always_inline]] inline Shifted barrel(uint32_t v, ShiftType kind, uint32_t n,
                                             bool imm_zero32, bool carry_in) {
  switch (kind) {
    case ShiftType::LSL:
      if (n == 0) return {v, carry_in};
      if (n < 32) return {v << n, ((v >> (32 - n)) & 1) != 0};
      if (n == 32) return {0, (v & 1) != 0};
      return {0, false};
    case ShiftType::LSR:
      if (n == 0) {
        if (!imm_zero32) return {v, carry_in};
        n = 32;
      }
      if (n < 32) return {v >> n, ((v >> (n - 1)) & 1) != 0};
      if (n == 32) return {0, (v >> 31) != 0};
      return {0, false};
    case ShiftType::ASR: {
      if (n == 0) {
        if (!imm_zero32) return {v, carry_in};
        n = 32;
      }
      if (n < 32) {
        return {static_cast<uint32_t>(static_cast<int32_t>(v) >> n), ((v >> (n - 1)) & 1) != 0};
      }
      const bool sign = (v >> 31) != 0;
      return {sign ? 0xFFFFFFFFu : 0u, sign};
    }
    case ShiftType::ROR: {
      if (n == 0) return {v, carry_in};
      const uint32_t r = ror32(v, n);
      return {r, (r >> 31) != 0};
    }
    case ShiftType::RRX: return {(v >> 1) | (carry_in ? 0x80000000u : 0u), (v & 1) != 0};
  }
  return {v, carry_in};  // kinds above RRX are never decoded
}

// Moves the banked registers out of `from_mode` and into `to_mode`: R13/R14
// when the banks differ, R8-R12 when exactly one of the two modes is FIQ.
inline void switch_banks(CPUState& s, uint32_t from_mode, uint32_t to_mode) {
  const unsigned from = mode_bank(from_mode);
  const unsigned to = mode_bank(to_mode);
  if (from != to) {
    s.banked_r13[from] = s.R[13];
    s.banked_r14[from] = s.R[14];
    s.R[13] = s.banked_r13[to];
    s.R[14] = s.banked_r14[to];
  }
  const bool from_fiq = from_mode == kModeFiq;
  const bool to_fiq = to_mode == kModeFiq;
  if (from_fiq != to_fiq) {
    uint32_t* save = from_fiq ? s.fiq_r8_r12 : s.user_r8_r12;
    const uint32_t* load = to_fiq ? s.fiq_r8_r12 : s.user_r8_r12;
    for (int i = 0; i < 5; ++i) save[i] = s.R[8 + i];
    for (int i = 0; i < 5; ++i) s.R[8 + i] = load[i];
  }
}

// Replaces the whole CPSR, switching register banks when the mode changes.
// The reserved bits are dropped (see kCpsrImplemented).
inline void write_cpsr(CPUState& s, uint32_t psr) {
  const uint32_t next = psr & kCpsrImplemented;
  switch_banks(s, mode_of(s), next & kModeMask);
  s.cpsr = next;
}

// Restores CPSR from the current mode's SPSR and continues at `target`.
inline void exception_return(CPUState& s, uint32_t target) {
  const uint32_t mode = mode_of(s);
  if (!user_or_system(mode)) write_cpsr(s, s.spsr[mode_bank(mode)]);
  s.R[15] = target;
}

inline void set_nz(CPUState& s, uint32_t result) {
  s.cpsr = (s.cpsr & ~(kFlagN | kFlagZ)) | arm_nz_bits(result);
}

inline bool is_test(IrOp op) {
  return op >= IrOp::TST && op <= IrOp::CMN;
}

inline bool is_data_processing(IrOp op) {
  return op >= IrOp::AND && op <= IrOp::MVN;
}

inline bool is_arithmetic(IrOp op) {
  switch (op) {
    case IrOp::SUB:
    case IrOp::RSB:
    case IrOp::ADD:
    case IrOp::ADC:
    case IrOp::SBC:
    case IrOp::RSC:
    case IrOp::CMP:
    case IrOp::CMN: return true;
    default: return false;
  }
}

// Operations whose base cycle count already includes the pipeline refill.
inline bool is_branch_op(IrOp op) {
  return op >= IrOp::B && op <= IrOp::BL_LO;
}

inline uint32_t pc_write_mask(bool thumb) {
  return thumb ? ~1u : ~3u;
}

// A register of the user bank as seen from the current mode (block transfers
// with the S bit and no R15 in a load).
inline uint32_t& user_bank_reg(CPUState& s, unsigned r) {
  const uint32_t mode = mode_of(s);
  if (r >= 8 && r <= 12 && mode == kModeFiq) return s.user_r8_r12[r - 8];
  if (r == 13 && !user_or_system(mode)) return s.banked_r13[0];
  if (r == 14 && !user_or_system(mode)) return s.banked_r14[0];
  return s.R[r];
}

// Everything an executed instruction contributes to its cycle count besides
// the base cost and the fetches.
struct Exec {
  int64_t data = 0;          // data-phase cycles
  int64_t internal = 0;      // multiplier cycles and the register-shift cycle
  int64_t prefetch_adj = 0;  // accumulated prefetch-buffer adjustments
  // Internal cycles in cartridge code during which the code bus idles and
  // the prefetch buffer fetches (see prefetch_during_internal).
  int32_t idle_internal = 0;
  bool pc_written = false;
  bool exception_return = false;
};

// What a stepping routine knows of its instructions before it runs: the
// whole step knows nothing and reads every fact from the record; a step kind
// (see step_kind.h) fixes some of them, and the compiler folds them away.
struct AnyShape {
  static IrOp op(const Instr& in) { return in.op; }
  static bool is_reg(const Instr& in) { return in.op2.is_reg; }
  static bool shift_by_reg(const Instr& in) { return in.op2.shift_by_reg; }
  static ShiftType shift(const Instr& in) { return in.op2.shift; }
  static bool set_flags(const Instr& in) { return in.set_flags; }
  static bool thumb(const Instr& in) { return in.thumb; }
  // Whether a register field of a data-processing instruction names R15.
  static bool dp_reg_is_pc(unsigned reg) { return reg == 15; }
  // The record may be undefined, a SWI or an operation outside the table.
  static constexpr bool kMayFail = true;
  // The condition is AL.
  static constexpr bool kAlways = false;
};

template <uint16_t Kind>
struct DpShape {
  static constexpr unsigned kForm = step_kind::dp_form(Kind);
  static constexpr IrOp op(const Instr&) { return step_kind::dp_op(Kind); }
  static constexpr bool is_reg(const Instr&) { return kForm != step_kind::kDpImmediate; }
  static constexpr bool shift_by_reg(const Instr&) {
    return kForm == step_kind::kDpShiftByRegister;
  }
  static ShiftType shift(const Instr& in) {
    if constexpr (kForm == step_kind::kDpImmediate || kForm == step_kind::kDpShiftByRegister) {
      return in.op2.shift;
    } else {
      return static_cast<ShiftType>(kForm - 1);
    }
  }
  static constexpr bool set_flags(const Instr&) { return step_kind::dp_set_flags(Kind); }
  static bool thumb(const Instr& in) { return in.thumb; }
  static constexpr bool dp_reg_is_pc(unsigned) { return false; }
  static constexpr bool kMayFail = false;
  static constexpr bool kAlways = step_kind::always(Kind);
};

template <uint16_t Kind>
struct OpShape : AnyShape {
  static constexpr IrOp op(const Instr&) { return step_kind::op_of(Kind); }
  static constexpr bool kMayFail = false;
  static constexpr bool kAlways = step_kind::always(Kind);
};

// A shape whose instructions are all Thumb (or all ARM) ones: a routine of
// one state, which the step loops pick by the state they run in.
template <class K, bool Thumb>
struct InState : K {
  static constexpr bool thumb(const Instr&) { return Thumb; }
};

// The N Z C V flags written at once: one read-modify-write of the status
// word instead of one per flag.
inline void set_nzcv(CPUState& s, uint32_t result, bool carry, bool overflow) {
  s.cpsr = (s.cpsr & ~(kFlagN | kFlagZ | kFlagC | kFlagV)) | arm_nz_bits(result) |
           (carry ? kFlagC : 0u) | (overflow ? kFlagV : 0u);
}

// Always inline: the most frequent kind, with one caller per shape.
template <class K = AnyShape>
[[gnu::always_inline]] inline void exec_data_processing(CPUState& s, const Instr& in, Exec& x) {
  const Op2& o = in.op2;
  const IrOp op = K::op(in);
  const bool reg_shift = K::is_reg(in) && K::shift_by_reg(in);
  const bool thumb = K::thumb(in);
  // With a register-specified shift the PC has moved one more word on by the
  // time the operands are read.
  const uint32_t pc_read = in.pc + (thumb ? 4 : (reg_shift ? 12 : 8));
  const bool c_in = (s.cpsr & kFlagC) != 0;

  uint32_t b;
  bool shifter_carry;
  if (K::is_reg(in)) {
    const uint32_t v = K::dp_reg_is_pc(o.rm) ? pc_read : s.R[o.rm & 15];
    Shifted sh;
    if (K::shift_by_reg(in)) {
      const uint32_t amount =
          (K::dp_reg_is_pc(o.shift_amount) ? in.pc + 12 : s.R[o.shift_amount & 15]) & 0xFF;
      sh = barrel(v, K::shift(in), amount, false, c_in);
      x.internal += 1;
    } else {
      sh = barrel(v, K::shift(in), o.shift_amount, o.shift_amount == 0, c_in);
    }
    b = sh.value;
    shifter_carry = sh.carry;
  } else {
    b = o.imm;
    shifter_carry = o.imm_carry <= 1 ? o.imm_carry != 0 : c_in;
  }

  uint32_t a = 0;
  if (op != IrOp::MOV && op != IrOp::MVN) {
    if (!K::dp_reg_is_pc(in.rn)) {
      a = s.R[in.rn & 15];
    } else if (thumb && !K::is_reg(in) && is_arithmetic(op)) {
      a = (in.pc + 4) & ~3u;  // Thumb ADD Rd, PC, #imm: word-aligned PC
    } else {
      a = pc_read;
    }
  }

  uint32_t res = 0;
  bool carry = shifter_carry;
  bool overflow = (s.cpsr & kFlagV) != 0;
  const auto add33 = [&](uint32_t p, uint32_t q, uint32_t cin) {
    const uint64_t sum = uint64_t{p} + q + cin;
    res = static_cast<uint32_t>(sum);
    carry = (sum >> 32) != 0;
    overflow = ((~(p ^ q) & (p ^ res)) >> 31) != 0;
  };
  switch (op) {
    case IrOp::AND:
    case IrOp::TST: res = a & b; break;
    case IrOp::EOR:
    case IrOp::TEQ: res = a ^ b; break;
    case IrOp::ORR: res = a | b; break;
    case IrOp::MOV: res = b; break;
    case IrOp::BIC: res = a & ~b; break;
    case IrOp::MVN: res = ~b; break;
    case IrOp::SUB:
    case IrOp::CMP: add33(a, ~b, 1); break;
    case IrOp::RSB: add33(b, ~a, 1); break;
    case IrOp::ADD:
    case IrOp::CMN: add33(a, b, 0); break;
    case IrOp::ADC: add33(a, b, c_in); break;
    case IrOp::SBC: add33(a, ~b, c_in); break;
    case IrOp::RSC: add33(b, ~a, c_in); break;
    default: break;
  }

  // A logical operation leaves V as it was (`overflow` starts as V).
  const auto set_flags = [&] { set_nzcv(s, res, carry, overflow); };
  const bool test = is_test(op);
  if (K::dp_reg_is_pc(in.rd) && !test) {
    x.pc_written = true;
    const bool privileged = !user_or_system(mode_of(s));
    if (K::set_flags(in) && privileged) {
      exception_return(s, res);
      x.exception_return = true;
      return;
    }
    if (K::set_flags(in)) set_flags();
    s.R[15] = res & pc_write_mask(thumb);
    return;
  }
  if (!test) s.R[in.rd & 15] = res;
  if (!K::set_flags(in)) return;
  // An ARM test with destination field 15 (the old TSTP/TEQP/CMPP/CMNP
  // forms) still copies SPSR into CPSR on the ARM7TDMI outside user and
  // system mode, instead of setting the flags from the result.
  if (test && K::dp_reg_is_pc(in.rd) && !thumb && !user_or_system(mode_of(s))) {
    write_cpsr(s, s.spsr[mode_bank(mode_of(s))]);
    return;
  }
  set_flags();
}

// `op` is in.op, passed on so that a routine of one operation keeps only its
// case (as for the transfers and multiplies below).
[[gnu::always_inline]] inline void exec_branch(CPUState& s, const Instr& in, IrOp op, Exec& x) {
  switch (op) {
    case IrOp::B: s.R[15] = in.target; break;
    case IrOp::BL:
      s.R[14] = in.pc + 4;
      s.R[15] = in.target;
      break;
    case IrOp::BX: {
      const uint32_t v = read_operand(s, in.rm, in);
      s.cpsr = (v & 1) != 0 ? (s.cpsr | kFlagT) : (s.cpsr & ~kFlagT);
      s.R[15] = v & ~1u;
      break;
    }
    case IrOp::BL_HI: s.R[14] = in.target; return;  // no jump yet
    default:                                        // BL_LO
      s.R[15] = (s.R[14] + in.imm) & ~1u;
      s.R[14] = (in.pc + 2) | 1;
      break;
  }
  x.pc_written = true;
}

// Always inline, as the multiply below: one caller, and the call's spills
// and reloads of the step's state cost more than the body's extra size.
template <class B>
[[gnu::always_inline]] inline void exec_single_transfer(CPUState& s, B& bus, const Instr& in,
                                                        IrOp op, Exec& x, bool thumb) {
  const bool load = op == IrOp::LDR || op == IrOp::LDRB || op == IrOp::LDRH ||
                    op == IrOp::LDRSB || op == IrOp::LDRSH;
  uint32_t base;
  if (in.base != 15) {
    base = s.R[in.base];
  } else {
    base = thumb ? (in.pc & ~3u) + 4 : in.pc + 8;
  }
  uint32_t offset = in.offset_imm;
  if (in.reg_offset) {
    offset = barrel(s.R[in.offset_rm & 15], in.offset_shift, in.offset_shift_amount,
                    in.offset_shift_amount == 0, (s.cpsr & kFlagC) != 0)
                 .value;
  }
  const uint32_t offset_base = in.add_offset ? base + offset : base - offset;
  const uint32_t address = in.pre_index ? offset_base : base;

  const uint32_t width = access_width(op);
  const int64_t b = bus.access_cycles(address, width, false);
  x.data += b;
  if (address <= kPrefetchDataLimit) {
    const int32_t phase = static_cast<int32_t>(b + (load ? 1 : 0));
    x.prefetch_adj += int64_t{bus.prefetch_stall(phase, in.pc, thumb)} - phase;
  } else if (cartridge_code(in.pc)) {
    bus.prefetch_flush();
  }

  if (!load) {
    const uint32_t value = in.rd == 15 ? in.pc + 12 : s.R[in.rd];
    switch (op) {
      case IrOp::STR: bus.write32(bus_address(address, 4), value); break;
      case IrOp::STRB: bus.write8(address, static_cast<uint8_t>(value)); break;
      default: bus.write16(bus_address(address, 2), static_cast<uint16_t>(value)); break;
    }
    if (in.writeback) s.R[in.base] = offset_base;
    return;
  }

  uint32_t value;
  switch (op) {
    case IrOp::LDR: value = ror32(bus.read32(bus_address(address, 4)), 8 * (address & 3)); break;
    case IrOp::LDRB: value = bus.read8(address); break;
    case IrOp::LDRH:
      // An odd address reads the halfword below and rotates it by a byte.
      value = ror32(bus.read16(bus_address(address, 2)), 8 * (address & 1));
      break;
    case IrOp::LDRSB: value = static_cast<uint32_t>(static_cast<int8_t>(bus.read8(address))); break;
    default:  // LDRSH: an odd address sign-extends the addressed byte alone
      value = (address & 1) ? static_cast<uint32_t>(static_cast<int8_t>(bus.read8(address)))
                            : static_cast<uint32_t>(static_cast<int16_t>(bus.read16(address)));
      break;
  }
  // Writeback first: a load into the base register keeps the loaded value.
  if (in.writeback) s.R[in.base] = offset_base;
  if (in.rd == 15) {
    s.R[15] = value & pc_write_mask(thumb);
    x.pc_written = true;
  } else {
    s.R[in.rd] = value;
  }
}

template <class B>
void exec_block_transfer(CPUState& s, B& bus, const Instr& in, IrOp op, Exec& x) {
  const bool load = op == IrOp::LDM;
  const uint32_t base = s.R[in.list_base & 15];
  const bool privileged = !user_or_system(mode_of(s));
  const uint32_t list = in.reg_list;
  const int64_t extra = load ? 1 : 0;

  const auto prefetch = [&](uint32_t first, int64_t total) {
    if (first > kPrefetchDataLimit) {
      if (cartridge_code(in.pc)) bus.prefetch_flush();
      return;
    }
    if (block_load_writes_pc(in)) return;
    const int32_t phase = static_cast<int32_t>(extra + total);
    x.prefetch_adj += int64_t{bus.prefetch_stall(phase, in.pc, in.thumb)} - phase;
  };
  // R15 loaded by a block transfer; with the S bit outside user and system
  // mode this returns from an exception.
  const auto load_pc = [&](uint32_t value) {
    x.pc_written = true;
    if (in.user_bank && privileged) {
      exception_return(s, value & ~1u);
      x.exception_return = true;
    } else {
      s.R[15] = value & ~1u;
    }
  };

  if (list == 0) {
    // An empty list transfers R15 alone and moves the base by 16 words.
    uint32_t address;
    if (in.list_increment) {
      address = in.list_before ? base + 4 : base;
    } else {
      address = in.list_before ? base - 64 : base - 60;
    }
    address &= ~3u;
    const int64_t b = bus.access_cycles(address, 4, false);
    x.data += b;
    uint32_t value = 0;
    if (load) {
      value = bus.read32(address);
    } else {
      bus.write32(address, stm_pc_store_value(s, in));
    }
    prefetch(address, b);
    if (in.list_writeback) s.R[in.list_base & 15] = in.list_increment ? base + 64 : base - 64;
    if (load) load_pc(value);
    return;
  }

  const uint32_t n = static_cast<uint32_t>(__builtin_popcount(list));
  uint32_t first;
  if (in.list_increment) {
    first = in.list_before ? base + 4 : base;
  } else {
    first = in.list_before ? base - 4 * n : base - 4 * n + 4;
  }
  const uint32_t final_base = in.list_increment ? base + 4 * n : base - 4 * n;
  const unsigned lowest = static_cast<unsigned>(__builtin_ctz(list));
  const bool base_in_list = (list >> (in.list_base & 15)) & 1;
  const bool pc_in_list = (list >> 15) & 1;
  const bool user_regs = in.user_bank && !(load && pc_in_list);

  int64_t total = 0;
  uint32_t address = first;
  uint32_t loaded[16] = {};
  bool sequential = false;
  for (unsigned r = 0; r < 16; ++r) {
    if (!((list >> r) & 1)) continue;
    const uint32_t aligned = address & ~3u;
    total += bus.access_cycles(aligned, 4, sequential && !cartridge_block_start(aligned));
    sequential = true;
    if (load) {
      loaded[r] = bus.read32(aligned);
    } else {
      uint32_t value;
      if (r == 15) {
        value = stm_pc_store_value(s, in);
      } else if (r == in.list_base && in.list_writeback && r != lowest) {
        value = final_base;  // the base already holds its written-back value
      } else if (user_regs) {
        value = user_bank_reg(s, r);
      } else {
        value = s.R[r];
      }
      bus.write32(aligned, value);
    }
    address += 4;
  }
  x.data += total;
  prefetch(first, total);

  if (!load) {
    if (in.list_writeback) s.R[in.list_base & 15] = final_base;
    return;
  }
  for (unsigned r = 0; r < 15; ++r) {
    if (!((list >> r) & 1)) continue;
    if (user_regs) {
      user_bank_reg(s, r) = loaded[r];
    } else {
      s.R[r] = loaded[r];
    }
  }
  // The written-back base belongs to the mode the instruction started in, so
  // it is stored before a mode-changing return.
  if (in.list_writeback && !base_in_list) s.R[in.list_base & 15] = final_base;
  if (pc_in_list) load_pc(loaded[15]);
}

template <class B>
void exec_swap(CPUState& s, B& bus, const Instr& in, IrOp op, Exec& x) {
  const uint32_t a = s.R[in.rn & 15];
  const uint32_t source = s.R[in.rm & 15];
  const bool word = op == IrOp::SWP;
  const uint32_t access_address = word ? bus_address(a, 4) : a;
  const int64_t b = bus.access_cycles(access_address, word ? 4 : 1, false);
  if (a > kPrefetchDataLimit && cartridge_code(in.pc)) bus.prefetch_flush();
  if (a <= kPrefetchDataLimit) {
    const int32_t read_phase = static_cast<int32_t>(b + 1);
    x.prefetch_adj += int64_t{bus.prefetch_stall(read_phase, in.pc, in.thumb)} - read_phase;
    const int32_t write_phase = static_cast<int32_t>(b);
    x.prefetch_adj += int64_t{bus.prefetch_stall(write_phase, in.pc, in.thumb)} - write_phase;
  }
  x.data += 2 * b;
  uint32_t old;
  if (word) {
    old = ror32(bus.read32(access_address), 8 * (a & 3));
    bus.write32(access_address, source);
  } else {
    old = bus.read8(a);
    bus.write8(a, static_cast<uint8_t>(source));
  }
  s.R[in.rd & 15] = old;
}

// Wait states of the opcode fetch the instruction makes while it runs.
// Always inline: every step asks, and the call costs as much as the body.
template <class B>
[[gnu::always_inline]] inline uint32_t pipeline_fetch_wait(const B& bus, const Instr& in,
                                                           bool thumb, bool sequential) {
  const uint32_t fetched = pipeline_fetch_address(in.pc, thumb);
  return bus.code_wait(in.pc, thumb, sequential && !cartridge_block_start(fetched));
}

// Wait states of the two fetches that refill the pipeline at `target`.
// Always inline, as the fetch wait above: every branch asks.
template <class B>
[[gnu::always_inline]] inline int32_t refill_wait(B& bus, uint32_t target, bool thumb) {
  return static_cast<int32_t>(bus.refill_wait(target, thumb));
}

// Internal cycles of an instruction in cartridge code that leaves R15 alone:
// the prefetch buffer fetches meanwhile. They are only noted here; the
// buffer is asked once the step's registers are written (see
// idle_prefetch_adjustment), so that the routines of such steps keep their
// values in registers across the rare call instead of saving them on every
// step. Nothing between the two reads or moves the buffer.
[[gnu::always_inline]] inline void prefetch_during_internal(Exec& x, uint32_t internal) {
  x.idle_internal += static_cast<int32_t>(internal);
}

// The adjustment for the internal cycles prefetch_during_internal noted.
template <class B>
[[gnu::always_inline]] inline int64_t idle_prefetch_adjustment(B& bus, const Instr& in,
                                                               const Exec& x, bool thumb) {
  if (x.idle_internal == 0) return 0;
  return int64_t{bus.prefetch_stall(x.idle_internal, in.pc, thumb)} - x.idle_internal;
}

// Always inline: see exec_single_transfer.
[[gnu::always_inline]] inline void exec_multiply(CPUState& s, const Instr& in, IrOp op, Exec& x,
                                                 bool thumb) {
  const uint32_t rm = s.R[in.rm & 15];
  const uint32_t rs = s.R[in.rs & 15];
  bool signed_operand = true;
  uint32_t extra = 0;
  switch (op) {
    case IrOp::MUL: break;
    case IrOp::MLA: extra = 1; break;
    case IrOp::UMULL:
      signed_operand = false;
      extra = 1;
      break;
    case IrOp::UMLAL:
      signed_operand = false;
      extra = 2;
      break;
    case IrOp::SMULL: extra = 1; break;
    default: extra = 2; break;  // SMLAL
  }
  // The Thumb decoder puts the destination, whose old value is the
  // multiplier, in rm.
  const uint32_t multiplier = thumb ? rm : rs;
  const uint32_t m = mul_wait_cycles(multiplier, signed_operand, extra);
  x.internal += m;
  prefetch_during_internal(x, m);

  if (op == IrOp::MUL || op == IrOp::MLA) {
    uint32_t res = rm * rs;
    if (op == IrOp::MLA) res += s.R[in.rn & 15];
    s.R[in.rd & 15] = res;
    if (in.set_flags) set_nz(s, res);
    return;
  }
  uint64_t product;
  if (signed_operand) {
    product = static_cast<uint64_t>(int64_t{static_cast<int32_t>(rm)} * static_cast<int32_t>(rs));
  } else {
    product = uint64_t{rm} * rs;
  }
  if (op == IrOp::UMLAL || op == IrOp::SMLAL) {
    product += (uint64_t{s.R[in.rd & 15]} << 32) | s.R[in.rn & 15];
  }
  s.R[in.rn & 15] = static_cast<uint32_t>(product);
  s.R[in.rd & 15] = static_cast<uint32_t>(product >> 32);
  if (in.set_flags) {
    s.cpsr = (s.cpsr & ~(kFlagN | kFlagZ)) | (static_cast<uint32_t>(product >> 32) & kFlagN) |
             (product == 0 ? kFlagZ : 0u);
  }
}

inline void exec_psr(CPUState& s, const Instr& in) {
  const unsigned bank = mode_bank(mode_of(s));
  if (in.op == IrOp::MRS) {
    // User, System and the invalid modes have no SPSR: reading it gives CPSR.
    s.R[in.rd & 15] = in.use_spsr && bank != 0 ? s.spsr[bank] : s.cpsr;
    return;
  }
  const uint32_t value = in.op2.is_reg ? s.R[in.op2.rm & 15] : in.op2.imm;
  uint32_t mask = velantric::cpu::msr_field_mask(in.psr_mask);
  if (in.use_spsr) {
    // User, System and the invalid modes have no SPSR: the write goes nowhere.
    if (bank == 0) return;
    s.spsr[bank] = (value & mask) | (s.spsr[bank] & ~mask);
    return;
  }
  if (mode_of(s) == kModeUser) mask &= 0xFF000000u;  // user mode may change the flags only
  // The top bit of the mode field cannot be cleared: a write of mode 0x03
  // leaves 0x13.
  write_cpsr(s, ((value & mask) | (s.cpsr & ~mask)) | velantric::cpu::kModeTopBit);
}

// Shared by IRQ and SWI entry.
inline void enter_exception(CPUState& s, uint8_t mode, uint32_t link, uint32_t vector) {
  const uint32_t saved = s.cpsr;
  switch_banks(s, mode_of(s), mode);
  s.spsr[mode_bank(mode)] = saved;
  s.cpsr = (saved & ~(kModeMask | kFlagT)) | kFlagI | mode;
  s.R[14] = link;
  s.R[15] = vector;
}

// Executes `in` as Interpreter::step does, with `bus` of type B, knowing
// of `in` what the shape K fixes (see AnyShape). `cycles` is never null.
template <class K, class B>
[[gnu::always_inline]] inline uint8_t step_shaped(CPUState& s, B& bus, const Instr& in,
                                                  uint32_t* cycles) {
  const auto report = [cycles](int64_t n) { *cycles = static_cast<uint32_t>(n); };
  const bool thumb = K::thumb(in);
  const uint32_t size = thumb ? 2 : 4;

  if (!K::kAlways && !cond_holds(in.cond, s.cpsr)) {
    report(int64_t{bus.fetch_wait(in.pc, thumb, pipeline_fetch_wait(bus, in, thumb, true))} + 1);
    s.R[15] = in.pc + size;
    return kStepSequential;
  }
  const IrOp op = K::op(in);
  if constexpr (K::kMayFail) {
    if (in.undefined) {
      report(1);
      return kStepUndefined;
    }
    if (op == IrOp::BLX || op == IrOp::UND || static_cast<uint16_t>(op) > 43) {
      report(1);
      return kStepNotImplemented;
    }
    if (op == IrOp::SWI) {
      report(3 + int64_t{pipeline_fetch_wait(bus, in, thumb, true)});
      return kStepSwi;
    }
  }

  // The fetch is priced before the operation runs, as translated code prices
  // it: a store to WAITCNT changes the wait table only for later fetches.
  // (A shift by a register idles the code bus: see shift_idles_code_bus.)
  const bool idles_code_bus =
      is_data_processing(op) && K::is_reg(in) && K::shift_by_reg(in) && !K::dp_reg_is_pc(in.rd);
  const bool nonsequential_fetch =
      (next_fetch_nonsequential(op) && !(op == IrOp::LDM && block_load_writes_pc(in))) ||
      idles_code_bus;
  const uint32_t fetch_wait = pipeline_fetch_wait(bus, in, thumb, !nonsequential_fetch);
  Exec x;
  if (is_data_processing(op)) {
    exec_data_processing<K>(s, in, x);
    if (idles_code_bus) prefetch_during_internal(x, 1);
  } else if (is_branch_op(op)) {
    exec_branch(s, in, op, x);
  } else if (op >= IrOp::LDR && op <= IrOp::LDRSH) {
    exec_single_transfer(s, bus, in, op, x, thumb);
  } else if (op == IrOp::LDM || op == IrOp::STM) {
    exec_block_transfer(s, bus, in, op, x);
  } else if (op == IrOp::SWP || op == IrOp::SWPB) {
    exec_swap(s, bus, in, op, x);
  } else if (op >= IrOp::MUL && op <= IrOp::SMLAL) {
    exec_multiply(s, in, op, x, thumb);
  } else {
    exec_psr(s, in);
  }

  int64_t total = instr_cycle_base(op) + x.data + x.internal + x.prefetch_adj;
  if (x.pc_written && !is_branch_op(op)) total += 2;
  total += fetch_wait;
  if (x.pc_written) {
    // The buffer fetched during the internal cycles before the refill
    // empties it.
    total += idle_prefetch_adjustment(bus, in, x, thumb);
    total += refill_wait(bus, s.R[15], thumb_state(s));
    report(total);
    return x.exception_return ? kStepExceptionReturn : kStepBranch;
  }
  s.R[15] = in.pc + size;
  total += idle_prefetch_adjustment(bus, in, x, thumb) - fetch_wait;
  report(total + bus.fetch_wait(in.pc, thumb, fetch_wait));
  return kStepSequential;
}

// One stepping routine per step kind and state, over bus type B: the
// routines of a state run only instructions of that state, and fold away
// what depends on it. A routine returns the step's result code in bits 0-7
// and its cycles above them, both in the one return register: handed back
// through memory, the cycles would wait for the store to reach the caller's
// load on every step.
template <class B>
using StepRoutine = uint64_t (*)(CPUState&, B&, const Instr&);

template <class B, uint16_t Kind, bool Thumb>
[[gnu::always_inline]] inline uint64_t step_kind_body(CPUState& s, B& bus, const Instr& in) {
  uint32_t cycles = 1;
  uint8_t code = 0;
  if constexpr (step_kind::is_dp(Kind)) {
    code = step_shaped<InState<DpShape<Kind>, Thumb>>(s, bus, in, &cycles);
  } else if constexpr (Kind != step_kind::kWhole) {
    code = step_shaped<InState<OpShape<Kind>, Thumb>>(s, bus, in, &cycles);
  } else {
    code = step_shaped<InState<AnyShape, Thumb>>(s, bus, in, &cycles);
  }
  return (uint64_t{cycles} << 8) | code;
}

template <class B, uint16_t Kind, bool Thumb>
uint64_t step_kind_routine(CPUState& s, B& bus, const Instr& in) {
  return step_kind_body<B, Kind, Thumb>(s, bus, in);
}

// Whether only steps that reach the data bus ever run over bus type B (its
// class says so with a constant kDataStepsOnly): its tables then run the
// data-processing kinds on the whole step instead of routines of their own,
// which no step would call.
template <class B>
constexpr bool data_steps_only() {
  if constexpr (requires { B::kDataStepsOnly; }) {
    return B::kDataStepsOnly;
  } else {
    return false;
  }
}

template <class B, uint16_t Kind>
inline constexpr uint16_t kTableKind =
    data_steps_only<B>() && step_kind::is_dp(Kind) ? step_kind::kWhole : Kind;

template <class B, bool Thumb, uint16_t... Kinds>
constexpr std::array<StepRoutine<B>, sizeof...(Kinds)> step_routines(
    std::integer_sequence<uint16_t, Kinds...>) {
  return {&step_kind_routine<B, kTableKind<B, Kinds>, Thumb>...};
}

// The routines of the ARM state (Thumb false) or of the Thumb state.
template <class B, bool Thumb>
inline constexpr std::array<StepRoutine<B>, step_kind::kCount> kStepRoutines =
    step_routines<B, Thumb>(std::make_integer_sequence<uint16_t, step_kind::kCount>{});

}  // namespace step_detail

// Executes `in` as Interpreter::step does, with `bus` of type B. Always
// inline: each caller's step loop keeps the register file and the decoded
// record in registers across the step instead of passing them to a call.
template <class B>
[[gnu::always_inline]] inline uint8_t step_on(CPUState& s, B& bus, const Instr& in,
                                              uint32_t* cycles) {
  uint32_t unreported = 0;
  return step_detail::step_shaped<step_detail::AnyShape>(s, bus, in, cycles ? cycles : &unreported);
}

// step_by_kind's result code (bits 0-7) and cycles (above them) in one
// word, as the routine returns them: a step loop that keeps the cycles in a
// register takes them from here.
template <class B>
inline uint64_t step_result_by_kind(CPUState& s, B& bus, const Instr& in, uint16_t kind) {
  return in.thumb ? step_detail::kStepRoutines<B, true>[kind](s, bus, in)
                  : step_detail::kStepRoutines<B, false>[kind](s, bus, in);
}

// The same for a caller that knows the state of `in` (Thumb is in.thumb).
template <bool Thumb, class B>
inline uint64_t step_result_in_state(CPUState& s, B& bus, const Instr& in, uint16_t kind) {
  return step_detail::kStepRoutines<B, Thumb>[kind](s, bus, in);
}

// The same for an instruction of step kind Kind, with the routine's body
// inlined in the caller: for a step loop that runs the most frequent kinds
// without a call.
template <uint16_t Kind, bool Thumb, class B>
[[gnu::always_inline]] inline uint64_t step_result_of_kind(CPUState& s, B& bus, const Instr& in) {
  return step_detail::step_kind_body<B, step_detail::kTableKind<B, Kind>, Thumb>(s, bus, in);
}

// step_on for an instruction of the given step kind (select_step_kind(in)),
// through the routine of that kind. `cycles` is never null.
template <class B>
inline uint8_t step_by_kind(CPUState& s, B& bus, const Instr& in, uint16_t kind, uint32_t* cycles) {
  const uint64_t result = step_result_by_kind(s, bus, in, kind);
  *cycles = static_cast<uint32_t>(result >> 8);
  return static_cast<uint8_t>(result);
}

}  // namespace armv4t
