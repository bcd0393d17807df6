// The installed packages and the player's selection as play sees them: the
// package scan that fills the catalogue from the mods folder, and the
// validation that decides whether the selection can be played with the
// running cartridge and the trusted plugins this program registered.
//
// Both run on the main thread, before play and from the launcher; neither
// takes a lock, and the catalogue must not be read while a scan runs.
#pragma once

#include <string>
#include <vector>

#include "mods/runtime.h"

namespace velantric::mods {

// Empties the catalogue and reads every packages/<id>/<version>/manifest.toml
// below the mods root (creating the folders when missing). A version folder
// without a regular manifest is passed over; any other broken version folder
// ends the scan with its message, keeping only what was stored before it.
bool scan(Runtime& runtime, std::string* error);

// A feature of a selected package version; valid until the next scan.
struct FeatureRef {
  const Package* package = nullptr;
  const Feature* feature = nullptr;
};

// Whether the stored selection switches the feature on: the stated choice,
// else the manifest default.
bool feature_enabled(const FeatureSelection& selection, const Feature& feature);

// Every feature of every selected package version, in catalogue and then
// manifest order, switched on or not.
std::vector<FeatureRef> selected_features(Runtime& runtime);

// Checks the selection: targets, plugins, required files. Creates the
// selection entries of every feature of every selected version and fills an
// empty stored version; changes nothing else.
Validation validate(Runtime& runtime);

}  // namespace velantric::mods
