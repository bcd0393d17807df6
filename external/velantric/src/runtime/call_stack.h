// Shadow call-return stack. Translated code turns a guest call into a nested
// host call and records the guest return address here; a guest return asks
// whether its target belongs to a host frame that is still waiting. If so the
// translated function returns to that frame, otherwise the target is
// dispatched as a jump. Entries below the floor belong to interrupted code and
// are invisible to an interrupt handler; entries below the host-less mark have
// no host frame behind them (restored from a snapshot or context).
#pragma once

#include <cstdint>

namespace velantric::call_stack {
inline constexpr uint32_t kCapacity = 1024;
}

extern "C" {

extern uint32_t g_call_return_stack[1024];
extern uint32_t g_call_return_depth;
extern uint32_t g_call_return_floor;
extern uint32_t g_call_return_hostless;
extern uint64_t g_runtime_call_return_evictions;

void runtime_call_push_return(uint32_t return_pc);
// 1: the caller returns to its host caller; 0: it dispatches target as a jump.
int runtime_call_should_return(uint32_t target);
void runtime_call_cancel_return(uint32_t return_pc);

uint32_t runtime_call_stack_depth(void);
uint32_t runtime_call_stack_floor(void);
const uint32_t* runtime_call_stack_data(void);
// Replaces the whole stack (at most 1024 entries kept); returns the new depth.
uint32_t runtime_call_stack_restore(const uint32_t* entries, uint32_t count);

}  // extern "C"
