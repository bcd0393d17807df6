/*
 * Edits an INI file as a list of lines: read them all, find the section, replace or insert one
 * entry, and write the whole list back. A missing file starts as an empty list and is created,
 * while one that exists but cannot be read stops the edit, so that it is not overwritten. Section
 * and key names match without regard to ASCII case. Kept lines are joined again with LF, so CR LF
 * endings do not survive a write.
 */
#include "core/launcher_ini.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "debug/file_replace.h"
#include "gba/regular_file.h"

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares only the first `n` characters; `a` may be longer, so callers check what follows or
// compare the lengths themselves.
bool equal_ci(const std::string& a, const char* b, size_t n) {
  if (a.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

size_t skip_blanks(const std::string& line, size_t at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at;
}

bool is_header(const std::string& line) {
  const size_t at = skip_blanks(line, 0);
  return at < line.size() && line[at] == '[';
}

// Text after the bracket is ignored, but blanks inside it count: "[Video] x" names "video", "[
// Video ]" does not. Without a closing bracket the name runs to the end of the line.
bool header_names(const std::string& line, const char* section) {
  const size_t open = skip_blanks(line, 0);
  if (open >= line.size() || line[open] != '[') return false;
  size_t close = line.find(']', open + 1);
  if (close == std::string::npos) close = line.size();
  const std::string name = line.substr(open + 1, close - open - 1);
  return name.size() == std::strlen(section) && equal_ci(name, section, name.size());
}

// Whether `line` (from `at`) is "key" then optional blanks and "=".
bool entry_for(const std::string& line, size_t at, const char* key) {
  const size_t n = std::strlen(key);
  if (!equal_ci(line.substr(at), key, n)) return false;
  // Rejects longer keys that merely start with this one: for "Scale", the line "ScaleMode = 1" has
  // an M here, not "=".
  const size_t after = skip_blanks(line, at + n);
  return after < line.size() && line[after] == '=';
}

bool blank(const std::string& line) { return skip_blanks(line, 0) == line.size(); }

bool has_line_break(const char* text) {
  return text != nullptr && (std::strchr(text, '\r') != nullptr || std::strchr(text, '\n') != nullptr);
}

}  // namespace

bool launcher_read_lines(const std::string& path, std::vector<std::string>* lines,
                         bool* unreadable) {
  // Far above any settings file; a larger one is not the launcher's.
  constexpr uint64_t kMaxIniBytes = 4u << 20;
  *unreadable = false;
  lines->clear();
  // A folder, FIFO or device is refused at the open, without blocking.
  std::vector<uint8_t> bytes;
  std::string reason;
  // Only a failed open with ENOENT means "does not exist"; any other refusal, such as a file over
  // the limit, counts as unreadable. The reason is compared as text, so it must match the reader's
  // wording exactly.
  if (!gba::read_regular_file(path, kMaxIniBytes, bytes, &reason)) {
    *unreadable = !(reason == "open failed" && errno == ENOENT);
    return false;
  }
  // Lines as the runtime's reader sees them: a byte-order mark is no part of
  // the first section's header.
  *lines = gba::split_text_lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return true;
}

extern "C" void launcher_ini_kv_write(const char* path, const char* section, const char* key,
                                      const char* value) {
  if (path == nullptr || path[0] == '\0' || section == nullptr || key == nullptr) return;
  if (value == nullptr) value = "";
  // A line break in any of the three would split the entry or header into extra lines of the file.
  if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return;

  std::vector<std::string> lines;
  bool unreadable = false;
  if (!launcher_read_lines(path, &lines, &unreadable) && unreadable) {
    std::fprintf(stderr, "[launcher] cannot read %s: %s\n", path, std::strerror(errno));
    return;
  }
  char composed[768];
  std::snprintf(composed, sizeof composed, "%s = %s", key, value);

  // The line count stands for "not found". The first matching section wins; a later one of the
  // same name is not searched.
  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_header(lines[i]) && header_names(lines[i], section)) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) {
    // Sets the new section off with one empty line, unless the file is empty or already ends in
    // one.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    char head[96];
    std::snprintf(head, sizeof head, "[%s]", section);
    lines.emplace_back(head);
    lines.emplace_back(composed);
  } else {
    const size_t body = header + 1;
    size_t end = body;
    while (end < lines.size() && !is_header(lines[end])) ++end;
    // `end` doubles as "no entry found", which is also what stops both searches at their first
    // match.
    size_t target = end;
    // Active entries get a pass of their own, so that in "#Scale = 2" followed by "Scale = 3" the
    // second line is the one replaced.
    for (size_t i = body; i < end && target == end; ++i) {
      const size_t at = skip_blanks(lines[i], 0);
      if (at < lines[i].size() && lines[i][at] == '#') continue;
      if (entry_for(lines[i], at, key)) target = i;
    }
    // No active entry exists, so a match here is a commented one: "# Scale = 2" is matched from
    // the S on, past one "#" and the blanks, and replacing the line makes it active.
    for (size_t i = body; i < end && target == end; ++i) {
      size_t at = skip_blanks(lines[i], 0);
      if (at < lines[i].size() && lines[i][at] == '#') at = skip_blanks(lines[i], at + 1);
      if (entry_for(lines[i], at, key)) target = i;
    }
    if (target != end) {
      lines[target] = composed;
    } else {
      // Goes after the last non-blank line, keeping the gap before the next section. With the
      // header at 4, entries at 5 and 6, a blank at 7 and the next header at 8, `insert` ends as
      // 7. An empty section gets the line right below its header.
      size_t insert = body;
      for (size_t i = body; i < end; ++i)
        if (!blank(lines[i])) insert = i + 1;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), composed);
    }
  }

  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  std::string error;
  if (!velantric::debug::write_file_replacing(path, out, &error))
    std::fprintf(stderr, "[launcher] %s\n", error.c_str());
}
