// Debug recording of what guest code does: a ring of recent runtime events
// (with switches that stop the program with a dump when a chosen event
// happens), a ring of full register fingerprints taken before every executed
// instruction, and logs of every interrupt entry and BIOS call. All of it is
// fed and read on the emulation thread.
#pragma once

#include <cstdint>

// Event kinds of the trace ring.
enum : int {
  RUNTIME_TRACE_DISPATCH = 1,
  RUNTIME_TRACE_EXCHANGE = 2,
  RUNTIME_TRACE_SWI = 3,
  RUNTIME_TRACE_MEM_WRITE = 4,
  RUNTIME_TRACE_BRANCH = 5,
  RUNTIME_TRACE_IRQ = 6,
  RUNTIME_TRACE_CALL = 7,
  RUNTIME_TRACE_MEM_READ = 8,
  RUNTIME_TRACE_CODE_MISMATCH = 9,
};

struct RuntimeTraceEntry {
  uint32_t seq;  // 1 for the first record after a reset
  uint64_t cycles;
  uint32_t kind;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t target;
  uint32_t value;
  uint32_t aux;
  uint32_t r0, r1, r2, r3, r4, r5;
  uint32_t r12, sp, lr;
};

// One register fingerprint: the state before an instruction executes.
struct RuntimeFingerprint {
  uint64_t cycles;
  uint32_t pc;
  uint32_t cpsr;
  uint32_t r[16];
};
static_assert(sizeof(RuntimeFingerprint) == 80, "fingerprint records are 80 bytes");

struct RuntimeIrqLogEntry {
  uint64_t cycles;
  uint32_t src;  // IE AND IF at entry
  uint32_t ret;  // interrupted PC
  uint32_t cpsr;
  uint32_t from_halt;
};

struct RuntimeSwiLogEntry {
  uint64_t cycles;
  uint32_t imm;
  uint32_t ret;
  uint32_t r0, r1, r2;
  uint32_t lr;
  uint32_t iwflags;  // word at 0x03007FF8
};

namespace velantric::trace {

inline constexpr uint32_t kTraceCapacity = 4096;
inline constexpr uint32_t kFingerprintCapacity = 0x800000;
inline constexpr uint32_t kIrqLogCapacity = 131072;
inline constexpr uint32_t kSwiLogCapacity = 131072;

// Printed name of an event kind ("unknown" for kinds outside the table).
const char* kind_name(uint32_t kind);

// Whether any of the tracing switches is set in the environment.
bool tracing_requested_by_environment();

}  // namespace velantric::trace

extern "C" {

extern int g_runtime_trace_enabled;
extern int g_runtime_insn_trace;

void runtime_trace_event(int kind, uint32_t pc, uint32_t target, uint32_t value, uint32_t aux);
void runtime_trace_dump_recent(uint32_t n);
void runtime_trace_reset(void);
uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* out, uint32_t max);

uint32_t runtime_insn_fp(void);
void runtime_fp_reset(void);
uint32_t runtime_fp_count(void);
uint32_t runtime_fp_save_file(const char* path);
uint32_t runtime_fp_save_tail_csv(const char* path, uint32_t n);
uint32_t runtime_fp_query_pc(uint32_t pc, uint32_t max, uint64_t* out);

uint32_t runtime_current_pc(void);

uint32_t runtime_irq_log_record(uint32_t src, uint32_t ret, uint32_t cpsr);
uint32_t runtime_irq_log_count(void);
uint32_t runtime_irq_log_copy_recent(RuntimeIrqLogEntry* out, uint32_t max);
uint32_t runtime_irq_log_save_file(const char* path);

uint32_t runtime_swi_log_record(uint32_t imm, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2,
                                uint32_t lr, uint32_t iwflags);
uint32_t runtime_swi_log_save_file(const char* path);

}  // extern "C"
