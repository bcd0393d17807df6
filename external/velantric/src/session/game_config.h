// The per-game configuration file (`game.toml`) and its region overlays.
//
// The reader understands a small line-based subset of TOML: "#" comments
// outside double quotes, `[section]` headers with plain names, and
// `key = value` pairs whose value may be wrapped in one pair of double quotes
// (nothing inside is interpreted). Unknown sections, keys and lines are
// skipped; each known pair takes effect as soon as it is read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_options.h"

namespace velantric {

// Reads one configuration file into `args`. When `region` is non-null it
// receives `[game] default_region`; overlays pass null and their region is
// ignored. Returns false with `error` set when the file cannot be opened or a
// value is invalid; the lines before the bad one have already taken effect.
bool apply_toml_file(const std::filesystem::path& path, Args& args, std::string* region,
                     std::string* error);

// A path value from a configuration file: absolute values are kept, relative
// ones are taken from `folder`; the result is lexically normal.
std::string resolve_config_path(const std::filesystem::path& folder, std::string_view value);

// The overlay files for `region`, in the order they are applied, for a main
// file in `folder`: config/<region>.toml, config/<short>_<region>.toml and,
// when removing "_" from the short name changes it,
// config/<compact>_<region>.toml.
std::vector<std::filesystem::path> overlay_candidates(const std::filesystem::path& folder,
                                                      const std::string& region,
                                                      const std::string& short_name);

enum class ConfigFileStatus {
  kApplied,       // the file (and any overlays) were read
  kNoFile,        // no file configured, or none at the default name
  kMissingNamed,  // the file named on the command line does not exist
  kFailed,        // `error` holds the message; the session ends
};

// Step 4 of the configuration phase: reads `args.config_path` and the
// overlays its region selects. `named` tells whether the command line named
// the file.
ConfigFileStatus apply_game_config(Args& args, bool named, std::string* error);

}  // namespace velantric
