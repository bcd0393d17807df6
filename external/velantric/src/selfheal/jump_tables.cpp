// Jump-table recovery during a walk. Two shapes are recognised:
// - register-call tables: a word loaded from a table into a register that is
//   then jumped to (BX, MOV PC, or BL to a one-instruction BX veneer); the
//   entries become functions of their own and the table a data range;
// - the Thumb switch idiom: a byte or halfword offset table added to PC; the
//   cases become extra blocks and labels of the function being walked.
#include <cstdio>
#include <vector>

#include "armv4t/decoder.h"
#include "selfheal/finder_walk.h"
#include "selfheal/function_finder.h"

namespace velantric {

using armv4t::Instr;
using armv4t::IrOp;
using armv4t::ShiftType;

namespace {

// Cap for a table with neither a known bound nor a size taken from the function's entry; the scan
// normally stops sooner, at the first word that doesn't look like code.
constexpr uint32_t kMaxUnboundedEntries = 1024;
constexpr uint32_t kMaxPreEntryTableBytes = 4096;
// A byte index can take the values 0 to 255, so this many elements cover its whole range.
constexpr uint32_t kByteDomainEntries = 256;

struct TableEntry {
  uint32_t target;
  CpuMode mode;
};

}  // namespace

// First tests whether this instruction jumps through the register loaded earlier, then whether it
// is itself a table load that arms a new candidate. The order matters: a load that overwrites the
// watched register drops the old candidate before it sets its own.
void FunctionFinder::register_call_step(Walk& walk, const Instr& in) {
  RegisterCallCandidate& cand = walk.candidate;
  RegFacts& f = walk.facts;

  if (cand.armed) {
    enum class Via { None, BX, MovPc } via = Via::None;
    if (in.op == IrOp::BX && in.rm == cand.reg) {
      via = Via::BX;
    } else if (in.op == IrOp::MOV && in.rd == 15 && in.op2.is_reg && !in.op2.shift_by_reg &&
               in.op2.shift_amount == 0 && in.op2.rm == cand.reg) {
      via = Via::MovPc;
    } else if (in.op == IrOp::BL && !in.thumb && in.target != 0 && can_read_at(in.target, 4)) {
      const Instr veneer = armv4t::ArmDecoder::decode(read_u32(in.target), in.target);
      if (veneer.op == IrOp::BX && veneer.rm == cand.reg) via = Via::BX;
    } else if (in.op == IrOp::BL_HI && can_read_at(in.pc + 2, 2)) {
      // A Thumb BL is two halfwords: the first supplies the upper part of the target and the
      // second the low part, so both must be decoded before the veneer can be read.
      const Instr lo = armv4t::ThumbDecoder::decode(read_u16(in.pc + 2), in.pc + 2);
      if (lo.op == IrOp::BL_LO) {
        const uint32_t t = (in.target + lo.imm) & ~1u;
        if (can_read_at(t, 2)) {
          const Instr veneer = armv4t::ThumbDecoder::decode(read_u16(t), t);
          if (veneer.op == IrOp::BX && veneer.rm == cand.reg) via = Via::BX;
        }
      }
    }
    if (via != Via::None) {
      use_register_call_table(walk, via == Via::BX, in.pc);
      cand.armed = false;
    } else if (may_clobber_register(in, cand.reg)) {
      cand.armed = false;
    }
  }

  if (finder_no_jump_tables() || in.op != IrOp::LDR) return;
  const uint8_t n = in.base;
  if (in.reg_offset) {
    const uint8_t m = in.offset_rm;
    const uint8_t s = in.offset_shift_amount;
    // With LSL #2 the index register counts words, so its bound gives the table length: an
    // inclusive bound of 7 means 8 entries. With no shift the register holds a byte offset, so its
    // bound is not taken as an entry count.
    if (in.offset_shift == ShiftType::LSL && (s == 0 || s == 2) && f.known(n) &&
        can_read_at(f.value(n), 4)) {
      cand = RegisterCallCandidate{true, f.value(n), 4, in.rd, false, 0, false};
      if (s == 2 && m < 16 && f.bounds[m].known) {
        cand.has_count = true;
        cand.count = f.bounds[m].bound + 1;
      }
    }
  } else {
    if (n <= 15 && f.table[n].valid && (f.table[n].scale == 0 || f.table[n].scale == 4)) {
      const RegFacts::TableAddress& t = f.table[n];
      uint32_t base = t.base;
      // The immediate moves the table start only for a pre-indexed load; a post-indexed one reads
      // from the unmodified address.
      if (in.pre_index) base = in.add_offset ? t.base + in.offset_imm : t.base - in.offset_imm;
      cand = RegisterCallCandidate{true, base, 4, in.rd, false, 0, false};
      if (t.scale == 4 && t.has_bound) {
        cand.has_count = true;
        cand.count = t.bound + 1;
      }
    }
    // Here the register points into an array of structures, and the immediate selects the pointer
    // field. This runs after the plain-table case and replaces its candidate when both match. A
    // stride of at least 8 leaves plain word tables to that case.
    if (!in.writeback && n <= 14 && in.rd <= 14 && f.element[n].valid) {
      const RegFacts::ElementAddress& e = f.element[n];
      uint32_t a = e.base;
      if (in.pre_index) a = in.add_offset ? e.base + in.offset_imm : e.base - in.offset_imm;
      if (a % 4 == 0 && e.stride % 4 == 0 && e.stride >= 8) {
        cand = RegisterCallCandidate{true, a, e.stride, in.rd, false, 0, true};
      }
    }
  }
}

void FunctionFinder::use_register_call_table(Walk& walk, bool via_bx, uint32_t site) {
  const RegisterCallCandidate cand = walk.candidate;
  const Function& fn = walk.fn;

  if (cand.byte_domain) {
    // A table of structures indexed by a byte: every element's pointer that
    // looks like a function becomes a callback.
    if (!via_bx) return;
    for (uint32_t i = 0; i < kByteDomainEntries; ++i) {
      const uint64_t a = static_cast<uint64_t>(cand.base) + static_cast<uint64_t>(cand.stride) * i;
      // A bad element is skipped rather than ending the scan, since valid callbacks may follow it.
      // The address is computed in 64 bits so that it can't wrap to low memory.
      if (a > 0xFFFFFFFFu || !can_read_at(static_cast<uint32_t>(a), 4)) continue;
      const uint32_t v = read_u32(static_cast<uint32_t>(a));
      const uint32_t t = v & ~1u;
      const CpuMode mode = (v & 1) ? CpuMode::Thumb : CpuMode::ARM;
      const bool prologue =
          mode == CpuMode::Thumb ? is_thumb_func_prologue(t) : is_arm_func_prologue(t);
      if (!prologue || !looks_like_code(t, mode, true)) continue;
      add_callback_seed(t, mode, true);
    }
    return;
  }

  // The base is recorded before the table is checked, so the first site to reach it decides the
  // result, even when that is a rejection.
  if (!auto_jump_table_bases.insert(cand.base).second) return;
  const uint32_t bound = cand.has_count ? cand.count : 0;

  // BX takes the mode from bit 0: 0x08001235 means Thumb code at 0x08001234. A MOV to PC stays in
  // the function's own mode, so just the alignment bits are cleared.
  const auto entry_of = [&](uint32_t v) {
    if (via_bx) return TableEntry{v & ~1u, (v & 1) ? CpuMode::Thumb : CpuMode::ARM};
    return TableEntry{fn.mode == CpuMode::Thumb ? (v & ~1u) : (v & ~3u), fn.mode};
  };

  // A table of code pointers placed right before an ARM function's entry,
  // possibly with zero holes, is sized by the distance to the entry.
  uint32_t pre = 0;
  // For example, a base of 0x08001000 and an entry at 0x08001020 are 32 bytes apart, giving 8
  // words. Each nonzero word must look like code, and at least two are needed.
  if (bound == 0 && fn.mode == CpuMode::ARM && fn.entry > cand.base &&
      (fn.entry - cand.base) % 4 == 0 && fn.entry - cand.base <= kMaxPreEntryTableBytes &&
      is_arm_func_prologue(fn.entry)) {
    bool ok = true;
    uint32_t nonzero = 0;
    for (uint32_t a = cand.base; a < fn.entry && ok; a += 4) {
      if (!can_read_at(a, 4) || addr_in_data_range(a)) {
        ok = false;
        break;
      }
      const uint32_t v = read_u32(a);
      if (v == 0) continue;
      const TableEntry e = entry_of(v);
      if (!looks_like_code(e.target, e.mode, true)) ok = false;
      ++nonzero;
    }
    if (ok && nonzero >= 2) pre = (fn.entry - cand.base) / 4;
  }

  const uint32_t limit = bound != 0 ? bound : (pre != 0 ? pre : kMaxUnboundedEntries);
  std::vector<TableEntry> kept;
  bool overlap = false;
  for (uint32_t i = 0; i < limit; ++i) {
    const uint64_t a64 = static_cast<uint64_t>(cand.base) + 4ull * i;
    if (a64 > 0xFFFFFFFFu) break;
    const uint32_t a = static_cast<uint32_t>(a64);
    if (!can_read_at(a, 4)) break;
    if (addr_in_data_range(a)) {
      // Affects the report text alone; a table starting in known data yields no entries and is not
      // accepted.
      overlap = i == 0;
      break;
    }
    const uint32_t v = read_u32(a);
    if (pre != 0 && v == 0) continue;
    const TableEntry e = entry_of(v);
    if (e.target == 0 || !looks_like_code(e.target, e.mode, bound == 0)) break;
    kept.push_back(e);
  }

  const size_t got = kept.size();
  // A known bound must be met in full: if the fifth of 8 entries fails, got is 4 and the table is
  // rejected. Without a bound, two entries are enough.
  const bool accepted = bound != 0 ? got == bound : got >= 2;
  if (finder_jump_table_report()) {
    std::fprintf(stderr, "[jt] base=0x%08X site=0x%08X %-6s bound=%-4s want=%u got=%zu -> %s\n",
                 cand.base, site, via_bx ? "BX" : "MOVpc", cand.has_count ? "yes" : "no", bound,
                 got, accepted ? "EMIT" : (overlap ? "overlap" : "reject"));
  }
  if (!accepted) return;
  // Zero holes are not in kept, so a table sized by the entry uses its full word count; otherwise
  // its tail would be left out of the data range.
  const uint32_t entries = pre != 0 ? pre : static_cast<uint32_t>(got);
  data_ranges.push_back(DataRange{cand.base, cand.base + 4 * entries});
  for (const TableEntry& e : kept) branch_seeds.push_back(FunctionSeed{e.target, e.mode, false});
}

// Follows three adjacent instructions: the load, a left shift by 1 of the same register, and the
// ADD to PC. The dispatch test comes first because the block after it disarms on anything but the
// expected shift, including the dispatch itself.
void FunctionFinder::thumb_relative_step(Walk& walk, const Instr& in) {
  ThumbRelativeState& st = walk.thumb_rel;
  const RegFacts& f = walk.facts;
  const bool off = finder_no_jump_tables();

  // Dispatch: ADD PC, Rx.
  const bool add_pc = in.op == IrOp::ADD && in.rd == 15 && in.rn == 15 && in.op2.is_reg &&
                      in.op2.shift == ShiftType::LSL && !in.op2.shift_by_reg &&
                      in.op2.shift_amount == 0;
  if (add_pc && !off && st.armed && st.shift_seen && in.pc == st.expected && in.op2.rm == st.reg) {
    size_thumb_relative_table(walk, st.base, st.entry_size, st.count, in.pc);
  }

  // The doubling shift between the load and the dispatch.
  if (st.armed) {
    if (in.pc == st.expected && !st.shift_seen && in.op == IrOp::MOV && in.op2.is_reg &&
        !in.op2.shift_by_reg && in.op2.shift == ShiftType::LSL && in.op2.shift_amount == 1 &&
        in.rd == st.reg && in.op2.rm == st.reg) {
      st.shift_seen = true;
      st.expected = in.pc + 2;
    } else {
      st.armed = false;
    }
  }

  // Arming: LDRB/LDRH Rx, [Rt, Ri] with Rt a fresh PC-relative constant and
  // Ri bounded on this path.
  if (off || (in.op != IrOp::LDRB && in.op != IrOp::LDRH)) return;
  if (!in.reg_offset || !in.pre_index || !in.add_offset || in.writeback || in.base > 14 ||
      in.rd > 14 || in.offset_rm > 14 || in.offset_shift != ShiftType::LSL ||
      in.offset_shift_amount != 0) {
    return;
  }
  const uint8_t n = in.base;
  const uint8_t m = in.offset_rm;
  const uint64_t gen = f.generation;
  // A constant or bound from another generation is not used, as it may not hold on the current
  // path.
  if (!f.known(n) || f.constants[n].generation != gen) return;
  bool have = false;
  uint32_t b = 0;
  if (in.op == IrOp::LDRB) {
    if (f.bounds[m].known && f.bounds[m].generation == gen) {
      b = f.bounds[m].bound;
      have = true;
    }
  } else {
    // A halfword table is indexed by a doubled register, so the bound comes from the value before
    // doubling, stored with the scaled index or looked up in its source register. It therefore
    // counts entries, not bytes.
    const RegFacts::ScaledIndex& sc = f.scaled[m];
    if (sc.valid && sc.shift == 1) {
      if (sc.has_bound && sc.source_generation == gen) {
        b = sc.bound;
        have = true;
      } else if (sc.source < 16 && sc.linked && f.bounds[sc.source].known &&
                 f.bounds[sc.source].generation == gen) {
        b = f.bounds[sc.source].bound;
        have = true;
      }
    }
  }
  // Adding 1 to this bound would wrap the count to 0.
  if (!have || b == 0xFFFFFFFFu) return;
  st = ThumbRelativeState{true,  false,    in.rd, f.value(n), in.op == IrOp::LDRB ? 1u : 2u,
                          b + 1, in.pc + 2};
}

// All or nothing: every case is checked before any state changes, so a single bad entry leaves the
// walk and the data ranges untouched.
void FunctionFinder::size_thumb_relative_table(Walk& walk, uint32_t base, uint32_t entry_size,
                                               uint32_t count, uint32_t anchor) {
  if ((entry_size != 1 && entry_size != 2) || count == 0) return;
  if (entry_size == 2 && (base & 1)) return;
  const uint64_t bytes = static_cast<uint64_t>(entry_size) * count;
  const uint64_t end = static_cast<uint64_t>(base) + bytes;
  if (end > 0xFFFFFFFFu || !readable(base, bytes)) return;

  std::vector<uint32_t> cases;
  cases.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = base + entry_size * i;
    const uint32_t entry = entry_size == 1 ? read_u8(a) : read_u16(a);
    // In Thumb state PC reads as the instruction's address plus 4, and entries count halfwords.
    // With the ADD at 0x08000100, an entry of 3 gives 0x0800010A.
    const uint64_t t = 2ull * entry + anchor + 4;
    if (t > 0xFFFFFFFFu) return;
    // A case landing inside the table would make the same bytes both code and data.
    if (t >= base && t < end) return;
    if (!looks_like_code(static_cast<uint32_t>(t), CpuMode::Thumb, false)) return;
    cases.push_back(static_cast<uint32_t>(t));
  }
  // The data range is added once per base, but the cases below are queued regardless, so another
  // walk that reaches the same table still gets its blocks.
  if (auto_jump_table_bases.insert(base).second) {
    data_ranges.push_back(DataRange{base, static_cast<uint32_t>(end)});
  }
  for (uint32_t t : cases) {
    // Several entries often share one target; it is queued and labelled once, and not at all if
    // the walk already had it pending.
    if (!walk.pending_set.insert(t).second) continue;
    walk.pending.push_back(t);
    walk.fn.labels.push_back(t);
  }
}

}  // namespace velantric
