#include "controls_menu.h"

namespace vask {

void controlsMenuRegister(velantric::RunOptions& /*options*/) {}

}  // namespace vask
