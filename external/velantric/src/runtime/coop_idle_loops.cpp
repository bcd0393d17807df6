/*
 * Recognises two Thumb wait loops by the register values they hold and the memory they poll;
 * neither test looks at R15.
 */
#include "runtime/coop_idle_loops.h"

#include <cstdint>

#include "runtime/arm_cpu.h"
#include "runtime/memory_access.h"

bool waitVBlankSpins() {
  if ((g_cpu.cpsr & velantric::cpu::kFlagT) == 0) return false;
  if (g_cpu.R[2] != 0x03001F10u || g_cpu.R[3] != 1) return false;
  return (bus_read_u16(0x03001F10u) & 1u) == 0;
}

bool waitMessageSpins() {
  constexpr uint32_t kState = 0x03006C08u;
  constexpr uint32_t kStart = 0x03006C0Cu;
  if ((g_cpu.cpsr & velantric::cpu::kFlagT) == 0) return false;
  if (g_cpu.R[3] != kState || g_cpu.R[7] != kState || g_cpu.R[12] != kStart) return false;
  if (((bus_read_u32(kState) >> 4) & 3u) != 2) return false;
  const uint32_t now = bus_read_u32(bus_read_u32(0x030040B0u) + 0x1C);
  // The signed difference survives a counter wrap: a start of 0xFFFFFFFF and a current value of 5
  // give 6, still below 301.
  const auto elapsed = static_cast<int32_t>(now - bus_read_u32(kStart));
  return elapsed < 301;
}
