// Emitted text of the code generator, compared line for line: the frame of
// every instruction, the cost expressions per instruction class and the
// exact forms of the control transfers.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/arm_codegen.h"
#include "armv4t/decoder.h"

using armv4t::ArmCodegen;
using armv4t::ArmDecoder;
using armv4t::CodegenCtx;
using armv4t::Instr;
using armv4t::IrOp;
using armv4t::ThumbDecoder;

namespace {

Instr arm(uint32_t word, uint32_t pc) {
  return ArmDecoder::decode(word, pc);
}
Instr thumb(uint16_t half, uint32_t pc) {
  return ThumbDecoder::decode(half, pc);
}

std::string emit(const Instr& in, const CodegenCtx& ctx = {}, bool* ends = nullptr) {
  return ArmCodegen::emit_instr(in, ctx, ends);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

bool contains(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

TEST(CodegenGolden, ConditionalMrsFrame) {
  // mrsne r0, cpsr in IWRAM: no fetch waits.
  const std::string text = emit(arm(0x110F0000u, 0x03000010u));
  EXPECT_EQ(text,
            "    g_cpu.R[15] = 0x03000010u;\n"
            "    if (runtime_should_yield()) return;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    uint32_t _cyc_03000010 = 1u;\n"
            "    if (arm_cond_passes(0x1u)) {\n"
            "        _cyc_03000010 = 1u;\n"
            "        g_cpu.R[0] = runtime_mrs_cpsr();\n"
            "    }\n"
            "    g_cpu.R[15] = 0x03000014u;\n"
            "    runtime_tick(_cyc_03000010);\n");
}

TEST(CodegenGolden, ThumbIdleBackEdge) {
  const std::unordered_set<uint32_t> idle = {0x08000102u};
  CodegenCtx ctx;
  ctx.range_start = 0x080000E0u;
  ctx.range_end = 0x08000110u;
  ctx.fn_thumb = true;
  ctx.idle_backedges = &idle;
  const Instr b = thumb(0xE7F5, 0x08000102u);  // b 0x080000F0
  ASSERT_EQ(b.target, 0x080000F0u);
  EXPECT_EQ(emit(b, ctx),
            "    g_cpu.R[15] = 0x08000102u;\n"
            "    if (runtime_should_yield()) return;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    uint32_t _cyc_08000102 = 3u + (uint32_t)g_runtime_waits.s16[8];\n"
            "    g_cpu.R[15] = 0x080000F0u;\n"
            "    _cyc_08000102 += runtime_refill_cycles(0x080000F0u, 1u);\n"
            "    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, "
            "0x08000102u, 0x080000F0u, 0u, 0u);\n"
            "    runtime_tick(_cyc_08000102);\n"
            "    runtime_idle_backedge(0x080000F0u);\n"
            "    goto L_080000F0;\n"
            "    g_cpu.R[15] = 0x08000104u;\n"
            "    runtime_tick(_cyc_08000102);\n");
  // Without the idle mark the loop is the same minus the idle call.
  ctx.idle_backedges = nullptr;
  EXPECT_FALSE(contains(emit(b, ctx), "runtime_idle_backedge"));
}

TEST(CodegenGolden, NeverConditionAndUndefined) {
  bool ends = true;
  const std::string nv = emit(arm(0xF0811002u, 0x08000000u), {}, &ends);  // add with cond NV
  EXPECT_EQ(nv,
            "    /* cond NV: never executes */\n"
            "    g_cpu.R[15] = 0x08000000u;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    g_cpu.R[15] = 0x08000004u;\n"
            "    runtime_tick(1u + runtime_fetch_after(0x08000000u, 0u, "
            "(uint32_t)g_runtime_waits.s32[8]));\n");
  EXPECT_FALSE(ends);

  Instr und = arm(0xE7F000F0u, 0x0800ABC0u);
  ASSERT_TRUE(und.undefined);
  ends = true;
  EXPECT_EQ(emit(und, {}, &ends),
            "    /* undefined instruction at 0x800abc0 */\n"
            "    g_cpu.R[15] = 0x0800ABC0u;\n"
            "    if (runtime_should_yield()) return;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    runtime_undefined_enter(0x0800ABC0u);\n"
            "    VELANTRIC_TAIL_DISPATCH(0x00000004u);\n");
  EXPECT_FALSE(ends);

  // A failing condition skips it: the fetch is charged and the run goes on.
  Instr und_ne = arm(0x17F000F0u, 0x0800ABC4u);
  ASSERT_TRUE(und_ne.undefined);
  EXPECT_EQ(emit(und_ne, {}, &ends),
            "    /* undefined instruction at 0x800abc4 */\n"
            "    g_cpu.R[15] = 0x0800ABC4u;\n"
            "    if (runtime_should_yield()) return;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    if (arm_cond_passes(0x1u)) {\n"
            "        runtime_undefined_enter(0x0800ABC4u);\n"
            "        VELANTRIC_TAIL_DISPATCH(0x00000004u);\n"
            "    }\n"
            "    g_cpu.R[15] = 0x0800ABC8u;\n"
            "    runtime_tick(1u + (uint32_t)g_runtime_waits.s32[8]);\n");
  EXPECT_FALSE(ends);
}

TEST(CodegenGolden, UnloweredOperationEndsBlock) {
  Instr blx = arm(0xE1A00000u, 0x03000000u);
  blx.op = IrOp::BLX;
  bool ends = false;
  EXPECT_EQ(emit(blx, {}, &ends),
            "    g_cpu.R[15] = 0x03000000u;\n"
            "    if (runtime_should_yield()) return;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    uint32_t _cyc_03000000 = 3u;\n"
            "    runtime_unimplemented_op(\"blx\", 0x03000000u);\n"
            "    return;\n"
            "    g_cpu.R[15] = 0x03000004u;\n"
            "    runtime_tick(_cyc_03000000);\n");
  EXPECT_TRUE(ends);

  // emit_block keeps going after such an instruction and ORs the flags.
  const std::vector<Instr> three = {arm(0xE3A00001u, 0x02FFFFF8u), blx,
                                    arm(0xE3A00002u, 0x03000004u)};
  const armv4t::EmittedBlock block = ArmCodegen::emit_block(three, {});
  EXPECT_TRUE(block.ends_block);
  EXPECT_EQ(block.count, 3u);
  EXPECT_EQ(block.text, emit(three[0]) + emit(three[1]) + emit(three[2]));
}

TEST(CodegenGolden, ConditionCodesPrintInLowerCaseHex) {
  EXPECT_TRUE(contains(emit(arm(0xA3A00001u, 0x03000000u)), "    if (arm_cond_passes(0xau)) {\n"));
  EXPECT_TRUE(contains(emit(arm(0x03A00001u, 0x03000000u)), "    if (arm_cond_passes(0x0u)) {\n"));
  // Inside the guard the body moves to eight spaces.
  EXPECT_TRUE(contains(emit(arm(0x03A00001u, 0x03000000u)), "        g_cpu.R[0] = _r_03000000;\n"));
}

TEST(CodegenGolden, SwiLeavesThroughTheTailMacro) {
  EXPECT_EQ(emit(thumb(0xDF0B, 0x08000200u)),
            "    g_cpu.R[15] = 0x08000200u;\n"
            "    if (runtime_should_yield()) return;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    uint32_t _cyc_08000200 = 1u + (uint32_t)g_runtime_waits.s16[8];\n"
            "    g_cpu.R[15] = 0x08000202u;\n"
            "    VELANTRIC_TAIL_SWI(0x0000000Bu);\n"
            "    g_cpu.R[15] = 0x08000202u;\n"
            "    runtime_tick(_cyc_08000200);\n");
  EXPECT_TRUE(contains(emit(arm(0xEF060000u, 0x03000000u)), "VELANTRIC_TAIL_SWI(0x00060000u);\n"));
  // A conditional SWI declares the failed-condition cost and assigns nothing.
  const std::string cond = emit(arm(0x1F000001u, 0x08000000u));
  EXPECT_TRUE(contains(cond,
                       "    uint32_t _cyc_08000000 = 1u + (uint32_t)g_runtime_waits.s32[8];\n"
                       "    if (arm_cond_passes(0x1u)) {\n"
                       "        g_cpu.R[15] = 0x08000004u;\n"));
}

TEST(CodegenGolden, PsrTransfers) {
  // msr cpsr_fc, #0x1f
  EXPECT_TRUE(contains(emit(arm(0xE329F01Fu, 0x03000000u)),
                       "    uint32_t _msrv_03000000;\n"
                       "    _msrv_03000000 = 0x0000001Fu;\n"
                       "    runtime_msr_cpsr(_msrv_03000000, 9u);\n"));
  // msr spsr_f, r3
  EXPECT_TRUE(contains(emit(arm(0xE168F003u, 0x03000000u)),
                       "    _msrv_03000000 = g_cpu.R[3];\n"
                       "    runtime_msr_spsr(_msrv_03000000, 8u);\n"));
  EXPECT_TRUE(contains(emit(arm(0xE14F0000u, 0x03000000u)), "g_cpu.R[0] = runtime_mrs_spsr();\n"));
}

struct CostCase {
  const char* what;
  Instr instr;
  const char* cost;
};

TEST(CodegenGolden, ExecutedCostPerInstructionClass) {
  const CostCase cases[] = {
      {"dp iwram", arm(0xE0810002u, 0x03000100u), "1u"},
      {"dp rom", arm(0xE0810002u, 0x08000100u), "1u + (uint32_t)g_runtime_waits.s32[8]"},
      {"dp vram", arm(0xE0810002u, 0x06000000u), "2u"},
      {"dp thumb vram", thumb(0x1888, 0x06000000u), "1u"},
      {"dp sram", arm(0xE0810002u, 0x0E000000u), "1u + (uint32_t)g_runtime_waits.s32[14]"},
      // The shift's internal cycle breaks the code burst, as a multiply's do.
      {"dp reg shift", arm(0xE0810312u, 0x08000100u), "2u + (uint32_t)g_runtime_waits.n32[8]"},
      {"dp reg shift into pc", arm(0xE081F312u, 0x08000100u),
       "4u + (uint32_t)g_runtime_waits.s32[8]"},
      {"thumb reg shift", thumb(0x4088, 0x08000100u), "2u + (uint32_t)g_runtime_waits.n16[8]"},
      // Fetching the first word of a 128 KiB cartridge block.
      {"dp before a block start", arm(0xE0810002u, 0x0801FFF8u),
       "1u + (uint32_t)g_runtime_waits.n32[8]"},
      {"thumb dp before a block start", thumb(0x1888, 0x0803FFFCu),
       "1u + (uint32_t)g_runtime_waits.n16[8]"},
      {"mov pc, lr", arm(0xE1A0F00Eu, 0x02000000u), "3u + (uint32_t)g_runtime_waits.s32[2]"},
      {"thumb ldr", thumb(0x6808, 0x08000100u), "2u + (uint32_t)g_runtime_waits.n16[8]"},
      {"ldr pc", arm(0xE59DF000u, 0x08000100u), "4u + (uint32_t)g_runtime_waits.n32[8]"},
      {"str", arm(0xE5801000u, 0x08000100u), "1u + (uint32_t)g_runtime_waits.n32[8]"},
      {"ldm", arm(0xE8BD00F0u, 0x08000100u), "2u + (uint32_t)g_runtime_waits.n32[8]"},
      // A block load of R15 fetches in sequence before its access; the refill
      // prices what follows.
      {"ldm pc", arm(0xE8BD80F0u, 0x08000100u), "4u + (uint32_t)g_runtime_waits.s32[8]"},
      {"ldm empty", arm(0xE8900000u, 0x08000100u), "4u + (uint32_t)g_runtime_waits.s32[8]"},
      {"stm", arm(0xE92D40F0u, 0x08000100u), "1u + (uint32_t)g_runtime_waits.n32[8]"},
      {"swp", arm(0xE1010092u, 0x08000100u), "2u + (uint32_t)g_runtime_waits.s32[8]"},
      {"mul", arm(0xE0000291u, 0x08000100u), "1u + (uint32_t)g_runtime_waits.n32[8]"},
      {"mrs", arm(0xE10F0000u, 0x08000100u), "1u + (uint32_t)g_runtime_waits.s32[8]"},
      {"b", arm(0xEA000000u, 0x08000100u), "3u + (uint32_t)g_runtime_waits.s32[8]"},
      {"bl first half", thumb(0xF000, 0x08000100u), "1u + (uint32_t)g_runtime_waits.s16[8]"},
      {"bl second half", thumb(0xF800, 0x08000102u), "3u + (uint32_t)g_runtime_waits.s16[8]"},
      {"bx", arm(0xE12FFF1Eu, 0x00000100u), "3u"},
      {"swi", arm(0xEF000000u, 0x08000100u), ""},
  };
  for (const CostCase& c : cases) {
    EXPECT_EQ(armv4t::executed_cost(c.instr, {}), c.cost) << c.what;
  }
  // Failed condition and RAM-template forms.
  EXPECT_EQ(armv4t::cost_with_fetch(1, 0x08000000u, true, true, {}),
            "1u + (uint32_t)g_runtime_waits.s16[8]");
  CodegenCtx ram;
  ram.base_expr = "(_ram_base + 0u)";
  ram.range_start = 0x03000000u;
  EXPECT_EQ(armv4t::executed_cost(arm(0xE0810002u, 0x03000000u), ram),
            "1u + (uint32_t)g_runtime_waits.s32[((_ram_base + 0u) >> 24) & 15u]");
}

// A jump into the cartridge asks the prefetch buffer, which may hold the
// target; elsewhere the refill is a constant term.
TEST(CodegenGolden, DirectBranchIntoTheCartridgeAsksThePrefetchBuffer) {
  EXPECT_TRUE(contains(emit(arm(0xEA000010u, 0x08000100u)),
                       "_cyc_08000100 += runtime_refill_cycles(0x08000148u, 0u);"));
  EXPECT_FALSE(contains(emit(arm(0xEA000010u, 0x03000100u)), "runtime_refill_cycles"));
}

// Cartridge code that goes on in straight flow keeps the plain fetch wait it
// charged and lets the buffer replace it once its data accesses are done; a
// failed condition keeps the sequential one.
TEST(CodegenGolden, CartridgeFetchAfterTheDataAccesses) {
  const std::string ldr = emit(thumb(0x6808, 0x08000100u));  // ldr r0, [r1]
  EXPECT_TRUE(contains(ldr, "    uint32_t _fp_08000100 = (uint32_t)g_runtime_waits.n16[8];\n"));
  EXPECT_TRUE(contains(ldr, "    _cyc_08000100 += runtime_fetch_after(0x08000100u, 1u, _fp_08000100) "
                            "- _fp_08000100;\n    runtime_tick(_cyc_08000100);\n"));
  EXPECT_LT(ldr.find("runtime_prefetch_adjust"), ldr.find("runtime_fetch_after"));
  const std::string cond = emit(arm(0x10810002u, 0x08000100u));  // addne r0, r1, r2
  EXPECT_TRUE(contains(cond, "    uint32_t _fp_08000100 = (uint32_t)g_runtime_waits.s32[8];\n"));
  EXPECT_FALSE(contains(emit(arm(0xE0810002u, 0x03000100u)), "runtime_fetch_after"));
  EXPECT_FALSE(contains(emit(arm(0xEA000010u, 0x08000100u)), "runtime_fetch_after"))
      << "an unconditional jump never goes on";
}

TEST(CodegenGolden, KnownTargetRefill) {
  const CodegenCtx ctx;
  EXPECT_EQ(armv4t::known_refill_term(0x03000000u, false, ctx), "");
  EXPECT_EQ(armv4t::known_refill_term(0x06000000u, false, ctx), "2u");
  EXPECT_EQ(armv4t::known_refill_term(0x06000000u, true, ctx), "");
  EXPECT_EQ(armv4t::known_refill_term(0x10000000u, false, ctx), "");
  EXPECT_EQ(armv4t::known_refill_term(0x08000010u, false, ctx),
            "(uint32_t)g_runtime_waits.n32[8] + (uint32_t)g_runtime_waits.s32[8]");
  // The second fetch at the start of a 128 KiB cartridge block.
  EXPECT_EQ(armv4t::known_refill_term(0x0801FFFCu, false, ctx),
            "(uint32_t)g_runtime_waits.n32[8] + (uint32_t)g_runtime_waits.n32[8]");
  EXPECT_EQ(armv4t::known_refill_term(0x0801FFFEu, true, ctx),
            "(uint32_t)g_runtime_waits.n16[8] + (uint32_t)g_runtime_waits.n16[8]");
  CodegenCtx ram;
  ram.base_expr = "(_ram_base + 0u)";
  ram.range_start = 0x02000000u;
  EXPECT_EQ(armv4t::known_refill_term(0x02000010u, true, ram),
            "runtime_refill_cycles(((_ram_base + 0u) + 0x00000010u), 1u)");
}

TEST(CodegenGolden, RamTemplateAddressesAndChecks) {
  CodegenCtx ram;
  ram.base_expr = "(_ram_base + 0u)";
  ram.range_start = 0x08000000u;
  ram.range_end = 0x08000100u;
  const std::string text = emit(arm(0xE1A00000u, 0x08000010u), ram);
  EXPECT_EQ(lines(text)[0], "    g_cpu.R[15] = ((_ram_base + 0u) + 0x00000010u);");
  EXPECT_THROW(emit(arm(0xE1A00000u, 0x04000010u), ram), std::invalid_argument);
  EXPECT_THROW(emit(arm(0xE1A00000u, 0x09000010u), ram), std::invalid_argument);

  // A live immediate is only legal on AL, non-S MOV/ADD without PC operands.
  ram.live_immediate = true;
  EXPECT_TRUE(contains(emit(arm(0xE3A00C12u, 0x08000010u), ram),
                       "_r_08000010 = runtime_native_arm_immediate(((_ram_base + 0u) + "
                       "0x00000010u));\n"));
  EXPECT_THROW(emit(arm(0xE3B00C12u, 0x08000010u), ram), std::invalid_argument);  // movs
  EXPECT_THROW(emit(arm(0xE28F0C12u, 0x08000010u), ram), std::invalid_argument);  // add r0, pc
  EXPECT_THROW(emit(arm(0x03A00C12u, 0x08000010u), ram), std::invalid_argument);  // moveq
  CodegenCtx static_live;
  static_live.live_immediate = true;
  EXPECT_THROW(emit(arm(0xE3A00C12u, 0x08000010u), static_live), std::invalid_argument);
}

TEST(CodegenGolden, DirectBranchForms) {
  CodegenCtx ctx;
  ctx.range_start = 0x08000000u;
  ctx.range_end = 0x08000100u;
  // B to its own address at the start of a range returns.
  const std::string self_start = emit(arm(0xEAFFFFFEu, 0x08000000u), ctx);
  EXPECT_TRUE(contains(self_start,
                       "    g_cpu.R[15] = 0x08000000u;\n"
                       "    _cyc_08000000 += runtime_refill_cycles(0x08000000u, 0u);\n"
                       "    runtime_tick(_cyc_08000000);\n"
                       "    return;\n"));
  // Elsewhere it is a tail dispatch, not a goto.
  const std::string self_mid = emit(arm(0xEAFFFFFEu, 0x08000010u), ctx);
  EXPECT_TRUE(contains(self_mid, "VELANTRIC_TAIL_DISPATCH(0x08000010u);\n"));
  EXPECT_FALSE(contains(self_mid, "goto"));
  // With forward label jumps, a forward branch and a branch to itself stay
  // in the function, without the trace record of a loop.
  ctx.forward_label_jumps = true;
  const std::string fwd = emit(arm(0xEA000002u, 0x08000010u), ctx);  // b 0x08000020
  EXPECT_TRUE(contains(fwd,
                       "    g_cpu.R[15] = 0x08000020u;\n"
                       "    _cyc_08000010 += runtime_refill_cycles(0x08000020u, 0u);\n"
                       "    runtime_tick(_cyc_08000010);\n"
                       "    goto L_08000020;\n"));
  EXPECT_FALSE(contains(fwd, "runtime_trace_event"));
  EXPECT_TRUE(contains(emit(arm(0xEAFFFFFEu, 0x08000000u), ctx), "    goto L_08000000;\n"));
  // Past the range end it still leaves.
  EXPECT_TRUE(contains(emit(arm(0xEA0000FFu, 0x08000010u), ctx),
                       "VELANTRIC_TAIL_DISPATCH(0x08000414u);\n"));
  ctx.forward_label_jumps = false;
  // Below the range start: tail dispatch.
  ctx.range_start = 0x08000008u;
  EXPECT_TRUE(contains(emit(arm(0xEAFFFFFAu, 0x08000010u), ctx),  // b 0x08000000
                       "VELANTRIC_TAIL_DISPATCH(0x08000000u);\n"));
  // A forward branch always leaves, with a name table as a tail call.
  const std::unordered_map<uint64_t, std::string> names = {
      {0x08000040ull << 1, "gf_afunc_08000040"}};
  ctx.names = &names;
  EXPECT_TRUE(contains(emit(arm(0xEA00000Au, 0x08000010u), ctx),
                       "    VELANTRIC_TAIL_CALL(gf_afunc_08000040);\n"));
  EXPECT_TRUE(contains(emit(arm(0xEB00000Au, 0x08000010u), ctx),
                       "    g_cpu.R[14] = 0x08000014u;\n"
                       "    g_cpu.R[15] = 0x08000040u;\n"
                       "    _cyc_08000010 += runtime_refill_cycles(0x08000040u, 0u);\n"
                       "    runtime_call_push_return(0x08000014u);\n"
                       "    runtime_tick(_cyc_08000010);\n"
                       "    _cyc_08000010 = 0u;\n"
                       "    gf_afunc_08000040();\n"
                       "    if (g_cpu.R[15] != 0x08000014u) { runtime_call_cancel_return("
                       "0x08000014u); return; }\n"));
  // BL to the next instruction: link, target and refill only.
  ctx.names = nullptr;
  const std::string next = emit(arm(0xEBFFFFFFu, 0x03000000u), ctx);
  EXPECT_EQ(next,
            "    g_cpu.R[15] = 0x03000000u;\n"
            "    if (runtime_should_yield()) return;\n"
            "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
            "    uint32_t _cyc_03000000 = 3u;\n"
            "    g_cpu.R[14] = 0x03000004u;\n"
            "    g_cpu.R[15] = 0x03000004u;\n"
            "    g_cpu.R[15] = 0x03000004u;\n"
            "    runtime_tick(_cyc_03000000);\n");
}

TEST(CodegenGolden, ThumbCallAndReturns) {
  CodegenCtx ctx;
  ctx.fn_thumb = true;
  const Instr hi = thumb(0xF000, 0x08000100u);
  EXPECT_TRUE(contains(emit(hi, ctx), "    g_cpu.R[14] = 0x08000104u;\n"));
  const std::string lo = emit(thumb(0xF810, 0x08000102u), ctx);
  EXPECT_TRUE(contains(lo,
                       "    uint32_t _blt_08000102 = (g_cpu.R[14] + 0x00000020u) & ~1u;\n"
                       "    g_cpu.R[14] = 0x08000105u;\n"
                       "    g_cpu.R[15] = _blt_08000102;\n"
                       "    runtime_call_push_return(0x08000104u);\n"
                       "    _cyc_08000102 += runtime_refill_cycles(_blt_08000102, 1u);\n"
                       "    runtime_tick(_cyc_08000102);\n"
                       "    _cyc_08000102 = 0u;\n"
                       "    runtime_dispatch(_blt_08000102);\n"
                       "    if (g_cpu.R[15] != 0x08000104u) { runtime_call_cancel_return("
                       "0x08000104u); return; }\n"));
  // A BL lowered as a jump keeps the link and branches inside the function.
  const std::unordered_map<uint32_t, uint32_t> jumps = {{0x08000102u, 0x08000080u}};
  ctx.bl_as_jump = &jumps;
  ctx.range_start = 0x08000080u;
  ctx.range_end = 0x08000200u;
  const std::string as_jump = emit(thumb(0xF810, 0x08000102u), ctx);
  EXPECT_TRUE(contains(as_jump,
                       "    g_cpu.R[14] = 0x08000105u;\n"
                       "    g_cpu.R[15] = 0x08000080u;\n"));
  EXPECT_TRUE(contains(as_jump, "    goto L_08000080;\n"));

  // BX LR and a marked BX test the shadow stack; BX R0 does not.
  const std::string bx_lr = emit(thumb(0x4770, 0x08000100u), ctx);
  EXPECT_TRUE(contains(bx_lr,
                       "    uint32_t _btx_08000100 = g_cpu.R[14];\n"
                       "    g_cpu.R[15] = _btx_08000100 & ~1u;\n"
                       "    if (_btx_08000100 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= "
                       "~CPSR_T_BIT;\n"
                       "    _cyc_08000100 += runtime_refill_cycles(_btx_08000100 & ~1u, "
                       "_btx_08000100 & 1u);\n"
                       "    runtime_tick(_cyc_08000100);\n"
                       "    if (runtime_call_should_return(g_cpu.R[15])) return;\n"
                       "    VELANTRIC_TAIL_DISPATCH_WITH_EXCHANGE(_btx_08000100);\n"));
  EXPECT_FALSE(contains(emit(thumb(0x4700, 0x08000100u), ctx), "runtime_call_should_return"));
  ctx.bx_returns = true;
  EXPECT_TRUE(contains(emit(thumb(0x4700, 0x08000100u), ctx), "runtime_call_should_return"));
  // BX PC reads the pipeline PC.
  EXPECT_TRUE(contains(emit(thumb(0x4778, 0x08000100u), ctx), "_btx_08000100 = 0x08000104u;"));
}

TEST(CodegenGolden, DataProcessingWritesToPc) {
  // movs pc, lr: exception return block, flags for User/System, return test.
  const std::string movs = emit(arm(0xE1B0F00Eu, 0x03000000u));
  EXPECT_TRUE(
      contains(movs,
               "    if (((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)) {\n"
               "        _cyc_03000000 += runtime_exception_return_refill(_r_03000000);\n"
               "        runtime_exception_return(_r_03000000);\n"
               "        runtime_tick(_cyc_03000000);\n"
               "        return;\n"
               "    }\n"
               "    arm_set_nzc_logic(_r_03000000, _co_03000000);\n"
               "    uint32_t _pc_03000000 = _r_03000000 & ~3u;\n"
               "    g_cpu.R[15] = _pc_03000000;\n"
               "    _cyc_03000000 += runtime_refill_cycles(_pc_03000000, 0u);\n"
               "    runtime_tick(_cyc_03000000);\n"
               "    if (runtime_call_should_return(_pc_03000000)) return;\n"
               "    VELANTRIC_TAIL_DISPATCH(_pc_03000000);\n"));
  EXPECT_FALSE(contains(emit(arm(0xE1A0F000u, 0x03000000u)), "runtime_call_should_return"));
  EXPECT_FALSE(contains(emit(arm(0xE08FF000u, 0x03000000u)), "runtime_call_should_return"));
  // Thumb high-register MOV PC masks bit 0 and refills from the Thumb tables.
  const std::string tmov = emit(thumb(0x468F, 0x08000000u));
  EXPECT_TRUE(contains(tmov, "_pc_08000000 = _r_08000000 & ~1u;\n"));
  EXPECT_TRUE(contains(tmov, "runtime_refill_cycles(_pc_08000000, 1u);\n"));
  // teqp: flags, then SPSR copied into CPSR when privileged.
  EXPECT_TRUE(
      contains(emit(arm(0xE13FF000u, 0x03000000u)),
               "    arm_set_nzc_logic(_r_03000000, _co_03000000);\n"
               "    if (((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)) {\n"
               "        runtime_restore_cpsr_from_spsr();\n"
               "    }\n"));
  // The Thumb CMP PC, Rm is an ordinary compare.
  const Instr tcmp = thumb(0x45C7, 0x08000000u);  // cmp pc, r8
  ASSERT_EQ(tcmp.rd, 15);
  EXPECT_FALSE(contains(emit(tcmp), "runtime_restore_cpsr_from_spsr"));
}

TEST(CodegenGolden, OperandTwoForms) {
  struct Case {
    uint32_t word;
    const char* fragment;
  };
  const Case cases[] = {
      {0xE1A00001u, "    _op2_03000000 = _rm_03000000;\n    _co_03000000 = cpsr_c();\n"},
      {0xE1B00021u, "    _op2_03000000 = 0u;\n    _co_03000000 = (_rm_03000000 >> 31) & 1u;\n"},
      {0xE1B00041u,
       "    _op2_03000000 = (_rm_03000000 & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n"
       "    _co_03000000 = (_rm_03000000 >> 31) & 1u;\n"},
      {0xE1B00061u,
       "    _op2_03000000 = (_rm_03000000 >> 1) | (cpsr_c() << 31);\n"
       "    _co_03000000 = _rm_03000000 & 1u;\n"},
      {0xE1B00E61u,
       "    _op2_03000000 = (_rm_03000000 >> 28) | (_rm_03000000 << 4);\n"
       "    _co_03000000 = (_op2_03000000 >> 31) & 1u;\n"},
      {0xE1B00211u,
       "    uint32_t _cnt_03000000 = (g_cpu.R[2]) & 0xFFu;\n"
       "    if (_cnt_03000000 == 0)      { _op2_03000000 = _rm_03000000; _co_03000000 = "
       "cpsr_c(); }\n"
       "    else if (_cnt_03000000 < 32) { _op2_03000000 = _rm_03000000 << _cnt_03000000; "
       "_co_03000000 = (_rm_03000000 >> (32u - _cnt_03000000)) & 1u; }\n"
       "    else if (_cnt_03000000 == 32){ _op2_03000000 = 0u; _co_03000000 = _rm_03000000 & "
       "1u; }\n"
       "    else                                { _op2_03000000 = 0u; _co_03000000 = 0u; }\n"},
      // add r0, pc, r1 / add r0, pc, r1, lsl r2
      {0xE08F0001u, "    uint32_t _rn_03000000 = 0x03000008u;\n"},
      {0xE08F0211u, "    uint32_t _rn_03000000 = 0x0300000Cu;\n"},
      // rscs: a subtraction of Rn from operand 2 with borrow
      {0xE0F00001u, "    arm_set_nzcv_sbc(_op2_03000000, _rn_03000000, cpsr_c(), _r_03000000);\n"},
      // movs r0, #0x80000000 sets C from the rotated immediate; ands r0, #1 keeps it.
      {0xE3B00102u, "    arm_set_nzc_logic(_r_03000000, 1u);\n"},
      {0xE2100001u, "    arm_set_nzc_logic(_r_03000000, cpsr_c());\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(contains(emit(arm(c.word, 0x03000000u)), c.fragment))
        << std::hex << c.word << "\n"
        << emit(arm(c.word, 0x03000000u));
  }
  // Thumb add r0, pc, #8 uses the word-aligned PC.
  EXPECT_TRUE(contains(emit(thumb(0xA002, 0x08000002u)),
                       "    uint32_t _rn_08000002 = 0x08000006u & ~3u;\n"));
}

TEST(CodegenGolden, TransfersAndMultiplies) {
  // The prefetch statement appears only for cartridge code.
  const std::string rom = emit(thumb(0x7801, 0x08000DC4u));  // ldrb r1, [r0]
  EXPECT_TRUE(contains(rom,
                       "    uint32_t _mc_08000DC4 = runtime_mem_cycles(_ea_08000DC4, 1u, 0u);\n"
                       "    _cyc_08000DC4 += _mc_08000DC4;\n"
                       "    _cyc_08000DC4 += runtime_prefetch_adjust(_mc_08000DC4 + 1u, "
                       "_ea_08000DC4, 0x08000DC4u, 1u);\n"));
  EXPECT_FALSE(contains(emit(thumb(0x7801, 0x0E000000u)), "runtime_prefetch_adjust"));
  EXPECT_FALSE(contains(emit(arm(0xE0000291u, 0x03000000u)), "runtime_prefetch_adjust"));
  // A shift by register lets the buffer fetch during its internal cycle,
  // unless it writes R15.
  EXPECT_TRUE(contains(emit(thumb(0x4088, 0x08000100u)),  // lsls r0, r1
                       "    _cyc_08000100 += runtime_prefetch_adjust(1u, 0u, 0x08000100u, 1u);\n"));
  EXPECT_FALSE(contains(emit(arm(0xE1A0F110u, 0x08000100u)), "runtime_prefetch_adjust"));
  EXPECT_FALSE(contains(emit(thumb(0x4088, 0x03000000u)), "runtime_prefetch_adjust"));
  // Thumb mul takes its time from the destination register.
  EXPECT_TRUE(contains(emit(thumb(0x4360, 0x03000000u)),  // mul r0, r4
                       "runtime_mul_cycles(g_cpu.R[0], 1u, 0u);\n"));
  EXPECT_TRUE(contains(emit(arm(0xE0000594u, 0x03000000u)),  // mul r0, r4, r5
                       "runtime_mul_cycles(g_cpu.R[5], 1u, 0u);\n"));
  // smulls r0, r1, r2, r3: N through the unsigned shift, Z from the product.
  EXPECT_TRUE(contains(emit(arm(0xE0D10392u, 0x03000000u)),
                       "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if ((uint64_t)"
                       "_p_03000000 >> 63) _c |= CPSR_N_BIT; if (_p_03000000 == 0) _c |= "
                       "CPSR_Z_BIT; g_cpu.cpsr = _c; }\n"));
  // ldmfd sp!, {r0, pc}^: writeback before the exception return.
  EXPECT_TRUE(contains(emit(arm(0xE8FD8001u, 0x03000000u)),
                       "    g_cpu.R[13] = _fb_03000000;\n"
                       "    if (((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)) "
                       "{ _cyc_03000000 += runtime_exception_return_refill(_pc_03000000 & ~1u); "
                       "runtime_exception_return(_pc_03000000 & ~1u); "
                       "runtime_tick(_cyc_03000000); return; }\n"
                       "    g_cpu.R[15] = _pc_03000000 & ~1u;\n"));
  // STM of R15 in Thumb: ((pc + 4) & ~2) + 4.
  CodegenCtx ctx;
  Instr push = thumb(0xB500, 0x08000102u);
  push.reg_list = 0x8000;  // as if PC were in the list
  EXPECT_EQ(armv4t::stm_pc_store_value(push, ctx), "0x08000108u");
  ctx.base_expr = "(_ram_base + 0u)";
  ctx.range_start = 0x08000100u;
  EXPECT_EQ(armv4t::stm_pc_store_value(push, ctx),
            "((((_ram_base + 0u) + 0x00000006u) & ~2u) + 4u)");
}

}  // namespace
