// The game's field data that the present-time decorators read through a
// frame's bus: fixed addresses of this game's code, the actor list walk
// with its skips, and the frame tag's per-console record slot. Reads only;
// nothing is written back.
#pragma once

#include <cstdint>

#include "gba/gba_bus.h"

namespace vask::field {

inline constexpr uint32_t kGameMode = 0x030041B0;  // 1 = field
inline constexpr uint32_t kStateWord = 0x03004144;
inline constexpr uint32_t kOverlayHideBits = 0x400008;  // in the state word
inline constexpr uint32_t kPlayerIndex = 0x03003F59;    // bit 0: this console's camera and player
inline constexpr uint32_t kCameras = 0x030020F8;        // (X, Y) words, 8 bytes per player
inline constexpr uint32_t kActorList = 0x03002420;      // the first actor
inline constexpr uint32_t kPlayerHealth = 0x03003D7C;   // signed 16 bits
inline constexpr uint32_t kPlayerLevel = 0x03003D9C;    // byte
inline constexpr uint32_t kPlayerActor = 0x03003C00;    // actor pointer, 0 = none
inline constexpr uint32_t kPlayerStride = 0x1AC;
inline constexpr uint32_t kAreaWidthTiles = 0x03005F90;   // uint16
inline constexpr uint32_t kAreaHeightTiles = 0x03005F88;  // uint16
// The longest actor list walked (a damaged list may be cyclic).
inline constexpr uint32_t kMaxActors = 4096;

// Actor record offsets.
inline constexpr uint32_t kActorNext = 0x00;
inline constexpr uint32_t kActorDetached = 0x08;  // a word that is 0 for a live actor
inline constexpr uint32_t kActorHealth = 0x5A;    // signed 16 bits
inline constexpr uint32_t kActorState = 0x61;     // byte, at most 82 for a live actor
inline constexpr uint32_t kActorX = 0xCC;         // 16.16
inline constexpr uint32_t kActorY = 0xD0;         // 16.16
inline constexpr uint32_t kActorKind = 0xF0;      // uint16

// The record of a frame tag (-1 ordinary play, 0 and 1 the co-op consoles):
// 0..2, or -1 for any other tag.
inline int consoleSlot(int tag) {
  return tag >= -1 && tag <= 1 ? tag + 1 : -1;
}

inline bool inField(gba::GbaBus& bus) {
  return bus.read32(kGameMode) == 1;
}
// In the field with none of the state bits that hide the field overlays.
inline bool overlaysShown(gba::GbaBus& bus) {
  return inField(bus) && (bus.read32(kStateWord) & kOverlayHideBits) == 0;
}

inline int playerIndex(gba::GbaBus& bus) {
  return bus.read8(kPlayerIndex) & 1;
}

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};
// This console's camera, world pixels.
inline Point camera(gba::GbaBus& bus) {
  const uint32_t at = kCameras + 8 * static_cast<uint32_t>(playerIndex(bus));
  return {static_cast<int32_t>(bus.read32(at)), static_cast<int32_t>(bus.read32(at + 4))};
}
// An actor's position, whole world pixels.
inline Point actorPosition(gba::GbaBus& bus, uint32_t actor) {
  return {static_cast<int32_t>(bus.read32(actor + kActorX)) >> 16,
          static_cast<int32_t>(bus.read32(actor + kActorY)) >> 16};
}

struct FieldActor {
  uint32_t address = 0;
  int32_t health = 0;
  uint16_t kind = 0;
  Point position;
};

// Calls visit(const FieldActor&) for every actor of the list that can be
// fought (not of kind 10, 12 or 16, the word at +0x08 zero, the byte at
// +0x61 at most 82), following the next pointers until a null pointer or
// kMaxActors actors.
template <typename Visit>
void forEachActor(gba::GbaBus& bus, Visit&& visit) {
  uint32_t actor = bus.read32(kActorList);
  for (uint32_t n = 0; actor != 0 && n < kMaxActors; ++n, actor = bus.read32(actor + kActorNext)) {
    const uint16_t kind = bus.read16(actor + kActorKind);
    if (kind == 10 || kind == 12 || kind == 16) continue;
    if (bus.read32(actor + kActorDetached) != 0 || bus.read8(actor + kActorState) > 82) continue;
    FieldActor a;
    a.address = actor;
    a.health = static_cast<int16_t>(bus.read16(actor + kActorHealth));
    a.kind = kind;
    a.position = actorPosition(bus, actor);
    visit(static_cast<const FieldActor&>(a));
  }
}

}  // namespace vask::field
