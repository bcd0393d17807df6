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
  EXPECT_EQ(plain.find("    {\n"), std::string::npos);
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
