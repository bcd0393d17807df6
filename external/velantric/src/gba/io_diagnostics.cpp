/*
 * Records and reports I/O register activity and condenses register state for comparison. Captured
 * accesses go into a lazily allocated ring indexed by a running total, and the query functions
 * address entries by that same total, so a reader can resume where it stopped. Unhandled accesses
 * are counted, and optionally printed once per distinct access. The hash and the text dump read
 * the timer, DMA and register state without changing it. Environment switches are read once, on
 * first use, and keep that answer for the rest of the run.
 */
#include "gba/io_diagnostics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/arm_cpu.h"
#include "gba/env_switch.h"
#include "gba/gba_io.h"

// The runtime's CPU cycle counter. The device scheduler owns the real one;
// this weak definition only stands in when the scheduler is not linked (a
// machine model used on its own), so that diagnostics read 0 cycles then.
extern "C" {
__attribute__((weak)) uint64_t g_runtime_cycles = 0;
}

namespace gba {

// Stays null until the first capture succeeds in allocating it, so readers must check it.
MmioCapEntry* g_mmio_ring = nullptr;
// Counts captures and never wraps to the ring size; entry number i lives in slot i %
// kMmioRingEntries.
uint64_t g_mmio_write = 0;

namespace {

uint32_t current_pc() {
  return g_cpu.R[15];
}

}  // namespace

bool mmio_cap_enabled() {
  // A non-empty dump setting turns capture on by itself, even when the capture switch is off.
  static const bool enabled = [] {
    if (velantric::env_switch_on("VELANTRIC_MMIO_CAP")) return true;
    const char* dump = std::getenv("VELANTRIC_MMIO_DUMP");
    return dump && dump[0] != '\0';
  }();
  return enabled;
}

bool verbose_unhandled_io() {
  static const bool enabled = velantric::env_switch_on("VELANTRIC_VERBOSE_IO_WARNINGS");
  return enabled;
}

std::unordered_set<uint64_t>& warned_set() {
  static std::unordered_set<uint64_t> set;
  return set;
}

bool& warned_limit_reported() {
  static bool reported = false;
  return reported;
}

void mmio_capture(uint32_t offset, uint32_t value, uint32_t size) {
  if (!mmio_cap_enabled()) return;
  if (!g_mmio_ring) {
    g_mmio_ring = static_cast<MmioCapEntry*>(std::calloc(kMmioRingEntries, sizeof(MmioCapEntry)));
    if (!g_mmio_ring) return;  // not captured; the next write tries again
  }
  MmioCapEntry& entry = g_mmio_ring[g_mmio_write % kMmioRingEntries];
  entry.cycle = g_runtime_cycles;
  entry.addr = 0x04000000u + offset;
  entry.value = value;
  entry.size = size;
  entry.pc = current_pc();
  // Advances only after the slot is filled; a failed allocation returns earlier, so the total
  // never counts an entry that was not stored.
  g_mmio_write += 1;
}

bool gba_mmio_cap_enabled() {
  return mmio_cap_enabled();
}

uint64_t gba_mmio_cap_total() {
  return g_mmio_write;
}

uint64_t gba_mmio_cap_oldest() {
  if (!mmio_cap_enabled() || g_mmio_write < kMmioRingEntries) return 0;
  return g_mmio_write - kMmioRingEntries;
}

uint64_t gba_mmio_cap_query(uint64_t start, uint64_t max, MmioCapEntry* out,
                            uint64_t& effective_start) {
  // On the early return below, the caller gets its own start back unchanged.
  effective_start = start;
  if (!out || max == 0 || !mmio_cap_enabled() || !g_mmio_ring) return 0;
  // Entries already overwritten are skipped. With N slots and N + 10 captures, a start of 3
  // becomes 10, and a max of 4 copies entries 10 to 13.
  start = std::max(start, gba_mmio_cap_oldest());
  effective_start = start;
  if (g_mmio_write <= start) return 0;
  const uint64_t n = std::min(max, g_mmio_write - start);
  for (uint64_t i = 0; i < n; ++i) out[i] = g_mmio_ring[(start + i) % kMmioRingEntries];
  return n;
}

// ---- Register file hooks -------------------------------------------------------

void GbaIo::warn_unhandled(uint32_t offset, uint32_t value, bool is_write, uint8_t width) {
  io_unhandled += 1;
  if (!verbose_unhandled_io()) return;
  // The value is left out, so repeats with other data stay silent. A 16-bit write at offset 0x208
  // gives 0x02081001.
  const uint64_t key = (uint64_t{offset} << 16) | (uint64_t{width} << 8) | (is_write ? 1u : 0u);
  std::unordered_set<uint64_t>& warned = warned_set();
  if (warned.count(key)) return;
  if (warned.size() < kMaxWarnedUnhandled) {
    warned.insert(key);
    std::fprintf(stderr, "[gba:io] unhandled %s%u @ 0x%08x = 0x%x pc=0x%08x cycles=%llu\n",
                 is_write ? "W" : "R", unsigned{width}, 0x04000000u + offset, is_write ? value : 0u,
                 current_pc(), static_cast<unsigned long long>(g_runtime_cycles));
    return;
  }
  if (!warned_limit_reported()) {
    warned_limit_reported() = true;
    std::fputs(
        "[gba:io] further unhandled-I/O warnings suppressed; the aggregate io_unhandled counter "
        "remains available\n",
        stderr);
  }
}

void GbaIo::capture(uint32_t offset, uint32_t value, uint32_t size) {
  mmio_capture(offset, value, size);
}

uint64_t GbaIo::cosim_hash() const {
  uint64_t h = 0x14650FB0739D0383ull;
  const auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001B3ull; };
  // Splitting values low byte first keeps the hash independent of host byte order; field order and
  // widths also determine the result.
  const auto mix_le = [&mix](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) mix(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (uint8_t b : regs) mix(b);
  mix(halted);
  for (uint16_t v : timer_reload) mix_le(v, 2);
  for (uint16_t v : timer_counter) mix_le(v, 2);
  for (uint16_t v : timer_control) mix_le(v, 2);
  for (uint32_t v : timer_accum) mix_le(v, 4);
  for (uint32_t v : dma_src) mix_le(v, 4);
  for (uint32_t v : dma_dst) mix_le(v, 4);
  return h;
}

namespace {

// Appends formatted text at `len`, which advances only by what actually fit:
// the text never runs past the buffer and always stays terminated.
__attribute__((format(printf, 4, 5))) void append(char* buf, int size, int& len, const char* fmt,
                                                  ...) {
  if (len >= size - 1) return;
  va_list args;
  va_start(args, fmt);
  const int room = size - len;
  const int wanted = std::vsnprintf(buf + len, static_cast<size_t>(room), fmt, args);
  va_end(args);
  // vsnprintf returns the untruncated length. With size 16 and len 10, room is 6; a 9-character
  // text stores 5, len becomes 15, and later calls return at once.
  if (wanted > 0) len += std::min(wanted, room - 1);
}

}  // namespace

// Returns the text length without the terminator; a full buffer loses the tail, including the
// newline.
int GbaIo::cosim_dump(char* buf, int size) const {
  if (!buf || size <= 0) return 0;
  buf[0] = '\0';
  int len = 0;
  append(buf, size, len, "ie %04x if %04x ime %d dispstat %04x waitcnt %04x halted %d",
         unsigned{ie()}, unsigned{if_reg()}, regs[0x208] & 1, unsigned{stored16(0x004)},
         unsigned{stored16(0x204)}, int{halted});
  for (int n = 0; n < 4 && len < size - 1; ++n) {
    append(buf, size, len, " t%d_cnt %04x t%d_rld %04x t%d_ctl %04x t%d_acc %08x", n,
           unsigned{timer_counter[n]}, n, unsigned{timer_reload[n]}, n, unsigned{timer_control[n]},
           n, timer_accum[n]);
  }
  for (int n = 0; n < 4 && len < size - 1; ++n)
    append(buf, size, len, " d%d_src %08x d%d_dst %08x", n, dma_src[n], n, dma_dst[n]);
  append(buf, size, len, "\n");
  return len;
}

}  // namespace gba
