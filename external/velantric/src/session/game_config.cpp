/*
 * Reads the main configuration file line by line into the shared options, then applies the region
 * overlays that exist on top of it. Each line is stripped of its comment, trimmed and taken as a
 * section header or a key and value, and the pair is dispatched by section and key. Later
 * assignments overwrite earlier ones, so the order of lines and of overlay files decides the
 * result. Some bad values are skipped and keep the earlier setting, while others stop the reading
 * with an error.
 */
#include "session/game_config.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "host/read_file.h"

namespace velantric {

namespace fs = std::filesystem;

std::string resolve_config_path(const fs::path& folder, std::string_view value) {
  const fs::path given{std::string(value)};
  // An absolute value replaces the folder when joined; a relative one is
  // taken from it.
  const fs::path joined = given.is_absolute() ? given : folder / given;
  // Normalising works on the text alone, without touching the disk: folder "/g" with
  // "saves/../a.sav" gives "/g/a.sav".
  return joined.lexically_normal().string();
}

std::vector<fs::path> overlay_candidates(const fs::path& folder, const std::string& region,
                                         const std::string& short_name) {
  std::vector<fs::path> candidates;
  // Without a region there is nothing to select an overlay by.
  if (region.empty()) return candidates;
  const fs::path dir = folder / "config";
  candidates.push_back(dir / (region + ".toml"));
  if (!short_name.empty()) {
    candidates.push_back(dir / (short_name + "_" + region + ".toml"));
    // For short name "my_game" and region "eu" the list is eu.toml, my_game_eu.toml,
    // mygame_eu.toml. A name without underscores skips the last entry, which would otherwise apply
    // the same file twice.
    std::string compact;
    for (char c : short_name) {
      if (c != '_') compact += c;
    }
    if (compact != short_name) candidates.push_back(dir / (compact + "_" + region + ".toml"));
  }
  return candidates;
}

namespace {

// The comparison is exact, so "True", "yes" and an empty value all count as false.
bool config_bool(const std::string& value) {
  return value == "true" || value == "1";
}

// Whole-text unsigned integer with a base prefix (0x hexadecimal, leading-0
// octal, else decimal). A negative number, which strtoull would wrap around,
// or a value beyond 64 bits is not a size.
bool parse_size(const std::string& value, uint64_t* out) {
  // strtoull skips leading white space and accepts a minus sign, so the sign has to be looked for
  // behind that space.
  const size_t first = value.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string::npos || value[first] == '-') return false;
  const char* begin = value.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(begin, &end, 0);
  // The whole text must be consumed: "0x10000" gives 65536, while "64K" stops at the K and is
  // rejected.
  if (end == begin || static_cast<size_t>(end - begin) != value.size()) return false;
  if (errno == ERANGE) return false;
  *out = parsed;
  return true;
}

// Cuts the line at the first "#" outside double quotes. There is no escape
// character: every '"' flips the state.
std::string_view strip_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Removes one surrounding pair of quotes; the size check keeps a lone quote from matching as both
// ends. The placeholder TBD, quoted or bare, becomes an empty value, which path, save type and
// save size treat as not given.
std::string unquote(std::string value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value == "TBD") value.clear();
  return value;
}

// One key of the file. Returns false with `error` set on a value that ends
// the session.
bool apply_pair(const std::string& section, const std::string& key, const std::string& value,
                const fs::path& file, const fs::path& folder, Args& args, std::string* region,
                std::string* error) {
  // An empty path leaves the field as it was, so an overlay cannot blank a path set by the main
  // file.
  auto path_value = [&](std::string* field) {
    if (!value.empty()) *field = resolve_config_path(folder, value);
  };

  if (section == "rom") {
    if (key == "path") {
      path_value(&args.rom_path);
    } else if (key == "sha1") {
      args.rom_sha1 = lower_ascii(value);
    } else if (key == "crc32") {
      args.rom_crc32 = parse_hex32_or_zero(value);
    }
  } else if (section == "bios") {
    if (key == "path") {
      path_value(&args.bios_path);
    } else if (key == "sha1") {
      args.bios_sha1 = lower_ascii(value);
    } else if (key == "crc32") {
      args.bios_crc32 = parse_hex32_or_zero(value);
    } else if (key == "hle") {
      args.bios_hle = config_bool(value);
    } else if (key == "hle_keep_intro") {
      args.bios_hle_keep_intro = config_bool(value);
    } else if (key == "skip_intro") {
      args.bios_skip_intro = config_bool(value) ? 1 : 0;
    }
  } else if (section == "save") {
    if (key == "path") {
      path_value(&args.save_path);
    } else if (key == "type") {
      // Empty means not given: the earlier type stays, and it is not reported as an invalid one.
      if (value.empty()) return true;
      gba::SaveType type{};
      if (!parse_save_type(value, &type)) {
        *error = "invalid [save].type value \"" + value + "\" in " + file.string() +
                 " (expected sram|eeprom|flash512|flash1m)";
        return false;
      }
      args.save_type = type;
    } else if (key == "size") {
      if (value.empty()) return true;
      uint64_t size = 0;
      if (!parse_size(value, &size)) {
        *error = "invalid [save].size value in " + file.string();
        return false;
      }
      args.save_size = size;
    }
  } else if (section == "video") {
    if (key == "screen") {
      args.screen = value;
    } else if (key == "view_width") {
      int32_t width = 0;
      // Unreadable widths and widths below 240 are skipped without an error.
      if (parse_int(value, &width) && width >= 240) args.view_width = width;
    } else if (key == "widescreen") {
      int32_t margin = 0;
      // The margin is added on both sides, so 40 gives a view width of 320. The upper bound keeps
      // 240 + 2 * margin within 32 bits. This key and view_width set the same field, so the later
      // line wins.
      if (parse_int(value, &margin) && margin >= 0 && margin <= (INT32_MAX - 240) / 2) {
        args.view_width = 240 + 2 * margin;
      }
    } else if (key == "resize_view") {
      args.resize_view = config_bool(value);
    } else if (key == "sharp_filter") {
      args.sharp_filter = config_bool(value);
    } else if (key == "internal_resolution") {
      int32_t factor = 0;
      // Unlike the view widths, a bad factor ends the reading with an error.
      if (!parse_int(value, &factor) || factor < 1 || factor > 16) {
        *error = "video.internal_resolution must be from 1 through 16";
        return false;
      }
      args.internal_resolution = factor;
    } else if (key == "affine_filter") {
      args.affine_filter = config_bool(value);
    }
  } else if (section == "audio") {
    if (key == "shadow") args.audio_shadow = config_bool(value);
  } else if (section == "game") {
    if (key == "short_name") {
      args.short_name = value;
    } else if (key == "default_region") {
      if (region != nullptr) *region = value;
    }
  }
  return true;
}

}  // namespace

bool apply_toml_file(const fs::path& path, Args& args, std::string* region, std::string* error) {
  // Read through the regular-file check: a folder, FIFO or device in place of
  // the file is refused instead of read (or waited on).
  std::string read_error;
  const std::vector<uint8_t> bytes = read_file(path.string(), &read_error);
  // Failure is told by the message and not by empty contents, so an empty file counts as a valid
  // configuration that changes nothing.
  if (!read_error.empty()) {
    *error = "could not open config " + path.string();
    if (read_error.rfind("not a regular file", 0) == 0) *error += " (not a regular file)";
    return false;
  }

  const fs::path folder = path.parent_path();
  // Pairs before the first header have an empty section name, which matches no known section and
  // is skipped.
  std::string section;
  for (const std::string& raw :
       split_text_lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    // The comment goes first, so that a header followed by a comment still ends in "]" for the
    // test below.
    const std::string line = trim(strip_comment(raw));
    if (line.empty()) continue;

    // One character cannot be both brackets, so a matching line has at least two and the length
    // below cannot wrap around.
    if (line.front() == '[' && line.back() == ']') {
      section = trim(std::string_view(line).substr(1, line.size() - 2));
      continue;
    }
    // The first "=" splits the line; further ones belong to the value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(line).substr(0, eq));
    const std::string value = unquote(trim(std::string_view(line).substr(eq + 1)));
    if (!apply_pair(section, key, value, path, folder, args, region, error)) return false;
  }
  return true;
}

ConfigFileStatus apply_game_config(Args& args, bool named, std::string* error) {
  if (args.config_path.empty()) return ConfigFileStatus::kNoFile;

  const fs::path configured{args.config_path};
  // Kept as a function because it is asked again after a failed read. The error code form makes a
  // failed status query count as absent instead of throwing.
  auto exists = [&] {
    std::error_code ec;
    return fs::exists(fs::status(configured, ec));
  };
  if (!exists()) return named ? ConfigFileStatus::kMissingNamed : ConfigFileStatus::kNoFile;

  std::error_code ec;
  // Made absolute before the parent folder is taken: a bare "game.toml" has an empty parent, and
  // the relative paths in the file are resolved against that folder.
  fs::path main_file = fs::absolute(configured, ec);
  if (ec) main_file = configured;
  main_file = main_file.lexically_normal();

  std::string region;
  bool ok = apply_toml_file(main_file, args, &region, error);
  // The list is built once, from the short name as it stands after the main file; an overlay that
  // changes the name does not alter which files follow.
  if (ok && !region.empty()) {
    for (const fs::path& overlay :
         overlay_candidates(main_file.parent_path(), region, args.short_name)) {
      std::error_code overlay_ec;
      // Overlays are optional, so an absent one is passed over.
      if (!fs::exists(fs::status(overlay, overlay_ec))) continue;
      if (!apply_toml_file(overlay, args, nullptr, error)) {
        ok = false;
        break;
      }
    }
  }
  if (ok) return ConfigFileStatus::kApplied;
  // A file that went away while it was read is treated as never there.
  if (!exists()) return named ? ConfigFileStatus::kMissingNamed : ConfigFileStatus::kNoFile;
  return ConfigFileStatus::kFailed;
}

}  // namespace velantric
