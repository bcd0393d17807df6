// Several machines on one runtime. The runtime keeps one machine's clock in
// process-wide variables; a multi-machine session swaps it in and out with
// timing contexts and runs each machine for a bounded span:
//  - a slice runs ahead on the CPU clock alone until a deadline or until an
//    instruction that could observe another machine (its devices are ticked
//    by the session);
//  - a single instruction runs exactly one guest instruction;
//  - a local chunk runs with ordinary device timing until a deadline, with
//    synchronous interrupts, and known idle loops halt the CPU instead of
//    spinning.
#pragma once

#include <cstdint>

namespace gba {
class GbaBus;
}  // namespace gba
struct ArmCpuState;

namespace velantric {

// The clock side of one machine.
struct RuntimeTimingContext {
  uint64_t cycles = 0;
  uint64_t vblank_starts = 0;
  uint64_t yielded_vblank_start = 0;
  uint64_t pending_cycles = 0;
  int64_t event_budget = 0;
  uint32_t overclock_remainder = 0;
};

extern bool g_session_execution;
extern bool g_session_instruction_started;
extern bool g_session_slice;
extern bool g_session_slice_stopped;
extern uint64_t g_session_slice_deadline;
extern bool g_local_chunk;
extern uint32_t g_session_idle_pc[2];
extern bool (*g_session_idle_spins[2])();
// Counts wholesale replacements of the machine state (timing context
// restores, loaded saved states).
extern uint64_t g_runtime_state_epoch;

void runtime_capture_timing_context(RuntimeTimingContext& ctx);
void runtime_restore_timing_values(const RuntimeTimingContext& ctx);
// Restores the values and forgets everything learnt about the replaced
// clock: idle loop sites, the last I/O read, VCOUNT-spin progress.
void runtime_restore_timing_context(const RuntimeTimingContext& ctx);

void runtime_session_execution(bool on);
void runtime_session_begin_instruction();
void runtime_session_begin_slice(uint64_t deadline);
void runtime_session_begin_local_chunk(uint64_t deadline);
void runtime_session_end_local_chunk();

// Registers an idle loop of a local chunk (at most two); false when full.
bool runtime_add_session_idle_loop(uint32_t pc, bool (*predicate)());
void runtime_clear_session_idle_loops();

// Called by dispatch before it enters work-RAM code: a span that has already
// run an instruction ends here, the first dispatch of a slice degrades the
// span to a single instruction.
void runtime_session_ram_dispatch_boundary(uint32_t target);

// Runs the active machine's devices over n cycles (a slice's device time).
void runtime_session_tick_devices(uint32_t n);

// Whether a slice may run the instruction at the CPU's PC ahead of the other
// machines: it touches no memory, or only memory no other machine can see.
bool multiplayer_slice_safe(const gba::GbaBus& bus, const ArmCpuState& cpu);

// The yield check while session execution is on.
bool session_should_yield();

}  // namespace velantric
