// Bug reports from the running session. Not part of the game yet: every entry point does nothing.
#pragma once

#include "session/run_options.h"

namespace vask {

// Registers the feature and its session callback.
void bugReportRegister(velantric::RunOptions& options);

}  // namespace vask
