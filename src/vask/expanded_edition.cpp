#include "expanded_edition.h"

namespace vask {

void expandedEditionRegister(velantric::RunOptions& /*options*/) {}

int expandedEditionDispatch(const std::vector<std::string>& /*args*/) {
  return -1;
}

}  // namespace vask
