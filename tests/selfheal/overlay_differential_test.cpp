// Self-heal modules of the code-generator fixtures against the interpreter.
// Each fixture sits in a cartridge; its module, built by both compilers,
// runs through overlay_try_dispatch from the same start state that the
// runtime's own interpreter steps from, on the same machine, and both must
// end with the same registers, work RAM and cycle count. A run ends where
// the fixture returns: the exit address lies in EWRAM, where the work-RAM
// dispatch hook takes it before anything would run there, or after the SWI
// that ends a fixture, which a stand-in high-level service takes. The
// fixtures that end in an undefined instruction are not run here: the
// exception goes on in a BIOS this machine does not have.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "gba/digest.h"
#include "gba/gba_bus.h"
#include "gba/machine.h"
#include "heal_rig.h"
#include "runtime/active_machine.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/miss_registry.h"
#include "runtime/neighbour_services.h"
#include "runtime/scheduler.h"
#include "selfheal/overlay_loader.h"

namespace heal_test {
namespace {

using velantric::HealBackend;

const char* const kSwitches[] = {
    "VELANTRIC_HEAL_CACHE",       "VELANTRIC_HEAL_BACKEND",     "VELANTRIC_SYNC_OVERLAY_HEAL",
    "VELANTRIC_SELFHEAL_VERBOSE", "VELANTRIC_RAM_OVERLAY_HEAL", "VELANTRIC_SELFHEAL_RECOMPILE",
    "VELANTRIC_STRICT_STATIC",
};

// Ends a run at the fixture's exit address.
int stop_at_exit(uint32_t pc, int) {
  return pc == kCgExit ? 1 : 0;
}
// Every SWI is a service done at once.
int service_done(uint8_t) {
  return 1;
}

struct Machine {
  ArmCpuState cpu;
  std::vector<uint8_t> iwram;
  std::vector<uint8_t> ewram;
  uint64_t cycles = 0;  // run by the fixture
};

class OverlayDifferential : public ::testing::Test {
 protected:
  gba::Machine machine;
  gba::GbaBus* const bus = &machine.bus();
  std::vector<uint8_t> rom;

  void SetUp() override {
    for (const char* name : kSwitches) unsetenv(name);
    velantric::set_active_machine(&machine);
    velantric::overlay_loader_forget_all();
    g_bios_hle_hook = service_done;
  }
  void TearDown() override {
    velantric::overlay_loader_shutdown();
    velantric::overlay_loader_forget_all();
    g_runtime_ram_dispatch_hook = nullptr;
    g_bios_hle_hook = nullptr;
    g_force_interp = 0;
    velantric::set_active_machine(nullptr);
    g_cpu = ArmCpuState{};
    for (const char* name : kSwitches) unsetenv(name);
  }

  // Starts the loader for `f` in a fresh cartridge and builds its module.
  bool heal(const CgFixture& f, HealBackend backend, const std::string& cache) {
    velantric::overlay_loader_shutdown();
    velantric::overlay_loader_forget_all();
    rom = rom_with(f);
    bus->set_rom(rom.data(), rom.size());
    setenv("VELANTRIC_HEAL_CACHE", cache.c_str(), 1);
    setenv("VELANTRIC_HEAL_BACKEND", velantric::heal_backend_name(backend), 1);
    setenv("VELANTRIC_SYNC_OVERLAY_HEAL", "1", 1);
    ::testing::internal::CaptureStdout();
    velantric::overlay_loader_init("tarsel_cache", gba::sha1(rom.data(), rom.size()).hex(),
                                   nullptr);
    ::testing::internal::GetCapturedStdout();
    return velantric::overlay_request_compile(kFixtureAt, f.thumb != 0);
  }

  // Registers from the seed in System or IRQ mode, the fixture's return
  // address in LR, data where the fixtures load, a machine without
  // interrupts.
  void start(const CgFixture& f, unsigned seed) {
    std::mt19937 rng(seed * 7919u + f.size);
    g_cpu = ArmCpuState{};
    for (int r = 0; r < 13; ++r) g_cpu.R[r] = rng();
    const uint32_t t = f.thumb ? 0x20u : 0u;
    const uint32_t mode = seed % 2 ? 0x12u : 0x1Fu;
    g_cpu.cpsr = (rng() & 0xF0000000u) | t | mode;
    for (unsigned b = 0; b < 6; ++b) {
      g_cpu.banked_r13[b] = 0x03007D00u - 0x40u * b;
      g_cpu.banked_r14[b] = rng();
    }
    g_cpu.spsr[2] = (rng() & 0xF0000000u) | t | 0x1Fu;  // IRQ mode returns to System
    for (int i = 0; i < 5; ++i) g_cpu.user_r8_r12[i] = g_cpu.fiq_r8_r12[i] = rng();
    g_cpu.R[13] = 0x03007E00u;
    g_cpu.R[14] = kCgExit | (f.thumb ? 1u : 0u);
    g_cpu.R[15] = kFixtureAt;
    std::memset(bus->iwram, 0, sizeof bus->iwram);
    std::memset(bus->ewram, 0, sizeof bus->ewram);
    for (uint32_t a = 0x800; a < 0xF00; ++a) bus->iwram[a] = static_cast<uint8_t>(rng());
    runtime_call_stack_restore(nullptr, 0);
    g_call_return_floor = 0;
    g_runtime_resume_pc = 0;
  }

  Machine finish(uint64_t cycles_before) const {
    Machine m;
    m.cpu = g_cpu;
    m.iwram.assign(bus->iwram, bus->iwram + sizeof bus->iwram);
    m.ewram.assign(bus->ewram, bus->ewram + sizeof bus->ewram);
    m.cycles = g_runtime_cycles - cycles_before;
    return m;
  }

  Machine interpreted(const CgFixture& f) {
    g_force_interp = 1;
    const uint64_t before = g_runtime_cycles;
    for (int n = 0; n < 200000; ++n) {
      const uint32_t pc = g_cpu.R[15];
      if (pc < kFixtureAt || pc >= kFixtureAt + f.size) break;
      runtime_force_interp_step();
    }
    g_force_interp = 0;
    return finish(before);
  }

  Machine native(const CgFixture& f) {
    g_runtime_ram_dispatch_hook = stop_at_exit;
    const uint64_t before = g_runtime_cycles;
    const uint64_t bridged = g_interp_insns;
    EXPECT_EQ(overlay_try_dispatch(kFixtureAt, f.thumb), 1);
    g_runtime_ram_dispatch_hook = nullptr;
    // The module ran the whole fixture: nothing fell back to the bridge.
    EXPECT_EQ(g_interp_insns, bridged) << "instructions bridged";
    return finish(before);
  }
};

void expect_same(const Machine& want, const Machine& got) {
  for (int r = 0; r < 16; ++r) EXPECT_EQ(want.cpu.R[r], got.cpu.R[r]) << "r" << r;
  EXPECT_EQ(want.cpu.cpsr, got.cpu.cpsr);
  for (int b = 0; b < 6; ++b) {
    EXPECT_EQ(want.cpu.banked_r13[b], got.cpu.banked_r13[b]) << "r13 bank " << b;
    EXPECT_EQ(want.cpu.banked_r14[b], got.cpu.banked_r14[b]) << "r14 bank " << b;
    EXPECT_EQ(want.cpu.spsr[b], got.cpu.spsr[b]) << "spsr bank " << b;
  }
  EXPECT_EQ(want.cycles, got.cycles) << "cycles";
  EXPECT_TRUE(want.iwram == got.iwram) << "IWRAM differs";
  EXPECT_TRUE(want.ewram == got.ewram) << "EWRAM differs";
}

TEST_F(OverlayDifferential, FixtureModulesMatchTheInterpreter) {
  ASSERT_TRUE(have_tcc()) << "tcc is not installed (scripts/packages.txt)";
  const std::string base = scratch_dir();
  for (const CgFixture& f : kCgFixtures) {
    const std::string name = f.name;
    if (name.find("und") != std::string::npos) continue;
    const bool swi = name.find("swi") != std::string::npos;
    for (const HealBackend backend : {HealBackend::Gcc, HealBackend::Tcc}) {
      const std::string compiler = velantric::heal_backend_name(backend);
      SCOPED_TRACE(name + " with " + compiler);
      ASSERT_TRUE(heal(f, backend, base + "/" + name + "_" + compiler));
      for (const unsigned seed : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        start(f, seed);
        const ArmCpuState at_start = g_cpu;
        const Machine want = interpreted(f);
        EXPECT_EQ(want.cpu.R[15], swi ? kFixtureAt + f.size : kCgExit)
            << "the interpreter did not reach the exit";
        start(f, seed);
        ASSERT_EQ(std::memcmp(&g_cpu, &at_start, sizeof g_cpu), 0);
        expect_same(want, native(f));
      }
    }
  }
}

}  // namespace
}  // namespace heal_test
