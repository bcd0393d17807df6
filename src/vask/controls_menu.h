// The in-game controls menu. Not part of the game yet: every entry point does nothing.
#pragma once

#include "session/run_options.h"

namespace vask {

// Registers the menu items and callbacks.
void controlsMenuRegister(velantric::RunOptions& options);

}  // namespace vask
