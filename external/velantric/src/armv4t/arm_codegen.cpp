/*
 * Turns decoded ARM and Thumb instructions into source text that does their work on g_cpu through
 * runtime and bus calls. emit_block joins the texts of emit_instr, which writes the common frame
 * (R15, yield test, cycle variable, condition, charge) and leaves the middle to one emitter per
 * instruction group. CodegenCtx selects absolute or base-relative addresses and says whether the
 * text belongs to a straight run, where the clock, R15 and flags may be stored late. The
 * straight_run functions describe costs, entry tests and flag use for such runs;
 * joins_straight_run or closes_straight_run must hold for an instruction before it is emitted in
 * one.
 */
#include "armv4t/arm_codegen.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "armv4t/bus.h"

namespace armv4t {

namespace {

// Condition true in every mode but User and System.
constexpr const char* kPrivileged =
    "((g_cpu.cpsr & 0x1Fu) != 0x10u && (g_cpu.cpsr & 0x1Fu) != 0x1Fu)";
// Indents for the body of a translated function and for text inside a condition's braces. The
// emitters take the indent as an argument, so they need not know which of the two they write into.
constexpr const char* kFrameIndent = "    ";
constexpr const char* kGuardIndent = "        ";

// Fixed width with a u suffix: 0x1F becomes 0x0000001Fu. The suffix keeps the generated arithmetic
// unsigned, where wrapping round is well defined.
std::string hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08Xu", v);
  return buf;
}

// Name of an instruction temporary: prefix + "_%08X" of the address.
std::string tmp(const char* prefix, uint32_t address) {
  // The address keeps the names of several instructions apart when they share one generated scope.
  // A prefix may have up to 22 characters: the underscore, eight digits and the end mark take the
  // other 10, and snprintf would cut a longer name.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s_%08X", prefix, address);
  return buf;
}

// Names the stored register. For R15 this is the address of the running instruction, or an older
// one inside a straight run, so operand reads of the program counter are built with pc_expr and
// the pipeline offset instead.
std::string reg(unsigned r) {
  return "g_cpu.R[" + std::to_string(r) + "]";
}

std::string dec(uint32_t v) {
  return std::to_string(v);
}

bool in_cartridge_code(uint32_t address) {
  return address >= 0x08000000u && address <= 0x0DFFFFFFu;
}

// Relies on the four compare forms standing together in IrOp. They set flags and write no
// register.
bool is_test_op(IrOp op) {
  return op >= IrOp::TST && op <= IrOp::CMN;
}

// The operations whose C flag comes from the shifter and not from an addition or subtraction.
// emit_data_processing picks the flag helper by this, and the straight-run flag masks follow the
// same split.
bool is_logical_op(IrOp op) {
  switch (op) {
    case IrOp::AND:
    case IrOp::EOR:
    case IrOp::TST:
    case IrOp::TEQ:
    case IrOp::ORR:
    case IrOp::MOV:
    case IrOp::BIC:
    case IrOp::MVN: return true;
    default: return false;
  }
}

bool is_load_op(IrOp op) {
  return op == IrOp::LDR || op == IrOp::LDRB || op == IrOp::LDRH || op == IrOp::LDRSB ||
         op == IrOp::LDRSH;
}

uint32_t next_address(const Instr& in) {
  return in.pc + (in.thumb ? 2u : 4u);
}

// Fetch-wait term of a cost expression: the run-time region in RAM-template
// mode, the absolute address otherwise.
std::string fetch_term(uint32_t address, bool halfword, bool sequential, const CodegenCtx& ctx) {
  // With a run-time base the region is not known here, so the text looks it up: a sequential
  // halfword fetch becomes (uint32_t)g_runtime_waits.s16[(base >> 24) & 15u], with the base
  // expression in place of base.
  if (ctx.base_expr.empty()) return fetch_wait_expr(address, halfword, sequential);
  return std::string("(uint32_t)g_runtime_waits.") + (sequential ? "s" : "n") +
         (halfword ? "16[" : "32[") + "(" + ctx.base_expr + " >> 24) & 15u]";
}

// The fetch wait after the cartridge instruction `in` in straight flow,
// priced `plain` by plain timing (see runtime_fetch_after).
std::string fetch_after_expr(const Instr& in, const std::string& plain, const CodegenCtx& ctx) {
  return "runtime_fetch_after(" + pc_expr(in.pc, ctx) + (in.thumb ? ", 1u, " : ", 0u, ") + plain +
         ")";
}

// The unimplemented-operation form.
void emit_unimplemented(std::ostream& out, const char* what, const Instr& in, const CodegenCtx& ctx,
                        const char* indent) {
  // The generated code returns right after the report, so text that follows in the same block is
  // not reached from here. emit_instr passes that on through ends_block.
  out << indent << "runtime_unimplemented_op(\"" << what << "\", " << pc_expr(in.pc, ctx) << ");\n";
  out << indent << "return;\n";
}

// A live immediate is fetched by a runtime call in emit_op2 while the rest of the instruction
// stays fixed in the text. The shape is therefore limited to an unconditional ARM MOV or ADD
// without flags and without R15, and a base expression is required. Other shapes throw before any
// text is written.
void check_live_immediate(const Instr& in, const CodegenCtx& ctx) {
  if (!ctx.live_immediate) return;
  const bool shape_ok = !in.thumb && !in.undefined && in.cond == Cond::AL && !in.set_flags &&
                        in.rd < 15 && !in.op2.is_reg &&
                        (in.op == IrOp::MOV || (in.op == IrOp::ADD && in.rn < 15));
  if (!shape_ok || ctx.base_expr.empty()) {
    throw std::invalid_argument(
        "live ARM immediate requires a guarded AL non-S MOV/ADD without PC operands");
  }
}

void check_relocatable(const Instr& in, const CodegenCtx& ctx) {
  if (ctx.base_expr.empty()) return;
  const uint32_t a = in.pc;
  const bool window =
      (a >= 0x02000000u && a <= 0x03FFFFFFu) || (a >= 0x08000000u && a <= 0x0DFFFFFFu);
  // The XOR is below 0x01000000 exactly when both addresses share their top byte. With range_start
  // 0x03000000, 0x03001000 gives 0x00001000 and passes; 0x02001000 gives 0x01001000 and is
  // refused.
  if (!window || (a ^ ctx.range_start) >= 0x01000000u) {
    throw std::invalid_argument("runtime PC base requires canonical RAM/cartridge IR");
  }
}

// ---------------------------------------------------------------------------
// Branches, calls and returns.

void emit_branch_op(std::ostream& out, const Instr& in, const CodegenCtx& ctx, const char* indent) {
  const uint32_t ret = next_address(in);
  const uint32_t thumb_bit = in.thumb ? 1u : 0u;
  // Looks up whether the call at this address is to be written as a plain jump. The output is set
  // only when an entry exists; a null map means no call is treated so.
  const auto mapped = [&](uint32_t* target) {
    if (!ctx.bl_as_jump) return false;
    const auto it = ctx.bl_as_jump->find(in.pc);
    if (it == ctx.bl_as_jump->end()) return false;
    *target = it->second;
    return true;
  };
  uint32_t jump_target = 0;
  switch (in.op) {
    case IrOp::B:
      out << emit_direct_branch(in.target, in.pc, false, 0, in.thumb, ctx, indent);
      return;
    case IrOp::BL:
      if (mapped(&jump_target)) {
        // The link register is still written, as the guest code may read it, but no return is
        // pushed because the jump does not come back here. Bit 0 of the link value marks Thumb
        // state.
        out << indent << "g_cpu.R[14] = " << pc_expr(ret | thumb_bit, ctx) << ";\n";
        out << emit_direct_branch(jump_target, in.pc, false, 0, in.thumb, ctx, indent);
      } else {
        out << emit_direct_branch(in.target, in.pc, true, ret, in.thumb, ctx, indent);
      }
      return;
    // First half of the two-part Thumb call: it only parks a partial address in R14, which the
    // second half reads. Control goes on to the next instruction.
    case IrOp::BL_HI: out << indent << "g_cpu.R[14] = " << pc_expr(in.target, ctx) << ";\n"; return;
    case IrOp::BL_LO: {
      // The address after this halfword with the Thumb bit set: 0x08000102 gives 0x08000103 + 2 =
      // 0x08000105.
      const uint32_t link = (in.pc | 1u) + 2u;
      if (mapped(&jump_target)) {
        out << indent << "g_cpu.R[14] = " << pc_expr(link, ctx) << ";\n";
        out << emit_direct_branch(jump_target, in.pc, false, 0, in.thumb, ctx, indent);
        return;
      }
      const std::string b = tmp("_blt", in.pc);
      const std::string cyc = cyc_var_for(in.pc);
      const std::string back = pc_expr(link & ~1u, ctx);
      // The target has to be taken from R14 before the next statement overwrites R14 with the link
      // value.
      out << indent << "uint32_t " << b << " = (g_cpu.R[14] + " << hex8(in.imm) << ") & ~1u;\n";
      out << indent << "g_cpu.R[14] = " << pc_expr(link, ctx) << ";\n";
      out << indent << "g_cpu.R[15] = " << b << ";\n";
      out << indent << "runtime_call_push_return(" << back << ");\n";
      out << dynamic_refill_stmt(in, b, "1u", indent);
      // The callee must see the clock with this call already charged. The variable is then cleared
      // because the frame in emit_instr charges it once more after the call comes back.
      out << indent << "runtime_tick(" << cyc << ");\n";
      out << indent << cyc << " = 0u;\n";
      out << indent << "runtime_dispatch(" << b << ");\n";
      // A callee that comes back with R15 elsewhere did not return to this call. The pushed return
      // is then withdrawn and this function returns too, leaving R15 as the callee set it.
      out << indent << "if (g_cpu.R[15] != " << back << ") { runtime_call_cancel_return(" << back
          << "); return; }\n";
      return;
    }
    default: {  // BX
      const std::string t = tmp("_btx", in.pc);
      // R15 as operand reads ahead of the instruction, by 4 bytes in Thumb state and 8 in ARM
      // state. Bit 0 of that value is clear, so such a branch goes on in ARM state.
      const std::string value =
          in.rm == 15 ? pc_expr(in.pc + (in.thumb ? 4u : 8u), ctx) : reg(in.rm);
      out << indent << "uint32_t " << t << " = " << value << ";\n";
      // Bit 0 of the operand selects the state and is not part of the address: 0x08000101 goes to
      // 0x08000100 in Thumb state. The full value is kept in the temporary for the refill and the
      // dispatch below.
      out << indent << "g_cpu.R[15] = " << t << " & ~1u;\n";
      out << indent << "if (" << t
          << " & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;\n";
      out << dynamic_refill_stmt(in, t + " & ~1u", t + " & 1u", indent);
      out << indent << "runtime_tick(" << cyc_var_for(in.pc) << ");\n";
      // A branch through R14 is the usual return, so the runtime is first asked whether a caller
      // is waiting for this address. bx_returns extends the question to other registers. The test
      // reads R15, so the store above must come first.
      if (in.rm == 14 || ctx.bx_returns) {
        out << indent << "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
      }
      out << indent << "VELANTRIC_TAIL_DISPATCH_WITH_EXCHANGE(" << t << ");\n";
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Shifts shared by operand 2 and the single-transfer offset: the value of
// `rm` shifted by an immediate amount, assigned to `dst`.
std::string imm_shift_value_stmt(const std::string& dst, const std::string& rm, ShiftType type,
                                 uint32_t n) {
  // An amount of 0 has its own meaning per type: LSL leaves the value, LSR and ASR shift by 32,
  // ROR becomes RRX. Those get separate forms because a shift by 32 is undefined in the generated
  // language. ROR by 8 gives (rm >> 8) | (rm << 24).
  switch (type) {
    case ShiftType::LSL:
      if (n == 0) return dst + " = " + rm + ";\n";
      return dst + " = " + rm + " << " + dec(n) + ";\n";
    case ShiftType::LSR:
      if (n == 0) return dst + " = 0u;\n";
      return dst + " = " + rm + " >> " + dec(n) + ";\n";
    case ShiftType::ASR:
      if (n == 0) return dst + " = (" + rm + " & 0x80000000u) ? 0xFFFFFFFFu : 0u;\n";
      return dst + " = (uint32_t)((int32_t)" + rm + " >> " + dec(n) + ");\n";
    case ShiftType::ROR:
      if (n != 0) {
        return dst + " = (" + rm + " >> " + dec(n) + ") | (" + rm + " << " + dec(32 - n) + ");\n";
      }
      [[fallthrough]];
    case ShiftType::RRX: return dst + " = (" + rm + " >> 1) | (cpsr_c() << 31);\n";
  }
  // Reached only for a value outside the listed types; emit_memory tests for the empty text.
  return std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Addresses, names and cycle expressions.

std::string pc_expr(uint32_t address, const CodegenCtx& ctx) {
  // Without a base the address is a literal. With one it becomes base plus distance: range_start
  // 0x03000000 and address 0x03000010 give (base + 0x00000010u), so the same text serves wherever
  // the code was copied.
  if (ctx.base_expr.empty()) return hex8(address);
  return "(" + ctx.base_expr + " + " + hex8(address - ctx.range_start) + ")";
}

// The one name under which the frame, the refill and the prefetch statements add up an
// instruction's cycles. The frame must have declared it before any of them is emitted.
std::string cyc_var_for(uint32_t address) {
  return tmp("_cyc", address);
}

// The region is the top byte of the address. Regions 2 and 8 to 14 read the wait table at run
// time, so a changed wait setting takes effect without new code: 0x08000100 as a sequential
// halfword gives (uint32_t)g_runtime_waits.s16[8]. Regions 5 and 6 cost a constant 1 for a word;
// the rest add nothing.
std::string fetch_wait_expr(uint32_t address, bool halfword, bool sequential) {
  if (address >= 0x10000000u) return "0u";
  const unsigned r = address >> 24;
  if (r == 2 || (address >= 0x08000000u && r != 15)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(uint32_t)g_runtime_waits.%c%s[%u]", sequential ? 's' : 'n',
                  halfword ? "16" : "32", r);
    return buf;
  }
  if (!halfword && (r == 5 || r == 6)) return "1u";
  return "0u";
}

std::string plain_fetch_term(uint32_t address, bool halfword, bool sequential,
                             const CodegenCtx& ctx) {
  // What counts is the address the pipeline fetches, not that of the instruction. When it opens a
  // cartridge block the fetch cannot be sequential. With a run-time base the final address is
  // unknown here, so the flag stays as given.
  if (ctx.base_expr.empty() && cartridge_block_start(pipeline_fetch_address(address, halfword))) {
    sequential = false;
  }
  return fetch_term(address, halfword, sequential, ctx);
}

std::string cost_with_fetch(uint32_t base, uint32_t address, bool halfword, bool sequential,
                            const CodegenCtx& ctx) {
  // Three forms result for base 1: no wait gives 1u, a constant wait of 1u gives 2u, and a table
  // wait gives 1u + (uint32_t)g_runtime_waits.s16[8]. joins_straight_run compares such texts, so
  // equal costs must keep coming out as equal text.
  const std::string fetch = plain_fetch_term(address, halfword, sequential, ctx);
  if (fetch == "0u") return dec(base) + "u";
  // A constant fetch wait folds into the base.
  if (fetch.size() >= 2 && fetch.back() == 'u' &&
      fetch.find_first_not_of("0123456789") == fetch.size() - 1) {
    return dec(base + static_cast<uint32_t>(std::stoul(fetch))) + "u";
  }
  return dec(base) + "u + " + fetch;
}

std::string executed_cost(const Instr& in, const CodegenCtx& ctx) {
  const IrOp op = in.op;
  // The empty text tells emit_instr that there is no price for the executed form; it then uses one
  // cycle plus the fetch.
  if (op == IrOp::SWI) return std::string();
  uint32_t base = static_cast<uint32_t>(instr_cycle_base(op));
  if (in.op2.is_reg && in.op2.shift_by_reg) base += 1;
  // Two ranges, because the compare forms stand between them in IrOp and carry a destination field
  // they do not write. Reordering IrOp would break this test.
  const bool writes_rd =
      (op >= IrOp::AND && op <= IrOp::RSC) || (op >= IrOp::ORR && op <= IrOp::MVN);
  bool pc_write = false;
  if (writes_rd && in.rd == 15) pc_write = true;
  if (is_load_op(op) && in.rd == 15) pc_write = true;
  if (block_load_writes_pc(in)) pc_write = true;
  // Writing R15 costs two more base cycles for refilling the pipeline. The wait states of those
  // two fetches depend on the target and are added apart, by known_refill_term or
  // dynamic_refill_stmt.
  if (pc_write) base += 2;
  return cost_with_fetch(base, in.pc, in.thumb, !next_fetch_nonsequential(in), ctx);
}

// Wait states of the two fetches at a jump target known here. An empty result means no extra wait,
// and callers then leave the addition out. With a run-time base the question goes to the runtime.
std::string known_refill_term(uint32_t target, bool thumb, const CodegenCtx& ctx) {
  if (!ctx.base_expr.empty()) {
    return "runtime_refill_cycles(" + pc_expr(target, ctx) + (thumb ? ", 1u)" : ", 0u)");
  }
  if (target >= 0x10000000u) return std::string();
  const unsigned r = target >> 24;
  if (r == 2 || (r >= 8 && r <= 14)) {
    // The first fetch after a jump is non-sequential. The second follows on from it unless its own
    // address opens a new cartridge block, which forces another non-sequential one.
    const bool second_sequential = !cartridge_block_start(target + (thumb ? 2u : 4u));
    return fetch_wait_expr(target, thumb, false) + " + " +
           fetch_wait_expr(target, thumb, second_sequential);
  }
  // One wait for each of the two word fetches.
  if (!thumb && (r == 5 || r == 6)) return "2u";
  return std::string();
}

// Both target and thumb are source text, evaluated when the generated code runs, so they can name
// temporaries declared earlier in the same instruction.
std::string dynamic_refill_stmt(const Instr& in, const std::string& target,
                                const std::string& thumb, const char* indent) {
  return std::string(indent) + cyc_var_for(in.pc) + " += runtime_refill_cycles(" + target + ", " +
         thumb + ");\n";
}

std::string prefetch_adjust_stmt(const Instr& in, const std::string& cycles,
                                 const std::string& data_address, const char* indent,
                                 const CodegenCtx& ctx) {
  // Code outside the cartridge does not use the prefetch buffer, so no statement is written.
  // Callers pass 0u as the data address when the bus is idle for internal cycles.
  if (!in_cartridge_code(in.pc)) return std::string();
  return std::string(indent) + cyc_var_for(in.pc) + " += runtime_prefetch_adjust(" + cycles + ", " +
         data_address + ", " + pc_expr(in.pc, ctx) + ", " + (in.thumb ? "1u" : "0u") + ");\n";
}

// ---------------------------------------------------------------------------
// Branches.

namespace {

// The jump to label L_<target>. From a quick path, to a target where a
// straight run starts, the jump goes straight into that run's quick path
// when its test passes, or else into its step path when that one's passes:
// the quick path that jumps has changed nothing but registers and the clock
// since its own test, so the rest still holds.
bool chains_quietly(uint32_t target, const CodegenCtx& ctx) {
  return ctx.quiet_charge && ctx.quiet_run_entries != nullptr &&
         ctx.quiet_run_entries->count(target) != 0;
}

// A deferred flag update is stored on each way out of a branch that does not
// go on in a quick path (see CodegenCtx::deferred_flags).
void store_deferred_flags(std::ostringstream& out, const CodegenCtx& ctx, const char* indent) {
  if (!ctx.deferred_flags.empty()) out << indent << ctx.deferred_flags << "\n";
}

// The charge of a branch closing a quick path. A quick path that goes on in
// the quick path at its target leaves the clock to `_quick_cycles`, the
// cycles that chain of quick paths has charged so far (nothing in one reads
// the clock): the jump's test counts them against the event budget, and
// every other way out moves the clock by them first (settle_quick_cycles).
// Elsewhere the charge is the usual one.
void emit_branch_charge(std::ostringstream& out, const std::string& cyc, bool chained,
                        const CodegenCtx& ctx, const char* indent) {
  if (!ctx.quiet_charge) {
    out << indent << "runtime_tick(" << cyc << ");\n";
  } else if (chained) {
    out << indent << "_quick_cycles += " << cyc << ";\n";
  } else {
    out << indent << "runtime_tick_quiet(_quick_cycles + " << cyc << ");\n";
    out << indent << "_quick_cycles = 0u;\n";
  }
}

// Moves the clock by what the chain owes and clears the debt, so that a second way out cannot
// charge it again.
const char* settle_quick_cycles() {
  return "runtime_tick_quiet(_quick_cycles); _quick_cycles = 0u;";
}

// `leave_pc` is the store of R15 a jump from a quick path leaves to its ways
// out of the chain (see emit_direct_branch); empty elsewhere.
void emit_label_jump(std::ostringstream& out, uint32_t target, bool may_chain,
                     const CodegenCtx& ctx, const char* indent,
                     const std::string& leave_pc = std::string()) {
  char label[24];
  // Writes a conditional jump when the target has an entry of the given kind, such as if (test)
  // goto Q_08000100; with the test text taken from the map. Without a map or an entry it writes
  // nothing and control falls to the next choice.
  const auto chain = [&](const std::unordered_map<uint32_t, std::string>* entries,
                         const char* prefix) {
    if (entries == nullptr) return;
    const auto it = entries->find(target);
    if (it == entries->end()) return;
    std::snprintf(label, sizeof label, "%s_%08X", prefix, target);
    out << indent << "if (" << it->second << ") goto " << label << ";\n";
  };
  const bool chained = may_chain && chains_quietly(target, ctx);
  if (may_chain && ctx.quiet_charge) {
    // When the prefetch buffer is known to be off, the shorter set of tests for that case can be
    // used, if the caller supplied one.
    chain(ctx.prefetch_known_off && ctx.quiet_run_entries_prefetch_off != nullptr
              ? ctx.quiet_run_entries_prefetch_off
              : ctx.quiet_run_entries,
          "Q");
    // Control gets here only when the quick path's test failed. The owed cycles, R15 and the flags
    // are stored now, before the step path or the plain label, since code there works on the real
    // clock and registers.
    if (chained) out << indent << settle_quick_cycles() << "\n";
    if (!leave_pc.empty()) out << indent << leave_pc << "\n";
    if (chained) store_deferred_flags(out, ctx, indent);
    chain(ctx.step_run_entries, "S");
  }
  std::snprintf(label, sizeof label, "L_%08X", target);
  out << indent << "goto " << label << ";\n";
}

// How a branch or call to a known target leaves: by a jump to a label of
// the range (backward, perhaps over an idle loop, or forward), by a jump to
// the label of a local entry, or through the callee's name or the dispatcher.
struct JumpWay {
  bool backward = false;
  bool idle = false;
  bool forward = false;
  bool local_entry = false;
  const std::string* name = nullptr;  // the target's translated function
  bool chains_quietly = false;        // a quick path may go on in the target's
};

JumpWay jump_way(uint32_t target, uint32_t address, bool is_call, const CodegenCtx& ctx) {
  JumpWay way;
  // Strictly below the branch's own address: a branch to itself is not backward, but counts as
  // forward when forward_label_jumps is set. Calls are neither, since they need a return.
  way.backward = !is_call && ctx.range_start <= target && target < address && target < ctx.range_end;
  way.idle = way.backward && ctx.idle_backedges && ctx.idle_backedges->count(address);
  way.forward = !is_call && ctx.forward_label_jumps && address <= target &&
                target >= ctx.range_start && target < ctx.range_end;
  if (ctx.names && ctx.base_expr.empty()) {
    // The key is the address doubled plus the state bit: 0x08000100 gives 0x10000201 in Thumb
    // state and 0x10000200 in ARM state. 64 bits keep the top address bit. With a run-time base
    // the lookup is skipped, as the target is not fixed.
    const uint64_t key = (uint64_t{target} << 1) + (ctx.fn_thumb ? 1u : 0u);
    const auto it = ctx.names->find(key);
    if (it != ctx.names->end()) way.name = &it->second;
  }
  // Needs a name as well as an entry, because the jump falls back to a tail call by name when
  // local entry is refused.
  way.local_entry = !is_call && !way.backward && !way.forward && target != ctx.range_start &&
                    way.name && ctx.local_entries && ctx.local_entries->count(target);
  // An idle loop is left out because runtime_idle_backedge moves the devices, after which an
  // earlier test no longer holds.
  way.chains_quietly = ((way.backward && !way.idle) || way.forward || way.local_entry) &&
                       chains_quietly(target, ctx);
  return way;
}

}  // namespace

bool ArmCodegen::branch_chains_quietly(const Instr& in, const CodegenCtx& ctx) {
  if (in.op != IrOp::B) return false;
  // Asks on a copy with quiet_charge set, so the answer is that of the quick path even while the
  // caller is preparing another form of the code.
  CodegenCtx quick = ctx;
  quick.quiet_charge = true;
  return jump_way(in.target, in.pc, false, quick).chains_quietly;
}

std::string emit_direct_branch(uint32_t target, uint32_t address, bool is_call,
                               uint32_t return_address, bool thumb, const CodegenCtx& ctx,
                               const char* indent) {
  // The text keeps this order: link register, R15, refill wait, deferred flags, trace, charge,
  // jump. The return address matters only for calls. Whatever a chained jump leaves unsaved is
  // written on its later ways out.
  std::ostringstream out;
  const std::string cyc = cyc_var_for(address);
  if (is_call) {
    out << indent << "g_cpu.R[14] = " << pc_expr(return_address | (thumb ? 1u : 0u), ctx) << ";\n";
  }
  const JumpWay way = jump_way(target, address, is_call, ctx);
  // A jump from a quick path that may go on in the target's quick path
  // stores R15 only on its ways out of the chain of quick paths: nothing in
  // one reads R15, and each of its ways out stores its own.
  const std::string pc_store = "g_cpu.R[15] = " + pc_expr(target, ctx) + ";";
  const bool pc_left_to_ways_out = way.chains_quietly && ctx.quiet_charge;
  const std::string leave_pc = pc_left_to_ways_out ? pc_store : std::string();
  if (!pc_left_to_ways_out) out << indent << pc_store << "\n";
  // Outside a run a cartridge target may be one the prefetch buffer holds;
  // a run is entered only while the buffer is in step, and stays so.
  if (ctx.base_expr.empty() && in_cartridge_code(target) && !ctx.in_straight_run) {
    out << indent << cyc << " += runtime_refill_cycles(" << hex8(target)
        << (thumb ? ", 1u);\n" : ", 0u);\n");
  } else {
    const std::string refill = known_refill_term(target, thumb, ctx);
    if (!refill.empty()) out << indent << cyc << " += " << refill << ";\n";
  }

  const bool backward = way.backward;
  const bool idle = way.idle;
  const bool forward = way.forward;
  const std::string* const name = way.name;
  // Deferred flags are stored here unless the jump may go on in the
  // target's quick path, where they are stored on the ways around it.
  const bool chained = way.chains_quietly;
  if (!chained) store_deferred_flags(out, ctx, indent);

  if (backward) {
    // A trace event looks at the machine in the middle of a chain, so the clock, R15 and flags are
    // brought up to date inside the trace test. With tracing off the chain keeps them deferred.
    if (chained && (ctx.quiet_charge || !ctx.deferred_flags.empty())) {
      out << indent << "if (runtime_trace_enabled()) { "
          << (ctx.quiet_charge ? std::string(settle_quick_cycles()) + " " : std::string())
          << (leave_pc.empty() ? std::string() : leave_pc + " ")
          << (ctx.deferred_flags.empty() ? std::string() : ctx.deferred_flags + " ")
          << "runtime_trace_event(RUNTIME_TRACE_BRANCH, " << pc_expr(address, ctx) << ", "
          << pc_expr(target, ctx) << ", 0u, 0u); }\n";
    } else {
      out << indent << "if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, "
          << pc_expr(address, ctx) << ", " << pc_expr(target, ctx) << ", 0u, 0u);\n";
    }
    emit_branch_charge(out, cyc, chained, ctx, indent);
    // Skipping an idle loop moves the devices: the target's whole test then.
    if (idle) out << indent << "runtime_idle_backedge(" << pc_expr(target, ctx) << ");\n";
    // May chain unless the loop is idle; then the jump goes straight to the plain label.
    emit_label_jump(out, target, !idle, ctx, indent, leave_pc);
    return out.str();
  }
  if (forward) {
    emit_branch_charge(out, cyc, chained, ctx, indent);
    emit_label_jump(out, target, true, ctx, indent, leave_pc);
    return out.str();
  }
  // A call to the instruction right after it only sets R14 and R15. No return is pushed and
  // nothing is charged here: the cycle variable, refill included, is left for the frame's own
  // charge, and control runs on to that next instruction.
  if (is_call && target == return_address) return out.str();

  const std::string back = pc_expr(return_address & ~1u, ctx);
  if (is_call) out << indent << "runtime_call_push_return(" << back << ");\n";
  emit_branch_charge(out, cyc, chained, ctx, indent);
  // Already charged above; the frame adds to this variable and charges it again after the callee
  // returns.
  if (is_call) out << indent << cyc << " = 0u;\n";

  if (!is_call) {
    // Start of this very range, but not reachable as a backward or forward label: the function
    // returns with R15 already stored as the target.
    if (target == ctx.range_start) {
      out << indent << "return;\n";
    } else if (way.local_entry) {
      // Builds the statement used when the runtime refuses the local entry. It is the body of an
      // if without braces, so as soon as cycles, R15 or flags must be stored first, the whole is
      // wrapped in braces of its own.
      std::string leave = "VELANTRIC_TAIL_CALL(" + *name + ");";
      if (chained && ctx.quiet_charge) {
        leave = "{ " + std::string(settle_quick_cycles()) + " " + leave_pc + " " +
                (ctx.deferred_flags.empty() ? "" : ctx.deferred_flags + " ") + leave + " }";
      } else if (chained && !ctx.deferred_flags.empty()) {
        leave = "{ " + ctx.deferred_flags + " " + leave + " }";
      }
      // On a quick path the permission is asked once and remembered in _local_entry_ok, so a loop
      // between local entries does not repeat the call. A refusal leaves the function before the
      // flag is set.
      if (ctx.local_entry_flag && ctx.quiet_charge) {
        out << indent << "if (_local_entry_ok == 0u) {\n";
        out << indent << "    if (!gf_enter_locally()) " << leave << "\n";
        out << indent << "    _local_entry_ok = 1u;\n";
        out << indent << "}\n";
      } else {
        out << indent << "if (!gf_enter_locally()) " << leave << "\n";
      }
      emit_label_jump(out, target, true, ctx, indent, leave_pc);
    } else if (name) {
      out << indent << "VELANTRIC_TAIL_CALL(" << *name << ");\n";
    } else {
      out << indent << "VELANTRIC_TAIL_DISPATCH(" << pc_expr(target, ctx) << ");\n";
    }
    return out.str();
  }
  // A known callee is called by name, which spares the dispatcher's lookup. Either way the check
  // of R15 below decides whether the callee came back to this call.
  if (name) {
    out << indent << *name << "();\n";
  } else {
    out << indent << "runtime_dispatch(" << pc_expr(target, ctx) << ");\n";
  }
  out << indent << "if (g_cpu.R[15] != " << back << ") { runtime_call_cancel_return(" << back
      << "); return; }\n";
  return out.str();
}

// ---------------------------------------------------------------------------
// Data processing and operand 2.

Op2Code emit_op2(const Instr& in, const CodegenCtx& ctx, const char* indent) {
  // Yields three texts: setup to be placed first, the operand's value, and the carry the shifter
  // puts out. The carry text matters for flag-setting logical operations; the arithmetic ones
  // compute C themselves.
  const Op2& o = in.op2;
  const uint32_t pc = in.pc;
  Op2Code code;
  if (!o.is_reg) {
    const std::string literal =
        ctx.live_immediate ? "runtime_native_arm_immediate(" + pc_expr(pc, ctx) + ")" : hex8(o.imm);
    code.value = literal;
    if (ctx.live_imm_addrs) {
      const std::string call =
          "runtime_thumb_alu_immediate(" + pc_expr(pc, ctx) + ", " + literal + ")";
      const std::string imm = tmp("_imm", pc);
      // With fixed addresses it is known now whether this immediate is one of the live ones, so
      // the runtime call is written for those alone.
      if (ctx.base_expr.empty()) {
        if (ctx.live_imm_addrs->count(pc)) {
          code.setup = std::string(indent) + "uint32_t " + imm + " = " + call + ";\n";
          code.value = imm;
        }
      } else {
        // The real address appears at run time, so it is compared there with the live addresses of
        // the same area, work RAM or cartridge. check_relocatable has already ensured that the
        // code lies in one of the two.
        const bool ram = pc >= 0x02000000u && pc <= 0x03FFFFFFu;
        const uint32_t lo = ram ? 0x02000000u : 0x08000000u;
        const uint32_t hi = ram ? 0x03FFFFFFu : 0x0DFFFFFFu;
        std::vector<uint32_t> members;
        for (uint32_t a : *ctx.live_imm_addrs) {
          if (a >= lo && a <= hi) members.push_back(a);
        }
        // Sorting makes the text independent of the order in which the set is walked.
        std::sort(members.begin(), members.end());
        if (!members.empty()) {
          std::string test;
          for (size_t i = 0; i < members.size(); ++i) {
            if (i) test += " || ";
            test += pc_expr(pc, ctx) + " == " + hex8(members[i]);
          }
          code.setup = std::string(indent) + "uint32_t " + imm + " = (" + test + ") ? " + call +
                       " : " + literal + ";\n";
          code.value = imm;
        }
      }
    }
    // The value 2 means that the immediate leaves C alone, so the current flag is read; otherwise
    // the carry is a constant fixed by the encoding.
    code.carry = o.imm_carry == 2 ? "cpsr_c()" : (o.imm_carry == 0 ? "0u" : "1u");
    return code;
  }

  const std::string rm = tmp("_rm", pc);
  const std::string op = tmp("_op2", pc);
  const std::string co = tmp("_co", pc);
  code.value = op;
  code.carry = co;
  std::string rm_value;
  if (o.rm == 15) {
    // R15 reads further ahead when the shift amount comes from a register: ARM code at 0x08000100
    // sees 0x08000108 normally and 0x0800010C then.
    rm_value = pc_expr(pc + (in.thumb ? 4u : (o.shift_by_reg ? 12u : 8u)), ctx);
  } else {
    rm_value = reg(o.rm);
  }
  std::ostringstream s;
  s << indent << "uint32_t " << rm << " = " << rm_value << ";\n";
  s << indent << "uint32_t " << op << ";\n";
  s << indent << "uint32_t " << co << ";\n";

  if (!o.shift_by_reg) {
    const uint32_t n = o.shift_amount;
    s << indent << imm_shift_value_stmt(op, rm, o.shift, n);
    // The carry is the last bit shifted out: LSL by 4 takes bit 28, LSR by 4 takes bit 3. Amount 0
    // follows the special meanings: LSL keeps C, LSR and ASR stand for 32 and take bit 31, ROR
    // stands for RRX and takes bit 0.
    switch (o.shift) {
      case ShiftType::LSL:
        if (n == 0) {
          s << indent << co << " = cpsr_c();\n";
        } else {
          s << indent << co << " = (" << rm << " >> " << (32 - n) << ") & 1u;\n";
        }
        break;
      case ShiftType::LSR:
      case ShiftType::ASR:
        if (n == 0) {
          s << indent << co << " = (" << rm << " >> 31) & 1u;\n";
        } else {
          s << indent << co << " = (" << rm << " >> " << (n - 1) << ") & 1u;\n";
        }
        break;
      case ShiftType::ROR:
        if (n != 0) {
          // After a rotation the last bit moved out sits at the top of the result, so the carry
          // can be read from there.
          s << indent << co << " = (" << op << " >> 31) & 1u;\n";
          break;
        }
        [[fallthrough]];
      case ShiftType::RRX: s << indent << co << " = " << rm << " & 1u;\n"; break;
    }
    code.setup = s.str();
    return code;
  }

  const std::string cnt = tmp("_cnt", pc);
  // Here shift_amount holds the number of the register with the count, not an amount. Only the low
  // byte counts: 0x101 shifts by 1.
  const std::string rs_value =
      o.shift_amount == 15 ? pc_expr(pc + (in.thumb ? 8u : 12u), ctx) : reg(o.shift_amount);
  s << indent << "uint32_t " << cnt << " = (" << rs_value << ") & 0xFFu;\n";
  // The count is known only at run time, so the cases are written out. A count of 0 changes
  // neither value nor carry, 32 still has a last bit to put out, and more than 32 gives zero for
  // both with LSL and LSR. Splitting them also avoids shifts by 32 or more, which are undefined in
  // the generated language.
  const std::string first = std::string(indent) + "if (" + cnt + " == 0)      { " + op + " = " +
                            rm + "; " + co + " = cpsr_c(); }\n";
  const std::string big_zero = std::string(indent) + "else                                { " + op +
                               " = 0u; " + co + " = 0u; }\n";
  switch (o.shift) {
    case ShiftType::LSL:
      s << first;
      s << indent << "else if (" << cnt << " < 32) { " << op << " = " << rm << " << " << cnt << "; "
        << co << " = (" << rm << " >> (32u - " << cnt << ")) & 1u; }\n";
      s << indent << "else if (" << cnt << " == 32){ " << op << " = 0u; " << co << " = " << rm
        << " & 1u; }\n";
      s << big_zero;
      break;
    case ShiftType::LSR:
      s << first;
      s << indent << "else if (" << cnt << " < 32) { " << op << " = " << rm << " >> " << cnt << "; "
        << co << " = (" << rm << " >> (" << cnt << " - 1u)) & 1u; }\n";
      s << indent << "else if (" << cnt << " == 32){ " << op << " = 0u; " << co << " = (" << rm
        << " >> 31) & 1u; }\n";
      s << big_zero;
      break;
    case ShiftType::ASR:
      s << first;
      s << indent << "else if (" << cnt << " < 32) { " << op << " = (uint32_t)((int32_t)" << rm
        << " >> " << cnt << "); " << co << " = (" << rm << " >> (" << cnt << " - 1u)) & 1u; }\n";
      // From 32 on the result is 32 copies of the sign bit, and so is the carry; no separate case
      // for larger counts is needed.
      s << indent << "else                                { " << op << " = (" << rm
        << " & 0x80000000u) ? 0xFFFFFFFFu : 0u; " << co << " = (" << rm << " >> 31) & 1u; }\n";
      break;
    case ShiftType::ROR:
      s << first;
      // Rotation repeats every 32: a count of 40 rotates by 8. A count of 32 or 64 leaves the
      // value as it was but, unlike 0, sets the carry from bit 31.
      s << indent << "else { uint32_t _n = " << cnt << " & 31u; "
        << "if (_n == 0) { " << op << " = " << rm << "; " << co << " = (" << rm
        << " >> 31) & 1u; } "
        << "else { " << op << " = (" << rm << " >> _n) | (" << rm << " << (32u - _n)); " << co
        << " = (" << op << " >> 31) & 1u; } }\n";
      break;
    case ShiftType::RRX:
      // There is no register form of RRX. The report is written, and both temporaries get a value
      // so that the text after it reads nothing uninitialised.
      s << indent << "runtime_unimplemented_op(\"reg-shift RRX\", " << pc_expr(pc, ctx) << ");\n";
      s << indent << op << " = 0u; " << co << " = 0u;\n";
      break;
  }
  code.setup = s.str();
  return code;
}

void emit_data_processing(std::ostream& out, const Instr& in, const CodegenCtx& ctx,
                          const char* indent) {
  const IrOp op = in.op;
  const uint32_t pc = in.pc;
  // Operands are copied to temporaries, then the result, then the flags, then the destination
  // register. The flag helpers need the old operands, so the destination may be the same register
  // as either of them only because it is written last.
  const Op2Code o2 = emit_op2(in, ctx, indent);
  const std::string& o = o2.value;
  const std::string rn = tmp("_rn", pc);
  const std::string res = tmp("_r", pc);
  const std::string cyc = cyc_var_for(pc);
  out << o2.setup;
  // An internal cycle that leaves the code bus idle gives the prefetch buffer time to work, so it
  // is reported with no data address.
  if (shift_idles_code_bus(in)) out << prefetch_adjust_stmt(in, "1u", "0u", indent, ctx);
  if (op != IrOp::MOV && op != IrOp::MVN) {
    std::string rn_value;
    if (in.rn != 15) {
      rn_value = reg(in.rn);
    } else if (in.thumb) {
      // Thumb takes the program counter rounded down to a word when the second operand is an
      // immediate: at 0x08000102 it is 0x08000106 & ~3u = 0x08000104.
      rn_value = pc_expr(pc + 4, ctx) + (in.op2.is_reg ? "" : " & ~3u");
    } else {
      rn_value = pc_expr(pc + (in.op2.is_reg && in.op2.shift_by_reg ? 12u : 8u), ctx);
    }
    out << indent << "uint32_t " << rn << " = " << rn_value << ";\n";
  }
  std::string expr;
  switch (op) {
    case IrOp::AND:
    case IrOp::TST: expr = rn + " & " + o; break;
    case IrOp::EOR:
    case IrOp::TEQ: expr = rn + " ^ " + o; break;
    case IrOp::ORR: expr = rn + " | " + o; break;
    case IrOp::BIC: expr = rn + " & ~(" + o + ")"; break;
    case IrOp::SUB:
    case IrOp::CMP: expr = rn + " - " + o; break;
    case IrOp::RSB: expr = o + " - " + rn; break;
    case IrOp::ADD:
    case IrOp::CMN: expr = rn + " + " + o; break;
    case IrOp::ADC: expr = rn + " + " + o + " + cpsr_c()"; break;
    // A clear C flag stands for a borrow: 5 - 3 gives 2 with C set and 1 with C clear.
    case IrOp::SBC: expr = rn + " - " + o + " - (1u - cpsr_c())"; break;
    case IrOp::RSC: expr = o + " - " + rn + " - (1u - cpsr_c())"; break;
    case IrOp::MOV: expr = o; break;
    default: expr = "~(" + o + ")"; break;  // MVN
  }
  out << indent << "uint32_t " << res << ";\n";
  // Evaluated before the flag helpers below, because the carry forms read C and those helpers
  // change it.
  out << indent << res << " = " << expr << ";\n";

  const bool test = is_test_op(op);
  if (in.set_flags) {
    // With a flag-setting write to R15 the saved status comes back in place of new flags. The
    // block returns, so the flag update after it runs only in User and System mode, which have no
    // saved status.
    if (in.rd == 15 && !test) {
      out << indent << "if (" << kPrivileged << ") {\n";
      out << indent << "    " << cyc << " += runtime_exception_return_refill(" << res << ");\n";
      // The charge follows the mode change, as the instruction's cycles end
      // with the restored status: an interrupt waiting for CPSR.I to clear
      // is seen at this charge.
      out << indent << "    runtime_exception_return(" << res << ");\n";
      out << indent << "    runtime_tick(" << cyc << ");\n";
      out << indent << "    return;\n";
      out << indent << "}\n";
    }
    out << indent;
    if (is_logical_op(op)) {
      out << "arm_set_nzc_logic(" << res << ", " << o2.carry << ");\n";
    } else if (op == IrOp::SUB || op == IrOp::CMP) {
      out << "arm_set_nzcv_sub(" << rn << ", " << o << ", " << res << ");\n";
    } else if (op == IrOp::RSB) {
      // The reversed forms hand their operands over swapped, since the helper takes what is
      // subtracted from first.
      out << "arm_set_nzcv_sub(" << o << ", " << rn << ", " << res << ");\n";
    } else if (op == IrOp::ADD || op == IrOp::CMN) {
      out << "arm_set_nzcv_add(" << rn << ", " << o << ", " << res << ");\n";
    } else if (op == IrOp::ADC) {
      out << "arm_set_nzcv_adc(" << rn << ", " << o << ", cpsr_c(), " << res << ");\n";
    } else if (op == IrOp::SBC) {
      out << "arm_set_nzcv_sbc(" << rn << ", " << o << ", cpsr_c(), " << res << ");\n";
    } else {  // RSC
      out << "arm_set_nzcv_sbc(" << o << ", " << rn << ", cpsr_c(), " << res << ");\n";
    }
    // The ARM test forms with destination field 15 copy SPSR into CPSR
    // outside User and System mode. The Thumb high-register CMP with PC as
    // its first operand also carries 15 in rd but is an ordinary compare.
    if (test && in.rd == 15 && !in.thumb) {
      out << indent << "if (" << kPrivileged << ") {\n";
      out << indent << "    runtime_restore_cpsr_from_spsr();\n";
      out << indent << "}\n";
    }
  }

  if (test) return;
  if (in.rd != 15) {
    out << indent << reg(in.rd) << " = " << res << ";\n";
    return;
  }
  const std::string pcv = tmp("_pc", pc);
  // Bits that cannot belong to an instruction address are cleared: one in Thumb, two in ARM state.
  // The state stays as it is, as the constant given to the refill shows.
  out << indent << "uint32_t " << pcv << " = " << res << (in.thumb ? " & ~1u" : " & ~3u") << ";\n";
  out << indent << "g_cpu.R[15] = " << pcv << ";\n";
  out << dynamic_refill_stmt(in, pcv, in.thumb ? "1u" : "0u", indent);
  out << indent << "runtime_tick(" << cyc << ");\n";
  const Op2& o2f = in.op2;
  // Only an unshifted MOV from R14 is taken as a return. Other writes to R15 go straight to the
  // dispatcher.
  if (op == IrOp::MOV && o2f.is_reg && o2f.rm == 14 && !o2f.shift_by_reg &&
      o2f.shift == ShiftType::LSL && o2f.shift_amount == 0) {
    out << indent << "if (runtime_call_should_return(" << pcv << ")) return;\n";
  }
  out << indent << "VELANTRIC_TAIL_DISPATCH(" << pcv << ");\n";
}

// ---------------------------------------------------------------------------
// Single data transfer.

bool emit_memory(std::ostream& out, const Instr& in, const CodegenCtx& ctx, const char* indent) {
  const IrOp op = in.op;
  if (op < IrOp::LDR || op > IrOp::LDRSH) return false;
  const uint32_t pc = in.pc;
  const std::string base = tmp("_base", pc);
  const std::string off = tmp("_off", pc);
  const std::string morm = tmp("_morm", pc);
  const std::string ea = tmp("_ea", pc);
  const std::string post = tmp("_post", pc);
  const std::string mc = tmp("_mc", pc);
  const std::string val = tmp("_v", pc);
  const std::string cyc = cyc_var_for(pc);
  const uint32_t width = access_width(op);
  const bool load = is_load_op(op);

  std::string base_value;
  if (in.base != 15) {
    base_value = reg(in.base);
  } else if (in.thumb) {
    base_value = pc_expr(pc + 4, ctx) + " & ~3u";
  } else {
    base_value = pc_expr(pc + 8, ctx);
  }
  out << indent << "uint32_t " << base << " = " << base_value << ";\n";
  out << indent << "uint32_t " << off << ";\n";
  if (!in.reg_offset) {
    out << indent << off << " = " << hex8(in.offset_imm) << ";\n";
  } else {
    const std::string rm_value =
        in.offset_rm == 15 ? pc_expr(pc + (in.thumb ? 4u : 8u), ctx) : reg(in.offset_rm);
    out << indent << "uint32_t " << morm << " = " << rm_value << ";\n";
    const std::string stmt =
        imm_shift_value_stmt(off, morm, in.offset_shift, in.offset_shift_amount);
    if (!stmt.empty()) out << indent << stmt;
  }
  const char* sign = in.add_offset ? " + " : " - ";
  // With a base of 0x03000000 and an offset of 4, pre-indexing accesses 0x03000004, while
  // post-indexing accesses 0x03000000 and leaves 0x03000004 for the write-back. Both values come
  // from the copy of the base, so a later change of the register does not disturb them.
  out << indent << "uint32_t " << ea << " = " << (in.pre_index ? base + sign + off : base) << ";\n";
  out << indent << "uint32_t " << post << " = " << base << sign << off << ";\n";
  // In a straight run the run charges the access cycles, and runs with an
  // access are only entered while the prefetch buffer is off and the load's
  // address lies in work RAM, which prices without the region tests.
  if (ctx.in_straight_run) {
    out << indent << "uint32_t " << mc << " = runtime_run_load_cycles(" << ea << ", " << width
        << "u);\n";
  } else {
    out << indent << "uint32_t " << mc << " = runtime_mem_cycles(" << ea << ", " << width
        << "u, 0u);\n";
    out << indent << cyc << " += " << mc << ";\n";
    // A load has one internal cycle after its access, which the prefetch buffer can use as well; a
    // store has none.
    out << prefetch_adjust_stmt(in, load ? mc + " + 1u" : mc, ea, indent, ctx);
  }
  const std::string wb_value = in.pre_index ? ea : post;

  if (!load) {
    // A stored R15 is 12 bytes ahead of the instruction, not the 8 that the address calculation
    // uses.
    const std::string d = in.rd == 15 ? pc_expr(pc + 12, ctx) : reg(in.rd);
    const std::string trace = std::string(indent) +
                              "if (runtime_trace_enabled()) runtime_trace_event("
                              "RUNTIME_TRACE_MEM_WRITE, " +
                              pc_expr(pc, ctx) + ", ";
    if (op == IrOp::STR) {
      out << trace << ea << " & ~3u, " << d << ", 4u);\n";
      out << indent << "bus_write_u32(" << ea << ", " << d << ");\n";
    } else if (op == IrOp::STRB) {
      out << trace << ea << ", (uint32_t)(" << d << " & 0xFFu), 1u);\n";
      out << indent << "bus_write_u8(" << ea << ", (uint8_t)(" << d << " & 0xFFu));\n";
    } else {
      out << trace << ea << " & ~1u, (uint32_t)(" << d << " & 0xFFFFu), 2u);\n";
      out << indent << "bus_write_u16(" << ea << ", (uint16_t)(" << d << " & 0xFFFFu));\n";
    }
    // Written back after the store, so storing the base register itself puts out its old value.
    if (in.writeback) out << indent << reg(in.base) << " = " << wb_value << ";\n";
    return true;
  }

  // Inside a straight run the load reads work RAM the inline way and tells
  // the bus the reading instruction's address and state itself.
  const char* const read = ctx.in_straight_run ? "runtime_run_read_u" : "bus_read_u";
  const std::string reader =
      ctx.in_straight_run ? ", " + pc_expr(pc, ctx) + (in.thumb ? ", true" : ", false") : "";
  out << indent << "uint32_t " << val << ";\n";
  switch (op) {
    case IrOp::LDR:
      // A load from an unaligned address turns the word so that the addressed byte comes lowest:
      // 0x44332211 read at offset 1 gives 0x11443322. Offset 0 is kept apart, since it would need
      // a shift by 32.
      out << indent << "{ uint32_t _w = " << read << "32(" << ea << reader << "); uint32_t _rot = (" << ea
          << " & 3u) * 8u; " << val
          << " = (_rot == 0u) ? _w : ((_w >> _rot) | (_w << (32u - _rot))); }\n";
      break;
    case IrOp::LDRB: out << indent << val << " = " << read << "8(" << ea << reader << ");\n"; break;
    case IrOp::LDRH:
      // An odd address turns the halfword within 32 bits: 0x2211 becomes 0x11000022.
      out << indent << "{ uint32_t _h = " << read << "16(" << ea << reader << "); if (" << ea << " & 1u) "
          << val << " = ((_h >> 8) | (_h << 24)); else " << val << " = _h; }\n";
      break;
    case IrOp::LDRSB:
      out << indent << val << " = (uint32_t)(int32_t)(int8_t)" << read << "8(" << ea << reader << ");\n";
      break;
    default:  // LDRSH
      // At an odd address the signed halfword load becomes a signed load of that single byte.
      out << indent << "if (" << ea << " & 1u) " << val
          << " = (uint32_t)(int32_t)(int8_t)" << read << "8(" << ea << reader << ");\n";
      out << indent << "else " << val << " = (uint32_t)(int32_t)(int16_t)" << read << "16(" << ea
          << reader << ");\n";
      break;
  }
  if (in.writeback) {
    // When base and destination are the same register, the loaded value wins. The test compares
    // two constants in the generated text.
    out << indent << "if (" << unsigned{in.base} << "u != " << unsigned{in.rd} << "u) "
        << reg(in.base) << " = " << wb_value << ";\n";
  }
  if (in.rd != 15) {
    out << indent << reg(in.rd) << " = " << val << ";\n";
    return true;
  }
  // Loading R15 drops bit 0 and does not switch state; the refill gets the state of the running
  // instruction.
  out << indent << "g_cpu.R[15] = " << val << " & ~1u;\n";
  out << dynamic_refill_stmt(in, val + " & ~1u", in.thumb ? "1u" : "0u", indent);
  out << indent << "runtime_tick(" << cyc << ");\n";
  out << indent << "VELANTRIC_TAIL_DISPATCH(" << val << " & ~1u);\n";
  return true;
}

// ---------------------------------------------------------------------------
// Block transfer.

std::string stm_pc_store_value(const Instr& in, const CodegenCtx& ctx) {
  if (!in.thumb) return pc_expr(in.pc + 12, ctx);
  // At 0x08000102 this gives 0x08000100 + 8 = 0x08000108. The form below reaches the same number
  // through (0x08000106 & ~2u) + 4u, because bit 1 of a run-time address can only be masked when
  // the code runs.
  if (ctx.base_expr.empty()) return hex8((in.pc & ~2u) + 8u);
  return "((" + pc_expr(in.pc + 4, ctx) + " & ~2u) + 4u)";
}

void emit_block_transfer(std::ostream& out, const Instr& in, const CodegenCtx& ctx,
                         const char* indent) {
  const uint32_t pc = in.pc;
  const unsigned rn = in.list_base & 15;
  const uint32_t list = in.reg_list;
  const bool load = in.list_load;
  const std::string b = tmp("_b", pc);
  const std::string a = tmp("_a", pc);
  const std::string fb = tmp("_fb", pc);
  const std::string cyc = cyc_var_for(pc);
  const std::string pcv = tmp("_pc", pc);
  const std::string refill_thumb = in.thumb ? "1u" : "0u";
  const std::string trace_head = std::string(indent) +
                                 "if (runtime_trace_enabled()) runtime_trace_event("
                                 "RUNTIME_TRACE_MEM_WRITE, " +
                                 pc_expr(pc, ctx) + ", ";
  // Needs the loaded address in its temporary and the cycle variable complete, since it charges
  // and leaves. In User and System mode it does nothing and the ordinary jump after it applies.
  const auto exception_return_line = [&] {
    out << indent << "if (" << kPrivileged << ") { " << cyc
        << " += runtime_exception_return_refill(" << pcv << " & ~1u); runtime_exception_return("
        << pcv << " & ~1u); runtime_tick(" << cyc << "); return; }\n";
  };

  out << indent << "uint32_t " << b << " = " << reg(rn) << ";\n";
  // An empty list transfers R15 alone, yet moves the base by 0x40, as sixteen registers would. The
  // address is where the lowest of those sixteen would lie: base or base + 4 going up, base - 0x40
  // or base - 0x3C going down.
  if (list == 0) {
    const std::string mc = tmp("_mc", pc);
    if (in.list_increment) {
      out << indent << "uint32_t " << a << " = " << b << (in.list_before ? " + 4u" : "") << ";\n";
      out << indent << "uint32_t " << fb << " = " << b << " + 0x40u;\n";
    } else {
      out << indent << "uint32_t " << a << " = " << b << (in.list_before ? " - 0x40u" : " - 0x3Cu")
          << ";\n";
      out << indent << "uint32_t " << fb << " = " << b << " - 0x40u;\n";
    }
    out << indent << "uint32_t " << mc << " = runtime_mem_cycles(" << a << " & ~3u, 4u, 0u);\n";
    out << indent << cyc << " += " << mc << ";\n";
    // A load here writes R15 and refills the pipeline from a new address, so there is no straight
    // flow for the buffer to help.
    if (!load) out << prefetch_adjust_stmt(in, mc, a, indent, ctx);
    if (!load) {
      const std::string v = stm_pc_store_value(in, ctx);
      out << trace_head << a << " & ~3u, " << v << ", 4u);\n";
      out << indent << "bus_write_u32(" << a << " & ~3u, " << v << ");\n";
      if (in.list_writeback) out << indent << reg(rn) << " = " << fb << ";\n";
      return;
    }
    out << indent << "uint32_t " << pcv << " = bus_read_u32(" << a << " & ~3u);\n";
    // The base is stored before a possible exception return, which changes the mode and with it
    // the bank that R13 and R14 name.
    if (in.list_writeback) out << indent << reg(rn) << " = " << fb << ";\n";
    if (in.user_bank) exception_return_line();
    out << indent << "g_cpu.R[15] = " << pcv << " & ~1u;\n";
    out << dynamic_refill_stmt(in, "g_cpu.R[15]", refill_thumb, indent);
    out << indent << "runtime_tick(" << cyc << ");\n";
    // Loading R15 from the stack is a return, as with a fuller list.
    if (rn == 13) out << indent << "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
    out << indent << "VELANTRIC_TAIL_DISPATCH(g_cpu.R[15]);\n";
    return;
  }

  // Registers go to rising addresses in either direction, so a falling transfer starts at its low
  // end. Three registers from 0x03007F00 start at 0x03007EF4 when the base moves first and at
  // 0x03007EF8 otherwise; the written-back base is 0x03007EF4 in both cases.
  const unsigned k = static_cast<unsigned>(__builtin_popcount(list));
  const std::string lo = tmp("_lo", pc);
  const std::string ba = tmp("_ba", pc);
  if (in.list_increment) {
    out << indent << "uint32_t " << a << " = " << b << (in.list_before ? " + 4u" : "") << ";\n";
  } else {
    out << indent << "uint32_t " << a << " = " << b << " - " << (in.list_before ? 4 * k : 4 * k - 4)
        << "u;\n";
  }
  out << indent << "uint32_t " << fb << " = " << b << (in.list_increment ? " + " : " - ") << 4 * k
      << "u;\n";
  // The running address moves on with each register, so the first one is kept for the prefetch
  // statement.
  out << indent << "uint32_t " << lo << " = " << a << ";\n";
  out << indent << "uint32_t " << ba << " = 0u;\n";

  const unsigned highest = 31u - static_cast<unsigned>(__builtin_clz(list));
  const unsigned lowest = static_cast<unsigned>(__builtin_ctz(list));
  const bool pc_in_list = (list >> 15) & 1;
  const bool base_in_list = (list >> rn) & 1;
  // The user-bank bit has two meanings: with R15 in a load list it asks for an exception return,
  // otherwise it transfers the User mode registers.
  const bool user_regs = in.user_bank && !(load && pc_in_list);
  bool base_written = false;
  bool first = true;
  for (unsigned i = 0; i < 16; ++i) {
    if (!((list >> i) & 1)) continue;
    // The first access is non-sequential and the rest are sequential. Their cycles are summed
    // apart, and reach the instruction's variable at the highest register.
    out << indent << ba << " += runtime_mem_cycles(" << a << " & ~3u, 4u, " << (first ? "0u" : "1u")
        << ");\n";
    first = false;
    // Added before the last access is written, because R15 is the highest register when it is
    // listed and an exception return charges the variable at once.
    if (i == highest) {
      out << indent << cyc << " += " << ba << ";\n";
      if (!block_load_writes_pc(in)) {
        out << prefetch_adjust_stmt(in, load ? ba + " + 1u" : ba, lo, indent, ctx);
      }
    }
    if (load) {
      if (i < 15) {
        if (user_regs) {
          out << indent << "runtime_write_user_reg(" << i << "u, bus_read_u32(" << a
              << " & ~3u));\n";
        } else {
          out << indent << reg(i) << " = bus_read_u32(" << a << " & ~3u);\n";
        }
      } else {
        out << indent << "uint32_t " << pcv << " = bus_read_u32(" << a << " & ~3u);\n";
        if (in.user_bank) {
          // The written-back base belongs to the mode the instruction
          // started in, so it is stored before a mode-changing return.
          if (in.list_writeback && !base_in_list) {
            out << indent << reg(rn) << " = " << fb << ";\n";
            base_written = true;
          }
          exception_return_line();
        }
        out << indent << "g_cpu.R[15] = " << pcv << " & ~1u;\n";
      }
    } else {
      std::string v;
      if (i == 15) {
        v = stm_pc_store_value(in, ctx);
      } else if (in.list_writeback && i == rn && i != lowest) {
        v = fb;
      } else if (in.user_bank) {
        v = "runtime_read_user_reg(" + dec(i) + "u)";
      } else {
        v = reg(i);
      }
      out << trace_head << a << " & ~3u, " << v << ", 4u);\n";
      out << indent << "bus_write_u32(" << a << " & ~3u, " << v << ");\n";
    }
    out << indent << a << " += 4u;\n";
  }
  // After a load that included the base, the loaded value stays. The update is also skipped when
  // an exception return has already needed it.
  if (in.list_writeback && !base_written && !(load && base_in_list)) {
    out << indent << reg(rn) << " = " << fb << ";\n";
  }
  if (load && pc_in_list) {
    out << dynamic_refill_stmt(in, "g_cpu.R[15]", refill_thumb, indent);
    out << indent << "runtime_tick(" << cyc << ");\n";
    // Popping R15 from the stack is taken as a return, so a waiting caller is looked for before
    // dispatching.
    if (rn == 13) out << indent << "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
    out << indent << "VELANTRIC_TAIL_DISPATCH(g_cpu.R[15]);\n";
  }
}

// ---------------------------------------------------------------------------
// Swap.

bool emit_swap(std::ostream& out, const Instr& in, const CodegenCtx& ctx, const char* indent) {
  if (in.op != IrOp::SWP && in.op != IrOp::SWPB) return false;
  const bool word = in.op == IrOp::SWP;
  const uint32_t pc = in.pc;
  const std::string a = tmp("_a", pc);
  const std::string sa = tmp("_sa", pc);
  const std::string old = tmp("_o", pc);
  const std::string cyc = cyc_var_for(pc);
  const std::string src = reg(in.rm);
  out << indent << "uint32_t " << a << " = " << reg(in.rn) << ";\n";
  out << indent << "uint32_t " << sa << " = runtime_mem_cycles(" << a << (word ? " & ~3u" : "")
      << ", " << (word ? "4u" : "1u") << ", 0u);\n";
  // The read and the write cost the same, so one lookup is charged twice. The buffer is told of
  // them one by one, the read with its internal cycle.
  out << indent << cyc << " += 2u * " << sa << ";\n";
  out << prefetch_adjust_stmt(in, sa + " + 1u", a, indent, ctx);
  out << prefetch_adjust_stmt(in, sa, a, indent, ctx);
  const std::string trace_head = std::string(indent) +
                                 "if (runtime_trace_enabled()) runtime_trace_event("
                                 "RUNTIME_TRACE_MEM_WRITE, " +
                                 pc_expr(pc, ctx) + ", ";
  if (word) {
    // The old value is held in a temporary and the destination is written last, so swapping a
    // register with itself still stores its former content.
    out << indent << "uint32_t " << old << " = bus_read_u32(" << a << ");\n";
    out << indent << "{ uint32_t _rot = (" << a << " & 3u) * 8u; if (_rot) " << old << " = (" << old
        << " >> _rot) | (" << old << " << (32u - _rot)); }\n";
    out << trace_head << a << " & ~3u, " << src << ", 4u);\n";
    out << indent << "bus_write_u32(" << a << ", " << src << ");\n";
  } else {
    out << indent << "uint8_t " << old << " = bus_read_u8(" << a << ");\n";
    out << trace_head << a << ", (uint32_t)(" << src << " & 0xFFu), 1u);\n";
    out << indent << "bus_write_u8(" << a << ", (uint8_t)(" << src << " & 0xFFu));\n";
  }
  out << indent << reg(in.rd) << " = " << old << ";\n";
  return true;
}

// ---------------------------------------------------------------------------
// Multiply, PSR transfer, SWI.

bool emit_multiply(std::ostream& out, const Instr& in, const CodegenCtx& ctx, const char* indent) {
  if (in.op < IrOp::MUL || in.op > IrOp::SMLAL) return false;
  // Signed flag and extra cycles of runtime_mul_cycles per operation, MUL
  // to SMLAL.
  static constexpr const char* kFlags[] = {
      "], 1u, 0u);\n", "], 1u, 1u);\n", "], 0u, 1u);\n",
      "], 0u, 2u);\n", "], 1u, 1u);\n", "], 1u, 2u);\n",
  };
  const uint32_t pc = in.pc;
  const std::string m = tmp("_mw", pc);
  const std::string r = tmp("_r", pc);
  const std::string p = tmp("_p", pc);
  const std::string acc = tmp("_acc", pc);
  const std::string sum = tmp("_sum", pc);
  // The timing depends on the multiplier's value. Thumb MUL has it in rm, the other forms in rs;
  // the product is the same either way.
  const unsigned multiplier = in.thumb && in.op == IrOp::MUL ? in.rm : in.rs;
  const size_t index = static_cast<size_t>(in.op) - static_cast<size_t>(IrOp::MUL);
  // Read before the result is stored, as the destination may be the multiplier. Inside a run this
  // temporary still has to be declared, because straight_run_variable_cost names it.
  out << indent << "uint32_t " << m << " = runtime_mul_cycles(g_cpu.R[" << multiplier
      << kFlags[index];
  // In a straight run the run charges the internal cycles, and runs with a
  // multiply are only entered while the prefetch buffer is off.
  if (!ctx.in_straight_run) {
    out << indent << cyc_var_for(pc) << " += " << m << ";\n";
    out << prefetch_adjust_stmt(in, m, "0u", indent, ctx);
  }

  // For the long forms these are the low and high halves of the result. For MUL and MLA the second
  // is the destination, and the first the number MLA adds.
  const std::string lo = reg(in.rn);
  const std::string hi = reg(in.rd);
  const auto write_long = [&](const std::string& v) {
    out << indent << lo << " = (uint32_t)(" << v << " & 0xFFFFFFFFu);\n";
    out << indent << hi << " = (uint32_t)(" << v << " >> 32);\n";
  };
  // N is bit 63 and Z needs all 64 bits to be zero; C and V keep their values. The signed product
  // is cast for the shift so that it yields 0 or 1.
  const auto set_nz64 = [&](const std::string& n_value, const std::string& z_value) {
    out << indent << "{ uint32_t _c = g_cpu.cpsr & ~(CPSR_N_BIT|CPSR_Z_BIT); if (" << n_value
        << " >> 63) _c |= CPSR_N_BIT; if (" << z_value
        << " == 0) _c |= CPSR_Z_BIT; g_cpu.cpsr = _c; }\n";
  };
  const std::string uproduct = indent + std::string("uint64_t ") + p + " = (uint64_t)" +
                               reg(in.rm) + " * (uint64_t)" + reg(in.rs) + ";\n";
  const std::string sproduct = indent + std::string("int64_t ") + p + " = (int64_t)(int32_t)" +
                               reg(in.rm) + " * (int64_t)(int32_t)" + reg(in.rs) + ";\n";
  // Put together from both registers before write_long overwrites them.
  const std::string accumulator =
      indent + std::string("uint64_t ") + acc + " = ((uint64_t)" + hi + " << 32) | " + lo + ";\n";
  switch (in.op) {
    case IrOp::MUL:
    case IrOp::MLA:
      out << indent << "uint32_t " << r << " = " << reg(in.rm) << " * " << reg(in.rs)
          << (in.op == IrOp::MLA ? " + " + lo : std::string()) << ";\n";
      out << indent << hi << " = " << r << ";\n";
      if (in.set_flags) out << indent << "arm_set_nz(" << r << ");\n";
      return true;
    case IrOp::UMULL:
      out << uproduct;
      write_long(p);
      if (in.set_flags) set_nz64(p, p);
      return true;
    case IrOp::UMLAL:
      out << uproduct << accumulator;
      out << indent << "uint64_t " << sum << " = " << acc << " + " << p << ";\n";
      write_long(sum);
      if (in.set_flags) set_nz64(sum, sum);
      return true;
    case IrOp::SMULL:
      out << sproduct;
      out << indent << lo << " = (uint32_t)((uint64_t)" << p << " & 0xFFFFFFFFu);\n";
      out << indent << hi << " = (uint32_t)((uint64_t)" << p << " >> 32);\n";
      if (in.set_flags) set_nz64("(uint64_t)" + p, p);
      return true;
    default:  // SMLAL
      out << sproduct << accumulator;
      out << indent << "uint64_t " << sum << " = " << acc << " + (uint64_t)" << p << ";\n";
      write_long(sum);
      if (in.set_flags) set_nz64(sum, sum);
      return true;
  }
}

bool emit_psr(std::ostream& out, const Instr& in, const char* indent) {
  if (in.op == IrOp::MRS) {
    out << indent << reg(in.rd) << " = " << (in.use_spsr ? "runtime_mrs_spsr" : "runtime_mrs_cpsr")
        << "();\n";
    return true;
  }
  if (in.op != IrOp::MSR) return false;
  const std::string v = tmp("_msrv", in.pc);
  out << indent << "uint32_t " << v << ";\n";
  if (in.op2.is_reg) {
    out << indent << v << " = " << reg(in.op2.rm) << ";\n";
  } else {
    out << indent << v << " = " << hex8(in.op2.imm) << ";\n";
  }
  // The mask of fields to change goes to the runtime as a number, so which bits may change in
  // which mode is decided there.
  out << indent << (in.use_spsr ? "runtime_msr_spsr" : "runtime_msr_cpsr") << "(" << v << ", "
      << unsigned{in.psr_mask} << "u);\n";
  return true;
}

void emit_swi(std::ostream& out, const Instr& in, const CodegenCtx& ctx, const char* indent) {
  // R15 already names the instruction after the call when the handler is entered, so the guest
  // goes on there.
  out << indent << "g_cpu.R[15] = " << pc_expr(next_address(in), ctx) << ";\n";
  out << indent << "VELANTRIC_TAIL_SWI(" << hex8(in.imm) << ");\n";
}

// The console's undefined-instruction exception. The runtime enters
// Undefined mode (banked R13/R14, SPSR_und, the entry's cycles) and the run
// goes on at the vector, in the guest's or the BIOS's handler. A failing
// condition skips the instruction as it skips any other.
void emit_undefined(std::ostream& out, const Instr& in, const CodegenCtx& ctx) {
  // Writes its own frame and does not use that of emit_instr, because the runtime charges the
  // exception's entry cycles. Only the way past a failing condition needs a charge here.
  char buf[64];
  std::snprintf(buf, sizeof buf, "    /* undefined instruction at 0x%x */\n", in.pc);
  out << buf;
  out << "    g_cpu.R[15] = " << pc_expr(in.pc, ctx) << ";\n";
  out << "    if (runtime_should_yield()) return;\n";
  out << "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
  const unsigned cond = static_cast<unsigned>(in.cond);
  const bool guarded = cond < 14;
  const char* indent = guarded ? kGuardIndent : kFrameIndent;
  if (guarded) {
    std::snprintf(buf, sizeof buf, "    if (arm_cond_passes(0x%xu)) {\n", cond);
    out << buf;
  }
  out << indent << "runtime_undefined_enter(" << pc_expr(in.pc, ctx) << ");\n";
  // Address 4 is the undefined-instruction vector.
  out << indent << "VELANTRIC_TAIL_DISPATCH(0x00000004u);\n";
  // An unconditional one always leaves through the vector, so no way on to the next instruction is
  // written.
  if (!guarded) return;
  out << "    }\n";
  out << "    g_cpu.R[15] = " << pc_expr(next_address(in), ctx) << ";\n";
  out << "    runtime_tick(" << cost_with_fetch(1, in.pc, in.thumb, true, ctx) << ");\n";
}

// ---------------------------------------------------------------------------
// The instruction frame.

std::string ArmCodegen::emit_instr(const Instr& in, const CodegenCtx& ctx, bool* ends_block) {
  // Checks come first, so an instruction that does not fit the context throws before any text
  // exists. ends_block may be null; it becomes true only for an operation without an emitter.
  check_live_immediate(in, ctx);
  check_relocatable(in, ctx);
  if (ends_block) *ends_block = false;

  std::ostringstream out;
  const uint32_t next = next_address(in);
  const unsigned cond = static_cast<unsigned>(in.cond);
  // Such an instruction does nothing, but still takes one cycle and its fetch and moves R15 on. It
  // is handled before the undefined test, so it raises no exception either.
  if (cond == 15) {
    out << "    /* cond NV: never executes */\n";
    out << "    g_cpu.R[15] = " << pc_expr(in.pc, ctx) << ";\n";
    out << "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
    out << "    g_cpu.R[15] = " << pc_expr(next, ctx) << ";\n";
    if (in_cartridge_code(in.pc)) {
      out << "    runtime_tick(1u + " << fetch_after_expr(in, plain_fetch_term(in.pc, in.thumb, true, ctx), ctx)
          << ");\n";
    } else {
      out << "    runtime_tick(" << cost_with_fetch(1, in.pc, in.thumb, true, ctx) << ");\n";
    }
    return out.str();
  }
  if (in.undefined) {
    emit_undefined(out, in, ctx);
    return out.str();
  }

  const bool run = ctx.in_straight_run;
  const bool closing = run && closes_straight_run(in, ctx);
  if (run && !closing && !joins_straight_run(in, ctx)) {
    throw std::invalid_argument("instruction cannot be part of a straight run");
  }
  // Inside a run only a closing branch keeps a cycle variable (the whole
  // run's charge) and its stores of R15.
  const bool own_charge = !run || closing;
  // A load inside a run names its own address to the bus (runtime_run_read).
  if (!run) out << "    g_cpu.R[15] = " << pc_expr(in.pc, ctx) << ";\n";
  // A return here leaves R15 at this instruction with none of its work done, so it can be started
  // again later.
  if (!run) {
    out << "    if (runtime_should_yield()) return;\n";
    out << "    if (g_runtime_insn_trace) runtime_insn_fp();\n";
  }
  const std::string cost = executed_cost(in, ctx);
  const std::string cyc = cyc_var_for(in.pc);
  const bool guarded = cond < 14;
  // The closing branch pays for the whole run: the cycles of the instructions before it are put in
  // front of its own cost, in the taken and in the skipped form alike.
  const std::string earlier = closing && !ctx.run_cycles.empty() ? ctx.run_cycles + " + " : "";
  // An unconditional instruction starts with its full price. A conditional one starts with the
  // price of being skipped, one cycle and a sequential fetch, which is replaced inside the
  // condition when it runs.
  if (own_charge) {
    out << "    uint32_t " << cyc << " = " << earlier
        << (!guarded && !cost.empty() ? cost : cost_with_fetch(1, in.pc, in.thumb, true, ctx))
        << ";\n";
  }
  // Outside a run (entered only while the buffer is in step, and left so)
  // cartridge code keeps the plain fetch wait it charged, for the prefetch
  // buffer to replace once the instruction's data accesses are done.
  // (An unconditional jump never goes on in straight flow.)
  const bool jumps = in.op == IrOp::B || in.op == IrOp::BL || in.op == IrOp::BX ||
                     in.op == IrOp::BL_LO;
  const bool asks_buffer =
      !run && in_cartridge_code(in.pc) && !cost.empty() && !(jumps && !guarded);
  const std::string fp = tmp("_fp", in.pc);
  const std::string executed_fetch =
      plain_fetch_term(in.pc, in.thumb, !next_fetch_nonsequential(in), ctx);
  // Must repeat the fetch wait contained in the cycle variable, as exactly this amount is taken
  // off again at the end.
  if (asks_buffer) {
    out << "    uint32_t " << fp << " = "
        << (guarded ? plain_fetch_term(in.pc, in.thumb, true, ctx) : executed_fetch) << ";\n";
  }
  const char* indent = kFrameIndent;
  // The condition comes as ready text when the flags it depends on have not been stored yet;
  // reading the status register would then see old ones.
  if (guarded && !ctx.deferred_cond.empty()) {
    out << "    if (" << ctx.deferred_cond << ") {\n";
    indent = kGuardIndent;
    if (!cost.empty() && own_charge) out << indent << cyc << " = " << earlier << cost << ";\n";
    if (asks_buffer) out << indent << fp << " = " << executed_fetch << ";\n";
  } else if (guarded) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "    if (arm_cond_passes(0x%xu)) {\n", cond);
    out << buf;
    indent = kGuardIndent;
    if (!cost.empty() && own_charge) out << indent << cyc << " = " << earlier << cost << ";\n";
    if (asks_buffer) out << indent << fp << " = " << executed_fetch << ";\n";
  }

  const IrOp op = in.op;
  bool lowered = true;
  // The tests use ranges of IrOp, so its groups must stay together and in this order.
  if (op >= IrOp::AND && op <= IrOp::MVN) {
    emit_data_processing(out, in, ctx, indent);
  } else if (op == IrOp::B || op == IrOp::BL || op == IrOp::BX || op == IrOp::BL_HI ||
             op == IrOp::BL_LO) {
    emit_branch_op(out, in, ctx, indent);
  } else if (op >= IrOp::LDR && op <= IrOp::LDRSH) {
    lowered = emit_memory(out, in, ctx, indent);
  } else if (op == IrOp::LDM || op == IrOp::STM) {
    emit_block_transfer(out, in, ctx, indent);
  } else if (op == IrOp::SWP || op == IrOp::SWPB) {
    lowered = emit_swap(out, in, ctx, indent);
  } else if (op >= IrOp::MUL && op <= IrOp::SMLAL) {
    lowered = emit_multiply(out, in, ctx, indent);
  } else if (op == IrOp::SWI) {
    emit_swi(out, in, ctx, indent);
  } else if (op == IrOp::MRS || op == IrOp::MSR) {
    lowered = emit_psr(out, in, indent);
  } else {
    lowered = false;
  }
  // Written inside the condition when there is one: an unsupported instruction whose condition
  // fails is passed over, while the block is still marked as ended.
  if (!lowered) {
    emit_unimplemented(out, ir_op_name(op), in, ctx, indent);
    if (ends_block) *ends_block = true;
  }

  if (guarded) out << "    }\n";
  // The way on past a branch not taken (see CodegenCtx::deferred_flags).
  if (guarded && !ctx.deferred_flags.empty()) out << "    " << ctx.deferred_flags << "\n";
  // Reached in the generated code when the instruction did not leave by a jump. Inside a run only
  // the closing branch has this part, for the case that it is not taken.
  if (own_charge) {
    out << "    g_cpu.R[15] = " << pc_expr(next, ctx) << ";\n";
    // Swaps the plain fetch wait for the buffer's. A cost of 1 + 3 = 4 with a plain wait of 3 and
    // a real one of 1 becomes 4 + 1 - 3 = 2.
    if (asks_buffer) out << "    " << cyc << " += " << fetch_after_expr(in, fp, ctx) << " - " << fp << ";\n";
    // Cycles from earlier quick paths in the chain are still owed, so they are charged together
    // with this run.
    if (run && ctx.quiet_charge) {
      out << "    runtime_tick_quiet(_quick_cycles + " << cyc << ");\n    _quick_cycles = 0u;\n";
    } else {
      out << "    runtime_tick(" << cyc << ");\n";
    }
  }
  return out.str();
}

namespace {

bool is_multiply(IrOp op) {
  return op >= IrOp::MUL && op <= IrOp::SMLAL;
}

// Largest extra cycles of runtime_mul_cycles per operation, MUL to SMLAL:
// four internal cycles plus the accumulate and long-form cycles.
uint32_t multiply_max_cycles(IrOp op) {
  // Each entry is 4 plus the extra cycles given in emit_multiply's table: MLA has 1 extra and
  // gives 5, UMLAL has 2 and gives 6. The two tables must change together, or a run could be
  // entered with too little of the event budget left.
  static constexpr uint32_t kMax[] = {4u, 5u, 5u, 6u, 5u, 6u};
  return kMax[static_cast<size_t>(op) - static_cast<size_t>(IrOp::MUL)];
}

// Runs are built only for code at fixed addresses, with its immediates fixed too, from 0x4000 up,
// the end of the 16 KB BIOS.
bool static_code_above_bios(const Instr& in, const CodegenCtx& ctx) {
  return ctx.base_expr.empty() && !ctx.live_immediate && !in.undefined && in.pc >= 0x4000u &&
         static_cast<unsigned>(in.cond) != 15;
}

// The address of a load a run may hold, from the registers at the run's
// start: base plus or minus an immediate or an LSL-shifted register.
std::string run_load_address(const Instr& in) {
  // The text is evaluated when a run is about to start, not at the load itself. It is right only
  // while no earlier instruction in the run changes the registers that
  // straight_run_needs_unchanged reports.
  std::ostringstream out;
  out << '(' << reg(in.base) << (in.add_offset ? " + " : " - ");
  if (!in.reg_offset) {
    out << hex8(in.offset_imm);
  } else if (in.offset_shift_amount == 0) {
    out << reg(in.offset_rm);
  } else {
    out << '(' << reg(in.offset_rm) << " << " << unsigned{in.offset_shift_amount} << ')';
  }
  out << ')';
  return out.str();
}

// Limits loads to those whose address can be told in advance: unconditional, pre-indexed and
// without write-back. R15 is refused as destination because that would jump, and as base or offset
// because a run leaves it stale. Shifts other than LSL are refused as run_load_address has no form
// for them.
bool run_load_shape(const Instr& in) {
  if (!is_load_op(in.op) || in.cond != Cond::AL || in.writeback || !in.pre_index) return false;
  if (in.rd == 15 || in.base == 15) return false;
  if (in.reg_offset && (in.offset_rm == 15 || (in.offset_shift != ShiftType::LSL))) return false;
  return true;
}

}  // namespace

bool ArmCodegen::joins_straight_run(const Instr& in, const CodegenCtx& ctx) {
  if (!static_code_above_bios(in, ctx)) return false;
  if (is_load_op(in.op)) return run_load_shape(in);
  if (is_multiply(in.op)) {
    // A multiply's fetch after it is non-sequential only when it runs, and
    // its operands are read from g_cpu, where a run leaves R15 stale.
    if (in.cond != Cond::AL) return false;
    const bool longform = in.op >= IrOp::UMULL;
    // The same choice as in emit_multiply, since that register is read from g_cpu as well.
    const unsigned multiplier = in.thumb && in.op == IrOp::MUL ? in.rm : in.rs;
    // MUL does not read rn, so the field may hold anything there; MLA and the long forms use it
    // and must not name R15.
    return in.rd != 15 && in.rm != 15 && in.rs != 15 && multiplier != 15 &&
           ((!longform && in.op != IrOp::MLA) || in.rn != 15);
  }
  if (in.op < IrOp::AND || in.op > IrOp::MVN) return false;
  // A PC destination (including the status-restoring test forms) branches or
  // changes mode; a register-specified shift costs an extra cycle only when
  // the condition passes.
  if (in.rd == 15 || in.op2.shift_by_reg) return false;
  // Compares the two cost texts. They must match because a run charges a fixed sum, whether or not
  // the instruction's condition passes.
  return executed_cost(in, ctx) == straight_run_cost(in, ctx);
}

bool ArmCodegen::closes_straight_run(const Instr& in, const CodegenCtx& ctx) {
  // A branch may be conditional here: emit_instr writes both ways out with the charge for the
  // whole run.
  return static_code_above_bios(in, ctx) && in.op == IrOp::B;
}

std::string ArmCodegen::straight_run_cost(const Instr& in, const CodegenCtx& ctx) {
  // For multiplies and loads this is the fixed part; what depends on the operands comes from
  // straight_run_variable_cost.
  if (is_multiply(in.op) || is_load_op(in.op)) return executed_cost(in, ctx);
  return cost_with_fetch(1, in.pc, in.thumb, true, ctx);
}

std::string ArmCodegen::straight_run_variable_cost(const Instr& in) {
  // These names must match the temporaries that emit_multiply and emit_memory declare, as the
  // run's sum refers to them.
  if (is_multiply(in.op)) return tmp("_mw", in.pc);
  if (is_load_op(in.op)) return tmp("_mc", in.pc);
  return std::string();
}

std::string ArmCodegen::straight_run_variable_bound(const Instr& in) {
  // A multiply is bounded by its worst case, while a load is priced at the address it will have,
  // computed at the run's start.
  if (is_multiply(in.op)) return dec(multiply_max_cycles(in.op)) + "u";
  if (is_load_op(in.op)) {
    return "runtime_run_load_cycles(" + run_load_address(in) + ", " + dec(access_width(in.op)) +
           "u)";
  }
  return "0u";
}

std::string ArmCodegen::straight_run_entry_test(const Instr& in) {
  // The empty text means that the instruction puts no condition on entering the run.
  if (!is_load_op(in.op)) return std::string();
  return "runtime_run_load_plain(" + run_load_address(in) + ")";
}

uint32_t ArmCodegen::straight_run_needs_unchanged(const Instr& in) {
  if (!is_load_op(in.op)) return 0;
  // A bit per register: base R1 with offset R2 gives 0x6. An immediate offset adds no bit.
  return (1u << in.base) | (in.reg_offset ? 1u << in.offset_rm : 0u);
}

std::string ArmCodegen::straight_run_max_cost(const Instr& in, const CodegenCtx& ctx) {
  // An upper limit that can be worked out before the run starts, to hold against the cycles left
  // until the next event.
  if (is_multiply(in.op) || is_load_op(in.op)) {
    return straight_run_cost(in, ctx) + " + " + straight_run_variable_bound(in);
  }
  if (in.op == IrOp::B) {
    // A branch costs most when taken, so its refill is counted even if the condition may fail.
    const std::string refill = known_refill_term(in.target, in.thumb, ctx);
    return executed_cost(in, ctx) + (refill.empty() ? "" : " + " + refill);
  }
  return straight_run_cost(in, ctx);
}

namespace {
// N, Z, C and V are bits 31 to 28 of the status register.
constexpr uint32_t kFlagsNZ = 0xC0000000u;
constexpr uint32_t kFlagC = 0x20000000u;
constexpr uint32_t kFlagsNZCV = 0xF0000000u;
}  // namespace

uint32_t ArmCodegen::straight_run_flags_set(const Instr& in) {
  // Reports the flags overwritten for certain. A logical operation leaves V alone and a multiply
  // leaves C and V, so an earlier result for those must still be kept.
  if (in.op == IrOp::B || is_load_op(in.op) || !in.set_flags) return 0;
  if (is_multiply(in.op)) return kFlagsNZ;
  if (is_logical_op(in.op)) return kFlagsNZ | kFlagC;
  return kFlagsNZCV;
}

uint32_t ArmCodegen::straight_run_flags_read(const Instr& in) {
  // A condition is taken to read all four flags, whichever it really tests. That may keep an
  // update that was not needed but cannot drop one that was.
  uint32_t read = in.cond == Cond::AL ? 0u : kFlagsNZCV;
  if (is_multiply(in.op) || is_load_op(in.op) || in.op == IrOp::B) return read;
  if (in.op == IrOp::ADC || in.op == IrOp::SBC || in.op == IrOp::RSC) read |= kFlagC;
  // Treats shift_amount as an amount, which is right for instructions that joins_straight_run
  // accepts, as it turns register-specified shifts away.
  const Op2& o = in.op2;
  // RRX shifts C in; a flag-setting logical operation whose shifter leaves
  // the carry alone passes C on.
  const bool rrx = o.is_reg && (o.shift == ShiftType::RRX ||
                                (o.shift == ShiftType::ROR && o.shift_amount == 0));
  const bool keeps_carry = o.is_reg ? o.shift == ShiftType::LSL && o.shift_amount == 0
                                    : o.imm_carry == 2;
  if (rrx || (in.set_flags && is_logical_op(in.op) && keeps_carry)) read |= kFlagC;
  return read;
}

bool ArmCodegen::straight_run_needs_prefetch_off(const Instr& in) {
  // Inside a run no prefetch statement is written for the cycles in which these leave the code bus
  // free. For cartridge code the run is therefore right only with the buffer off; elsewhere the
  // buffer plays no part.
  return (is_multiply(in.op) || is_load_op(in.op)) && in_cartridge_code(in.pc);
}

EmittedBlock ArmCodegen::emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx) {
  EmittedBlock block;
  for (const Instr& in : instrs) {
    bool ends = false;
    block.text += emit_instr(in, ctx, &ends);
    // One ending instruction marks the block for good, but the loop goes on, so the count and the
    // text cover the whole list. The caller decides what to do with what follows.
    block.ends_block = block.ends_block || ends;
    ++block.count;
  }
  return block;
}

}  // namespace armv4t
