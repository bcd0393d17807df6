// The stepping routines by step kind against the whole step: for seeded
// random ARM and Thumb opcodes over random registers and flags, the routine
// the decode cache picks must leave the same registers, flags, cycle count,
// result and bus traffic as the whole step.
#include "armv4t/step_kind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "armv4t/decode_cache.h"
#include "armv4t/decoder.h"
#include "armv4t/interpreter.h"
#include "armv4t/interpreter_step.h"
#include "flat_bus.h"

using armv4t::CPUState;
using armv4t::Instr;
using armv4t::IrOp;
using armv4t_test::FlatBus;

namespace {

// Addresses that keep data accesses in a few regions with different costs.
uint32_t random_register(std::mt19937& rng) {
  static constexpr uint32_t kBases[] = {0x02000000, 0x03000000, 0x08000000, 0x0E000000, 0};
  const uint32_t pick = rng() % 8;
  if (pick < 5) return kBases[pick] + (rng() & 0x3FF);
  return static_cast<uint32_t>(rng());  // any value: shifts, multiplies, flags
}

CPUState random_state(std::mt19937& rng, uint32_t pc, bool thumb) {
  CPUState s{};
  for (uint32_t& r : s.R) r = random_register(rng);
  s.R[15] = pc;
  // Flags, I and F at random; the mode is one of user, IRQ, supervisor, system.
  static constexpr uint32_t kModes[] = {0x10, 0x12, 0x13, 0x1F};
  const uint32_t psr =
      (static_cast<uint32_t>(rng()) & 0xF00000C0u) | (thumb ? 0x20u : 0u) | kModes[rng() % 4];
  s.cpsr = psr;
  for (int b = 0; b < 6; ++b) {
    s.banked_r13[b] = random_register(rng);
    s.banked_r14[b] = random_register(rng);
    s.spsr[b] = static_cast<uint32_t>(rng()) & 0xF00000FFu;
  }
  return s;
}

void expect_same(const CPUState& want, const CPUState& got, const Instr& in) {
  const std::string what = armv4t::format_ir(in);
  for (int r = 0; r < 16; ++r) ASSERT_EQ(got.R[r], want.R[r]) << what << " R" << r;
  ASSERT_EQ(got.cpsr, want.cpsr) << what;
  for (int b = 0; b < 6; ++b) {
    ASSERT_EQ(got.banked_r13[b], want.banked_r13[b]) << what;
    ASSERT_EQ(got.banked_r14[b], want.banked_r14[b]) << what;
    ASSERT_EQ(got.spsr[b], want.spsr[b]) << what;
  }
}

// What a kind stands for agrees with the record it was selected for.
void expect_kind_fits(const Instr& in, uint16_t kind) {
  namespace k = armv4t::step_kind;
  ASSERT_LT(kind, k::kCount);
  if (kind != k::kWhole) {
    ASSERT_EQ(k::always(kind), in.cond == armv4t::Cond::AL);
  }
  if (k::is_dp(kind)) {
    ASSERT_EQ(k::dp_op(kind), in.op);
    ASSERT_EQ(k::dp_set_flags(kind), in.set_flags);
    const unsigned form = k::dp_form(kind);
    ASSERT_EQ(form != k::kDpImmediate, in.op2.is_reg);
    if (in.op2.is_reg) {
      ASSERT_EQ(form == k::kDpShiftByRegister, in.op2.shift_by_reg);
    }
    if (form != k::kDpImmediate && form != k::kDpShiftByRegister) {
      ASSERT_EQ(static_cast<unsigned>(in.op2.shift), form - 1);
    }
  } else if (kind != k::kWhole) {
    ASSERT_EQ(k::op_of(kind), in.op);
  }
}

struct Mix {
  const char* name;
  bool thumb;
  uint32_t pc;
  uint32_t prefetch_saving;
};

TEST(StepKind, EveryRoutineMatchesTheWholeStep) {
  const Mix mixes[] = {
      {"arm iwram", false, 0x03000100, 0},  {"arm rom", false, 0x08000100, 1},
      {"thumb iwram", true, 0x03000100, 0}, {"thumb rom", true, 0x08000100, 1},
      {"thumb ewram", true, 0x02000200, 0},
  };
  std::mt19937 rng(0x5eed41);
  int specialised = 0;
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    for (int i = 0; i < 16000; ++i) {
      const uint32_t raw = mix.thumb ? (rng() & 0xFFFF) : static_cast<uint32_t>(rng());
      const Instr in = mix.thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(raw), mix.pc)
                                 : armv4t::ArmDecoder::decode(raw, mix.pc);
      const uint16_t kind = armv4t::select_step_kind(in);
      expect_kind_fits(in, kind);
      if (kind != armv4t::step_kind::kWhole) ++specialised;

      const CPUState start = random_state(rng, mix.pc, mix.thumb);
      CPUState whole = start, by_kind = start;
      FlatBus whole_bus, kind_bus;
      whole_bus.prefetch_saving = kind_bus.prefetch_saving =
          static_cast<int32_t>(mix.prefetch_saving);
      for (uint32_t a = 0x02000000; a < 0x02000400; a += 32) {
        whole_bus.poke32(a, a * 2654435761u);
        kind_bus.poke32(a, a * 2654435761u);
      }
      uint32_t whole_cycles = 0, kind_cycles = 0;
      const uint8_t whole_code = armv4t::step_on(whole, whole_bus, in, &whole_cycles);
      const uint8_t kind_code = armv4t::step_by_kind(by_kind, kind_bus, in, kind, &kind_cycles);
      ASSERT_EQ(kind_code, whole_code) << armv4t::format_ir(in);
      ASSERT_EQ(kind_cycles, whole_cycles) << armv4t::format_ir(in);
      expect_same(whole, by_kind, in);
      ASSERT_EQ(kind_bus.log, whole_bus.log) << armv4t::format_ir(in);
      ASSERT_EQ(kind_bus.prefetch_queries, whole_bus.prefetch_queries) << armv4t::format_ir(in);
      ASSERT_EQ(kind_bus.prefetch_flushes, whole_bus.prefetch_flushes) << armv4t::format_ir(in);
    }
  }
  // Most random opcodes have a routine of their own.
  EXPECT_GT(specialised, 40000);
}

TEST(StepKind, DecodeCacheKeepsTheKindOfItsRecord) {
  armv4t::DecodeCache cache;
  struct Case {
    uint32_t raw;
    bool thumb;
    bool whole;  // runs on the whole step
  };
  const Case cases[] = {
      {0xE0810002, false, false},  // add r0, r1, r2
      {0xE1B0F00E, false, true},   // movs pc, lr: exception return
      {0xE08F0001, false, true},   // add r0, pc, r1
      {0xEF000000, false, true},   // swi
      {0xE10F0000, false, true},   // mrs r0, cpsr
      {0xE5910000, false, false},  // ldr r0, [r1]
      {0x1840, true, false},       // adds r0, r0, r1
      {0xDF00, true, true},        // swi
      {0xA001, true, true},        // add r0, pc, #4
  };
  for (const Case& c : cases) {
    const armv4t::DecodeCache::Record& r = cache.lookup(0x03000000, c.thumb, c.raw);
    EXPECT_EQ(r.kind, armv4t::select_step_kind(r.instr)) << std::hex << c.raw;
    EXPECT_EQ(r.kind == armv4t::step_kind::kWhole, c.whole) << std::hex << c.raw;
  }
}

}  // namespace
