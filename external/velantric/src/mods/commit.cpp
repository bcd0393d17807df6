// The commit before play: the cartridge check, the required files, the
// validation and the state file, then the committed view that play reads
// (plugins to activate, option values, required-asset paths).
#include "gba/digest.h"
#include "mods/mod_runtime.h"
#include "mods/required_assets.h"
#include "mods/selection.h"
#include "mods/state_file.h"

namespace velantric {
namespace {

namespace fs = std::filesystem;
using mods::Runtime;

// Fails the commit: the reason goes into the record and, unless the caller
// passed the record's own text, into the caller's.
bool fail(Runtime& record, std::string* error, const std::string& message) {
  record.error = message;
  mods::set_error(error, record.error);
  return false;
}

// The selected version of each package that supports the cartridge, in
// package id order; fills an empty stored version.
std::vector<const mods::Package*> applicable_packages(Runtime& record) {
  std::vector<const mods::Package*> packages;
  for (const auto& [id, versions] : record.packages) {
    const mods::Package* package = mods::selected_package(record, id);
    if (package == nullptr || !mods::target_matches(*package, record)) continue;
    mods::PackageSelection& selection = record.selections[id];
    if (selection.version.empty()) selection.version = package->version;
    packages.push_back(package);
  }
  return packages;
}

// The feature of an option or asset when it is declared and switched on.
const mods::Feature* enabled_feature(Runtime& record, const mods::Package& package,
                                     const std::string& feature_id) {
  const mods::Feature* feature = mods::find_feature(package, feature_id);
  if (feature == nullptr) return nullptr;
  const mods::FeatureSelection& chosen = record.selections[package.id].features[feature->id];
  return mods::feature_enabled(chosen, *feature) ? feature : nullptr;
}

bool check_cartridge(Runtime& record, const fs::path& rom_path, std::string* error) {
  std::vector<uint8_t> bytes;
  std::string message;
  if (!mods::read_file(rom_path, bytes, &message)) return fail(record, error, message);
  if (gba::sha1(bytes.data(), bytes.size()).hex() != record.rom_sha1) {
    return fail(record, error, "The selected ROM does not match this mod catalog target.");
  }
  return true;
}

// Has every required file of a switched-on feature accepted, stopping at the
// first that is not.
bool settle_required_files(Runtime& record, const std::vector<const mods::Package*>& packages,
                           bool interactive, std::string* error) {
  const std::string base = (record.root.parent_path() / "velantric-mod-asset-picker.exe").string();
  for (const mods::Package* package : packages) {
    mods::PackageSelection& selection = record.selections[package->id];
    for (const mods::RequiredAsset& asset : package->assets) {
      if (enabled_feature(record, *package, asset.feature) == nullptr) continue;
      mods::RequiredAssetPickerSpec picker = mods::required_asset_spec(asset);
      mods::point_spec_at_texts(picker);
      const auto stored_entry = selection.assets.find(asset.id);
      const std::string stored =
          stored_entry != selection.assets.end() ? stored_entry->second : std::string();
      const AssetResult result = interactive ? resolve_asset(stored, picker.spec, base)
                                             : validate_asset_path(stored, picker.spec);
      if (!result.ok) {
        return fail(record, error,
                    "Required asset '" + asset.name + "' was not accepted: " + result.error);
      }
      selection.assets[asset.id] = result.path;
    }
  }
  return true;
}

void rebuild_committed_view(Runtime& record, const std::vector<const mods::Package*>& packages) {
  for (const mods::Package* package : packages) {
    for (const mods::Option& option : package->options) {
      const mods::Feature* feature = enabled_feature(record, *package, option.feature);
      if (feature == nullptr) continue;
      record.option_values[package->id][feature->id][option.id] =
          mods::option_value(record, *package, *feature, option);
    }
    const mods::PackageSelection& selection = record.selections[package->id];
    for (const mods::RequiredAsset& asset : package->assets) {
      if (enabled_feature(record, *package, asset.feature) == nullptr) continue;
      const auto path = selection.assets.find(asset.id);
      if (path != selection.assets.end()) record.asset_paths[package->id][asset.id] = path->second;
    }
  }
}

}  // namespace

bool mod_runtime_commit_impl(const fs::path& rom_path, bool interactive, std::string* error) {
  Runtime& record = mods::runtime();
  if (!record.initialized) return true;
  record.asset_paths.clear();
  record.option_values.clear();
  if (!rom_path.empty() && !check_cartridge(record, rom_path, error)) return false;
  const std::vector<const mods::Package*> packages = applicable_packages(record);
  if (!settle_required_files(record, packages, interactive, error)) return false;
  record.validation = mods::validate(record);
  if (!record.validation.ok) {
    return fail(record, error, "Resolve the highlighted mod conflicts before Play.");
  }
  if (!mods::save_state(record, &record.error)) return fail(record, error, record.error);
  record.active = record.validation;
  rebuild_committed_view(record, packages);
  record.error.clear();
  return true;
}

bool mod_runtime_commit(const fs::path& rom_path, std::string* error) {
  return mod_runtime_commit_impl(rom_path, false, error);
}

}  // namespace velantric
