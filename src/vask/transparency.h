// Transparency: the console's alpha blending for the sprite pieces the game
// makes see-through by flicker.
//
// Each of the game's two shadow buffers of OAM holds two halves; the game
// hides some pieces in the second half and shows the halves on alternate
// frames, so those pieces flicker. On every line the present hook draws
// such pieces from the first half in semi-transparent OBJ mode and, unless
// the game blends itself, sets the blend registers to the chosen strength.
// Only the line's copies of OAM and the display registers change.
//
// One record per console (ordinary play, co-op console 0 and 1); every
// entry point runs on the emulation thread.
#pragma once

#include <cstdint>
#include <vector>

namespace vask {

struct TransparencyState {
  uint8_t enabled = 0;
  int32_t strength = 6;  // first-target weight in sixteenths, 1..15
  int32_t displayedBuffer = -1;
  int32_t displayedHalf = 0;
  std::vector<uint32_t> pieces;  // OAM indices drawn see-through this frame
  uint8_t savedEntries[128][8] = {};
  std::vector<uint8_t> extraCopy;
  uint8_t extraHasSeeThrough = 0;
  uint64_t frames = 0;
  uint64_t seeThroughFrames = 0;
};

// Registers the plugin and the exit report.
void transparencyRegister();
// Configuration step of every activation pass: record 0 starts afresh and
// VASK_PC_TRANSPARENCY may switch it on.
void transparencyApply();
void transparencyActivated();
bool transparencyActive();
// Shadow buffer (-1 none) and half copied to OAM.
void transparencySetDisplayed(int buffer, uint32_t half);
// One line's step on the copies the picture unit draws from.
void transparencyScanline(unsigned line, uint8_t* io, uint8_t* oam);
// The extra pieces to draw: `chosen` (those of the half being shown), or a
// copy in which the see-through ones (visible in `pieces`, hidden in
// `shown`) are drawn semi-transparent.
const uint8_t* transparencyAdjustExtra(const uint8_t* chosen, const uint8_t* pieces,
                                       const uint8_t* shown, uint32_t count);

// The first-target weight for a strength in percent.
int32_t transparencyWeight(int percent);

void transparencyStartCoop();
void transparencySelectConsole(int console);

// The exit report's line.
void transparencyReport();

// The current record; record `i` (0 ordinary, 1 and 2 co-op).
TransparencyState& transparencyState();
TransparencyState& transparencyRecord(int i);

}  // namespace vask
