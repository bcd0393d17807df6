// A small guest program in the translated-code form for exception tests: a
// BIOS with SWI and IRQ vectors, a one-service SWI handler and a first-level
// interrupt handler, a game interrupt handler, code that gets interrupted in
// ARM and in Thumb state, and two game SWI wrappers.
//
//   0x00000008 ARM bios_swi_vector:  B 0x140
//   0x00000018 ARM bios_irq_vector:  B 0x128
//   0x00000128 ARM irq_vector:       STMDB sp!,{r0-r3,r12,lr} / MOV r0,#0x04000000 /
//                                    ADD lr,pc,#0 / LDR pc,[r0,#-4]   (handler word at 0x03FFFFFC)
//   0x00000138 ARM after_interrupt:  LDMIA sp!,{r0-r3,r12,lr} / SUBS pc,lr,#4
//   0x00000140 ARM swi_vector:       ADD r0,r0,#0x100 / MOVS pc,lr
//   0x08001000 ARM game handler:     MOV r12,lr / MRS r3,spsr / MOV r0,#0xEE / MOV r1,#0xDD /
//                                    MOV r2,#0xCC / MSR spsr_fsxc,r3 / BX r12
//   0x08001100 ARM spinning handler: B 0x08001100
//   0x08002000 Thumb code:           MOV r0,#1 / MOV r1,#2 / ADD r2,r0,r1 / BX lr
//   0x08003000 ARM code:             MOV r0,#1 / MOV r1,#2 / ADD r2,r0,r1 / BX lr
//   0x08004000 Thumb wrapper:        SWI 0x0B      0x08004002: MOV r1,r0 / BX lr
//   0x08005000 ARM wrapper:          SWI 0x06ABCD  0x08005004: MOV r1,r0 / BX lr
//
// The scheduler's interrupt delivery is modelled by a list of instruction
// addresses after which the fixture calls runtime_irq once each.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "runtime/arm_cpu.h"

namespace exfix {

inline constexpr uint32_t kGameHandler = 0x08001000;
inline constexpr uint32_t kSpinningHandler = 0x08001100;

// Machine state seen on entry to a vector.
struct Entry {
  ArmCpuState cpu{};
  uint64_t cycles = 0;
  uint32_t floor = 0;
  uint32_t depth = 0;  // call-return depth
  uint32_t nest = 0;   // IRQ nesting depth
};

struct State {
  bool log_enabled = true;
  std::vector<uint32_t> executed;    // every instruction executed, in order
  std::vector<uint32_t> irq_after;   // raise an IRQ after each of these (once)
  uint32_t yield_at = 0;             // the instruction here always asks to return
  uint32_t handler = kGameHandler;   // the word at 0x03FFFFFC
  std::map<uint32_t, uint32_t> mem;  // words the handlers store
  std::vector<Entry> swi_entries;    // at 0x00000008
  std::vector<Entry> irq_entries;    // at 0x00000018
};

extern State g_state;

void reset();

}  // namespace exfix
