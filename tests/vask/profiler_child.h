// The rig of the sampling profiler's tests: a scratch folder for the profile
// and a child process that starts the profiler, runs a body and exits
// normally, which writes the profile. The profiler's own tests and the
// robustness tests of its signal handling both run their bodies this way.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "profiler.h"

namespace profiler_child {

namespace fs = std::filesystem;

// The first line of every profile file.
inline constexpr const char* kHeader =
    "# offset samples, then module <name> samples for other modules";

inline std::vector<std::string> readLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ProfiledChildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vask-profile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ / "profile.txt";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `body` in a child that started the profiler, then exits with
  // `body`'s status; the exit writes the profile. Returns the wait status
  // (-1 when no child could be started).
  int runProfiledChild(int (*body)()) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      vask::profilerStart(path_.c_str());
      std::exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return status;
  }

  fs::path dir_;
  fs::path path_;
};

}  // namespace profiler_child
