// Change marks of one console's work RAM, for code translated from it.
//
// A work-RAM template runs only where the live bytes are the ones it was
// translated from, and used to compare them on every dispatch and before
// every instruction. Instead, a checker that has compared the bytes of a
// block watches it here, and every writer of work RAM (the bus at every
// width and mirror, so DMA and the BIOS services too; the runtime's direct
// stores; state loads; the debugger's, the cheats' and the link archive's
// direct writes) tells the marks: the first write to a watched block moves
// the block's generation and the epoch. A checker finding the generation it
// noted knows the block is as it compared it.
//
// Blocks are 64 bytes of EWRAM (4096 of them) followed by 64 bytes of IWRAM
// (512), addressed through the mirrors. An unwatched block costs its
// writer one byte read.
#pragma once

#include <cstdint>

#include "cpu/hot_inline.h"

namespace gba {

// Moves whenever a watched work-RAM block of any console is written, a
// console's work RAM is replaced, marks are made or other marks are bound
// for the checks: a check made at one epoch holds while the epoch stays.
// Never 0, so 0 can stand for "no check". Emulation thread only.
extern uint64_t g_work_ram_code_epoch;

struct WorkRamCodeMarks {
  static constexpr uint32_t kBlockShift = 6;
  static constexpr uint32_t kBlockSize = 1u << kBlockShift;
  static constexpr uint32_t kEwramBlocks = 0x40000u >> kBlockShift;
  static constexpr uint32_t kIwramBlocks = 0x8000u >> kBlockShift;
  static constexpr uint32_t kBlocks = kEwramBlocks + kIwramBlocks;

  // Nonzero while a checker relies on the block's generation.
  uint8_t watched[kBlocks] = {};
  uint32_t generation[kBlocks] = {};
  // Tells these marks from any made before, at the same address too.
  const uint64_t serial = ++g_work_ram_code_epoch;

  WorkRamCodeMarks() = default;
  WorkRamCodeMarks(const WorkRamCodeMarks&) = delete;
  WorkRamCodeMarks& operator=(const WorkRamCodeMarks&) = delete;

  // The block of a work-RAM address (0x02 or 0x03 area, any mirror). It and
  // written() are in every store of translated code, so forced inline.
  VELANTRIC_HOT_INLINE static constexpr uint32_t block_of(uint32_t address) {
    return (address >> 24) == 0x02 ? (address & 0x3FFFFu) >> kBlockShift
                                   : kEwramBlocks + ((address & 0x7FFFu) >> kBlockShift);
  }

  // A write of the block (block_of of any byte written).
  VELANTRIC_HOT_INLINE void written(uint32_t block) {
    if (__builtin_expect(watched[block] != 0, 0)) moved(block);
  }
  // A write of `length` bytes from the work-RAM address `address`, wrapping
  // at the end of its memory as the bus does.
  void range_written(uint32_t address, uint32_t length) {
    if (length == 0) return;
    const uint32_t size = (address >> 24) == 0x02 ? 0x40000u : 0x8000u;
    if (length >= size) {
      memory_replaced();
      return;
    }
    const uint32_t base = address & ~(size - 1);
    const uint32_t first = address & (size - 1);
    for (uint32_t at = first & ~(kBlockSize - 1); at < first + length; at += kBlockSize) {
      written(block_of(base | (at & (size - 1))));
    }
  }
  // The whole of both memories written behind the bus's back.
  void memory_replaced() {
    for (uint32_t b = 0; b < kBlocks; ++b) {
      watched[b] = 0;
      ++generation[b];
    }
    ++g_work_ram_code_epoch;
  }
  // Starts watching the block; its generation now.
  uint32_t watch(uint32_t block) {
    watched[block] = 1;
    return generation[block];
  }

 private:
  [[gnu::cold, gnu::noinline]] void moved(uint32_t block) {
    watched[block] = 0;
    ++generation[block];
    ++g_work_ram_code_epoch;
  }
};

}  // namespace gba
