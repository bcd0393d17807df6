/*
 * Keeps four in-memory rings of guest activity: events, register fingerprints, interrupt entries
 * and software interrupts. Recording calls stamp a record with the shared cycle counter and
 * overwrite the oldest one once a ring is full; dump, copy, query and save calls then read it
 * oldest first. Each event is also checked, after it is stored, against abort switches from the
 * environment, which print the recent events and stop the process. Event recording depends on a
 * flag that runtime_trace_reset derives from the environment, so a reset must come before the
 * switches have any effect. There is no locking, so recording and reading must not overlap.
 */
#include "runtime/trace.h"
#include "gba/env_switch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/arm_cpu.h"
#include "runtime/dispatch_seams.h"
#include "runtime/guest_symbols.h"

using velantric::trace::kFingerprintCapacity;
using velantric::trace::kIrqLogCapacity;
using velantric::trace::kSwiLogCapacity;
using velantric::trace::kTraceCapacity;

extern "C" {
int g_runtime_trace_enabled = 0;
// Recomputed by runtime_trace_reset and cleared by runtime_insn_fp when the fingerprint storage
// cannot be allocated.
int g_runtime_insn_trace = 0;
}

namespace {

// A ring of `capacity` records: `write` wraps, `count` saturates at the
// capacity, and the oldest held record sits at (write - count) mod capacity.
template <typename T>
struct Ring {
  T* data = nullptr;
  uint32_t capacity = 0;
  uint32_t write = 0;
  uint32_t count = 0;

  // Hands out the slot with its previous contents still in it, so the caller must assign every
  // field. Storage must exist first: a ring without data has capacity 0 and nothing to point into.
  T& push() {
    T& slot = data[write];
    write = write + 1 == capacity ? 0 : write + 1;
    if (count < capacity) ++count;
    return slot;
  }
  // The i-th of the newest n records, oldest first.
  const T& recent(uint32_t n, uint32_t i) const {
    // Needs n <= count, i < n and a non-zero capacity. Adding the capacity before subtracting n
    // keeps the unsigned sum from going below zero: with write 2, capacity 4096 and n 5, i = 0
    // gives 4093 and i = 3 gives 4096 % 4096 = 0.
    const uint64_t index = (uint64_t{write} + capacity - n + i) % capacity;
    return data[index];
  }
  // Only forgets the records; the storage stays allocated for the next push.
  void clear() { write = count = 0; }
  // Zero-filled storage on first use; false when it cannot be had.
  bool allocate(uint32_t cap) {
    // Once storage exists, cap is ignored. After a failure data is still null, so a later call
    // tries again.
    if (data != nullptr) return true;
    data = static_cast<T*>(std::calloc(cap, sizeof(T)));
    if (data == nullptr) return false;
    capacity = cap;
    return true;
  }
};

RuntimeTraceEntry g_trace_storage[kTraceCapacity];
// Backed by static storage with its capacity already set, so recording an event never allocates
// and needs no allocate call, unlike the three rings below.
Ring<RuntimeTraceEntry> g_trace{g_trace_storage, kTraceCapacity, 0, 0};
uint32_t g_trace_seq = 0;

// At full capacity this takes 0x800000 records of 80 bytes, 640 MiB, which is why the storage is
// requested only when the first fingerprint is recorded.
Ring<RuntimeFingerprint> g_fingerprints;
Ring<RuntimeIrqLogEntry> g_irq_log;
Ring<RuntimeSwiLogEntry> g_swi_log;

bool env_present(const char* name) {
  // Presence alone counts: a variable set to "0" or to nothing still turns its switch on.
  return std::getenv(name) != nullptr;
}

// Parses a number with automatic base; false when unset or not a number.
bool env_number(const char* name, int base, uint64_t* out) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] == '\0') return false;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(v, &end, base);
  // Only text without any leading number is rejected; trailing characters are ignored, so "12abc"
  // in base 10 yields 12. With base 0, "0x10" is 16 and "010" is 8.
  if (end == v) return false;
  *out = parsed;
  return true;
}

// Abort switches, read the first time a record is checked against them.
struct AbortSettings {
  bool loaded = false;
  bool bios_write = false;
  bool write_addr_set = false;
  uint32_t write_addr = 0;
  uint64_t write_value = 1ull << 63;  // bit 63: any value
  uint64_t write_min_frame = 0;
  uint32_t dump_depth = 160;
  bool high_read = false;
  bool branch_countdown_set = false;
  uint64_t branch_countdown = 0;
  bool branch_pc_set = false;
  uint32_t branch_pc = 0;
};
AbortSettings g_aborts;

AbortSettings& aborts() {
  if (g_aborts.loaded) return g_aborts;
  AbortSettings& a = g_aborts;
  // The environment is read once per process. runtime_trace_reset does not clear this flag, so it
  // neither rereads the switches nor rearms a branch countdown that has partly run down.
  a.loaded = true;
  a.bios_write = env_present("VELANTRIC_ABORT_ON_BIOS_WRITE");
  uint64_t n = 0;
  if (env_number("VELANTRIC_ABORT_ON_MEM_WRITE_ADDR", 0, &n)) {
    a.write_addr_set = true;
    a.write_addr = static_cast<uint32_t>(n);
  }
  // The value and the minimum frame only narrow the address switch; without an address they have
  // no effect.
  if (env_number("VELANTRIC_ABORT_ON_MEM_WRITE_VALUE", 0, &n)) a.write_value = n;
  if (env_number("VELANTRIC_ABORT_ON_MEM_WRITE_MIN_FRAME", 0, &n)) a.write_min_frame = n;
  if (env_number("VELANTRIC_TRACE_DUMP_DEPTH", 0, &n)) {
    // Larger numbers are clamped rather than cut to 32 bits, since 0x100000001 would otherwise
    // become a depth of 1. Zero selects the default of 160.
    a.dump_depth = n == 0 ? 160 : static_cast<uint32_t>(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n);
  }
  a.high_read = env_present("VELANTRIC_ABORT_ON_MEM_READ_HIGH");
  // Base 10 makes a leading zero harmless: "010" means ten branches, not eight.
  if (env_number("VELANTRIC_ABORT_AFTER_BRANCHES", 10, &n)) {
    a.branch_countdown_set = true;
    a.branch_countdown = n;
  }
  if (env_number("VELANTRIC_ABORT_ON_BRANCH_PC", 0, &n)) {
    a.branch_pc_set = true;
    a.branch_pc = static_cast<uint32_t>(n);
  }
  return a;
}

[[noreturn]] void dump_and_abort(uint32_t depth) {
  // The triggering event is already in the ring, so it is the last line printed. The flush comes
  // before abort because abort need not flush open streams.
  runtime_trace_dump_recent(depth);
  std::fflush(stderr);
  std::abort();
}

// " <name+0xOFF>" for a symbol, or "" when none covers the address.
void symbol_suffix(char* out, size_t size, const char* name, uint32_t offset) {
  if (name == nullptr) {
    out[0] = '\0';
    return;
  }
  std::snprintf(out, size, " <%s+0x%X>", name, offset);
}
void code_suffix(char* out, size_t size, uint32_t addr) {
  uint32_t offset = 0;
  const char* name = gba_symbol_lookup(addr, &offset);
  symbol_suffix(out, size, name, offset);
}
void data_suffix(char* out, size_t size, uint32_t addr) {
  uint32_t offset = 0;
  const char* name = gba_data_symbol_lookup(addr, &offset);
  symbol_suffix(out, size, name, offset);
}

void check_aborts(const RuntimeTraceEntry& e) {
  const uint32_t kind = e.kind;
  // Other event kinds leave before the settings are touched, so they never cause the environment
  // to be read.
  if (kind != RUNTIME_TRACE_MEM_WRITE && kind != RUNTIME_TRACE_MEM_READ &&
      kind != RUNTIME_TRACE_BRANCH) {
    return;
  }
  AbortSettings& a = aborts();
  if (kind == RUNTIME_TRACE_MEM_WRITE) {
    if (e.target <= 0x3FFF && a.bios_write) {
      std::fprintf(stderr,
                   "runtime_trace: generated BIOS-region write pc=0x%08X addr=0x%08X "
                   "value=0x%08X width=%u\n",
                   e.pc, e.target, e.value, e.aux);
      dump_and_abort(96);
    }
    // Bit 63 can serve as the "any value" mark because a recorded value has only 32 bits. For the
    // same reason a configured value such as 0x100000000 matches nothing.
    const bool value_matches = (a.write_value >> 63) != 0 || a.write_value == e.value;
    if (a.write_addr_set && e.target == a.write_addr &&
        g_runtime_vblank_starts >= a.write_min_frame && value_matches) {
      char pc_sym[160];
      char addr_sym[160];
      code_suffix(pc_sym, sizeof pc_sym, e.pc);
      data_suffix(addr_sym, sizeof addr_sym, e.target);
      std::fprintf(stderr,
                   "runtime_trace: mem-write-addr abort pc=0x%08X%s addr=0x%08X%s value=0x%08X "
                   "width=%u (vblanks=%llu)\n",
                   e.pc, pc_sym, e.target, addr_sym, e.value, e.aux,
                   static_cast<unsigned long long>(g_runtime_vblank_starts));
      dump_and_abort(a.dump_depth);
    }
    return;
  }
  if (kind == RUNTIME_TRACE_MEM_READ) {
    // Triggers from 0x0E000000 upwards.
    if (e.target > 0x0DFFFFFF && a.high_read) {
      std::fprintf(stderr,
                   "runtime_trace: high mem-read abort pc=0x%08X addr=0x%08X value=0x%08X "
                   "width=%u\n",
                   e.pc, e.target, e.value, e.aux);
      dump_and_abort(160);
    }
    return;
  }
  // A countdown of N lets N branches pass and aborts on the next one: with 2, the first two
  // branches lower it to 1 and 0, and the third stops the program. A setting of 0 stops at the
  // first branch.
  if (a.branch_countdown_set) {
    if (a.branch_countdown == 0) {
      std::fprintf(stderr, "runtime_trace: branch abort at pc=0x%08X target=0x%08X\n", e.pc,
                   e.target);
      dump_and_abort(96);
    }
    --a.branch_countdown;
  }
  // Compares the address the branch was recorded at, not its target.
  if (a.branch_pc_set && e.pc == a.branch_pc) {
    std::fprintf(stderr, "runtime_trace: branch-pc abort at pc=0x%08X target=0x%08X\n", e.pc,
                 e.target);
    dump_and_abort(160);
  }
}

// Opens a file for writing in binary mode, or null.
std::FILE* open_out(const char* path) {
  if (path == nullptr) return nullptr;
  // Opening truncates an existing file, so the save functions check that there is something to
  // write before they call this.
  return std::fopen(path, "wb");
}

void put_le(uint8_t* out, uint64_t value, int bytes) {
  // Writes the lowest byte first whatever the host's byte order: 0x01020304 in four bytes becomes
  // 04 03 02 01.
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

namespace velantric::trace {

const char* kind_name(uint32_t kind) {
  static const char* const kNames[] = {"dispatch", "exchange", "swi",   "mem_w",        "branch",
                                       "irq",      "call",     "mem_r", "code_mismatch"};
  // Kinds start at 1, hence the shift by one. A new kind needs an entry in the table and a higher
  // bound here.
  if (kind >= 1 && kind <= 9) return kNames[kind - 1];
  return "unknown";
}

bool tracing_requested_by_environment() {
  // The value, minimum-frame and dump-depth variables are left out because they only modify other
  // switches and do not start tracing on their own.
  return velantric::env_switch_on("VELANTRIC_RUNTIME_TRACE") || env_present("VELANTRIC_TRACE_ON_DISPATCH_MISS") ||
         env_present("VELANTRIC_ABORT_ON_BIOS_WRITE") ||
         env_present("VELANTRIC_ABORT_ON_MEM_WRITE_ADDR") ||
         env_present("VELANTRIC_ABORT_ON_MEM_READ_HIGH") ||
         env_present("VELANTRIC_ABORT_AFTER_BRANCHES") ||
         env_present("VELANTRIC_ABORT_ON_BRANCH_PC");
}

}  // namespace velantric::trace

extern "C" {

void runtime_trace_event(int kind, uint32_t pc, uint32_t target, uint32_t value, uint32_t aux) {
  if (!g_runtime_trace_enabled) return;
  RuntimeTraceEntry& e = g_trace.push();
  // Incremented before use, so the first record after a reset gets 1. The number keeps rising when
  // the ring wraps, which shows how many events came before the oldest one held.
  e.seq = ++g_trace_seq;
  e.cycles = g_runtime_cycles;
  e.kind = static_cast<uint32_t>(kind);
  e.pc = pc;
  e.cpsr = g_cpu.cpsr;
  e.target = target;
  e.value = value;
  e.aux = aux;
  e.r0 = g_cpu.R[0];
  e.r1 = g_cpu.R[1];
  e.r2 = g_cpu.R[2];
  e.r3 = g_cpu.R[3];
  e.r4 = g_cpu.R[4];
  e.r5 = g_cpu.R[5];
  e.r12 = g_cpu.R[12];
  e.sp = g_cpu.R[13];
  e.lr = g_cpu.R[14];
  // Must stay last: an abort dumps the ring, and the record has to be complete by then.
  check_aborts(e);
}

void runtime_trace_dump_recent(uint32_t n) {
  // Asking for more than is held prints what there is. The enabled flag is not consulted, so
  // events recorded earlier can still be dumped after tracing is turned off.
  const uint32_t c = n < g_trace.count ? n : g_trace.count;
  std::fprintf(stderr, "runtime_trace: last %u event(s)\n", c);
  for (uint32_t i = 0; i < c; ++i) {
    const RuntimeTraceEntry& e = g_trace.recent(c, i);
    char pc_sym[160];
    char addr_sym[160];
    code_suffix(pc_sym, sizeof pc_sym, e.pc);
    data_suffix(addr_sym, sizeof addr_sym, e.target);
    std::fprintf(stderr,
                 "  #%u %-8s pc=0x%08X%s cpsr=0x%08X addr=0x%08X%s value=0x%08X aux=0x%X "
                 "r0=0x%08X r1=0x%08X r2=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r12=0x%08X "
                 "sp=0x%08X lr=0x%08X\n",
                 e.seq, velantric::trace::kind_name(e.kind), e.pc, pc_sym, e.cpsr, e.target,
                 addr_sym, e.value, e.aux, e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
  }
}

// Clears the event and fingerprint rings but leaves the interrupt and SWI logs alone. Since the
// cycle counter restarts at 0, entries kept in those logs may carry higher cycle values than later
// ones.
void runtime_trace_reset(void) {
  g_trace.clear();
  g_trace_seq = 0;
  g_fingerprints.clear();
  g_runtime_cycles = 0;
  g_runtime_trace_enabled = velantric::trace::tracing_requested_by_environment() ? 1 : 0;
  g_runtime_insn_trace = velantric::env_switch_on("VELANTRIC_INSN_TRACE") ? 1 : 0;
}

uint32_t runtime_trace_copy_recent(RuntimeTraceEntry* out, uint32_t max) {
  // Returns nothing while tracing is off, even if the ring still holds events;
  // runtime_trace_dump_recent has no such condition.
  if (out == nullptr || max == 0 || !g_runtime_trace_enabled) return 0;
  const uint32_t c = max < g_trace.count ? max : g_trace.count;
  for (uint32_t i = 0; i < c; ++i) out[i] = g_trace.recent(c, i);
  return c;
}

uint32_t runtime_insn_fp(void) {
  if (!g_fingerprints.allocate(kFingerprintCapacity)) {
    // Turns instruction tracing off until the next runtime_trace_reset, which sets the flag from
    // the environment again.
    g_runtime_insn_trace = 0;
    return 0;
  }
  RuntimeFingerprint& f = g_fingerprints.push();
  f.cycles = g_runtime_cycles;
  f.pc = g_cpu.R[15];
  f.cpsr = g_cpu.cpsr;
  // Copies 16 words, r0 to r15, so r[15] repeats the pc field.
  std::memcpy(f.r, g_cpu.R, sizeof f.r);
  return g_fingerprints.count;
}

void runtime_fp_reset(void) {
  g_fingerprints.clear();
}

uint32_t runtime_fp_count(void) {
  return g_fingerprints.count;
}

uint32_t runtime_fp_save_file(const char* path) {
  const uint32_t count = g_fingerprints.count;
  if (path == nullptr || g_fingerprints.data == nullptr || count == 0) return 0;
  std::FILE* f = open_out(path);
  if (f == nullptr) return 0;
  // The header is 4 bytes of tag, a 4-byte record size and an 8-byte record count. The file is
  // therefore 16 + 80 * count bytes long.
  uint8_t header[16];
  std::memcpy(header, "GFP1", 4);
  put_le(header + 4, sizeof(RuntimeFingerprint), 4);
  put_le(header + 8, count, 8);
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  for (uint32_t i = 0; ok && i < count; ++i) {
    const RuntimeFingerprint& r = g_fingerprints.recent(count, i);
    uint8_t rec[80];
    // Fields are written one by one to fix the layout and byte order: 8 + 4 + 4 + 16 * 4 fills the
    // 80 bytes exactly. A change to the struct must be repeated here.
    put_le(rec, r.cycles, 8);
    put_le(rec + 8, r.pc, 4);
    put_le(rec + 12, r.cpsr, 4);
    for (int k = 0; k < 16; ++k) put_le(rec + 16 + 4 * k, r.r[k], 4);
    ok = std::fwrite(rec, 1, sizeof rec, f) == sizeof rec;
  }
  // Closing flushes buffered data and can fail itself, so success is decided only after it.
  if (std::fclose(f) != 0) ok = false;
  return ok ? count : 0;
}

uint32_t runtime_fp_save_tail_csv(const char* path, uint32_t n) {
  const uint32_t held = g_fingerprints.count;
  if (path == nullptr || g_fingerprints.data == nullptr || held == 0) return 0;
  // Zero asks for everything. With 100 held and n = 10, the newest 10 are written, and idx runs
  // from 0 at the oldest of those.
  const uint32_t rows = (n == 0 || n >= held) ? held : n;
  std::FILE* f = open_out(path);
  if (f == nullptr) return 0;
  std::fputs("idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n", f);
  for (uint32_t i = 0; i < rows; ++i) {
    const RuntimeFingerprint& r = g_fingerprints.recent(rows, i);
    std::fprintf(f, "%u,%llu,0x%08X,0x%08X", i, static_cast<unsigned long long>(r.cycles), r.pc,
                 r.cpsr);
    for (int k = 0; k < 16; ++k) std::fprintf(f, ",0x%08X", r.r[k]);
    std::fputc('\n', f);
  }
  // The error state must be read before fclose, after which the stream may no longer be used.
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok ? rows : 0;
}

uint32_t runtime_fp_query_pc(uint32_t pc, uint32_t max, uint64_t* out) {
  if (max == 0 || out == nullptr) return 0;
  const uint32_t held = g_fingerprints.count;
  uint32_t found = 0;
  // Scans from the oldest record and stops at max, so when there are more matches than room, the
  // newest ones are left out.
  for (uint32_t i = 0; i < held && found < max; ++i) {
    const RuntimeFingerprint& r = g_fingerprints.recent(held, i);
    if (r.pc == pc) out[found++] = r.cycles;
  }
  return found;
}

uint32_t runtime_current_pc(void) {
  return g_cpu.R[15];
}

uint32_t runtime_irq_log_record(uint32_t src, uint32_t ret, uint32_t cpsr) {
  // Independent of the trace flags: every call records. A failed allocation is retried on the next
  // call, whereas the SWI log gives up for good.
  if (!g_irq_log.allocate(kIrqLogCapacity)) return 0;
  RuntimeIrqLogEntry& e = g_irq_log.push();
  e.cycles = g_runtime_cycles;
  e.src = src;
  e.ret = ret;
  e.cpsr = cpsr;
  e.from_halt = g_runtime_irq_from_halt;
  return g_irq_log.count;
}

uint32_t runtime_irq_log_count(void) {
  return g_irq_log.count;
}

uint32_t runtime_irq_log_copy_recent(RuntimeIrqLogEntry* out, uint32_t max) {
  if (out == nullptr || max == 0) return 0;
  const uint32_t c = max < g_irq_log.count ? max : g_irq_log.count;
  for (uint32_t i = 0; i < c; ++i) out[i] = g_irq_log.recent(c, i);
  return c;
}

uint32_t runtime_irq_log_save_file(const char* path) {
  const uint32_t held = g_irq_log.count;
  if (path == nullptr || g_irq_log.data == nullptr || held == 0) return 0;
  std::FILE* f = open_out(path);
  if (f == nullptr) return 0;
  std::fputs("seq,cycles,src,ret,cpsr,from_halt\n", f);
  // The seq column is the position within the held records, so after the ring has wrapped, 0 is
  // the oldest survivor and not the first interrupt ever logged.
  for (uint32_t i = 0; i < held; ++i) {
    const RuntimeIrqLogEntry& e = g_irq_log.recent(held, i);
    std::fprintf(f, "%u,%llu,0x%04x,0x%08x,0x%08x,%u\n", i,
                 static_cast<unsigned long long>(e.cycles), e.src, e.ret, e.cpsr, e.from_halt);
  }
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok ? held : 0;
}

uint32_t runtime_swi_log_record(uint32_t imm, uint32_t ret, uint32_t r0, uint32_t r1, uint32_t r2,
                                uint32_t lr, uint32_t iwflags) {
  static int armed = -1;  // -1 until the switch is read
  if (armed < 0) armed = env_present("VELANTRIC_SWI_LOG") ? 1 : 0;
  if (armed == 0) return 0;
  if (!g_swi_log.allocate(kSwiLogCapacity)) {
    // Disarms the log for the rest of the process, so later calls return 0 at once instead of
    // trying the allocation again.
    armed = 0;
    return 0;
  }
  RuntimeSwiLogEntry& e = g_swi_log.push();
  e.cycles = g_runtime_cycles;
  e.imm = imm;
  e.ret = ret;
  e.r0 = r0;
  e.r1 = r1;
  e.r2 = r2;
  e.lr = lr;
  e.iwflags = iwflags;
  return g_swi_log.count;
}

uint32_t runtime_swi_log_save_file(const char* path) {
  // Stays 0 when the log was never armed; the function then returns without creating a file.
  const uint32_t held = g_swi_log.count;
  if (path == nullptr || g_swi_log.data == nullptr || held == 0) return 0;
  std::FILE* f = open_out(path);
  if (f == nullptr) return 0;
  std::fputs("seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n", f);
  for (uint32_t i = 0; i < held; ++i) {
    const RuntimeSwiLogEntry& e = g_swi_log.recent(held, i);
    std::fprintf(f, "%u,%llu,%u,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x\n", i,
                 static_cast<unsigned long long>(e.cycles), e.imm, e.ret, e.r0, e.r1, e.r2, e.lr,
                 e.iwflags);
  }
  const bool ok = std::ferror(f) == 0;
  return std::fclose(f) == 0 && ok ? held : 0;
}

}  // extern "C"
