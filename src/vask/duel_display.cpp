#include "duel_display.h"

namespace vask {

void duelDisplayDecorate(const velantric::PresentFrame* /*frame*/) {}

bool duelDisplayActive() {
  return false;
}

}  // namespace vask
