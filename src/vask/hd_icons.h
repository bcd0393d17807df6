// High-definition icon packs. Not part of the game yet: every entry point does nothing.
#pragma once

#include "session/run_options.h"

namespace vask {

// Registers the feature.
void hdIconsRegister(velantric::RunOptions& options);

}  // namespace vask
