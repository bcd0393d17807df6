// Decoded instructions remembered by address, so that the interpreter
// decodes a loop body once rather than on every pass. The interpreter bridge
// and the forced single step look each fetched opcode up here before they
// step it.
//
// An entry keeps the opcode it was decoded from and answers only for that
// opcode at the same address and in the same state. Code rewritten in work
// RAM therefore never needs to reach the cache: the next fetch sees another
// opcode and the entry is decoded afresh. Decoding is a pure function of
// (opcode, address, state), so a hit is the record decode would return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "armv4t/decoder.h"
#include "armv4t/interpreter.h"
#include "armv4t/ir.h"
#include "armv4t/step_kind.h"

namespace armv4t {

class DecodeCache {
 public:
  static constexpr size_t kEntries = 4096;  // direct-mapped, by halfword address

  DecodeCache() : entries_(new Entry[kEntries]) {}

  // A decoded instruction with what its stepping needs to know of it,
  // worked out once per decoding.
  struct Record {
    Instr instr{};
    bool banked_state = false;  // uses_banked_state(instr)
    // Neither banked state nor the data bus: the step reaches only R0-R15,
    // the CPSR, the clock and the prefetch buffer.
    bool registers_only = false;
    uint16_t kind = 0;  // select_step_kind(instr)
  };

  // The decoded form of `raw` fetched from `pc` in the given state.
  const Instr& get(uint32_t pc, bool thumb, uint32_t raw) { return lookup(pc, thumb, raw).instr; }

  const Record& lookup(uint32_t pc, bool thumb, uint32_t raw) {
    Entry& e = entries_[(pc >> 1) & (kEntries - 1)];
    if (__builtin_expect(e.key != key_of(pc, raw) || e.state != state_of(thumb), 0)) {
      fill(e, pc, thumb, raw);
    }
    return e.record;
  }

 private:
  // A power of two in size, so that finding an entry is a shift: every
  // interpreted step looks one up.
  struct alignas(128) Entry {
    uint64_t key = 0;   // key_of(pc, raw)
    uint8_t state = 0;  // state_of(thumb), or 0 while the entry is empty
    Record record{};
  };

  // Opcode and address in one word, compared at once.
  static uint64_t key_of(uint32_t pc, uint32_t raw) { return (uint64_t{raw} << 32) | pc; }
  static uint8_t state_of(bool thumb) { return thumb ? 2 : 1; }

  [[gnu::noinline]] static void fill(Entry& e, uint32_t pc, bool thumb, uint32_t raw) {
    e.record.instr =
        thumb ? ThumbDecoder::decode(static_cast<uint16_t>(raw), pc) : ArmDecoder::decode(raw, pc);
    e.record.banked_state = uses_banked_state(e.record.instr);
    e.record.registers_only = !e.record.banked_state && !reaches_data_bus(e.record.instr);
    e.record.kind = select_step_kind(e.record.instr);
    e.key = key_of(pc, raw);
    e.state = state_of(thumb);
  }

  std::unique_ptr<Entry[]> entries_;
};

}  // namespace armv4t
