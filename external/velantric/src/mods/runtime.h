// The mod catalogue's one process-wide record and the look-ups that the
// package scan, validation, the commit, the launcher's provider and the
// installer share. The record has no lock: every user runs on the main
// thread; only its creation is guarded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/catalog.h"
#include "mods/gba_mod.h"

namespace velantric::mods {

struct FeatureSelection {
  bool enabled = false;
  bool enabled_set = false;  // whether `enabled` was stated; else the default applies
  std::map<std::string, std::string> values;  // option id -> value text
};

struct PackageSelection {
  std::string version;  // empty: not chosen
  std::map<std::string, FeatureSelection> features;
  std::map<std::string, std::string> assets;  // asset id -> path
};

// One finding of selection validation; every finding makes the selection
// unplayable.
struct Diagnostic {
  std::string package;
  std::string feature;
  std::string other_package;  // the other claimant of a plugin claimed twice
  std::string other_feature;
  std::string code;  // "target:<game>", "plugin:<id>" or "asset:<id>"
  std::string message;
};

// One trusted plugin to activate.
struct ResolvedPlugin {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  GbaModActivationPlugin activate = nullptr;
};

// The result of validating a selection. Moving copies `ok` and moves both
// lists, leaving the source's lists empty.
struct Validation {
  bool ok = true;
  std::vector<Diagnostic> diagnostics;  // in the order found
  std::vector<ResolvedPlugin> plugins;  // ordered by plugin id

  Validation() = default;
  Validation(const Validation&) = default;
  Validation& operator=(const Validation&) = default;
  Validation(Validation&& other) noexcept { *this = std::move(other); }
  Validation& operator=(Validation&& other) noexcept;
  ~Validation() = default;
};

// A version folder the last scan could not read: the folder and the
// reason, with the manifest file and the field (see `describe_manifest_failure`).
struct LoadError {
  std::filesystem::path folder;
  std::string message;
};

struct Runtime {
  std::filesystem::path root;
  std::string game_id;
  std::string rom_sha1;  // 40 lower-case hexadecimal digits
  // package id -> version text -> package (keys in byte order)
  std::map<std::string, std::map<std::string, Package>> packages;
  // Every broken version folder the last scan met, in listing order; the
  // first one is the scan's error. The launcher lists them.
  std::vector<LoadError> load_errors;
  std::map<std::string, PackageSelection> selections;
  Validation validation;  // of `selections`
  Validation active;      // copy made by the last successful commit
  // package id -> feature id -> option id -> committed value
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> option_values;
  // package id -> asset id -> committed path
  std::map<std::string, std::map<std::string, std::string>> asset_paths;
  std::string error;
  bool initialized = false;
  // View settings requested by activation callbacks; the session reads them
  // once after the activation pass.
  bool adaptive_view = false;
  int32_t diagnostic_replay = -1;  // -1 no opinion, 0 off, 1 on
  uint32_t internal_resolution = 0;
  uint32_t view_width = 0;
};

// The process-wide record, created with its defaults on first use.
Runtime& runtime();

// The version the stored selection names when it is installed, else the last
// installed version in byte order of the version texts; null when the
// package is not installed.
const Package* selected_package(Runtime& runtime, const std::string& package_id);

// Whether one of the package's targets has exactly the running game id and
// cartridge digest.
bool target_matches(const Package& package, const Runtime& runtime);

// The effective value of one option: the stored one, else the manifest
// default. Creates the package's and feature's selection entries when
// missing and fills an empty stored version with the package's.
std::string option_value(Runtime& runtime, const Package& package, const Feature& feature,
                         const Option& option);

}  // namespace velantric::mods
