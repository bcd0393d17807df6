/* The interface between the runtime and a self-heal module.
 *
 * A self-heal module is a dynamic library built at run time from generated
 * source for one guest function the ahead-of-time translation lacks. It never
 * links against the program: every runtime name translated code uses is
 * reached through one table of pointers, GbaOverlayCallbacks, whose address
 * the loader hands to the module's overlay_init and the module keeps in its
 * own g_ovl. This header gives module source those names, mapped onto the
 * table, so that the text the code generator writes for the translation
 * means the same inside a module.
 *
 * Module source includes it as C (TinyCC) or as C++ (gcc-compatible
 * drivers); it needs nothing but <stdint.h>. The runtime includes it too,
 * with OVERLAY_RUNTIME_HOST_SIDE defined after its own declarations of
 * ArmCpuState and RuntimeWaitTable: it then gives only the table, laid out
 * over the runtime's real types, and the layout checks below hold the two
 * sides to the same words. The table's slot types are exactly those of the
 * runtime's declarations, so the runtime fills it without casts.
 *
 * Shipped beside every program in overlay_toolchain/include; found in the
 * runtime's source tree (src/runtime) while that tree is present. */
#ifndef VELANTRIC_OVERLAY_RUNTIME_ARM_H
#define VELANTRIC_OVERLAY_RUNTIME_ARM_H

#include <stdint.h>

/* Version of the table and of every module built against it; the loader
 * rejects a module whose overlay_abi answers anything else. */
#define OVERLAY_ABI_VERSION 7u

#ifdef __cplusplus
#define OVL_STATIC_ASSERT(cond, what) static_assert(cond, what)
#else
#define OVL_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif

#ifndef OVERLAY_RUNTIME_HOST_SIDE
/* The guest register file, word for word as the runtime keeps it. */
typedef struct ArmCpuState {
  uint32_t R[16];
  uint32_t cpsr;
  uint32_t banked_r13[6];
  uint32_t banked_r14[6];
  uint32_t spsr[6];
  uint32_t user_r8_r12[5];
  uint32_t fiq_r8_r12[5];
} ArmCpuState;

/* Wait states per memory region (address bits 31-24) of the active bus. */
typedef struct RuntimeWaitTable {
  uint8_t n16[16];
  uint8_t s16[16];
  uint8_t n32[16];
  uint8_t s32[16];
  uint32_t prefetch_enabled;
  uint32_t prefetch_head;
} RuntimeWaitTable;
#endif

OVL_STATIC_ASSERT(sizeof(ArmCpuState) == 45 * 4, "ArmCpuState is 45 words");
OVL_STATIC_ASSERT(__builtin_offsetof(ArmCpuState, cpsr) == 64, "ArmCpuState.cpsr");
OVL_STATIC_ASSERT(__builtin_offsetof(ArmCpuState, banked_r13) == 68, "ArmCpuState.banked_r13");
OVL_STATIC_ASSERT(__builtin_offsetof(ArmCpuState, banked_r14) == 92, "ArmCpuState.banked_r14");
OVL_STATIC_ASSERT(__builtin_offsetof(ArmCpuState, spsr) == 116, "ArmCpuState.spsr");
OVL_STATIC_ASSERT(__builtin_offsetof(ArmCpuState, user_r8_r12) == 140, "ArmCpuState.user_r8_r12");
OVL_STATIC_ASSERT(__builtin_offsetof(ArmCpuState, fiq_r8_r12) == 160, "ArmCpuState.fiq_r8_r12");
/* The runtime's table goes on past these 72 bytes with the prefetch buffer's
 * fill, which is only read while prefetch_head is nonzero: a module that
 * empties the buffer by clearing prefetch_head needs no more. */
OVL_STATIC_ASSERT(sizeof(RuntimeWaitTable) >= 72, "RuntimeWaitTable starts with 72 bytes");
OVL_STATIC_ASSERT(__builtin_offsetof(RuntimeWaitTable, s16) == 16, "RuntimeWaitTable.s16");
OVL_STATIC_ASSERT(__builtin_offsetof(RuntimeWaitTable, n32) == 32, "RuntimeWaitTable.n32");
OVL_STATIC_ASSERT(__builtin_offsetof(RuntimeWaitTable, s32) == 48, "RuntimeWaitTable.s32");
OVL_STATIC_ASSERT(__builtin_offsetof(RuntimeWaitTable, prefetch_enabled) == 64,
                  "RuntimeWaitTable.prefetch_enabled");
OVL_STATIC_ASSERT(__builtin_offsetof(RuntimeWaitTable, prefetch_head) == 68,
                  "RuntimeWaitTable.prefetch_head");

/* The 52 slots, in this order for good: data slots point at the live runtime
 * globals, function slots hold the runtime functions of the same name (
 * should_yield holds ovl_should_yield, the yield check answered as 0 or 1;
 * runtime_unimplemented_op holds ovl_unimplemented_op, which also carries the
 * undefined-instruction entry, see runtime_undefined_enter below). */
typedef struct GbaOverlayCallbacks {
  uint32_t abi;
  ArmCpuState* cpu;
  int* insn_trace;
  uint64_t* cycles;
  uint32_t* break_pc;
  uint32_t (*bus_read_u32)(uint32_t address);
  uint32_t (*bus_read_u16)(uint32_t address);
  uint32_t (*bus_read_u8)(uint32_t address);
  void (*bus_write_u32)(uint32_t address, uint32_t value);
  void (*bus_write_u16)(uint32_t address, uint32_t value);
  void (*bus_write_u8)(uint32_t address, uint32_t value);
  int (*arm_cond_passes)(uint32_t cond);
  uint32_t (*arm_shift_lsl)(uint32_t value, uint32_t amount, int set_carry);
  uint32_t (*arm_shift_lsr)(uint32_t value, uint32_t amount, int set_carry);
  uint32_t (*arm_shift_asr)(uint32_t value, uint32_t amount, int set_carry);
  uint32_t (*arm_shift_ror)(uint32_t value, uint32_t amount, int set_carry);
  void (*arm_set_nz)(uint32_t result);
  void (*arm_set_nzc_logic)(uint32_t result, int carry);
  void (*arm_set_nzcv_add)(uint32_t a, uint32_t b, uint32_t result);
  void (*arm_set_nzcv_adc)(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
  void (*arm_set_nzcv_sub)(uint32_t a, uint32_t b, uint32_t result);
  void (*arm_set_nzcv_sbc)(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t result);
  void (*runtime_dispatch)(uint32_t target);
  void (*runtime_dispatch_with_exchange)(uint32_t target);
  void (*runtime_call_push_return)(uint32_t return_pc);
  int (*runtime_call_should_return)(uint32_t target);
  void (*runtime_call_cancel_return)(uint32_t return_pc);
  void (*runtime_tick)(uint32_t cycles);
  int (*should_yield)(void);
  uint32_t (*runtime_mem_cycles)(uint32_t address, uint32_t width, int sequential);
  uint32_t (*runtime_mul_cycles)(uint32_t rs, int signed_form, uint32_t extra);
  void (*runtime_swi)(uint32_t comment);
  void (*runtime_irq)(uint32_t pc);
  uint32_t (*runtime_mrs_cpsr)(void);
  uint32_t (*runtime_mrs_spsr)(void);
  void (*runtime_msr_cpsr)(uint32_t value, uint32_t fields);
  void (*runtime_msr_spsr)(uint32_t value, uint32_t fields);
  uint32_t (*runtime_read_user_reg)(uint32_t n);
  void (*runtime_write_user_reg)(uint32_t n, uint32_t value);
  void (*runtime_exception_return)(uint32_t target);
  void (*runtime_restore_cpsr_from_spsr)(void);
  uint32_t (*runtime_insn_fp)(void);
  void (*runtime_trace_event)(int kind, uint32_t pc, uint32_t target, uint32_t value, uint32_t aux);
  void (*runtime_unimplemented_op)(const char* what, uint32_t pc);
  void (**entry_hook)(uint32_t entry);
  void (*runtime_idle_backedge)(uint32_t target);
  int (*gba_mod_function_entry)(uint32_t addr, int thumb, ArmCpuState* cpu);
  int* trace_enabled;
  RuntimeWaitTable* waits;
  uint32_t (*runtime_exception_return_refill)(uint32_t target);
  int32_t (*runtime_prefetch_stall_delta)(int32_t stall, uint32_t pc, int thumb);
  uint32_t* resume_pc;
} GbaOverlayCallbacks;

/* A 32-bit word, then 51 pointer-sized slots. */
OVL_STATIC_ASSERT(__builtin_offsetof(GbaOverlayCallbacks, cpu) == sizeof(void*),
                  "GbaOverlayCallbacks.cpu");
OVL_STATIC_ASSERT(__builtin_offsetof(GbaOverlayCallbacks, resume_pc) == 51 * sizeof(void*),
                  "GbaOverlayCallbacks.resume_pc");
OVL_STATIC_ASSERT(sizeof(GbaOverlayCallbacks) == 52 * sizeof(void*), "GbaOverlayCallbacks size");

#ifndef OVERLAY_RUNTIME_HOST_SIDE
/* The table this module was given; set by overlay_init, defined by the
 * module source. */
extern const GbaOverlayCallbacks* g_ovl;

/* The runtime globals. */
#define g_cpu (*g_ovl->cpu)
#define g_runtime_insn_trace (*g_ovl->insn_trace)
#define g_runtime_cycles (*g_ovl->cycles)
#define g_runtime_break_pc (*g_ovl->break_pc)
#define g_runtime_fn_entry_hook (*g_ovl->entry_hook)
#define g_runtime_trace_enabled (*g_ovl->trace_enabled)
#define g_runtime_waits (*g_ovl->waits)
#define g_runtime_resume_pc (*g_ovl->resume_pc)

/* The runtime functions. */
#define bus_read_u32(a) (g_ovl->bus_read_u32(a))
#define bus_read_u16(a) (g_ovl->bus_read_u16(a))
#define bus_read_u8(a) (g_ovl->bus_read_u8(a))
#define bus_write_u32(a, v) (g_ovl->bus_write_u32((a), (v)))
#define bus_write_u16(a, v) (g_ovl->bus_write_u16((a), (v)))
#define bus_write_u8(a, v) (g_ovl->bus_write_u8((a), (v)))
#define arm_cond_passes(c) (g_ovl->arm_cond_passes(c))
#define arm_shift_lsl(v, n, c) (g_ovl->arm_shift_lsl((v), (n), (c)))
#define arm_shift_lsr(v, n, c) (g_ovl->arm_shift_lsr((v), (n), (c)))
#define arm_shift_asr(v, n, c) (g_ovl->arm_shift_asr((v), (n), (c)))
#define arm_shift_ror(v, n, c) (g_ovl->arm_shift_ror((v), (n), (c)))
#define arm_set_nz(r) (g_ovl->arm_set_nz(r))
#define arm_set_nzc_logic(r, c) (g_ovl->arm_set_nzc_logic((r), (c)))
#define arm_set_nzcv_add(a, b, r) (g_ovl->arm_set_nzcv_add((a), (b), (r)))
#define arm_set_nzcv_adc(a, b, c, r) (g_ovl->arm_set_nzcv_adc((a), (b), (c), (r)))
#define arm_set_nzcv_sub(a, b, r) (g_ovl->arm_set_nzcv_sub((a), (b), (r)))
#define arm_set_nzcv_sbc(a, b, c, r) (g_ovl->arm_set_nzcv_sbc((a), (b), (c), (r)))
#define runtime_dispatch(t) (g_ovl->runtime_dispatch(t))
#define runtime_dispatch_with_exchange(t) (g_ovl->runtime_dispatch_with_exchange(t))
#define runtime_call_push_return(r) (g_ovl->runtime_call_push_return(r))
#define runtime_call_should_return(t) (g_ovl->runtime_call_should_return(t))
#define runtime_call_cancel_return(r) (g_ovl->runtime_call_cancel_return(r))
#define runtime_tick(n) (g_ovl->runtime_tick(n))
#define runtime_should_yield() (g_ovl->should_yield())
#define runtime_mem_cycles(a, w, s) (g_ovl->runtime_mem_cycles((a), (w), (s)))
#define runtime_mul_cycles(rs, s, e) (g_ovl->runtime_mul_cycles((rs), (s), (e)))
#define runtime_swi(n) (g_ovl->runtime_swi(n))
#define runtime_irq(pc) (g_ovl->runtime_irq(pc))
#define runtime_mrs_cpsr() (g_ovl->runtime_mrs_cpsr())
#define runtime_mrs_spsr() (g_ovl->runtime_mrs_spsr())
#define runtime_msr_cpsr(v, f) (g_ovl->runtime_msr_cpsr((v), (f)))
#define runtime_msr_spsr(v, f) (g_ovl->runtime_msr_spsr((v), (f)))
#define runtime_read_user_reg(n) (g_ovl->runtime_read_user_reg(n))
#define runtime_write_user_reg(n, v) (g_ovl->runtime_write_user_reg((n), (v)))
#define runtime_exception_return(t) (g_ovl->runtime_exception_return(t))
#define runtime_restore_cpsr_from_spsr() (g_ovl->runtime_restore_cpsr_from_spsr())
#define runtime_insn_fp() (g_ovl->runtime_insn_fp())
#define runtime_trace_event(k, pc, t, v, x) \
  (g_ovl->runtime_trace_event((int)(k), (pc), (t), (v), (x)))
#define runtime_unimplemented_op(what, pc) (g_ovl->runtime_unimplemented_op((what), (pc)))
/* The table has no slot of its own for the undefined-instruction entry: the
 * operation name "undefined" in the unimplemented-operation slot asks for it,
 * and the runtime then returns in Undefined mode at the vector. */
#define runtime_undefined_enter(pc) ((g_ovl->runtime_unimplemented_op)("undefined", (pc)))
#define runtime_idle_backedge(t) (g_ovl->runtime_idle_backedge(t))
#define gba_mod_function_entry(pc, t, cpu) (g_ovl->gba_mod_function_entry((pc), (int)(t), (cpu)))
#define runtime_exception_return_refill(t) (g_ovl->runtime_exception_return_refill(t))
#define runtime_prefetch_stall_delta(c, pc, t) \
  (g_ovl->runtime_prefetch_stall_delta((int32_t)(c), (pc), (int)(t)))

/* Names the translation contract defines on top of the table. */
#define CPSR_N_BIT 0x80000000u
#define CPSR_Z_BIT 0x40000000u
#define CPSR_T_BIT 0x20u
#define RUNTIME_TRACE_MEM_WRITE 4u
#define RUNTIME_TRACE_BRANCH 5u

static inline uint32_t cpsr_c(void) {
  return (g_cpu.cpsr >> 29) & 1u;
}
static inline int runtime_trace_enabled(void) {
  return g_runtime_trace_enabled != 0;
}
/* Fetch cycles of a pipeline refill at `address` (its second fetch is
 * non-sequential at the start of a 128 KiB cartridge block); the refill
 * empties the prefetch buffer at a cartridge target. */
static inline uint32_t runtime_refill_cycles(uint32_t address, uint32_t thumb) {
  uint32_t r, second;
  int block;
  if (address >= 0x08000000u && address <= 0x0DFFFFFFu) g_runtime_waits.prefetch_head = 0u;
  if (address > 0x0FFFFFFFu) return 0u;
  r = address >> 24;
  second = address + (thumb ? 2u : 4u);
  block = second >= 0x08000000u && second <= 0x0DFFFFFFu && (second & 0x1FFFFu) == 0;
  if (thumb)
    return (uint32_t)g_runtime_waits.n16[r] +
           (block ? g_runtime_waits.n16[r] : g_runtime_waits.s16[r]);
  return (uint32_t)g_runtime_waits.n32[r] +
         (block ? g_runtime_waits.n32[r] : g_runtime_waits.s32[r]);
}
/* A module keeps plain timing: the cartridge prefetch buffer stays in step
 * with the CPU in its code (its fill past these 72 bytes is not reached from
 * here), so a data phase changes nothing and every fetch costs its plain
 * wait states. */
static inline uint32_t runtime_prefetch_adjust(uint32_t cycles, uint32_t data_address, uint32_t pc,
                                               uint32_t thumb) {
  (void)cycles;
  (void)data_address;
  (void)pc;
  (void)thumb;
  g_runtime_waits.prefetch_head = 0u;
  return 0u;
}
static inline uint32_t runtime_fetch_after(uint32_t pc, uint32_t thumb, uint32_t plain) {
  (void)pc;
  (void)thumb;
  g_runtime_waits.prefetch_head = 0u;
  return plain;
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
#endif /* !OVERLAY_RUNTIME_HOST_SIDE */

#endif
