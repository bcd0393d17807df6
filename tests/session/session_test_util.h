// Small helpers shared by the session tests: a scratch folder per test,
// whole-file reads and writes, and an in-process session run with its
// output captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/dialogs.h"
#include "session/run_game.h"

namespace session_test {

inline std::filesystem::path scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const auto dir = std::filesystem::temp_directory_path() / "vask_session_tests" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Answers every file dialog with "cancelled", so a test never waits on a
// desktop.
class NoDialogs final : public velantric::DialogBackend {
 public:
  std::optional<std::string> open_file(const std::string&,
                                       const std::vector<velantric::FileFilter>&) override {
    return std::nullopt;
  }
  void message_box(const std::string&, const std::string&, velantric::MessageIcon) override {}
};

struct CapturedRun {
  int code = -1;
  std::string out;
  std::string err;
};

// velantric::run_game on `args` (the program path first) with standard
// output and standard error captured.
inline CapturedRun run_game_captured(std::vector<std::string> args,
                                     const velantric::RunOptions& options) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CapturedRun r;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.code = velantric::run_game(static_cast<int>(args.size()), argv.data(), options);
  std::fflush(stdout);
  std::fflush(stderr);
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

}  // namespace session_test
