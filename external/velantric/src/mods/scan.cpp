// The package scan: packages/<id>/<version>/manifest.toml below the mods root.
#include <system_error>

#include "mods/selection.h"

namespace velantric::mods {
namespace {

namespace fs = std::filesystem;

// A symbolic link counts as what it points to; an entry whose type cannot be
// read is passed over like any other non-folder.
bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !ec;
}

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

enum class VersionResult { kStored, kSkipped, kFailed };

// Reads one version folder's manifest; stores it in the catalogue when
// `store` is set. A failure is added to the runtime's load errors, its
// message naming the manifest and the field.
VersionResult scan_version(Runtime& runtime, const fs::path& package_dir,
                           const fs::path& version_dir, bool store) {
  const fs::path manifest = version_dir / "manifest.toml";
  if (!is_regular(manifest)) return VersionResult::kSkipped;
  Package package;
  std::string message;
  ManifestProblem problem;
  if (!read_manifest(manifest, package, &message, &problem)) {
    runtime.load_errors.push_back({version_dir, describe_manifest_failure(message, manifest, problem)});
    return VersionResult::kFailed;
  }
  if (package.id != package_dir.filename().string() ||
      package.version != version_dir.filename().string()) {
    const char* field = package.id != package_dir.filename().string() ? "id" : "version";
    runtime.load_errors.push_back({version_dir, "package directory does not match manifest: " +
                                                    manifest.string() + " (field '" + field + "')"});
    return VersionResult::kFailed;
  }
  if (!store) return VersionResult::kStored;
  package.directory = version_dir;
  const std::string id = package.id;
  const std::string version = package.version;
  runtime.packages[id][version] = std::move(package);
  return VersionResult::kStored;
}

// Lists the folders inside `folder`; false with the scan's message when the
// listing fails.
bool list_folders(const fs::path& folder, std::vector<fs::path>& out, std::string* error) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (is_folder(*it)) out.push_back(it->path());
  }
  if (ec) {
    set_error(error, "cannot scan mods directory: " + ec.message());
    return false;
  }
  return true;
}

}  // namespace

bool scan(Runtime& runtime, std::string* error) {
  runtime.packages.clear();
  runtime.load_errors.clear();
  const fs::path packages = runtime.root / "packages";
  std::error_code ec;
  fs::create_directories(packages, ec);
  if (ec) {
    set_error(error, "cannot create mods directory: " + ec.message());
    return false;
  }
  std::vector<fs::path> package_dirs;
  if (!list_folders(packages, package_dirs, error)) return false;
  // The first broken version folder fails the scan and nothing after it is
  // stored; the remaining folders are still read so that every broken one
  // is listed at once.
  for (const fs::path& package_dir : package_dirs) {
    std::vector<fs::path> version_dirs;
    if (!list_folders(package_dir, version_dirs, error)) return false;
    for (const fs::path& version_dir : version_dirs) {
      scan_version(runtime, package_dir, version_dir, runtime.load_errors.empty());
    }
  }
  if (runtime.load_errors.empty()) return true;
  set_error(error, runtime.load_errors.front().message);
  return false;
}

}  // namespace velantric::mods
