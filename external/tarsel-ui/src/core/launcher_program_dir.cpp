/*
 * Finds the folder of the running executable through Linux's /proc/self/exe link and keeps it in a
 * static string, unless an override is set.
 */
#include "core/launcher_program_dir.h"

#include <unistd.h>

#include <string>

namespace {

std::string& program_dir_override() {
  static std::string dir;
  return dir;
}

}  // namespace

const char* launcher_program_dir() {
  static std::string own;
  if (!program_dir_override().empty()) return program_dir_override().c_str();
  if (own.empty()) {
    std::string buf(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink adds no terminator and cuts a long target silently, so a count that fills the
    // buffer is treated as a failure.
    if (n > 0 && static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      const size_t slash = buf.find_last_of("/\\");
      if (slash != std::string::npos) own = buf.substr(0, slash);
    }
  }
  return own.c_str();
}

void launcher_set_program_dir_for_tests(const char* dir) {
  program_dir_override() = dir != nullptr ? dir : "";
}
