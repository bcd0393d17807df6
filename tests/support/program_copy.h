// A temporary program folder for a test that runs one of the build's
// programs: the program itself (a hard link, or a copy across file systems)
// beside links to what its build folder holds for it to read (assets, the
// overlay toolchain, the edition patch). The program writes its own files
// beside itself ("rom.cfg", "bios.cfg", "config.ini", the exit reports), so
// a test that ran the build's folder directly would change what the next
// player start finds there; in the copy those files land in the test's own
// folder. Used by the program-run harness and the window tests.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

// Whether `name` is a file the programs write into their own folder, which
// the copy must not share with the build's folder.
inline bool written_by_programs(const std::string& name) {
  static const char* const kOwn[] = {"rom.cfg",      "bios.cfg", "disc.cfg",    "config.ini",
                                     "keybinds.ini", "input.ini", "mods",       "tarsel_cache",
                                     "diagnostics",  "bug-reports"};
  for (const char* own : kOwn)
    if (name == own) return true;
  return name.rfind("tarsel_", 0) == 0 || name.find(".tmp.") != std::string::npos;
}

// The path of `program` inside `folder` (created when needed), with the
// other entries of the program's folder linked beside it. Returns `program`
// unchanged when it is no existing file, already lies under the parent of
// `folder` (a copy the test made) or the copy cannot be made.
inline std::string program_copy(const std::string& program, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path source(program);
  if (program.empty() || !fs::is_regular_file(source, ec)) return program;
  // A program the test already put in a folder of its own stays there.
  const fs::path rel = source.lexically_relative(folder.parent_path());
  if (!rel.empty() && *rel.begin() != "..") return program;
  const fs::path target = folder / source.filename();
  if (fs::exists(target, ec)) {
    // Still the build's program, or one of an earlier build: a rebuild
    // writes a new file, which the old link or copy does not follow.
    if (fs::equivalent(source, target, ec)) return target.string();
    fs::remove(target, ec);
  }
  fs::create_directories(folder, ec);
  fs::create_hard_link(source, target, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(source, target, ec);
    if (ec) return program;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(source.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name == source.filename().string() || written_by_programs(name)) continue;
    std::error_code link_error;
    if (!fs::exists(folder / name, link_error))
      fs::create_symlink(entry.path(), folder / name, link_error);
  }
  return target.string();
}

}  // namespace test_support
