// Guest register file of the ARM7TDMI and the helpers translated code calls
// for conditions, the barrel shifter, status flags and status-register
// transfers. The layout of ArmCpuState is part of the contract with
// translated code and self-heal modules: never reorder or resize it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/hot_inline.h"

struct ArmCpuState {
  uint32_t R[16];            // live R0-R15 of the current mode; R15 = PC
  uint32_t cpsr;             // N Z C V (31-28), I 7, F 6, T 5, mode 4-0
  uint32_t banked_r13[6];    // R13 of each bank while not live
  uint32_t banked_r14[6];    // R14 of each bank while not live
  uint32_t spsr[6];          // SPSR per bank (slot 0 has no architectural use)
  uint32_t user_r8_r12[5];   // R8-R12 of the non-FIQ modes while FIQ is live
  uint32_t fiq_r8_r12[5];    // R8-R12 of FIQ mode while another mode is live
};

static_assert(sizeof(ArmCpuState) == 45 * 4, "ArmCpuState is 45 words");
static_assert(offsetof(ArmCpuState, R) == 0);
static_assert(offsetof(ArmCpuState, cpsr) == 64);
static_assert(offsetof(ArmCpuState, banked_r13) == 68);
static_assert(offsetof(ArmCpuState, banked_r14) == 92);
static_assert(offsetof(ArmCpuState, spsr) == 116);
static_assert(offsetof(ArmCpuState, user_r8_r12) == 140);
static_assert(offsetof(ArmCpuState, fiq_r8_r12) == 160);

namespace velantric::cpu {

inline constexpr uint32_t kFlagN = 1u << 31;
inline constexpr uint32_t kFlagZ = 1u << 30;
inline constexpr uint32_t kFlagC = 1u << 29;
inline constexpr uint32_t kFlagV = 1u << 28;
inline constexpr uint32_t kFlagI = 1u << 7;
inline constexpr uint32_t kFlagF = 1u << 6;
inline constexpr uint32_t kFlagT = 1u << 5;
inline constexpr uint32_t kModeMask = 0x1F;
// The CPSR bits the ARM7TDMI implements: the flags and the control byte. Bits
// 8-27 are reserved; a write to them is dropped and they read back as zero.
inline constexpr uint32_t kCpsrImplemented = 0xF00000FFu;
// Bit 4 of the mode field reads 1 whatever an MSR writes to CPSR: the
// console keeps running in mode 0x13 after a write of 0x03.
inline constexpr uint32_t kModeTopBit = 0x10u;

inline constexpr uint32_t kModeUser = 0x10;
inline constexpr uint32_t kModeFiq = 0x11;
inline constexpr uint32_t kModeIrq = 0x12;
inline constexpr uint32_t kModeSupervisor = 0x13;
inline constexpr uint32_t kModeAbort = 0x17;
inline constexpr uint32_t kModeUndefined = 0x1B;
inline constexpr uint32_t kModeSystem = 0x1F;

// Register bank of a mode: 0 User/System (and every invalid mode), 1 FIQ,
// 2 IRQ, 3 Supervisor, 4 Abort, 5 Undefined.
constexpr unsigned bank_of(uint32_t mode) {
  constexpr uint8_t kBankTable[11] = {1, 2, 3, 0, 0, 0, 4, 0, 0, 0, 5};
  const uint32_t index = (mode & kModeMask) - kModeFiq;
  return index <= 10 ? kBankTable[index] : 0;
}

// Byte mask selected by the 4-bit MSR field set (c, x, s, f).
constexpr uint32_t msr_field_mask(uint32_t fields) {
  return ((fields & 1) ? 0x000000FFu : 0) | ((fields & 2) ? 0x0000FF00u : 0) |
         ((fields & 4) ? 0x00FF0000u : 0) | ((fields & 8) ? 0xFF000000u : 0);
}

// Saves the live banked registers of `from_mode` and loads those of `to_mode`.
void switch_bank(ArmCpuState& cpu, uint32_t from_mode, uint32_t to_mode);

}  // namespace velantric::cpu

extern "C" {

extern ArmCpuState g_cpu;

// Condition and flag helpers: translated code uses them in nearly every
// instruction, so they are inline.
// Whether condition `cond` passes with the flags n, z, c and v.
VELANTRIC_HOT_INLINE int arm_cond_with_flags(uint32_t cond, bool n, bool z, bool c, bool v) {
  switch (cond & 0xF) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xA: return n == v;
    case 0xB: return n != v;
    case 0xC: return !z && n == v;
    case 0xD: return z || n != v;
    case 0xE: return 1;
    default: return 0;
  }
}
VELANTRIC_HOT_INLINE int arm_cond_passes(uint32_t cond) {
  using namespace velantric::cpu;
  const uint32_t psr = g_cpu.cpsr;
  return arm_cond_with_flags(cond, psr & kFlagN, psr & kFlagZ, psr & kFlagC, psr & kFlagV);
}
uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_asr(uint32_t value, uint32_t amount, int set_carry);
uint32_t arm_shift_ror(uint32_t value, uint32_t amount, int set_carry);

VELANTRIC_HOT_INLINE uint32_t arm_nz_bits(uint32_t result) {
  return (result & velantric::cpu::kFlagN) | (result == 0 ? velantric::cpu::kFlagZ : 0);
}
VELANTRIC_HOT_INLINE void arm_store_nzcv(uint32_t result, bool carry, bool overflow) {
  using namespace velantric::cpu;
  g_cpu.cpsr = (g_cpu.cpsr & 0x0FFFFFFFu) | arm_nz_bits(result) | (carry ? kFlagC : 0) |
               (overflow ? kFlagV : 0);
}
VELANTRIC_HOT_INLINE void arm_set_nz(uint32_t result) {
  using namespace velantric::cpu;
  g_cpu.cpsr = (g_cpu.cpsr & ~(kFlagN | kFlagZ)) | arm_nz_bits(result);
}
VELANTRIC_HOT_INLINE void arm_set_nzc_logic(uint32_t result, int carry) {
  using namespace velantric::cpu;
  g_cpu.cpsr =
      (g_cpu.cpsr & ~(kFlagN | kFlagZ | kFlagC)) | arm_nz_bits(result) | (carry ? kFlagC : 0);
}
VELANTRIC_HOT_INLINE void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result) {
  arm_store_nzcv(result, result < a, ((a ^ result) & ~(a ^ b)) >> 31);
}
VELANTRIC_HOT_INLINE void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  const uint64_t wide = uint64_t{a} + b + carry_in;
  arm_store_nzcv(result, wide > 0xFFFFFFFFull, ((a ^ result) & ~(a ^ b)) >> 31);
}
VELANTRIC_HOT_INLINE void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result) {
  arm_store_nzcv(result, a >= b, ((a ^ b) & (a ^ result)) >> 31);
}
VELANTRIC_HOT_INLINE void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result) {
  const uint64_t wide = uint64_t{a} + uint64_t{~b} + carry_in;
  arm_store_nzcv(result, wide > 0xFFFFFFFFull, ((a ^ b) & (a ^ result)) >> 31);
}

// arm_cond_passes(cond) as it would answer right after arm_set_nzcv_sub or
// arm_set_nzcv_add with the same operands, from the operands alone: a
// translated branch that follows a compare tests it this way while the
// flags are not yet stored. Every condition reads only N, Z, C and V, which
// such a compare sets all of.
VELANTRIC_HOT_INLINE int arm_cond_after_nzcv(uint32_t cond, uint32_t result, bool c, bool v) {
  return arm_cond_with_flags(cond, (result >> 31) != 0, result == 0, c, v);
}
VELANTRIC_HOT_INLINE int arm_cond_after_sub(uint32_t cond, uint32_t a, uint32_t b,
                                            uint32_t result) {
  return arm_cond_after_nzcv(cond, result, a >= b, (((a ^ b) & (a ^ result)) >> 31) != 0);
}
VELANTRIC_HOT_INLINE int arm_cond_after_add(uint32_t cond, uint32_t a, uint32_t b,
                                            uint32_t result) {
  return arm_cond_after_nzcv(cond, result, result < a, (((a ^ result) & ~(a ^ b)) >> 31) != 0);
}

uint32_t runtime_read_user_reg(uint32_t n);
void runtime_write_user_reg(uint32_t n, uint32_t value);
uint32_t runtime_mrs_cpsr(void);
uint32_t runtime_mrs_spsr(void);
void runtime_msr_cpsr(uint32_t value, uint32_t fields);
void runtime_msr_spsr(uint32_t value, uint32_t fields);
void runtime_restore_cpsr_from_spsr(void);

}  // extern "C"
