// vask-mod-check: the package validation tool that the launcher's list of
// broken packages points modders to. It ships beside the programs and reads
// what a modder has in hand, without touching the player's mods folder:
//
//   vask-mod-check <file.gbamod>     installs the archive into a temporary
//                                    mods folder and reads it back
//   vask-mod-check <mods folder>     a folder holding "packages": scans it
//                                    as a session would and lists every
//                                    broken version folder
//   vask-mod-check <version folder>  or its manifest.toml: reads the manifest
//
// Every failure is printed with the reader's message, the manifest file, the
// line and the field. Exit code 0 when everything is valid, 1 when something
// is not, 2 for a usage error.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "mods/install.h"
#include "mods/selection.h"

namespace {

namespace fs = std::filesystem;
using velantric::mods::Package;
using velantric::mods::Runtime;

void print_package(const Package& package) {
  std::printf("ok: %s %s (\"%s\"), %zu feature(s), %zu option(s), %zu target(s)\n",
              package.id.c_str(), package.version.c_str(), package.name.c_str(),
              package.features.size(), package.options.size(), package.targets.size());
}

// Scans a mods folder; prints each package version and each broken folder.
int check_mods_root(const fs::path& root) {
  Runtime record;
  record.root = root;
  std::string error;
  const bool ok = velantric::mods::scan(record, &error);
  for (const auto& [id, versions] : record.packages) {
    for (const auto& [version, package] : versions) print_package(package);
  }
  for (const velantric::mods::LoadError& failure : record.load_errors) {
    std::printf("broken: %s\n", failure.message.c_str());
  }
  if (!ok && record.load_errors.empty()) std::printf("broken: %s\n", error.c_str());
  return ok ? 0 : 1;
}

int check_manifest(const fs::path& manifest) {
  Package package;
  std::string error;
  velantric::mods::ManifestProblem problem;
  if (!velantric::mods::read_manifest(manifest, package, &error, &problem)) {
    std::printf("broken: %s\n", velantric::mods::describe_manifest_failure(error, manifest, problem).c_str());
    return 1;
  }
  print_package(package);
  return 0;
}

// Installs the archive into a fresh temporary mods folder, then scans it.
int check_archive(const fs::path& archive) {
  std::error_code ec;
  const fs::path root = fs::temp_directory_path(ec) / ("vask-mod-check-" + std::to_string(::getpid()));
  fs::remove_all(root, ec);
  Runtime record;
  record.root = root;
  std::string id;
  std::string version;
  std::string error;
  int result = 1;
  if (velantric::mods::install_archive(record, archive, id, version, error)) {
    result = check_mods_root(root);
  } else {
    std::printf("broken: %s: %s\n", archive.string().c_str(), error.c_str());
  }
  fs::remove_all(root, ec);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vask-mod-check <file.gbamod | mods folder | package version folder>\n");
    return 2;
  }
  const fs::path path = argv[1];
  std::error_code ec;
  if (fs::is_directory(path / "packages", ec)) return check_mods_root(path);
  if (fs::is_directory(path, ec)) return check_manifest(path / "manifest.toml");
  if (path.extension() == ".toml") return check_manifest(path);
  if (fs::is_regular_file(path, ec)) return check_archive(path);
  std::fprintf(stderr, "vask-mod-check: %s: no such file or folder\n", path.string().c_str());
  return 2;
}
