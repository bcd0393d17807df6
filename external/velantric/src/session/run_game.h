// The game session: from the program entry's run options and the command
// line to a running machine, its main loop, and the shutdown that writes the
// save file, the requested dumps and the final report. Returns the process
// exit code: 0, or 1 for a bad option, a start-up failure, a failed final
// save or a failed state dump.
#pragma once

#include <cstdint>
#include <string>

#include "session/run_options.h"

namespace velantric {

int run_game(int argc, char** argv, const RunOptions& options);

// The initial extended view: the requested width (after the environment's
// VELANTRIC_VIEW_WIDTH / VELANTRIC_WIDESCREEN), clamped to what the game
// validated, centred on the 240-pixel picture.
struct InitialView {
  ViewGeometry geometry;
  int32_t requested = 240;  // the width asked for (240 when below 241)
  int32_t asked = 240;      // the width before the 240 floor
  uint32_t limit = 240;
  std::string note;  // a line for standard output, empty when none is due
};
InitialView compute_initial_view(int32_t view_width, const RunOptions& options,
                                 const char* env_view_width, const char* env_widescreen,
                                 bool ws_wip, bool quiet);

}  // namespace velantric
