/*
 * Implements a miniature guest program as host functions that act on the runtime's global CPU
 * state, with the dispatch and symbol tables through which the runtime finds them. INSN opens each
 * guest instruction: it sets R15, may yield, and logs the address. Straight-line instructions end
 * in NEXT, which charges cycles and may raise an interrupt. Functions hand over by tail call,
 * dispatch, SWI or exception return, so vectors lead to handlers and handlers back to the
 * interrupted code. Tests steer and observe a run through g_state, whose logs grow until reset()
 * is called.
 */
#include "exception_fixture.h"

#include <algorithm>

#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"
#include "runtime/exceptions.h"
#include "runtime/guest_symbols.h"
#include "runtime/trace.h"

namespace exfix {

State g_state;

void reset() {
  g_state = State{};
}

namespace {

// Either the runtime or the test can ask for a yield. A yield_at of zero means off, so address 0
// cannot be chosen.
bool should_yield(uint32_t pc) {
  return runtime_should_yield() != 0 || (g_state.yield_at != 0 && g_state.yield_at == pc);
}

void note(uint32_t pc) {
  if (g_state.log_enabled) g_state.executed.push_back(pc);
}

// The values are listed in the member order of Entry, so a change to that struct has to be
// followed here.
void record(std::vector<Entry>& out) {
  out.push_back(
      {g_cpu, g_runtime_cycles, g_call_return_floor, g_call_return_depth, g_irq_nest_depth});
}

// Delivery at the boundary after the instruction at pc, as the scheduler
// does from the charge of that instruction.
void maybe_irq(uint32_t pc, uint32_t next) {
  auto it = std::find(g_state.irq_after.begin(), g_state.irq_after.end(), pc);
  if (it == g_state.irq_after.end()) return;
  // Erased before delivery because the handler runs inside runtime_irq and may reach this check
  // again. Only one match goes, so an address listed twice interrupts on two separate visits.
  g_state.irq_after.erase(it);
  runtime_irq(next);
}

void set_thumb(uint32_t v) {
  g_cpu.cpsr =
      (v & 1) ? (g_cpu.cpsr | velantric::cpu::kFlagT) : (g_cpu.cpsr & ~velantric::cpu::kFlagT);
}

}  // namespace
}  // namespace exfix

using exfix::g_state;
using exfix::maybe_irq;
using exfix::note;

// R15 is set before the yield check, so a return leaves it on the instruction that has not run
// yet, and that instruction is not logged. The macro contains a plain return and several
// statements, so it belongs in a void function and not under an unbraced if.
#define INSN(A)                                \
  g_cpu.R[15] = (A);                           \
  if (exfix::should_yield(A)) return;          \
  if (g_runtime_insn_trace) runtime_insn_fp(); \
  note(A)

// The next address, the charge, and a possible interrupt at that boundary.
#define NEXT(A, N, K) \
  g_cpu.R[15] = (N);  \
  runtime_tick(K);    \
  maybe_irq((A), (N))

#define OP(A, N, STMT) \
  {                    \
    INSN(A);           \
    STMT;              \
    NEXT(A, N, 1);     \
  }

// The target is copied first because R15 changes before it is used again. For 0x08002003, R15
// becomes 0x08002002 and T is set. If a host caller waits for that address the function just
// returns; otherwise dispatch gets the value with bit 0 intact to select the state.
#define RETURN_BX(A, REG)                                \
  {                                                      \
    INSN(A);                                             \
    const uint32_t v = (REG);                            \
    g_cpu.R[15] = v & ~1u;                               \
    exfix::set_thumb(v);                                 \
    runtime_tick(3);                                     \
    if (runtime_call_should_return(g_cpu.R[15])) return; \
    VELANTRIC_TAIL_DISPATCH_WITH_EXCHANGE(v);            \
  }

// SUBS pc, lr, #4 / MOVS pc, lr in a privileged mode.
#define EXCEPTION_RETURN(A, TARGET)                           \
  {                                                           \
    INSN(A);                                                  \
    const uint32_t t = (TARGET);                              \
    runtime_tick(1 + 3 + runtime_exception_return_refill(t)); \
    runtime_exception_return(t);                              \
    return;                                                   \
  }

// clang-format off
#define RESUME_BEGIN                             \
  if (g_runtime_resume_pc != 0) {                \
    const uint32_t resume = g_runtime_resume_pc; \
    g_runtime_resume_pc = 0;                     \
    switch (resume) {
// Jumps past the instructions that already ran. Each OP keeps its variables in its own braces, so
// the goto skips no initialisation.
#define RESUME_AT(ADDR, LABEL) \
      case ADDR: goto LABEL;
// An address without a label starts the function from the top; the resume address has been cleared
// by then.
#define RESUME_END \
      default: break; \
    }              \
  }
// clang-format on

extern "C" {

void ex_swi_vector();
void ex_irq_vector();

void ex_bios_swi_vector() {
  // Recorded before INSN, so a visit that yields at once still counts as an entry.
  exfix::record(g_state.swi_entries);
  INSN(0x00000008);
  g_cpu.R[15] = 0x00000140;
  runtime_tick(3);
  VELANTRIC_TAIL_CALL(ex_swi_vector);
}

void ex_bios_irq_vector() {
  exfix::record(g_state.irq_entries);
  INSN(0x00000018);
  g_cpu.R[15] = 0x00000128;
  runtime_tick(3);
  VELANTRIC_TAIL_CALL(ex_irq_vector);
}

void ex_irq_vector() {
  {
    INSN(0x00000128);
    uint32_t sp = g_cpu.R[13];
    // Highest register first, so r0 ends up at the lowest address as STMDB requires. With sp at
    // 0x03007FA0, lr goes to 0x03007F9C and r0 to 0x03007F88.
    for (int r : {14, 12, 3, 2, 1, 0}) {
      sp -= 4;
      g_state.mem[sp] = g_cpu.R[r];
    }
    g_cpu.R[13] = sp;
    NEXT(0x00000128, 0x0000012C, 1 + 6);
  }
  OP(0x0000012C, 0x00000130, g_cpu.R[0] = 0x04000000);
  // In ARM state pc reads 8 bytes ahead, so ADD at 0x130 yields 0x138, which sends the game
  // handler's BX to ex_after_interrupt.
  OP(0x00000130, 0x00000134, g_cpu.R[14] = 0x00000138);
  {
    INSN(0x00000134);
    const uint32_t handler = g_state.handler;
    g_cpu.R[15] = handler & ~1u;
    runtime_tick(1 + 1 + 3);
    VELANTRIC_TAIL_DISPATCH(handler & ~1u);
  }
}

void ex_after_interrupt() {
  {
    INSN(0x00000138);
    uint32_t sp = g_cpu.R[13];
    for (int r : {0, 1, 2, 3, 12, 14}) {
      g_cpu.R[r] = g_state.mem[sp];
      sp += 4;
    }
    g_cpu.R[13] = sp;
    NEXT(0x00000138, 0x0000013C, 1 + 6 + 1);
  }
  // The subtraction turns an IRQ link value into the resume address: lr 0x08002008 returns to
  // 0x08002004. The SWI handler below returns to lr unchanged.
  EXCEPTION_RETURN(0x0000013C, g_cpu.R[14] - 4);
}

void ex_swi_vector() {
  OP(0x00000140, 0x00000144, g_cpu.R[0] += 0x100);
  EXCEPTION_RETURN(0x00000144, g_cpu.R[14]);
}

// Leaves r0-r3 and r12 overwritten on purpose: the BIOS code around it saved them, so a missing
// restore shows up in the interrupted code.
void ex_game_handler() {
  OP(0x08001000, 0x08001004, g_cpu.R[12] = g_cpu.R[14]);
  OP(0x08001004, 0x08001008, g_cpu.R[3] = runtime_mrs_spsr());
  OP(0x08001008, 0x0800100C, g_cpu.R[0] = 0xEE);
  OP(0x0800100C, 0x08001010, g_cpu.R[1] = 0xDD);
  OP(0x08001010, 0x08001014, g_cpu.R[2] = 0xCC);
  OP(0x08001014, 0x08001018, runtime_msr_spsr(g_cpu.R[3], 0xF));
  RETURN_BX(0x08001018, g_cpu.R[12]);
}

void ex_spinning_handler() {
  // The loop has no exit of its own; a yield at this check ends it, so a test needs yield_at or a
  // runtime request.
  INSN(0x08001100);
  g_cpu.R[15] = 0x08001100;
  runtime_tick(3);
  VELANTRIC_TAIL_DISPATCH(0x08001100);
}

void ex_thumb_code() {
  RESUME_BEGIN
  RESUME_AT(0x08002002, L2002)
  RESUME_AT(0x08002004, L2004)
  RESUME_AT(0x08002006, L2006)
  RESUME_END
  OP(0x08002000, 0x08002002, g_cpu.R[0] = 1);
L2002:
  OP(0x08002002, 0x08002004, g_cpu.R[1] = 2);
L2004:
  // Gives 1 + 2 = 3. Had an interrupt leaked the handler's registers, the sum would be 0xEE + 0xDD
  // = 0x1CB.
  OP(0x08002004, 0x08002006, g_cpu.R[2] = g_cpu.R[0] + g_cpu.R[1]);
L2006:
  RETURN_BX(0x08002006, g_cpu.R[14]);
}

void ex_arm_code() {
  RESUME_BEGIN
  RESUME_AT(0x08003004, L3004)
  RESUME_AT(0x08003008, L3008)
  RESUME_AT(0x0800300C, L300C)
  RESUME_END
  OP(0x08003000, 0x08003004, g_cpu.R[0] = 1);
L3004:
  OP(0x08003004, 0x08003008, g_cpu.R[1] = 2);
L3008:
  OP(0x08003008, 0x0800300C, g_cpu.R[2] = g_cpu.R[0] + g_cpu.R[1]);
L300C:
  RETURN_BX(0x0800300C, g_cpu.R[14]);
}

// One-instruction SWI wrappers: the instruction after the SWI is an entry
// of its own.
void ex_thumb_wrapper() {
  INSN(0x08004000);
  // R15 is moved past the SWI before leaving, so the service comes back to 0x08004002, which has
  // its own function and table row.
  g_cpu.R[15] = 0x08004002;
  VELANTRIC_TAIL_SWI(0x0B);
}

void ex_thumb_after_swi() {
  RESUME_BEGIN
  RESUME_AT(0x08004004, L4004)
  RESUME_END
  OP(0x08004002, 0x08004004, g_cpu.R[1] = g_cpu.R[0]);
L4004:
  RETURN_BX(0x08004004, g_cpu.R[14]);
}

void ex_arm_wrapper() {
  INSN(0x08005000);
  g_cpu.R[15] = 0x08005004;
  VELANTRIC_TAIL_SWI(0x06ABCD);
}

void ex_arm_after_swi() {
  RESUME_BEGIN
  RESUME_AT(0x08005008, L5008)
  RESUME_END
  OP(0x08005004, 0x08005008, g_cpu.R[1] = g_cpu.R[0]);
L5008:
  RETURN_BX(0x08005008, g_cpu.R[14]);
}

extern const DispatchEntry kBiosDispatchTable[] = {
    {0x00000008, 0, 0, ex_bios_swi_vector}, {0x00000018, 0, 0, ex_bios_irq_vector},
    {0x00000128, 0, 0, ex_irq_vector},      {0x00000138, 0, 0, ex_after_interrupt},
    {0x00000140, 0, 0, ex_swi_vector},
};
extern const uint32_t kBiosDispatchTableLen = sizeof kBiosDispatchTable / sizeof(DispatchEntry);

// The second column is 1 for Thumb code, the third 1 for an address inside a function. Such a row
// needs a matching RESUME_AT: 0x08002004 enters ex_thumb_code and jumps to L2004.
extern const DispatchEntry kDispatchTable[] = {
    {0x08001000, 0, 0, ex_game_handler},    {0x08001100, 0, 0, ex_spinning_handler},
    {0x08002000, 1, 0, ex_thumb_code},      {0x08002002, 1, 1, ex_thumb_code},
    {0x08002004, 1, 1, ex_thumb_code},      {0x08002006, 1, 1, ex_thumb_code},
    {0x08003000, 0, 0, ex_arm_code},        {0x08003004, 0, 1, ex_arm_code},
    {0x08003008, 0, 1, ex_arm_code},        {0x0800300C, 0, 1, ex_arm_code},
    {0x08004000, 1, 0, ex_thumb_wrapper},   {0x08004002, 1, 0, ex_thumb_after_swi},
    {0x08004004, 1, 1, ex_thumb_after_swi}, {0x08005000, 0, 0, ex_arm_wrapper},
    {0x08005004, 0, 0, ex_arm_after_swi},   {0x08005008, 0, 1, ex_arm_after_swi},
};
extern const uint32_t kDispatchTableLen = sizeof kDispatchTable / sizeof(DispatchEntry);

// Sizes are in bytes: the game handler has seven ARM instructions, 7 * 4 = 0x1C.
extern const GbaSymbol kGbaSymbolMap[] = {
    {0x08001000, 0x1C, "game_irq_handler"},
    {0x08001100, 4, "spinning_handler"},
    {0x08002000, 8, "thumb_code"},
    {0x08003000, 0x10, "arm_code"},
};
extern const uint32_t kGbaSymbolMapLen = sizeof kGbaSymbolMap / sizeof(GbaSymbol);

}  // extern "C"

namespace {

// The initialiser runs the registration before main, so the symbols are in place before a test
// starts.
const bool g_registered = [] {
  runtime_register_native_ram_templates(nullptr, 0, nullptr, 0);
  gba_symbol_register_cart(kGbaSymbolMap, kGbaSymbolMapLen);
  return true;
}();

}  // namespace
