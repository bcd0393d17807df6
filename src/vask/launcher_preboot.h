// The launcher step before the session: may append arguments; non-zero when
// the player closed the launcher. The launcher is not part of the programs
// yet, so the step returns 0 and changes nothing.
#pragma once

#include <string>
#include <vector>

#include "session/run_options.h"

int vask_launcher_preboot(std::vector<std::string>& args, const velantric::RunOptions& options);
