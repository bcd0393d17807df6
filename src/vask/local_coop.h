// Local two-console co-op. Not part of the game yet: every entry point does nothing.
#pragma once

#include "session/run_options.h"

namespace vask {

// Registers the feature and points the local-link member at the game's table.
void localCoopRegister(velantric::RunOptions& options);

}  // namespace vask
