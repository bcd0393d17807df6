// Selection validation: which features are on, whether they support the
// running cartridge, which trusted plugins they claim and whether their
// required files are usable.
#include <map>

#include "mods/plugins.h"
#include "mods/required_assets.h"
#include "mods/selection.h"

namespace velantric::mods {
namespace {

// The package's selection, created when missing, with an empty version
// filled from the selected package.
PackageSelection& selection_for(Runtime& runtime, const Package& package) {
  // The lookup inserts an empty entry for an unknown package, so validating can add to
  // runtime.selections.
  PackageSelection& selection = runtime.selections[package.id];
  // A version already stored stays as it is; this fills in just the empty one of a new or
  // incomplete entry.
  if (selection.version.empty()) selection.version = package.version;
  return selection;
}

// Every problem found by the checks goes through here, so a result with a diagnostic has ok set to
// false.
void add(Validation& result, const std::string& package, const std::string& feature,
         const std::string& other_package, const std::string& other_feature,
         const std::string& code, const std::string& message) {
  result.ok = false;
  result.diagnostics.push_back({package, feature, other_package, other_feature, code, message});
}

// The first feature to claim a plugin id keeps it in `claimed`; later claimants get diagnostics
// and do not replace it. The map is shared across all packages, so conflicts between packages are
// found as well as those inside one.
void claim_plugins(const Package& package, const Feature& feature, Validation& result,
                   std::map<std::string, ResolvedPlugin>& claimed) {
  for (const std::string& plugin_id : feature.plugins) {
    const std::string code = "plugin:" + plugin_id;
    const GbaModActivationPlugin callback = find_activation_plugin(plugin_id);
    // An id without a callback is reported before the conflict test and is not entered in the map,
    // so two features naming it get this message each and no conflict.
    if (callback == nullptr) {
      add(result, package.id, feature.id, "", "", code,
          "The executable does not provide this trusted plugin.");
      continue;
    }
    const auto earlier = claimed.find(plugin_id);
    // Each conflict is reported from both sides. If A, B and C claim one id in that order, B adds
    // B-A and A-B, C adds C-A and A-C, and the entry remains A's.
    if (earlier != claimed.end()) {
      const std::string message = "Two enabled features claim the same trusted plugin.";
      const ResolvedPlugin& first = earlier->second;
      add(result, package.id, feature.id, first.package_id, first.feature_id, code, message);
      add(result, first.package_id, first.feature_id, package.id, feature.id, code, message);
      continue;
    }
    claimed[plugin_id] = ResolvedPlugin{plugin_id, package.id, feature.id, callback};
  }
}

// Targets and plugins of every switched-on feature.
void check_features(Runtime& runtime, Validation& result,
                    std::map<std::string, ResolvedPlugin>& claimed) {
  for (const auto& [id, versions] : runtime.packages) {
    const Package* package = selected_package(runtime, id);
    if (package == nullptr) continue;
    for (const Feature& feature : package->features) {
      // Indexing creates a selection entry for each feature of the selected package, even one the
      // player has not touched; feature_enabled then falls back to the default if the entry has no
      // choice set.
      FeatureSelection& chosen = selection_for(runtime, *package).features[feature.id];
      if (!feature_enabled(chosen, feature)) continue;
      // Tested after the enabled check, so a package for another cartridge causes no diagnostic
      // while its features are off. With two features on it causes two, and neither claims
      // plugins.
      if (!target_matches(*package, runtime)) {
        add(result, package->id, feature.id, "", "", "target:" + runtime.game_id,
            "This feature does not support the selected stock ROM.");
        continue;
      }
      claim_plugins(*package, feature, result, claimed);
    }
  }
}

// The required files of switched-on features of packages that support the
// cartridge.
void check_assets(Runtime& runtime, Validation& result) {
  for (const auto& [id, versions] : runtime.packages) {
    const Package* package = selected_package(runtime, id);
    // Packages for another cartridge are skipped quietly, because check_features has already
    // reported their switched-on features.
    if (package == nullptr || !target_matches(*package, runtime)) continue;
    PackageSelection& selection = selection_for(runtime, *package);
    for (const RequiredAsset& asset : package->assets) {
      const Feature* feature = find_feature(*package, asset.feature);
      // An asset whose feature the package does not have is skipped like one of a switched-off
      // feature.
      if (feature == nullptr || !feature_enabled(selection.features[feature->id], *feature)) {
        continue;
      }
      const std::string code = "asset:" + asset.id;
      const auto stored = selection.assets.find(asset.id);
      // A missing entry and an empty path both count as not selected, so the path check below gets
      // a non-empty path.
      if (stored == selection.assets.end() || stored->second.empty()) {
        add(result, package->id, feature->id, "", "", code,
            "Required asset '" + asset.name + "' has not been selected. " + asset.purpose);
        continue;
      }
      RequiredAssetPickerSpec picker = required_asset_spec(asset);
      point_spec_at_texts(picker);
      const AssetResult check = validate_asset_path(stored->second, picker.spec);
      if (!check.ok) {
        add(result, package->id, feature->id, "", "", code,
            "Required asset '" + asset.name + "' is unavailable or invalid: " + check.error);
      }
    }
  }
}

}  // namespace

// The stored flag counts once enabled_set is true. With default_enabled true and nothing set the
// result is true; with enabled_set true and enabled false it is false.
bool feature_enabled(const FeatureSelection& selection, const Feature& feature) {
  return selection.enabled_set ? selection.enabled : feature.default_enabled;
}

// Lists the features of each selected package whether switched on or not. The entries refer to the
// package and feature in place, so they must not outlive them.
std::vector<FeatureRef> selected_features(Runtime& runtime) {
  std::vector<FeatureRef> features;
  for (const auto& [id, versions] : runtime.packages) {
    const Package* package = selected_package(runtime, id);
    if (package == nullptr) continue;
    for (const Feature& feature : package->features) features.push_back({package, &feature});
  }
  return features;
}

Validation validate(Runtime& runtime) {
  Validation result;
  std::map<std::string, ResolvedPlugin> claimed;  // ordered by plugin id
  check_features(runtime, result, claimed);
  // Claims are moved out after all features have been checked, since conflict messages need the
  // earlier claims. The list is filled even when ok is false, so a caller has to look at ok first.
  for (auto& [plugin_id, plugin] : claimed) result.plugins.push_back(std::move(plugin));
  check_assets(runtime, result);
  return result;
}

}  // namespace velantric::mods
