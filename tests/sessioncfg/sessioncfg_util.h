// Helpers shared by the session configuration tests: argument vectors built
// from strings, a scratch folder that is also the current directory, and
// small file writers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sessioncfg_test {

// argv for the parsers: index 0 is the program name.
class Argv {
 public:
  Argv(std::initializer_list<std::string> args) : storage_{"vask"} {
    storage_.insert(storage_.end(), args.begin(), args.end());
    for (const std::string& s : storage_) pointers_.push_back(s.c_str());
  }
  explicit Argv(const std::vector<std::string>& args) : storage_{"vask"} {
    storage_.insert(storage_.end(), args.begin(), args.end());
    for (const std::string& s : storage_) pointers_.push_back(s.c_str());
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  const char* const* argv() const { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<const char*> pointers_;
};

// A fresh empty folder that is the current directory for the test's length,
// so that "game.toml" in the current directory is under the test's control.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "sessioncfg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = std::filesystem::path(pattern).lexically_normal();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Writes `text` to `relative` below the scratch folder, making folders.
  std::filesystem::path write(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = dir_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
  }

  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
};

}  // namespace sessioncfg_test
