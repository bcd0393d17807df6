/*
 * Replaces three guest routines with host versions that work on the areas g_layout describes. Each
 * hook tests the layout, and the two set-ups also their argument registers, before writing guest
 * memory; returning 0 lets the guest routine run, while 1 comes after guestReturn with the work
 * done. Both set-ups write the information block first. The sort orders a queue of actor addresses
 * by keys computed from the actor records.
 */
#include "engine_hooks.h"

#include <cstdio>

#include "guest_return.h"
#include "host_ram_layout.h"
#include "runtime/memory_access.h"

namespace vask {

namespace {

constexpr uint32_t kHeapHeaderOffset = 16;
constexpr uint32_t kSortPeakStep = 32;
uint32_t g_sortPeak = 0;

void logSortPeak(uint32_t queued) {
  if (g_sortPeak == 0) std::fprintf(stderr, "[vask] host render sort active (%u queued)\n", queued);
  // The sum is 64-bit so it cannot wrap. A first call with 10 queued stores 1, which stops the
  // start line from repeating, and the next peak line needs 33.
  if (uint64_t{queued} >= uint64_t{g_sortPeak} + kSortPeakStep) {
    g_sortPeak = queued;
    std::fprintf(stderr, "[vask] render queue peak %u\n", queued);
  } else if (g_sortPeak == 0) {
    g_sortPeak = 1;
  }
}

// Links `count` entries from `base` into one chain (word 0 previous, word 1
// next); returns the last entry, 0 for none.
uint32_t buildPoolChain(uint32_t base, uint32_t count) {
  for (uint32_t i = 0; i < count * (kActorEntryBytes / 4); ++i) bus_write_u32(base + 4 * i, 0);
  uint32_t previous = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = base + i * kActorEntryBytes;
    bus_write_u32(entry, previous);
    bus_write_u32(entry + 4, 0);
    // The forward link waits until the next entry exists, so the last one keeps its 0 and ends the
    // chain.
    if (previous != 0) bus_write_u32(previous + 4, entry);
    previous = entry;
  }
  return previous;
}

}  // namespace

int pcHeapInit(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  if (!g_layout.heapInHostRam || cpu->R[0] != 0 || cpu->R[1] != kStockHeapArgument) return 0;
  writeInfoBlock();
  const uint32_t first = g_layout.heapStart + kHeapHeaderOffset;
  bus_write_u32(kHeapFirstFree, first);
  bus_write_u32(kHeapFirstFreeCopy, first);
  // The header's 16 bytes are not free: a heap of 0x1000 bytes reports 0xFF0.
  bus_write_u32(kHeapFreeBytes, g_layout.heapEnd - g_layout.heapStart - kHeapHeaderOffset);
  bus_write_u32(kHeapEnd, g_layout.heapEnd);
  for (uint32_t i = 0; i < 4; ++i) bus_write_u32(first + 4 * i, 0);
  bus_write_u32(kHeapInitCount, bus_read_u32(kHeapInitCount) + 1);
  guestReturn(cpu);
  return 1;
}

int pcActorPools(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  if (!g_layout.poolsEnlarged || cpu->R[2] != kActorEntryBytes) return 0;
  uint32_t count = 0, base = 0, cell = 0;
  if (cpu->R[1] == kStockMainActors) {
    count = g_layout.mainActors;
    base = g_layout.mainPool;
    cell = kMainPoolCell;
  } else if (cpu->R[1] == kStockOverlayActors) {
    count = g_layout.overlayActors;
    base = g_layout.overlayPool;
    cell = kOverlayPoolCell;
  } else {
    return 0;
  }
  writeInfoBlock();
  const uint32_t last = buildPoolChain(base, count);
  bus_write_u32(cell, base);
  cpu->R[0] = last;
  guestReturn(cpu);
  return 1;
}

uint32_t renderSortKey(uint32_t actor) {
  const uint32_t layer = (bus_read_u8(actor + 0xE1) & 0x0Cu) * 0x400000u;
  const uint32_t flags = bus_read_u32(actor + 0xE8);
  // Bit 19 wins over bit 20: bit 19 gives 2, neither gives 1, bit 20 alone gives 0.
  const uint32_t priority = (flags & (1u << 19)) != 0 ? 2 : ((flags & (1u << 20)) == 0 ? 1 : 0);
  const auto depth = static_cast<int16_t>(bus_read_u16(actor + 0xD2));
  // The depth part spans 0x8001 to 0x18000, exactly one priority step of values, so no depth can
  // carry an actor into another priority; the layer starts at bit 24, above both. Layer bits 4,
  // priority 1 and depth 0x20 give 0x101FFE0.
  return layer + priority * 0x10000u + 0x10000u - static_cast<uint32_t>(int32_t{depth});
}

int pcRenderSort(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  if (!g_layout.poolsEnlarged) return 0;
  const uint32_t n = bus_read_u32(kRenderQueueCount);
  const uint32_t q = g_layout.renderQueue;
  logSortPeak(n);
  // Shell sort with gaps 21, 7, 3, 1; keys are read afresh from guest memory
  // at every comparison, and equal keys never pass each other.
  for (const uint32_t gap : {21u, 7u, 3u, 1u}) {
    // A queue of 0 or 1 items skips every gap.
    if (gap >= n) continue;
    for (uint32_t i = gap; i < n; ++i) {
      const uint32_t item = bus_read_u32(q + 4 * i);
      uint32_t j = i;
      while (j >= gap) {
        const uint32_t before = bus_read_u32(q + 4 * (j - gap));
        if (renderSortKey(before) <= renderSortKey(item)) break;
        bus_write_u32(q + 4 * j, before);
        j -= gap;
      }
      bus_write_u32(q + 4 * j, item);
    }
  }
  guestReturn(cpu);
  return 1;
}

}  // namespace vask
