#include "color_vision.h"

namespace vask {

void colorVisionRegister() {}

void colorVisionDecorate(const velantric::PresentFrame* /*frame*/) {}

bool colorVisionActive() {
  return false;
}

}  // namespace vask
