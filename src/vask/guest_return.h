// How a function-entry hook that did a guest routine's work returns from
// it: to lr, in the instruction set lr's bit 0 names.
#pragma once

#include "runtime/arm_cpu.h"

namespace vask {

inline void guestReturn(ArmCpuState* cpu) {
  cpu->R[15] = cpu->R[14] & ~1u;
  if ((cpu->R[14] & 1u) != 0) {
    cpu->cpsr |= velantric::cpu::kFlagT;
  } else {
    cpu->cpsr &= ~velantric::cpu::kFlagT;
  }
}

}  // namespace vask
