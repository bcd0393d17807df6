#include "transparency.h"

namespace vask {

void transparencyRegister() {}

void transparencyApply() {}

void transparencySetDisplayed(int /*buffer*/, uint32_t /*half*/) {}

const uint8_t* transparencyAdjustExtra(const uint8_t* chosen, const uint8_t* /*pieces*/,
                                       const uint8_t* /*shown*/, uint32_t /*count*/) {
  return chosen;
}

}  // namespace vask
