// Replacing a file that matters (save states, the cartridge save, other
// flushed files) without ever losing data. The caller writes the new contents
// completely under a temporary name first; replace_file_preserving then moves
// that file over the target. When a plain replacing rename is refused, the
// old target is stepped aside as "<target>.bak" (or "<target>.bak.N" when
// that name is taken, so a user's own backup is never overwritten), the move
// is retried, and the backup is put back if the retry fails too. At every moment either the old
// target or the new file exists under a known name, and a failure message
// says where the new data was kept. Only a regular file (or a free name) is
// ever replaced: a folder, device, FIFO or socket at the target is refused and
// left alone. A symbolic link is followed, so the file it names is updated and
// the link stays; the new file keeps the old one's permissions.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace velantric::debug {

// The file-system operations the replacement uses. Each reports through the
// error code and never throws. Paths are byte strings handed to the file
// system unchanged. Tests substitute operations that fail on demand.
struct FileReplaceOps {
  // Renames `from` to `to`, replacing an existing `to`.
  std::function<void(const std::string& from, const std::string& to, std::error_code& ec)> rename;
  // Removes `path`.
  std::function<void(const std::string& path, std::error_code& ec)> remove;
  // Whether `path` exists: true only when its status could be determined and
  // is anything but "not found".
  std::function<bool(const std::string& path)> exists;
};

// Operations on the real file system (rename(2) over the target on POSIX).
const FileReplaceOps& default_file_replace_ops();

// Moves `source` over `target`. True when the target now holds the source's
// contents and the source name is gone. False when the replacement did not
// happen: the new data is still under `source`, the old target (if any) is in
// place or, when putting it back failed, under "<target>.bak"; `error`
// (when non-null) then receives a message naming where each copy is.
bool replace_file_preserving(const std::string& source, const std::string& target,
                             std::string* error);
bool replace_file_preserving(const std::string& source, const std::string& target,
                             std::string* error, const FileReplaceOps& ops);

// Writes `contents` into a new temporary file beside `target`, created
// exclusively under a name no other process or earlier run uses, and returns
// its path; empty on failure (nothing is left behind, `error` says why).
std::string write_temporary_beside(const std::string& target, std::string_view contents,
                                   std::string* error);

// Writes `contents` as the whole new file `target`: first into a temporary
// beside it, created exclusively under a name no other process or earlier
// run uses, then moved over the target with replace_file_preserving. On
// failure the target is as it was, the temporary is gone and `error` (when
// non-null) names the file and the reason. A target with several hard links
// is rewritten in place instead (after the full copy is on disk beside it),
// so all its names keep seeing the same file.
bool write_file_replacing(const std::string& target, std::string_view contents,
                          std::string* error);

// Opens `path` for writing as a new file (mode 0644 before the umask): the
// name must be free, and a symbolic link there is never followed, so a file
// planted under the name is neither truncated nor written through. Null on
// failure, with `error` (when non-null) naming the file and the reason.
std::FILE* create_new_file(const std::string& path, std::string* error = nullptr);

}  // namespace velantric::debug
