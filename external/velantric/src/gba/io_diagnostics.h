// Diagnostics around the I/O register file: the report of accesses it does
// not handle, the ring that captures every I/O write with its cycle and guest
// PC, and (as GbaIo members) a digest and one-line dump of its state for
// comparing two runs. None of them changes what the guest sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

namespace gba {

// One captured I/O write.
struct MmioCapEntry {
  uint64_t cycle = 0;  // CPU cycle counter at the write
  uint32_t addr = 0;   // 0x04000000 + offset
  uint32_t value = 0;  // the value written, zero-extended
  uint32_t size = 0;   // 1, 2 or 4 bytes
  uint32_t pc = 0;     // guest PC of the writing instruction
};

constexpr size_t kMmioRingEntries = 262144;
constexpr size_t kMaxWarnedUnhandled = 64;

// Process-wide capture state, shared by every register file of the process.
// The ring is allocated on the first captured write and lives until exit.
extern MmioCapEntry* g_mmio_ring;
extern uint64_t g_mmio_write;

// Switches read once per process from the environment.
bool mmio_cap_enabled();
bool verbose_unhandled_io();
// Unhandled accesses already reported, and whether the suppression notice
// has been printed.
std::unordered_set<uint64_t>& warned_set();
bool& warned_limit_reported();

// Records one I/O write in the ring when capture is on.
void mmio_capture(uint32_t offset, uint32_t value, uint32_t size);

bool gba_mmio_cap_enabled();
uint64_t gba_mmio_cap_total();
// Index of the oldest capture still held.
uint64_t gba_mmio_cap_oldest();
// Copies up to `max` captures from index `start` on (moved up to the oldest
// one still held) into `out`; `effective_start` receives the index of the
// first one copied. Returns the number copied.
uint64_t gba_mmio_cap_query(uint64_t start, uint64_t max, MmioCapEntry* out,
                            uint64_t& effective_start);

}  // namespace gba
