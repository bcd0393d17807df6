// Transparency: blended drawing of chosen sprite pieces. Not part of the game yet: every entry
// point does nothing.
#pragma once

#include <cstdint>

namespace vask {

// Registers the feature's activation.
void transparencyRegister();
// Configuration step run before every game start.
void transparencyApply();
// Shadow buffer and half copied to OAM.
void transparencySetDisplayed(int buffer, uint32_t half);
// The extra pieces to draw; returns `chosen` while the feature is off.
const uint8_t* transparencyAdjustExtra(const uint8_t* chosen, const uint8_t* pieces,
                                       const uint8_t* shown, uint32_t count);

}  // namespace vask
