// Differential test of the code generator: every fixture runs once in the
// reference interpreter and once as generated code compiled into this test,
// from equal start states over equal memory (the EWRAM copy also as a RAM
// template relocated to another base). Registers, flags, banked state,
// memory, the charged cycles and the SWI taken must be equal afterwards.
//
// This file also supplies what the generated code calls (see cg_prelude.h):
// flat memory, the cycle clock, yield, a small dispatcher that runs the
// fixture's function from a resume label, and the call-return stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter.h"
#include "cg_prelude.h"

namespace {
#include "fixtures/fixtures.inc"

constexpr size_t kFixtureCount = sizeof kCgFixtures / sizeof kCgFixtures[0];

struct Write {
  uint32_t address;
  uint32_t value;
  uint32_t width;
  bool operator==(const Write&) const = default;
};

// Sparse little-endian memory over the whole address space; unwritten bytes
// read as zero. Timing comes from the global wait table, as on the console.
class SparseBus final : public armv4t::Bus {
 public:
  std::map<uint32_t, uint8_t> mem;
  std::vector<Write> writes;

  uint8_t peek8(uint32_t a) const {
    const auto it = mem.find(a);
    return it == mem.end() ? 0 : it->second;
  }
  uint8_t read8(uint32_t a) override { return peek8(a); }
  uint16_t read16(uint32_t a) override {
    return static_cast<uint16_t>(peek8(a) | (peek8(a + 1) << 8));
  }
  uint32_t read32(uint32_t a) override {
    return read16(a) | (static_cast<uint32_t>(read16(a + 2)) << 16);
  }
  void put(uint32_t a, uint32_t v, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) mem[a + i] = static_cast<uint8_t>(v >> (8 * i));
    writes.push_back({a, v, width});
  }
  void write8(uint32_t a, uint8_t v) override { put(a, v, 1); }
  void write16(uint32_t a, uint16_t v) override { put(a, v, 2); }
  void write32(uint32_t a, uint32_t v) override { put(a, v, 4); }
  uint32_t access_cycles(uint32_t a, uint32_t width, bool sequential) const override {
    return gba::waits_access_cycles(g_runtime_waits, a, width, sequential);
  }
  uint32_t code_wait(uint32_t a, bool thumb, bool sequential) const override {
    return gba::waits_code(g_runtime_waits, a, thumb, sequential);
  }
  // A stateless stand-in for the prefetch buffer: with prefetch on, a data
  // phase of cartridge code costs one cycle less.
  int32_t prefetch_stall(int32_t cycles, uint32_t pc, bool) override {
    const bool cart = pc >= 0x08000000u && pc <= 0x0DFFFFFFu;
    if (g_runtime_waits.prefetch_enabled && cart && cycles > 1) return cycles - 1;
    return cycles;
  }
};

// State of the generated-code side.
SparseBus* g_bus = nullptr;
const CgFixtureFnRow* g_row = nullptr;
uint32_t g_range_lo = 0;
uint32_t g_range_hi = 0;
uint64_t g_ticks = 0;
std::vector<uint32_t> g_shadow;
bool g_tail_pending = false;
uint32_t g_tail_target = 0;
bool g_swi_taken = false;
uint32_t g_swi_comment = 0;
bool g_undefined_taken = false;
uint32_t g_undefined_pc = 0;
uint32_t g_yield_period = 0;  // 0: never yield
uint32_t g_yield_counter = 0;
std::vector<Write> g_traced_writes;
std::vector<std::string> g_unimplemented;

bool in_range(uint32_t a) {
  return a >= g_range_lo && a < g_range_hi;
}

// Runs the fixture's function from `target` and every tail transfer after
// it. A nested chain (a guest call) ends when a function returns without a
// tail transfer; the outermost chain then continues at R15, which is where a
// yield, a cancelled call or an exception return left the guest.
void run_chain(uint32_t target, bool outermost) {
  for (int guard = 0; guard < 200000; ++guard) {
    if (!in_range(target) || g_swi_taken || g_undefined_taken) return;
    const uint32_t align = (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 3u;
    if (target & align) {
      ADD_FAILURE() << "dispatch to a misaligned address " << std::hex << target;
      return;
    }
    g_cgtest_resume = target;
    g_tail_pending = false;
    g_row->fn();
    if (g_swi_taken || g_undefined_taken) return;
    if (g_tail_pending) {
      target = g_tail_target;
      continue;
    }
    if (!outermost) return;
    target = g_cpu.R[15];
  }
  ADD_FAILURE() << "generated code did not leave the fixture";
}

}  // namespace

extern "C" {
uint32_t g_cgtest_resume = 0;
uint32_t g_cgtest_ram_base = 0;
int g_cgtest_insn_trace = 0;
int g_cgtest_trace_enabled = 0;

uint8_t cgtest_bus_read_u8(uint32_t a) {
  return g_bus->read8(a);
}
// Like the runtime's helpers, these align halfword and word addresses
// outside the save window themselves.
uint16_t cgtest_bus_read_u16(uint32_t a) {
  return g_bus->read16(armv4t::bus_address(a, 2));
}
uint32_t cgtest_bus_read_u32(uint32_t a) {
  return g_bus->read32(armv4t::bus_address(a, 4));
}
void cgtest_bus_write_u8(uint32_t a, uint8_t v) {
  g_bus->write8(a, v);
}
void cgtest_bus_write_u16(uint32_t a, uint16_t v) {
  g_bus->write16(armv4t::bus_address(a, 2), v);
}
void cgtest_bus_write_u32(uint32_t a, uint32_t v) {
  g_bus->write32(armv4t::bus_address(a, 4), v);
}
uint32_t cgtest_mem_cycles(uint32_t a, uint32_t width, uint32_t sequential) {
  return g_bus->access_cycles(a, width, sequential != 0 && !armv4t::cartridge_block_start(a));
}
uint32_t cgtest_mul_cycles(uint32_t rs, uint32_t signed_flag, uint32_t extra) {
  return armv4t::mul_wait_cycles(rs, signed_flag != 0, extra);
}
int32_t cgtest_prefetch_stall_delta(uint32_t cycles, uint32_t pc, uint32_t thumb) {
  const int32_t c = static_cast<int32_t>(cycles);
  return g_bus->prefetch_stall(c, pc, thumb != 0) - c;
}
void cgtest_tick(uint32_t cycles) {
  g_ticks += cycles;
}
int cgtest_should_yield(void) {
  if (g_yield_period == 0) return 0;
  return ++g_yield_counter % g_yield_period == 0 ? 1 : 0;
}
void cgtest_insn_fp(void) {}
void cgtest_trace_event(uint32_t kind, uint32_t, uint32_t target, uint32_t value, uint32_t aux) {
  if (kind == RUNTIME_TRACE_MEM_WRITE) g_traced_writes.push_back({target, value, aux});
}
void cgtest_dispatch(uint32_t target) {
  run_chain(target & ~1u, false);
}
void cgtest_call_push_return(uint32_t a) {
  g_shadow.push_back(a & ~1u);
}
int cgtest_call_should_return(uint32_t target) {
  for (size_t i = g_shadow.size(); i-- > 0;) {
    if (g_shadow[i] == (target & ~1u)) {
      g_shadow.resize(i);
      return 1;
    }
  }
  return 0;
}
void cgtest_call_cancel_return(uint32_t a) {
  if (!g_shadow.empty() && g_shadow.back() == a) g_shadow.pop_back();
}
void cgtest_idle_backedge(uint32_t) {}
void cgtest_exception_return(uint32_t target) {
  runtime_restore_cpsr_from_spsr();
  g_cpu.R[15] = target;
}
uint32_t cgtest_exception_return_refill(uint32_t target) {
  const uint32_t spsr = g_cpu.spsr[velantric::cpu::bank_of(g_cpu.cpsr)];
  return runtime_refill_cycles(target, (spsr & CPSR_T_BIT) ? 1u : 0u);
}
void cgtest_unimplemented_op(const char* what, uint32_t pc) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s at %08X", what, pc);
  g_unimplemented.push_back(buf);
}
void cgtest_undefined_enter(uint32_t pc) {
  g_undefined_taken = true;
  g_undefined_pc = pc;
}
uint32_t cgtest_native_arm_immediate(uint32_t address) {
  // The rotated 8-bit immediate of the instruction word in memory.
  const uint32_t word = g_bus->read32(address);
  const uint32_t rot = ((word >> 8) & 15u) * 2u;
  const uint32_t imm = word & 0xFFu;
  return rot == 0 ? imm : (imm >> rot) | (imm << (32u - rot));
}
uint32_t cgtest_thumb_alu_immediate(uint32_t, uint32_t decoded) {
  return decoded;
}
void cgtest_tail(uint32_t target, int exchange) {
  if (exchange) {
    if (target & 1u) {
      g_cpu.cpsr |= CPSR_T_BIT;
    } else {
      g_cpu.cpsr &= ~CPSR_T_BIT;
    }
  }
  g_tail_target = target & ~1u;
  g_tail_pending = true;
}
void cgtest_tail_swi(uint32_t comment) {
  g_swi_taken = true;
  g_swi_comment = comment;
}
}  // extern "C"

namespace {

struct Outcome {
  ArmCpuState cpu;
  std::map<uint32_t, uint8_t> mem;
  uint64_t cycles = 0;
  bool swi = false;
  uint32_t swi_comment = 0;
  bool undefined = false;
  uint32_t undefined_pc = 0;
};

struct Start {
  ArmCpuState cpu;
  std::map<uint32_t, uint8_t> mem;
};

Start make_start(const CgFixture& fx, uint32_t base, unsigned seed) {
  std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(fx.size));
  Start st{};
  for (int r = 0; r < 13; ++r) st.cpu.R[r] = rng();
  const uint32_t t = fx.thumb ? CPSR_T_BIT : 0u;
  constexpr uint32_t kModes[] = {velantric::cpu::kModeSystem, velantric::cpu::kModeIrq,
                                 velantric::cpu::kModeFiq};
  const uint32_t mode = kModes[seed % 3];
  st.cpu.cpsr = (rng() & 0xF0000000u) | t | mode;
  for (unsigned b = 0; b < 6; ++b) {
    st.cpu.banked_r13[b] = 0x03007D00u - 0x40u * b;
    st.cpu.banked_r14[b] = rng();
  }
  // An exception return from IRQ or FIQ mode lands in System mode, same state.
  st.cpu.spsr[1] = (rng() & 0xF0000000u) | t | velantric::cpu::kModeSystem;
  st.cpu.spsr[2] = (rng() & 0xF0000000u) | t | velantric::cpu::kModeSystem;
  for (int i = 0; i < 5; ++i) st.cpu.user_r8_r12[i] = st.cpu.fiq_r8_r12[i] = rng();
  st.cpu.R[13] = 0x03007E00u;
  st.cpu.R[14] = kCgExit | (fx.thumb ? 1u : 0u);
  st.cpu.R[15] = base;
  for (uint32_t i = 0; i < fx.size; ++i) st.mem[base + i] = fx.bytes[i];
  // Data the loads find.
  for (uint32_t a = 0x03000800u; a < 0x03000F00u; a += 4) {
    const uint32_t v = rng();
    for (int i = 0; i < 4; ++i) st.mem[a + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  return st;
}

Outcome run_interpreter(const Start& st, uint32_t lo, uint32_t hi) {
  SparseBus bus;
  bus.mem = st.mem;
  armv4t::CPUState s = st.cpu;
  Outcome out;
  for (int n = 0; n < 200000; ++n) {
    const uint32_t pc = s.R[15];
    if (pc < lo || pc >= hi) break;
    const bool thumb = armv4t::thumb_state(s);
    const armv4t::Instr in = thumb ? armv4t::ThumbDecoder::decode(bus.read16(pc), pc)
                                   : armv4t::ArmDecoder::decode(bus.read32(pc), pc);
    uint32_t cycles = 0;
    const uint8_t r = armv4t::Interpreter::step(s, bus, in, &cycles);
    if (r == armv4t::kStepSwi) {
      // The runtime charges the exception entry; the fixture ends here.
      s.R[15] = pc + (thumb ? 2 : 4);
      out.swi = true;
      out.swi_comment = in.imm;
      break;
    }
    if (r == armv4t::kStepUndefined) {
      // The runtime enters the exception and charges it; the fixture ends.
      out.undefined = true;
      out.undefined_pc = pc;
      break;
    }
    if (r == armv4t::kStepNotImplemented) {
      ADD_FAILURE() << "interpreter stopped at " << std::hex << pc;
      break;
    }
    out.cycles += cycles;
  }
  out.cpu = s;
  out.mem = bus.mem;
  return out;
}

Outcome run_generated(const Start& st, const CgFixtureFnRow& row, uint32_t lo, uint32_t hi,
                      std::vector<Write>* writes) {
  SparseBus bus;
  bus.mem = st.mem;
  g_bus = &bus;
  g_row = &row;
  g_range_lo = lo;
  g_range_hi = hi;
  g_ticks = 0;
  g_shadow.clear();
  g_swi_taken = false;
  g_swi_comment = 0;
  g_undefined_taken = false;
  g_undefined_pc = 0;
  g_yield_counter = 0;
  g_traced_writes.clear();
  g_unimplemented.clear();
  g_cgtest_trace_enabled = 1;
  g_cpu = st.cpu;
  g_cgtest_ram_base = row.base;
  run_chain(st.cpu.R[15], true);
  g_cgtest_trace_enabled = 0;
  g_bus = nullptr;
  Outcome out;
  out.cpu = g_cpu;
  out.mem = bus.mem;
  out.cycles = g_ticks;
  out.swi = g_swi_taken;
  out.swi_comment = g_swi_comment;
  out.undefined = g_undefined_taken;
  out.undefined_pc = g_undefined_pc;
  *writes = bus.writes;
  return out;
}

void expect_same(const Outcome& want, const Outcome& got, const std::string& where) {
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(want.cpu.R[r], got.cpu.R[r]) << where << " r" << r;
  }
  // The interpreter's status register holds the defined bits only.
  EXPECT_EQ(want.cpu.cpsr, got.cpu.cpsr & 0xF00000FFu) << where << " cpsr";
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(want.cpu.banked_r13[b], got.cpu.banked_r13[b]) << where << " r13 bank " << b;
    EXPECT_EQ(want.cpu.banked_r14[b], got.cpu.banked_r14[b]) << where << " r14 bank " << b;
    EXPECT_EQ(want.cpu.spsr[b], got.cpu.spsr[b]) << where << " spsr bank " << b;
  }
  // The other R8-R12 copy only means something while FIQ mode is live.
  if ((want.cpu.cpsr & velantric::cpu::kModeMask) == velantric::cpu::kModeFiq) {
    EXPECT_EQ(0, std::memcmp(want.cpu.user_r8_r12, got.cpu.user_r8_r12, sizeof got.cpu.user_r8_r12))
        << where;
  }
  EXPECT_EQ(want.cycles, got.cycles) << where << " cycles";
  EXPECT_EQ(want.swi, got.swi) << where;
  EXPECT_EQ(want.swi_comment, got.swi_comment) << where;
  EXPECT_EQ(want.undefined, got.undefined) << where;
  EXPECT_EQ(want.undefined_pc, got.undefined_pc) << where;
  EXPECT_TRUE(want.mem == got.mem) << where << " memory differs";
  if (want.mem != got.mem) {
    for (const auto& [a, v] : want.mem) {
      const auto it = got.mem.find(a);
      const uint8_t g = it == got.mem.end() ? 0 : it->second;
      if (g != v) {
        ADD_FAILURE() << where << std::hex << " first difference at " << a << ": " << unsigned{v}
                      << " vs " << unsigned{g};
        break;
      }
    }
  }
}

void set_wait_table(bool prefetch) {
  std::memset(&g_runtime_waits, 0, sizeof g_runtime_waits);
  g_runtime_waits.n16[2] = g_runtime_waits.s16[2] = 2;
  g_runtime_waits.n32[2] = g_runtime_waits.s32[2] = 5;
  for (int r = 5; r <= 6; ++r) g_runtime_waits.n32[r] = g_runtime_waits.s32[r] = 1;
  for (int r = 8; r <= 13; ++r) {
    g_runtime_waits.n16[r] = 3;
    g_runtime_waits.s16[r] = 1;
    g_runtime_waits.n32[r] = 5;
    g_runtime_waits.s32[r] = 3;
  }
  g_runtime_waits.prefetch_enabled = prefetch ? 1 : 0;
}

// Start states: System, IRQ and FIQ mode (by seed), prefetch off and on,
// and runs that yield every few instruction boundaries and resume from the
// label of the instruction that yielded.
struct Variant {
  unsigned seed;
  bool prefetch;
  uint32_t yield_period;
};
constexpr Variant kVariants[] = {
    {0, false, 0}, {1, false, 0}, {2, false, 0}, {3, true, 0}, {4, true, 0},
    {5, true, 0},  {6, false, 5}, {7, true, 3},  {8, true, 4},
};

TEST(CodegenDifferential, FixturesMatchTheInterpreter) {
  ASSERT_EQ(kCgFixtureFnCount, kFixtureCount * (kCgBaseCount + 1));
  RuntimeWaitTable saved;
  std::memcpy(&saved, &g_runtime_waits, sizeof saved);
  for (size_t i = 0; i < kCgFixtureFnCount; ++i) {
    const CgFixtureFnRow& row = kCgFixtureFns[i];
    const CgFixture& fx = kCgFixtures[row.fixture];
    const uint32_t lo = row.base;
    const uint32_t hi = row.base + fx.size;
    for (const Variant& v : kVariants) {
      set_wait_table(v.prefetch);
      char where[96];
      std::snprintf(where, sizeof where, "%s at %08X%s seed %u", fx.name, row.base,
                    row.ram_template ? " (template)" : "", v.seed);
      const Start st = make_start(fx, row.base, v.seed);
      const Outcome want = run_interpreter(st, lo, hi);
      g_yield_period = v.yield_period;
      std::vector<Write> writes;
      const Outcome got = run_generated(st, row, lo, hi, &writes);
      g_yield_period = 0;
      expect_same(want, got, where);
      EXPECT_TRUE(g_unimplemented.empty()) << where << ": " << g_unimplemented.front();
      // Every write was traced with the address, value and width it used.
      EXPECT_TRUE(writes == g_traced_writes) << where << " trace records differ from writes";
      // Each fixture leaves to the exit address, through its SWI or at its
      // undefined instruction.
      if (!want.swi && !want.undefined) {
        EXPECT_EQ(want.cpu.R[15], kCgExit) << where;
      }
    }
  }
  std::memcpy(&g_runtime_waits, &saved, sizeof saved);
}

}  // namespace
