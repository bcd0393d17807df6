// The edition hand-off the program entry calls. In vask-base it registers
// the "Expanded" edition with the launcher and, after the launcher, either
// lets the base game go on or makes the expanded cartridge image once (with
// the patch "expanded.bps" beside the program) and runs "vask-expanded" on it
// as a child whose exit code becomes this program's. In vask-expanded the
// same file is built with the chooser off: registration leaves the run
// options alone and the dispatch always lets the session go on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "session/run_options.h"

namespace vask {

void expandedEditionRegister(velantric::RunOptions& options);
// -1: this program runs the session; 0 or more: the exit code of a hand-off.
int expandedEditionDispatch(const std::vector<std::string>& args);

// The same two steps with the program folder (where "rom.cfg", the patch,
// the expanded program and "mods" live) and the expanded image's SHA-1 given
// instead of taken from the running program.
void expandedEditionRegisterIn(const std::filesystem::path& programFolder,
                               velantric::RunOptions& options);
int expandedEditionDispatchIn(const std::filesystem::path& programFolder,
                              const std::string& expandedSha1,
                              const std::vector<std::string>& args);

// The expanded program's argument list: `program`, "--no-launcher", "--rom"
// and `expandedRom`, then this run's arguments without its cartridge,
// digests, state folder, configuration and launcher switches, and with the
// save path moved to "<stem>-expanded<ext>".
std::vector<std::string> expandedChildArguments(const std::string& program,
                                                const std::string& expandedRom,
                                                const std::vector<std::string>& args);

}  // namespace vask
