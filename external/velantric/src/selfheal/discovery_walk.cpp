// The walk of one seed: a linear decode that follows only the fall-through,
// records branch and call destinations, resolves jumps through registers and
// memory from the register facts, and walks the cases of Thumb switch tables
// as extra blocks of the same function.
#include <bit>

#include "armv4t/decoder.h"
#include "selfheal/finder_walk.h"
#include "selfheal/function_finder.h"

namespace velantric {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;

namespace {

// Counted in instructions and restarted for each block: a run ends after 8192 bytes of Thumb or
// 16384 bytes of ARM code, and blocks still pending are walked afterwards.
constexpr uint32_t kMaxRunLength = 4096;

// Relies on the order of the IrOp enumerators: a new operation placed inside either range becomes
// data processing here.
bool is_data_processing(IrOp op) {
  return (op >= IrOp::AND && op <= IrOp::CMN) || (op >= IrOp::ORR && op <= IrOp::MVN);
}

// r OP operand for the operations a computed jump may use; false for others.
bool combine(IrOp op, uint32_t r, uint32_t operand, uint32_t* out) {
  switch (op) {
    case IrOp::AND: *out = r & operand; return true;
    case IrOp::EOR: *out = r ^ operand; return true;
    case IrOp::SUB: *out = r - operand; return true;
    case IrOp::RSB: *out = operand - r; return true;
    case IrOp::ADD: *out = r + operand; return true;
    case IrOp::ORR: *out = r | operand; return true;
    case IrOp::BIC: *out = r & ~operand; return true;
    // Compares give no result, and the carry-using operations depend on a flag that is not passed
    // in. `*out` stays untouched, so callers must test the result first.
    default: return false;
  }
}

CpuMode mode_of_pointer(uint32_t v, CpuMode otherwise) {
  return (v & 1) ? CpuMode::Thumb : otherwise;
}

}  // namespace

// Sorts a destination by instruction set. One in the walk's own mode joins the function's targets;
// one in the other mode becomes a seed of its own that inherits `quiet`. From an ARM function,
// 0x101 in Thumb mode gives a seed at 0x100. Values 0 and 1 are dropped as null pointers.
void FunctionFinder::note_target(Walk& walk, uint32_t value, CpuMode target_mode) {
  if (value <= 1) return;
  const uint32_t a = value & ~1u;
  if (!can_read_at(a, target_mode == CpuMode::Thumb ? 2 : 4)) return;
  if (addr_in_data_range(a)) {
    record_collision(a);
    return;
  }
  if (target_mode == walk.fn.mode) {
    walk.fn.targets.push_back(a);
  } else {
    branch_seeds.push_back(FunctionSeed{a, target_mode, walk.quiet});
  }
}

// Closes the current block and moves the walk to the next pending address not yet covered. False
// means nothing is left, which ends the walk. The main run is never put in `blocks`, so it is
// checked separately through `entry` and `end`.
bool FunctionFinder::open_next_block(Walk& walk) {
  Function& fn = walk.fn;
  if (walk.block_open && walk.block_start < walk.pc) {
    fn.blocks.push_back(FunctionBlock{walk.block_start, walk.pc});
  }
  while (walk.pending_pos < walk.pending.size()) {
    const uint32_t a = walk.pending[walk.pending_pos++];
    bool covered = fn.entry <= a && a < fn.end;
    for (const FunctionBlock& b : fn.blocks) covered = covered || (b.start <= a && a < b.end);
    if (covered) continue;
    walk.block_start = walk.pc = a;
    walk.block_open = true;
    walk.run_length = 0;
    // The new block is not reached by falling through from the previous one, so register knowledge
    // from there must not carry over.
    walk.facts.clear();
    walk.facts.generation += 1;
    walk.candidate = RegisterCallCandidate{};
    walk.thumb_rel = ThumbRelativeState{};
    return true;
  }
  return false;
}

// Must run before update_facts, since it needs the registers as they were before the jump. A
// destination that cannot be worked out is simply not recorded.
void FunctionFinder::resolve_indirect(Walk& walk, const Instr& in) {
  const RegFacts& f = walk.facts;
  const CpuMode fmode = walk.fn.mode;

  if (is_data_processing(in.op) && in.rd == 15 && !in.op2.is_reg) {
    // Computed jump with an immediate operand.
    uint32_t v = 0;
    bool resolved = false;
    if (in.op == IrOp::MOV) {
      v = in.op2.imm;
      resolved = true;
    } else if (in.op == IrOp::MVN) {
      v = ~in.op2.imm;
      resolved = true;
    } else if (in.rn == 15 || f.known(in.rn)) {
      const uint32_t r = in.rn == 15 ? walk.pc_operand_value() : f.value(in.rn);
      resolved = combine(in.op, r, in.op2.imm, &v);
    }
    if (resolved) note_target(walk, v, ((v & 1) && in.rn != 15) ? CpuMode::Thumb : fmode);
  } else if (is_data_processing(in.op) && in.rd == 15 && in.op2.is_reg && !in.op2.shift_by_reg &&
             in.op2.shift_amount == 0 && f.known(in.op2.rm)) {
    // Computed jump with a known register operand.
    const uint32_t m = f.value(in.op2.rm);
    uint32_t v = 0;
    bool resolved = false;
    if (in.op == IrOp::MOV) {
      v = m;
      resolved = true;
    } else if (in.op == IrOp::MVN) {
      v = ~m;
      resolved = true;
    } else if (in.rn == 15 || f.known(in.rn)) {
      const uint32_t r = in.rn == 15 ? walk.pc_operand_value() : f.value(in.rn);
      resolved = combine(in.op, r, m, &v);
    }
    // Bit 0 does not select Thumb here: the target keeps the function's mode, and note_target
    // clears the bit.
    if (resolved) note_target(walk, v, fmode);
  } else if (in.op == IrOp::LDM && in.list_load && (in.reg_list == 0 || (in.reg_list >> 15)) &&
             in.list_base < 15) {
    // Return through a stack slot.
    const int n = in.reg_list == 0 ? 16 : std::popcount(in.reg_list);
    const int k = in.reg_list == 0 ? 0 : std::popcount(static_cast<uint16_t>(in.reg_list & 0x7FFF));
    // Offset of PC's word from the base before the load. For {r4, pc}, n = 2 and k = 1:
    // increment-after gives 4, decrement-before gives 4 - 8 = -4.
    const int32_t offset = in.list_increment ? 4 * k + (in.list_before ? 4 : 0)
                                             : 4 * k - 4 * n + (in.list_before ? 0 : 4);
    if (const RegFacts::Slot* s = f.slot_lookup(f.slot_key(in.list_base), offset)) {
      note_target(walk, s->value, fmode);
    }
  } else if (in.op == IrOp::LDR && in.rd == 15 && !in.reg_offset) {
    // Jump through memory: a literal or a stack slot.
    const uint8_t n = in.base;
    // Stays false when the base is unknown or its address is not readable, so the tracked stack
    // slots get a try below.
    bool read = false;
    if (n == 15 || f.known(n)) {
      const uint32_t base = n == 15 ? walk.pc_load_value() : f.value(n);
      const uint32_t address =
          in.pre_index ? (in.add_offset ? base + in.offset_imm : base - in.offset_imm) : base;
      const uint32_t aligned = address & ~3u;
      if (can_read_at(address, 4) && can_read_at(aligned, 4)) {
        // An unaligned ARM word load rotates the aligned word: with address & 3 equal to 2,
        // 0x11223344 is read as 0x33441122.
        const uint32_t v = std::rotr(read_u32(aligned), static_cast<int>(8 * (address & 3)));
        note_target(walk, v, mode_of_pointer(v, fmode));
        read = true;
      }
    }
    if (!read && n < 15) {
      int32_t offset = 0;
      if (in.pre_index) {
        offset = in.add_offset ? static_cast<int32_t>(in.offset_imm)
                               : -static_cast<int32_t>(in.offset_imm);
      }
      if (const RegFacts::Slot* s = f.slot_lookup(f.slot_key(n), offset)) {
        note_target(walk, s->value, mode_of_pointer(s->value, fmode));
      }
    }
  }

  if (in.op == IrOp::BX) {
    bool have = false;
    uint32_t v = 0;
    if (in.rm == 15) {
      v = walk.pc_load_value();
      have = true;
    } else if (f.known(in.rm)) {
      v = f.value(in.rm);
      have = true;
    }
    // A clear bit 0 means ARM even inside a Thumb function: there 0x201 becomes a target at 0x200,
    // while 0x200 becomes an ARM seed.
    if (have) note_target(walk, v, mode_of_pointer(v, CpuMode::ARM));
    // A call made by loading LR and branching through a register returns
    // to LR's value.
    if (in.rm != 14 && f.known(14)) {
      // Done even when the branch register itself is unknown, so the code after such a call is
      // still found.
      const uint32_t lr = f.value(14);
      note_target(walk, lr, mode_of_pointer(lr, CpuMode::ARM));
    }
  }
}

void FunctionFinder::discover_one(uint32_t address, CpuMode mode, bool quiet) {
  // The lower bound is tested first so that the subtraction cannot wrap.
  if (address < base_address || static_cast<uint64_t>(address - base_address) >= image_size) {
    return;
  }
  const uint64_t key = finder_seed_key(address, mode);
  if (function_index.count(key)) return;
  quiet_collisions = quiet;
  collision_suppressed = false;

  Walk walk;
  walk.fn.entry = address;
  walk.fn.mode = mode;
  walk.fn.end = address;
  walk.quiet = quiet;
  walk.w = mode == CpuMode::Thumb ? 2 : 4;
  // Reserves the index that the push_back at the end will fill, so nothing may be added to
  // `functions` during the walk.
  function_index[key] = functions.size();

  auto bound = seed_bounds.find(address);
  // The register number indexes `bounds`, so 16 and above are ignored.
  if (bound != seed_bounds.end() && bound->second.reg < 16) {
    walk.facts.bounds[bound->second.reg] = RegFacts::Bound{true, bound->second.bound, 1};
  }
  walk.pc = address;
  const bool thumb = mode == CpuMode::Thumb;

  for (;;) {
    if (walk.run_length == kMaxRunLength) {
      if (!open_next_block(walk)) break;
      continue;
    }
    ++walk.run_length;
    if (!can_read_at(walk.pc, walk.w)) {
      if (!open_next_block(walk)) break;
      continue;
    }
    // Unlike an unreadable or undefined instruction, reaching known data ends the whole walk, and
    // pending blocks are not opened.
    if (addr_in_data_range(walk.pc)) {
      record_collision(walk.pc);
      break;
    }
    const uint32_t pc = walk.pc;
    const Instr in = thumb ? armv4t::ThumbDecoder::decode(read_u16(pc), pc)
                           : armv4t::ArmDecoder::decode(read_u32(pc), pc);
    if (in.undefined) {
      if (!open_next_block(walk)) break;
      continue;
    }

    if (thumb) thumb_relative_step(walk, in);

    // Direct destinations (B of any condition, ARM BL).
    if (in.is_branch && !in.is_indirect && in.target != 0 && in.op != IrOp::BL_HI &&
        in.op != IrOp::BL_LO) {
      if (addr_in_data_range(in.target)) {
        record_collision(in.target);
      } else {
        walk.fn.targets.push_back(in.target);
      }
    }

    // Thumb BL pair: destination, then the return address.
    if (thumb && in.op == IrOp::BL_HI && can_read_at(pc + 2, 2)) {
      // Only a look ahead: the second half is still decoded as an instruction of its own in the
      // next step.
      const Instr lo = armv4t::ThumbDecoder::decode(read_u16(pc + 2), pc + 2);
      if (lo.op == IrOp::BL_LO) {
        // The first half carries the upper part of the destination and the second the low offset:
        // 0x1004 + 0x20 gives 0x1024.
        const uint32_t d = (in.target + lo.imm) & ~1u;
        if (d != 0 && can_read_at(d, 2)) {
          if (addr_in_data_range(d)) {
            record_collision(d);
          } else {
            walk.fn.targets.push_back(d);
          }
        }
        if (can_read_at(pc + 4, 2)) note_target(walk, pc + 4, CpuMode::Thumb);
      }
    }

    if (in.op == IrOp::SWI) note_target(walk, pc + walk.w, mode);
    // This order matters: a load such as POP {r4, pc} changes its own base register, and the slot
    // lookup needs the old one.
    if (in.is_indirect) resolve_indirect(walk, in);
    register_call_step(walk, in);
    update_facts(walk, in);

    walk.pc = pc + walk.w;
    if (in.is_call || in.op == IrOp::SWI) {
      walk.facts.generation += 1;
      walk.thumb_rel.armed = false;
      walk.facts.unlink_all_scaled();
    }
    // Only the main run moves `end`, so entry to end stays one contiguous range; switch blocks
    // keep their own ranges.
    if (!walk.block_open) walk.fn.end = walk.pc;

    if (in.is_return || in.is_indirect) {
      // The walk does not continue past a conditional return or indirect jump; the not-taken path
      // is recorded as a target instead. A conditional direct branch, by contrast, is walked
      // straight through.
      if (in.cond != Cond::AL) note_target(walk, walk.pc, mode);
      if (!open_next_block(walk)) break;
    } else if (in.is_branch && in.cond == Cond::AL && !in.is_call) {
      if (!open_next_block(walk)) break;
    }
  }

  // Finish.
  Function& fn = walk.fn;
  // Needed when the loop broke off inside a block. If open_next_block already closed it, the last
  // entry has the same start and is not added twice.
  if (walk.block_open && walk.pc > walk.block_start &&
      (fn.blocks.empty() || fn.blocks.back().start != walk.block_start)) {
    fn.blocks.push_back(FunctionBlock{walk.block_start, walk.pc});
  }
  quiet_collisions = false;
  if (collision_suppressed) {
    // The reserved index would otherwise point at a function that is never stored, and a later
    // seed for this address would be skipped as known. The seeds gathered are dropped as well.
    function_index.erase(key);
    branch_seeds.clear();
    literal_seeds.clear();
    callback_seeds.clear();
    collision_suppressed = false;
    return;
  }
  functions.push_back(std::move(fn));
}

}  // namespace velantric
