/*
 * Holds the guest register file and the out-of-line helpers that act on it: barrel shifts with
 * carry-out, access to User registers from other modes, and status-register transfers. R holds the
 * current mode's registers, so a helper that changes the mode in CPSR also calls switch_bank,
 * which stores the old bank's copies and loads the new ones.
 */
#include "cpu/arm_cpu.h"

using namespace velantric::cpu;

extern "C" {
ArmCpuState g_cpu = {};
}

namespace {

inline void set_carry_flag(bool carry) {
  g_cpu.cpsr = carry ? (g_cpu.cpsr | kFlagC) : (g_cpu.cpsr & ~kFlagC);
}

inline bool user_or_system(uint32_t mode) {
  return mode == kModeUser || mode == kModeSystem;
}

}  // namespace

namespace velantric::cpu {

// Works from the two mode arguments and leaves CPSR to the caller. Saving comes before loading, so
// two modes that share a bank, such as User and System, get their own R13 and R14 back unchanged.
void switch_bank(ArmCpuState& cpu, uint32_t from_mode, uint32_t to_mode) {
  const unsigned from = bank_of(from_mode);
  cpu.banked_r13[from] = cpu.R[13];
  cpu.banked_r14[from] = cpu.R[14];
  const unsigned to = bank_of(to_mode);
  cpu.R[13] = cpu.banked_r13[to];
  cpu.R[14] = cpu.banked_r14[to];

  // R8-R12 are banked for FIQ alone: between two other modes they stay live
  // and the stash of the non-FIQ copy keeps what it held when FIQ was last
  // entered, as in the interpreter, so both leave the same saved state.
  const bool from_fiq = (from_mode & kModeMask) == kModeFiq;
  const bool to_fiq = (to_mode & kModeMask) == kModeFiq;
  if (from_fiq == to_fiq) return;
  // Going from IRQ to FIQ, R8-R12 are saved to user_r8_r12 and then loaded from fiq_r8_r12;
  // leaving FIQ does the reverse.
  uint32_t* out = from_fiq ? cpu.fiq_r8_r12 : cpu.user_r8_r12;
  for (int i = 0; i < 5; ++i) out[i] = cpu.R[8 + i];
  const uint32_t* in = to_fiq ? cpu.fiq_r8_r12 : cpu.user_r8_r12;
  for (int i = 0; i < 5; ++i) cpu.R[8 + i] = in[i];
}

}  // namespace velantric::cpu

extern "C" {

// An amount of 0 keeps C. At 32 the last bit out is bit 0, and beyond that C is 0. Large amounts
// need their own path because C++ does not define a 32-bit shift by 32 or more.
uint32_t arm_shift_lsl(uint32_t value, uint32_t amount, int set_carry) {
  if (amount == 0) return value;
  if (amount < 32) {
    if (set_carry) set_carry_flag((value >> (32 - amount)) & 1);
    return value << amount;
  }
  if (set_carry) set_carry_flag(amount == 32 && (value & 1));
  return 0;
}

// Here 0 means no shift, not the LSR by 32 that ARM's immediate encoding writes as 0.
uint32_t arm_shift_lsr(uint32_t value, uint32_t amount, int set_carry) {
  if (amount == 0) return value;
  if (amount < 32) {
    if (set_carry) set_carry_flag((value >> (amount - 1)) & 1);
    return value >> amount;
  }
  if (set_carry) set_carry_flag(amount == 32 && (value >> 31));
  return 0;
}

uint32_t arm_shift_asr(uint32_t value, uint32_t amount, int set_carry) {
  if (amount == 0) return value;
  if (amount < 32) {
    if (set_carry) set_carry_flag((value >> (amount - 1)) & 1);
    return static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
  }
  // From 32 up, the result and C are all copies of the sign bit.
  if (set_carry) set_carry_flag(value >> 31);
  return (value >> 31) ? 0xFFFFFFFFu : 0;
}

uint32_t arm_shift_ror(uint32_t value, uint32_t amount, int set_carry) {
  if (amount == 0) return value;
  const uint32_t n = amount & 31;
  // A nonzero multiple of 32 leaves the value alone but still sets C from bit 31. Rotating 1 by 33
  // gives n = 1, result 0x80000000 and C set.
  const uint32_t result = n == 0 ? value : (value >> n) | (value << (32 - n));
  if (set_carry) set_carry_flag(result >> 31);
  return result;
}

uint32_t runtime_read_user_reg(uint32_t n) {
  n &= 15;
  const uint32_t mode = g_cpu.cpsr & kModeMask;
  if (n >= 8 && n <= 12 && mode == kModeFiq) return g_cpu.user_r8_r12[n - 8];
  if ((n == 13 || n == 14) && !user_or_system(mode))
    return n == 13 ? g_cpu.banked_r13[0] : g_cpu.banked_r14[0];
  return g_cpu.R[n];
}

// Picks the same slot as runtime_read_user_reg. An R13 written in IRQ mode lands in banked_r13[0],
// from which switch_bank loads it on return to User mode.
void runtime_write_user_reg(uint32_t n, uint32_t value) {
  n &= 15;
  const uint32_t mode = g_cpu.cpsr & kModeMask;
  if (n >= 8 && n <= 12 && mode == kModeFiq) {
    g_cpu.user_r8_r12[n - 8] = value;
  } else if ((n == 13 || n == 14) && !user_or_system(mode)) {
    (n == 13 ? g_cpu.banked_r13[0] : g_cpu.banked_r14[0]) = value;
  } else {
    g_cpu.R[n] = value;
  }
}

uint32_t runtime_mrs_cpsr(void) { return g_cpu.cpsr; }

// User, System and the invalid modes have no SPSR: reading it gives CPSR.
uint32_t runtime_mrs_spsr(void) {
  const unsigned bank = bank_of(g_cpu.cpsr);
  return bank == 0 ? g_cpu.cpsr : g_cpu.spsr[bank];
}

void runtime_msr_cpsr(uint32_t value, uint32_t fields) {
  const uint32_t old_psr = g_cpu.cpsr;
  uint32_t mask = msr_field_mask(fields);
  // User mode may change only the top byte, so it cannot alter its own mode or interrupt masks.
  if ((old_psr & kModeMask) == kModeUser) mask &= 0xFF000000u;
  // The top bit of the mode field cannot be cleared (see kModeTopBit).
  const uint32_t new_psr =
      (((old_psr & ~mask) | (value & mask)) & kCpsrImplemented) | kModeTopBit;
  g_cpu.cpsr = new_psr;
  if (bank_of(old_psr) != bank_of(new_psr)) switch_bank(g_cpu, old_psr, new_psr);
}

void runtime_msr_spsr(uint32_t value, uint32_t fields) {
  const unsigned bank = bank_of(g_cpu.cpsr);
  if (bank == 0) return;  // User, System and invalid modes have no SPSR
  const uint32_t mask = msr_field_mask(fields);
  // Reserved bits are stored as given; runtime_restore_cpsr_from_spsr drops them when the value
  // moves to CPSR.
  g_cpu.spsr[bank] = (g_cpu.spsr[bank] & ~mask) | (value & mask);
}

void runtime_restore_cpsr_from_spsr(void) {
  const uint32_t mode = g_cpu.cpsr & kModeMask;
  if (user_or_system(mode)) return;
  const uint32_t saved = g_cpu.spsr[bank_of(mode)] & kCpsrImplemented;
  // The old CPSR is kept because switch_bank needs the mode being left to know where to save the
  // live registers.
  const uint32_t old_psr = g_cpu.cpsr;
  g_cpu.cpsr = saved;
  switch_bank(g_cpu, old_psr, saved);
}

}  // extern "C"
