/*
 * Moves the guest CPU's execution state between the runtime's globals and a context value, and
 * relays dispatch's questions to the callbacks of the selected context. Capture and restore are
 * mirror images over the same globals, except that restore validates the context first. Selecting
 * a context is a separate step that loads no state.
 */
#include "runtime/exec_context.h"

#include <stdexcept>

#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"

extern "C" {
uint32_t (*g_runtime_thumb_alu_imm_override)(uint32_t pc, uint32_t imm) = nullptr;
}

namespace velantric {

namespace runtime_arm {
void* g_bus_handle = nullptr;
}

RuntimeArmContext* g_resumable_context = nullptr;
bool g_return_yield = false;

namespace {

void empty_call_stack() {
  g_call_return_depth = 0;
  g_call_return_hostless = 0;
}

// A context the runtime can take over: a shadow stack that fits, a floor
// inside it, and one continuation per interrupt in progress, each pointing
// inside the restored stack.
void check_context(const RuntimeArmContext& ctx) {
  // The vector's size serves as the saved depth. With 5 entries a floor of 5 passes and 6 throws.
  // A context captured inside a synchronous handler has a nest depth of 1 or more without a
  // matching continuation from that delivery, so the count test can reject it.
  const size_t entries = ctx.call_stack.size();
  if (entries > call_stack::kCapacity || ctx.call_floor > entries ||
      ctx.irq_continuations.size() != ctx.irq_nest_depth) {
    throw std::invalid_argument("invalid runtime execution context");
  }
  for (const RuntimeIrqContinuation& c : ctx.irq_continuations) {
    // The handler's return writes both values back to the live globals, so a depth past the
    // restored entries would expose stale slots. With 5 entries, floor 1 and depth 3 pass; depth 6
    // throws.
    if (c.floor > c.depth || c.depth > entries) {
      throw std::invalid_argument("invalid IRQ continuation");
    }
  }
}

}  // namespace

void runtime_capture_arm_context(RuntimeArmContext& ctx) {
  ctx.cpu = g_cpu;
  // Copies just the live part of the array. The host-less mark is not saved, because restore sets
  // it afresh.
  ctx.call_stack.assign(g_call_return_stack, g_call_return_stack + g_call_return_depth);
  ctx.call_floor = g_call_return_floor;
  ctx.irq_nest_depth = g_irq_nest_depth;
  ctx.irq_iret_depth = g_irq_iret_depth;
  ctx.resume_pc = g_runtime_resume_pc;
  ctx.irq_from_halt = g_runtime_irq_from_halt;
  ctx.irq_entries = g_runtime_irq_entries;
  ctx.thumb_alu_imm_override = g_runtime_thumb_alu_imm_override;
  ctx.bus_read_override = g_runtime_bus_read_override;
  ctx.ram_dispatch_hook = g_runtime_ram_dispatch_hook;
  ctx.force_interp_hook = g_runtime_force_interp_hook;
  ctx.entry_hook = g_runtime_fn_entry_hook;
  ctx.bios_hle_hook = g_bios_hle_hook;
}

void runtime_restore_arm_context(const RuntimeArmContext& ctx) {
  // Must stay ahead of the first assignment, or a throw would leave two machines' states mixed.
  check_context(ctx);
  g_cpu = ctx.cpu;
  // No host frame waits for a restored entry: the host-less mark covers them all.
  runtime_call_stack_restore(ctx.call_stack.data(), static_cast<uint32_t>(ctx.call_stack.size()));
  g_call_return_floor = ctx.call_floor;
  g_irq_nest_depth = ctx.irq_nest_depth;
  g_irq_iret_depth = ctx.irq_iret_depth;
  g_runtime_resume_pc = ctx.resume_pc;
  g_runtime_irq_from_halt = ctx.irq_from_halt;
  g_runtime_irq_entries = ctx.irq_entries;
  g_runtime_thumb_alu_imm_override = ctx.thumb_alu_imm_override;
  g_runtime_bus_read_override = ctx.bus_read_override;
  g_runtime_ram_dispatch_hook = ctx.ram_dispatch_hook;
  g_runtime_force_interp_hook = ctx.force_interp_hook;
  g_runtime_fn_entry_hook = ctx.entry_hook;
  g_bios_hle_hook = ctx.bios_hle_hook;
  // The context has no field for this flag, so it is cleared instead of carrying over from
  // whatever ran before.
  g_runtime_force_interp_step_active = 0;
}

void runtime_set_resumable_context(RuntimeArmContext* ctx) {
  // The pointer is kept, not a copy: the context must outlive its selection, since interrupt
  // delivery pushes continuations into it.
  g_resumable_context = ctx;
  g_return_yield = false;
  runtime_end_dispatch_suspension();
}

void runtime_set_return_yield(bool on) {
  g_return_yield = on;
  runtime_end_dispatch_suspension();
}

bool runtime_has_resumable_context() {
  return g_resumable_context != nullptr;
}

int runtime_context_dispatch_veto(uint32_t pc, int thumb) {
  const RuntimeArmContext* ctx = g_resumable_context;
  if (ctx == nullptr || ctx->dispatch_veto == nullptr) return 0;
  return ctx->dispatch_veto(pc, thumb);
}

int runtime_context_ram_dispatch_admit(uint32_t pc, int thumb) {
  const RuntimeArmContext* ctx = g_resumable_context;
  // The default is the reverse of the veto's: without a context or callback, the hook may run.
  if (ctx == nullptr || ctx->ram_dispatch_admit == nullptr) return 1;
  return ctx->ram_dispatch_admit(pc, thumb);
}

void runtime_context_ram_dispatch_notify(uint32_t pc) {
  const RuntimeArmContext* ctx = g_resumable_context;
  if (ctx != nullptr && ctx->ram_dispatch_notify != nullptr) ctx->ram_dispatch_notify(pc);
}

bool runtime_return_yield_flag() {
  return g_return_yield;
}

void runtime_store_return_yield_flag(bool on) {
  g_return_yield = on;
}

}  // namespace velantric

extern "C" {

void runtime_init(void* bus_handle) {
  // Registers, hooks, interrupt nesting and the selected context keep their earlier values.
  velantric::runtime_arm::g_bus_handle = bus_handle;
  velantric::empty_call_stack();
}

void runtime_shutdown(void) {
  velantric::runtime_arm::g_bus_handle = nullptr;
  velantric::empty_call_stack();
}

}  // extern "C"
