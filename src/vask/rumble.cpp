#include "rumble.h"

namespace vask {

void rumbleRegister() {}

void rumbleDecorate(const velantric::PresentFrame* /*frame*/) {}

bool rumbleActive() {
  return false;
}

}  // namespace vask
