// Dispatch of guest addresses to translated host functions.
//
// Every guest control transfer that translated code cannot make as a direct
// host call ends here: the dispatcher resolves the address (suspension, the
// multi-machine veto, forced interpretation, relocatable work-RAM templates,
// the work-RAM hook, the generated BIOS and cartridge tables, self-heal
// overlays, and finally the interpreter) and transfers to the function found.
//
// Tail transfers and the host stack. A chain of guest jumps must run in
// constant host stack whatever the compiler does with tail calls (-O0 and the
// sanitizers included). So transfers run on a trampoline: runtime_dispatch()
// resolves its target and then runs translated functions one after the other
// for as long as each ends by requesting a tail transfer. A translated
// function requests one with the VELANTRIC_TAIL_* macros below, which store
// the request and return to the trampoline; if no trampoline runs on the
// thread, the request starts one. runtime_dispatch() itself is the call form:
// it returns only when the chain it started ends, which is what a guest call
// site needs. A guest call made as a direct host call goes through
// VELANTRIC_CALL for the same reason: the callee's tail transfers run before
// the call returns. Runtime code that finishes with a transfer on behalf of
// translated code (SWI entry, exception return) uses the tail forms too; code
// that runs translated functions one at a time (an interrupt handler loop)
// uses runtime_call_direct or runtime_dispatch.
#pragma once

#include <cstdint>
#include <stdexcept>

typedef void (*RuntimeTranslatedFn)(void);

// One row of a generated dispatch table.
struct DispatchEntry {
  uint32_t pc;       // guest address of the instruction, bit 0 clear
  uint8_t thumb;     // 0 ARM, 1 Thumb
  uint8_t interior;  // 0 the function's entry, 1 a resume label inside it
  RuntimeTranslatedFn fn;
};

// One relocatable work-RAM template: a piece of code the game places in RAM,
// translated once so it can run at whatever base it is found.
struct RuntimeNativeRamTemplate {
  const uint8_t* bytes;        // expected code bytes (`size` of them)
  uint32_t size;               // 2-64 bytes
  uint32_t thumb;              // 0 ARM, 1 Thumb (low byte)
  RuntimeTranslatedFn ram_fn;  // instance function below 0x08000000
  RuntimeTranslatedFn rom_fn;  // instance function in 0x08000000-0x0DFFFFFF, or null
  const uint8_t* mask;         // per-byte compare mask, or null for an exact compare
};

// One row of the template index: every instruction position of every template.
struct RuntimeNativeRamEntry {
  uint64_t key;  // ((instruction AND mask word) << 1) OR thumb
  uint32_t template_index;
  uint32_t offset;
};

extern "C" {

// Generated tables, sorted by pc; at one address ARM rows come before Thumb
// rows and an entry row before interior rows.
extern const DispatchEntry kBiosDispatchTable[];
extern const uint32_t kBiosDispatchTableLen;
extern const DispatchEntry kDispatchTable[];
extern const uint32_t kDispatchTableLen;

// Resume label for the next translated function entered (0: its entry).
extern uint32_t g_runtime_resume_pc;
extern thread_local uint32_t g_runtime_native_ram_base;
extern thread_local uint32_t g_runtime_tail_arg;

extern bool g_dispatch_suspended;
extern uint32_t g_suspended_pc;
extern int g_session_interpreter;  // -1 undecided, 0 off, 1 on

extern int (*g_runtime_force_interp_hook)(uint32_t pc, int thumb);
extern int (*g_runtime_ram_dispatch_hook)(uint32_t pc, int thumb);
// Called with the entry address at every function entry when set.
extern void (*g_runtime_fn_entry_hook)(uint32_t entry);
// Set by a translated BIOS: nonzero while the BIOS image on the active bus is
// the one it was translated from. Null: the BIOS table is used as it is.
extern int (*g_runtime_bios_image_check)(void);
// Set by a translated BIOS: the SHA-1 (lower-case hexadecimal) of the image it
// was translated from, the BIOS image the program expects. Null without one.
extern const char* g_runtime_translated_bios_sha1;

void runtime_dispatch(uint32_t target);
void runtime_dispatch_with_exchange(uint32_t target);
void runtime_dispatch_tail(void);
void runtime_dispatch_with_exchange_tail(void);
// Tail transfer to a translated function; the caller must return right after.
void runtime_tail_call(RuntimeTranslatedFn fn);
// Guest call of a translated function by a direct host call: runs it and the
// chain of tail transfers it starts, and returns when that chain ends.
void runtime_call_direct(RuntimeTranslatedFn fn);

int runtime_has_static_entry(uint32_t addr, int thumb);
void runtime_set_session_interpreter_fallback(int on);

// SWI entry taking its comment from g_runtime_tail_arg.
void runtime_swi_tail(void);

}  // extern "C"

// Tail transfers for translated code: each ends the current function.
#define VELANTRIC_TAIL_DISPATCH(target)                 \
  do {                                                  \
    g_runtime_tail_arg = static_cast<uint32_t>(target); \
    runtime_tail_call(runtime_dispatch_tail);           \
    return;                                             \
  } while (0)
#define VELANTRIC_TAIL_DISPATCH_WITH_EXCHANGE(target)       \
  do {                                                      \
    g_runtime_tail_arg = static_cast<uint32_t>(target);     \
    runtime_tail_call(runtime_dispatch_with_exchange_tail); \
    return;                                                 \
  } while (0)
#define VELANTRIC_TAIL_CALL(fn) \
  do {                          \
    runtime_tail_call(fn);      \
    return;                     \
  } while (0)
// Direct host call of a translated function for a guest call.
#define VELANTRIC_CALL(fn) runtime_call_direct(fn)
#define VELANTRIC_TAIL_SWI(number)                      \
  do {                                                  \
    g_runtime_tail_arg = static_cast<uint32_t>(number); \
    runtime_tail_call(runtime_swi_tail);                \
    return;                                             \
  } while (0)

namespace velantric {

// Unwinds translated code back to the session driver that dispatched it.
struct RuntimeDispatchYield {};

// Resolves a guest address (bit 0 ignored, state from CPSR.T); null when there
// is nothing to run (the code already ran by other means, or dispatch is
// suspended).
const DispatchEntry* dispatch_resolve(uint32_t target);

// Cached search of one static table.
const DispatchEntry* lookup_in(const DispatchEntry* table, uint32_t count, uint32_t pc,
                               uint32_t thumb);

// Whether misses in a multi-machine session may fall back to the interpreter.
bool session_interpreter_fallback();

// Stops translated code at the current instruction boundary: throws
// RuntimeDispatchYield when the return-yield flag is off; otherwise records
// R15 as the suspension point and returns true.
bool runtime_suspend_dispatch();
// While suspended, resets R15 to the suspension point and returns true.
bool runtime_dispatch_suspended();
// Ends a suspension (selecting a resumable context or setting the
// return-yield flag does this).
void runtime_end_dispatch_suspension();

}  // namespace velantric
