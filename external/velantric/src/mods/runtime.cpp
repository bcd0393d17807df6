// The mod catalogue's process-wide record and its shared look-ups.
#include "mods/runtime.h"

#include <utility>

namespace velantric::mods {

// The move constructor also goes through here. Without the self check, the clearing below would
// wipe the object's own lists.
Validation& Validation::operator=(Validation&& other) noexcept {
  if (this == &other) return *this;
  ok = other.ok;
  diagnostics = std::move(other.diagnostics);
  plugins = std::move(other.plugins);
  // A moved-from vector is only promised to be valid, not empty, so the clearing makes the
  // emptiness certain.
  other.diagnostics.clear();
  other.plugins.clear();
  return *this;
}

Runtime& runtime() {
  static Runtime record;
  return record;
}

// Looks up with `find` and so adds no entries. In byte order "1.10" sorts before "1.9", so with
// both installed and no usable choice the result is "1.9". The pointer leads into `packages` and
// lasts until that entry is replaced or erased, as a scan does.
const Package* selected_package(Runtime& runtime, const std::string& package_id) {
  const auto installed = runtime.packages.find(package_id);
  if (installed == runtime.packages.end() || installed->second.empty()) return nullptr;
  const std::map<std::string, Package>& versions = installed->second;
  const auto chosen = runtime.selections.find(package_id);
  if (chosen != runtime.selections.end() && !chosen->second.version.empty()) {
    const auto it = versions.find(chosen->second.version);
    if (it != versions.end()) return &it->second;
  }
  return &versions.rbegin()->second;
}

bool target_matches(const Package& package, const Runtime& runtime) {
  for (const Target& target : package.targets) {
    // Both values must match within the same target, and a package without targets matches
    // nothing.
    if (target.game_id == runtime.game_id && target.rom_sha1 == runtime.rom_sha1) return true;
  }
  return false;
}

std::string option_value(Runtime& runtime, const Package& package, const Feature& feature,
                         const Option& option) {
  PackageSelection& selection = runtime.selections[package.id];
  if (selection.version.empty()) selection.version = package.version;
  const FeatureSelection& chosen = selection.features[feature.id];
  const auto it = chosen.values.find(option.id);
  // A stored empty text still counts as a value; the default is returned without being stored.
  return it != chosen.values.end() ? it->second : option.default_value;
}

}  // namespace velantric::mods
