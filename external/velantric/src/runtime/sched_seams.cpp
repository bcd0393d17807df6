// Inert stand-ins for the neighbouring runtime services declared in
// sched_seams.h. Each does the least its real unit does that keeps the
// scheduler and the yield check coherent.
#include "runtime/sched_seams.h"

extern "C" {

int g_runtime_trace_enabled = 0;
void runtime_trace_event(int /*kind*/, uint32_t /*pc*/, uint32_t /*target*/, uint32_t /*value*/,
                         uint32_t /*aux*/) {}

namespace {
uint32_t g_stand_in_call_stack[1024];
uint32_t g_stand_in_call_depth = 0;
}  // namespace

void runtime_call_push_return(uint32_t return_pc) {
  if (g_stand_in_call_depth < 1024)
    g_stand_in_call_stack[g_stand_in_call_depth++] = return_pc & ~1u;
}
uint32_t runtime_call_stack_depth(void) {
  return g_stand_in_call_depth;
}
uint32_t runtime_call_stack_restore(const uint32_t* entries, uint32_t count) {
  if (count > 1024) count = 1024;
  for (uint32_t i = 0; i < count; ++i) g_stand_in_call_stack[i] = entries ? entries[i] & ~1u : 0;
  g_stand_in_call_depth = count;
  return count;
}

RuntimeForceInterpHook g_runtime_force_interp_hook = nullptr;
bool g_runtime_force_interp_step_active = false;

void runtime_bind_native_ram_guard_views(const uint8_t* /*ewram*/, const uint8_t* /*iwram*/) {}

uint32_t g_irq_nest_depth = 0;
uint64_t g_runtime_irq_entries = 0;
// Interrupt entry is not built yet: the delivery is only counted.
void runtime_irq(uint32_t /*pc*/) {
  ++g_runtime_irq_entries;
}

RuntimeBiosHleHook g_bios_hle_hook = nullptr;

uint64_t g_vcount_spin_progress = 0;

}  // extern "C"

namespace velantric {

bool g_session_execution = false;
bool g_local_chunk = false;

void start_sampler() {}
void dump_hang_state(const char* /*reason*/) {}

}  // namespace velantric
