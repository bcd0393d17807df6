// Entry into and return from the two guest exceptions the game uses: the
// software interrupt (into the BIOS services, or the high-level services
// when they take the call) and the hardware interrupt raised by the I/O
// model, plus the exception return that translated code performs for
// SUBS PC, LR and MOVS PC, LR in a privileged mode.
//
// An interrupt is normally delivered synchronously: runtime_irq runs the
// handler to completion, one dispatch at a time, on the host stack of the
// interrupted code. While a resumable execution context is selected (a
// multi-machine session) it is split in two instead: the entry pushes a
// continuation and suspends at the IRQ vector, the handler runs later as
// ordinary dispatched code, and its exception return pops the continuation
// and suspends again at the interrupted address, so the session can stop and
// save the machine at any instruction boundary in between.
#pragma once

#include <cstdint>

// What an interrupt under resumable delivery must put back when its handler
// returns. Kept in the resumable context's vector; field order is fixed.
struct RuntimeIrqContinuation {
  uint32_t r0, r1, r2, r3, r12;  // scratch registers of the interrupted code
  uint32_t floor;                // call-return floor before the interrupt
  uint32_t depth;                // call-return depth at the interrupt
  uint32_t iret_depth;           // IRQ-return depth before the interrupt
};

extern "C" {

extern uint32_t g_irq_nest_depth;  // IRQ handlers entered and not yet returned
extern uint32_t g_irq_iret_depth;  // nesting depth whose handler has just returned
extern uint64_t g_runtime_irq_entries;
extern uint64_t g_runtime_irq_max_depth;
// Forces synchronous delivery even while a resumable context is selected.
extern bool g_runtime_sync_irq;
// High-level BIOS services: nonzero when the service was fully handled.
extern int (*g_bios_hle_hook)(uint8_t swi_number);

// Software interrupt; R15 already holds the address after the SWI
// instruction. comment: Thumb, the 8-bit immediate; ARM, the 24-bit field.
// Translated code calls it as its last action.
void runtime_swi(uint32_t comment);
// The entry part of runtime_swi alone, for an interpreter that runs the
// vector itself: 1 when the CPU now is in Supervisor mode at the SWI vector,
// 0 when a high-level service handled the call. No transfer is requested.
int runtime_swi_enter(uint32_t comment);
// runtime_swi_tail (comment from g_runtime_tail_arg) is declared in dispatch.h.

// Undefined-instruction exception for the instruction at `pc` (in the state
// CPSR's T bit gives): Undefined mode with its banked R13/R14, R14 = the
// following instruction, SPSR_und = the old CPSR, I set, T clear, R15 =
// 0x00000004, so the guest's (or the BIOS's) handler runs next. No transfer
// is requested.
void runtime_undefined_enter(uint32_t pc);

// Delivers an interrupt at the instruction boundary pc.
void runtime_irq(uint32_t pc);

// CPSR = SPSR with the bank switch and R15 = target.
void runtime_exception_return(uint32_t target);
// Fetch cycles of the pipeline refill at target in the state the return selects;
// a cartridge target empties the prefetch buffer.
uint32_t runtime_exception_return_refill(uint32_t target);
// An exception return the interpreter executed itself, from old_mode.
void runtime_note_interpreted_exception_return(uint32_t old_mode);

}  // extern "C"

namespace velantric {

// Handler steps a synchronous interrupt gets before it is abandoned.
inline constexpr uint32_t kIrqHandlerStepBudget = 4000000;

// Interrupts nested deeper than this are a host-side fault: each synchronous
// delivery runs the handler on the host stack below the interrupted code, so
// a guest that keeps re-entering its handler would otherwise overflow it.
inline constexpr int kHostIrqNestingLimit = 1024;

// Nesting limit: VELANTRIC_ABORT_ON_IRQ_DEPTH when it is 1 to
// kHostIrqNestingLimit, else kHostIrqNestingLimit; -1 until read.
extern int irq_depth_gate;

}  // namespace velantric
