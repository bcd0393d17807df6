// The one writer of single keys in the launcher's INI files (config.ini and
// the key files): sets one key of one section and keeps every other line.
#pragma once

#include <string>
#include <vector>

extern "C" {
// Sets `key` in `section` of the INI file at `path` to `value` (null = empty),
// written as "key = value". Replaces the active entry, else a commented-out
// one, else adds the line at the end of the section, else appends the
// section. A section, key or value holding a carriage return or line feed is
// refused and nothing is written. The file is replaced whole and atomically;
// a failure leaves it as it was and prints one line naming it.
void launcher_ini_kv_write(const char* path, const char* section, const char* key,
                           const char* value);
}

// Reads a text file into lines split at LF, each without a CR that ends it;
// a final piece after the last LF counts only when non-empty, and a leading
// UTF-8 byte-order mark is skipped (gba::split_text_lines). False when the
// file does not exist or cannot be read (`*unreadable` tells the two apart).
bool launcher_read_lines(const std::string& path, std::vector<std::string>* lines,
                         bool* unreadable);
