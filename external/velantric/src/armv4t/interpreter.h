// The reference implementation of the guest CPU: executes one decoded
// instruction on an interpreter-side register file over the abstract bus and
// reports its cycle count. It keeps no state of its own, takes no interrupts,
// performs no SWIs and ticks no devices; result codes tell the caller what to
// do. The caller fetches and decodes the opcodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "armv4t/bus.h"
#include "armv4t/ir.h"
#include "cpu/arm_cpu.h"

namespace armv4t {

// Compact status register: one byte of flags (N Z C V I F T from bit 0
// upwards) followed by one byte holding the mode in its low five bits.
// Self-heal modules see this layout through a CPUState pointer.
struct CPSR {
  uint8_t n : 1;
  uint8_t z : 1;
  uint8_t c : 1;
  uint8_t v : 1;
  uint8_t i : 1;  // IRQ disabled
  uint8_t f : 1;  // FIQ disabled
  uint8_t t : 1;  // Thumb
  uint8_t mode : 5;
};

// Interpreter register file. The word order matches the runtime's
// ArmCpuState except that the status register is held as a CPSR.
struct CPUState {
  uint32_t R[16];  // R0-R15 of the current mode; R15 = address of the instruction
  CPSR cpsr;
  uint32_t banked_r13[6];
  uint32_t banked_r14[6];
  uint32_t spsr[6];         // full 32-bit PSR values
  uint32_t user_r8_r12[5];  // R8-R12 of the non-FIQ modes while FIQ is current
  uint32_t fiq_r8_r12[5];   // R8-R12 of FIQ mode while another mode is current
  uint8_t thumb;            // copy of the T flag
};

static_assert(sizeof(CPSR) == 2, "CPSR is a flag byte and a mode byte");
static_assert(offsetof(CPUState, cpsr) == 64);
static_assert(offsetof(CPUState, banked_r13) == 68);
static_assert(offsetof(CPUState, spsr) == 116);
static_assert(offsetof(CPUState, fiq_r8_r12) == 160);
static_assert(offsetof(CPUState, thumb) == 180);

// Result of Interpreter::step.
enum StepResult : uint8_t {
  kStepSequential = 0,       // executed or condition failed; PC advanced
  kStepBranch = 1,           // the instruction wrote PC
  kStepExceptionReturn = 2,  // CPSR restored from SPSR while writing PC
  kStepSwi = 3,              // nothing executed; the caller performs the SWI
  kStepUndefined = 4,        // nothing executed
  kStepNotImplemented = 5,   // blx or an operation outside the table; nothing executed
};

// The PSR bits of a CPSR flag byte (N Z C V I F T from bit 0 upwards).
constexpr std::array<uint32_t, 128> psr_bits_of_flag_bytes() {
  std::array<uint32_t, 128> table{};
  for (uint32_t b = 0; b < 128; ++b) {
    table[b] = ((b & 1) << 31) | (((b >> 1) & 1) << 30) | (((b >> 2) & 1) << 29) |
               (((b >> 3) & 1) << 28) | (((b >> 4) & 1) << 7) | (((b >> 5) & 1) << 6) |
               (((b >> 6) & 1) << 5);
  }
  return table;
}
inline constexpr std::array<uint32_t, 128> kPsrBitsOfFlagByte = psr_bits_of_flag_bytes();

// CPSR as a 32-bit PSR word: N Z C V at 31-28, I 7, F 6, T 5, mode 4-0.
// Inline and by table: the interpreter's callers convert the status register
// every step.
inline uint32_t pack_cpsr(const CPSR& c) {
  uint8_t bytes[2];
  std::memcpy(bytes, &c, sizeof bytes);
  return kPsrBitsOfFlagByte[bytes[0] & 0x7F] | (bytes[1] & 0x1Fu);
}

inline CPSR unpack_cpsr(uint32_t psr) {
  CPSR c{};
  c.n = (psr >> 31) & 1;
  c.z = (psr >> 30) & 1;
  c.c = (psr >> 29) & 1;
  c.v = (psr >> 28) & 1;
  c.i = (psr >> 7) & 1;
  c.f = (psr >> 6) & 1;
  c.t = (psr >> 5) & 1;
  c.mode = psr & 0x1F;
  return c;
}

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
  static bool cond_passes(Cond cond, const CPSR& cpsr);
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

namespace velantric {

// Copies the runtime's register file into an interpreter register file and
// back. Only the N Z C V I F T and mode bits of the CPSR are carried.
void load_arm_cpu_into_interp(const ArmCpuState& cpu, armv4t::CPUState& s);
void store_interp_into_arm_cpu(const armv4t::CPUState& s, ArmCpuState& cpu);
// The same for R0-R15 and the CPSR alone: enough for stepping an instruction
// for which armv4t::uses_banked_state is false; the other fields of the
// destination stay as they are.
inline void load_live_registers(const ArmCpuState& cpu, armv4t::CPUState& s) {
  std::memcpy(s.R, cpu.R, sizeof s.R);
  s.cpsr = armv4t::unpack_cpsr(cpu.cpsr);
  s.thumb = s.cpsr.t;
}

inline void store_live_registers(const armv4t::CPUState& s, ArmCpuState& cpu) {
  std::memcpy(cpu.R, s.R, sizeof cpu.R);
  cpu.cpsr = armv4t::pack_cpsr(s.cpsr);
}

}  // namespace velantric
