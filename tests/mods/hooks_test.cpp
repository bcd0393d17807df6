// Function-entry hooks: registration rules, switching by name, the dispatch's
// candidate walk and restore, suspension, and hooks on guest code run
// translated (the fixture set) and interpreted (the bridge over a real bus).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../bridge/bridge_machine.h"
#include "fixture/fixture_set.h"
#include "mods/function_hooks.h"
#include "mods/gba_mod.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/neighbour_services.h"

namespace {

using velantric::cpu::kFlagT;
using velantric::g_function_entry_offers;
using velantric::mod_hooks::g_active;
using velantric::mod_hooks::g_count;

// What the test handlers saw and did.
struct Seen {
  int calls = 0;
  uint32_t pc = 0;
  int thumb = -1;
  ArmCpuState cpu{};
};
Seen g_declining;
Seen g_taking;
constexpr uint32_t kWorkRamWord = 0x03000010;  // the guest word a declining handler writes
uint32_t g_result_r0 = 0x40;

// Does the guest function's work the way a hook must: r0, R15 = lr with
// bit 0 clear, cpsr T = bit 0 of lr.
void return_to_lr(ArmCpuState* cpu, uint32_t r0) {
  cpu->R[0] = r0;
  cpu->R[15] = cpu->R[14] & ~1u;
  cpu->cpsr = (cpu->R[14] & 1u) != 0 ? cpu->cpsr | kFlagT : cpu->cpsr & ~kFlagT;
}

int declining(uint32_t pc, int thumb, ArmCpuState* cpu) {
  ++g_declining.calls;
  g_declining.pc = pc;
  g_declining.thumb = thumb;
  g_declining.cpu = *cpu;
  cpu->R[0] = 0xBAD;
  cpu->R[15] = 0xBAD0;
  cpu->cpsr ^= 0xF0000000u;
  bus_write_u32(kWorkRamWord, 0x1234);
  return 0;
}

int taking(uint32_t pc, int thumb, ArmCpuState* cpu) {
  ++g_taking.calls;
  g_taking.pc = pc;
  g_taking.thumb = thumb;
  g_taking.cpu = *cpu;
  return_to_lr(cpu, g_result_r0);
  return 1;
}

ArmCpuState hand_built_cpu() {
  ArmCpuState cpu{};
  for (uint32_t i = 0; i < 16; ++i) cpu.R[i] = 0x100 + i;
  cpu.R[14] = 0x08001235;
  cpu.cpsr = 0x6000001F;
  cpu.spsr[2] = 0xABCD;
  return cpu;
}

class ModHooks : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    velantric::mod_hooks::clear_table_for_testing();
    g_declining = Seen{};
    g_taking = Seen{};
  }
};

TEST_F(ModHooks, RegistrationRefusesBadArgumentsAndMisalignedAddresses) {
  struct Case {
    const char* what;
    const char* name;
    uint32_t pc;
    uint32_t thumb;
    GbaModFunctionEntryPlugin handler;
    int result;
  };
  const Case cases[] = {
      {"ARM, 4-aligned", "h", 0x08000400, 0, taking, 1},
      {"Thumb, even", "h", 0x08000402, 1, taking, 1},
      {"ARM at 2 mod 4", "h", 0x08000402, 0, taking, 0},
      {"ARM at an odd address", "h", 0x08000401, 0, taking, 0},
      {"Thumb at an odd address", "h", 0x08000403, 1, taking, 0},
      {"null name", nullptr, 0x08000400, 0, taking, 0},
      {"empty name", "", 0x08000400, 0, taking, 0},
      {"null handler", "h", 0x08000400, 0, nullptr, 0},
      {"state above 1", "h", 0x08000400, 2, taking, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clean();
    EXPECT_EQ(gba_mod_register_function_entry_plugin(c.name, c.pc, c.thumb, c.handler), c.result);
    EXPECT_EQ(g_count.load(), c.result);
  }
}

TEST_F(ModHooks, RepeatedRegistrationIsOneEntryAndTheTableHoldsThirtyTwo) {
  EXPECT_EQ(gba_mod_register_function_entry_plugin("same", 0x08000400, 0, taking), 1);
  EXPECT_EQ(gba_mod_register_function_entry_plugin("same", 0x08000400, 0, taking), 1);
  EXPECT_EQ(g_count.load(), 1);
  // Another handler at the same place is another entry.
  EXPECT_EQ(gba_mod_register_function_entry_plugin("same", 0x08000400, 0, declining), 1);
  EXPECT_EQ(g_count.load(), 2);

  for (uint32_t i = 2; i < 32; ++i) {
    ASSERT_EQ(gba_mod_register_function_entry_plugin("fill", 0x08010000 + 4 * i, 0, taking), 1);
  }
  EXPECT_EQ(g_count.load(), 32);
  EXPECT_EQ(gba_mod_register_function_entry_plugin("extra", 0x08020000, 0, taking), 0);
  EXPECT_EQ(g_count.load(), 32);
  EXPECT_EQ(gba_mod_set_function_hook_enabled("extra", 1), 0);
  EXPECT_EQ(g_active.load(), 0);
  // A repeat of an existing entry is still accepted on a full table.
  EXPECT_EQ(gba_mod_register_function_entry_plugin("same", 0x08000400, 0, taking), 1);
}

TEST_F(ModHooks, OneNameSwitchesAllItsEntriesAndCountsEachOnce) {
  ASSERT_EQ(gba_mod_register_function_entry_plugin("pair", 0x08000400, 0, taking), 1);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("pair", 0x08000500, 1, taking), 1);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("other", 0x08000600, 0, taking), 1);
  ArmCpuState cpu = hand_built_cpu();

  // Registered but never switched on: never runs, and the interpreter is
  // told it need not offer instructions.
  EXPECT_EQ(gba_mod_function_entry(0x08000400, 0, &cpu), 0);
  EXPECT_EQ(gba_mod_function_hook_enabled("pair"), 0);
  EXPECT_EQ(g_function_entry_offers.load(), 0);

  EXPECT_EQ(gba_mod_set_function_hook_enabled("pair", 1), 1);
  EXPECT_EQ(gba_mod_set_function_hook_enabled("pair", 7), 1);  // on again: no change
  EXPECT_EQ(g_active.load(), 2);
  EXPECT_EQ(g_function_entry_offers.load(), 1);
  EXPECT_EQ(gba_mod_function_hook_enabled("pair"), 1);
  EXPECT_EQ(gba_mod_function_hook_enabled("other"), 0);
  EXPECT_EQ(gba_mod_function_entry(0x08000400, 0, &cpu), 1);
  EXPECT_EQ(gba_mod_function_entry(0x08000500, 1, &cpu), 1);
  EXPECT_EQ(gba_mod_function_entry(0x08000600, 0, &cpu), 0);
  EXPECT_EQ(g_taking.calls, 2);

  // One of two names off: the other still asks for offers.
  EXPECT_EQ(gba_mod_set_function_hook_enabled("other", 1), 1);
  EXPECT_EQ(gba_mod_set_function_hook_enabled("pair", 0), 1);
  EXPECT_EQ(g_function_entry_offers.load(), 1);
  EXPECT_EQ(gba_mod_set_function_hook_enabled("other", 0), 1);
  EXPECT_EQ(gba_mod_set_function_hook_enabled("pair", 0), 1);
  EXPECT_EQ(g_active.load(), 0);
  EXPECT_EQ(g_function_entry_offers.load(), 0);
  EXPECT_EQ(gba_mod_function_entry(0x08000400, 0, &cpu), 0);
  EXPECT_EQ(g_taking.calls, 2);

  EXPECT_EQ(gba_mod_set_function_hook_enabled("missing", 1), 0);
  EXPECT_EQ(gba_mod_set_function_hook_enabled(nullptr, 1), 0);
  EXPECT_EQ(gba_mod_set_function_hook_runs_suspended("missing", 1), 0);
}

TEST_F(ModHooks, ADecliningHandlerLeavesTheNextOneTheGuestsRegisters) {
  bridge_test::Machine machine;  // the bus the handler writes guest memory through
  ASSERT_EQ(gba_mod_register_function_entry_plugin("first", 0x08000400, 0, declining), 1);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("second", 0x08000400, 0, taking), 1);
  gba_mod_set_function_hook_enabled("first", 1);
  gba_mod_set_function_hook_enabled("second", 1);
  const ArmCpuState guest = hand_built_cpu();
  ArmCpuState cpu = guest;
  const uint64_t hits = gba_mod_function_hook_hits();

  EXPECT_EQ(gba_mod_function_entry(0x08000400, 0, &cpu), 1);
  EXPECT_EQ(g_declining.calls, 1);
  ASSERT_EQ(g_taking.calls, 1);
  EXPECT_EQ(std::memcmp(&g_taking.cpu, &guest, sizeof guest), 0)
      << "r0 seen: " << g_taking.cpu.R[0];
  EXPECT_EQ(bus_read_u32(kWorkRamWord), 0x1234u);  // the declining handler's write stays
  EXPECT_EQ(gba_mod_function_hook_hits(), hits + 1);
  EXPECT_EQ(cpu.R[0], g_result_r0);
  EXPECT_EQ(cpu.R[15], 0x08001234u);
  EXPECT_NE(cpu.cpsr & kFlagT, 0u);  // lr bit 0 was set
  EXPECT_EQ(cpu.cpsr & ~kFlagT, guest.cpsr & ~kFlagT);

  // Only the declining one: everything it changed in the registers is undone.
  gba_mod_set_function_hook_enabled("second", 0);
  cpu = guest;
  EXPECT_EQ(gba_mod_function_entry(0x08000400, 0, &cpu), 0);
  EXPECT_EQ(std::memcmp(&cpu, &guest, sizeof guest), 0);
  EXPECT_EQ(gba_mod_function_hook_hits(), hits + 1);
}

TEST_F(ModHooks, DispatchMatchesAddressAndState) {
  ASSERT_EQ(gba_mod_register_function_entry_plugin("t", 0x08000502, 1, taking), 1);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("a", 0x08000600, 0, taking), 1);
  gba_mod_set_function_hook_enabled("t", 1);
  gba_mod_set_function_hook_enabled("a", 1);
  struct Case {
    uint32_t pc;
    int thumb;
    int result;
  };
  const Case cases[] = {
      {0x08000502, 1, 1}, {0x08000503, 1, 1},  // bit 0 is not part of the address
      {0x08000502, 5, 1},                      // any non-zero state is Thumb
      {0x08000502, 0, 0}, {0x08000504, 1, 0}, {0x08000600, 0, 1},
      {0x08000600, 1, 0}, {0x08000601, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.pc << " thumb=" << c.thumb);
    g_taking = Seen{};
    ArmCpuState cpu = hand_built_cpu();
    EXPECT_EQ(gba_mod_function_entry(c.pc, c.thumb, &cpu), c.result);
    if (c.result != 0) {
      EXPECT_EQ(g_taking.pc, c.pc & ~1u);
      EXPECT_EQ(g_taking.thumb, c.thumb != 0 ? 1 : 0);
    }
  }
}

TEST_F(ModHooks, WhileSuspendedOnlyMarkedEntriesRunAndDisablingAllKeepsBoth) {
  ASSERT_EQ(gba_mod_register_function_entry_plugin("marked", 0x08000400, 0, taking), 1);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("plain", 0x08000500, 0, taking), 1);
  EXPECT_EQ(gba_mod_set_function_hook_runs_suspended("marked", 1), 1);
  const auto runs = [](uint32_t pc) {
    ArmCpuState cpu = hand_built_cpu();
    return gba_mod_function_entry(pc, 0, &cpu);
  };
  gba_mod_set_function_hook_enabled("marked", 1);
  gba_mod_set_function_hook_enabled("plain", 1);
  gba_mod_set_function_hooks_suspended(1);
  EXPECT_EQ(runs(0x08000400), 1);
  EXPECT_EQ(runs(0x08000500), 0);

  gba_mod_disable_all_function_hooks();
  EXPECT_EQ(g_active.load(), 0);
  EXPECT_EQ(g_function_entry_offers.load(), 0);
  EXPECT_EQ(gba_mod_function_hook_enabled("marked"), 0);
  EXPECT_EQ(runs(0x08000400), 0);

  // Switched on again: still suspended, and the mark still holds.
  gba_mod_set_function_hook_enabled("marked", 1);
  gba_mod_set_function_hook_enabled("plain", 1);
  EXPECT_EQ(runs(0x08000400), 1);
  EXPECT_EQ(runs(0x08000500), 0);

  gba_mod_set_function_hooks_suspended(0);
  EXPECT_EQ(runs(0x08000500), 1);
}

TEST_F(ModHooks, NullCpuCallsNothing) {
  ASSERT_EQ(gba_mod_register_function_entry_plugin("h", 0x08000400, 0, taking), 1);
  gba_mod_set_function_hook_enabled("h", 1);
  EXPECT_EQ(gba_mod_function_entry(0x08000400, 0, nullptr), 0);
  EXPECT_EQ(g_taking.calls, 0);
}

// --- Guest runs with the real registry -------------------------------------

constexpr uint32_t kBaseReturn = 0x0800FFF0;  // the test's own "call" returns here

int hooked_callee(uint32_t, int, ArmCpuState* cpu) {
  return_to_lr(cpu, 0x40);
  return 1;
}

// The fixture's ARM caller at 0x08000300 calls the hookable callee at
// 0x08000400 (r0 = 7) and then sets r2 = r0 + 5.
TEST_F(ModHooks, TranslatedCalleeIsReplacedOnlyWhileOn) {
  ASSERT_EQ(gba_mod_register_function_entry_plugin("callee", 0x08000400, 0, hooked_callee), 1);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    // A machine of its own resets the CPU and the call stack; the fixture's
    // code runs without its cartridge bytes.
    bridge_test::Machine machine;
    fixture::reset();
    gba_mod_set_function_hook_enabled("callee", on ? 1 : 0);
    const uint64_t hits = gba_mod_function_hook_hits();
    runtime_call_push_return(kBaseReturn);
    g_cpu.R[14] = kBaseReturn;
    runtime_dispatch(0x08000300);
    const uint32_t r0 = on ? 0x40 : 7;
    EXPECT_EQ(g_cpu.R[0], r0);
    EXPECT_EQ(g_cpu.R[2], r0 + 5);
    EXPECT_EQ(g_cpu.cpsr & kFlagT, 0u);
    EXPECT_EQ(g_cpu.R[15], kBaseReturn);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    EXPECT_EQ(gba_mod_function_hook_hits(), hits + (on ? 1 : 0));
    const bool callee_ran =
        std::find(fixture::g_state.executed.begin(), fixture::g_state.executed.end(),
                  0x08000400u) != fixture::g_state.executed.end();
    EXPECT_EQ(callee_ran, !on);
  }
}

// The same program interpreted over a real bus, in both states: the caller
// keeps lr in r9, calls the callee (r0 = 7), then r2 = r0 + 5 and returns.
TEST_F(ModHooks, InterpretedCalleeIsReplacedOnlyWhileOn) {
  using namespace bridge_test;
  struct Case {
    const char* what;
    bool thumb;
    uint32_t caller;
    uint32_t callee;
  };
  const Case cases[] = {
      {"ARM", false, 0x08001000, 0x08001100},
      {"Thumb", true, 0x08001200, 0x08001300},
  };
  for (const Case& c : cases) {
    for (const bool on : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (on ? " on" : " off"));
      clean();
      Machine m;
      if (c.thumb) {
        const uint32_t offset = c.callee - (c.caller + 2 + 4);
        m.put16(c.caller, {0x46F1,  // mov r9, lr
                           static_cast<uint16_t>(0xF000 | ((offset >> 12) & 0x7FF)),
                           static_cast<uint16_t>(0xF800 | ((offset >> 1) & 0x7FF)),
                           0x1D42,            // adds r2, r0, #5
                           0x4748});          // bx r9
        m.put16(c.callee, {0x2007, 0x4770});  // movs r0, #7 / bx lr
      } else {
        m.put(c.caller, {arm_mov_reg(9, 14), arm_branch(c.caller + 4, c.callee, true),
                         arm_add_imm(2, 0, 5), arm_bx(9)});
        m.put(c.callee, {arm_mov_imm(0, 7), arm_bx(14)});
      }
      ASSERT_EQ(gba_mod_register_function_entry_plugin("callee", c.callee, c.thumb ? 1 : 0,
                                                       hooked_callee),
                1);
      gba_mod_set_function_hook_enabled("callee", on ? 1 : 0);
      Machine::reset_cpu(c.caller, c.thumb ? 0x1F | kFlagT : 0x1F);
      g_cpu.R[14] = kBaseReturn | (c.thumb ? 1 : 0);
      const uint64_t hits = gba_mod_function_hook_hits();
      // A hook that takes over ends the bridge run where the caller goes on.
      for (int run = 0; run < 3 && g_cpu.R[15] != kBaseReturn; ++run) {
        ASSERT_TRUE(
            runtime_bridge_interpret(g_cpu.R[15], (g_cpu.cpsr & kFlagT) != 0, kBaseReturn, 100));
      }
      const uint32_t r0 = on ? 0x40 : 7;
      EXPECT_EQ(g_cpu.R[15], kBaseReturn);
      EXPECT_EQ(g_cpu.R[0], r0);
      EXPECT_EQ(g_cpu.R[2], r0 + 5);
      EXPECT_EQ((g_cpu.cpsr & kFlagT) != 0, c.thumb);
      EXPECT_EQ(gba_mod_function_hook_hits(), hits + (on ? 1 : 0));
    }
  }
}

}  // namespace
