/*
 * Forwards the interpreter's public calls to the step code and the CPU helpers, and holds the rule
 * for storing R15.
 */
#include "armv4t/interpreter.h"

#include "armv4t/interpreter_step.h"
#include "cpu/arm_cpu.h"

namespace armv4t {

unsigned mode_bank(uint32_t mode) {
  return velantric::cpu::bank_of(mode);
}

bool Interpreter::cond_passes(Cond cond, uint32_t psr) {
  return step_detail::cond_holds(cond, psr);
}

uint32_t Interpreter::read_reg(const CPUState& s, unsigned reg, const Instr& in) {
  return step_detail::read_operand(s, reg, in);
}

uint32_t stm_pc_store_value(const CPUState&, const Instr& in) {
  // ARM stores pc + 12. Thumb drops bit 1 first, so 0x08000100 and 0x08000102 both store
  // 0x08000108.
  return in.thumb ? ((in.pc + 4) & ~2u) + 4 : in.pc + 12;
}

void Interpreter::enter_irq(CPUState& s, uint32_t next) {
  // The link value is next + 4 because IRQ handlers return with SUBS PC, LR, #4.
  step_detail::enter_exception(s, step_detail::kModeIrq, next + 4, 0x18);
}

void Interpreter::enter_swi(CPUState& s, uint32_t return_address, bool /*thumb_origin*/) {
  step_detail::enter_exception(s, step_detail::kModeSupervisor, return_address, 0x08);
}

uint8_t Interpreter::step(CPUState& s, Bus& bus, const Instr& in, uint32_t* cycles) {
  return step_on(s, bus, in, cycles);
}

}  // namespace armv4t
