// The translator's features on a small fixture image translated at build
// time and linked into this program: the mod-hook check in the prologues of
// the configured hookable entries (and only there), the names of jump-table
// cases, the idle-loop back-edges the translated loops report, and the
// translator's configuration and summary of counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../bridge/bridge_machine.h"
#include "../sched/sched_rig.h"
#include "fixture_layout.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/guest_symbols.h"
#include "runtime/idle_elision.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/miss_registry.h"
#include "runtime/scheduler.h"
#include "selfheal/body_emitter.h"
#include "translator.h"

// The hookable ARM function, and the translated cases of the two tables by
// the names the translator gives them; the program does not link unless
// those names exist.
extern "C" void gf_afunc_08000100(void);
extern "C" void gf_autojt_08000400_00(void);
extern "C" void gf_autojt_08000400_01(void);
extern "C" void gf_autojt_08000720_00(void);
extern "C" void gf_autojt_08000720_01(void);

namespace {

using namespace feat_fixture;

struct HookCall {
  uint32_t address;
  int thumb;
  bool operator==(const HookCall& o) const { return address == o.address && thumb == o.thumb; }
};

std::vector<HookCall> g_hook_calls;
uint32_t g_handled_entry = 0;  // the entry the test hook replaces; 0: none
uint32_t g_continue_at = 0;    // where the hook continues; 0: the return address

}  // namespace

// Stands in for the mod system's hook registry: records every offer and, for
// the one entry it replaces, does the function's work (r0 = 0x55) and leaves
// R15 at the return address the way a real hook returns to the caller.
extern "C" int gba_mod_function_entry(uint32_t address, int thumb, ArmCpuState* cpu) {
  g_hook_calls.push_back({address, thumb});
  if (cpu == nullptr || address != g_handled_entry) return 0;
  cpu->R[0] = 0x55;
  cpu->R[15] = g_continue_at != 0 ? g_continue_at : cpu->R[14] & ~1u;
  return 1;
}

namespace {

constexpr uint32_t kBaseReturn = 0x08000FF0;  // the test's own "call" returns here

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class TranslatedFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<bridge_test::Machine>(read_bytes(FEAT_FIXTURE_IMAGE));
    ASSERT_EQ(machine_->rom.size(), kImageBytes) << FEAT_FIXTURE_IMAGE;
    g_hook_calls.clear();
    g_handled_entry = 0;
    g_continue_at = 0;
    g_runtime_resume_pc = 0;
    velantric::idle_sites_clear();
  }
  void TearDown() override {
    velantric::idle_sites_clear();
    velantric::idle_elision_set_enabled(true);
    machine_.reset();
  }

  // Enters guest code at `address` the way a guest call does, so the code's
  // final return ends the run; r0 afterwards.
  static uint32_t call(uint32_t address, bool thumb, uint32_t r0 = 0) {
    g_cpu.R[0] = r0;
    g_cpu.cpsr = thumb ? (g_cpu.cpsr | 0x20u) : (g_cpu.cpsr & ~0x20u);
    runtime_call_push_return(kBaseReturn);
    g_cpu.R[14] = kBaseReturn | (thumb ? 1u : 0u);
    g_cpu.R[15] = address;
    runtime_dispatch(address);
    EXPECT_EQ(g_cpu.R[15], kBaseReturn) << std::hex << address;
    EXPECT_EQ(runtime_call_stack_depth(), 0u) << std::hex << address;
    return g_cpu.R[0];
  }

  std::unique_ptr<bridge_test::Machine> machine_;
};

TEST_F(TranslatedFixture, OnlyHookableEntriesOfferTheHookAndAHandledHookReturnsToTheCaller) {
  struct Case {
    const char* what;
    uint32_t entry;
    bool thumb;
    uint32_t handled;  // entry the hook replaces, 0: none
    uint32_t r0;
    std::vector<HookCall> offers;
  };
  const Case cases[] = {
      // The caller is not hookable; its callee is, and is offered with ARM state.
      {"callee runs", kCaller, false, 0, 0x11, {{kHookedArm, 0}}},
      // Replaced: the hook's r0, then the call site continues after the BL.
      {"callee replaced", kCaller, false, kHookedArm, 0x56, {{kHookedArm, 0}}},
      {"thumb entry runs", kHookedThumb, true, 0, 0x30, {{kHookedThumb, 1}}},
      {"thumb entry replaced", kHookedThumb, true, kHookedThumb, 0x55, {{kHookedThumb, 1}}},
      // A hook for another entry never sees a function without the check.
      {"plain function", kPlainArm, false, kPlainArm, 0x20, {}},
      // Running on into a hookable entry inside another function offers it
      // there too, as the interpreter does at every instruction.
      {"run on into entry", kFallInto, false, 0, 0x71, {{kHookedInner, 0}}},
      {"run on into replaced entry", kFallInto, false, kHookedInner, 0x55, {{kHookedInner, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_hook_calls.clear();
    g_handled_entry = c.handled;
    EXPECT_EQ(call(c.entry, c.thumb), c.r0);
    EXPECT_EQ(g_hook_calls, c.offers);
  }
}

// The hook belongs to entering the function: resuming at an instruction
// inside it skips the check, and a stale resume address of another function
// is dropped with the hook still offered.
TEST_F(TranslatedFixture, ResumedEntrySkipsTheHookAndAForeignResumeAddressDoesNot) {
  g_handled_entry = kHookedArm;
  // Resumed at the BX LR after the entry: r0 stays as it was.
  EXPECT_EQ(call(kHookedArm + 4, false, 7), 7u);
  EXPECT_TRUE(g_hook_calls.empty());

  g_hook_calls.clear();
  g_cpu.R[0] = 0;
  g_cpu.cpsr &= ~0x20u;
  runtime_call_push_return(kBaseReturn);
  g_cpu.R[14] = kBaseReturn;
  g_cpu.R[15] = kHookedArm;
  g_runtime_resume_pc = kPlainArm + 4;  // a label of another function
  gf_afunc_08000100();
  EXPECT_EQ(g_runtime_resume_pc, 0u);
  EXPECT_EQ(g_hook_calls, (std::vector<HookCall>{{kHookedArm, 0}}));
  EXPECT_EQ(g_cpu.R[0], 0x55u);
  EXPECT_EQ(g_cpu.R[15], kBaseReturn);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

// A hook that continues somewhere other than the return address still ends
// the function; its caller sees R15 away from its return address, drops its
// own shadow entry and returns too, leaving R15 for the runtime to dispatch.
TEST_F(TranslatedFixture, HandledHookThatContinuesElsewhereUnwindsTheCaller) {
  g_handled_entry = kHookedArm;
  g_continue_at = kPlainArm;
  g_cpu.R[0] = 0;
  g_cpu.cpsr &= ~0x20u;
  runtime_call_push_return(kBaseReturn);
  g_cpu.R[14] = kBaseReturn;
  g_cpu.R[15] = kCaller;
  runtime_dispatch(kCaller);
  EXPECT_EQ(g_cpu.R[15], kPlainArm);
  EXPECT_EQ(g_cpu.R[0], 0x55u);               // the caller did not run on after its call
  ASSERT_EQ(runtime_call_stack_depth(), 1u);  // only the test's own return is left
  EXPECT_EQ(runtime_call_stack_data()[0], kBaseReturn);
  EXPECT_EQ(g_hook_calls, (std::vector<HookCall>{{kHookedArm, 0}}));
}

TEST_F(TranslatedFixture, JumpTableCasesCarryTheTableAndCaseInTheirNames) {
  struct Case {
    uint32_t entry;
    bool thumb;
    RuntimeTranslatedFn fn;
    const char* name;
  };
  const Case cases[] = {
      {kConfiguredCase0, false, gf_autojt_08000400_00, "gf_autojt_08000400_00"},
      {kConfiguredCase1, true, gf_autojt_08000400_01, "gf_autojt_08000400_01"},
      {kRecoveredCase0, true, gf_autojt_08000720_00, "gf_autojt_08000720_00"},
      {kRecoveredCase1, true, gf_autojt_08000720_01, "gf_autojt_08000720_01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DispatchEntry* row = nullptr;
    for (uint32_t i = 0; i < kDispatchTableLen; ++i) {
      const DispatchEntry& r = kDispatchTable[i];
      if (r.pc == c.entry && r.thumb == (c.thumb ? 1 : 0) && r.interior == 0) row = &r;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->fn, c.fn);
    uint32_t offset = 1;
    const char* symbol = gba_symbol_lookup(c.entry, &offset);
    ASSERT_NE(symbol, nullptr);
    EXPECT_STREQ(symbol, c.name);
    EXPECT_EQ(offset, 0u);
  }
  // The switch reaches its cases through the dispatcher.
  EXPECT_EQ(call(kSwitch, false, 0), 0x81u);
  EXPECT_EQ(call(kSwitch, false, 1), 0x82u);
  EXPECT_EQ(call(kSwitch, false, 2), 0u);
}

TEST_F(TranslatedFixture, LoopsWithoutStoresReportTheirBackEdgesToIdleElision) {
  struct Case {
    const char* what;
    uint32_t entry;
    bool elision;
    size_t sites;  // loop sites the elision learned
  };
  const Case cases[] = {
      {"countdown", kCountdown, true, 1},
      {"countdown, elision off", kCountdown, false, 0},
      {"loop with a store", kStoreLoop, true, 0},
  };
  uint64_t countdown_cycles = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velantric::idle_sites_clear();
    velantric::idle_elision_set_enabled(c.elision);
    g_cpu.R[1] = 0x03000000;  // where the store loop writes
    const uint64_t before = g_runtime_cycles;
    EXPECT_EQ(call(c.entry, false, 5), 0u);
    EXPECT_EQ(velantric::idle_site_count(), c.sites);
    // The loop's registers change every iteration: nothing is ever skipped,
    // so the cycle count is the same with elision on and off.
    if (c.entry == kCountdown) {
      const uint64_t spent = g_runtime_cycles - before;
      if (countdown_cycles != 0) {
        EXPECT_EQ(spent, countdown_cycles);
      }
      countdown_cycles = spent;
    }
  }
}

// A timer interrupt falls at every point of a loop whose straight runs hold
// multiplies of changing cost and a load and end in branches, over functions that jump
// to each other inside one host function: the translated loop takes every
// interrupt after the same instruction as the interpreter, stepped one
// instruction at a time, and ends with the same registers and cycles.
TEST_F(TranslatedFixture, InterruptsInsideRunsWithMultipliesAndBranchesMatchTheInterpreter) {
  struct Outcome {
    uint32_t r0, r8, r9, r10, cpsr;
    uint64_t cycles;
  };
  const std::vector<uint8_t> image = read_bytes(FEAT_FIXTURE_IMAGE);
  constexpr uint32_t kIterations = 24;
  const auto run = [&](uint32_t period, bool translated) {
    machine_.reset();
    sched_test::reset_runtime_state();
    machine_ = std::make_unique<bridge_test::Machine>(image);
    // The interrupt handler counts (r9), sums (r8) and keeps the last (r10)
    // return address, acknowledges timer 0 and returns.
    machine_->put(0x18, {0xE2899001,    // add r9, r9, #1
                         0xE088800E,    // add r8, r8, lr
                         0xE1A0A00E,    // mov r10, lr
                         0xE3A0C301,    // mov r12, #0x04000000
                         0xE28CCF80,    // add r12, r12, #0x200
                         0xE3A0B008,    // mov r11, #8
                         0xE1CCB0B2,    // strh r11, [r12, #2]
                         0xE25EF004});  // subs pc, lr, #4
    g_pending_cycles = 0;
    velantric::recompute_event_budget(machine_->bus, &machine_->ppu);
    bus_write_u32(g_cpu.R[13], 0x01020304);  // what the loop loads from the stack
    bus_write_u16(0x04000200, 0x0008);       // IE: timer 0
    bus_write_u16(0x04000208, 1);       // IME
    bus_write_u16(0x04000100, static_cast<uint16_t>(0x10000u - period));
    bus_write_u16(0x04000102, 0x00C0);  // timer 0 on, interrupt on overflow
    const uint64_t start = g_runtime_cycles;
    if (translated) {
      call(kMulLoop, true, kIterations);
    } else {
      g_cpu.R[0] = kIterations;
      g_cpu.cpsr |= 0x20u;
      g_cpu.R[14] = kBaseReturn | 1u;
      g_cpu.R[15] = kMulLoop;
      for (int steps = 0; g_cpu.R[15] != kBaseReturn && steps < 100000; ++steps) {
        runtime_force_interp_step();
      }
      EXPECT_EQ(g_cpu.R[15], kBaseReturn);
    }
    return Outcome{g_cpu.R[0], g_cpu.R[8], g_cpu.R[9], g_cpu.R[10], g_cpu.cpsr,
                   g_runtime_cycles - start};
  };
  for (uint32_t period = 90; period < 150; ++period) {
    SCOPED_TRACE("timer period " + std::to_string(period));
    const Outcome want = run(period, false);
    const Outcome got = run(period, true);
    EXPECT_GT(want.r9, 4u);
    EXPECT_EQ(got.r0, want.r0);
    EXPECT_EQ(got.r9, want.r9);
    EXPECT_EQ(got.r8, want.r8);
    EXPECT_EQ(got.r10, want.r10);
    EXPECT_EQ(got.cpsr, want.cpsr);
    EXPECT_EQ(got.cycles, want.cycles);
  }
  machine_.reset();
  sched_test::reset_runtime_state();
}

// The translator run over the same image and configuration, as the build
// runs it: the configuration's hookable entries, and the summary's counts.
TEST(TranslatorFeatures, SummaryCountsTheFeaturesOfTheFixture) {
  namespace fs = std::filesystem;
  const fs::path out = fs::path(VASK_BINARY_DIR) / "tests" / "translator_features" / "summary_run";
  fs::remove_all(out);
  fs::create_directories(out);
  velantric::codegen::TranslateRequest request;
  request.image_path = FEAT_FIXTURE_IMAGE;
  request.config_path = FEAT_FIXTURE_CONFIG;
  request.out_dir = out.string();
  request.parts = 1;
  velantric::codegen::TranslateSummary s;
  std::string error;
  ASSERT_TRUE(velantric::codegen::translate_image(request, &s, &error)) << error;
  EXPECT_EQ(s.hookable, 3u);
  EXPECT_EQ(s.jump_table_cases, 4u);
  EXPECT_EQ(s.idle_backedges, 1u);  // the countdown; the store loop is not idle
  EXPECT_EQ(s.entry_rows + s.interior_rows, s.dispatch_rows);
  EXPECT_EQ(s.entry_rows, s.functions);
  EXPECT_EQ(s.arm_functions + s.thumb_functions, s.functions);
  const std::string line = velantric::codegen::format_summary("fixture.gba", s, 1);
  for (const char* part : {"3 hookable entries", "4 jump-table cases", "1 idle-loop back-edges",
                           " interior)", "1 parts\n"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  // The hook check sits in the prologue, before the entry observer.
  std::ifstream in(out / "translated_part_0.cpp");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t hook = text.find("gba_mod_function_entry(0x08000100u, 0u, &g_cpu)");
  const size_t observer = text.find("g_runtime_fn_entry_hook(0x08000100u)");
  ASSERT_NE(hook, std::string::npos);
  ASSERT_NE(observer, std::string::npos);
  EXPECT_LT(hook, observer);
  EXPECT_NE(text.find("gba_mod_function_entry(0x08000300u, 1u, &g_cpu)"), std::string::npos);
  EXPECT_EQ(text.find("gba_mod_function_entry(0x08000200u"), std::string::npos);
}

// A function whose code runs on over another function's hookable entry
// checks the hook there too; the function's own entry is checked once, in
// the prologue, and the self-heal form (own key only) has no inner check.
TEST(TranslatorFeatures, HookableEntryInsideAnotherFunctionIsCheckedWhereItIsReached) {
  const std::vector<uint8_t> image = read_bytes(FEAT_FIXTURE_IMAGE);
  ASSERT_EQ(image.size(), kImageBytes);
  velantric::Function f;
  f.entry = kFallInto;
  f.mode = velantric::CpuMode::ARM;
  f.end = kHookedInner + 8;
  const std::string inner = "gba_mod_function_entry(0x08000C04u, 0u, &g_cpu)";
  const std::string own = "gba_mod_function_entry(0x08000C00u, 0u, &g_cpu)";
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::unordered_set<uint64_t> both = {velantric::finder_seed_key(kFallInto, f.mode),
                                             velantric::finder_seed_key(kHookedInner, f.mode)};
  const std::string text = velantric::emit_function_body_str(f, image.data(), image.size(), kBase,
                                                             {}, nullptr, &both, false);
  EXPECT_EQ(count(text, own), 1u);
  EXPECT_EQ(count(text, inner), 1u);
  // Checked before the instruction at the inner entry runs.
  EXPECT_LT(text.find(inner), text.find("/* 08000C04"));
  EXPECT_GT(text.find(inner), text.find("/* 08000C00"));
  const std::unordered_set<uint64_t> own_only = {velantric::finder_seed_key(kFallInto, f.mode)};
  const std::string heal = velantric::emit_function_body_str(f, image.data(), image.size(), kBase,
                                                             {}, nullptr, &own_only, false);
  EXPECT_EQ(count(heal, inner), 0u);
  EXPECT_EQ(count(heal, own), 1u);
}

// The miss registry's proposal is written for a person to merge into the
// translator's configuration: the translator reads it back as the entries
// that were missed, each in the instruction set of its miss, the rows of a
// jump-table candidate run included.
TEST(TranslatorFeatures, MissProposalReadsBackAsTheMissedEntries) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VASK_BINARY_DIR) / "tests" / "translator_features" / "proposal";
  fs::create_directories(dir);
  const std::string path = (dir / "misses.toml.frag").string();
  fs::remove(path);
  struct Miss {
    uint32_t pc;
    bool thumb;
  };
  // Three close Thumb misses (a candidate run) and one ARM miss on its own.
  const Miss misses[] = {
      {0x08001000, true}, {0x08001041, true}, {0x080010C0, true}, {0x08002000, false}};
  velantric::self_heal_reset();
  velantric::self_heal_set_program_identity("FIXTURE \"#1\"", "ZFXE", nullptr);
  for (const Miss& m : misses) {
    velantric::MissRec& rec = velantric::self_heal_record(m.pc);
    rec.thumb = m.thumb;
    rec.bridged += 2;
  }
  velantric::self_heal_write_report(path.c_str());
  velantric::self_heal_reset();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  ASSERT_NE(text.find("JUMP-TABLE CANDIDATE: 3 consecutive thumb misses"), std::string::npos)
      << text;
  velantric::codegen::TranslatorConfig config;
  std::string error;
  ASSERT_TRUE(velantric::codegen::parse_config(text, &config, &error)) << error;
  ASSERT_EQ(config.extra_funcs.size(), std::size(misses));
  for (size_t i = 0; i < std::size(misses); ++i) {
    EXPECT_EQ(config.extra_funcs[i].address, misses[i].pc & ~1u) << i;
    EXPECT_EQ(config.extra_funcs[i].mode,
              misses[i].thumb ? velantric::CpuMode::Thumb : velantric::CpuMode::ARM)
        << i;
  }
  EXPECT_TRUE(config.jump_tables.empty());  // only proposed in a comment
}

// Naming of table cases: a symbol name wins over the table's name, holes are
// no cases, a forced entries mode decides which function a word names, and
// a function two tables reach takes the lower table's name.
TEST(TranslatorFeatures, TableCaseNamesYieldToSymbolsAndFollowTheEntriesMode) {
  using velantric::CpuMode;
  using velantric::codegen::CodeTable;
  const auto fn = [](uint32_t entry, CpuMode mode) {
    velantric::Function f;
    f.entry = entry;
    f.mode = mode;
    f.end = entry + 4;
    return f;
  };
  const std::vector<velantric::Function> functions = {
      fn(0x08000100, CpuMode::ARM),    // case 0 of 0x08002000, also a symbol
      fn(0x08000200, CpuMode::Thumb),  // case 2 of 0x08002000 (case 1 is a hole)
      fn(0x08000300, CpuMode::Thumb),  // case 0 of 0x08003000, forced Thumb
      fn(0x08000300, CpuMode::ARM),    // not a case: the word is taken as Thumb
      fn(0x08000400, CpuMode::Thumb),  // case 1 of 0x08003000, case 3 of 0x08002000
  };
  const std::vector<CodeTable> tables = {
      {0x08003000, 4, 2, "thumb", {0x08000300, 0x08000400}},
      {0x08002000, 4, 4, "auto", {0x08000100, 0, 0x08000201, 0x08000401}},
  };
  const std::vector<velantric::codegen::SymbolEntry> symbols = {{0x08000100, 0, "dispatch_a"}};
  const std::vector<std::string> names =
      velantric::codegen::function_names(functions, symbols, tables);
  const std::vector<std::string> expected = {"gf_dispatch_a", "gf_autojt_08002000_02",
                                             "gf_autojt_08003000_00", "gf_afunc_08000300",
                                             "gf_autojt_08002000_03"};
  EXPECT_EQ(names, expected);
}

TEST(TranslatorFeatures, ReadsHookableEntries) {
  using velantric::CpuMode;
  struct Case {
    const char* text;
    uint32_t address;
    CpuMode mode;
  };
  const Case cases[] = {
      {"[[hookable]]\naddr = 0x08000100\nmode = \"arm\"\n", 0x08000100, CpuMode::ARM},
      {"[[hookable]] addr = 0x08000301\n", 0x08000300, CpuMode::Thumb},  // bit 0: Thumb
      {"[[hookable]] addr = 0x08000300 mode = \"thumb\"\n", 0x08000300, CpuMode::Thumb},
      // A given mode wins over bit 0; the address keeps bit 0 clear.
      {"[[hookable]] addr = 0x08000301 mode = \"arm\"\n[x]\n", 0x08000300, CpuMode::ARM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    velantric::codegen::TranslatorConfig config;
    std::string error;
    ASSERT_TRUE(velantric::codegen::parse_config(c.text, &config, &error)) << error;
    ASSERT_EQ(config.hookable.size(), 1u);
    EXPECT_EQ(config.hookable[0].address, c.address);
    EXPECT_EQ(config.hookable[0].mode, c.mode);
  }
  for (const char* bad :
       {"[[hookable]]\nmode = \"arm\"\n", "[[hookable]] addr = 0x08000100 mode = \"x\"\n",
        "[[hookable]] addr = zz\n"}) {
    velantric::codegen::TranslatorConfig config;
    std::string error;
    EXPECT_FALSE(velantric::codegen::parse_config(bad, &config, &error)) << bad;
    EXPECT_NE(error.find("line"), std::string::npos) << bad;
  }
}

}  // namespace
