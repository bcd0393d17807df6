// Fixed places of the game's RAM that several game-layer features read:
// the game mode, the player cameras and this console's camera index. Reads
// go through the active bus (runtime/memory_access.h).
#pragma once

#include <cstdint>

#include "runtime/memory_access.h"

namespace vask {

inline constexpr uint32_t kGameMode = 0x030041B0;        // uint32; 1 = field
inline constexpr uint32_t kCameraCount = 0x03003F58;     // uint8
inline constexpr uint32_t kCameraIndex = 0x03003F59;     // uint8; bit 0 picks a slot
inline constexpr uint32_t kCameraSlots = 0x030020F8;     // 8 bytes per camera: X, Y
inline constexpr uint32_t kCameraSlotBytes = 8;

// This console's camera slot.
inline uint32_t ownCameraSlot() {
  return kCameraSlots + kCameraSlotBytes * (bus_read_u8(kCameraIndex) & 1u);
}

}  // namespace vask
