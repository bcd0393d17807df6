#include "runtime/exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "gba/wait_states.h"
#include "runtime/arm_cpu.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"
#include "runtime/exec_context.h"
#include "runtime/fatal_exit.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

using namespace velantric::cpu;

extern "C" {
uint32_t g_irq_nest_depth = 0;
uint32_t g_irq_iret_depth = 0;
uint64_t g_runtime_irq_entries = 0;
uint64_t g_runtime_irq_max_depth = 0;
bool g_runtime_sync_irq = false;
int (*g_bios_hle_hook)(uint8_t swi_number) = nullptr;
}

namespace velantric {
int irq_depth_gate = -1;
}

namespace {

constexpr uint32_t kUndefinedVector = 0x00000004;
constexpr uint32_t kUndefinedEntryCycles = 3;
constexpr uint32_t kSwiVector = 0x00000008;
constexpr uint32_t kIrqVector = 0x00000018;
constexpr uint32_t kIrqEntryCycles = 3;
constexpr uint32_t kRegIe = 0x04000200;
constexpr uint32_t kRegIf = 0x04000202;
constexpr uint32_t kIntrFlagsWord = 0x03007FF8;  // BIOS interrupt-wait flags
constexpr uint32_t kTraceDumpDepth = 160;

// Entry into an exception mode: mode bits replaced, I set, T clear; F and
// the flags are kept.
constexpr uint32_t entry_psr(uint32_t old, uint32_t mode) {
  return (old & ~0xBFu) | kFlagI | mode;
}

bool user_or_system(uint32_t mode) {
  return mode == kModeUser || mode == kModeSystem;
}

// An exception entry or return that leaves CPSR.I set masks interrupts at
// once: a request seen before it waits until CPSR.I clears (unlike a status
// write, whose instruction still ends on the old mask; see the scheduler).
void mask_seen_interrupt_if_disabled() {
  if ((g_cpu.cpsr & kFlagI) != 0) velantric::g_irq_pending_sight = false;
}

// Switches to an exception mode as the processor does: the outgoing mode's
// banked registers are saved unless it already is that mode (then R13 stays
// live and R14 is simply overwritten).
void enter_mode(uint32_t old, uint32_t mode, uint32_t return_address) {
  if ((old & kModeMask) != mode) switch_bank(g_cpu, old, mode);
  g_cpu.cpsr = entry_psr(old, mode);
  g_cpu.spsr[bank_of(mode)] = old;
  g_cpu.R[14] = return_address;
  mask_seen_interrupt_if_disabled();
}

// The one memory region a fetch wait belongs to; addresses past the
// 28-bit bus have none.
bool in_bus_range(uint32_t address) {
  return address <= 0x0FFFFFFFu;
}

int depth_gate() {
  if (velantric::irq_depth_gate < 0) {
    const char* v = std::getenv("VELANTRIC_ABORT_ON_IRQ_DEPTH");
    long limit = velantric::kHostIrqNestingLimit;
    if (v != nullptr) {
      char* end = nullptr;
      const long asked = std::strtol(v, &end, 10);
      if (end != v && *end == '\0' && asked >= 1 && asked < limit) limit = asked;
    }
    velantric::irq_depth_gate = static_cast<int>(limit);
  }
  return velantric::irq_depth_gate;
}

[[noreturn]] void nesting_limit_reached(uint32_t depth, uint32_t pc, uint32_t old) {
  std::fprintf(stderr,
               "runtime_irq: nesting depth %u reached (entries=%llu) ret=0x%08X cpsr=0x%08X\n",
               depth, static_cast<unsigned long long>(g_runtime_irq_entries), pc, old);
  runtime_trace_dump_recent(kTraceDumpDepth);
  velantric::runtime_fatal_exit(pc);
}

// One step of a synchronous interrupt handler: an interpreted instruction
// when interpretation is forced for the address, otherwise one dispatch of
// R15 run to the end of its chain. The handler runs inside the interrupted
// code's trampoline, so an interpreted step runs as a chain of its own: a
// transfer it asks for (an SWI entering the BIOS) happens within the step
// instead of being left for the interrupted code to pick up.
void handler_step() {
  const uint32_t pc = g_cpu.R[15];
  if (g_force_interp != 0 ||
      (g_runtime_force_interp_hook != nullptr &&
       g_runtime_force_interp_hook(pc & ~1u, (g_cpu.cpsr & kFlagT) ? 1 : 0) != 0)) {
    runtime_call_direct(runtime_force_interp_step);
    return;
  }
  runtime_dispatch(pc);
}

bool resumable_delivery() {
  return velantric::g_resumable_context != nullptr && !g_runtime_sync_irq;
}

// Ends an interrupt delivered resumably: puts back what its entry changed
// and stops dispatch at the interrupted address.
void finish_resumable_irq() {
  std::vector<RuntimeIrqContinuation>& pending = velantric::g_resumable_context->irq_continuations;
  if (pending.empty()) throw std::logic_error("IRQ return without continuation");
  const RuntimeIrqContinuation c = pending.back();
  pending.pop_back();
  g_cpu.R[0] = c.r0;
  g_cpu.R[1] = c.r1;
  g_cpu.R[2] = c.r2;
  g_cpu.R[3] = c.r3;
  g_cpu.R[12] = c.r12;
  g_call_return_depth = c.depth;
  if (g_call_return_hostless > c.depth) g_call_return_hostless = c.depth;
  g_call_return_floor = c.floor;
  g_irq_iret_depth = c.iret_depth;
  if (g_irq_nest_depth > 0) --g_irq_nest_depth;
  velantric::runtime_suspend_dispatch();
}

}  // namespace

extern "C" {

int runtime_swi_enter(uint32_t comment) {
  const uint32_t pc = g_cpu.R[15];
  const uint32_t old = g_cpu.cpsr;
  const bool thumb = (old & kFlagT) != 0;
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_SWI, pc, comment, old, 0);

  const uint32_t intr_flags = bus_read_u32(kIntrFlagsWord);
  runtime_swi_log_record(comment, pc, g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[14], intr_flags);

  // Fetch wait of the SWI instruction itself: sequential, unless the opcode
  // it fetches is the first of a 128 KiB cartridge block.
  const uint32_t insn = pc - (thumb ? 2u : 4u);
  const bool block_start =
      armv4t::cartridge_block_start(armv4t::pipeline_fetch_address(insn, thumb));
  const uint32_t w = gba::waits_code(g_runtime_waits, insn, thumb, !block_start);
  // The CPU leaves for the BIOS (or, with the high-level services, comes back
  // by a refill): the cartridge prefetch buffer follows it.
  gba::waits_prefetch_cartridge_data(g_runtime_waits);

  if (g_bios_hle_hook != nullptr) {
    const uint8_t number = static_cast<uint8_t>(thumb ? comment : comment >> 16);
    if (g_bios_hle_hook(number) != 0) {
      runtime_tick(w + 1);
      return 0;
    }
  }

  enter_mode(old, kModeSupervisor, pc);
  g_cpu.R[15] = kSwiVector;
  runtime_tick(w + 3);
  return 1;
}

void runtime_undefined_enter(uint32_t pc) {
  const uint32_t old = g_cpu.cpsr;
  const bool thumb = (old & kFlagT) != 0;
  enter_mode(old, kModeUndefined, pc + (thumb ? 2u : 4u));
  g_cpu.R[15] = kUndefinedVector;
  // The entry refills the pipeline at the vector, as an interrupt entry does.
  runtime_tick(kUndefinedEntryCycles);
}

void runtime_swi(uint32_t comment) {
  if (runtime_swi_enter(comment) == 0) return;
  // Under forced interpretation the next forced step runs the vector, as an
  // interrupt handler is stepped; a dispatch would hand the BIOS to the
  // bridge, which never gives control back when the service does not return.
  if (g_force_interp != 0) return;
  g_runtime_tail_arg = kSwiVector;
  runtime_tail_call(runtime_dispatch_tail);
}

void runtime_swi_tail(void) {
  runtime_swi(g_runtime_tail_arg);
}

void runtime_irq(uint32_t pc) {
  const uint32_t old = g_cpu.cpsr;
  ++g_runtime_irq_entries;
  const uint32_t depth = ++g_irq_nest_depth;
  if (g_runtime_irq_max_depth < depth) g_runtime_irq_max_depth = depth;
  const int gate = depth_gate();
  if (gate >= 1 && depth >= static_cast<uint32_t>(gate)) nesting_limit_reached(depth, pc, old);

  const uint32_t r0 = g_cpu.R[0], r1 = g_cpu.R[1], r2 = g_cpu.R[2], r3 = g_cpu.R[3];
  const uint32_t r12 = g_cpu.R[12];
  const uint32_t enabled = bus_read_u16(kRegIe);
  const uint32_t requested = bus_read_u16(kRegIf);
  const uint32_t sources = enabled & requested & 0xFFFF;
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_IRQ, pc, sources, old, depth);
  runtime_irq_log_record(sources, pc, old);

  enter_mode(old, kModeIrq, pc + 4);
  g_cpu.R[15] = kIrqVector;
  // The entry refills the pipeline at the vector: one nonsequential and two
  // sequential fetches from the BIOS, which has no wait states. The
  // cartridge prefetch buffer follows the CPU away from the cartridge.
  gba::waits_prefetch_cartridge_data(g_runtime_waits);
  runtime_tick(kIrqEntryCycles);

  // The handler sees none of the interrupted code's shadow-stack entries.
  const uint32_t saved_iret = g_irq_iret_depth;
  g_irq_iret_depth = 0;
  const uint32_t saved_floor = g_call_return_floor;
  g_call_return_floor = g_call_return_depth;

  if (resumable_delivery()) {
    velantric::g_resumable_context->irq_continuations.push_back(
        {r0, r1, r2, r3, r12, saved_floor, g_call_return_depth, saved_iret});
    velantric::runtime_suspend_dispatch();
    return;
  }

  uint32_t steps = 0;
  while (g_irq_iret_depth != depth) {
    if (steps == velantric::kIrqHandlerStepBudget) {
      std::fprintf(stderr,
                   "runtime_irq: handler at depth %u did not iret after %u dispatches "
                   "(R15=0x%08X, cpsr=0x%08X) \u2014 abandoning\n",
                   depth, velantric::kIrqHandlerStepBudget, g_cpu.R[15], g_cpu.cpsr);
      runtime_trace_dump_recent(kTraceDumpDepth);
      std::fflush(stderr);
      break;
    }
    ++steps;
    handler_step();
  }

  g_cpu.R[0] = r0;
  g_cpu.R[1] = r1;
  g_cpu.R[2] = r2;
  g_cpu.R[3] = r3;
  g_cpu.R[12] = r12;
  g_irq_iret_depth = saved_iret;
  g_call_return_floor = saved_floor;
  --g_irq_nest_depth;
}

void runtime_exception_return(uint32_t target) {
  const uint32_t current = g_cpu.cpsr;
  const uint32_t mode = current & kModeMask;
  if (user_or_system(mode)) {
    g_cpu.R[15] = target;
    return;
  }
  const uint32_t saved = g_cpu.spsr[bank_of(mode)] & kCpsrImplemented;
  switch_bank(g_cpu, current, saved);
  g_cpu.cpsr = saved;
  g_cpu.R[15] = target;
  mask_seen_interrupt_if_disabled();
  if (mode != kModeIrq) return;
  g_irq_iret_depth = g_irq_nest_depth;
  if (resumable_delivery()) finish_resumable_irq();
}

uint32_t runtime_exception_return_refill(uint32_t target) {
  if (!in_bus_range(target)) return 0;
  const uint32_t mode = g_cpu.cpsr & kModeMask;
  const uint32_t psr = user_or_system(mode) ? g_cpu.cpsr : g_cpu.spsr[bank_of(mode)];
  return gba::waits_refill(g_runtime_waits, target, (psr & kFlagT) != 0);
}

void runtime_note_interpreted_exception_return(uint32_t old_mode) {
  mask_seen_interrupt_if_disabled();
  if (old_mode != kModeIrq) return;
  g_irq_iret_depth = g_irq_nest_depth;
  // An interrupt entered resumably ends here as it does in translated code.
  if (resumable_delivery()) finish_resumable_irq();
}

}  // extern "C"
