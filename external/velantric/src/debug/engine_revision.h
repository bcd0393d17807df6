// The source revision this program was built from, written into every
// diagnostic replay segment so a bug report names the code that made it.
#pragma once

#include <string>

namespace velantric {

// Twelve hexadecimal digits of the commit, followed by "-dirty" when the
// checkout had uncommitted changes when the build was configured, or
// "unknown" for a build outside a git checkout. Never contains spaces.
std::string diagnostic_engine_revision();

}  // namespace velantric
