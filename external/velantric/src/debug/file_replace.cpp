#include "debug/file_replace.h"

#include <fcntl.h>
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

bool replace_file_preserving(const std::string& source, const std::string& target,
                             std::string* error) {
  return replace_file_preserving(source, target, error, default_file_replace_ops());
}

bool replace_file_preserving(const std::string& source, const std::string& target,
                             std::string* error, const FileReplaceOps& ops) {
  std::error_code first;
  ops.rename(source, target, first);
  if (!first) return true;

  const std::string backup = target + ".bak";
  // A backup is made only when there is a target to step aside. A leftover
  // backup is cleared in that case alone: when the target is missing, such a
  // file may be the only copy left by an earlier failed restore.
  const bool target_exists = ops.exists(target);
  if (target_exists) {
    std::error_code ignored;
    ops.remove(backup, ignored);
    std::error_code aside;
    ops.rename(target, backup, aside);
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

}  // namespace

std::string write_temporary_beside(const std::string& target, std::string_view contents,
                                   std::string* error) {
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
  const std::string temporary = write_temporary_beside(target, contents, error);
  if (temporary.empty()) return false;
  std::string replace_error;
  if (!replace_file_preserving(temporary, target, &replace_error)) {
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

}  // namespace velantric::debug
