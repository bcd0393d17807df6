#include "hd_icons.h"

namespace vask {

void hdIconsRegister(velantric::RunOptions& /*options*/) {}

}  // namespace vask
