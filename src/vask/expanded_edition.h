// The edition hand-off the program entry calls: in the base program the
// chooser that may start the expanded edition instead; in the expanded
// program (and until the chooser exists) nothing.
#pragma once

#include <string>
#include <vector>

#include "session/run_options.h"

namespace vask {

void expandedEditionRegister(velantric::RunOptions& options);
// -1: this program runs the session; 0 or more: the exit code of a hand-off.
int expandedEditionDispatch(const std::vector<std::string>& args);

}  // namespace vask
