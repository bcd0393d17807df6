// The abstract register state of a walk: constants, register copies, stack
// slots, index bounds from CMP and conditional branch, and the byte, scaled
// and table-address records that let the jump-table recognisers size tables.
// Each instruction's update runs in a fixed order, always on the facts as the
// earlier steps of the same instruction left them.
#include <bit>

#include "armv4t/decoder.h"
#include "selfheal/finder_walk.h"
#include "selfheal/function_finder.h"

namespace velantric {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;
using armv4t::ShiftType;

namespace {

// A byte is at most 255, and 255 * 0x1010101 is 0xFFFFFFFF, so a byte times a multiplier up to
// this limit still fits in 32 bits.
constexpr uint64_t kMaxByteMultiplier = 0x1010101;
// The word from which the GBA BIOS takes the address of the game's interrupt handler.
constexpr uint32_t kIrqVectorSlot = 0x03007FFC;
constexpr uint32_t kCartridgeStart = 0x08000000;

// Relies on the enum keeping the flag-only operations together from TST to CMN.
bool is_test(IrOp op) {
  return op >= IrOp::TST && op <= IrOp::CMN;
}

bool unshifted(const armv4t::Op2& op2) {
  return op2.is_reg && op2.shift == ShiftType::LSL && !op2.shift_by_reg && op2.shift_amount == 0;
}

// A post-indexed transfer accesses the base itself. For base 0x1000 and offset 4, pre-indexed up
// gives 0x1004, pre-indexed down 0xFFC and post-indexed 0x1000.
uint32_t offset_address(const Instr& in, uint32_t base) {
  if (!in.pre_index) return base;
  return in.add_offset ? base + in.offset_imm : base - in.offset_imm;
}

int32_t signed_offset(const Instr& in) {
  return in.add_offset ? static_cast<int32_t>(in.offset_imm) : -static_cast<int32_t>(in.offset_imm);
}

// Bounds, byte indexes, element addresses and stack slots are not touched; callers drop those
// themselves where needed.
void clear_register(RegFacts& f, uint8_t r) {
  f.constants[r] = RegFacts::Constant{};
  f.aliases[r] = RegFacts::Alias{};
  f.scaled[r] = RegFacts::ScaledIndex{};
  f.table[r] = RegFacts::TableAddress{};
}

}  // namespace

// Finds the game's interrupt handler by spotting a known value stored to the vector slot and adds
// it as a seed. Conditional, write-back and register-offset stores are passed over.
void FunctionFinder::check_irq_vector_store(Walk& walk, const Instr& in, uint32_t value) {
  if (in.cond != Cond::AL || in.writeback || in.reg_offset) return;
  const RegFacts& f = walk.facts;
  uint32_t base = 0;
  if (f.known(in.base)) {
    base = f.value(in.base);
  } else if (in.base == 15) {
    base = walk.pc_load_value();
  } else {
    return;
  }
  if (offset_address(in, base) != kIrqVectorSlot || value < kCartridgeStart) return;
  // Bit 0 selects the instruction set, as for BX: 0x08000101 means Thumb code at 0x08000100.
  const uint32_t t = value & ~1u;
  const CpuMode mode = (value & 1) ? CpuMode::Thumb : CpuMode::ARM;
  if (!in_image(t) || !looks_like_code(t, mode, true)) return;
  add_callback_seed(t, mode, false);
}

// Records stored words by base register and signed offset. A store that cannot be placed might
// overwrite any slot, so it clears them all.
void FunctionFinder::store_slots(Walk& walk, const Instr& in) {
  RegFacts& f = walk.facts;
  const uint8_t d = in.rd;
  const uint8_t n = finder_operand_n(in);
  switch (in.op) {
    case IrOp::STRH:
    case IrOp::STRB: f.slots_clear(); return;
    case IrOp::STR: {
      bool have = false;
      uint32_t v = 0;
      if (d == 15) {
        v = walk.pc_store_value();
        have = true;
      } else if (f.known(d)) {
        v = f.value(d);
        have = true;
      }
      if (have) check_irq_vector_store(walk, in, v);
      if (have && !in.writeback && n <= 14 && !in.reg_offset) {
        f.slot_store(f.slot_key(n), signed_offset(in), v);
        return;
      }
      // Also reached when the stored value is unknown, even if the target address could have been
      // placed.
      f.slots_clear();
      return;
    }
    case IrOp::STM: {
      if (n >= 15 || in.reg_list == 0) {
        f.slots_clear();
        return;
      }
      if (in.list_writeback) {
        if (f.aliases[n].valid) {
          f.slots_clear();
          return;
        }
        // The base is about to change, so slots held against its old value go before new ones are
        // recorded against the new value.
        f.slot_forget(n);
      }
      const int c = std::popcount(in.reg_list);
      const uint8_t key = f.slot_key(n);
      int k = 0;
      // STM puts the lowest-numbered register at the lowest address, so k counts listed registers
      // in ascending order.
      for (uint8_t r = 0; r < 16; ++r) {
        if (!((in.reg_list >> r) & 1)) continue;
        int32_t offset;
        // Offsets are relative to the base after the instruction. For two registers,
        // decrement-before with write-back gives 0 and 4, as after a push; increment-after gives 0
        // and 4 without write-back, but -8 and -4 with it.
        if (in.list_increment) {
          offset = 4 * k + (in.list_before ? 4 : 0) - (in.list_writeback ? 4 * c : 0);
        } else {
          offset = 4 * k - 4 * c + (in.list_before ? 0 : 4) + (in.list_writeback ? 4 * c : 0);
        }
        ++k;
        if (r == 15) {
          f.slot_store(key, offset, walk.pc_store_value());
        } else if (f.known(r)) {
          f.slot_store(key, offset, f.value(r));
        } else {
          // The old content is overwritten by something unknown, so this one slot is dropped and
          // the others stay.
          f.slot_invalidate(key, offset);
        }
      }
      return;
    }
    case IrOp::LDM: {
      // On ARMv4T an empty list loads only the PC, hence bit 15.
      const uint16_t list = in.reg_list == 0 ? 0x8000 : in.reg_list;
      // Loaded values are not looked up in the slots; a loaded register simply becomes unknown,
      // along with what was derived from it.
      const auto forget = [&f](uint8_t r) {
        clear_register(f, r);
        f.bounds[r] = RegFacts::Bound{};
        f.unlink_scaled_from(r);
        f.slot_forget(r);
        f.drop_aliases_of(r);
      };
      for (uint8_t r = 0; r < 16; ++r) {
        if ((list >> r) & 1) forget(r);
      }
      if (in.list_writeback && n <= 15) forget(n);
      return;
    }
    default: return;
  }
}

void FunctionFinder::update_facts(Walk& walk, const Instr& in) {
  RegFacts& f = walk.facts;
  const uint8_t d = in.rd;
  const uint8_t n = finder_operand_n(in);
  const IrOp op = in.op;
  const uint64_t gen = f.generation;

  // 1. Byte indexes and element addresses.
  enum class Candidate { None, Byte, Element } cand = Candidate::None;
  // Candidates are worked out from the old records and stored only after clobbered registers have
  // been invalidated, so ADD r0, r0, r1 still sees r0's old byte index.
  RegFacts::ByteIndex cand_byte{};
  RegFacts::ElementAddress cand_elem{};
  if (op == IrOp::LDRB && d <= 14) {
    cand = Candidate::Byte;
    // The load's address is the tag. Multiples are added only when their tags match, that is, when
    // both come from the same load instruction.
    cand_byte = RegFacts::ByteIndex{true, in.pc, 1};
  } else if ((op == IrOp::MOV || op == IrOp::ADD) && in.op2.is_reg && in.op2.rm <= 14 &&
             in.op2.shift == ShiftType::LSL && !in.op2.shift_by_reg && in.op2.shift_amount <= 23) {
    const uint8_t m = in.op2.rm;
    const unsigned s = in.op2.shift_amount;
    const RegFacts::ByteIndex& bm = f.byte_index[m];
    // Needs 64 bits, since a multiplier near the limit shifted by up to 23 would overflow 32.
    const uint64_t k = static_cast<uint64_t>(bm.multiplier) << s;
    if (op == IrOp::MOV) {
      if (bm.valid && k <= kMaxByteMultiplier) {
        cand = Candidate::Byte;
        cand_byte = RegFacts::ByteIndex{true, bm.tag, static_cast<uint32_t>(k)};
      }
    } else if (n <= 14) {
      const RegFacts::ByteIndex& bn = f.byte_index[n];
      // With r1 holding a loaded byte, ADD r2, r1, r1, LSL #1 gives 1 + 2 = 3, so r2 is three
      // times that byte.
      if (bn.valid && bm.valid && bn.tag == bm.tag && bn.multiplier + k <= kMaxByteMultiplier) {
        cand = Candidate::Byte;
        cand_byte = RegFacts::ByteIndex{true, bm.tag, static_cast<uint32_t>(bn.multiplier + k)};
      } else if (f.known(n) && in_image(f.value(n)) && bm.valid && k <= kMaxByteMultiplier) {
        // With 0x08001000 in n and a byte shifted left by 2 as the other operand, the record is
        // base 0x08001000 and multiplier 4. The branch below takes the operands the other way
        // round, which works only without a shift.
        cand = Candidate::Element;
        cand_elem = RegFacts::ElementAddress{true, f.value(n), static_cast<uint32_t>(k)};
      } else if (s == 0 && f.known(m) && in_image(f.value(m)) && bn.valid) {
        cand = Candidate::Element;
        cand_elem = RegFacts::ElementAddress{true, f.value(m), bn.multiplier};
      }
    }
  }
  for (uint8_t r = 0; r < 16; ++r) {
    if (may_clobber_register(in, r)) {
      f.byte_index[r].valid = false;
      f.element[r].valid = false;
    }
  }
  // A conditional instruction may leave d unchanged, so it records nothing new, though the
  // invalidation above still applies.
  if (d <= 14 && in.cond == Cond::AL) {
    if (cand == Candidate::Byte) f.byte_index[d] = cand_byte;
    if (cand == Candidate::Element) f.element[d] = cand_elem;
  }

  // 2. Bounds from a comparison and the conditional branch right after it.
  bool skip_slots = false;
  if (op == IrOp::CMP && !in.op2.is_reg && n <= 15) {
    f.comparison = RegFacts::Comparison{true, n, in.op2.imm, in.pc};
    skip_slots = true;
  } else {
    const RegFacts::Comparison cmp = f.comparison;
    if (cmp.present && in.is_branch && in.pc == cmp.address + walk.w) {
      bool have = false;
      uint32_t b = 0;
      // After CMP r0, #5, HI and LS give the highest index 5; after CMP r0, #6, CS and CC give 6 -
      // 1 = 5. An immediate of 0 is left out there because the subtraction would wrap.
      if (in.cond == Cond::HI || in.cond == Cond::LS) {
        b = cmp.imm;
        have = true;
      } else if ((in.cond == Cond::CS || in.cond == Cond::CC) && cmp.imm != 0) {
        b = cmp.imm - 1;
        have = true;
      }
      // HI and CS branch away when the index is too large, so the bound holds on the fall-through
      // path. LS and CC branch when it is in range, so the bound is filed under the target address
      // instead.
      if (have && (in.cond == Cond::HI || in.cond == Cond::CS)) {
        f.bounds[cmp.reg] = RegFacts::Bound{true, b, gen};
      } else if (have && in.target != 0) {
        seed_bounds[in.target] = SeedBound{cmp.reg, b};
      }
    }
    // Cleared by whatever follows the CMP, so an old comparison cannot be paired with a later
    // branch.
    f.comparison.present = false;
  }

  // 3. Stack slots (and the interrupt-vector store).
  if (!skip_slots) store_slots(walk, in);

  // 4. Constants and aliases of the destination.
  const RegFacts::Constant old_d = f.constants[d];
  if (d <= 15 && may_clobber_register(in, d)) {
    if (!is_test(op) && !in.is_branch) f.unlink_scaled_from(d);
    RegFacts::Constant c{};
    RegFacts::Alias alias{};
    bool pc_relative = false;
    if (op == IrOp::MOV && !in.op2.is_reg) {
      c = RegFacts::Constant{true, in.op2.imm, 0};
    } else if (op == IrOp::MOV && in.op2.is_reg && !in.op2.shift_by_reg &&
               in.op2.shift_amount == 0) {
      const uint8_t m = in.op2.rm;
      if (m == 15) {
        c = RegFacts::Constant{true, walk.pc_load_value(), 0};
      } else {
        c = RegFacts::Constant{f.constants[m].known, f.constants[m].value, 0};
        // Takes over the source's own alias when it has one, so after r1 = r0 and r2 = r1, r2
        // refers straight to r0.
        alias = f.aliases[m].valid ? f.aliases[m] : RegFacts::Alias{true, m};
      }
    } else if ((op == IrOp::ADD || op == IrOp::SUB) && n == 15 && !in.op2.is_reg &&
               (op == IrOp::ADD || in.cond == Cond::AL)) {
      const uint32_t base = walk.pc_load_value();
      const uint32_t v = op == IrOp::ADD ? base + in.op2.imm : base - in.op2.imm;
      c = RegFacts::Constant{true, v, 0};
      pc_relative = op == IrOp::ADD;
      harvest_aot_reference(v);
    } else if ((op == IrOp::ADD || op == IrOp::SUB) && n <= 14 && !in.op2.is_reg) {
      if (f.known(n)) {
        const uint32_t v = op == IrOp::ADD ? f.value(n) + in.op2.imm : f.value(n) - in.op2.imm;
        c = RegFacts::Constant{true, v, 0};
      }
    } else if (op == IrOp::LDR && !in.writeback && !in.reg_offset && (n == 15 || f.known(n))) {
      const uint32_t address = offset_address(in, n == 15 ? walk.pc_load_value() : f.value(n));
      const uint32_t aligned = address & ~3u;
      if (can_read_at(address, 4) && can_read_at(aligned, 4)) {
        // ARMv4T rotates a misaligned word load: address 0x08000102 reads the word at 0x08000100
        // and rotates it right by 16 bits.
        const uint32_t v = std::rotr(read_u32(aligned), static_cast<int>(8 * (address & 3)));
        c = RegFacts::Constant{true, v, 0};
        if (n == 15) {
          pc_relative = true;
          harvest_literal_pointer(v);
          harvest_aot_reference(v);
        }
      }
    }
    if (c.known && pc_relative) c.generation = gen;
    f.constants[d] = c;
    f.aliases[d] = alias;
    f.slot_forget(d);
    f.drop_aliases_of(d);
    // Set again after the clean-up calls so that the new alias remains, except where it would name
    // d itself, as in MOV r0, r1 when r1 is a copy of r0.
    if (alias.valid && alias.base != d) f.aliases[d] = alias;
  }

  // 5. Scaled index and table address records; "known" for d means its
  // constant before step 4.
  if (d <= 15) {
    const auto known_before = [&](uint8_t r) { return r == d ? old_d.known : f.known(r); };
    const auto value_before = [&](uint8_t r) { return r == d ? old_d.value : f.value(r); };
    const auto points_into_image = [&](uint8_t r) {
      return r < 16 && known_before(r) && can_read_at(value_before(r), 4);
    };
    const uint8_t m = in.op2.rm;
    if (op == IrOp::MOV && in.op2.is_reg && m <= 15 && in.op2.shift == ShiftType::LSL &&
        !in.op2.shift_by_reg && in.op2.shift_amount >= 1) {
      const RegFacts::Bound& bm = f.bounds[m];
      // Copies m's bound now, before the end of this step clears d's bound, so it is kept even
      // when m and d are the same register.
      f.scaled[d] = RegFacts::ScaledIndex{true, in.op2.shift_amount, bm.known, bm.bound,
                                          m,    bm.generation,       m != d};
      f.table[d] = RegFacts::TableAddress{};
    } else if (op == IrOp::MOV && unshifted(in.op2) && m <= 15 && m != d) {
      f.scaled[d] = f.scaled[m];
      f.table[d] = f.table[m];
    } else if (op == IrOp::ADD && in.op2.is_reg && m <= 15 && !in.op2.shift_by_reg && n <= 15) {
      RegFacts::TableAddress t{};
      const unsigned s = in.op2.shift_amount;
      if (s >= 1 && in.op2.shift == ShiftType::LSL) {
        if (points_into_image(n)) {
          // With n known as 0x08001000 and a shift of 2, the table starts there with 4-byte
          // entries and takes whatever bound m has.
          t = RegFacts::TableAddress{true, value_before(n), 1u << s, f.bounds[m].known,
                                     f.bounds[m].bound};
        }
      } else if (s == 0) {
        // Prefers the bound captured when the index was scaled; failing that, it takes the source
        // register's present bound, which a comparison after the shift may have set.
        const auto scaled_table = [&](uint32_t base, const RegFacts::ScaledIndex& sc) {
          RegFacts::TableAddress r{true, base, 1u << sc.shift, false, 0};
          if (sc.has_bound) {
            r.has_bound = true;
            r.bound = sc.bound;
          } else if (sc.source < 16 && f.bounds[sc.source].known) {
            r.has_bound = true;
            r.bound = f.bounds[sc.source].bound;
          }
          return r;
        };
        if (known_before(n) && can_read_at(value_before(n), 4) && f.scaled[m].valid) {
          t = scaled_table(value_before(n), f.scaled[m]);
        } else if (points_into_image(m) && f.scaled[n].valid) {
          t = scaled_table(value_before(m), f.scaled[n]);
        } else if (points_into_image(n) && !known_before(m)) {
          // An entry size of 0 stands for unknown: one operand points into the image, but no
          // scaled record tells how the other was formed.
          t = RegFacts::TableAddress{true, value_before(n), 0, false, 0};
        } else if (points_into_image(m) && !known_before(n)) {
          t = RegFacts::TableAddress{true, value_before(m), 0, false, 0};
        }
      }
      f.table[d] = t;
      f.scaled[d] = RegFacts::ScaledIndex{};
    } else {
      f.scaled[d] = RegFacts::ScaledIndex{};
      f.table[d] = RegFacts::TableAddress{};
    }
    // Comes last because the cases above still read the old bound. Branches are spared, or the
    // bound step 2 has just recorded could be lost.
    if (!in.is_branch) f.bounds[d].known = false;
  }

  // 6. Base write-back of single transfers.
  if (op >= IrOp::LDR && op <= IrOp::LDRSH && in.writeback && n <= 15) {
    // Must follow step 4, which may compute an address from the old base. The transfer then
    // changes the base, so what was recorded about it or derived from it is dropped.
    clear_register(f, n);
    f.bounds[n].generation = 0;
    f.unlink_scaled_from(n);
    f.slot_forget(n);
    f.drop_aliases_of(n);
  }
}

}  // namespace velantric
