#include "combat_info.h"

namespace vask {

void combatInfoRegister() {}

void combatInfoDecorate(const velantric::PresentFrame* /*frame*/) {}

bool combatInfoActive() {
  return false;
}

}  // namespace vask
