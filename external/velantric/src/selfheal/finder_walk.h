// State of one function walk of the finder: the function under
// construction, the position, the pending code blocks, the abstract register
// state and the jump-table recognisers. Private to the finder's sources.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "armv4t/ir.h"
#include "selfheal/function_finder.h"

namespace velantric {

// What is known about the registers and a few stack slots on the current
// path. Fixed-size tables; reset at the start of a walk and at every block.
struct RegFacts {
  struct Constant {
    bool known = false;
    uint32_t value = 0;
    uint64_t generation = 0;  // set for PC-relative constants, else 0
  };
  struct Alias {
    bool valid = false;
    uint8_t base = 0;
  };
  struct Slot {
    bool valid = false;
    uint8_t base = 0;
    int32_t offset = 0;
    uint32_t value = 0;
  };
  struct Bound {
    bool known = false;
    uint32_t bound = 0;
    uint64_t generation = 0;
  };
  struct Comparison {
    bool present = false;
    uint8_t reg = 0;
    uint32_t imm = 0;
    uint32_t address = 0;
  };
  struct ByteIndex {  // register = byte loaded at `tag` * multiplier
    bool valid = false;
    uint32_t tag = 0;
    uint32_t multiplier = 0;
  };
  struct ElementAddress {  // register = base + byte * stride
    bool valid = false;
    uint32_t base = 0;
    uint32_t stride = 0;
  };
  struct ScaledIndex {  // register = source << shift
    bool valid = false;
    uint8_t shift = 0;
    bool has_bound = false;
    uint32_t bound = 0;
    uint8_t source = 255;
    uint64_t source_generation = 0;
    bool linked = false;
  };
  struct TableAddress {  // register = base + index * scale
    bool valid = false;
    uint32_t base = 0;
    uint32_t scale = 0;
    bool has_bound = false;
    uint32_t bound = 0;
  };

  uint64_t generation = 1;
  Constant constants[16];
  Alias aliases[16];
  Slot slots[8];
  Bound bounds[16];
  Comparison comparison;
  ByteIndex byte_index[16];
  ElementAddress element[16];
  ScaledIndex scaled[16];
  TableAddress table[16];

  // Clears every fact; the generation is kept (the caller advances it).
  void clear() {
    const uint64_t g = generation;
    *this = RegFacts{};
    generation = g;
  }

  bool known(uint8_t r) const { return r < 16 && constants[r].known; }
  uint32_t value(uint8_t r) const { return constants[r].value; }

  const Slot* slot_lookup(uint8_t base, int32_t offset) const {
    for (const Slot& s : slots) {
      if (s.valid && s.base == base && s.offset == offset) return &s;
    }
    return nullptr;
  }
  void slot_store(uint8_t base, int32_t offset, uint32_t v) {
    for (Slot& s : slots) {
      if (s.valid && s.base == base && s.offset == offset) {
        s.value = v;
        return;
      }
    }
    for (Slot& s : slots) {
      if (!s.valid) {
        s = Slot{true, base, offset, v};
        return;
      }
    }
    slots[0] = Slot{true, base, offset, v};
  }
  void slot_invalidate(uint8_t base, int32_t offset) {
    for (Slot& s : slots) {
      if (s.valid && s.base == base && s.offset == offset) s.valid = false;
    }
  }
  void slot_forget(uint8_t base) {
    for (Slot& s : slots) {
      if (s.base == base) s.valid = false;
    }
  }
  void slots_clear() {
    for (Slot& s : slots) s.valid = false;
  }
  void unlink_scaled_from(uint8_t source) {
    for (ScaledIndex& s : scaled) {
      if (s.valid && s.source == source) s.linked = false;
    }
  }
  void unlink_all_scaled() {
    for (ScaledIndex& s : scaled) s.linked = false;
  }
  void drop_aliases_of(uint8_t base) {
    for (Alias& a : aliases) {
      if (a.valid && a.base == base) a.valid = false;
    }
  }
  // The base register a stack-slot access through r really uses.
  uint8_t slot_key(uint8_t r) const { return r < 16 && aliases[r].valid ? aliases[r].base : r; }
};

// A register-call table armed by a load and waiting for its call.
struct RegisterCallCandidate {
  bool armed = false;
  uint32_t base = 0;
  uint32_t stride = 0;
  uint8_t reg = 0;
  bool has_count = false;
  uint32_t count = 0;
  bool byte_domain = false;
};

// The Thumb switch idiom: LDRB/LDRH Rx, [Rt, Ri]; LSL Rx, Rx, #1; ADD PC, Rx.
struct ThumbRelativeState {
  bool armed = false;
  bool shift_seen = false;
  uint8_t reg = 0;
  uint32_t base = 0;
  uint32_t entry_size = 0;
  uint32_t count = 0;
  uint32_t expected = 0;
};

struct FunctionFinder::Walk {
  Function fn;
  bool quiet = false;
  uint32_t pc = 0;
  uint32_t w = 4;
  bool block_open = false;
  uint32_t block_start = 0;
  uint32_t run_length = 0;
  std::vector<uint32_t> pending;
  size_t pending_pos = 0;
  std::unordered_set<uint32_t> pending_set;
  RegFacts facts;
  RegisterCallCandidate candidate;
  ThumbRelativeState thumb_rel;

  bool thumb() const { return fn.mode == CpuMode::Thumb; }
  // PC as a load base, ADR operand, copy source or BX operand.
  uint32_t pc_load_value() const { return thumb() ? (pc & ~3u) + 4 : pc + 8; }
  // PC as a data-processing operand when resolving a jump.
  uint32_t pc_operand_value() const { return thumb() ? pc + 4 : pc + 8; }
  // PC as the value stored by STR or STM.
  uint32_t pc_store_value() const { return thumb() ? (pc & ~3u) + 4 : pc + 12; }
};

// Switches read once per process: present in the environment, any value.
bool finder_no_jump_tables();
bool finder_jump_table_report();

// Base register of a single or block transfer, else the Rn field.
uint8_t finder_operand_n(const armv4t::Instr& in);

}  // namespace velantric
