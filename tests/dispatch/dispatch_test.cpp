// Dispatch through the hand-written fixture set: resolution stages, resume
// labels, guest calls and returns on the shadow stack, and suspension.
#include "runtime/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixture/fixture_set.h"
#include "runtime/arm_cpu.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch_seams.h"
#include "runtime/trace.h"

// Checks how a guest address is turned into a translated function and run, and how calls, returns,
// yields and hooks steer that. Most tests go through run_from, which pushes a base return address
// and dispatches; the fixture functions log the guest addresses they execute, and the tests
// compare that log, the registers and the remaining shadow-stack depth. Hooks, CPU and stack are
// globals, so clean() puts them back around each fixture test and between cases. The two
// lookup-cache tests at the end skip the fixture and search small tables of their own.
extern "C" void gf_afunc_08000100();
extern "C" void gf_afunc_08000300();
extern "C" void gf_afunc_080009F8();
extern "C" void gf_afunc_08000A00();
extern "C" void gf_afunc_03000100();
extern "C" void bios_00000100();

namespace {

using velantric::cpu::kFlagT;
using Log = std::vector<uint32_t>;

constexpr uint32_t kBaseReturn = 0x0800FFF0;  // return address of the test's own "call"

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }

  // Static and callable in mid-test, so a table-driven case or a second half starts without the
  // previous registers, log, hooks or shadow entries.
  static void clean() {
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = 0x1F;
    fixture::reset();
    runtime_call_stack_restore(nullptr, 0);
    g_call_return_floor = 0;
    g_dispatch_suspended = false;
    g_runtime_resume_pc = 0;
    g_runtime_force_interp_hook = nullptr;
    g_runtime_ram_dispatch_hook = nullptr;
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_ram_code_view = nullptr;
    g_native_ram_template_count = 0;
    g_runtime_trace_enabled = 0;
    // With this flag off, runtime_suspend_dispatch throws instead of returning true.
    velantric::runtime_store_return_yield_flag(false);
  }

  static void set_thumb(bool thumb) {
    g_cpu.cpsr = thumb ? (g_cpu.cpsr | kFlagT) : (g_cpu.cpsr & ~kFlagT);
  }

  // Enters guest code at addr the way a call would: the return address is on
  // the shadow stack and in LR, so the code's final return ends the chain.
  static void run_from(uint32_t addr, bool thumb) {
    set_thumb(thumb);
    runtime_call_push_return(kBaseReturn);
    // Bit 0 marks a Thumb return address. The shadow stack holds the address without it, so the
    // final return matches in either state.
    g_cpu.R[14] = kBaseReturn | (thumb ? 1 : 0);
    runtime_dispatch(addr);
  }
  static const Log& executed() { return fixture::g_state.executed; }
};

TEST_F(DispatchTest, StateComesFromCpsrNotFromBitZero) {
  struct Case {
    uint32_t addr;
    bool thumb;
    bool exchange;
    uint32_t r0;  // 1: the ARM function ran, 2: the Thumb one
  };
  // A plain dispatch ignores bit 0: 0x08000901 with the Thumb flag clear still runs the ARM
  // function. An exchange takes the state from bit 0 and overrides the flag, so 0x08000900 runs
  // ARM code even when the CPU was in Thumb state.
  const Case cases[] = {
      {0x08000900, false, false, 1}, {0x08000901, false, false, 1}, {0x08000900, true, false, 2},
      {0x08000901, true, false, 2},  {0x08000901, false, true, 2},  {0x08000900, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.addr << " thumb=" << c.thumb << " exchange=" << c.exchange);
    clean();
    set_thumb(c.thumb);
    runtime_call_push_return(kBaseReturn);
    g_cpu.R[14] = kBaseReturn;
    if (c.exchange) {
      runtime_dispatch_with_exchange(c.addr);
    } else {
      runtime_dispatch(c.addr);
    }
    EXPECT_EQ(g_cpu.R[0], c.r0);
    EXPECT_EQ(runtime_call_stack_depth(), 0u);
  }
}

// Resolving an address inside a function yields the containing function plus a label saying where
// to resume; an entry address yields label 0. 0x08000A00 is also reached inside gf_afunc_080009F8,
// but its own entry row wins.
TEST_F(DispatchTest, RowsSetTheResumeLabel) {
  struct Case {
    uint32_t addr;
    RuntimeTranslatedFn fn;
    uint32_t resume;
  };
  const Case cases[] = {
      {0x08000300, gf_afunc_08000300, 0},           // entry row
      {0x08000308, gf_afunc_08000300, 0x08000308},  // interior row
      {0x08000309, gf_afunc_08000300, 0x08000308},  // bit 0 dropped from the label too
      {0x08000A00, gf_afunc_08000A00, 0},           // entry row before another's interior row
      {0x08000A04, gf_afunc_080009F8, 0x08000A04},  // first of two interior rows
      {0x00000104, bios_00000100, 0x00000104},      // BIOS table below 0x4000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr);
    // A stale value in the label shows that resolving an entry row really writes 0 rather than
    // leaving the label untouched.
    g_runtime_resume_pc = 0xDEADBEEF;
    const DispatchEntry* row = velantric::dispatch_resolve(c.addr);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->fn, c.fn);
    EXPECT_EQ(g_runtime_resume_pc, c.resume);
  }
  g_runtime_resume_pc = 0;
}

TEST_F(DispatchTest, InteriorEntryResumesWithoutEntryHooks) {
  // The hook lambda captures nothing, so the vector it fills is static; it is cleared because a
  // static outlives one run of the test.
  static std::vector<uint32_t> hooked;
  hooked.clear();
  g_runtime_fn_entry_hook = [](uint32_t entry) { hooked.push_back(entry); };
  // Starting at 0x08000308 skips 0x08000300 and the call at 0x08000304, so the registers the rest
  // relies on are seeded here. R0 = 3 ends with R2 = 8, against 12 for a full run.
  g_cpu.R[0] = 3;
  g_cpu.R[9] = kBaseReturn;
  run_from(0x08000308, false);
  EXPECT_EQ(executed(), (Log{0x08000308, 0x0800030C}));
  EXPECT_EQ(g_cpu.R[2], 8u);
  EXPECT_TRUE(hooked.empty());
  // The label is used up by the resume; left set, it could send a later entry into the middle of a
  // function.
  EXPECT_EQ(g_runtime_resume_pc, 0u);

  run_from(0x08000300, false);
  // The callee at 0x08000400 reports its entry as well, but coming back to 0x08000308 does not.
  EXPECT_EQ(hooked, (std::vector<uint32_t>{0x08000300, 0x08000400}));
}

// Both functions contain 0x08000A00 and 0x08000A04, and R1 tells which one ran them: 0xB0 for the
// function starting there, 0xA0 when execution falls through from 0x080009F8.
TEST_F(DispatchTest, OverlappingFunctionsResolveInTableOrder) {
  run_from(0x08000A00, false);
  EXPECT_EQ(executed(), (Log{0x08000A00, 0x08000A04}));
  EXPECT_EQ(g_cpu.R[1], 0xB0u);

  fixture::reset();
  run_from(0x080009F8, false);
  EXPECT_EQ(executed(), (Log{0x080009F8, 0x080009FC, 0x08000A00, 0x08000A04}));
  EXPECT_EQ(g_cpu.R[0], 11u);
  EXPECT_EQ(g_cpu.R[1], 0xA0u);
}

// The call leaves 0x08000308 on the shadow stack. The callee's return matches it, so control goes
// back to the waiting caller instead of through a new dispatch, and the entry count stays at 2.
TEST_F(DispatchTest, ArmCallReturnsIntoTheCallersHostFrame) {
  run_from(0x08000300, false);
  EXPECT_EQ(executed(),
            (Log{0x08000300, 0x08000304, 0x08000400, 0x08000404, 0x08000308, 0x0800030C}));
  EXPECT_EQ(g_cpu.R[2], 12u);
  EXPECT_EQ(g_cpu.R[15], kBaseReturn);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_EQ(fixture::g_state.entries, 2u);
}

TEST_F(DispatchTest, ThumbCallThroughDispatch) {
  run_from(0x08000500, true);
  EXPECT_EQ(executed(), (Log{0x08000500, 0x08000502, 0x08000504, 0x08000540, 0x08000542, 0x08000506,
                             0x08000508}));
  EXPECT_EQ(g_cpu.R[3], 9u);
  EXPECT_NE(g_cpu.cpsr & kFlagT, 0u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

TEST_F(DispatchTest, GuestLongjmpUnwindsTheFramesItSkips) {
  // inner "returns" to outer's resume point, skipping middle's frame.
  g_cpu.R[3] = 0x08000608;
  run_from(0x08000600, false);
  EXPECT_EQ(executed(), (Log{0x08000600, 0x08000604, 0x08000700, 0x08000704, 0x08000800, 0x08000804,
                             0x08000808, 0x08000608, 0x0800060C}));
  EXPECT_EQ(g_cpu.R[5], 1u);
  EXPECT_EQ(g_cpu.R[6], 0u) << "middle must not continue after its call";
  EXPECT_EQ(g_cpu.R[15], kBaseReturn);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

TEST_F(DispatchTest, YieldThreeCallsDeepUnwindsAndResumes) {
  // Execution stops before 0x08000808, leaving it in R15. While the host frames unwind, the two
  // call sites cancel 0x08000708 and 0x08000608, which leaves only the base return.
  fixture::g_state.yield_at = 0x08000808;
  run_from(0x08000600, false);
  EXPECT_EQ(executed(),
            (Log{0x08000600, 0x08000604, 0x08000700, 0x08000704, 0x08000800, 0x08000804}));
  EXPECT_EQ(g_cpu.R[15], 0x08000808u);
  ASSERT_EQ(runtime_call_stack_depth(), 1u) << "both call sites cancel their entries";
  EXPECT_EQ(runtime_call_stack_data()[0], kBaseReturn);

  // The host frames are gone: each guest return now arrives by dispatch.
  fixture::g_state.executed.clear();
  const uint64_t entries = fixture::g_state.entries;
  // The returns to 0x08000708 and 0x08000608 find no shadow entry, so each resolves to an interior
  // row and resumes there. Only the last one matches the base return and ends the chain.
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(executed(), (Log{0x08000808, 0x08000708, 0x0800070C, 0x08000608, 0x0800060C}));
  EXPECT_EQ(g_cpu.R[5], 1u);
  EXPECT_EQ(g_cpu.R[6], 0x66u);
  EXPECT_EQ(fixture::g_state.entries, entries) << "resumes skip the entry";
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

TEST_F(DispatchTest, SuspensionStopsDispatchAndCancels) {
  g_cpu.R[15] = 0x08000704;
  // With the yield flag off, suspending unwinds by exception and must not leave the suspended
  // state set.
  EXPECT_THROW(velantric::runtime_suspend_dispatch(), velantric::RuntimeDispatchYield);
  EXPECT_FALSE(g_dispatch_suspended);
  EXPECT_FALSE(velantric::runtime_dispatch_suspended());

  // With the flag on, suspending returns true and remembers R15, here 0x08000704, as the place to
  // resume.
  velantric::runtime_store_return_yield_flag(true);
  EXPECT_TRUE(velantric::runtime_suspend_dispatch());
  runtime_call_push_return(0x08000308);
  // R15 is zeroed before each call below, so that finding 0x08000704 again proves this very call
  // put it back.
  g_cpu.R[15] = 0;
  runtime_dispatch(0x08000300);
  EXPECT_TRUE(executed().empty());
  EXPECT_EQ(g_cpu.R[15], 0x08000704u);

  g_cpu.R[15] = 0;
  runtime_call_cancel_return(0x08000308);
  EXPECT_EQ(g_cpu.R[15], 0x08000704u);
  EXPECT_EQ(runtime_call_stack_depth(), 1u) << "cancelling while suspended keeps the stack";

  g_cpu.R[15] = 0;
  EXPECT_TRUE(velantric::runtime_dispatch_suspended());
  EXPECT_EQ(g_cpu.R[15], 0x08000704u);

  velantric::runtime_end_dispatch_suspension();
  // The entry for 0x08000308 survived the suspended cancel and would otherwise sit below the next
  // run's base return.
  runtime_call_stack_restore(nullptr, 0);
  run_from(0x08000300, false);
  EXPECT_EQ(g_cpu.R[2], 12u);
}

TEST_F(DispatchTest, UnwindingByExceptionLeavesNoTrampolineBehind) {
  // A session unwinds translated code by throwing from deep inside it; the
  // transfers made afterwards must still run, outside and inside dispatch.
  g_runtime_fn_entry_hook = [](uint32_t entry) {
    // Throws as the callee is entered, two host calls deep. The hook runs before the callee's
    // first instruction, so 0x08000400 is missing from the log.
    if (entry == 0x08000400) throw velantric::RuntimeDispatchYield{};
  };
  set_thumb(false);
  runtime_call_push_return(kBaseReturn);
  g_cpu.R[14] = kBaseReturn;
  EXPECT_THROW(runtime_dispatch(0x08000300), velantric::RuntimeDispatchYield);
  EXPECT_EQ(executed(), (Log{0x08000300, 0x08000304}));
  g_runtime_fn_entry_hook = nullptr;

  clean();
  runtime_call_push_return(kBaseReturn);
  g_cpu.R[14] = kBaseReturn;
  // The chain counts R0 down and makes one transfer fewer than its start value, so 4 gives 3 in
  // R1. Fewer would mean a transfer was only noted for a dispatch loop that the exception had
  // already ended.
  g_cpu.R[0] = 4;
  gf_afunc_08000100();  // entered by hand: its tail transfers start their own chain
  EXPECT_EQ(g_cpu.R[1], 3u);
  EXPECT_EQ(g_cpu.R[15], kBaseReturn);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

TEST_F(DispatchTest, LiveWorkRamCodeNeverReachesTheStaticTable) {
  static std::vector<uint32_t> hook_calls;
  hook_calls.clear();
  // Returning 0 declines the address, and resolution goes on to the static table.
  g_runtime_ram_dispatch_hook = [](uint32_t pc, int) {
    hook_calls.push_back(pc);
    return 0;
  };
  // Without templates or a code view the generated IWRAM row is used.
  run_from(0x03000100, false);
  EXPECT_EQ(g_cpu.R[0], 3u);
  EXPECT_EQ(runtime_has_static_entry(0x03000100, 0), 1);

  clean();
  // This hook takes the code, so the address does not go on to the miss path.
  g_runtime_ram_dispatch_hook = [](uint32_t pc, int) {
    hook_calls.push_back(pc);
    return 1;
  };
  // Drops the calls the declining hook may have logged, so the count below covers the second half
  // only.
  hook_calls.clear();
  static const uint8_t live[4] = {};
  // A template count above 0 together with a code view that returns bytes makes the address count
  // as live code. The static row for 0x03000100, used a moment ago, is then ignored by both the
  // resolver and the query.
  g_native_ram_template_count = 1;
  g_runtime_ram_code_view = [](uint32_t addr, uint32_t) -> const uint8_t* {
    return (addr >> 24) == 0x03 ? live : nullptr;
  };
  EXPECT_EQ(velantric::dispatch_resolve(0x03000100), nullptr);
  EXPECT_TRUE(executed().empty());
  EXPECT_EQ(hook_calls, (std::vector<uint32_t>{0x03000100}));
  EXPECT_EQ(runtime_has_static_entry(0x03000100, 0), 0);
  // Cartridge code is not live code: the table still applies.
  EXPECT_EQ(runtime_has_static_entry(0x08000300, 0), 1);
  EXPECT_EQ(hook_calls.size(), 1u) << "the work-RAM hook only sees 0x02/0x03 addresses";
}

TEST_F(DispatchTest, HooksThatRunTheCodeEndResolution) {
  g_runtime_force_interp_hook = [](uint32_t pc, int thumb) {
    // The hook gets the address without bit 0 and the state as a separate argument, so 0x08000501
    // arrives as 0x08000500 with thumb 1.
    return pc == 0x08000500 && thumb == 1 ? 1 : 0;
  };
  set_thumb(true);
  // A claimed address goes to the interpreter bridge, which needs a machine.
  EXPECT_DEATH(velantric::dispatch_resolve(0x08000501),
               "bridge interpret for pc=0x08000500 with no active bus");
  EXPECT_NE(velantric::dispatch_resolve(0x08000540), nullptr) << "hook declined: table used";

  clean();
  // Returning 1 means the hook has run the code. A static row for 0x03000100 exists, so the null
  // result shows that the hook is asked before the table.
  g_runtime_ram_dispatch_hook = [](uint32_t pc, int) { return pc == 0x03000100 ? 1 : 0; };
  EXPECT_EQ(velantric::dispatch_resolve(0x03000100), nullptr);
  EXPECT_TRUE(executed().empty());
}

TEST_F(DispatchTest, DispatchAndExchangeAreTraced) {
  g_runtime_trace_enabled = 1;
  runtime_trace_reset();
  g_runtime_trace_enabled = 1;
  set_thumb(false);
  runtime_call_push_return(kBaseReturn);
  g_cpu.R[14] = kBaseReturn;
  runtime_dispatch_with_exchange(0x08000901);
  RuntimeTraceEntry records[8];
  const uint32_t n = runtime_trace_copy_recent(records, 8);
  // At least three, since the function that is run adds its own return event after these.
  ASSERT_GE(n, 3u);
  // push of the base return, then the exchange, then the dispatch.
  EXPECT_EQ(records[1].kind, 2u);
  EXPECT_EQ(records[1].pc, 0x08000900u);
  EXPECT_EQ(records[1].target, 0x08000901u);
  EXPECT_EQ(records[2].kind, 1u);
  EXPECT_EQ(records[2].pc, 0x08000900u);
  EXPECT_EQ(records[2].target, 0x08000901u);
  EXPECT_NE(records[2].cpsr & kFlagT, 0u) << "the state is switched before dispatch";
  g_runtime_trace_enabled = 0;
}

TEST_F(DispatchTest, StaticEntryQuery) {
  struct Case {
    uint32_t addr;
    int thumb;
    int expected;
  };
  // Bit 0 of the address is ignored and the second argument picks the state, so 0x08000301 with 0
  // is found. 0x00004100 must not wrap onto the BIOS row at 0x00000100.
  const Case cases[] = {
      {0x08000300, 0, 1}, {0x08000308, 0, 1}, {0x08000301, 0, 1}, {0x08000300, 1, 0},
      {0x08000504, 1, 1}, {0x08000504, 0, 0}, {0x08000310, 0, 0}, {0x00000100, 0, 1},
      {0x00004100, 0, 0}, {0x08000900, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_has_static_entry(c.addr, c.thumb), c.expected)
        << std::hex << c.addr << " thumb=" << c.thumb;
  }
}

TEST_F(DispatchTest, SessionInterpreterFallbackFromEnvironment) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  // Unset, empty or starting with "0" means off, so "01" is off; other text such as "yes" is on.
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false},
                        {"01", false},    {"1", true}, {"yes", true}};
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      setenv("VELANTRIC_SESSION_INTERPRETER", c.value, 1);
    } else {
      unsetenv("VELANTRIC_SESSION_INTERPRETER");
    }
    // -1 means undecided, so the next query reads the environment again.
    g_session_interpreter = -1;
    EXPECT_EQ(velantric::session_interpreter_fallback(), c.on) << (c.value ? c.value : "(unset)");
  }
  setenv("VELANTRIC_SESSION_INTERPRETER", "1", 1);
  runtime_set_session_interpreter_fallback(0);
  EXPECT_FALSE(velantric::session_interpreter_fallback()) << "the override wins";
  unsetenv("VELANTRIC_SESSION_INTERPRETER");
  runtime_set_session_interpreter_fallback(1);
  EXPECT_TRUE(velantric::session_interpreter_fallback());
  g_session_interpreter = -1;
}

// The lookup cache, on small tables of its own.
void fn_a() {}
void fn_b() {}

// Has to match the cache's own slot index, or the collision test below no longer provokes
// collisions. For 0x08200000 it gives 0x000 ^ 0x200 = 0x200, and 0x201 for Thumb, so the two
// states of one address use different slots.
uint32_t slot_of(uint32_t pc, uint32_t thumb) {
  return (((pc >> 1) ^ (pc >> 12)) & 0xFFF) ^ thumb;
}

TEST(DispatchLookupCache, HitsNeedTheSameTableAddressAndState) {
  // Static, because the cache can still refer to these rows after the test returns.
  static const DispatchEntry table_a[] = {{0x08100000, 0, 0, fn_a}, {0x08100000, 1, 0, fn_b}};
  static const DispatchEntry table_b[] = {{0x08100000, 0, 0, fn_b}};

  const DispatchEntry* arm = velantric::lookup_in(table_a, 2, 0x08100000, 0);
  const DispatchEntry* thumb = velantric::lookup_in(table_a, 2, 0x08100000, 1);
  ASSERT_EQ(arm, &table_a[0]);
  ASSERT_EQ(thumb, &table_a[1]);
  // A hit is answered from the cache: even a zero-length search finds it.
  EXPECT_EQ(velantric::lookup_in(table_a, 0, 0x08100000, 0), &table_a[0]);
  EXPECT_EQ(velantric::lookup_in(table_a, 0, 0x08100000, 1), &table_a[1]);
  // The slot names its table: another table at the same address searches afresh.
  EXPECT_EQ(velantric::lookup_in(table_b, 1, 0x08100000, 0), &table_b[0]);
  // The Thumb slot still holds the row of table_a, and taking it here would give fn_b's row from
  // the wrong table.
  EXPECT_EQ(velantric::lookup_in(table_b, 1, 0x08100000, 1), nullptr);
}

TEST(DispatchLookupCache, CollidingAddressesAndMissesKeepTheirAnswers) {
  // The search finds the next even addresses sharing slot 0x200: pc2 is 0x08202004 (0x002 ^ 0x202)
  // and missing is 0x08204008 (0x004 ^ 0x204).
  const uint32_t pc1 = 0x08200000;
  uint32_t pc2 = pc1 + 2;
  while (slot_of(pc2, 0) != slot_of(pc1, 0)) pc2 += 2;
  const uint32_t missing = [&] {
    uint32_t pc = pc2 + 2;
    while (slot_of(pc, 0) != slot_of(pc1, 0)) pc += 2;
    return pc;
  }();
  static DispatchEntry table[2];
  table[0] = {pc1, 0, 0, fn_a};
  table[1] = {pc2, 0, 0, fn_b};

  EXPECT_EQ(velantric::lookup_in(table, 2, pc1, 0), &table[0]);
  // Takes over the shared slot, so the next lookup of pc1 has to search the table again and refill
  // it.
  EXPECT_EQ(velantric::lookup_in(table, 2, pc2, 0), &table[1]);
  EXPECT_EQ(velantric::lookup_in(table, 2, pc1, 0), &table[0]);
  EXPECT_EQ(velantric::lookup_in(table, 2, missing, 0), nullptr);
  EXPECT_EQ(velantric::lookup_in(table, 0, pc1, 0), &table[0]) << "a miss leaves the slot alone";
}

}  // namespace
