// The expected files of the launcher's key-file tests (tests/launcher/golden).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

inline std::string launcher_golden(const std::string& name) {
  std::ifstream in(std::string(VASK_LAUNCHER_GOLDEN_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
