// The diagnostics read their environment switches once per process, so the
// tests that need a switch run one test case of this program again in a
// child process with the variables set, and look at its output.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace iodiag_test {

constexpr const char* kChildMarker = "VASK_IODIAG_CHILD";

// True inside a child started by run_child; child-only test cases skip
// otherwise.
inline bool in_child() {
  return std::getenv(kChildMarker) != nullptr;
}

struct ChildResult {
  int exit_code = -1;
  std::string err;  // standard error
  std::string out;  // standard output
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs test `test_name` of this program in a child whose environment is this
// one without the diagnostics switches, plus `vars`.
inline ChildResult run_child(const std::string& test_name,
                             const std::vector<std::pair<std::string, std::string>>& vars) {
  ChildResult result;
  char out_path[] = "/tmp/iodiag_out_XXXXXX";
  char err_path[] = "/tmp/iodiag_err_XXXXXX";
  const int out_fd = mkstemp(out_path);
  const int err_fd = mkstemp(err_path);
  if (out_fd < 0 || err_fd < 0) return result;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("VELANTRIC_", 0) == 0 || entry.rfind(kChildMarker, 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back(std::string(kChildMarker) + "=1");
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test_name;
  std::vector<char*> argv = {self.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  if (rc == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
      result.exit_code = WEXITSTATUS(status);
  }
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  std::remove(out_path);
  std::remove(err_path);
  return result;
}

// The lines of `text` that start with `prefix`.
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

}  // namespace iodiag_test
