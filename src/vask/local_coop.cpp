#include "local_coop.h"

namespace vask {

void localCoopRegister(velantric::RunOptions& /*options*/) {}

}  // namespace vask
