/*
 * Fills a table of function addresses and addresses of runtime globals, through which healed
 * modules call the runtime and share its state. Slots that need no conversion take a runtime
 * symbol's address directly. Two go through small C-linkage adapters instead: one turns the yield
 * check into an int, the other picks between two runtime entries by comparing the operation's
 * text. The table itself belongs to the caller, and no state is kept here.
 */
#include "selfheal/overlay_callbacks.h"

#include <cstring>

#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/idle_elision.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/neighbour_services.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"

extern "C" int ovl_should_yield(void) {
  return runtime_should_yield() ? 1 : 0;
}

// A module reaches the undefined-instruction entry through the
// unimplemented-operation slot (the table has no slot of its own for it).
extern "C" void ovl_unimplemented_op(const char* what, uint32_t pc) {
  // The null test has to come first, since strcmp must not be given a null pointer. The match is
  // exact and case-sensitive: "Undefined" or a null text goes on to runtime_unimplemented_op with
  // both arguments unchanged.
  if (what != nullptr && std::strcmp(what, "undefined") == 0) {
    runtime_undefined_enter(pc);
    return;
  }
  runtime_unimplemented_op(what, pc);
}

namespace velantric {

// Slots are assigned one by one, so a slot added to the struct keeps its earlier content until a
// line is added here; in the loader's value-initialised table that content is null.
void fill_overlay_callbacks(GbaOverlayCallbacks& t) {
  t.abi = kOverlayAbiVersion;
  // Data slots hold addresses, not values, so a module sees later changes to the runtime's globals
  // and its own writes land there.
  t.cpu = &g_cpu;
  t.insn_trace = &g_runtime_insn_trace;
  t.cycles = &g_runtime_cycles;
  t.break_pc = &g_runtime_break_pc;
  t.bus_read_u32 = &bus_read_u32;
  t.bus_read_u16 = &bus_read_u16;
  t.bus_read_u8 = &bus_read_u8;
  t.bus_write_u32 = &bus_write_u32;
  t.bus_write_u16 = &bus_write_u16;
  t.bus_write_u8 = &bus_write_u8;
  t.arm_cond_passes = &arm_cond_passes;
  t.arm_shift_lsl = &arm_shift_lsl;
  t.arm_shift_lsr = &arm_shift_lsr;
  t.arm_shift_asr = &arm_shift_asr;
  t.arm_shift_ror = &arm_shift_ror;
  t.arm_set_nz = &arm_set_nz;
  t.arm_set_nzc_logic = &arm_set_nzc_logic;
  t.arm_set_nzcv_add = &arm_set_nzcv_add;
  t.arm_set_nzcv_adc = &arm_set_nzcv_adc;
  t.arm_set_nzcv_sub = &arm_set_nzcv_sub;
  t.arm_set_nzcv_sbc = &arm_set_nzcv_sbc;
  t.runtime_dispatch = &runtime_dispatch;
  t.runtime_dispatch_with_exchange = &runtime_dispatch_with_exchange;
  t.runtime_call_push_return = &runtime_call_push_return;
  t.runtime_call_should_return = &runtime_call_should_return;
  t.runtime_call_cancel_return = &runtime_call_cancel_return;
  t.runtime_tick = &runtime_tick;
  t.should_yield = &ovl_should_yield;
  t.runtime_mem_cycles = &runtime_mem_cycles;
  t.runtime_mul_cycles = &runtime_mul_cycles;
  t.runtime_swi = &runtime_swi;
  t.runtime_irq = &runtime_irq;
  t.runtime_mrs_cpsr = &runtime_mrs_cpsr;
  t.runtime_mrs_spsr = &runtime_mrs_spsr;
  t.runtime_msr_cpsr = &runtime_msr_cpsr;
  t.runtime_msr_spsr = &runtime_msr_spsr;
  t.runtime_read_user_reg = &runtime_read_user_reg;
  t.runtime_write_user_reg = &runtime_write_user_reg;
  t.runtime_exception_return = &runtime_exception_return;
  t.runtime_restore_cpsr_from_spsr = &runtime_restore_cpsr_from_spsr;
  t.runtime_insn_fp = &runtime_insn_fp;
  t.runtime_trace_event = &runtime_trace_event;
  t.runtime_unimplemented_op = &ovl_unimplemented_op;
  t.entry_hook = &g_runtime_fn_entry_hook;
  t.runtime_idle_backedge = &runtime_idle_backedge;
  t.gba_mod_function_entry = &gba_mod_function_entry;
  t.trace_enabled = &g_runtime_trace_enabled;
  t.waits = &g_runtime_waits;
  t.runtime_exception_return_refill = &runtime_exception_return_refill;
  t.runtime_prefetch_stall_delta = &runtime_prefetch_stall_delta;
  t.resume_pc = &g_runtime_resume_pc;
}

}  // namespace velantric
