// A mods root for a demo run: the manifest the build ships and, when given,
// a selection (state.toml) of the test's own.
#pragma once

#include <filesystem>
#include <fstream>

namespace vask_demo {

namespace fs = std::filesystem;

inline fs::path modsRoot(const fs::path& dir, const char* selection) {
  const fs::path root = dir / "mods";
  const fs::path package = root / "packages" / "vask.pc" / "1.0";
  fs::create_directories(package);
  fs::copy_file(VASK_PC_MANIFEST, package / "manifest.toml");
  if (selection != nullptr) std::ofstream(root / "state.toml") << selection;
  return root;
}

}  // namespace vask_demo
