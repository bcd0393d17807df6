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
  // Direct-mapped, one table per state: Thumb entries by halfword address,
  // ARM entries by word address, so that an entry answers for one state
  // only and a lookup compares the opcode and the address alone.
  static constexpr size_t kThumbEntries = 4096;
  static constexpr size_t kArmEntries = 2048;

  DecodeCache() : thumb_(new Entry[kThumbEntries]), arm_(new Entry[kArmEntries]) {
    clear(thumb_.get(), kThumbEntries, 1);
    clear(arm_.get(), kArmEntries, 2);
  }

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
    return thumb ? lookup_in<true>(pc, raw) : lookup_in<false>(pc, raw);
  }

  // The same for a caller that knows the state.
  template <bool Thumb>
  [[gnu::always_inline]] const Record& lookup_in(uint32_t pc, uint32_t raw) {
    Entry& e = entry<Thumb>(pc);
    if (__builtin_expect(e.key != key_of(pc, raw), 0)) fill(e, pc, Thumb, raw);
    return e.record;
  }

 private:
  // A power of two in size, so that finding an entry is a shift: every
  // interpreted step looks one up.
  struct alignas(128) Entry {
    uint64_t key = 0;  // key_of(pc, raw)
    Record record{};
  };

  template <bool Thumb>
  Entry& entry(uint32_t pc) {
    if constexpr (Thumb) return thumb_[(pc >> 1) & (kThumbEntries - 1)];
    return arm_[(pc >> 2) & (kArmEntries - 1)];
  }

  // Opcode and address in one word, compared at once.
  static uint64_t key_of(uint32_t pc, uint32_t raw) { return (uint64_t{raw} << 32) | pc; }

  // An empty entry holds the key of an address that belongs to the next
  // entry (one entry's span on), which no lookup of its own entry can match.
  static void clear(Entry* entries, size_t count, uint32_t shift) {
    for (size_t i = 0; i < count; ++i) {
      entries[i].key = key_of(static_cast<uint32_t>((i + 1) << shift), 0);
    }
  }

  [[gnu::noinline]] static void fill(Entry& e, uint32_t pc, bool thumb, uint32_t raw) {
    e.record.instr =
        thumb ? ThumbDecoder::decode(static_cast<uint16_t>(raw), pc) : ArmDecoder::decode(raw, pc);
    e.record.banked_state = uses_banked_state(e.record.instr);
    e.record.registers_only = !e.record.banked_state && !reaches_data_bus(e.record.instr);
    e.record.kind = select_step_kind(e.record.instr);
    e.key = key_of(pc, raw);
  }

  std::unique_ptr<Entry[]> thumb_;
  std::unique_ptr<Entry[]> arm_;
};

}  // namespace armv4t
