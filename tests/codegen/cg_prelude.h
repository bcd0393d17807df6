// What generated code sees in the differential test. The CPU state, the flag
// helpers and the status-register transfers are the runtime's own; memory,
// cycles, yielding, dispatch and the call-return stack are the test's
// (cg_runtime.cpp), over the same flat memory the interpreter runs on. The
// renames keep the test's functions apart from the runtime library's.
#pragma once

#include <cstdint>

#include "cg_fixture.h"
#include "gba/wait_states.h"
#include "runtime/arm_cpu.h"

#define bus_read_u8 cgtest_bus_read_u8
#define bus_read_u16 cgtest_bus_read_u16
#define bus_read_u32 cgtest_bus_read_u32
#define bus_write_u8 cgtest_bus_write_u8
#define bus_write_u16 cgtest_bus_write_u16
#define bus_write_u32 cgtest_bus_write_u32
#define runtime_mem_cycles cgtest_mem_cycles
#define runtime_mul_cycles cgtest_mul_cycles
#define runtime_prefetch_stall_delta cgtest_prefetch_stall_delta
#define runtime_tick cgtest_tick
#define runtime_should_yield cgtest_should_yield
#define runtime_insn_fp cgtest_insn_fp
#define g_runtime_insn_trace g_cgtest_insn_trace
#define runtime_trace_event cgtest_trace_event
#define runtime_dispatch cgtest_dispatch
#define runtime_call_push_return cgtest_call_push_return
#define runtime_call_should_return cgtest_call_should_return
#define runtime_call_cancel_return cgtest_call_cancel_return
#define runtime_idle_backedge cgtest_idle_backedge
#define runtime_exception_return cgtest_exception_return
#define runtime_exception_return_refill cgtest_exception_return_refill
#define runtime_unimplemented_op cgtest_unimplemented_op
#define runtime_undefined_enter cgtest_undefined_enter
#define runtime_native_arm_immediate cgtest_native_arm_immediate
#define runtime_thumb_alu_immediate cgtest_thumb_alu_immediate

extern "C" {
extern int g_cgtest_insn_trace;
extern int g_cgtest_trace_enabled;
uint8_t cgtest_bus_read_u8(uint32_t address);
uint16_t cgtest_bus_read_u16(uint32_t address);
uint32_t cgtest_bus_read_u32(uint32_t address);
void cgtest_bus_write_u8(uint32_t address, uint8_t value);
void cgtest_bus_write_u16(uint32_t address, uint16_t value);
void cgtest_bus_write_u32(uint32_t address, uint32_t value);
uint32_t cgtest_mem_cycles(uint32_t address, uint32_t width, uint32_t sequential);
uint32_t cgtest_mul_cycles(uint32_t rs, uint32_t signed_flag, uint32_t extra);
int32_t cgtest_prefetch_stall_delta(uint32_t cycles, uint32_t pc, uint32_t thumb);
void cgtest_tick(uint32_t cycles);
int cgtest_should_yield(void);
void cgtest_insn_fp(void);
void cgtest_trace_event(uint32_t kind, uint32_t pc, uint32_t target, uint32_t value, uint32_t aux);
void cgtest_dispatch(uint32_t target);
void cgtest_call_push_return(uint32_t address);
int cgtest_call_should_return(uint32_t target);
void cgtest_call_cancel_return(uint32_t address);
void cgtest_idle_backedge(uint32_t target);
void cgtest_exception_return(uint32_t target);
uint32_t cgtest_exception_return_refill(uint32_t target);
void cgtest_unimplemented_op(const char* what, uint32_t pc);
// Records the undefined-instruction entry; the fixture ends there.
void cgtest_undefined_enter(uint32_t pc);
uint32_t cgtest_native_arm_immediate(uint32_t address);
uint32_t cgtest_thumb_alu_immediate(uint32_t address, uint32_t decoded);
// Tail transfers: record the target and return to the test's trampoline.
void cgtest_tail(uint32_t target, int exchange);
void cgtest_tail_swi(uint32_t comment);
}

#define CPSR_T_BIT 0x20u
#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u

static inline uint32_t cpsr_c(void) {
  return (g_cpu.cpsr >> 29) & 1u;
}
static inline int runtime_trace_enabled(void) {
  return g_cgtest_trace_enabled != 0;
}
static inline uint32_t runtime_refill_cycles(uint32_t address, uint32_t thumb) {
  return gba::waits_refill(g_runtime_waits, address, thumb != 0);
}
// The fetch wait after the cartridge code at `pc` in straight flow, which
// plain timing prices at `plain`: the prefetch buffer's when it is ahead of
// the CPU and holds the opcode. Asked after the instruction's data accesses.
static inline uint32_t runtime_fetch_after(uint32_t pc, uint32_t thumb, uint32_t plain) {
  if (__builtin_expect(g_runtime_waits.prefetch_head == 0u, 1)) return plain;
  return gba::waits_fetch_after(g_runtime_waits, pc, thumb != 0, plain);
}
static inline uint32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t data_address, uint32_t pc,
                                               uint32_t thumb) {
  if (g_runtime_waits.prefetch_enabled == 0) return 0;
  if (data_address > 0x07FFFFFFu) {
    gba::waits_prefetch_cartridge_data(g_runtime_waits);
    return 0;
  }
  return static_cast<uint32_t>(runtime_prefetch_stall_delta(cycles, pc, thumb));
}

#define VELANTRIC_TAIL_DISPATCH(x) \
  do {                             \
    cgtest_tail((x), 0);           \
    return;                        \
  } while (0)
#define VELANTRIC_TAIL_DISPATCH_WITH_EXCHANGE(x) \
  do {                                           \
    cgtest_tail((x), 1);                         \
    return;                                      \
  } while (0)
#define VELANTRIC_TAIL_SWI(n) \
  do {                        \
    cgtest_tail_swi(n);       \
    return;                   \
  } while (0)
#define VELANTRIC_TAIL_CALL(fn) \
  do {                          \
    fn();                       \
    return;                     \
  } while (0)
