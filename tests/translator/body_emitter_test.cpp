// The function body emitter: body layout (resume switch, braces, range
// tails), the pre-scan's idle back-edges and return sites, and the link
// register scan that turns calls into jumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selfheal/body_emitter.h"

namespace {

using velantric::CpuMode;
using velantric::Function;

constexpr uint32_t kBase = 0x08000000u;

std::vector<uint8_t> arm_image(const std::vector<uint32_t>& words, size_t size = 0x200) {
  std::vector<uint8_t> img(std::max(size, words.size() * 4), 0);
  for (size_t i = 0; i < words.size(); ++i) {
    for (int b = 0; b < 4; ++b) img[i * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  }
  return img;
}

Function arm_fn(uint32_t entry, uint32_t end, bool labelled) {
  Function f;
  f.entry = entry;
  f.mode = CpuMode::ARM;
  f.end = end;
  if (labelled) {
    for (uint32_t a = entry + 4; a < end; a += 4) f.labels.push_back(a);
  }
  return f;
}

std::string body(const Function& f, const std::vector<uint8_t>& img) {
  return velantric::emit_function_body_str(f, img.data(), img.size(), kBase, {}, nullptr, nullptr,
                                           false);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(BodyEmitter, LabelsBringResumeSwitchAndBraces) {
  const std::vector<uint8_t> img = arm_image({0xE3A00001, 0xE3A01002, 0xE12FFF1E});
  const std::string plain = body(arm_fn(kBase, kBase + 12, false), img);
  EXPECT_EQ(plain.find("g_runtime_resume_pc"), std::string::npos);
  // Without labels only the usual frames of the run are blocks of their own
  // (the run's step path jumps between them).
  EXPECT_EQ(count(plain, "    {\n"), 2u);
  EXPECT_NE(plain.find("if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);"),
            std::string::npos);

  const std::string labelled = body(arm_fn(kBase, kBase + 12, true), img);
  EXPECT_NE(labelled.find("case 0x08000004u: goto L_08000004;"), std::string::npos);
  EXPECT_NE(labelled.find("case 0x08000008u: goto L_08000008;"), std::string::npos);
  EXPECT_EQ(count(labelled, "    {\n"), 3u);
  EXPECT_NE(labelled.find("L_08000004:\n    /* 08000004"), std::string::npos);
  EXPECT_NE(labelled.find("/* fall-through to 0x0800000C */"), std::string::npos);
}

TEST(BodyEmitter, TouchingBlocksShareATailAndAGapGetsItsOwn) {
  const std::vector<uint8_t> img = arm_image({0xE3A00001, 0xE3A00002, 0xE3A00003, 0xE3A00004,
                                              0xE3A00005});
  Function touching = arm_fn(kBase, kBase + 8, false);
  touching.blocks = {{kBase + 8, kBase + 12}};
  const std::string one = body(touching, img);
  EXPECT_EQ(count(one, "fall-through"), 1u);
  EXPECT_NE(one.find("fall-through to 0x0800000C"), std::string::npos);

  Function gap = arm_fn(kBase, kBase + 8, false);
  gap.blocks = {{kBase + 12, kBase + 20}};
  const std::string two = body(gap, img);
  EXPECT_EQ(count(two, "fall-through"), 2u);
  EXPECT_NE(two.find("fall-through to 0x08000008"), std::string::npos);
  EXPECT_NE(two.find("fall-through to 0x08000014"), std::string::npos);
}

TEST(BodyEmitter, IdleBackEdgeOnlyForSideEffectFreeLoops) {
  // LDR r0,[r1] / CMP r0,#0 / BNE 0x08000000
  const std::string idle = body(arm_fn(kBase, kBase + 12, false),
                                arm_image({0xE5910000, 0xE3500000, 0x1AFFFFFC}));
  EXPECT_NE(idle.find("runtime_idle_backedge(0x08000000u)"), std::string::npos);
  EXPECT_NE(idle.find("L_08000000:"), std::string::npos);
  // STR r0,[r1] / CMP r0,#0 / BNE 0x08000000
  const std::string busy = body(arm_fn(kBase, kBase + 12, false),
                                arm_image({0xE5810000, 0xE3500000, 0x1AFFFFFC}));
  EXPECT_EQ(busy.find("runtime_idle_backedge"), std::string::npos);
  EXPECT_NE(busy.find("goto L_08000000;"), std::string::npos);
}

TEST(BodyEmitter, ReturnSitesFollowTheEntryLinkValue) {
  const char* const kReturn = "if (runtime_call_should_return(g_cpu.R[15])) return;";
  struct Case {
    std::vector<uint32_t> code;
    size_t returns;
    const char* what;
  };
  const Case cases[] = {
      {{0xE1A0400E, 0xE12FFF14}, 1, "MOV r4, lr / BX r4"},
      {{0xE1A0400E, 0xE1A04001, 0xE12FFF14}, 0, "MOV r4, lr / MOV r4, r1 / BX r4"},
      {{0xE8BD0008, 0xE12FFF13}, 1, "POP {r3} / BX r3"},
      {{0xE8BD0008, 0xE3A00000, 0xE12FFF13}, 0, "POP {r3} / MOV r0, #0 / BX r3"},
  };
  for (const Case& c : cases) {
    const uint32_t end = kBase + static_cast<uint32_t>(c.code.size() * 4);
    EXPECT_EQ(count(body(arm_fn(kBase, end, false), arm_image(c.code)), kReturn), c.returns)
        << c.what;
  }
}

TEST(BodyEmitter, LinkRegisterScan) {
  struct Case {
    std::vector<uint32_t> callee;  // at 0x08000100
    bool dead;
    const char* what;
  };
  const Case cases[] = {
      {{0xE92D4000, 0xE3A00001}, false, "PUSH {lr} first"},
      {{0xEB00003E}, true, "an unconditional BL first"},
      {{0xE3A0E000, 0xE12FFF1E}, true, "MOV lr, #0 first"},
      {{0xE3A00001, 0xE12FFF1E}, false, "BX lr reads it"},
      {{0x0A000000, 0xE3A0E000, 0xE3A0E000}, true, "both arms of BEQ write it"},
      {{0x0A000001, 0xE3A0E000, 0xE3A0E000, 0xE12FFF1E}, false, "one arm of BEQ reads it"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words(0x40, 0xE1A00000);  // NOP filler up to 0x08000100
    words.insert(words.end(), c.callee.begin(), c.callee.end());
    const std::vector<uint8_t> img = arm_image(words, 0x400);
    EXPECT_EQ(velantric::link_register_dead_at(img.data(), img.size(), kBase, kBase + 0x100, false),
              c.dead)
        << c.what;
  }
  const std::vector<uint8_t> img = arm_image({0xEB00003E});
  EXPECT_FALSE(velantric::link_register_dead_at(nullptr, 0, kBase, kBase, false));
  EXPECT_FALSE(velantric::link_register_dead_at(img.data(), img.size(), kBase, 0x03000000, false));
}

TEST(BodyEmitter, CallToTheNextInstructionIsNeverAJump) {
  // BL 0x08000004 / MOV lr, #0: the callee writes lr, yet the call stays a call.
  const std::string text =
      body(arm_fn(kBase, kBase + 8, false), arm_image({0xEB000000, 0xE3A0E000}));
  EXPECT_NE(text.find("g_cpu.R[14] = 0x08000004u;"), std::string::npos);
  EXPECT_EQ(text.find("goto L_08000004"), std::string::npos);
}

}  // namespace

// A straight run of data-processing instructions gets one up-front test and
// one charge on its quick path, and the usual per-instruction path beside it;
// a load whose address an earlier member changes, register-specified shifts
// and loop heads end a run, and a resume point inside a run enters the usual
// path.
TEST(BodyEmitter, StraightRunsCheckAndChargeOnce) {
  const char* const kRun3 =
      "runtime_straight_run_quiet(3u * (1u + (uint32_t)g_runtime_waits.s32[8]))";
  // MOV r0,#1 / ADD r1,r0,#2 / SUB r2,r1,r0 / LDR r3,[r1] / MOV r4,#0 /
  // MOV r5,r1,LSL r2 / BX lr
  const std::vector<uint8_t> img = arm_image(
      {0xE3A00001, 0xE2801002, 0xE0412000, 0xE5913000, 0xE3A04000, 0xE1A05211, 0xE12FFF1E});
  for (const bool labelled : {false, true}) {
    SCOPED_TRACE(labelled ? "labelled" : "plain");
    const std::string text = body(arm_fn(kBase, kBase + 28, labelled), img);
    // The three, then the load with the move after it.
    EXPECT_EQ(count(text, "runtime_straight_run_quiet("), 2u);
    EXPECT_NE(text.find("runtime_run_load_plain((g_cpu.R[1] + 0x00000000u))"), std::string::npos);
    const size_t quick = text.find(kRun3);
    ASSERT_NE(quick, std::string::npos);
    const size_t steps = text.find(
        "    } else if (runtime_straight_run_steppable() && g_runtime_waits.prefetch_head == 0u) "
        "{\n",
        quick);
    const size_t usual = text.find("    } else {\n", quick);
    const size_t after = text.find("/* 0800000C", usual);
    ASSERT_NE(steps, std::string::npos);
    ASSERT_NE(usual, std::string::npos);
    ASSERT_NE(after, std::string::npos);
    ASSERT_LT(steps, usual);
    const std::string quick_text = text.substr(quick, steps - quick);
    const std::string step_text = text.substr(steps, usual - steps);
    const std::string usual_text = text.substr(usual, after - usual);
    // Quick path: the three instructions, no per-instruction check or
    // fingerprint, one charge of the run's cycles that only moves the clock.
    EXPECT_EQ(count(quick_text, "runtime_should_yield()"), 0u);
    EXPECT_EQ(count(quick_text, "runtime_insn_fp()"), 0u);
    EXPECT_EQ(count(quick_text, "runtime_tick("), 0u);
    EXPECT_EQ(count(quick_text, "runtime_tick_quiet("), 1u);
    EXPECT_NE(quick_text.find("runtime_tick_quiet(_quick_cycles + 3u * (1u + "
                              "(uint32_t)g_runtime_waits.s32[8]));\n    _quick_cycles = 0u;\n"),
              std::string::npos);
    EXPECT_NE(quick_text.find("g_cpu.R[15] = 0x0800000Cu;"), std::string::npos);
    // Step path: no per-instruction check or fingerprint; each member
    // counted on its own against the budget read at the start, leaving for
    // the usual path at the next member where the devices ran; the clock
    // moves by the count before the last member takes the usual charge.
    EXPECT_EQ(count(step_text, "runtime_should_yield()"), 0u);
    EXPECT_EQ(count(step_text, "runtime_insn_fp()"), 0u);
    for (const char* part :
         {"    uint32_t _sn_08000000 = 0u;\n    int64_t _sb_08000000 = g_event_budget;\n",
          "    if (runtime_run_step_spent(&_sn_08000000, _sb_08000000, 1u + "
          "(uint32_t)g_runtime_waits.s32[8])) {\n        if (runtime_run_step_devices("
          "&_sn_08000000, &_sb_08000000, 0x08000004u)) goto U_08000004;\n    }\n",
          "&_sb_08000000, 0x08000008u)) goto U_08000008;\n",
          "    runtime_tick_quiet(_sn_08000000);\n    g_cpu.R[15] = 0x0800000Cu;\n"
          "    runtime_tick(1u + (uint32_t)g_runtime_waits.s32[8]);\n"}) {
      EXPECT_NE(step_text.find(part), std::string::npos) << part << "\n" << step_text;
    }
    EXPECT_EQ(count(step_text, "runtime_run_step_spent("), 2u);
    EXPECT_EQ(count(step_text, "runtime_tick("), 1u);
    EXPECT_NE(usual_text.find("U_08000004:\n"), std::string::npos);
    EXPECT_NE(usual_text.find("U_08000008:\n"), std::string::npos);
    EXPECT_EQ(usual_text.find("U_08000000:"), std::string::npos);
    // Usual path: each instruction checked, fingerprinted and charged.
    EXPECT_EQ(count(usual_text, "runtime_should_yield()"), 3u);
    EXPECT_EQ(count(usual_text, "runtime_insn_fp()"), 3u);
    EXPECT_EQ(count(usual_text, "runtime_tick(_cyc_"), 3u);
    // Every instruction outside runs keeps its own check.
    EXPECT_EQ(count(text, "runtime_should_yield()"), 7u);
    if (labelled) {
      EXPECT_NE(usual_text.find("L_08000004:\n    /* 08000004"), std::string::npos);
      EXPECT_NE(usual_text.find("L_08000008:\n    /* 08000008"), std::string::npos);
      EXPECT_EQ(quick_text.find("L_0800"), std::string::npos);
    }
  }

  // MOV r0,#1 / MOV r1,#2 / MOV r2,#3 / B 0x08000004: the loop head at
  // 0x08000004 starts the run, so the first instruction stays alone.
  const std::string loop = body(arm_fn(kBase, kBase + 16, false),
                                arm_image({0xE3A00001, 0xE3A01002, 0xE3A02003, 0xEAFFFFFC}));
  const size_t head = loop.find("L_08000004:\n    if (runtime_straight_run_quiet(2u * ");
  EXPECT_NE(head, std::string::npos);
  EXPECT_EQ(count(loop, "runtime_straight_run_quiet("), 1u);
  EXPECT_LT(loop.find("/* 08000000"), head);
}

// Code the BIOS area holds and RAM templates never form runs: the first
// always takes the whole yield check, the second rechecks its code.
TEST(BodyEmitter, NoStraightRunsInTheBiosAreaOrRamTemplates) {
  const std::vector<uint8_t> img = arm_image({0xE3A00001, 0xE3A01002, 0xE12FFF1E});
  Function bios = arm_fn(0x100, 0x10C, false);
  const std::string low = velantric::emit_function_body_str(bios, img.data(), img.size(), 0x100, {},
                                                            nullptr, nullptr, false);
  EXPECT_EQ(low.find("runtime_straight_run_quiet"), std::string::npos);
  Function ram = arm_fn(0x02000000, 0x0200000C, false);
  const std::string tpl = velantric::emit_function_body_str(ram, img.data(), img.size(), 0x02000000,
                                                            {}, nullptr, nullptr, true);
  EXPECT_EQ(tpl.find("runtime_straight_run_quiet"), std::string::npos);
  EXPECT_NE(tpl.find("runtime_should_yield()"), std::string::npos);
}

namespace {

std::vector<uint8_t> thumb_image(const std::vector<uint16_t>& halves, size_t size = 0x200) {
  std::vector<uint8_t> img(std::max(size, halves.size() * 2), 0);
  for (size_t i = 0; i < halves.size(); ++i) {
    img[i * 2] = static_cast<uint8_t>(halves[i]);
    img[i * 2 + 1] = static_cast<uint8_t>(halves[i] >> 8);
  }
  return img;
}

// The text between a run's up-front test and its step path.
std::string quick_path(const std::string& text) {
  const size_t quick = text.find("if (runtime_straight_run_quiet(");
  if (quick == std::string::npos) return std::string();
  const size_t steps = text.find("    } else if (runtime_straight_run_steppable()", quick);
  return text.substr(quick, steps - quick);
}

// The text of a run's step path, up to its usual path.
std::string step_path(const std::string& text) {
  const size_t steps = text.find("    } else if (runtime_straight_run_steppable()");
  if (steps == std::string::npos) return std::string();
  const size_t usual = text.find("    } else {\n", steps);
  return text.substr(steps, usual - steps);
}

}  // namespace

// A multiply joins a run with its largest cost in the up-front test and its
// real internal cycles in the charge; a closing branch charges the run with
// its own cycles; R15 is stored only where the run leaves, and the flags a
// later member sets again are left out.
TEST(BodyEmitter, MultipliesAndAClosingBranchJoinARun) {
  // movs r3,r2 / muls r3,r2 / asrs r3,r3,#1 / adds r1,r1,r3 / subs r0,#1 /
  // bne 0x08000000 / bx lr
  const std::vector<uint8_t> img =
      thumb_image({0x0013, 0x4353, 0x105B, 0x18C9, 0x3801, 0xD1F9, 0x4770});
  Function f;
  f.entry = kBase;
  f.mode = CpuMode::Thumb;
  f.end = kBase + 14;
  const std::string text = body(f, img);
  EXPECT_EQ(count(text, "runtime_straight_run_quiet("), 1u);
  const std::string quick = quick_path(text);
  ASSERT_FALSE(quick.empty()) << text;
  const size_t head_end = quick.find('\n');
  const std::string head = quick.substr(0, head_end);
  // Up-front: the multiply's four internal cycles at most, the branch when
  // taken (refill included), and the prefetch buffer off.
  EXPECT_NE(head.find(" + 4u"), std::string::npos) << head;
  EXPECT_NE(head.find("(3u + (uint32_t)g_runtime_waits.s16[8] + (uint32_t)g_runtime_waits.n16[8]"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("&& g_runtime_waits.prefetch_enabled == 0u"), std::string::npos) << head;
  // The charge: the members' fixed cycles, the multiply's own and the
  // branch's, taken and not taken.
  EXPECT_NE(quick.find("uint32_t _cyc_0800000A = 4u * (1u + (uint32_t)g_runtime_waits.s16[8]) + "
                       "1u * (1u + (uint32_t)g_runtime_waits.n16[8]) + _mw_08000002 + 1u + "),
            std::string::npos)
      << quick;
  EXPECT_EQ(count(quick, "runtime_tick_quiet("), 2u);
  EXPECT_EQ(count(quick, "runtime_tick("), 0u);
  EXPECT_EQ(count(quick, "runtime_should_yield()"), 0u);
  EXPECT_EQ(count(quick, "runtime_insn_fp()"), 0u);
  EXPECT_NE(quick.find("goto L_08000000;"), std::string::npos);
  // R15 only where the run leaves: the branch target or the next instruction.
  EXPECT_EQ(count(quick, "g_cpu.R[15] = "), 2u);
  EXPECT_NE(quick.find("g_cpu.R[15] = 0x08000000u;"), std::string::npos);
  EXPECT_NE(quick.find("g_cpu.R[15] = 0x0800000Cu;"), std::string::npos);
  // Only the subtraction's flags reach the branch; the usual path sets all.
  EXPECT_EQ(count(quick, "arm_set_"), 1u) << quick;
  EXPECT_NE(quick.find("arm_set_nzcv_sub"), std::string::npos);
  EXPECT_EQ(count(text, "arm_set_"), 11u);
  // Step path: the same up-front tests but the budget's, the members before
  // the branch counted one by one, the clock moved by them, then the branch
  // charged as on the quick path where the budget covers it (this loop may
  // be idle, so no entry into a quick path) and else with the usual charge
  // and jump. Its straight line sets the same flags
  // as the quick path; where the budget runs out, the devices and the usual
  // path see every flag as the members so far left it: after the multiply,
  // its N and Z (the move before it kept C, which stands in CPSR).
  const std::string steps = step_path(text);
  ASSERT_FALSE(steps.empty()) << text;
  for (const char* part :
       {"runtime_straight_run_steppable() && g_runtime_waits.prefetch_enabled == 0u",
        "    if (runtime_run_step_spent(&_sn_08000000, _sb_08000000, 1u + "
        "(uint32_t)g_runtime_waits.n16[8] + _mw_08000002)) {\n"
        "        arm_set_nz(_r_08000002);\n"
        "        if (runtime_run_step_devices(&_sn_08000000, &_sb_08000000, 0x08000004u)) goto "
        "U_08000004;\n    }\n",
        "    if (runtime_run_step_spent(&_sn_08000000, _sb_08000000, 1u + "
        "(uint32_t)g_runtime_waits.s16[8])) {\n"
        "        arm_set_nzcv_add(_rn_08000006, _op2_08000006, _r_08000006);\n"
        "        if (runtime_run_step_devices(&_sn_08000000, &_sb_08000000, 0x08000008u)) goto "
        "U_08000008;\n    }\n",
        "(uint32_t)g_runtime_waits.s16[8])) {\n        if (runtime_run_step_devices("
        "&_sn_08000000, &_sb_08000000, 0x0800000Au)) goto U_0800000A;\n    }\n",
        "    runtime_tick_quiet(_sn_08000000);\n    if (runtime_straight_run_still_quiet(0u, ",
        "goto L_08000000;"}) {
    EXPECT_NE(steps.find(part), std::string::npos) << part << "\n" << steps;
  }
  const std::pair<const char*, size_t> counts[] = {
      {"\n    arm_set_", 1}, {"        arm_set_", 4},    {"runtime_run_step_spent(", 5},
      {"runtime_tick(", 2},  {"runtime_tick_quiet(", 3}, {"goto Q_", 0},
  };
  for (const auto& [what, n] : counts) EXPECT_EQ(count(steps, what), n) << what << "\n" << steps;
  // A move that keeps C after a shift that set it, both left out: where the
  // budget runs out after the move, the shift's update comes first and the
  // move's sets N and Z only.
  // movs r3,r2 / asrs r3,r3,#1 / movs r1,r3 / adds r1,r1,r3 / subs r0,#1 /
  // bne 0x08000000 / bx lr
  const std::vector<uint8_t> keep_img =
      thumb_image({0x0013, 0x105B, 0x0019, 0x18C9, 0x3801, 0xD1F9, 0x4770});
  const std::string keep_steps = step_path(body(f, keep_img));
  EXPECT_NE(keep_steps.find("        arm_set_nzc_logic(_r_08000002, _co_08000002);\n"
                            "        arm_set_nz(_r_08000004);\n"
                            "        if (runtime_run_step_devices(&_sn_08000000, &_sb_08000000, "
                            "0x08000006u)) goto U_08000006;"),
            std::string::npos)
      << keep_steps;
  // The same for a move of an immediate, which keeps C as it reads it: its
  // update is left out on the step path too and stored as N and Z only.
  // movs r3,#0x80 / movs r1,r3 / adds r1,r1,r3 / subs r0,#1 /
  // bne 0x08000000 / bx lr
  f.end = kBase + 12;
  const std::string imm_steps =
      step_path(body(f, thumb_image({0x2380, 0x0019, 0x18C9, 0x3801, 0xD1FA, 0x4770})));
  EXPECT_NE(imm_steps.find("        arm_set_nz(_r_08000000);\n        if (runtime_run_step_devices("
                           "&_sn_08000000, &_sb_08000000, 0x08000002u)) goto U_08000002;"),
            std::string::npos)
      << imm_steps;
  EXPECT_EQ(count(imm_steps, "\n    arm_set_"), 1u) << imm_steps;
  // A run whose flag update reads CPSR (the carry of an add with carry)
  // keeps every update on its step path.
  // movs r3,r2 / adcs r1,r1,r3 / subs r0,#1 / bne 0x08000000 / bx lr
  const std::vector<uint8_t> carry_img = thumb_image({0x0013, 0x4159, 0x3801, 0xD1FB, 0x4770});
  f.end = kBase + 10;
  const std::string carry_steps = step_path(body(f, carry_img));
  ASSERT_FALSE(carry_steps.empty());
  EXPECT_EQ(count(carry_steps, "        arm_set_"), 0u) << carry_steps;
  EXPECT_EQ(count(carry_steps, "\n    arm_set_"), 3u) << carry_steps;
  // Usual path: every member checked and charged on its own.
  EXPECT_EQ(count(text, "runtime_should_yield()"), 7u);
}

// A quick path keeps the registers its members name in locals: loaded after
// its whole test where a member reads the value from before the run (a
// conditional write may keep it), stored back before its closing branch or
// at its end, so every way out leaves g_cpu as the members left it; its
// step and usual paths work on g_cpu.
TEST(BodyEmitter, QuickPathsKeepTheirRegistersInLocals) {
  // mov r2,#5 / moveq r3,#1 / add r1,r2,r3 / subs r0,r0,#1 /
  // bne 0x08000000 / bx lr
  const std::vector<uint8_t> img =
      arm_image({0xE3A02005, 0x03A03001, 0xE0821003, 0xE2500001, 0x1AFFFFFA, 0xE12FFF1E});
  const std::string text = body(arm_fn(kBase, kBase + 20, false), img);
  const std::string quick = quick_path(text);
  ASSERT_FALSE(quick.empty()) << text;
  const size_t head_end = quick.find('\n') + 1;
  const size_t members = quick.find("    /* 08000000");
  ASSERT_NE(members, std::string::npos) << quick;
  EXPECT_EQ(quick.substr(head_end, members - head_end),
            "    _gr0 = g_cpu.R[0];\n    _gr3 = g_cpu.R[3];\nQ_08000000:\n")
      << quick;
  const size_t branch = quick.find("    /* 08000010");
  ASSERT_NE(branch, std::string::npos);
  const std::string run = quick.substr(members, branch - members);
  EXPECT_EQ(count(run, "= g_cpu.R["), 0u) << run;
  EXPECT_NE(run.find("        _gr3 = "), std::string::npos) << run;
  EXPECT_NE(run.find("    g_cpu.R[0] = _gr0;\n    g_cpu.R[1] = _gr1;\n    g_cpu.R[2] = _gr2;\n"
                     "    g_cpu.R[3] = _gr3;\n"),
            std::string::npos)
      << run;
  EXPECT_EQ(count(run, "g_cpu.R["), 4u) << run;
  // Declared once, before any label.
  for (const char* decl : {"    uint32_t _gr0 = 0u;\n", "    uint32_t _gr3 = 0u;\n",
                           "    uint32_t _quick_cycles = 0u;\n"}) {
    EXPECT_EQ(count(text, decl), 1u) << decl;
    EXPECT_LT(text.find(decl), text.find("L_08000000:")) << decl;
  }
  EXPECT_EQ(count(step_path(text), "_gr"), 0u);
  // A run without a closing branch stores its registers before R15.
  // mov r2,#5 / add r1,r2,r1 / str r1,[r4] / bx lr
  const std::string open =
      quick_path(body(arm_fn(kBase, kBase + 16, false),
                      arm_image({0xE3A02005, 0xE0821001, 0xE5841000, 0xE12FFF1E})));
  EXPECT_NE(
      open.find("    g_cpu.R[1] = _gr1;\n    g_cpu.R[2] = _gr2;\n    g_cpu.R[15] = 0x08000008u;\n"
                "    runtime_tick_quiet(_quick_cycles + "),
      std::string::npos)
      << open;
}

// A jump from a quick path that was entered only with the prefetch buffer
// off leaves the buffer's test out of the next run's quick entry: nothing
// in a chain of quick paths turns the buffer on. A jumping run that did not
// ask, and the step path (the devices may have run), still ask.
TEST(BodyEmitter, ChainedQuickEntriesAskForThePrefetchBufferOnce) {
  // muls r1,r2 / adds r1,r1,r3 / str r1,[r4] / then the second run /
  // bne 0x08000000 / bx lr: the multiply needs the buffer off.
  struct Case {
    const char* second_run;
    std::vector<uint16_t> code;
    bool asks_on_the_quick_jump;
  };
  const Case cases[] = {
      {"subs r0,#1", {0x4351, 0x18C9, 0x6021, 0x3801, 0xD1FA, 0x4770}, true},
      {"muls r4,r2 / subs r0,#1", {0x4351, 0x18C9, 0x6021, 0x4354, 0x3801, 0xD1F9, 0x4770}, false},
  };
  for (const Case& c : cases) {
    Function f;
    f.entry = kBase;
    f.mode = CpuMode::Thumb;
    f.end = kBase + 2 * static_cast<uint32_t>(c.code.size());
    const std::string text = body(f, thumb_image(c.code));
    const char* const prefetch = "g_runtime_waits.prefetch_enabled == 0u";
    const size_t head = text.find("L_08000000:\n    if (runtime_straight_run_quiet(");
    ASSERT_NE(head, std::string::npos) << c.second_run << "\n" << text;
    EXPECT_NE(text.substr(head, text.find('\n', head + 12) - head).find(prefetch),
              std::string::npos)
        << c.second_run;
    const size_t quick_jump = text.find("goto Q_08000000;");
    const size_t step_jump = text.find("goto Q_08000000;", quick_jump + 1);
    ASSERT_NE(step_jump, std::string::npos) << c.second_run << "\n" << text;
    const auto jump_line = [&](size_t at) {
      const size_t from = text.rfind('\n', at) + 1;
      return text.substr(from, at - from);
    };
    EXPECT_EQ(jump_line(quick_jump).find(prefetch) != std::string::npos, c.asks_on_the_quick_jump)
        << c.second_run << "\n" << jump_line(quick_jump);
    EXPECT_NE(jump_line(step_jump).find(prefetch), std::string::npos)
        << c.second_run << "\n" << jump_line(step_jump);
  }
}

// A quick path that jumps to where a run starts enters that run's quick
// path when the run's budget, load and prefetch tests pass, and its usual
// path otherwise; the usual paths, and a jump that may skip an idle loop,
// always take the target's whole test.
TEST(BodyEmitter, QuickPathsJumpIntoTheNextRunsQuickPath) {
  // movs r3,r2 / adds r1,r1,r3 / str r1,[r4] / subs r0,#1 / bne 0x08000000 /
  // bx lr: the store keeps the loop from being an idle candidate.
  const std::vector<uint8_t> img = thumb_image({0x0013, 0x18C9, 0x6021, 0x3801, 0xD1FA, 0x4770});
  Function f;
  f.entry = kBase;
  f.mode = CpuMode::Thumb;
  f.end = kBase + 12;
  const std::string text = body(f, img);
  EXPECT_EQ(text.find("runtime_idle_backedge"), std::string::npos) << text;
  EXPECT_EQ(count(text, "runtime_straight_run_quiet("), 2u) << text;
  // The loop head's run has its quick entry right after its whole test
  // and the loads of the registers whose values its members read (r3 is
  // written first).
  const size_t head = text.find(
      "L_08000000:\n    if (runtime_straight_run_quiet(2u * (1u + "
      "(uint32_t)g_runtime_waits.s16[8])) && g_runtime_waits.prefetch_head == 0u) {\n"
      "    _gr1 = g_cpu.R[1];\n    _gr2 = g_cpu.R[2];\nQ_08000000:\n");
  EXPECT_NE(head, std::string::npos) << text;
  // The back-edge of the second run's quick path: the budget of the first
  // run alone, then its quick entry, then its step entry; failing those,
  // its label. The first run sets every flag before reading one, so the
  // compare's flags are only stored on the ways that do not enter its quick
  // path, and the branch tests the compare's operands. The jump into the
  // quick path loads the registers that run reads and this one does not
  // name; the chain's cycles and the branch's R15 reach the clock and the
  // CPU state only on the ways out of it.
  EXPECT_EQ(count(text, "goto Q_08000000;"), 2u);
  const char* const flags = "arm_set_nzcv_sub(_rn_08000006, 0x00000001u, _r_08000006);";
  EXPECT_NE(
      text.find(std::string("        _quick_cycles += _cyc_08000008;\n"
                            "        if (runtime_straight_run_still_quiet(_quick_cycles, 2u * "
                            "(1u + (uint32_t)g_runtime_waits.s16[8]))) { _gr1 = g_cpu.R[1]; "
                            "_gr2 = g_cpu.R[2]; goto Q_08000000; }\n"
                            "        runtime_tick_quiet(_quick_cycles); _quick_cycles = 0u;\n"
                            "        g_cpu.R[15] = 0x08000000u;\n"
                            "        ") +
                flags +
                "\n        if (runtime_straight_run_still_steppable()) goto S_08000000;\n"
                "        goto L_08000000;\n"),
      std::string::npos)
      << text;
  const std::string quick_back = text.substr(text.find("Q_08000000:\n"));
  const size_t subs = quick_back.find("subs r0");
  const std::string second_quick = quick_back.substr(subs, quick_back.find("} else if", subs) - subs);
  EXPECT_NE(second_quick.find("if (arm_cond_after_sub(0x1u, _rn_08000006, 0x00000001u, "
                              "_r_08000006)) {"),
            std::string::npos)
      << second_quick;
  EXPECT_EQ(second_quick.find("arm_cond_passes"), std::string::npos) << second_quick;
  // R15 of the jump: stored while tracing and on the way out, not before
  // the jump's tests.
  EXPECT_EQ(count(second_quick, "g_cpu.R[15] = 0x08000000u;"), 2u) << second_quick;
  EXPECT_NE(second_quick.find("_quick_cycles = 0u; g_cpu.R[15] = 0x08000000u; arm_set_nzcv_sub("),
            std::string::npos)
      << second_quick;
  // Stored while tracing, before the way on in the usual path, and past the
  // branch not taken; not on the straight line before the branch.
  EXPECT_EQ(count(second_quick, flags), 3u) << second_quick;
  EXPECT_LT(second_quick.find("if (arm_cond_after_sub"), second_quick.find(flags));
  EXPECT_NE(text.find("    } else if (runtime_straight_run_steppable() && "
                      "g_runtime_waits.prefetch_head == 0u) {\nS_08000000:\n"),
            std::string::npos)
      << text;
  const size_t second = text.find("if (runtime_straight_run_quiet(", text.find("Q_08000000:\n"));
  ASSERT_NE(second, std::string::npos);
  const size_t usual = text.find("    } else {\n", second);
  ASSERT_NE(usual, std::string::npos);
  EXPECT_LT(second, text.find("goto Q_08000000;"));
  EXPECT_GT(usual, text.find("goto Q_08000000;"));
  // The second run's step path takes its branch as its quick path does
  // where the budget covers the branch, the jump loading all the first run
  // reads; else with the usual charge.
  const std::string second_steps = step_path(text.substr(second));
  for (const char* part : {"    runtime_tick_quiet(_sn_08000006);\n    if "
                           "(runtime_straight_run_still_quiet(0u, ",
                           "{ _gr1 = g_cpu.R[1]; _gr2 = g_cpu.R[2]; goto Q_08000000; }",
                           "    } else { /* the budget runs out at the branch */\n",
                           "    runtime_tick(_cyc_08000008);\n"}) {
    EXPECT_NE(second_steps.find(part), std::string::npos) << part << "\n" << second_steps;
  }

  // The same loop without the store may be skipped as idle: no quick entry.
  const std::vector<uint8_t> idle = thumb_image({0x0013, 0x18C9, 0x3801, 0xD1FB, 0x4770});
  f.end = kBase + 10;
  const std::string idle_text = body(f, idle);
  EXPECT_NE(idle_text.find("runtime_idle_backedge(0x08000000u)"), std::string::npos) << idle_text;
  EXPECT_EQ(idle_text.find("goto Q_"), std::string::npos) << idle_text;

  // movs r0,#5, then the loop at 0x08000002: a hook may replace the function
  // starting there, so its check stays in the way of every jump to it.
  const std::vector<uint8_t> inner =
      thumb_image({0x2005, 0x0013, 0x18C9, 0x6021, 0x3801, 0xD1FA, 0x4770});
  f.end = kBase + 14;
  const std::unordered_set<uint64_t> hooked = {
      velantric::finder_seed_key(kBase + 2, CpuMode::Thumb)};
  const auto emit = [&](const std::unordered_set<uint64_t>* hookable) {
    return velantric::emit_function_body_str(f, inner.data(), inner.size(), kBase, {}, nullptr,
                                             hookable, false);
  };
  EXPECT_NE(emit(nullptr).find("goto Q_08000002;"), std::string::npos);
  const std::string guarded = emit(&hooked);
  EXPECT_NE(guarded.find("L_08000002:\n    if (gba_mod_function_entry(0x08000002u"),
            std::string::npos)
      << guarded;
  EXPECT_EQ(guarded.find("Q_08000002"), std::string::npos) << guarded;
}

// Which instructions a run takes, and which flag updates its quick path
// keeps (a carry input or a carry-out that keeps C reads the flags before).
TEST(BodyEmitter, RunMembersAndTheFlagsTheyKeep) {
  struct Case {
    const char* what;
    std::vector<uint32_t> code;  // ARM, ends with BX lr
    size_t runs;
    size_t quick_flag_updates;
  };
  const Case cases[] = {
      {"adds then adds: the first is overwritten",
       {0xE0900001, 0xE0922003, 0xE12FFF1E}, 1, 1},
      {"adds, adc reads C", {0xE0900001, 0xE0A22003, 0xE12FFF1E}, 1, 1},
      {"adds, adc, adds: C read between", {0xE0900001, 0xE0A22003, 0xE0944005, 0xE12FFF1E}, 1, 2},
      {"adds, movs #0 keeps C", {0xE0900001, 0xE3B04000, 0xE12FFF1E}, 1, 2},
      {"adds, movs r4,r5,lsl #1 leaves V", {0xE0900001, 0xE1B04085, 0xE12FFF1E}, 1, 2},
      {"adds, cmp sets all four", {0xE0900001, 0xE1520003, 0xE12FFF1E}, 1, 1},
      {"adds, rrx reads C", {0xE0900001, 0xE1B04065, 0xE0922003, 0xE12FFF1E}, 1, 2},
      {"mul joins", {0xE3A03001, 0xE0000291, 0xE3A04001, 0xE12FFF1E}, 1, 0},
      {"muls sets only NZ", {0xE0900001, 0xE0100291, 0xE12FFF1E}, 1, 2},
      {"mulne stays out", {0xE3A03001, 0x10000291, 0xE3A04001, 0xE12FFF1E}, 0, 0},
      {"mul of pc stays out", {0xE3A03001, 0xE000029F, 0xE3A04001, 0xE12FFF1E}, 0, 0},
      {"umull joins", {0xE3A03001, 0xE0810392, 0xE12FFF1E}, 1, 0},
      {"ldr from an unchanged base joins", {0xE3A00001, 0xE5913000, 0xE12FFF1E}, 1, 0},
      {"ldr from a changed base stays out", {0xE2801002, 0xE5913000, 0xE12FFF1E}, 0, 0},
      {"ldr with write-back stays out", {0xE3A00001, 0xE4913004, 0xE12FFF1E}, 0, 0},
      {"pc-relative ldr stays out", {0xE3A00001, 0xE59F3000, 0xE12FFF1E}, 0, 0},
      {"ldreq stays out", {0xE3A00001, 0x05913000, 0xE12FFF1E}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t end = kBase + static_cast<uint32_t>(c.code.size() * 4);
    const std::string text = body(arm_fn(kBase, end, false), arm_image(c.code));
    EXPECT_EQ(count(text, "runtime_straight_run_quiet("), c.runs) << text;
    if (c.runs != 0) {
      EXPECT_EQ(count(quick_path(text), "arm_set_"), c.quick_flag_updates) << text;
    }
  }
}

// A loop of two runs over two functions that follow each other, jumping
// between the two entries: a chain of quick paths asks gf_enter_locally()
// once, at its first jump to an entry, and a run's whole test starts the
// chain anew. The step and usual paths always ask.
TEST(BodyEmitter, ChainedQuickPathsAskForALocalEntryOnce) {
  // 0x08000000: adds r1,r1,#1 / cmp r1,#0x30 / bne 0x08000010 / bx lr
  // 0x08000010: adds r2,r2,r1 / cmp r2,#0x40 / blt 0x08000000 / bx lr
  const std::vector<uint8_t> img = arm_image({0xE2911001, 0xE3510030, 0x1A000000, 0xE12FFF1E,
                                              0xE0922001, 0xE3520040, 0xBAFFFFF8, 0xE12FFF1E});
  const Function head = arm_fn(kBase, kBase + 16, false);
  const Function loop = arm_fn(kBase + 16, kBase + 32, true);
  const velantric::FunctionNames names = {
      {velantric::finder_seed_key(kBase, CpuMode::ARM), "gf_head"},
      {velantric::finder_seed_key(kBase + 16, CpuMode::ARM), "gf_loop"}};
  const std::vector<const Function*> followers = {&loop};
  const std::string text = velantric::emit_function_body_str(
      head, img.data(), img.size(), kBase, names, nullptr, nullptr, false, nullptr, &followers);
  ASSERT_EQ(count(text, "runtime_straight_run_quiet("), 2u) << text;
  // Declared before the first label a jump may reach.
  const size_t declared = text.find("    uint32_t _local_entry_ok = 0u;\n");
  ASSERT_NE(declared, std::string::npos) << text;
  EXPECT_LT(declared, text.find("L_08000000:"));
  EXPECT_EQ(count(text, "uint32_t _local_entry_ok"), 1u);
  // Cleared by each run's whole test, before its quick entry (and the
  // loads of its registers).
  EXPECT_EQ(count(text, "    _local_entry_ok = 0u;\n    _gr1 = g_cpu.R[1];\n"), 2u) << text;
  // Each quick path's jump to the other entry asks only while not yet known.
  const char* const once = "        if (_local_entry_ok == 0u) {\n            if (!gf_enter_locally()) ";
  EXPECT_EQ(count(text, once), 2u) << text;
  EXPECT_EQ(count(text, "            _local_entry_ok = 1u;\n"), 2u);
  // Step and usual paths: both jumps of each ask every time.
  EXPECT_EQ(count(text, "        if (!gf_enter_locally()) VELANTRIC_TAIL_CALL("), 4u) << text;
}

// A loop over two functions that follow each other: the first holds the
// second's code too and jumps between them within itself, each jump to an
// entry first asking whether that entry's prologue would do anything.
TEST(BodyEmitter, LoopOverFollowingFunctionsStaysInOneFunction) {
  // 0x08000000: mov r0,#3 | 0x08000004: subs r0,r0,#1 / bne 0x08000000 / bx lr
  const std::vector<uint8_t> img = arm_image({0xE3A00003, 0xE2500001, 0x1AFFFFFC, 0xE12FFF1E});
  const Function head = arm_fn(kBase, kBase + 4, false);
  const Function loop = arm_fn(kBase + 4, kBase + 16, true);
  const velantric::FunctionNames names = {
      {velantric::finder_seed_key(kBase, CpuMode::ARM), "gf_head"},
      {velantric::finder_seed_key(kBase + 4, CpuMode::ARM), "gf_loop"}};
  const std::vector<const Function*> followers = {&loop};
  const auto emit = [&](const Function& f, const std::unordered_set<uint64_t>* hookable,
                        const std::vector<const Function*>* after) {
    uint32_t sites = 7;
    const std::string text = velantric::emit_function_body_str(
        f, img.data(), img.size(), kBase, names, nullptr, hookable, false, &sites, after);
    EXPECT_EQ(sites, 0u);
    return text;
  };
  const std::string joined = emit(head, nullptr, &followers);
  EXPECT_NE(joined.find("L_08000000:"), std::string::npos);
  EXPECT_NE(joined.find("L_08000004:"), std::string::npos);
  EXPECT_NE(joined.find("/* 08000008"), std::string::npos);
  EXPECT_NE(joined.find("if (!gf_enter_locally()) VELANTRIC_TAIL_CALL(gf_head);\n"
                        "        goto L_08000000;"),
            std::string::npos)
      << joined;
  // The run into the follower still goes through the dispatcher, so that
  // whatever it decides for that address holds.
  EXPECT_NE(joined.find("VELANTRIC_TAIL_DISPATCH(0x08000004u);"), std::string::npos);
  // The follower's own resume points stay with the follower.
  EXPECT_EQ(joined.find("case 0x08000008u"), std::string::npos);

  // Alone, or with a follower a hook may replace, each function keeps to
  // its own code.
  const std::unordered_set<uint64_t> hooked = {velantric::finder_seed_key(kBase + 4, CpuMode::ARM)};
  for (const std::string& alone :
       {emit(head, nullptr, nullptr), emit(head, &hooked, &followers)}) {
    EXPECT_EQ(alone.find("/* 08000008"), std::string::npos);
    EXPECT_EQ(alone.find("gf_enter_locally"), std::string::npos);
  }
  // A follower that never jumps back is not taken in.
  const std::vector<uint8_t> straight = arm_image({0xE3A00003, 0xE2500001, 0xE12FFF1E});
  const Function tail = arm_fn(kBase + 4, kBase + 12, false);
  const std::vector<const Function*> no_loop = {&tail};
  const std::string plain = velantric::emit_function_body_str(
      head, straight.data(), straight.size(), kBase, names, nullptr, nullptr, false, nullptr,
      &no_loop);
  EXPECT_EQ(plain.find("/* 08000004"), std::string::npos);
}
