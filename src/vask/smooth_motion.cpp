#include "smooth_motion.h"

namespace vask {

void smoothMotionRegister() {}

void smoothMotionApply() {}

bool smoothMotionActive() {
  return false;
}

void smoothNotePiece(int /*row*/, uint32_t /*index*/) {}

void smoothEndFrame(int /*row*/) {}

void smoothSetDisplayedBuffer(int /*buffer*/) {}

const uint8_t* smoothAdjustExtra(const uint8_t* pieces, uint32_t /*count*/) {
  return pieces;
}

}  // namespace vask
