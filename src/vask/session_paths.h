// What the game layer reads of the command line before the session starts:
// where the program lives, which cartridge image the session will use and
// the value of an option.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vask {

// The folder of the running executable; empty when its path cannot be read.
std::filesystem::path executableFolder();

// The argument after the first occurrence of `option` at positions 1 to
// size - 2 (never the program path, never the last argument); empty when
// absent. Exact, case-sensitive comparison.
std::string argValue(const std::vector<std::string>& args, const std::string& option);

// The cartridge image path the session will use: the value of "--rom", else
// `path = "..."` in the "[rom]" section of the "--config" file; empty when
// neither names one.
std::string sessionRomPath(const std::vector<std::string>& args);

}  // namespace vask
