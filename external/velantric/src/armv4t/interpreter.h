// The reference implementation of the guest CPU: executes one decoded
// instruction on the guest register file over the abstract bus and reports
// its cycle count. It keeps no state of its own, takes no interrupts,
// performs no SWIs and ticks no devices; result codes tell the caller what to
// do. The caller fetches and decodes the opcodes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "armv4t/bus.h"
#include "armv4t/ir.h"
#include "cpu/arm_cpu.h"

namespace armv4t {

// The register file the interpreter steps: the guest's own (see
// cpu/arm_cpu.h), so the runtime and translated code hand theirs over as it
// is. The status register is the packed PSR word.
using CPUState = ArmCpuState;

inline bool thumb_state(const CPUState& s) {
  return (s.cpsr & velantric::cpu::kFlagT) != 0;
}

inline uint32_t mode_of(const CPUState& s) {
  return s.cpsr & velantric::cpu::kModeMask;
}

// Result of Interpreter::step.
enum StepResult : uint8_t {
  kStepSequential = 0,       // executed or condition failed; PC advanced
  kStepBranch = 1,           // the instruction wrote PC
  kStepExceptionReturn = 2,  // CPSR restored from SPSR while writing PC
  kStepSwi = 3,              // nothing executed; the caller performs the SWI
  kStepUndefined = 4,        // nothing executed
  kStepNotImplemented = 5,   // blx or an operation outside the table; nothing executed
};

// Register bank of a mode: 0 user/system (and invalid modes), 1 FIQ, 2 IRQ,
// 3 supervisor, 4 abort, 5 undefined.
unsigned mode_bank(uint32_t mode);

class Interpreter {
 public:
  // Executes `instr`; stores its total cycle count in *cycles when non-null.
  static uint8_t step(CPUState& s, Bus& bus, const Instr& instr, uint32_t* cycles);
  // IRQ entry; `next` is the address of the next instruction to execute.
  static void enter_irq(CPUState& s, uint32_t next);
  // Supervisor entry for a software interrupt returning to `return_address`.
  static void enter_swi(CPUState& s, uint32_t return_address, bool thumb_origin);
  // Whether `cond` holds for the flags of the status word `psr`.
  static bool cond_passes(Cond cond, uint32_t psr);
  // A register as an operand: R15 reads as the instruction address + 8 (ARM)
  // or + 4 (Thumb).
  static uint32_t read_reg(const CPUState& s, unsigned reg, const Instr& instr);
};

// The value a store-multiple writes for R15.
uint32_t stm_pc_store_value(const CPUState& s, const Instr& instr);

// Whether stepping `instr` may read or write more of the register file than
// R0-R15 and the CPSR (the banked registers and the SPSRs): status-register
// transfers, writes of R15 with the S bit (exception returns and the old
// test-with-PC forms) and block transfers with the S bit.
constexpr bool uses_banked_state(const Instr& in) {
  if (in.undefined) return false;
  if (in.op == IrOp::MSR || in.op == IrOp::MRS) return true;
  if (in.op >= IrOp::AND && in.op <= IrOp::MVN) return in.set_flags && in.rd == 15;
  if (in.op == IrOp::LDM || in.op == IrOp::STM) return in.user_bank;
  return false;
}

// Whether stepping `in` may reach the data bus: loads, stores, block
// transfers and swaps.
constexpr bool reaches_data_bus(const Instr& in) {
  return in.op >= IrOp::LDR && in.op <= IrOp::SWPB;
}

}  // namespace armv4t
