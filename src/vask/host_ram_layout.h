// The game's use of host RAM, the extra memory the machine maps at
// 0x12000000. The game's code knows nothing of it; the game layer moves the
// game heap, the two actor pools and the three per-actor tables there when
// the player chooses larger limits, and publishes where they went in the
// host information block ("VPC1") that the expansion's guest code reads.
//
// `applyPcSettings` is the reset callback that recomputes the layout and
// rewires the engine hooks before every game start; the heap and pool hooks
// (engine_hooks.h) write the information block before they build the moved
// structures.
#pragma once

#include <cstdint>

namespace vask {

struct HostRamLayout {
  bool heapInHostRam = false;
  bool poolsEnlarged = false;
  uint32_t mainActors = 256;
  uint32_t overlayActors = 40;
  uint32_t listA = 0;        // replaces the per-actor words at 0x03002430
  uint32_t renderQueue = 0;  // replaces the render queue at 0x03002830
  uint32_t listC = 0;        // replaces the per-actor words at 0x030015E8
  uint32_t mainPool = 0;
  uint32_t overlayPool = 0;
  uint32_t heapStart = 0;
  uint32_t heapEnd = 0;  // exclusive
  uint32_t amberGateBlock = 0;
  uint32_t legacyTables = 0;
};

inline constexpr uint32_t kHostRamBase = 0x12000000;
inline constexpr uint32_t kInfoBlockReserve = 0x11000;
inline constexpr uint32_t kStockMainActors = 256;
inline constexpr uint32_t kStockOverlayActors = 40;
inline constexpr uint32_t kActorEntryBytes = 328;
inline constexpr uint32_t kInfoBlockVersion = 4;

// The live layout of the running game.
extern HostRamLayout g_layout;
// Whether VELANTRIC_AUDIO_STEREO was in the environment when the program
// started (set once by the program entry); a player's value is never
// overwritten.
extern bool g_stereoFromEnv;

// The layout the current options and environment ask for, or the stock one
// when it does not fit in host RAM. `coop` raises the limits for the
// two-console engine. Logs what it chose.
HostRamLayout makeLayout(bool coop);

// Reset callback: layout, extra sprite pieces, CPU speed and stereo
// defaults, hook switches and the machine's hook pointers.
void applyPcSettings();
// Activation of "vask.pc.stereo".
void stereoActivated();
// Activation of the features whose options `applyPcSettings` reads.
void featureActivated();

// Writes the information block at 0x12000000 through the guest bus, magic
// last, and the data blocks the layout holds that are not there yet.
void writeInfoBlock();

// Forgets that the stress-spawn word was written (it is written once per
// process). For tests.
void resetInfoBlockForTesting();

}  // namespace vask
