/*
 * Reads whole files into memory with a size limit, and cuts text into lines. open_regular_file
 * hands its caller a stream to close; read_regular_file takes that stream and closes it on success
 * and failure alike. The two also share errno, which tells the reader why an open was refused.
 */
#include "gba/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace gba {

std::FILE* open_regular_file(const std::string& path, std::string* reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (reason) *reason = "open failed";
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (reason) *reason = S_ISDIR(st.st_mode) ? "open failed" : "not a regular file";
    ::close(fd);
    // Set after close, which may itself change errno; read_regular_file relies on EISDIR to report
    // a folder.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  // Reads of a regular file never block; the flag only mattered for the open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  // fdopen takes over the descriptor only when it succeeds, so a failure must close it here.
  if (!file) {
    ::close(fd);
    if (reason) *reason = "open failed";
  }
  return file;
}

bool read_regular_file(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>& bytes,
                       std::string* reason) {
  bytes.clear();
  std::FILE* file = open_regular_file(path, reason);
  if (!file) {
    if (reason && errno == EISDIR) *reason = "is a folder";
    return false;
  }
  // Each failure after the open goes through here, so the stream is closed and no partial data
  // stays in bytes.
  auto fail = [&](const std::string& why) {
    std::fclose(file);
    bytes.clear();
    if (reason) *reason = why;
    return false;
  };
  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0 || st.st_size < 0) return fail("read failed");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > max_bytes) return fail("too large (over " + std::to_string(max_bytes) + " bytes)");
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail("read failed");
  }
  size_t got = 0;
  while (got < bytes.size()) {
    // fread may return less than asked, so the loop continues until the buffer is full or nothing
    // more arrives.
    const size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file);
    if (n == 0) break;
    got += n;
  }
  // A file that shrank meanwhile is short; one that grew is cut at its size.
  if (got != bytes.size() || std::ferror(file)) return fail("read failed");
  std::fclose(file);
  return true;
}

std::vector<std::string> split_text_lines(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::vector<std::string> lines;
  // The text "a\n\nb" gives "a", an empty line and "b". "a\n" gives only "a", because nothing is
  // left after its line end.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace gba
