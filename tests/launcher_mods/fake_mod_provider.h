// A mod provider for launcher tests: packages with versions and options,
// features in groups and tiers with options of every type, validation
// entries, resources and packages that failed to load, all held in plain
// vectors the test fills. Any operation can be made to fail, with or
// without an error text, and every call is recorded as one line of text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/tarsel_launcher_mod_provider.h"

namespace fake_mods {

struct Option {
  TarselLauncherCModOption record{};
  std::vector<TarselLauncherCModChoice> choices;
};

struct Package {
  TarselLauncherCModPackage record{};
  std::vector<std::string> versions;  // installed versions; record.version is the selected one
  std::vector<Option> options;
};

struct Feature {
  TarselLauncherCModFeature record{};
  std::vector<Option> options;
  std::vector<TarselLauncherCModDiagnostic> diagnostics;
  std::vector<TarselLauncherCModResource> resources;
};

// Record builders with the texts the tests care about.
Package package(const char* id, const char* name, const char* version = "1.0");
Feature feature(const char* package_id, const char* id, const char* name, const char* group = "",
                int tier = 0);
Option option(const char* key, const char* label, int type, const char* value,
              const char* group = "");
TarselLauncherCModResource resource(const char* id, const char* label, bool required,
                                    const char* kind = "file", const char* patterns = "");
TarselLauncherCModDiagnostic diagnostic(int severity, const char* message, const char* code = "",
                                        const char* other_package = "",
                                        const char* other_feature = "");

class Provider {
 public:
  std::vector<Package> packages;
  std::vector<Feature> features;
  std::vector<TarselLauncherCModDiagnostic> load_errors;
  // Every call, as "<operation> <arguments separated by spaces>".
  std::vector<std::string> calls;
  // Failures on demand: an operation name ("feature_enable") or an
  // operation and its first distinguishing argument ("feature_get 2",
  // "feature_enable pkg/feat", "resource_set res") maps to the error text
  // the failure leaves (empty: none).
  std::map<std::string, std::string> failures;
  // The text `error` gives: the last failure's, emptied by a success.
  std::string error_text;
  // What `install` adds: a package of this id per installed path.
  std::string archive_extension = ".gbamod";

  // The whole table; `packages_only` keeps just package_count and
  // package_get (and the texts).
  TarselLauncherCModProvider table();
  TarselLauncherCModProvider packages_only_table();

  // The recorded calls that start with `prefix`.
  std::vector<std::string> calls_of(const std::string& prefix) const;

  // Internals of the table's operations.
  bool fails(const std::string& op, const std::string& arg = "");
  void succeed() { error_text.clear(); }
  Package* find_package(const char* id);
  Feature* find_feature(const char* package_id, const char* feature_id);
};

}  // namespace fake_mods
