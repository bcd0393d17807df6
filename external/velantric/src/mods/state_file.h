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

// Writes runtime.root/state.toml through the safe replacement (an exclusive
// temporary beside it moved over the old file; a link is followed and the
// old file's mode kept; a folder or device there is refused). On failure the
// message ("cannot write mod state: <why>") goes into *error (its callers
// pass the record's own `error`) and the old file is left as it was.
bool save_state(Runtime& runtime, std::string* error);

// Reads `text` (the file's content) into `selections`, which it empties first.
void parse_state(const std::string& text, std::map<std::string, PackageSelection>& selections);

// For tests: replaces the write of the whole file (true when `target` now
// holds `content`; on failure a message, when one is set, goes into `error`);
// null restores the safe replacement.
using StateWrite = bool (*)(const std::string& target, const std::string& content,
                            std::string* error);
void set_state_write_for_testing(StateWrite write);

}  // namespace velantric::mods
