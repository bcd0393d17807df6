// Small helpers the replay tests share: hash text, whole-file reads and
// writes, and a scratch folder per test and process (test programs of
// several build folders may run side by side).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace replay_test {

inline std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// "<prefix>-NNNNNN.replay", the name of segment `n` of a recorded session.
inline std::string segment_name(const std::string& prefix, unsigned n) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%06u.replay", n);
  return prefix + suffix;
}

// A fresh scratch folder named after the running test and this process (two
// runs of the suite at once must not share it), removed afterwards.
class ScratchTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("replay_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

}  // namespace replay_test
