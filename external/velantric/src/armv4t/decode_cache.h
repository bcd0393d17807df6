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
#include "armv4t/ir.h"

namespace armv4t {

class DecodeCache {
 public:
  static constexpr size_t kEntries = 4096;  // direct-mapped, by halfword address

  DecodeCache() : entries_(new Entry[kEntries]) {}

  // The decoded form of `raw` fetched from `pc` in the given state.
  const Instr& get(uint32_t pc, bool thumb, uint32_t raw) {
    Entry& e = entries_[(pc >> 1) & (kEntries - 1)];
    if (__builtin_expect(!e.valid || e.pc != pc || e.thumb != thumb || e.raw != raw, 0)) {
      fill(e, pc, thumb, raw);
    }
    return e.instr;
  }

 private:
  struct Entry {
    bool valid = false;
    bool thumb = false;
    uint32_t pc = 0;
    uint32_t raw = 0;
    Instr instr{};
  };

  [[gnu::noinline]] static void fill(Entry& e, uint32_t pc, bool thumb, uint32_t raw) {
    e.instr =
        thumb ? ThumbDecoder::decode(static_cast<uint16_t>(raw), pc) : ArmDecoder::decode(raw, pc);
    e.pc = pc;
    e.thumb = thumb;
    e.raw = raw;
    e.valid = true;
  }

  std::unique_ptr<Entry[]> entries_;
};

}  // namespace armv4t
