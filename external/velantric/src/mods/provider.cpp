// The launcher's mod operations for this program: a constant table whose
// operations work directly on the process-wide catalogue record. Edits
// change the in-memory selection and revalidate at once; the selection
// reaches `state.toml` only when the commit writes it. Everything runs on the
// launcher's thread, which is the main thread.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/tarsel_launcher_mod_provider.h"
#include "mods/install.h"
#include "mods/mod_runtime.h"
#include "mods/selection.h"

namespace velantric {
namespace {

namespace fs = std::filesystem;
using mods::Feature;
using mods::FeatureRef;
using mods::Option;
using mods::Package;
using mods::Runtime;

// Copies at most N - 1 bytes and a NUL; the rest of the array stays zero.
template <size_t N>
void put_text(char (&field)[N], const std::string& text) {
  // The terminating NUL comes from the zeroed record, so zero must run on it first. A 10-byte text
  // in an 8-byte field keeps 7 bytes, and the eighth stays NUL.
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The getters call this only after their checks, so a call that returns 0 leaves the caller's
// record as it was. It also supplies the terminators put_text relies on and the zero value of each
// field a getter does not set.
template <typename Record>
void zero(Record* record) {
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
}

// The stored selection of the package, its version filled when empty.
mods::PackageSelection& selection_of(Runtime& record, const Package& package) {
  // Queries come through here as well as edits: feature_on calls it, so merely listing a package
  // fills in an empty version.
  mods::PackageSelection& selection = record.selections[package.id];
  if (selection.version.empty()) selection.version = package.version;
  return selection;
}

bool feature_on(Runtime& record, const Package& package, const Feature& feature) {
  return mods::feature_enabled(selection_of(record, package).features[feature.id], feature);
}

// The call stands to the left of the ||, so it runs for each feature even after one was found on;
// swapping the operands would stop at the first.
bool any_feature_on(Runtime& record, const Package& package) {
  bool on = false;
  for (const Feature& feature : package.features) on = feature_on(record, package, feature) || on;
  return on;
}

// Options are stored flat on the package and name their feature, so the count is a scan over the
// package's whole option list.
int32_t options_of(const Package& package, const std::string& feature_id) {
  return static_cast<int32_t>(std::count_if(package.options.begin(), package.options.end(),
                                            [&](const Option& o) { return o.feature == feature_id; }));
}

// Replaces the whole result, so an index obtained earlier for a diagnostic may name a different
// one afterwards.
void refresh_validation(Runtime& record) { record.validation = mods::validate(record); }

// Revalidates after a successful edit and clears the error.
int succeeded(Runtime& record) {
  refresh_validation(record);
  record.error.clear();
  return 1;
}

// Keeps the message for provider_error and leaves the validation alone. Handlers that reject a
// null pointer or a bad index return a plain 0 instead, so an earlier message then stays in place.
int failed(Runtime& record, const std::string& message) {
  record.error = message;
  return 0;
}

// Rebuilt on each call, in the order of record.packages, without packages that have no selected
// version. A package index therefore holds only while the catalogue and the selection stay
// unchanged.
std::vector<const Package*> selected_packages(Runtime& record) {
  std::vector<const Package*> packages;
  for (const auto& entry : record.packages) {
    if (const Package* package = mods::selected_package(record, entry.first)) packages.push_back(package);
  }
  return packages;
}

// Lets a null id flow through as a null package, which feature_of and option_of also accept, so
// handlers need to test only the final result.
const Package* selected(Runtime& record, const char* package_id) {
  return package_id == nullptr ? nullptr : mods::selected_package(record, package_id);
}

const Feature* feature_of(const Package* package, const char* feature_id) {
  return package == nullptr || feature_id == nullptr ? nullptr : mods::find_feature(*package, feature_id);
}

// A null feature id matches each diagnostic of the package; otherwise both ids must be equal.
bool names(const mods::Diagnostic& diagnostic, const std::string& package_id,
           const std::string* feature_id) {
  return diagnostic.package == package_id && (feature_id == nullptr || diagnostic.feature == *feature_id);
}

bool needs_attention(const Runtime& record, const std::string& package_id,
                     const std::string* feature_id) {
  return std::any_of(record.validation.diagnostics.begin(), record.validation.diagnostics.end(),
                     [&](const mods::Diagnostic& d) { return names(d, package_id, feature_id); });
}

int provider_package_count(void*) { return static_cast<int>(selected_packages(mods::runtime()).size()); }

// Describes the selected version only; provider_version_get lists the others. The index refers to
// the list that provider_package_count measures.
int provider_package_get(void*, int index, TarselLauncherCModPackage* out) {
  Runtime& record = mods::runtime();
  const std::vector<const Package*> packages = selected_packages(record);
  if (out == nullptr || index < 0 || static_cast<size_t>(index) >= packages.size()) return 0;
  const Package& package = *packages[static_cast<size_t>(index)];
  zero(out);
  put_text(out->id, package.id);
  put_text(out->version, package.version);
  put_text(out->name, package.name);
  put_text(out->author, package.author);
  put_text(out->description, package.description);
  put_text(out->license, package.license);
  // Set even while features are on; provider_remove makes the actual check and refuses with a
  // message.
  out->removable = 1;
  // One feature that is on makes the package enabled, and the option counts add up: features with
  // 2 and 3 options give 5.
  for (const Feature& feature : package.features) {
    if (feature_on(record, package, feature)) out->enabled = 1;
    out->option_count += options_of(package, feature.id);
  }
  out->needs_attention = needs_attention(record, package.id, nullptr) ? 1 : 0;
  // A diagnostic takes precedence over the enabled state, so an enabled package with a problem
  // reads "Needs attention".
  put_text(out->status, out->needs_attention != 0 ? "Needs attention"
                        : out->enabled != 0       ? "Enabled"
                                                  : "Installed");
  return 1;
}

// Options are served per feature by provider_feature_option_get, and their choices by
// provider_feature_choice_get, so the two package-level getters have nothing to return.
int provider_option_get(void*, const char*, int, TarselLauncherCModOption*) { return 0; }

int provider_choice_get(void*, const char*, const char*, int, TarselLauncherCModChoice*) { return 0; }

// Counts each catalogued version, selected or not, so it can exceed the single entry the package
// has in the package list.
int provider_version_count(void*, const char* package_id) {
  if (package_id == nullptr) return 0;
  const Runtime& record = mods::runtime();
  const auto it = record.packages.find(package_id);
  return it == record.packages.end() ? 0 : static_cast<int>(it->second.size());
}

int provider_version_get(void*, const char* package_id, int index, TarselLauncherCModVersion* out) {
  if (index < 0 || package_id == nullptr || out == nullptr) return 0;
  Runtime& record = mods::runtime();
  const auto it = record.packages.find(package_id);
  if (it == record.packages.end() || static_cast<size_t>(index) >= it->second.size()) return 0;
  const Package& version = std::next(it->second.begin(), index)->second;
  const Package* in_use = mods::selected_package(record, package_id);
  zero(out);
  put_text(out->version, version.version);
  // A version that is not in use can go at any time; the one in use only when its features are all
  // off. provider_remove applies the same rule.
  if (in_use == nullptr || in_use->version != version.version) {
    out->removable = 1;
  } else {
    out->selected = 1;
    out->removable = any_feature_on(record, *in_use) ? 0 : 1;
  }
  return 1;
}

// Installs, rescans and then selects, in that order: the scan brings the new version into the
// catalogue before the selection names it and succeeded validates. If the scan fails, the
// selection keeps its earlier version.
int provider_install(void*, const char* archive_path) {
  if (archive_path == nullptr) return 0;
  Runtime& record = mods::runtime();
  std::string id;
  std::string version;
  std::string message;
  if (!mods::install_archive(record, fs::path(archive_path), id, version, message)) {
    return failed(record, message);
  }
  if (!mods::scan(record, &message)) return failed(record, message);
  // The new version becomes the selected one even if another was in use; the stored feature
  // choices are not touched here.
  record.selections[id].version = version;
  return succeeded(record);
}

// Whether `inner` lies strictly below `outer` (both canonical).
bool lies_below(const fs::path& inner, const fs::path& outer) {
  // Compares whole path components, not text: "/m/packages-old/x" is not below "/m/packages",
  // because "packages-old" differs from "packages". Equal paths fail too, as nothing of the inner
  // path is left at the end.
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
    if (a == inner.end() || *a != *b) return false;
  }
  return a != inner.end();
}

// Deletes the folder the catalogue scanned for this version, and only when
// it is a real folder inside the mods root's "packages" folder: the id and
// version come from the caller and must not name anything else.
bool delete_version_folder(const Runtime& record, const Package& package) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a symbolic link to a folder is refused instead of
  // being followed.
  const fs::file_status status = fs::symlink_status(package.directory, ec);
  if (ec || status.type() != fs::file_type::directory) return false;
  // Both paths are made canonical before they are compared, so links and ".." in a parent folder
  // are resolved and cannot hide where the folder really lies.
  const fs::path folder = fs::canonical(package.directory, ec);
  if (ec) return false;
  const fs::path packages = fs::canonical(record.root / "packages", ec);
  if (ec || !lies_below(folder, packages)) return false;
  // remove_all returns the number of entries deleted, or the largest uintmax_t on an error; zero
  // means nothing was there to delete, which also counts as failure.
  const std::uintmax_t removed = fs::remove_all(folder, ec);
  return !ec && removed != 0 && removed != static_cast<std::uintmax_t>(-1);
}

// The refusal of a removal, naming the features that are still on.
std::string features_block_removal(Runtime& record, const Package& package) {
  std::string names;
  for (const Feature& feature : package.features) {
    if (!feature_on(record, package, feature)) continue;
    // Two features that are on read as "Dark mode (dark), Wide view (wide)".
    names += (names.empty() ? "" : ", ") + feature.name + " (" + feature.id + ")";
  }
  return "Disable this package's features before removing it. Still on: " + names + ".";
}

// Removes the package's own folder once its last version folder is gone.
void drop_empty_package_folder(const Runtime& record, const fs::path& version_folder) {
  std::error_code ec;
  const fs::path folder = version_folder.parent_path();
  const fs::path packages = fs::canonical(record.root / "packages", ec);
  // The parent must sit directly in "packages": for packages/foo/1.0 that is packages/foo. The
  // last test of ec sees the result of the canonical call to its left, so a failed lookup ends
  // here as well.
  if (ec || fs::canonical(folder, ec).parent_path() != packages || ec) return;
  // The outcome is not reported, since the version itself is already gone and an empty folder left
  // behind does not undo the removal.
  if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

// Only the version in use is protected by its features; another version of the same package can be
// removed while they are on.
int provider_remove(void*, const char* package_id, const char* version) {
  if (package_id == nullptr || version == nullptr) return 0;
  Runtime& record = mods::runtime();
  const Package* in_use = mods::selected_package(record, package_id);
  if (in_use != nullptr && in_use->version == version && any_feature_on(record, *in_use)) {
    return failed(record, features_block_removal(record, *in_use));
  }
  const auto installed = record.packages.find(package_id);
  const Package* package = nullptr;
  if (installed != record.packages.end()) {
    const auto it = installed->second.find(version);
    if (it != installed->second.end()) package = &it->second;
  }
  if (package == nullptr || !delete_version_folder(record, *package)) {
    return failed(record, "Cannot remove package version.");
  }
  // package points into record.packages, so its directory is read here, before the scan refreshes
  // the catalogue.
  drop_empty_package_folder(record, package->directory);
  std::string message;
  if (!mods::scan(record, &message)) return failed(record, message);
  return succeeded(record);
}

// Sets enabled_set for off as well as on, so a feature switched off by hand differs from one that
// was never chosen.
void switch_feature(Runtime& record, const Package& package, const Feature& feature, bool on) {
  mods::FeatureSelection& chosen = selection_of(record, package).features[feature.id];
  chosen.enabled = on;
  chosen.enabled_set = true;
}

// Switches each feature of the selected version and revalidates once at the end, so the features
// are not validated in a half-switched state. A package without features succeeds with nothing
// changed.
int provider_enable(void*, const char* package_id, int enabled) {
  Runtime& record = mods::runtime();
  const Package* package = selected(record, package_id);
  if (package == nullptr) return 0;
  for (const Feature& feature : package->features) switch_feature(record, *package, feature, enabled != 0);
  return succeeded(record);
}

int provider_select(void*, const char* package_id, const char* version) {
  if (package_id == nullptr || version == nullptr) return 0;
  Runtime& record = mods::runtime();
  const auto installed = record.packages.find(package_id);
  // Looks in the catalogue and not in the selection, so a version can be chosen whether or not it
  // is in use. Only the version changes; the stored feature choices stay.
  if (installed == record.packages.end() || installed->second.count(version) == 0) {
    return failed(record, "Unknown package version.");
  }
  record.selections[package_id].version = version;
  return succeeded(record);
}

int provider_set_option(void*, const char*, const char*, const char*) {
  return failed(mods::runtime(), "Package-level options are not used; edit the feature.");
}

int provider_commit(void*, const char* rom_path) {
  Runtime& record = mods::runtime();
  std::string message;
  // A null ROM path is passed on as an empty one. On success only the error is cleared; unlike the
  // edits, this handler does not revalidate.
  if (!mod_runtime_commit_impl(fs::path(rom_path == nullptr ? "" : rom_path), true, &message)) {
    return failed(record, message);
  }
  record.error.clear();
  return 1;
}

// The pointer refers to the record's own string, so it holds only until the next handler changes
// the error; a caller that wants to keep the text must copy it.
const char* provider_error(void*) { return mods::runtime().error.c_str(); }

int provider_feature_count(void*) {
  return static_cast<int>(mods::selected_features(mods::runtime()).size());
}

// The index runs over the features of all selected packages together, in the order
// selected_features returns them, so switching a version can renumber them.
int provider_feature_get(void*, int index, TarselLauncherCModFeature* out) {
  Runtime& record = mods::runtime();
  const std::vector<FeatureRef> features = mods::selected_features(record);
  if (out == nullptr || index < 0 || static_cast<size_t>(index) >= features.size()) return 0;
  const Package& package = *features[static_cast<size_t>(index)].package;
  const Feature& feature = *features[static_cast<size_t>(index)].feature;
  zero(out);
  put_text(out->id, feature.id);
  put_text(out->package_id, package.id);
  put_text(out->version, package.version);
  put_text(out->package_name, package.name);
  put_text(out->name, feature.name);
  put_text(out->author, package.author);
  put_text(out->description, feature.description);
  put_text(out->group, feature.group);
  out->enabled = feature_on(record, package, feature) ? 1 : 0;
  out->option_count = options_of(package, feature.id);
  // Passing the feature id narrows the check, so a problem in a sibling feature marks the package
  // but not this feature.
  out->needs_attention = needs_attention(record, package.id, &feature.id) ? 1 : 0;
  put_text(out->status, out->needs_attention != 0 ? "Needs attention"
                        : out->enabled != 0       ? "Enabled"
                                                  : "Disabled");
  return 1;
}

int provider_feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                                TarselLauncherCModOption* out) {
  if (index < 0 || out == nullptr) return 0;
  Runtime& record = mods::runtime();
  const Package* package = selected(record, package_id);
  const Feature* feature = feature_of(package, feature_id);
  if (feature == nullptr) return 0;
  const Option* option = nullptr;
  int seen = 0;
  for (const Option& candidate : package->options) {
    // The position is counted within the feature, and the && keeps other features' options from
    // advancing it. With options A (f1), B (f2) and C (f1), index 1 of f1 skips B and gives C.
    if (candidate.feature == feature->id && seen++ == index) {
      option = &candidate;
      break;
    }
  }
  if (option == nullptr) return 0;
  zero(out);
  put_text(out->id, option->id);
  put_text(out->label, option->label);
  put_text(out->description, option->description);
  put_text(out->group, option->group);
  // The value currently in effect, resolved from the record, reported next to the manifest's
  // default so the launcher can show both.
  put_text(out->value, mods::option_value(record, *package, *feature, *option));
  put_text(out->default_value, option->default_value);
  // A type that is neither boolean nor choice is reported as an integer. The limits and the step
  // below are copied for each type alike.
  out->type = option->type == mods::kOptionBoolean  ? TARSEL_MOD_OPTION_BOOLEAN
              : option->type == mods::kOptionChoice ? TARSEL_MOD_OPTION_CHOICE
                                                    : TARSEL_MOD_OPTION_INTEGER;
  out->min = option->min;
  out->max = option->max;
  out->step = option->step;
  out->choice_count = static_cast<int32_t>(option->choices.size());
  return 1;
}

// Looks the option up by feature id and option id together, so the same option id may appear under
// two features without confusion.
const Option* option_of(const Package* package, const char* feature_id, const char* option_id) {
  if (package == nullptr || feature_id == nullptr || option_id == nullptr) return nullptr;
  return mods::find_option(*package, feature_id, option_id);
}

int provider_feature_choice_get(void*, const char* package_id, const char* feature_id,
                                const char* option_id, int index, TarselLauncherCModChoice* out) {
  if (out == nullptr || index < 0) return 0;
  const Option* option = option_of(selected(mods::runtime(), package_id), feature_id, option_id);
  // The size test also covers options without choices: their list is empty, so even index 0 is
  // refused.
  if (option == nullptr || static_cast<size_t>(index) >= option->choices.size()) return 0;
  zero(out);
  put_text(out->value, option->choices[static_cast<size_t>(index)].value);
  put_text(out->label, option->choices[static_cast<size_t>(index)].label);
  return 1;
}

int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enabled) {
  Runtime& record = mods::runtime();
  const Package* package = selected(record, package_id);
  const Feature* feature = feature_of(package, feature_id);
  if (feature == nullptr) return 0;
  // Touches this one feature, while provider_enable switches the whole package.
  switch_feature(record, *package, *feature, enabled != 0);
  return succeeded(record);
}

int provider_feature_set_option(void*, const char* package_id, const char* feature_id,
                                const char* option_id, const char* value) {
  Runtime& record = mods::runtime();
  const Package* package = selected(record, package_id);
  const Feature* feature = feature_of(package, feature_id);
  const Option* option = option_of(package, feature_id, option_id);
  if (feature == nullptr || option == nullptr || value == nullptr) return 0;
  std::string message;
  // Checked before anything is stored, so a rejected value leaves the previous one in effect and
  // its message goes to provider_error.
  if (!mods::validate_option_value(*option, value, &message)) return failed(record, message);
  // Stored under the feature, not the package, and only when the ids have been matched against the
  // selected version's manifest.
  selection_of(record, *package).features[feature->id].values[option->id] = value;
  return succeeded(record);
}

// The feature must match exactly, so a diagnostic recorded against another feature is left out
// here even though it still marks the package in provider_package_get.
int provider_diagnostic_count(void*, const char* package_id, const char* feature_id) {
  if (package_id == nullptr || feature_id == nullptr) return 0;
  const std::string feature = feature_id;
  const auto& diagnostics = mods::runtime().validation.diagnostics;
  return static_cast<int>(std::count_if(diagnostics.begin(), diagnostics.end(), [&](const mods::Diagnostic& d) {
    return names(d, package_id, &feature);
  }));
}

int provider_diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                            TarselLauncherCModDiagnostic* out) {
  if (index < 0 || package_id == nullptr || feature_id == nullptr || out == nullptr) return 0;
  const std::string feature = feature_id;
  for (const mods::Diagnostic& diagnostic : mods::runtime().validation.diagnostics) {
    // The index counts down over matching diagnostics only, since the || skips the decrement for
    // the others. With index 1, the first match lowers it to 0 and is passed over, and the second
    // is reported.
    if (!names(diagnostic, package_id, &feature) || index-- > 0) continue;
    zero(out);
    out->severity = 2;
    put_text(out->code, diagnostic.code);
    put_text(out->message, diagnostic.message);
    put_text(out->other_package, diagnostic.other_package);
    put_text(out->other_feature, diagnostic.other_feature);
    return 1;
  }
  return 0;
}

// Load errors are kept apart from the validation diagnostics and have no package or feature id to
// be filtered by, so they are listed by index alone.
int provider_load_error_count(void*) {
  return static_cast<int>(mods::runtime().load_errors.size());
}

// The message names the manifest and the field; the code is the folder.
int provider_load_error_get(void*, int index, TarselLauncherCModDiagnostic* out) {
  const std::vector<mods::LoadError>& errors = mods::runtime().load_errors;
  if (out == nullptr || index < 0 || static_cast<size_t>(index) >= errors.size()) return 0;
  zero(out);
  out->severity = 2;
  put_text(out->message, errors[static_cast<size_t>(index)].message);
  // The folder path is cut like other text when it is longer than the field.
  put_text(out->code, errors[static_cast<size_t>(index)].folder.string());
  return 1;
}

// The initializers are positional, so each entry must stay in the order of the structure's
// members. The handlers ignore their first argument and reach the record through mods::runtime().
const TarselLauncherCModProvider provider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    ".gbamod",
    "GBA mod package",
    nullptr,  // lobby_apply
    nullptr,  // resource_count
    nullptr,  // resource_get
    nullptr,  // resource_set
    provider_load_error_count,
    provider_load_error_get,
    0,        // conceal_developer_features
    0,        // has_preparation: the commit runs on Play
    nullptr,  // prepare
    nullptr,  // preparation_stamp
    nullptr,
};

}  // namespace

// The table is a constant with static storage, so the pointer stays valid for the life of the
// program and repeated calls return the same one.
const TarselLauncherCModProvider* mod_runtime_launcher_provider() { return &provider; }

}  // namespace velantric
