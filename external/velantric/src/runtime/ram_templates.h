// Relocatable work-RAM templates.
//
// Code the game copies into work RAM cannot be translated by address: what
// lies at a work-RAM address changes while the game runs. The build-time
// translator instead turns each straight-line piece of such code into a
// template, a host function that runs the piece at whatever base it is found
// and checks every guest instruction against the live bytes before running
// it. This unit holds the registered template tables, recognises a template
// instance at an address (a dispatch stage), and provides the instruction
// guards and the live-immediate read that template code calls.
//
// Live code is read through g_runtime_ram_code_view; the guards have a fast
// path through direct views of EWRAM and IWRAM that follow the active bus.
// With the active bus's work-RAM code marks bound beside those views, the
// bytes of an instance are compared once and then again only after a write
// to its blocks (gba/work_ram_code_marks.h), and the template entered gets a
// proof that lets its guards pass without comparing while nothing is written.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "gba/work_ram_code_marks.h"
#include "runtime/dispatch.h"
#include "runtime/memory_access.h"

extern "C" {

// The registered template table and its index (sorted by key, then template
// size descending, then template index, then offset).
extern const RuntimeNativeRamTemplate* g_native_ram_templates;
extern uint32_t g_native_ram_template_count;
extern const RuntimeNativeRamEntry* g_native_ram_entries;
extern uint32_t g_native_ram_entry_count;

// Stores the tables and empties the instance cache. Called once at program
// start by the generated set's static initialiser.
void runtime_register_native_ram_templates(const RuntimeNativeRamTemplate* templates,
                                           uint32_t template_count,
                                           const RuntimeNativeRamEntry* entries,
                                           uint32_t entry_count);

// Binds direct views of EWRAM (256 KiB) and IWRAM (32 KiB) for the guards,
// owned by the code view installed now; two nulls drop them. The code marks
// bound with earlier views are dropped too.
void runtime_bind_native_ram_guard_views(const uint8_t* ewram, const uint8_t* iwram);
// Binds the code marks of the memory the bound views show (null: none).
// With them a dispatch into an instance in work RAM compares its bytes only
// after a write to its blocks, and hands the template a proof (below).
void runtime_bind_native_ram_code_marks(gba::WorkRamCodeMarks* marks);
extern gba::WorkRamCodeMarks* g_native_ram_guard_marks;

// The proof of the instance the next template entered runs: the code epoch
// (gba::g_work_ram_code_epoch) at which its live bytes were known to be the
// template's, or 0 when they were compared without marks. While the epoch
// stays, no byte of the instance has been written.
extern thread_local uint64_t g_runtime_native_ram_proof;

// The bound views and the code view they belong to (see above).
extern RuntimeRamCodeView g_native_ram_guard_view_owner;
extern const uint8_t* g_native_ram_guard_ewram;
extern const uint8_t* g_native_ram_guard_iwram;

// The same, comparing only the bits set in mask.
int runtime_native_ram_instruction_matches_masked(uint32_t addr, uint32_t expected, uint32_t size,
                                                  uint32_t mask);

// The live bytes of one instruction through the bound views: null unless
// they still belong to the installed code view and the bytes lie inside one
// block of work RAM.
inline const uint8_t* runtime_native_ram_guard_view(uint32_t addr, uint32_t size) {
  if (g_runtime_ram_code_view == nullptr ||
      g_runtime_ram_code_view != g_native_ram_guard_view_owner)
    return nullptr;
  const uint32_t area = addr >> 24;
  if (area == 0x02 && g_native_ram_guard_ewram != nullptr) {
    const uint32_t offset = addr & (0x40000u - 1);
    if (offset <= 0x40000u - size) return g_native_ram_guard_ewram + offset;
  } else if (area == 0x03 && g_native_ram_guard_iwram != nullptr) {
    const uint32_t offset = addr & (0x8000u - 1);
    if (offset <= 0x8000u - size) return g_native_ram_guard_iwram + offset;
  }
  return nullptr;
}

// 1 when the live halfword (size 2) or word (size 4) at addr equals
// expected. Template code guards every instruction with it, so the bound
// views are read inline; anything else takes the whole way.
inline int runtime_native_ram_instruction_matches(uint32_t addr, uint32_t expected, uint32_t size) {
  if (size == 2 || size == 4) {
    if (const uint8_t* live = runtime_native_ram_guard_view(addr, size)) {
      uint32_t word = 0;
      uint16_t half = 0;
      if (size == 4) {
        std::memcpy(&word, live, 4);
      } else {
        std::memcpy(&half, live, 2);
        word = half;
      }
      if constexpr (std::endian::native != std::endian::little) {
        word = size == 4 ? __builtin_bswap32(word) : __builtin_bswap16(static_cast<uint16_t>(word));
      }
      return word == expected ? 1 : 0;
    }
  }
  return runtime_native_ram_instruction_matches_masked(addr, expected, size, 0xFFFFFFFFu);
}
// The guards template code calls, with the proof its instance was entered
// with: an instance still as it was proven needs no comparison.
inline int runtime_native_ram_instruction_holds(uint64_t proof, uint32_t addr, uint32_t expected,
                                                uint32_t size) {
  if (proof == gba::g_work_ram_code_epoch) return 1;
  return runtime_native_ram_instruction_matches(addr, expected, size);
}
inline int runtime_native_ram_instruction_holds_masked(uint64_t proof, uint32_t addr,
                                                       uint32_t expected, uint32_t size,
                                                       uint32_t mask) {
  if (proof == gba::g_work_ram_code_epoch) return 1;
  return runtime_native_ram_instruction_matches_masked(addr, expected, size, mask);
}

// The rotated 8-bit immediate of the ARM data-processing instruction now
// stored at pc; ends the program when no live code is readable there.
uint32_t runtime_native_arm_immediate(uint32_t pc);

}  // extern "C"

namespace velantric {

// The template index row of an instance covering pc, or null; *base_out gets
// the instance's base address and *proof_out (when given) its proof (see
// g_runtime_native_ram_proof).
const RuntimeNativeRamEntry* lookup_native_ram(uint32_t pc, bool thumb, uint32_t* base_out,
                                               uint64_t* proof_out = nullptr);

// The index key of an instruction: ((instruction AND mask word) << 1) OR thumb.
inline uint64_t native_ram_key(uint32_t instruction, bool thumb) {
  return (uint64_t{instruction} << 1) | (thumb ? 1u : 0u);
}

}  // namespace velantric
