// Shared by the self-heal tests: a scratch folder per test, file helpers,
// the code-generator fixtures as cartridge images, and the filled callback
// table.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../codegen/cg_fixture.h"
#include "../codegen/fixtures/fixtures.inc"
#include "selfheal/heal_compiler.h"
#include "selfheal/overlay_callbacks.h"

namespace heal_test {

namespace fs = std::filesystem;

// Where fixture code sits in its cartridge image.
inline constexpr uint32_t kRomBase = 0x08000000u;
inline constexpr uint32_t kFixtureAt = 0x08000100u;

// A fresh, private folder below the build tree, named after the running test.
inline std::string scratch_dir(const std::string& leaf = "") {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::path(VASK_BINARY_DIR) / "selfheal_tests" /
                 (std::string(info->test_suite_name()) + "." + info->name());
  if (!leaf.empty()) dir /= leaf;
  fs::remove_all(dir);
  fs::create_directories(dir);
  chmod(dir.c_str(), 0700);
  return dir.string();
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

inline const CgFixture& fixture(const std::string& name) {
  for (const CgFixture& f : kCgFixtures) {
    if (name == f.name) return f;
  }
  ADD_FAILURE() << "no fixture " << name;
  return kCgFixtures[0];
}

// A cartridge image holding the fixture's code at kFixtureAt.
inline std::vector<uint8_t> rom_with(const CgFixture& f) {
  std::vector<uint8_t> rom(0x100 + f.size + 0x100, 0);
  std::copy(f.bytes, f.bytes + f.size, rom.begin() + (kFixtureAt - kRomBase));
  return rom;
}

inline const GbaOverlayCallbacks* callbacks() {
  static const GbaOverlayCallbacks table = [] {
    GbaOverlayCallbacks t{};
    velantric::fill_overlay_callbacks(t);
    return t;
  }();
  return &table;
}

// Folder of the module header in this source tree.
inline std::string header_dir() {
  return std::string(VASK_SOURCE_DIR) + "/external/velantric/src/runtime";
}

inline bool have_tcc() {
  return velantric::run_process({"tcc", "-v"}, "/dev/null", nullptr) == 0;
}

}  // namespace heal_test
