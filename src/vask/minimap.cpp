#include "minimap.h"

namespace vask {

void minimapRegister() {}

void minimapDecorate(const velantric::PresentFrame* /*frame*/) {}

bool minimapActive() {
  return false;
}

}  // namespace vask
