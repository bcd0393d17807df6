// The program entry shared by vask-base and vask-expanded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/run_options.h"

namespace vask {

// Digests of the cartridge images the two programs are built for (empty
// text when the build had no image).
extern const char* const kBaseRomSha1;
extern const uint32_t kBaseRomCrc32;
extern const char* const kExpandedRomSha1;
extern const uint32_t kExpandedRomCrc32;

enum class Edition { kBase, kExpanded };

// The run options this game passes for an edition.
velantric::RunOptions run_options_for(Edition edition);

// The launcher step before play: 0 goes on with `args` (the launcher's
// choices appended), non-zero ends the program with exit code 0.
int32_t vask_launcher_preboot(std::vector<std::string>& args, const velantric::RunOptions& options);

// Fills the run options, runs the launcher step and then the session; the
// process exit code.
int program_main(Edition edition, int argc, char** argv);

}  // namespace vask
