/* The names generated code uses, as C and as C++, for the compile corpus.
 * Only declarations: the corpus is compiled, never linked. */
#ifndef CG_CORPUS_PRELUDE_H
#define CG_CORPUS_PRELUDE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t R[16];
  uint32_t cpsr;
  uint32_t banked_r13[6];
  uint32_t banked_r14[6];
  uint32_t spsr[6];
  uint32_t user_r8_r12[5];
  uint32_t fiq_r8_r12[5];
} ArmCpuState;

typedef struct {
  uint8_t n16[16];
  uint8_t s16[16];
  uint8_t n32[16];
  uint8_t s32[16];
  uint32_t prefetch_enabled;
  uint32_t prefetch_head;
} RuntimeWaitTable;

extern ArmCpuState g_cpu;
extern RuntimeWaitTable g_runtime_waits;
extern int g_runtime_insn_trace;
extern int g_runtime_trace_enabled;
extern uint32_t _ram_base;

int runtime_should_yield(void);
void runtime_insn_fp(void);
void runtime_tick(uint32_t cycles);
int arm_cond_passes(uint32_t cond);
void arm_set_nz(uint32_t result);
void arm_set_nzc_logic(uint32_t result, int carry);
void arm_set_nzcv_add(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_sub(uint32_t a, uint32_t b, uint32_t result);
void arm_set_nzcv_adc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
void arm_set_nzcv_sbc(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
uint8_t bus_read_u8(uint32_t address);
uint16_t bus_read_u16(uint32_t address);
uint32_t bus_read_u32(uint32_t address);
void bus_write_u8(uint32_t address, uint8_t value);
void bus_write_u16(uint32_t address, uint16_t value);
void bus_write_u32(uint32_t address, uint32_t value);
uint32_t runtime_mem_cycles(uint32_t address, uint32_t width, uint32_t sequential);
uint32_t runtime_mul_cycles(uint32_t rs, uint32_t signed_flag, uint32_t extra);
int32_t runtime_prefetch_stall_delta(uint32_t cycles, uint32_t pc, uint32_t thumb);
void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t target, uint32_t value, uint32_t aux);
uint32_t runtime_mrs_cpsr(void);
uint32_t runtime_mrs_spsr(void);
void runtime_msr_cpsr(uint32_t value, uint32_t fields);
void runtime_msr_spsr(uint32_t value, uint32_t fields);
uint32_t runtime_read_user_reg(uint32_t n);
void runtime_write_user_reg(uint32_t n, uint32_t value);
void runtime_restore_cpsr_from_spsr(void);
void runtime_swi(uint32_t comment);
void runtime_unimplemented_op(const char* what, uint32_t pc);
void runtime_dispatch(uint32_t target);
void runtime_dispatch_with_exchange(uint32_t target);
void runtime_call_push_return(uint32_t return_address);
int runtime_call_should_return(uint32_t target);
void runtime_call_cancel_return(uint32_t return_address);
void runtime_idle_backedge(uint32_t loop_target);
void runtime_exception_return(uint32_t target);
uint32_t runtime_exception_return_refill(uint32_t target);
uint32_t runtime_native_arm_immediate(uint32_t address);
uint32_t runtime_thumb_alu_immediate(uint32_t address, uint32_t decoded);
void gf_corpus_target(void);

#ifdef __cplusplus
}
#endif

#define CPSR_T_BIT 0x20u
#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u

static inline uint32_t cpsr_c(void) {
  return (g_cpu.cpsr >> 29) & 1u;
}
static inline int runtime_trace_enabled(void) {
  return g_runtime_trace_enabled != 0;
}
static inline uint32_t runtime_refill_cycles(uint32_t address, uint32_t thumb) {
  uint32_t r;
  if (address > 0x0FFFFFFFu) return 0u;
  r = address >> 24;
  if (thumb) return (uint32_t)g_runtime_waits.n16[r] + g_runtime_waits.s16[r];
  return (uint32_t)g_runtime_waits.n32[r] + g_runtime_waits.s32[r];
}
static inline uint32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t data_address, uint32_t pc,
                                               uint32_t thumb) {
  if (data_address > 0x07FFFFFFu || g_runtime_waits.prefetch_enabled == 0) return 0u;
  return (uint32_t)runtime_prefetch_stall_delta(cycles, pc, thumb);
}

#define VELANTRIC_TAIL_DISPATCH(x)   \
  do {                               \
    runtime_dispatch((uint32_t)(x)); \
    return;                          \
  } while (0)
#define VELANTRIC_TAIL_DISPATCH_WITH_EXCHANGE(x)   \
  do {                                             \
    runtime_dispatch_with_exchange((uint32_t)(x)); \
    return;                                        \
  } while (0)
#define VELANTRIC_TAIL_SWI(n)   \
  do {                          \
    runtime_swi((uint32_t)(n)); \
    return;                     \
  } while (0)
#define VELANTRIC_TAIL_CALL(fn) \
  do {                          \
    fn();                       \
    return;                     \
  } while (0)

#endif
