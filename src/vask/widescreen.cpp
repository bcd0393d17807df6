#include "widescreen.h"

namespace vask {

void widescreenRegister(velantric::RunOptions& /*options*/) {}

void widescreenNotePiece(int /*row*/, uint32_t /*index*/) {}

void widescreenObserveDma(uint32_t /*source*/, uint32_t /*destination*/) {}

void widescreenSetDisplayedBuffer(int /*buffer*/) {}

}  // namespace vask
