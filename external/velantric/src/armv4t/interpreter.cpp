#include "armv4t/interpreter.h"

#include <cstring>

#include "armv4t/interpreter_step.h"
#include "cpu/arm_cpu.h"

namespace armv4t {

unsigned mode_bank(uint32_t mode) {
  return velantric::cpu::bank_of(mode);
}

bool Interpreter::cond_passes(Cond cond, const CPSR& p) {
  return step_detail::cond_holds(cond, p);
}

uint32_t Interpreter::read_reg(const CPUState& s, unsigned reg, const Instr& in) {
  return step_detail::read_operand(s, reg, in);
}

uint32_t stm_pc_store_value(const CPUState&, const Instr& in) {
  return in.thumb ? ((in.pc + 4) & ~2u) + 4 : in.pc + 12;
}

void Interpreter::enter_irq(CPUState& s, uint32_t next) {
  step_detail::enter_exception(s, step_detail::kModeIrq, next + 4, 0x18);
}

void Interpreter::enter_swi(CPUState& s, uint32_t return_address, bool /*thumb_origin*/) {
  step_detail::enter_exception(s, step_detail::kModeSupervisor, return_address, 0x08);
}

uint8_t Interpreter::step(CPUState& s, Bus& bus, const Instr& in, uint32_t* cycles) {
  return step_on(s, bus, in, cycles);
}

}  // namespace armv4t

namespace velantric {

void load_arm_cpu_into_interp(const ArmCpuState& cpu, armv4t::CPUState& s) {
  std::memcpy(s.R, cpu.R, sizeof s.R);
  std::memcpy(s.banked_r13, cpu.banked_r13, sizeof s.banked_r13);
  std::memcpy(s.banked_r14, cpu.banked_r14, sizeof s.banked_r14);
  std::memcpy(s.spsr, cpu.spsr, sizeof s.spsr);
  std::memcpy(s.user_r8_r12, cpu.user_r8_r12, sizeof s.user_r8_r12);
  std::memcpy(s.fiq_r8_r12, cpu.fiq_r8_r12, sizeof s.fiq_r8_r12);
  s.cpsr = armv4t::unpack_cpsr(cpu.cpsr);
  s.thumb = s.cpsr.t;
}

void store_interp_into_arm_cpu(const armv4t::CPUState& s, ArmCpuState& cpu) {
  std::memcpy(cpu.R, s.R, sizeof cpu.R);
  std::memcpy(cpu.banked_r13, s.banked_r13, sizeof cpu.banked_r13);
  std::memcpy(cpu.banked_r14, s.banked_r14, sizeof cpu.banked_r14);
  std::memcpy(cpu.spsr, s.spsr, sizeof cpu.spsr);
  std::memcpy(cpu.user_r8_r12, s.user_r8_r12, sizeof cpu.user_r8_r12);
  std::memcpy(cpu.fiq_r8_r12, s.fiq_r8_r12, sizeof cpu.fiq_r8_r12);
  cpu.cpsr = armv4t::pack_cpsr(s.cpsr);
}

}  // namespace velantric
