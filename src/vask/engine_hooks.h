// Function-entry hooks that do three of the game's engine routines on the
// host RAM layout: the heap set-up, the actor-pool set-up and the render
// sort. Each works on guest memory through the bus only; when its argument
// pattern or the layout does not match it declines and the game's own
// routine runs.
#pragma once

#include <cstdint>

#include "runtime/arm_cpu.h"

namespace vask {

// Game memory the hooks write or read.
inline constexpr uint32_t kHeapFirstFree = 0x03002048;
inline constexpr uint32_t kHeapFirstFreeCopy = 0x0300204C;
inline constexpr uint32_t kHeapFreeBytes = 0x03002050;
inline constexpr uint32_t kHeapEnd = 0x03002054;
inline constexpr uint32_t kHeapInitCount = 0x03002058;
inline constexpr uint32_t kStockHeapArgument = 0x02002640;
inline constexpr uint32_t kMainPoolCell = 0x030015B8;
inline constexpr uint32_t kOverlayPoolCell = 0x030015BC;
inline constexpr uint32_t kRenderQueueCount = 0x03003220;

// Heap set-up at 0x08032E74 (Thumb), called with R0 = 0, R1 = 0x02002640.
int pcHeapInit(uint32_t pc, int thumb, ArmCpuState* cpu);
// Pool set-up at 0x080304E0 (Thumb): R1 entries of R2 bytes; returns the
// last entry in R0.
int pcActorPools(uint32_t pc, int thumb, ArmCpuState* cpu);
// Render-queue sort at 0x03002C30 (ARM).
int pcRenderSort(uint32_t pc, int thumb, ArmCpuState* cpu);

// The sort key of an actor record: layer, then priority, then depth
// (deeper first).
uint32_t renderSortKey(uint32_t actor);

}  // namespace vask
