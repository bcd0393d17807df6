#include "debug/file_replace.h"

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

}  // namespace velantric::debug
