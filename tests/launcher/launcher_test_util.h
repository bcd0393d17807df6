// A fresh temporary working folder for each launcher test: the launcher
// reads and writes files relative to the working folder and the program
// folder, so each test gets its own of both.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../resolve/temp_dir.h"
#include "core/model/launcher_model.h"

class LauncherFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_.file("work"));
    std::filesystem::create_directories(dir_.file("program"));
    std::filesystem::current_path(dir_.file("work"));
    launcher_set_program_dir_for_tests(dir_.file("program").c_str());
  }
  void TearDown() override {
    launcher_set_program_dir_for_tests(nullptr);
    std::filesystem::current_path(previous_);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string write(const std::string& name, const std::string& text) const {
    return dir_.write_text(name, text);
  }
  std::string read(const std::string& name) const { return dir_.read_text(name); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_.file(name)); }

  TempDir dir_;
  std::filesystem::path previous_;
};

// Every file in `folder` whose name contains ".tmp".
inline int temporaries_in(const std::string& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) ++n;
  return n;
}

// Makes a folder refuse new files for as long as it lives: by its mode for an
// ordinary user, by the immutable attribute for root (whom modes do not
// stop). `ok()` is false where neither works (a file system without the
// attribute).
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::string folder) : folder_(std::move(folder)) {
    if (geteuid() != 0) {
      ok_ = chmod(folder_.c_str(), 0555) == 0;
      return;
    }
    ok_ = set_immutable(true);
  }
  ~UnwritableFolder() {
    if (!ok_) return;
    if (geteuid() != 0) {
      chmod(folder_.c_str(), 0755);
    } else {
      set_immutable(false);
    }
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  bool set_immutable(bool on) {
    const int fd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }

  std::string folder_;
  bool ok_ = false;
};
