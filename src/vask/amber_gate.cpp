#include "amber_gate.h"

namespace vask {

void amberGateFind(const std::vector<std::string>& /*args*/) {}

uint32_t amberGateBlockSize() {
  return 0;
}

bool amberGatePresent(uint32_t /*base*/) {
  return false;
}

void amberGateWrite(uint32_t /*base*/) {}

}  // namespace vask
