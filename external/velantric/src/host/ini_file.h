// Reading and rewriting the INI files the window shares with the launcher
// (config.ini, keybinds.ini, input.ini).
//
// The launcher owns most of what these files hold, so the controls code only
// ever rewrites its own keys inside its own sections: write_section keeps
// every other line (other sections, comments, blank lines, unknown keys)
// where it was, and replaces the file as a whole through a unique temporary
// beside it, so a failed write leaves the old file untouched.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velantric::ini {

// One line of an INI file, classified after trimming white space.
struct Line {
  enum Kind { kBlank, kComment, kHeader, kKey, kOther };
  Kind kind = kBlank;
  std::string section;  // kHeader: the name up to the first "]" (or the end)
  std::string key;      // kKey: trimmed text before the first "="
  std::string value;    // kKey: trimmed text after it
};

Line classify(const std::string& raw);

// A decimal value as atoi reads it (text that is not a number reads as 0),
// with values beyond the 32-bit range stopped at its ends.
int32_t decimal(const std::string& text);

// The lines of a text file without their line ends (one trailing carriage
// return is dropped). False when the file exists but cannot be read; a
// missing file gives no lines and true, with `exists` (when non-null) false.
bool read_lines(const std::string& path, std::vector<std::string>& lines, bool* exists = nullptr);

// Rewrites `section` of the file at `path` (created when missing): lines
// whose key is in `deletions` are dropped, the first line of each key in
// `pairs` is replaced by "key = value", pairs not found are added after the
// section's last non-empty line, and a missing section is appended (after a
// blank line) with all pairs. Keys compare without regard to case. A
// missing section with no pairs to write leaves the file alone. False when
// the file cannot be read or the new contents cannot be put in place; the
// file is then unchanged.
bool write_section(const std::string& path, const std::string& section,
                   const std::vector<std::pair<std::string, std::string>>& pairs,
                   const std::vector<std::string>& deletions);

// Writes `text` to `path` through a unique temporary in the same folder and
// the project's safe replacement. False (with the temporary removed and the
// old file in place) on any failure.
bool replace_file_contents(const std::string& path, const std::string& text);

}  // namespace velantric::ini
