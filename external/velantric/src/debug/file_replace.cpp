#include "debug/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace velantric::debug {

namespace fs = std::filesystem;

const FileReplaceOps& default_file_replace_ops() {
  static const FileReplaceOps ops{
      [](const std::string& from, const std::string& to, std::error_code& ec) {
        fs::rename(fs::path(from), fs::path(to), ec);
      },
      [](const std::string& path, std::error_code& ec) { fs::remove(fs::path(path), ec); },
      [](const std::string& path) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(fs::path(path), ec);
        if (ec && status.type() != fs::file_type::not_found) return false;
        return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
      },
  };
  return ops;
}

namespace {

// The file a replacement lands on: the target itself, or the file a chain of
// symbolic links at the target names, so replacing a link updates the file it
// points to and leaves the link in place.
struct ReplaceTarget {
  std::string path;
  bool exists = false;
  mode_t mode = 0;
  nlink_t links = 0;
};

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Follows links at `target` and accepts a regular file or a free name only:
// a folder, device, FIFO or socket there is refused, nothing is touched.
bool resolve_target(const std::string& target, ReplaceTarget& out, std::string* error) {
  std::string current = target;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        out.path = current;
        return true;
      }
      if (error) *error = "cannot replace " + target + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const fs::path link = fs::read_symlink(fs::path(current), ec);
      if (ec) {
        if (error) *error = "cannot replace " + target + ": " + ec.message();
        return false;
      }
      current = link.is_absolute() ? link.string()
                                   : (fs::path(current).parent_path() / link).string();
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      if (error) *error = "cannot replace " + target + ": it is " + file_kind(st.st_mode);
      return false;
    }
    out.path = current;
    out.exists = true;
    out.mode = st.st_mode & 07777;
    out.links = st.st_nlink;
    return true;
  }
  if (error) *error = "cannot replace " + target + ": too many levels of symbolic links";
  return false;
}

// A name beside `target` for stepping it aside that holds nothing yet, so a
// backup the user keeps under "<target>.bak" is never overwritten.
std::string free_backup_name(const std::string& target, const FileReplaceOps& ops) {
  std::string name = target + ".bak";
  for (unsigned n = 1; ops.exists(name) && n <= 1000; ++n) name = target + ".bak." + std::to_string(n);
  return ops.exists(name) ? std::string() : name;
}

}  // namespace

bool replace_file_preserving(const std::string& source, const std::string& target,
                             std::string* error) {
  ReplaceTarget resolved;
  if (!resolve_target(target, resolved, error)) {
    if (error) *error += "; new data kept in " + source;
    return false;
  }
  return replace_file_preserving(source, resolved.path, error, default_file_replace_ops());
}

bool replace_file_preserving(const std::string& source, const std::string& target,
                             std::string* error, const FileReplaceOps& ops) {
  std::error_code first;
  ops.rename(source, target, first);
  if (!first) return true;

  // A backup is made only when there is a target to step aside, under a name
  // that holds nothing yet; it is removed only once the new file is in place.
  const bool target_exists = ops.exists(target);
  std::string backup;
  if (target_exists) {
    backup = free_backup_name(target, ops);
    std::error_code aside;
    if (backup.empty()) aside = std::make_error_code(std::errc::file_exists);
    if (!aside) ops.rename(target, backup, aside);
    if (aside) {
      if (error) {
        *error =
            "cannot replace " + target + " (" + first.message() + "); new data kept in " + source;
      }
      return false;
    }
  }

  std::error_code retry;
  ops.rename(source, target, retry);
  if (!retry) {
    if (target_exists) {
      std::error_code ignored;
      ops.remove(backup, ignored);
    }
    return true;
  }

  bool restore_failed = false;
  if (target_exists) {
    std::error_code restore;
    ops.rename(backup, target, restore);
    restore_failed = static_cast<bool>(restore);
  }
  if (error) {
    *error = "cannot replace " + target + " (" + retry.message() + "); new data kept in " + source;
    if (restore_failed) *error += ", previous copy in " + backup;
  }
  return false;
}

namespace {

// A temporary name beside `target` that this process has not used before;
// the exclusive create below refuses one that exists anyway.
std::string temporary_name(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

bool write_all(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Rewrites the regular file `path` in place with `contents`; used for a file
// with several hard links, which a rename would split from its other names.
bool write_in_place(const std::string& path, std::string_view contents, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0 &&
            write_all(fd, contents) && ::fsync(fd) == 0;
  const int reason = errno;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (!ok && error) *error = "cannot write " + path + ": " + std::strerror(reason);
  return ok;
}

}  // namespace

std::string write_temporary_beside(const std::string& target, std::string_view contents,
                                   std::string* error) {
  // The new file gets the permissions of the one it replaces.
  struct stat existing {};
  const bool keep_mode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporary_name(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (error) *error = "cannot write " + target + ": " + std::strerror(errno);
    return {};
  }
  if (keep_mode) (void)::fchmod(fd, existing.st_mode & 07777);
  const bool written = write_all(fd, contents);
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const int reason = written ? errno : write_errno;
    ::unlink(temporary.c_str());
    if (error) *error = "cannot write " + target + ": " + std::strerror(reason);
    return {};
  }
  return temporary;
}

bool write_file_replacing(const std::string& target, std::string_view contents,
                          std::string* error) {
  ReplaceTarget resolved;
  if (!resolve_target(target, resolved, error)) return false;
  const std::string temporary = write_temporary_beside(resolved.path, contents, error);
  if (temporary.empty()) return false;
  if (resolved.exists && resolved.links > 1) {
    // The complete copy under the temporary name stays until the in-place
    // write has succeeded, so a failure part way loses nothing.
    if (!write_in_place(resolved.path, contents, error)) {
      if (error) *error += "; new data kept in " + temporary;
      return false;
    }
    ::unlink(temporary.c_str());
    return true;
  }
  std::string replace_error;
  if (!replace_file_preserving(temporary, resolved.path, &replace_error,
                               default_file_replace_ops())) {
    ::unlink(temporary.c_str());
    // The temporary is gone now, so the message no longer points at it.
    const std::string kept = "; new data kept in " + temporary;
    const size_t at = replace_error.find(kept);
    if (at != std::string::npos) replace_error.erase(at, kept.size());
    if (error) *error = replace_error;
    return false;
  }
  return true;
}

std::FILE* create_new_file(const std::string& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file == nullptr) {
    const int reason = errno;
    if (fd >= 0) ::close(fd);
    if (error) *error = "cannot create " + path + ": " + std::strerror(reason);
  }
  return file;
}

}  // namespace velantric::debug
