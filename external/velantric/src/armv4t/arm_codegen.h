// The code generator shared by the build-time translator and the self-heal
// recompiler: it turns one decoded guest instruction into the C statements
// that perform it under the translated-code contract (guest state in g_cpu,
// memory through the bus entry points, cycles charged with runtime_tick,
// control leaving through the dispatcher's tail macros).
//
// Generation is pure text production. The emitted statements compile as C
// and as C++: every temporary is declared inside the instruction's own text,
// named after the instruction's address, and only plain C constructs appear.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/ir.h"

namespace armv4t {

// What the caller (the function body emitter) tells the generator about the
// code around the instruction. The generator only reads it.
struct CodegenCtx {
  // C names of translated functions by key (guest address << 1) | Thumb;
  // consulted only in static mode. May be null.
  const std::unordered_map<uint64_t, std::string>* names = nullptr;
  uint32_t range_start = 0;  // first guest address of the contiguous range
  uint32_t range_end = 0;    // guest address just past the range
  bool fn_thumb = false;     // the function being emitted is Thumb code
  bool bx_returns = false;   // this BX is known to return from the function
  // Empty in static mode; in RAM-template mode the C expression of the guest
  // address of range_start.
  std::string base_expr;
  bool live_immediate = false;  // the ARM immediate is read from guest memory
  const std::unordered_set<uint32_t>* idle_backedges = nullptr;
  const std::unordered_set<uint32_t>* live_imm_addrs = nullptr;
  // BL instruction address -> in-function target, for calls lowered as jumps.
  const std::unordered_map<uint32_t, uint32_t>* bl_as_jump = nullptr;
  // Lower a forward branch (or a branch to itself) whose target lies in the
  // current range as a jump to the target's label instead of leaving through
  // the dispatcher. The caller must then write a label for every such target.
  bool forward_label_jumps = false;
  // Entries of translated functions whose code the current host function
  // also holds, each under its label: a branch that would tail-call one of
  // them jumps to the label instead when the callee's prologue would do
  // nothing (gf_enter_locally). May be null.
  const std::unordered_set<uint32_t>* local_entries = nullptr;
  // The instruction is part of a straight run whose yield check and cycle
  // charge the caller emits once for the whole run: the instruction's own
  // check, fingerprint and charge are left out, and so are its stores of
  // R15 (nothing in a run reads R15, so only the run's last value counts).
  // A branch closing the run charges the run with its own cycles: then
  // `run_cycles` is the C expression of the earlier members' cycles.
  bool in_straight_run = false;
  std::string run_cycles;
  // The charge of a run's quick path, which the run's up-front test showed
  // moves nothing but the clock: runtime_tick_quiet instead of runtime_tick.
  bool quiet_charge = false;
  // Straight runs of the body by first address, each with the test that
  // lets a jump from a quick path enter the run's own quick path at its
  // label Q_<address> (see runtime_straight_run_still_quiet). May be null.
  const std::unordered_map<uint32_t, std::string>* quiet_run_entries = nullptr;
  // The same tests without the prefetch buffer's, taken instead where the
  // jumping quick path itself was entered only with the buffer off: nothing
  // in a chain of quick paths can turn it on. May be null.
  const std::unordered_map<uint32_t, std::string>* quiet_run_entries_prefetch_off = nullptr;
  bool prefetch_known_off = false;
  // The same runs with the test that lets such a jump enter the run's step
  // path at its label S_<address> instead, when the budget fails the first
  // test (see runtime_straight_run_still_steppable). May be null.
  const std::unordered_map<uint32_t, std::string>* step_run_entries = nullptr;
  // A quick path's closing branch right after a compare whose flags the
  // branch's target run sets again before reading any: the compare leaves
  // its flag update (`deferred_flags`, one statement) to the branch, which
  // tests `deferred_cond` (its condition from the compare's operands) and
  // stores the flags on every way out but the jump into that run's quick
  // path. Both empty otherwise.
  std::string deferred_flags;
  std::string deferred_cond;
  // The body keeps `_local_entry_ok`, set once a quick path's jump to a local
  // entry found gf_enter_locally() true and cleared where a run's whole test
  // lets a quick path start: a later such jump in the same chain of quick
  // paths (which call nothing, so nothing it asks can change) skips the test.
  bool local_entry_flag = false;
};

struct EmittedBlock {
  std::string text;
  bool ends_block = false;
  uint64_t count = 0;
};

// Second operand of a data-processing instruction: statements to run first,
// the operand's expression and the shifter carry-out's expression.
struct Op2Code {
  std::string setup;
  std::string value;
  std::string carry;
};

class ArmCodegen {
 public:
  // The complete text of one instruction. `ends_block`, when given, is set to
  // true only when the instruction lowers to the unimplemented-operation form.
  // Throws std::invalid_argument for a live immediate on an instruction that
  // cannot take one, and for a RAM-template address outside the relocatable
  // windows.
  static std::string emit_instr(const Instr& instr, const CodegenCtx& ctx, bool* ends_block);
  static EmittedBlock emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx);
  // Whether the instruction may be part of a straight run: static code above
  // the BIOS, a data-processing instruction, multiply or single load that
  // writes no PC, reads no PC as a register, calls nothing and costs the same
  // cycles whether or not its condition passes.
  static bool joins_straight_run(const Instr& instr, const CodegenCtx& ctx);
  // Whether the instruction may end a straight run as its last member: a
  // branch to a known target, conditional or not.
  static bool closes_straight_run(const Instr& instr, const CodegenCtx& ctx);
  // The fixed cycles of a run member (for a closing branch: when not taken).
  static std::string straight_run_cost(const Instr& instr, const CodegenCtx& ctx);
  // The cycles that depend on the operands (a multiply's internal cycles):
  // the C expression of the member's own variable, empty when none.
  static std::string straight_run_variable_cost(const Instr& instr);
  // The C expression of the largest value of that variable part, evaluated
  // before the run starts ("0u" when there is none).
  static std::string straight_run_variable_bound(const Instr& instr);
  // What else must hold before the run starts for the member to take part
  // (a load: its address in work RAM and no read observer); empty for none.
  static std::string straight_run_entry_test(const Instr& instr);
  // Registers the member needs unchanged from the run's start (a load's
  // address registers), as a mask.
  static uint32_t straight_run_needs_unchanged(const Instr& instr);
  // The most cycles the member can take: its fixed cycles plus the largest
  // variable part (for a closing branch: when taken, refill included).
  static std::string straight_run_max_cost(const Instr& instr, const CodegenCtx& ctx);
  // The condition flags (CPSR bits 31-28) a run member sets, and those it
  // reads (its condition, a carry input, or a carry-out that keeps C when it
  // sets flags: pass the member as lowered, flags left out or not). Inside
  // a run nothing looks at CPSR between members, so a member whose flags are
  // all set again before any are read need not compute them.
  static uint32_t straight_run_flags_set(const Instr& instr);
  static uint32_t straight_run_flags_read(const Instr& instr);
  // Whether a branch closing a run's quick path may go on in the quick path
  // of the run at its target (CodegenCtx::quiet_run_entries), as its jump is
  // emitted with the context given.
  static bool branch_chains_quietly(const Instr& instr, const CodegenCtx& ctx);
  // Whether the member's cycles also depend on the cartridge prefetch buffer
  // unless it is switched off (a multiply in cartridge code).
  static bool straight_run_needs_prefetch_off(const Instr& instr);
};

// Guest address as printed in generated text: an absolute constant in static
// mode, relative to the run-time base in RAM-template mode.
std::string pc_expr(uint32_t address, const CodegenCtx& ctx);
// Name of the instruction's cycle variable, "_cyc_" + eight hex digits.
std::string cyc_var_for(uint32_t address);

// Wait-state expression of one opcode fetch at an absolute address.
std::string fetch_wait_expr(uint32_t address, bool halfword, bool sequential);
// `base` cycles plus the fetch wait of the instruction at `address`.
std::string cost_with_fetch(uint32_t base, uint32_t address, bool halfword, bool sequential,
                            const CodegenCtx& ctx);
// The fetch-wait term alone of cost_with_fetch (never a folded constant).
std::string plain_fetch_term(uint32_t address, bool halfword, bool sequential,
                             const CodegenCtx& ctx);
// Cost of the instruction when its condition passes; empty for SWI, whose
// cycles the runtime charges.
std::string executed_cost(const Instr& instr, const CodegenCtx& ctx);
// Refill term of a jump to a target known at generation time; empty when the
// target costs nothing extra.
std::string known_refill_term(uint32_t target, bool thumb, const CodegenCtx& ctx);
// "<cyc> += runtime_refill_cycles(target, thumb);" for a computed target.
std::string dynamic_refill_stmt(const Instr& instr, const std::string& target,
                                const std::string& thumb, const char* indent);
// Cartridge prefetch-buffer adjustment of a data phase; empty for code
// outside 0x08000000-0x0DFFFFFF.
std::string prefetch_adjust_stmt(const Instr& instr, const std::string& cycles,
                                 const std::string& data_address, const char* indent,
                                 const CodegenCtx& ctx);

// Instruction classes. Each writes statements (every line starting with
// `indent`) and returns true when it lowered the instruction.
Op2Code emit_op2(const Instr& instr, const CodegenCtx& ctx, const char* indent);
void emit_data_processing(std::ostream& out, const Instr& instr, const CodegenCtx& ctx,
                          const char* indent);
bool emit_memory(std::ostream& out, const Instr& instr, const CodegenCtx& ctx, const char* indent);
void emit_block_transfer(std::ostream& out, const Instr& instr, const CodegenCtx& ctx,
                         const char* indent);
bool emit_swap(std::ostream& out, const Instr& instr, const CodegenCtx& ctx, const char* indent);
bool emit_multiply(std::ostream& out, const Instr& instr, const CodegenCtx& ctx,
                   const char* indent);
bool emit_psr(std::ostream& out, const Instr& instr, const char* indent);
void emit_swi(std::ostream& out, const Instr& instr, const CodegenCtx& ctx, const char* indent);
// Branch or call to a target known at generation time.
std::string emit_direct_branch(uint32_t target, uint32_t address, bool is_call,
                               uint32_t return_address, bool thumb, const CodegenCtx& ctx,
                               const char* indent);
// Expression a store-multiple writes for R15.
std::string stm_pc_store_value(const Instr& instr, const CodegenCtx& ctx);

}  // namespace armv4t
