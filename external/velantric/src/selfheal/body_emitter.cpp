#include "selfheal/body_emitter.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <set>
#include <utility>
#include <vector>

#include "armv4t/arm_codegen.h"
#include "armv4t/bus.h"
#include "armv4t/decoder.h"

namespace velantric {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;

namespace {

// Longest straight run checked and charged at once: a longer run needs a
// larger event budget to be quiet over, so it would take the usual path
// more often.
constexpr size_t kStraightRunMax = 12;
// The condition flags N, Z, C and V (CPSR bits 31-28).
constexpr uint32_t kAllFlags = 0xF0000000u;

struct Image {
  const uint8_t* data;
  uint64_t size;
  uint32_t base;

  bool readable(uint32_t address, uint32_t length) const {
    if (data == nullptr || address < base) return false;
    const uint64_t off = uint64_t{address} - base;
    return off + length <= size;
  }
  uint32_t raw(uint32_t address, bool thumb) const {
    const uint8_t* p = data + (address - base);
    if (thumb) return uint32_t{p[0]} | uint32_t{p[1]} << 8;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  // Decodes the instruction at `address`; false when it is not readable.
  bool decode(uint32_t address, bool thumb, Instr* out) const {
    if (!readable(address, thumb ? 2 : 4)) return false;
    const uint32_t op = raw(address, thumb);
    *out = thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(op), address)
                 : armv4t::ArmDecoder::decode(op, address);
    return true;
  }
};

bool in_code_area(uint32_t a) {
  return a <= 0x00003FFFu || (a >= 0x08000000u && a <= 0x0DFFFFFFu);
}

bool has_first_operand(IrOp op) {
  switch (op) {
    case IrOp::AND: case IrOp::EOR: case IrOp::SUB: case IrOp::RSB: case IrOp::ADD:
    case IrOp::ADC: case IrOp::SBC: case IrOp::RSC: case IrOp::ORR: case IrOp::BIC:
      return true;
    default: return false;
  }
}
bool is_compare(IrOp op) {
  return op == IrOp::TST || op == IrOp::TEQ || op == IrOp::CMP || op == IrOp::CMN;
}
bool is_move(IrOp op) { return op == IrOp::MOV || op == IrOp::MVN; }
bool is_single_load(IrOp op) {
  return op == IrOp::LDR || op == IrOp::LDRB || op == IrOp::LDRH || op == IrOp::LDRSB ||
         op == IrOp::LDRSH;
}
bool is_single_store(IrOp op) {
  return op == IrOp::STR || op == IrOp::STRB || op == IrOp::STRH;
}
bool is_long_multiply(IrOp op) {
  return op == IrOp::UMULL || op == IrOp::UMLAL || op == IrOp::SMULL || op == IrOp::SMLAL;
}
bool op2_uses(const Instr& in, uint8_t r) {
  return in.op2.is_reg && (in.op2.rm == r || (in.op2.shift_by_reg && in.op2.shift_amount == r));
}
bool always(const Instr& in) { return in.cond == Cond::AL; }

bool link_dead_from(const Image& img, uint32_t address, bool thumb, std::set<uint32_t>& visited,
                    int& budget) {
  if (!visited.insert(address).second) return true;
  const uint32_t step = thumb ? 2 : 4;
  const uint8_t lr = 14;
  for (;;) {
    if (budget == 0) return false;
    if (!in_code_area(address)) return false;
    --budget;
    Instr in;
    if (!img.decode(address, thumb, &in) || in.undefined) return false;
    const IrOp op = in.op;
    if (op == IrOp::B) {
      if (always(in)) {
        address = in.target;
        if (!visited.insert(address).second) return true;
        continue;
      }
      return link_dead_from(img, in.target, thumb, visited, budget) &&
             link_dead_from(img, address + step, thumb, visited, budget);
    }
    if (op == IrOp::BL) return always(in);
    if (op == IrOp::BL_HI) return true;
    if (op == IrOp::BL_LO || op == IrOp::SWI || op == IrOp::MSR || op == IrOp::UND ||
        op == IrOp::BX || op == IrOp::BLX || in.is_branch || in.writes_pc) {
      return false;
    }
    if (has_first_operand(op)) {
      if (in.rn == lr || op2_uses(in, lr)) return false;
      if (always(in) && in.rd == lr) return true;
    } else if (is_compare(op)) {
      if (in.rn == lr || op2_uses(in, lr)) return false;
    } else if (is_move(op)) {
      if (op2_uses(in, lr)) return false;
      if (always(in) && in.rd == lr) return true;
    } else if (op == IrOp::MRS) {
      if (always(in) && in.rd == lr) return true;
    } else if (is_single_load(op)) {
      if (in.base == lr || (in.reg_offset && in.offset_rm == lr)) return false;
      if (always(in) && in.rd == lr) return true;
    } else if (is_single_store(op)) {
      if (in.rd == lr || in.base == lr || (in.reg_offset && in.offset_rm == lr)) return false;
    } else if (op == IrOp::LDM) {
      if (in.user_bank || in.list_base == lr) return false;
      if (always(in) && (in.reg_list & (1u << lr))) return true;
    } else if (op == IrOp::STM) {
      if (in.user_bank || in.list_base == lr || (in.reg_list & (1u << lr))) return false;
    } else if (op == IrOp::SWP || op == IrOp::SWPB) {
      if (in.rn == lr || in.rm == lr) return false;
      if (always(in) && in.rd == lr) return true;
    } else if (op == IrOp::MUL || op == IrOp::MLA || is_long_multiply(op)) {
      if (in.rd == lr || in.rn == lr || in.rs == lr || in.rm == lr) return false;
    } else {
      return false;
    }
    address += step;
    if (!visited.insert(address).second) return true;
  }
}

bool link_scan(const Image& img, uint32_t address, bool thumb) {
  std::set<uint32_t> visited;
  int budget = 256;
  return link_dead_from(img, address & 0x0FFFFFFEu, thumb, visited, budget);
}

// Registers an instruction writes, for the return-address tracking.
uint32_t written_registers(const Instr& in) {
  const IrOp op = in.op;
  if ((has_first_operand(op) || is_move(op)) || is_single_load(op) || op == IrOp::SWP ||
      op == IrOp::SWPB || op == IrOp::MUL || op == IrOp::MLA || op == IrOp::MRS) {
    return 1u << in.rd;
  }
  if (op == IrOp::BL || op == IrOp::BL_HI || op == IrOp::BL_LO) return 1u << 14;
  if (op == IrOp::LDM && in.list_load) return in.reg_list;
  if (is_long_multiply(op)) return (1u << in.rd) | (1u << in.rn);
  return 0;
}

bool is_barrier(const Instr& in) {
  const IrOp op = in.op;
  if (in.undefined) return true;
  if (is_compare(op)) return false;
  if (has_first_operand(op) || is_move(op) || is_single_load(op) || op == IrOp::MUL ||
      op == IrOp::MLA || op == IrOp::MRS) {
    return in.rd == 15;
  }
  if (is_long_multiply(op)) return in.rd == 15 || in.rn == 15;
  return true;
}

struct Range {
  uint32_t start;
  uint32_t end;
};

std::string comment_text(const Instr& in) {
  std::string t = armv4t::format_ir(in);
  for (size_t at = t.find("*/"); at != std::string::npos; at = t.find("*/")) t[at] = '?';
  return t;
}

// A straight run: instructions that neither touch memory nor call nor write
// a status register, with no branch target inside, and perhaps a branch as
// its last member. Entered at its first instruction when nothing could make
// the per-instruction checks and charges differ, it runs with one check and
// one charge; otherwise, and when resumed in the middle, instruction by
// instruction as usual.
struct StraightRun {
  size_t length = 0;          // members; fewer than 2: no run
  bool closed = false;        // the last member is a branch
  std::string cost;           // the members' cycles before a closing branch
  std::string most;           // the most the run can take
  std::string prefetch_test;  // " && ..." when the run needs the prefetch buffer off
  std::string entry_tests;    // " && ..." per load: its address is plain memory
  // " && ..." in cartridge code: the prefetch buffer is in step with the CPU
  // (a quick path that jumps into the run leaves it so).
  std::string in_step_test;
};

// The run starting at instrs[i]. `stops_at(a)` is true where a label or a
// hook check must come between two members.
template <typename StopsAt>
StraightRun plan_straight_run(const std::vector<Instr>& instrs, size_t i,
                              const armv4t::CodegenCtx& ctx, bool per_instruction,
                              StopsAt&& stops_at) {
  StraightRun plan;
  if (per_instruction) return plan;
  size_t run = 0;
  uint32_t written = 0;  // registers earlier members write
  while (i + run < instrs.size() && run < kStraightRunMax) {
    const Instr& m = instrs[i + run];
    if (run != 0 && stops_at(m.pc)) break;
    // A load's address is checked before the run starts, so its registers
    // must still hold their starting values.
    if (armv4t::ArmCodegen::joins_straight_run(m, ctx) &&
        (armv4t::ArmCodegen::straight_run_needs_unchanged(m) & written) == 0) {
      written |= written_registers(m);
      ++run;
      continue;
    }
    if (run != 0 && armv4t::ArmCodegen::closes_straight_run(m, ctx)) {
      ++run;
      plan.closed = true;
    }
    break;
  }
  plan.length = run;
  if (run < 2) return plan;
  // The cycles of the members before a closing branch: their fixed cycles
  // (alike ones as one product) plus the multiplies' internal cycles, known
  // once they ran.
  const size_t charged = plan.closed ? run - 1 : run;
  std::vector<std::pair<std::string, size_t>> alike;
  for (size_t k = 0; k < charged; ++k) {
    const std::string c = armv4t::ArmCodegen::straight_run_cost(instrs[i + k], ctx);
    auto it = std::find_if(alike.begin(), alike.end(), [&](const auto& e) { return e.first == c; });
    if (it == alike.end()) {
      alike.emplace_back(c, 1);
    } else {
      ++it->second;
    }
  }
  for (const auto& [c, n] : alike) {
    if (!plan.cost.empty()) plan.cost += " + ";
    plan.cost += std::to_string(n) + "u * (" + c + ")";
  }
  // The most the run can take, which the devices must stay quiet over.
  plan.most = plan.cost;
  bool prefetch_off = false;
  for (size_t k = 0; k < run; ++k) {
    const Instr& m = instrs[i + k];
    const std::string variable = armv4t::ArmCodegen::straight_run_variable_cost(m);
    if (k < charged && !variable.empty()) {
      plan.cost += " + " + variable;
      plan.most += " + " + armv4t::ArmCodegen::straight_run_variable_bound(m);
    }
    if (k >= charged) plan.most += " + (" + armv4t::ArmCodegen::straight_run_max_cost(m, ctx) + ")";
    prefetch_off = prefetch_off || armv4t::ArmCodegen::straight_run_needs_prefetch_off(m);
    const std::string entry = armv4t::ArmCodegen::straight_run_entry_test(m);
    if (!entry.empty()) plan.entry_tests += " && " + entry;
  }
  if (prefetch_off) plan.prefetch_test = " && g_runtime_waits.prefetch_enabled == 0u";
  // The run charges plain fetch waits: in cartridge code the prefetch
  // buffer must be in step with the CPU.
  if (armv4t::cartridge_code(instrs[i].pc)) {
    plan.in_step_test = " && g_runtime_waits.prefetch_head == 0u";
  }
  return plan;
}

// The condition flags of a run's members: those a member sets that a later
// member sets again before any reads them (never seen, so the quick path
// leaves them out; all flags are live where the run ends), and those the
// run reads before it sets them (a flag it never sets counts as read).
struct RunFlags {
  std::vector<bool> unseen;
  uint32_t read_first = 0;
};

RunFlags plan_run_flags(const std::vector<Instr>& instrs, size_t i, size_t run) {
  RunFlags flags;
  flags.unseen.assign(run, false);
  uint32_t live = kAllFlags;
  for (size_t k = run; k-- > 0;) {
    const Instr& m = instrs[i + k];
    const uint32_t set = armv4t::ArmCodegen::straight_run_flags_set(m);
    flags.unseen[k] = set != 0 && (set & live) == 0;
    Instr lowered = m;
    if (flags.unseen[k]) lowered.set_flags = false;
    live = (live & ~armv4t::ArmCodegen::straight_run_flags_set(lowered)) |
           armv4t::ArmCodegen::straight_run_flags_read(lowered);
  }
  flags.read_first = live;
  return flags;
}

// A quick path's compare right before its closing branch may leave its flag
// update to the branch (see CodegenCtx::deferred_flags) when the branch goes
// on into the quick path of a run that sets every flag before reading one.
// `text` is the compare's quick-path text: on success the update is cut out
// of it and the branch's condition and flag statement are set in `ctx`.
bool defer_compare_flags(const Instr& compare, const Instr& branch, std::string* text,
                         const std::unordered_map<uint32_t, uint32_t>& run_reads_first,
                         const armv4t::CodegenCtx& emit_ctx, armv4t::CodegenCtx* ctx) {
  if (compare.cond != Cond::AL || branch.cond == Cond::AL ||
      static_cast<unsigned>(branch.cond) > 13 ||
      !armv4t::ArmCodegen::branch_chains_quietly(branch, emit_ctx))
    return false;
  const auto target = run_reads_first.find(branch.target);
  if (target == run_reads_first.end() || (target->second & kAllFlags) != 0) return false;
  for (const char* kind : {"sub", "add"}) {
    const std::string head = std::string("\n    arm_set_nzcv_") + kind + "(";
    const size_t at = text->find(head);
    if (at == std::string::npos || text->find(head, at + 1) != std::string::npos) continue;
    const size_t end = text->find(");\n", at);
    if (end == std::string::npos) return false;
    const std::string args = text->substr(at + head.size(), end - at - head.size());
    ctx->deferred_flags = text->substr(at + 5, end + 2 - at - 5);
    appendf(ctx->deferred_cond, "arm_cond_after_%s(0x%xu, %s)", kind,
            static_cast<unsigned>(branch.cond), args.c_str());
    text->erase(at + 1, end + 3 - at - 1);
    return true;
  }
  return false;
}

// The step path leaves out the same flag updates as the quick path. Where the
// budget runs out after member k, the devices and the usual path see the
// flags as every member up to k left them: each update among those that is
// the last of at least one flag is stored then, in order, from the first one
// the path left out (the ones before it stand in CPSR already). This needs
// every update as one plain statement of its member (not under a condition,
// and reading nothing of CPSR itself); `updates` is then filled, else the
// step path keeps all updates. A logical operation that keeps C read it
// from CPSR when it ran, which may have missed an update left out before it,
// so its stored update sets N and Z only, after the one that last set C.
struct FlagUpdate {
  std::string statement;
  uint32_t sets = 0;
};

bool step_flag_updates(const std::vector<Instr>& instrs, size_t i, size_t run,
                       const std::vector<std::string>& texts, std::vector<FlagUpdate>* updates) {
  updates->assign(run, FlagUpdate{});
  for (size_t k = 0; k < run; ++k) {
    FlagUpdate& u = (*updates)[k];
    u.sets = armv4t::ArmCodegen::straight_run_flags_set(instrs[i + k]);
    if (u.sets == 0) continue;
    const std::string& t = texts[k];
    const size_t at = t.find("\n    arm_set_");
    if (instrs[i + k].cond != Cond::AL || at == std::string::npos ||
        t.find("\n    arm_set_", at + 1) != std::string::npos) {
      return false;
    }
    u.statement = t.substr(at + 5, t.find(";\n", at) + 1 - at - 5);
    const std::string logic = "arm_set_nzc_logic(";
    if (u.statement.compare(0, logic.size(), logic) == 0) {
      const size_t comma = u.statement.find(", ");
      const std::string result = u.statement.substr(logic.size(), comma - logic.size());
      const std::string carry =
          u.statement.substr(comma + 2, u.statement.size() - 2 - (comma + 2));
      if (carry == "cpsr_c()" || t.find("\n    " + carry + " = cpsr_c();\n") != std::string::npos) {
        u.statement = "arm_set_nz(" + result + ");";
        u.sets &= ~0x20000000u;
      }
    }
    if (u.statement.find("cpsr") != std::string::npos) return false;
  }
  return true;
}

// The updates to store where the budget runs out after member k (see
// step_flag_updates), as lines of the step path's exit.
std::string step_exit_flags(size_t k, const std::vector<bool>& unseen,
                            const std::vector<FlagUpdate>& updates) {
  std::vector<bool> last(k + 1, false);
  uint32_t later = 0;  // flags set after the member looked at
  size_t first = k + 1;
  for (size_t j = k + 1; j-- > 0;) {
    last[j] = (updates[j].sets & ~later) != 0;
    later |= updates[j].sets;
    if (last[j] && unseen[j]) first = j;
  }
  std::string out;
  for (size_t j = first; j <= k; ++j) {
    if (last[j]) out += "        " + updates[j].statement + "\n";
  }
  return out;
}

// The step path's own clock (see step_path_charge): where it starts, the
// cycles so far and the budget they are counted against, and the charge of
// what it added up, made before anything that may read the clock.
std::string step_path_start(uint32_t run_start) {
  std::string out;
  appendf(out, "    uint32_t _sn_%08X = 0u;\n    int64_t _sb_%08X = g_event_budget;\n", run_start,
          run_start);
  return out;
}
std::string step_path_settle(uint32_t run_start) {
  std::string out;
  appendf(out, "    runtime_tick_quiet(_sn_%08X);\n", run_start);
  return out;
}

// The charge of run member `in` on the step path: its own cycles, as its
// usual frame charges them. The step path adds its members' cycles up in
// `_sn_<run>` against the event budget `_sb_<run>` it read at its start, and
// moves the clock only where the sum reaches the budget (nothing in a run
// reads the clock) or where the run leaves its step path. Where the budget
// runs out the devices run as runtime_tick runs them, and unless everything
// is quiet again the run goes on in the usual path at the next member
// (`more`; the last member of a run without a closing branch takes the usual
// charge). `flags` are the flag updates the step path left out that the
// devices and the usual path must see (statements, one a line); they are
// stored only where the budget ran out.
std::string step_path_charge(const Instr& in, const armv4t::CodegenCtx& ctx, bool more,
                             uint32_t run_start, uint32_t next, const std::string& flags) {
  std::string charge = armv4t::ArmCodegen::straight_run_cost(in, ctx);
  const std::string variable = armv4t::ArmCodegen::straight_run_variable_cost(in);
  if (!variable.empty()) charge += " + " + variable;
  std::string out;
  if (more) {
    appendf(out, "    if (runtime_run_step_spent(&_sn_%08X, _sb_%08X, %s)) {\n%s", run_start,
            run_start, charge.c_str(), flags.c_str());
    appendf(out,
            "        if (runtime_run_step_devices(&_sn_%08X, &_sb_%08X, 0x%08Xu)) goto U_%08X;\n"
            "    }\n",
            run_start, run_start, next, next);
  } else {
    appendf(out, "%s    g_cpu.R[15] = 0x%08Xu;\n    runtime_tick(%s);\n",
            step_path_settle(run_start).c_str(), next, charge.c_str());
  }
  return out;
}

// A quick path keeps the guest registers its members name (R0-R14) in
// locals `_gr<n>` of the host function: those whose value from before the
// run is read are loaded where the quick path starts after its whole test,
// all are kept over a jump into the next run's quick path (which loads only
// those that run reads and the jumping run did not name), and
// stored back to g_cpu before the run's closing branch or, without one, at
// its end, so every way out of a quick path leaves g_cpu as the members
// left it. Nothing but the members touches the registers in between, so
// the host compiler may keep them in its own registers there.
struct RunRegisters {
  uint32_t touched = 0;  // registers the members name
  uint32_t written = 0;  // registers the members assign
  uint32_t read = 0;     // registers whose value from before the run is read
};

// `text` with every g_cpu.R[n] (n < 15) named as its local; adds the
// registers to `regs`.
std::string registers_as_locals(const std::string& text, RunRegisters* regs) {
  static const std::string kReg = "g_cpu.R[";
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(kReg); at != std::string::npos; at = text.find(kReg, from)) {
    const size_t close = text.find(']', at);
    const std::string digits = text.substr(at + kReg.size(), close - at - kReg.size());
    const unsigned n = static_cast<unsigned>(std::stoul(digits));
    out.append(text, from, at - from);
    from = close + 1;
    if (n >= 15) {
      out.append(text, at, from - at);
      continue;
    }
    // A member's unconditional assignment starts its line at the frame's
    // indent; anything else may read the value from before.
    const bool assigned = text.compare(from, 3, " = ") == 0;
    const bool line_start = at == 4 ? text.compare(0, 4, "    ") == 0
                                    : at >= 5 && text.compare(at - 5, 5, "\n    ") == 0;
    const size_t end = text.find(';', from);
    const bool whole =
        assigned && line_start &&
        text.substr(from, end - from).find(text.substr(at, from - at)) == std::string::npos;
    if ((regs->touched & (1u << n)) == 0 && !whole) regs->read |= 1u << n;
    regs->touched |= 1u << n;
    if (assigned) regs->written |= 1u << n;
    out += "_gr" + std::to_string(n);
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string load_run_registers(uint32_t mask, const char* indent) {
  std::string out;
  for (unsigned n = 0; n < 15; ++n) {
    if (mask & (1u << n)) appendf(out, "%s_gr%u = g_cpu.R[%u];\n", indent, n, n);
  }
  return out;
}

std::string store_run_registers(uint32_t mask) {
  std::string out;
  for (unsigned n = 0; n < 15; ++n) {
    if (mask & (1u << n)) appendf(out, "    g_cpu.R[%u] = _gr%u;\n", n, n);
  }
  return out;
}

// The source of a jump into a quick path from where no register is in a
// local (a step path's closing branch): no run starts there.
constexpr uint32_t kNoQuickRun = 0xFFFFFFFFu;

// The mark a quick path's jump into the quick path of the run at `target`
// leaves for the loads that jump needs; filled in once every run's registers
// are known (fill_register_loads).
// "/*@gr SSSSSSSS TTTTTTTT@*/": its head, where the two addresses start, and
// its whole size.
constexpr const char* kMarkHead = "/*@gr ";
constexpr size_t kMarkSourceAt = 6;
constexpr size_t kMarkTargetAt = 15;
constexpr size_t kMarkSize = 26;

std::string register_load_mark(uint32_t source, uint32_t target) {
  std::string out;
  appendf(out, "/*@gr %08X %08X@*/", source, target);
  return out;
}

// `text` (a closing branch's) with the mark before each jump into a quick
// path.
std::string mark_register_loads(const std::string& text, uint32_t source) {
  static const std::string kJump = "goto Q_";
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(kJump); at != std::string::npos; at = text.find(kJump, from)) {
    const uint32_t target =
        static_cast<uint32_t>(std::stoul(text.substr(at + kJump.size(), 8), nullptr, 16));
    const size_t end = at + kJump.size() + 9;  // past the label and ';'
    out.append(text, from, at - from);
    out += "{ " + register_load_mark(source, target) + text.substr(at, end - at) + " }";
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

void fill_register_loads(std::string* body,
                         const std::unordered_map<uint32_t, RunRegisters>& runs) {
  const std::string head = kMarkHead;
  const auto address_at = [&](size_t at) {
    return static_cast<uint32_t>(std::stoul(body->substr(at, 8), nullptr, 16));
  };
  for (size_t at = body->find(head); at != std::string::npos; at = body->find(head, at)) {
    const auto from = runs.find(address_at(at + kMarkSourceAt));
    const auto to = runs.find(address_at(at + kMarkTargetAt));
    const uint32_t known = from == runs.end() ? 0u : from->second.touched;
    const uint32_t needed = to == runs.end() ? 0u : to->second.read;
    std::string loads;
    for (unsigned n = 0; n < 15; ++n) {
      if ((needed & ~known) & (1u << n)) appendf(loads, "_gr%u = g_cpu.R[%u]; ", n, n);
    }
    body->replace(at, kMarkSize, loads);
    at += loads.size();
  }
}

// The branch closing a run's step path. Everything but the event budget was
// quiet when the step path started, or again after the devices ran inside
// it, and since then nothing but registers and the clock changed: where the
// budget covers the branch, it is charged and taken as on the quick path,
// which may go on in the quick path of the run at its target (a step path
// keeps no register in locals, so that jump loads all the run reads); else
// it takes the usual charge and jump.
std::string step_path_close(const Instr& branch, const std::string& comment,
                            const armv4t::CodegenCtx& ctx) {
  armv4t::CodegenCtx quick = ctx;
  quick.quiet_charge = true;
  quick.run_cycles.clear();
  quick.deferred_flags.clear();
  quick.deferred_cond.clear();
  quick.local_entry_flag = false;
  // The devices may have run in the step path.
  quick.prefetch_known_off = false;
  std::string out;
  appendf(out, "    if (runtime_straight_run_still_quiet(0u, %s)) {\n",
          armv4t::ArmCodegen::straight_run_max_cost(branch, ctx).c_str());
  out += comment +
         mark_register_loads(armv4t::ArmCodegen::emit_instr(branch, quick, nullptr), kNoQuickRun);
  out += "    } else { /* the budget runs out at the branch */\n";
  out += comment + armv4t::ArmCodegen::emit_instr(branch, ctx, nullptr);
  out += "    }\n";
  return out;
}

}  // namespace

bool link_register_dead_at(const uint8_t* image, uint64_t size, uint32_t base, uint32_t address,
                           bool thumb) {
  if (image == nullptr || !in_code_area(address)) return false;
  return link_scan(Image{image, size, base}, address, thumb);
}

std::string emit_function_body_str(const Function& fn, const uint8_t* image, uint64_t size,
                                   uint32_t base, const FunctionNames& names,
                                   const std::unordered_set<uint32_t>* live_imm_addrs,
                                   const std::unordered_set<uint64_t>* hookable,
                                   bool ram_template, uint32_t* idle_backedge_count,
                                   const std::vector<const Function*>* followers,
                                   BodyForm form) {
  const Image img{image, size, base};
  const bool thumb = fn.mode == CpuMode::Thumb;
  const uint32_t step = thumb ? 2 : 4;
  std::string out;

  // 1. RAM-template prologue.
  if (ram_template) {
    out += "    const uint32_t _ram_base = g_runtime_native_ram_base;\n";
    out += "    const uint64_t _ram_proof = g_runtime_native_ram_proof;\n";
    if (hookable != nullptr) {
      const bool in_ram = fn.entry >= 0x02000000u && fn.entry <= 0x03FFFFFFu;
      std::vector<uint32_t> hooks;
      for (const uint64_t key : *hookable) {
        if (((key & 1u) != 0) != thumb) continue;
        const uint32_t a = static_cast<uint32_t>(key >> 1);
        const bool ok = in_ram ? (a >= 0x02000000u && a <= 0x03FFFFFFu)
                               : (a >= 0x08000000u && a <= 0x0DFFFFFFu && (a & 0x01FFE000u) == 0);
        if (ok) hooks.push_back(a);
      }
      std::sort(hooks.begin(), hooks.end());
      if (!hooks.empty()) {
        appendf(out,
                "    const uint32_t _native_entry = _ram_base + (g_runtime_resume_pc ? "
                "g_runtime_resume_pc - 0x%08Xu : 0u);\n    switch (_native_entry) {\n",
                fn.entry);
        for (const uint32_t a : hooks) appendf(out, "    case 0x%08Xu:\n", a);
        appendf(out,
                "        if (gba_mod_function_entry(_native_entry, %du, &g_cpu)) {\n"
                "            g_runtime_resume_pc = 0u;\n"
                "            runtime_call_should_return(g_cpu.R[15]); return;\n"
                "        }\n        break;\n    default: break;\n    }\n",
                thumb ? 1 : 0);
      }
    }
  }

  // 2. Ranges, merged where they touch or overlap.
  std::vector<Range> ranges;
  ranges.push_back({fn.entry, fn.end});
  for (const FunctionBlock& b : fn.blocks) ranges.push_back({b.start, b.end});
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<Range> merged;
  for (const Range& r : ranges) {
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }

  // Followers emitted here too: up to the last that jumps back to this
  // function's entry or an earlier follower's. Entries a hook may replace
  // are never entered this way.
  const auto hookable_entry = [&](uint32_t a) {
    return hookable != nullptr && hookable->count(finder_seed_key(a, fn.mode)) != 0;
  };
  std::vector<Range> inlined;
  std::unordered_set<uint32_t> local_entries;
  if (!ram_template && followers != nullptr && fn.blocks.empty() && merged.size() == 1) {
    std::unordered_set<uint32_t> entries;
    if (!hookable_entry(fn.entry)) entries.insert(fn.entry);
    uint32_t at = fn.end;
    size_t keep = 0;
    std::vector<Range> chain;
    for (const Function* g : *followers) {
      if (g == nullptr || g->mode != fn.mode || g->entry != at || !g->blocks.empty() ||
          g->end <= g->entry || hookable_entry(g->entry)) {
        break;
      }
      bool loops_back = false;
      for (uint64_t a64 = g->entry; a64 < g->end; a64 += step) {
        Instr in;
        if (!img.decode(static_cast<uint32_t>(a64), thumb, &in)) break;
        if (in.op == IrOp::B && entries.count(in.target) != 0) loops_back = true;
      }
      entries.insert(g->entry);
      chain.push_back({g->entry, g->end});
      if (loops_back) keep = chain.size();
      at = g->end;
    }
    chain.resize(keep);
    inlined = chain;
    if (!inlined.empty()) {
      if (!hookable_entry(fn.entry)) local_entries.insert(fn.entry);
      for (const Range& r : inlined) local_entries.insert(r.start);
    }
  }
  std::vector<Range> emitted = merged;
  emitted.insert(emitted.end(), inlined.begin(), inlined.end());

  // 3. Pre-scan.
  std::unordered_set<uint32_t> loop_labels;
  std::unordered_set<uint32_t> idle_backedges;
  std::unordered_set<uint32_t> returns;
  std::unordered_map<uint32_t, uint32_t> bl_as_jump;
  Instr before_entry{};
  bool have_before_entry = false;
  if (!ram_template && fn.entry >= step) {
    have_before_entry = img.decode(fn.entry - step, thumb, &before_entry);
  }
  for (const Range& r : emitted) {
    Instr prev = before_entry;
    bool have_prev = r.start == fn.entry && have_before_entry;
    if (r.start != fn.entry && local_entries.count(r.start) != 0 && r.start >= step) {
      have_prev = img.decode(r.start - step, thumb, &prev);
    }
    uint32_t holds_link = 1u << 14;
    int64_t last_barrier = int64_t{r.start} - 1;
    for (uint64_t a64 = r.start; a64 < r.end; a64 += step) {
      const uint32_t a = static_cast<uint32_t>(a64);
      Instr in;
      if (!img.decode(a, thumb, &in)) break;
      if (in.op == IrOp::B && r.start <= in.target && in.target < r.end && in.target < a) {
        loop_labels.insert(in.target);
        if (last_barrier < int64_t{in.target}) idle_backedges.insert(a);
      }
      if (!ram_template) {
        bool have_target = false;
        uint32_t t = 0;
        if (in.op == IrOp::BL) {
          have_target = true;
          t = in.target;
        } else if (in.op == IrOp::BL_LO && a >= 2) {
          Instr hi;
          if (img.decode(a - 2, true, &hi) && hi.op == IrOp::BL_HI) {
            have_target = true;
            t = (hi.target + in.imm) & ~1u;
          }
        }
        if (have_target && t != a + step && in_code_area(t) && link_scan(img, t, thumb)) {
          bl_as_jump[a] = t;
          if (r.start <= t && t < r.end && t < a) loop_labels.insert(t);
        }
      }
      if (in.op == IrOp::BX) {
        if (have_prev && prev.op == IrOp::LDM && prev.list_base == 13 && prev.list_writeback &&
            prev.list_load && (prev.reg_list & (1u << in.rm))) {
          returns.insert(a);
        }
        if (holds_link & (1u << in.rm)) returns.insert(a);
      }
      const bool copy = in.op == IrOp::MOV && always(in) && in.op2.is_reg &&
                        in.op2.shift == armv4t::ShiftType::LSL && !in.op2.shift_by_reg &&
                        in.op2.shift_amount == 0 && (holds_link & (1u << in.op2.rm));
      if (!is_compare(in.op)) holds_link &= ~written_registers(in);
      if (copy) holds_link |= 1u << in.rd;
      if (is_barrier(in)) last_barrier = a;
      prev = in;
      have_prev = true;
    }
  }

  if (idle_backedge_count != nullptr) {
    // Only this function's own code counts; followers count in their own.
    uint32_t own = 0;
    for (const uint32_t a : idle_backedges) {
      for (const Range& r : merged) {
        if (r.start <= a && a < r.end) ++own;
      }
    }
    *idle_backedge_count = ram_template ? 0u : own;
  }
  // Entries jumped to inside this function carry a label.
  for (const uint32_t e : local_entries) loop_labels.insert(e);

  // 4. Resume switch, after the one declaration a jump may not cross.
  const bool local_entry_flag =
      !ram_template && form == BodyForm::StraightRuns && !local_entries.empty();
  if (local_entry_flag) out += "    uint32_t _local_entry_ok = 0u;\n";
  // The quick paths' register locals and their chain's cycle count are
  // declared here too, once all runs are known.
  const size_t register_decls_at = out.size();
  std::unordered_map<uint32_t, RunRegisters> run_registers;
  const bool labelled = !fn.labels.empty();
  // A jump ahead to a follower's entry must not cross a declaration, so then
  // every instruction's text is a block of its own.
  const bool braced = labelled || !inlined.empty();
  if (labelled) {
    out += "    if (g_runtime_resume_pc) {\n";
    out += "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
    out += "        switch (_resume) {\n";
    for (const uint32_t l : fn.labels) appendf(out, "        case 0x%08Xu: goto L_%08X;\n", l, l);
    out += "        default: break;\n";
    out += "        }\n    }\n";
  }
  // 5. Function-entry hook of the mod system.
  const uint64_t own_key = finder_seed_key(fn.entry, fn.mode);
  if (!ram_template && hookable != nullptr && hookable->count(own_key)) {
    appendf(out,
            "    if (gba_mod_function_entry(0x%08Xu, %du, &g_cpu)) {\n"
            "        runtime_call_should_return(g_cpu.R[15]); return;\n    }\n",
            fn.entry, thumb ? 1 : 0);
  }
  // 6. Entry observer.
  if (ram_template) {
    out += "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);\n";
  } else {
    appendf(out, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", fn.entry);
  }

  // 7. The instructions, range by range.
  const std::unordered_set<uint32_t> label_set(fn.labels.begin(), fn.labels.end());
  armv4t::CodegenCtx ctx;
  ctx.names = &names;
  ctx.fn_thumb = thumb;
  ctx.live_imm_addrs = live_imm_addrs;
  ctx.idle_backedges = ram_template ? nullptr : &idle_backedges;
  ctx.bl_as_jump = &bl_as_jump;
  ctx.local_entries = local_entries.empty() ? nullptr : &local_entries;
  ctx.local_entry_flag = local_entry_flag;
  const auto decode_range = [&](const Range& r) {
    std::vector<Instr> range_instrs;
    for (uint64_t a64 = r.start; a64 < r.end; a64 += step) {
      Instr in;
      if (!img.decode(static_cast<uint32_t>(a64), thumb, &in)) break;
      range_instrs.push_back(in);
    }
    return range_instrs;
  };
  const auto set_range = [&](const Range& r) {
    ctx.range_start = r.start;
    ctx.range_end = r.end;
    if (ram_template) ctx.base_expr = "(_ram_base + " + std::to_string(r.start - fn.entry) + "u)";
  };
  const auto labelled_at = [&](uint32_t a) {
    return loop_labels.count(a) != 0 || label_set.count(a) != 0;
  };
  const auto hooked_at = [&](uint32_t a) {
    return !ram_template && hookable != nullptr && a != fn.entry &&
           hookable->count(finder_seed_key(a, fn.mode)) != 0;
  };
  const auto plan_run = [&](const std::vector<Instr>& range_instrs, size_t i) {
    ctx.live_immediate = false;
    return plan_straight_run(range_instrs, i, ctx, ram_template || form != BodyForm::StraightRuns,
                             [&](uint32_t a) { return loop_labels.count(a) != 0 || hooked_at(a); });
  };
  // The straight runs that start at a label, with the test a jump from a
  // quick path makes to enter them quickly. A run behind a hook check is
  // always entered through the check.
  std::unordered_map<uint32_t, std::string> quiet_run_entries;
  std::unordered_map<uint32_t, std::string> quiet_run_entries_prefetch_off;
  std::unordered_map<uint32_t, std::string> step_run_entries;
  // The flags each of those runs reads before it sets them.
  std::unordered_map<uint32_t, uint32_t> run_reads_first;
  for (const Range& r : emitted) {
    set_range(r);
    const std::vector<Instr> range_instrs = decode_range(r);
    for (size_t i = 0; i < range_instrs.size();) {
      const StraightRun plan = plan_run(range_instrs, i);
      if (plan.length < 2) {
        ++i;
        continue;
      }
      const uint32_t a = range_instrs[i].pc;
      if (labelled_at(a) && !hooked_at(a)) {
        const std::string budget =
            "runtime_straight_run_still_quiet(_quick_cycles, " + plan.most + ")";
        quiet_run_entries[a] = budget + plan.prefetch_test + plan.entry_tests;
        quiet_run_entries_prefetch_off[a] = budget + plan.entry_tests;
        step_run_entries[a] =
            "runtime_straight_run_still_steppable()" + plan.prefetch_test + plan.entry_tests;
        run_reads_first[a] = plan_run_flags(range_instrs, i, plan.length).read_first;
      }
      i += plan.length;
    }
  }
  ctx.quiet_run_entries = quiet_run_entries.empty() ? nullptr : &quiet_run_entries;
  ctx.quiet_run_entries_prefetch_off =
      quiet_run_entries_prefetch_off.empty() ? nullptr : &quiet_run_entries_prefetch_off;
  ctx.step_run_entries = step_run_entries.empty() ? nullptr : &step_run_entries;
  for (const Range& r : emitted) {
    set_range(r);
    const std::vector<Instr> range_instrs = decode_range(r);
    for (size_t i = 0; i < range_instrs.size();) {
      const Instr& first = range_instrs[i];
      const uint32_t a = first.pc;
      if (labelled_at(a)) appendf(out, "L_%08X:\n", a);
      // The entry of another function that a hook may replace, reached
      // inside this one: the same check as that function's prologue.
      if (hooked_at(a)) {
        appendf(out,
                "    if (gba_mod_function_entry(0x%08Xu, %du, &g_cpu)) {\n"
                "        runtime_call_should_return(g_cpu.R[15]); return;\n    }\n",
                a, thumb ? 1 : 0);
      }
      const StraightRun plan = plan_run(range_instrs, i);
      const size_t run = plan.length;
      if (run >= 2) {
        const bool closed = plan.closed;
        const size_t charged = closed ? run - 1 : run;
        const std::string& cost = plan.cost;
        const std::vector<bool> flags_unseen = plan_run_flags(range_instrs, i, run).unseen;
        // The step path's members, with the flag updates left out as on the
        // quick path where each update can be stored at the exits instead.
        std::vector<std::string> full_texts(run);
        std::vector<std::string> step_texts(run);
        std::vector<FlagUpdate> step_flags;
        ctx.in_straight_run = true;
        for (size_t k = 0; k < run; ++k) {
          const Instr& in = range_instrs[i + k];
          ctx.bx_returns = false;
          ctx.run_cycles.clear();
          full_texts[k] = armv4t::ArmCodegen::emit_instr(in, ctx, nullptr);
          Instr lowered = in;
          if (flags_unseen[k]) lowered.set_flags = false;
          step_texts[k] = armv4t::ArmCodegen::emit_instr(lowered, ctx, nullptr);
        }
        ctx.in_straight_run = false;
        const bool step_lowered =
            step_flag_updates(range_instrs, i, run, full_texts, &step_flags) &&
            std::find(flags_unseen.begin(), flags_unseen.end(), true) != flags_unseen.end();
        std::string quick;
        std::string steps;
        std::string usual;
        armv4t::CodegenCtx deferred;  // only its deferred flags and condition
        RunRegisters regs;
        for (size_t k = 0; k < run; ++k) {
          const Instr& in = range_instrs[i + k];
          std::string comment;
          appendf(comment, "    /* %08X  %s */\n", in.pc, comment_text(in).c_str());
          ctx.bx_returns = false;
          ctx.in_straight_run = true;
          ctx.quiet_charge = true;
          ctx.run_cycles = k == charged ? cost : std::string();
          Instr lowered = in;
          if (flags_unseen[k]) lowered.set_flags = false;
          if (closed && k + 1 == run) {
            ctx.deferred_flags = deferred.deferred_flags;
            ctx.deferred_cond = deferred.deferred_cond;
          }
          // The run's tests, whole or at a chained entry, asked for the
          // prefetch buffer off where the run needs it.
          ctx.prefetch_known_off = !plan.prefetch_test.empty();
          std::string quick_text = armv4t::ArmCodegen::emit_instr(lowered, ctx, nullptr);
          ctx.prefetch_known_off = false;
          ctx.deferred_flags.clear();
          ctx.deferred_cond.clear();
          if (closed && k + 2 == run) {
            defer_compare_flags(in, range_instrs[i + run - 1], &quick_text, run_reads_first, ctx,
                                &deferred);
          }
          if (k < charged) {
            quick_text = registers_as_locals(quick_text, &regs);
          } else {
            quick += store_run_registers(regs.written);
            quick_text = mark_register_loads(quick_text, a);
          }
          quick += comment + quick_text;
          ctx.quiet_charge = false;
          ctx.run_cycles.clear();
          if (closed && k == charged) {
            steps += step_path_settle(a) + step_path_close(in, comment, ctx);
          } else {
            steps += comment + (step_lowered ? step_texts[k]
                                             : armv4t::ArmCodegen::emit_instr(in, ctx, nullptr));
          }
          if (k < charged) {
            const std::string flags =
                step_lowered && k + 1 < run
                    ? step_exit_flags(k, flags_unseen, step_flags)
                    : std::string();
            steps += step_path_charge(in, ctx, k + 1 < run, a, in.pc + step, flags);
          }
          ctx.in_straight_run = false;
          // A resume point inside the run enters the usual path there, and
          // so does the step path once the devices ran.
          if (k != 0) appendf(usual, "U_%08X:\n", in.pc);
          if (k != 0 && label_set.count(in.pc) != 0) appendf(usual, "L_%08X:\n", in.pc);
          usual += comment;
          usual += "    {\n";
          usual += armv4t::ArmCodegen::emit_instr(in, ctx, nullptr);
          usual += "    }\n";
        }
        appendf(out, "    if (runtime_straight_run_quiet(%s)%s%s%s) {\n", plan.most.c_str(),
                plan.prefetch_test.c_str(), plan.entry_tests.c_str(), plan.in_step_test.c_str());
        if (local_entry_flag) out += "    _local_entry_ok = 0u;\n";
        out += load_run_registers(regs.read, "    ");
        run_registers[a] = regs;
        if (quiet_run_entries.count(a) != 0) appendf(out, "Q_%08X:\n", a);
        out += quick;
        if (!closed) {
          const Instr& last = range_instrs[i + run - 1];
          out += store_run_registers(regs.written);
          appendf(out, "    g_cpu.R[15] = 0x%08Xu;\n", last.pc + step);
          appendf(out, "    runtime_tick_quiet(_quick_cycles + %s);\n    _quick_cycles = 0u;\n",
                  cost.c_str());
        }
        appendf(out, "    } else if (runtime_straight_run_steppable()%s%s%s) {\n",
                plan.prefetch_test.c_str(), plan.entry_tests.c_str(), plan.in_step_test.c_str());
        if (step_run_entries.count(a) != 0) appendf(out, "S_%08X:\n", a);
        out += step_path_start(a);
        out += steps;
        out += "    } else {\n";
        out += usual;
        out += "    }\n";
        i += run;
        continue;
      }
      const Instr& in = first;
      appendf(out, "    /* %08X  %s */\n", a, comment_text(in).c_str());
      ctx.bx_returns = ram_template || returns.count(a) != 0;
      ctx.live_immediate = false;
      if (ram_template && !thumb && !in.undefined && in.cond == Cond::AL && !in.set_flags &&
          in.rd <= 14 && !in.op2.is_reg &&
          (in.op == IrOp::MOV || (in.op == IrOp::ADD && in.rn <= 14))) {
        ctx.live_immediate = true;
      }
      bool ends_block = false;
      std::string code = armv4t::ArmCodegen::emit_instr(in, ctx, &ends_block);
      if (ram_template) {
        const uint32_t off = a - fn.entry;
        const uint32_t word = img.raw(a, thumb);
        std::string guard;
        if (ctx.live_immediate) {
          appendf(guard,
                  "    if (!runtime_native_ram_instruction_holds_masked(_ram_proof, _ram_base + "
                  "%uu, 0x%08Xu, %uu, 0xFFFFF000u)) {\n        g_cpu.R[15] = _ram_base + %uu;\n"
                  "        VELANTRIC_TAIL_DISPATCH(_ram_base + %uu);\n    }\n",
                  off, word, step, off, off);
        } else {
          appendf(guard,
                  "    if (!runtime_native_ram_instruction_holds(_ram_proof, _ram_base + %uu, "
                  "0x%08Xu, %uu)) {\n        g_cpu.R[15] = _ram_base + %uu;\n"
                  "        VELANTRIC_TAIL_DISPATCH(_ram_base + %uu);\n    }\n",
                  off, word, step, off, off);
        }
        code = guard + code;
      }
      if (braced) {
        out += "    {\n";
        out += code;
        out += "    }\n";
      } else {
        out += code;
      }
      ++i;
    }
    if (ram_template) {
      appendf(out, "    g_cpu.R[15] = _ram_base + %uu;\n    VELANTRIC_TAIL_DISPATCH(_ram_base + %uu);\n",
              r.end - fn.entry, r.end - fn.entry);
    } else {
      appendf(out,
              "    /* fall-through to 0x%08X */\n    g_cpu.R[15] = 0x%08Xu;\n"
              "    VELANTRIC_TAIL_DISPATCH(0x%08Xu);\n",
              r.end, r.end, r.end);
    }
  }
  if (!run_registers.empty()) {
    uint32_t named = 0;
    for (const auto& [start, regs] : run_registers) named |= regs.touched;
    fill_register_loads(&out, run_registers);
    std::string decls = "    uint32_t _quick_cycles = 0u;\n";
    for (unsigned n = 0; n < 15; ++n) {
      if (named & (1u << n)) appendf(decls, "    uint32_t _gr%u = 0u;\n", n);
    }
    out.insert(register_decls_at, decls);
  }
  return out;
}

size_t emit_function_body(FILE* out, const Function& fn, const uint8_t* image, uint64_t size,
                          uint32_t base, const FunctionNames& names,
                          const std::unordered_set<uint32_t>* live_imm_addrs,
                          const std::unordered_set<uint64_t>* hookable) {
  const std::string text =
      emit_function_body_str(fn, image, size, base, names, live_imm_addrs, hookable, false);
  return std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace velantric
