#include "program_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A test that runs a program again after the build replaced it (the linker
// writes a new file) runs the new build, not the one it linked before.
TEST(ProgramCopy, FollowsTheProgramAcrossARebuild) {
  const fs::path root = fs::temp_directory_path() / ("program_copy_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "build");
  const fs::path program = root / "build" / "runner";
  write_file(program, "first build");

  const std::string copy = test_support::program_copy(program.string(), root / "run" / "program");
  EXPECT_EQ(copy, (root / "run" / "program" / "runner").string());
  EXPECT_EQ(read_file(copy), "first build");
  EXPECT_EQ(test_support::program_copy(program.string(), root / "run" / "program"), copy);
  EXPECT_EQ(read_file(copy), "first build");

  fs::remove(program);
  write_file(program, "second build");
  EXPECT_EQ(test_support::program_copy(program.string(), root / "run" / "program"), copy);
  EXPECT_EQ(read_file(copy), "second build");
  fs::remove_all(root);
}

}  // namespace
