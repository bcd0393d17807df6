// The pre-boot step: whether the launcher window is shown before play, and
// what the player's choices there become on the session's command line.
//
// It runs once per process, after the program entry has filled the run
// options and before the session starts. A command line that names a run,
// "--no-launcher" or VELANTRIC_NO_LAUNCHER, and an active netplay session
// skip the launcher; a saved "skip_launcher" skips the window but still
// appends the saved settings. Otherwise the step migrates the controls
// files, opens the mod catalogue, describes the game to the launcher, runs
// it on this thread and, after Play, saves the settings and the one-line
// path files and appends "--rom", "--bios" and the setting options.
// Everything it reads or writes lies beside the program unless the run
// options name other files. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tarsel_launcher_c.h"
#include "session/run_options.h"

// 0: go on with the session using `args` (the two launcher flags are always
// removed); 1: the player closed the launcher, end the program with exit
// code 0.
int32_t velantric_launcher_preboot(std::vector<std::string>& args,
                                   const velantric::RunOptions& options);

namespace velantric {

// The launcher call the step makes (tarsel_launcher_run_window); tests put
// their own in its place, null restores it.
using LauncherWindowCall = int (*)(const char* title, TarselLauncherCSettings* settings,
                                   const TarselLauncherCHostConfig* host, const char* program_dir,
                                   const char* rom_path, char* out, size_t out_size);
void set_launcher_window_call(LauncherWindowCall call);

}  // namespace velantric
