// The program entry shared by vask-base and vask-expanded: it registers the
// whole game layer with the mod system (function-entry hooks, activation
// plugins, reset callbacks), fills the run options with the game's identity
// and capabilities, runs the launcher step and the edition hand-off, and
// hands everything to the session. Both programs run the same steps; they
// differ only in title and cartridge digests.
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

// The steps after registration, replaceable so that the entry can be run
// without a launcher or a session.
struct EntrySteps {
  int (*preboot)(std::vector<std::string>& args, const velantric::RunOptions& options);
  int (*editionDispatch)(const std::vector<std::string>& args);
  void (*amberGateFind)(const std::vector<std::string>& args);
  int (*runGame)(int argc, char** argv, const velantric::RunOptions& options);
};
// The launcher, the edition hand-off, the earlier-game lookup and the session.
EntrySteps defaultEntrySteps();

// The run options' values before any feature unit changes them.
velantric::RunOptions run_options_for(Edition edition);

// Registers the game layer (once per process) and fills `options` for
// `edition`: every step before the launcher.
void registerGameLayer(Edition edition, velantric::RunOptions& options);

// The whole entry; the process exit code.
int program_main(Edition edition, int argc, char** argv, const EntrySteps& steps);
int program_main(Edition edition, int argc, char** argv);

}  // namespace vask
