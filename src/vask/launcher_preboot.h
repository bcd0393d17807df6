// The launcher step before the session: the launcher opens unless the
// command line names a run; it may append arguments; non-zero when the
// player closed the launcher (the program then ends with exit code 0).
#pragma once

#include <string>
#include <vector>

#include "session/run_options.h"

int vask_launcher_preboot(std::vector<std::string>& args, const velantric::RunOptions& options);
