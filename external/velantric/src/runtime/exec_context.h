// Execution contexts: the whole execution state of the one guest CPU the
// runtime runs (register file, shadow call-return stack, interrupt nesting,
// pending resume label and the per-machine hook pointers) as one value, so
// that several machines can take turns on the runtime and a machine can be
// captured between any two instructions.
//
// Selecting a context as the resumable one switches interrupt delivery and
// dispatch suspension to their resumable forms and makes dispatch consult
// the context's own callbacks.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/arm_cpu.h"
#include "runtime/exceptions.h"

extern "C" {

// Per-machine hook slot for live Thumb ALU immediates; nothing reads it.
extern uint32_t (*g_runtime_thumb_alu_imm_override)(uint32_t pc, uint32_t imm);

// Prepares the runtime for a session on bus_handle: empties the shadow
// call-return stack (depth and host-less mark 0; the floor is left alone).
void runtime_init(void* bus_handle);
// Forgets the handle and empties the stack the same way.
void runtime_shutdown(void);

}  // extern "C"

namespace velantric {

namespace runtime_arm {
extern void* g_bus_handle;  // opaque handle given to runtime_init
}

struct RuntimeArmContext;
extern RuntimeArmContext* g_resumable_context;  // the selected resumable context, or null
extern bool g_return_yield;                     // the return-yield flag

struct RuntimeArmContext {
  ArmCpuState cpu{};
  std::vector<uint32_t> call_stack;  // shadow call-return entries, oldest first
  std::vector<RuntimeIrqContinuation> irq_continuations;
  uint32_t call_floor = 0;
  uint32_t irq_nest_depth = 0;
  uint32_t irq_iret_depth = 0;
  uint32_t resume_pc = 0;
  uint32_t irq_from_halt = 0;
  uint64_t irq_entries = 0;
  uint32_t (*thumb_alu_imm_override)(uint32_t pc, uint32_t imm) = nullptr;
  int (*bus_read_override)(uint32_t pc, uint32_t address, uint32_t width, uint32_t value,
                           uint32_t* out) = nullptr;
  int (*ram_dispatch_hook)(uint32_t pc, int thumb) = nullptr;
  // Owner callbacks, consulted only while this context is the resumable one;
  // capture and restore never touch them.
  int (*ram_dispatch_admit)(uint32_t pc, int thumb) = nullptr;  // 0: skip the work-RAM hook
  void (*ram_dispatch_notify)(uint32_t pc) = nullptr;           // just before the work-RAM hook
  int (*force_interp_hook)(uint32_t pc, int thumb) = nullptr;
  void (*entry_hook)(uint32_t entry) = nullptr;
  int (*bios_hle_hook)(uint8_t swi_number) = nullptr;
  int (*dispatch_veto)(uint32_t pc, int thumb) = nullptr;  // nonzero: dispatch runs nothing
};

// Copies the runtime state into ctx (its continuations and owner callbacks
// are left as they are).
void runtime_capture_arm_context(RuntimeArmContext& ctx);
// Checks ctx and copies it into the runtime state. Throws
// std::invalid_argument, changing nothing, when ctx is inconsistent.
void runtime_restore_arm_context(const RuntimeArmContext& ctx);

// Selects ctx (null: none) as the resumable context; clears the
// return-yield flag and ends a dispatch suspension.
void runtime_set_resumable_context(RuntimeArmContext* ctx);
// Return-yield flag on: a session yield suspends dispatch; off: it throws
// RuntimeDispatchYield. Ends a dispatch suspension.
void runtime_set_return_yield(bool on);

// The resumable context as dispatch consults it.
bool runtime_has_resumable_context();
// Veto callback of the resumable context: nonzero means run nothing.
int runtime_context_dispatch_veto(uint32_t pc, int thumb);
// Work-RAM admission callback: 0 keeps the work-RAM hook from running.
int runtime_context_ram_dispatch_admit(uint32_t pc, int thumb);
// Work-RAM notification callback, called just before the work-RAM hook runs.
void runtime_context_ram_dispatch_notify(uint32_t pc);
// The return-yield flag, read and written without touching suspension.
bool runtime_return_yield_flag();
void runtime_store_return_yield_flag(bool on);

}  // namespace velantric
