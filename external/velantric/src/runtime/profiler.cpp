/*
 * Counts where the guest's program counter is found over time, and separately writes out a
 * snapshot of a guest that hangs. start_sampler launches sampler_loop on its own thread, which
 * fills one histogram until stop_sampler clears the shared flag, joins the thread and prints the
 * totals. The live and exit reports share the path through dump_sample_hist to format_sample_hist.
 * dump_hang_state uses none of the sampler's state and works whether or not sampling is on.
 */
#include "runtime/profiler.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "gba/audio_shadow.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "runtime/arm_cpu.h"
#include "runtime/guest_symbols.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"

namespace velantric {

// Serves both as the loop's run flag and as the guard that keeps a second start from launching
// another thread.
std::atomic<bool> g_sampling{false};
std::thread g_sampler;

namespace {

// Samples per guest PC, without a lock: while the sampler thread runs, only that thread may touch
// the map, and others must join it first, as stop_sampler does.
std::unordered_map<uint32_t, uint64_t> g_pc_hist = [] {
  std::unordered_map<uint32_t, uint64_t> m;
  m.max_load_factor(1.0f);
  return m;
}();

// The emulation thread writes these while the sampler reads them; a relaxed
// atomic load delivers a whole value without slowing the writer.
template <typename T>
T sample(const T& v) {
  // The const_cast is there because atomic_ref takes a non-const object; nothing is written.
  // Relaxed loads give no order between fields, so the PC, CPSR and cycle count of one report may
  // come from slightly different moments.
  return std::atomic_ref<T>(const_cast<T&>(v)).load(std::memory_order_relaxed);
}

// Only the variable's presence counts, so an empty value or "0" also switches sampling on. The
// answer is fixed at the first call.
bool sampler_enabled() {
  static const bool on = std::getenv("VELANTRIC_SAMPLE") != nullptr;
  return on;
}

void sleep_quarter_millisecond() {
  timespec ts{0, 250000};
  // A signal can end the sleep early; the call then leaves the remaining time in ts and the loop
  // sleeps just that.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0) {
  }
}

}  // namespace

// Text that does not begin with a number, zero and negative values all give 0, while "5s" gives 5.
long long sampler_live_seconds(const char* text) {
  if (!text) return 0;
  const long long v = std::strtoll(text, nullptr, 10);
  return v < 1 ? 0 : v;
}

std::string format_sample_hist(const char* label,
                               std::vector<std::pair<uint32_t, uint64_t>> pairs) {
  if (pairs.empty()) return {};
  std::sort(pairs.begin(), pairs.end(),
            [](const auto& a, const auto& b) { return a.second > b.second; });
  uint64_t total = 0;
  // The total covers all pairs, not just the 30 printed, so the shown percentages may add up to
  // less than 100. An address with 30 of 120 samples shows 25.00%.
  for (const auto& p : pairs) total += p.second;
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line,
                "[sample] %s samples=%llu current_pc=0x%08X cpsr=0x%08X cycles=%llu",
                label ? label : "dump", static_cast<unsigned long long>(total), sample(g_cpu.R[15]),
                sample(g_cpu.cpsr), static_cast<unsigned long long>(sample(g_runtime_cycles)));
  out += line;
  if (gba::GbaPpu* ppu = g_active_ppu) {
    std::snprintf(line, sizeof line, " ppu_frame=%llu vcount=%u",
                  static_cast<unsigned long long>(sample(ppu->frame_counter)),
                  static_cast<unsigned>(sample(ppu->vcount)));
    out += line;
  }
  // Added apart from the buffer, so the header keeps its line end even when a long label is cut
  // off.
  out += '\n';
  const size_t shown = std::min<size_t>(30, pairs.size());
  for (size_t i = 0; i < shown; ++i) {
    const auto [pc, count] = pairs[i];
    uint32_t offset = 0;
    const char* name = gba_symbol_lookup(pc, &offset);
    // Stays empty for an address without a symbol. Its 160 bytes cap a long name, so the whole
    // row, line feed included, still fits in line.
    char suffix[160] = "";
    if (name) std::snprintf(suffix, sizeof suffix, " <%s+0x%X>", name, offset);
    std::snprintf(line, sizeof line, "  0x%08X%s  %5.2f%%  (%llu)\n", pc, suffix,
                  static_cast<double>(count) * 100.0 / static_cast<double>(total),
                  static_cast<unsigned long long>(count));
    out += line;
  }
  return out;
}

void dump_sample_hist(const char* label) {
  if (g_pc_hist.empty()) return;
  std::vector<std::pair<uint32_t, uint64_t>> pairs(g_pc_hist.begin(), g_pc_hist.end());
  const std::string text = format_sample_hist(label, std::move(pairs));
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void sampler_loop() {
  using Clock = std::chrono::steady_clock;
  const long long live = sampler_live_seconds(std::getenv("VELANTRIC_SAMPLE_LIVE_SECONDS"));
  if (!g_sampling.load()) return;
  auto next_report = Clock::now() + std::chrono::seconds(live);
  while (g_sampling.load()) {
    ++g_pc_hist[sample(g_cpu.R[15])];
    if (live > 0 && Clock::now() >= next_report) {
      dump_sample_hist("live");
      // Counted from the end of the report, so the time spent printing does not shorten the next
      // interval.
      next_report = Clock::now() + std::chrono::seconds(live);
    }
    sleep_quarter_millisecond();
  }
}

// The order matters: clearing the flag lets the loop end, the join waits for its last sample, and
// only then can this thread read the histogram.
void stop_sampler() {
  g_sampling.exchange(false);
  if (g_sampler.joinable()) g_sampler.join();
  dump_sample_hist("exit");
}

void start_sampler() {
  if (!sampler_enabled()) return;
  if (g_sampling.exchange(true)) return;
  // The flag is already true here; otherwise the new thread could see false and return at once.
  g_sampler = std::thread(sampler_loop);
  // Registered after the globals are built, the handler runs before they are destroyed. Destroying
  // g_sampler while still joinable would terminate the process.
  std::atexit(stop_sampler);
}

void dump_hang_state(const char* reason) {
  gba::GbaBus* bus = g_active_bus;
  // The object words below are read through the bus, so without one no report is made at all.
  if (!bus) return;
  std::string m4a;
  gba::mp2k_dump_live(*bus, m4a);

  char regs[512];
  size_t used = 0;
  regs[0] = '\0';
  for (int r = 0; r < 16; ++r) {
    const int n = std::snprintf(regs + used, sizeof regs - used, "r%d=0x%08X ", r, g_cpu.R[r]);
    // snprintf returns the length it wanted, so a result that reaches the space left means the
    // text was cut and the loop ends.
    if (n < 0 || static_cast<size_t>(n) >= sizeof regs - used) {
      used = sizeof regs - 1;
      break;
    }
    used += static_cast<size_t>(n);
  }

  // The bus's own reads move no clock and count no disturbance.
  const uint32_t r0 = g_cpu.R[0];
  char obj[256];
  int len = std::snprintf(obj, sizeof obj, "obj@r0=0x%08X  *(r0+0x5c)=0x%08X  obj[0x00..0x60]:", r0,
                          bus->read32(r0 + 0x5C));
  for (uint32_t off = 0; off <= 0x5C && len < 252; off += 4) {
    const int n = std::snprintf(obj + len, sizeof obj - static_cast<size_t>(len), " %08X",
                                bus->read32(r0 + off));
    if (n < 0) break;
    // Clamped because n is the untruncated length; len must stay inside obj for the next offset
    // and size to be valid.
    len = std::min<int>(len + n, static_cast<int>(sizeof obj) - 1);
  }

  // Copied once so that standard error and the log show the same values.
  const unsigned pc = g_cpu.R[15];
  const unsigned cpsr = g_cpu.cpsr;
  const auto cycles = static_cast<unsigned long long>(g_runtime_cycles);
  const auto vblanks = static_cast<unsigned long long>(g_runtime_vblank_starts);
  std::fprintf(stderr,
               "\n[hang-watchdog] %s\n  pc=0x%08X cpsr=0x%08X cycles=%llu vblank_starts=%llu\n  "
               "%s\n  %s\n  m4a=%s\n",
               reason, pc, cpsr, cycles, vblanks, regs, obj, m4a.c_str());
  if (FILE* f = std::fopen("hang_dump.log", "w")) {
    std::fprintf(f,
                 "reason=%s\npc=0x%08X\ncpsr=0x%08X\ncycles=%llu\nvblank_starts=%llu\nregs=%s\n%s\n"
                 "m4a=%s\n",
                 reason, pc, cpsr, cycles, vblanks, regs, obj, m4a.c_str());
    std::fclose(f);
  }
  const uint32_t fp = runtime_fp_save_tail_csv("hang_fp_tail.csv", 16384);
  std::fprintf(stderr,
               "[hang-watchdog] wrote hang_fp_tail.csv (%u records); arm VELANTRIC_INSN_TRACE=1 if "
               "0.\n",
               fp);

  // Static because 4096 records would take a lot of stack; calls must therefore not overlap.
  static RuntimeTraceEntry records[4096];
  const uint32_t n = runtime_trace_copy_recent(records, 4096);
  if (FILE* f = std::fopen("hang_trace.csv", "w")) {
    // The addr column holds each record's target field.
    std::fputs("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", f);
    for (uint32_t i = 0; i < n; ++i) {
      const RuntimeTraceEntry& e = records[i];
      std::fprintf(f,
                   "%u,%llu,%u,0x%08X,0x%08X,0x%08X,0x%X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,"
                   "0x%08X,0x%08X,0x%08X,0x%08X\n",
                   e.seq, static_cast<unsigned long long>(e.cycles), e.kind, e.pc, e.target,
                   e.value, e.aux, e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
    std::fclose(f);
    std::fprintf(stderr,
                 "[hang-watchdog] wrote hang_trace.csv (%u mem-write/branch records — frozen at "
                 "spin onset; find the corrupt-value writer here).\n",
                 n);
  }
}

}  // namespace velantric
