// The player's selection as it survives between runs: `state.toml` in the
// mods root. A small subset of TOML that this writer produces and this reader
// accepts; the reader never fails on content, so a damaged file only loses
// the lines it cannot understand.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "mods/runtime.h"

namespace velantric::mods {

// A double-quoted text with tab, line feed, carriage return, double quote and
// backslash escaped; every other byte unchanged.
std::string quote_toml(const std::string& text);

// The file's content for a selection.
std::string format_state(const std::map<std::string, PackageSelection>& selections);

// Writes runtime.root/state.toml under a temporary name beside it
// ("state.toml.<pid>.tmp") and moves it over the old file. On failure the
// message goes into *error (its callers pass the record's own `error`) and
// the old file is left as it was.
bool save_state(Runtime& runtime, std::string* error);

// Reads `text` (the file's content) into `selections`, which it empties first.
void parse_state(const std::string& text, std::map<std::string, PackageSelection>& selections);

// For tests: replaces the write of the temporary file's content (true when
// every byte was written); null restores fwrite.
using StateWrite = bool (*)(std::FILE* file, const std::string& content);
void set_state_write_for_testing(StateWrite write);

}  // namespace velantric::mods
