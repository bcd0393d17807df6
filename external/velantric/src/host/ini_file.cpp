/*
 * Reads INI text line by line and rewrites chosen keys of one section while carrying the other
 * lines over. write_section loads the file with read_lines, finds its section and keys through
 * classify, edits the list of lines and hands the joined text to replace_file_contents. That
 * function fills a temporary file and puts it in place only after each step has succeeded. No
 * state is kept between calls, so each rewrite starts from what is on disk.
 */
#include "host/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "debug/file_replace.h"
#include "host/controls.h"
#include "host/read_file.h"

namespace velantric::ini {

using controls::lower;
using controls::trim;

// The order of the tests decides mixed lines: "#a=1" is a comment and "[a=b]" a header, because
// both are settled before the search for "=".
Line classify(const std::string& raw) {
  Line line;
  const std::string text = trim(raw);
  if (text.empty()) return line;
  if (text[0] == '#' || text[0] == ';') {
    line.kind = Line::kComment;
    return line;
  }
  if (text[0] == '[') {
    line.kind = Line::kHeader;
    const size_t close = text.find(']');
    // For "[video]" the bracket is at index 6, so 5 characters are taken; an unclosed "[video"
    // gives the same name.
    line.section = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    return line;
  }
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    line.kind = Line::kOther;
    return line;
  }
  line.kind = Line::kKey;
  // Only the first "=" splits the line, so "a = b = c" has key "a" and value "b = c".
  line.key = trim(text.substr(0, equals));
  line.value = trim(text.substr(equals + 1));
  return line;
}

int32_t decimal(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // strtoll stops at the 64-bit limits and the clamp narrows that further: "3000000000" gives
  // 2147483647.
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

bool read_lines(const std::string& path, std::vector<std::string>& lines, bool* exists) {
  lines.clear();
  if (exists) *exists = false;
  std::string error;
  const std::vector<uint8_t> bytes = read_file(path, &error);
  if (!error.empty()) {
    // A path that access cannot reach counts as a missing file and succeeds with no lines, which
    // lets write_section create it.
    if (access(path.c_str(), F_OK) != 0) return true;
    if (exists) *exists = true;
    return false;
  }
  if (exists) *exists = true;
  lines = split_text_lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return true;
}

bool replace_file_contents(const std::string& path, const std::string& text) {
  std::string temporary = path + ".XXXXXX";
  // mkstemp overwrites the six X characters in place, so `temporary` holds the real name
  // afterwards.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted call is repeated from the same offset, and a short write goes on from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp creates the file readable by its owner only: keep the mode of
  // the file being replaced, or make an ordinary user file.
  struct stat existing {};
  const mode_t mode = stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
  // The mode is set before the replacement, so the new file does not appear at `path` with the
  // temporary's narrow permissions.
  if (ok) ok = fchmod(fd, mode) == 0;
  // Closes after a failure too, to release the descriptor; an error here counts because a write
  // error may only be reported at close.
  if (::close(fd) != 0) ok = false;
  if (ok) ok = debug::replace_file_preserving(temporary, path, nullptr);
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

namespace {

// `wanted` must already be in lower case, since only the line's own name is folded.
bool is_header_of(const std::string& raw, const std::string& wanted) {
  const Line line = classify(raw);
  return line.kind == Line::kHeader && lower(line.section) == wanted;
}

}  // namespace

bool write_section(const std::string& path, const std::string& section,
                   const std::vector<std::pair<std::string, std::string>>& pairs,
                   const std::vector<std::string>& deletions) {
  std::vector<std::string> lines;
  // Stopping here keeps an unreadable file from being replaced by text built from an empty list.
  if (!read_lines(path, lines)) return false;
  const std::string wanted = lower(section);
  auto render = [](const std::pair<std::string, std::string>& pair) {
    return pair.first + " = " + pair.second;
  };

  size_t header = 0;
  while (header < lines.size() && !is_header_of(lines[header], wanted)) ++header;
  if (header == lines.size()) {
    if (pairs.empty()) return true;
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + section + "]");
    for (const auto& pair : pairs) lines.push_back(render(pair));
  } else {
    std::vector<bool> written(pairs.size(), false);
    std::vector<std::string> body;
    size_t end = header + 1;
    for (; end < lines.size(); ++end) {
      const Line line = classify(lines[end]);
      // The section ends at the next header of any name, so a second section with the same name is
      // left as it is.
      if (line.kind == Line::kHeader) break;
      if (line.kind != Line::kKey) {
        body.push_back(lines[end]);
        continue;
      }
      const std::string key = lower(line.key);
      bool dropped = false;
      // Deletions are tested before pairs. A key in both lists loses its old lines, stays
      // unwritten, and is then added at the end of the section.
      for (const std::string& deletion : deletions) dropped = dropped || lower(deletion) == key;
      if (dropped) continue;
      std::string replacement = lines[end];
      for (size_t i = 0; i < pairs.size(); ++i) {
        if (!written[i] && lower(pairs[i].first) == key) {
          replacement = render(pairs[i]);
          written[i] = true;
          break;
        }
      }
      body.push_back(replacement);
    }
    // Steps back over trailing blank lines so that added keys join the section's text and the gap
    // before the next header survives.
    size_t insert_at = body.size();
    while (insert_at > 0 && trim(body[insert_at - 1]).empty()) --insert_at;
    std::vector<std::string> added;
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (!written[i]) added.push_back(render(pairs[i]));
    }
    body.insert(body.begin() + static_cast<std::ptrdiff_t>(insert_at), added.begin(), added.end());
    std::vector<std::string> result(lines.begin(),
                                    lines.begin() + static_cast<std::ptrdiff_t>(header) + 1);
    result.insert(result.end(), body.begin(), body.end());
    result.insert(result.end(), lines.begin() + static_cast<std::ptrdiff_t>(end), lines.end());
    lines = std::move(result);
  }

  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return replace_file_contents(path, text);
}

}  // namespace velantric::ini
