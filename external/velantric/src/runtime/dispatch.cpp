/*
 * Turns guest addresses into host function calls and runs chains of jumps without growing the host
 * stack. Resolving tries the sources in a fixed order and yields a table row, or null when the
 * code has already run or must not run. A translated function that ends in a jump stores the
 * target in g_runtime_tail_arg and leaves runtime_dispatch_tail as the pending function; the loop
 * in run_chain runs that, which resolves the target and leaves the found function pending in turn.
 * A suspension makes further resolving return null until it is ended.
 */
#include "runtime/dispatch.h"
#include "gba/env_switch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/arm_cpu.h"
#include "runtime/dispatch_seams.h"
#include "runtime/neighbour_services.h"
#include "runtime/trace.h"

extern "C" {
uint32_t g_runtime_resume_pc = 0;
thread_local uint32_t g_runtime_native_ram_base = 0;
thread_local uint32_t g_runtime_tail_arg = 0;
bool g_dispatch_suspended = false;
uint32_t g_suspended_pc = 0;
int g_session_interpreter = -1;
int (*g_runtime_force_interp_hook)(uint32_t pc, int thumb) = nullptr;
int (*g_runtime_ram_dispatch_hook)(uint32_t pc, int thumb) = nullptr;
void (*g_runtime_fn_entry_hook)(uint32_t entry) = nullptr;
int (*g_runtime_bios_image_check)(void) = nullptr;
const char* g_runtime_translated_bios_sha1 = nullptr;
}

namespace {

using velantric::cpu::kFlagT;

// One cache serves both static tables, so a slot records which table its row came from.
struct CacheSlot {
  const DispatchEntry* table;
  const DispatchEntry* row;
};
CacheSlot g_lookup_cache[4096];

// Row returned for a template hit; valid until the next dispatch on this thread.
thread_local DispatchEntry t_ram_entry;

// The trampoline of this thread: how many run here, and the transfer the
// function that just ran asked for.
struct Trampoline {
  uint32_t depth = 0;
  RuntimeTranslatedFn pending = nullptr;
};
thread_local Trampoline t_trampoline;

// Runs fn and then every function a tail transfer asks for, in constant stack.
void run_chain(RuntimeTranslatedFn fn) {
  // Saves the transfer pending in an outer chain and restores it on every way out, including an
  // exception such as RuntimeDispatchYield. Without the restored depth, a later tail call would
  // store its request with no loop left to run it.
  struct Scope {
    RuntimeTranslatedFn outer_pending;
    Scope() : outer_pending(t_trampoline.pending) {
      t_trampoline.pending = nullptr;
      ++t_trampoline.depth;
    }
    ~Scope() {
      --t_trampoline.depth;
      t_trampoline.pending = outer_pending;
    }
  } scope;
  while (fn != nullptr) {
    fn();
    fn = t_trampoline.pending;
    // Cleared before the next function runs, so one that requests no transfer ends the chain.
    t_trampoline.pending = nullptr;
  }
}

uint32_t current_thumb() {
  return (g_cpu.cpsr & kFlagT) ? 1u : 0u;
}

bool code_view_covers(uint32_t pc, uint32_t thumb) {
  // Asks for the size of one instruction: 2 bytes in Thumb state, 4 in ARM state.
  return g_runtime_ram_code_view != nullptr &&
         g_runtime_ram_code_view(pc, thumb ? 2u : 4u) != nullptr;
}

// Work-RAM addresses that hold live, changeable code are left to templates,
// overlays and the interpreter, never to the static tables.
bool live_code_at(uint32_t pc, uint32_t thumb) {
  // Without templates this is false even for viewable RAM code, and the static tables are then
  // used.
  return g_native_ram_template_count != 0 && code_view_covers(pc, thumb);
}

const DispatchEntry* lookup_static(uint32_t addr, uint32_t pc, uint32_t thumb) {
  if (addr < 0x4000) {
    // The translated BIOS serves only the image it was made from; another
    // BIOS on the bus runs in the interpreter.
    if (g_runtime_bios_image_check != nullptr && g_runtime_bios_image_check() == 0) {
      return nullptr;
    }
    return velantric::lookup_in(kBiosDispatchTable, kBiosDispatchTableLen, pc, thumb);
  }
  return velantric::lookup_in(kDispatchTable, kDispatchTableLen, pc, thumb);
}

// Finds a template instance containing pc and prepares the globals its function reads: the base,
// the proof and the resume position.
const DispatchEntry* template_hit(uint32_t a, uint32_t pc, uint32_t thumb) {
  uint32_t base = 0;
  uint64_t proof = 0;
  const RuntimeNativeRamEntry* row = velantric::lookup_native_ram(pc, thumb != 0, &base, &proof);
  if (row == nullptr || g_native_ram_templates == nullptr ||
      row->template_index >= g_native_ram_template_count) {
    return nullptr;
  }
  const RuntimeNativeRamTemplate& tpl = g_native_ram_templates[row->template_index];
  const uint32_t offset = pc - base;
  const bool in_ram = a < 0x08000000;
  g_runtime_native_ram_base = base;
  g_runtime_native_ram_proof = proof;
  // Resume positions are offsets from a fixed origin, not real addresses, because the base varies.
  // A base of 0x02001000 and a pc of 0x02001008 give 0x03000008; the first instruction gives 0,
  // the normal entry.
  g_runtime_resume_pc = offset == 0 ? 0 : offset + (in_ram ? 0x03000000u : 0x08000000u);
  t_ram_entry.pc = pc;
  t_ram_entry.thumb = static_cast<uint8_t>(thumb);
  t_ram_entry.interior = offset != 0 ? 1 : 0;
  t_ram_entry.fn = in_ram ? tpl.ram_fn : tpl.rom_fn;
  return &t_ram_entry;
}

// Runs the work-RAM hook; true when it ran the code.
bool ram_hook_ran(uint32_t pc, uint32_t thumb) {
  if (velantric::runtime_has_resumable_context()) {
    // In a multi-machine session the context must admit the address first; a refusal lets the
    // dispatcher go on to its next source.
    if (velantric::runtime_context_ram_dispatch_admit(pc, static_cast<int>(thumb)) == 0) {
      return false;
    }
    velantric::runtime_context_ram_dispatch_notify(pc);
  }
  struct RestoreYield {
    bool saved = velantric::runtime_return_yield_flag();
    ~RestoreYield() { velantric::runtime_store_return_yield_flag(saved); }
  } restore;
  // With the flag off, a suspension inside the hook throws instead of being recorded. The
  // destructor puts the old value back even then.
  velantric::runtime_store_return_yield_flag(false);
  return g_runtime_ram_dispatch_hook(pc, static_cast<int>(thumb)) != 0;
}

[[noreturn]] void missing_in_session(uint32_t pc, uint32_t thumb) {
  char message[96];
  std::snprintf(message, sizeof message, "multiplayer native dispatch entry is missing: %08x (%s)",
                pc, thumb ? "Thumb" : "ARM");
  throw std::logic_error(message);
}

void dispatch_resolved(const DispatchEntry* e) {
  if (e != nullptr && e->fn != nullptr) run_chain(e->fn);
}

void tail_resolved(const DispatchEntry* e) {
  if (e != nullptr && e->fn != nullptr) runtime_tail_call(e->fn);
}

// Bit 0 of the target selects Thumb (1) or ARM (0). This must come before resolving, which takes
// the state from CPSR and ignores that bit.
void set_exchange_state(uint32_t target) {
  g_cpu.cpsr = (target & 1) ? (g_cpu.cpsr | kFlagT) : (g_cpu.cpsr & ~kFlagT);
  if (g_runtime_trace_enabled) {
    runtime_trace_event(RUNTIME_TRACE_EXCHANGE, target & ~1u, target, 0, 0);
  }
}

// Tracing starts switched on when the environment asks for it.
const bool g_trace_switch_read = [] {
  g_runtime_trace_enabled = velantric::trace::tracing_requested_by_environment() ? 1 : 0;
  return true;
}();

}  // namespace

namespace velantric {

const DispatchEntry* lookup_in(const DispatchEntry* table, uint32_t count, uint32_t pc,
                               uint32_t thumb) {
  // With thumb 0 or 1 the index stays within 0-4095. For pc 0x08001234 in Thumb state, 0x91A XOR
  // 0x001 gives 0x91B, and the last XOR gives 0x91A.
  CacheSlot& slot = g_lookup_cache[(((pc >> 1) ^ (pc >> 12)) & 0xFFF) ^ thumb];
  // Different addresses can share a slot, so table, address and state are all compared before the
  // row is used.
  if (slot.table == table && slot.row != nullptr && slot.row->pc == pc &&
      (slot.row->thumb != 0) == (thumb != 0)) {
    return slot.row;
  }
  if (table == nullptr || count == 0) return nullptr;
  const DispatchEntry* end = table + count;
  // The table must be sorted by pc. The search lands on the first row of that address, and the
  // loop then takes the first one in the wanted state, so an entry row wins over an interior row.
  // Misses are not cached.
  const DispatchEntry* it = std::lower_bound(
      table, end, pc, [](const DispatchEntry& row, uint32_t value) { return row.pc < value; });
  for (; it != end && it->pc == pc; ++it) {
    if ((it->thumb != 0) == (thumb != 0)) {
      slot = {table, it};
      return it;
    }
  }
  return nullptr;
}

bool session_interpreter_fallback() {
  // The environment is read at the first question and the answer kept, unless the setter has
  // already decided.
  if (g_session_interpreter < 0) {
    g_session_interpreter = env_switch_on("VELANTRIC_SESSION_INTERPRETER") ? 1 : 0;
  }
  return g_session_interpreter != 0;
}

// The order matters: the veto and forced interpretation come before any translated code, and
// templates come before the static tables so that changed RAM code does not run an outdated
// translation. Null tells the caller to run nothing.
const DispatchEntry* dispatch_resolve(uint32_t a) {
  const uint32_t pc = a & ~1u;
  const uint32_t thumb = current_thumb();

  // 1. Suspension.
  if (g_dispatch_suspended) {
    // R15 is put back on each attempt, so translated code that is still returning cannot lose the
    // point to resume from.
    g_cpu.R[15] = g_suspended_pc;
    return nullptr;
  }
  // 2. Trace.
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_DISPATCH, pc, a, 0, 0);
  // 3. Multi-machine veto.
  const bool in_session = runtime_has_resumable_context();
  if (in_session && runtime_context_dispatch_veto(pc, static_cast<int>(thumb)) != 0) {
    return nullptr;
  }
  // 4. Forced interpretation.
  if (g_runtime_force_interp_hook != nullptr &&
      g_runtime_force_interp_hook(pc, static_cast<int>(thumb)) != 0) {
    // A session refuses interpretation unless the fallback is on, and throws instead of
    // continuing.
    if (in_session && !session_interpreter_fallback()) {
      throw std::logic_error("multiplayer requires native dispatch coverage");
    }
    runtime_bridge_interpret(pc, thumb != 0, 0, 0);
    return nullptr;
  }
  // 5. Relocatable work-RAM templates.
  if (const DispatchEntry* hit = template_hit(a, pc, thumb)) return hit;
  // 6. Work-RAM hook.
  if ((a & 0xFE000000u) == 0x02000000u && g_runtime_ram_dispatch_hook != nullptr &&
      ram_hook_ran(pc, thumb)) {
    // The mask admits 0x02000000 to 0x03FFFFFF; 0x03001F10, for instance, masks to 0x02000000.
    return nullptr;
  }
  // 7. Generated static tables.
  if (!live_code_at(pc, thumb)) {
    if (const DispatchEntry* row = lookup_static(a, pc, thumb)) {
      // An interior row shares its function with the entry, so the function needs the guest
      // address to find its label; 0 means start at the top.
      g_runtime_resume_pc = row->interior ? pc : 0;
      return row;
    }
  }
  // 8. Self-heal overlays.
  if (overlay_try_dispatch(pc, static_cast<int>(thumb)) != 0) return nullptr;
  // 9. Miss.
  if (!in_session || session_interpreter_fallback()) {
    runtime_dispatch_miss(a);
    return nullptr;
  }
  missing_in_session(pc, thumb);
}

bool runtime_suspend_dispatch() {
  // With the flag off the stack is unwound by the exception; with it on, each translated function
  // has to return by itself while dispatch stays blocked.
  if (!runtime_return_yield_flag()) throw RuntimeDispatchYield{};
  g_suspended_pc = g_cpu.R[15];
  g_dispatch_suspended = true;
  return true;
}

bool runtime_dispatch_suspended() {
  if (!g_dispatch_suspended) return false;
  g_cpu.R[15] = g_suspended_pc;
  return true;
}

void runtime_end_dispatch_suspension() {
  g_dispatch_suspended = false;
}

}  // namespace velantric

extern "C" {

void runtime_dispatch(uint32_t target) {
  dispatch_resolved(velantric::dispatch_resolve(target));
}

void runtime_dispatch_with_exchange(uint32_t target) {
  set_exchange_state(target);
  runtime_dispatch(target);
}

// Runs as a link of the chain itself: it resolves the stored target and requests the result as the
// next link.
void runtime_dispatch_tail(void) {
  tail_resolved(velantric::dispatch_resolve(g_runtime_tail_arg));
}

void runtime_dispatch_with_exchange_tail(void) {
  // Copied first so that the state change and the resolving use the same target, whatever happens
  // to the shared argument.
  const uint32_t target = g_runtime_tail_arg;
  set_exchange_state(target);
  tail_resolved(velantric::dispatch_resolve(target));
}

void runtime_tail_call(RuntimeTranslatedFn fn) {
  // Inside a trampoline the request is merely stored, and a second one before returning would
  // replace it. Outside one, the call runs the whole chain before it comes back.
  if (t_trampoline.depth > 0) {
    t_trampoline.pending = fn;
    return;
  }
  run_chain(fn);
}

void runtime_call_direct(RuntimeTranslatedFn fn) {
  // Starts a nested loop, so the callee's tail transfers finish here and do not leak into the
  // caller's chain.
  run_chain(fn);
}

// Follows the dispatcher's preference without running anything: a template match counts, live RAM
// code without one does not, and other addresses depend on the static tables.
int runtime_has_static_entry(uint32_t addr, int thumb) {
  const uint32_t pc = addr & ~1u;
  const uint32_t t = thumb != 0 ? 1u : 0u;
  uint32_t base = 0;
  if (velantric::lookup_native_ram(pc, t != 0, &base) != nullptr) return 1;
  if (live_code_at(pc, t)) return 0;
  return lookup_static(addr, pc, t) != nullptr ? 1 : 0;
}

void runtime_set_session_interpreter_fallback(int on) {
  g_session_interpreter = on != 0 ? 1 : 0;
}

}  // extern "C"
