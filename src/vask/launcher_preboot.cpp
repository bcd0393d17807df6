/*
 * Hands the launcher step straight to the session layer's launcher, arguments and all.
 */
#include "launcher_preboot.h"

#include "session/launcher_preboot.h"

int vask_launcher_preboot(std::vector<std::string>& args, const velantric::RunOptions& options) {
  return velantric_launcher_preboot(args, options);
}
