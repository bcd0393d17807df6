// Smooth motion: in-between pictures of moving pieces. Not part of the game yet: every entry point
// does nothing.
#pragma once

#include <cstdint>

namespace vask {

// Registers the feature's hooks and activation.
void smoothMotionRegister();
// Configuration step run before every game start.
void smoothMotionApply();
// Whether the feature needs the sprite-piece hooks.
bool smoothMotionActive();
// A piece of shadow buffer `row` (-1 none) got index `index`.
void smoothNotePiece(int row, uint32_t index);
// The game finished composing a frame in `row`.
void smoothEndFrame(int row);
// Shadow buffer copied to OAM (-1 none).
void smoothSetDisplayedBuffer(int buffer);
// The extra pieces as drawn this frame; returns `pieces` while the feature is off.
const uint8_t* smoothAdjustExtra(const uint8_t* pieces, uint32_t count);

}  // namespace vask
