// The launcher tests' mod provider (see fake_mod_provider.h).
#include "fake_mod_provider.h"

#include <algorithm>
#include <cstring>

namespace fake_mods {
namespace {

// The size N is deduced from the destination array, so a record field needs no length beside it.
// At most N - 1 bytes are copied and longer text is cut: in a char[4], "abcdef" becomes "abc".
template <size_t N>
void put(char (&out)[N], const std::string& text) {
  // Clearing the whole field first supplies the final NUL, which strncpy leaves out when the text
  // fills its limit, and wipes the tail of a longer former value.
  std::memset(out, 0, N);
  std::strncpy(out, text.c_str(), N - 1);
}

// The context is the Provider pointer that table() stored, and the cast checks nothing, so the
// callbacks work only with a table built by a Provider that still lives at the same address.
Provider* self(void* context) {
  return static_cast<Provider*>(context);
}

// Building a std::string from a null pointer is undefined, so a null argument becomes the text
// "(null)". Setters use this too, so a null value is stored as that text.
std::string str(const char* s) {
  return s != nullptr ? s : "(null)";
}

// Callbacks that log do so before any lookup or failure check, so a refused call appears in
// `calls` as well.
void log(Provider* p, const std::string& line) {
  p->calls.push_back(line);
}

// Answers 1 and empties the error text, or 0 when `op arg` is set to fail.
int outcome(Provider* p, const std::string& op, const std::string& arg) {
  // fails() has by now stored the message that error() hands out. Callers ask for the outcome
  // before they change anything, so a call set to fail leaves the packages and features as they
  // were.
  if (p->fails(op, arg)) return 0;
  p->succeed();
  return 1;
}

int package_count(void* c) {
  log(self(c), "package_count");
  return static_cast<int>(self(c)->packages.size());
}

int package_get(void* c, int i, TarselLauncherCModPackage* out) {
  Provider* p = self(c);
  log(p, "package_get " + std::to_string(i));
  // Cleared before the checks, so a refused call leaves a zeroed record instead of the caller's
  // old contents.
  std::memset(out, 0, sizeof *out);
  // The range test comes first, so a failure set for one index, such as "package_get 1", counts
  // only when that package exists.
  if (i < 0 || i >= static_cast<int>(p->packages.size()) ||
      p->fails("package_get", std::to_string(i)))
    return 0;
  Package& pkg = p->packages[static_cast<size_t>(i)];
  *out = pkg.record;
  // The count comes from the vector and overrides the one in the record, so a test can add options
  // without keeping a number in step.
  out->option_count = static_cast<int32_t>(pkg.options.size());
  return 1;
}

// Returns the first match as a pointer into the vector, good until options are added or removed.
// The key goes straight to strcmp and must not be null.
Option* find_option(std::vector<Option>& options, const char* key) {
  for (Option& o : options)
    if (std::strcmp(o.record.id, key) == 0) return &o;
  return nullptr;
}

int option_get(void* c, const char* id, int i, TarselLauncherCModOption* out) {
  Provider* p = self(c);
  log(p, "option_get " + str(id) + " " + std::to_string(i));
  std::memset(out, 0, sizeof *out);
  Package* pkg = p->find_package(id);
  if (pkg == nullptr || i < 0 || i >= static_cast<int>(pkg->options.size())) return 0;
  *out = pkg->options[static_cast<size_t>(i)].record;
  return 1;
}

// Shared by package and feature options. An unknown key and an index out of range both give 0 with
// a zeroed choice.
int choice_from(std::vector<Option>& options, const char* key, int i,
                TarselLauncherCModChoice* out) {
  std::memset(out, 0, sizeof *out);
  Option* o = find_option(options, key);
  if (o == nullptr || i < 0 || i >= static_cast<int>(o->choices.size())) return 0;
  *out = o->choices[static_cast<size_t>(i)];
  return 1;
}

int choice_get(void* c, const char* id, const char* key, int i, TarselLauncherCModChoice* out) {
  Provider* p = self(c);
  log(p, "choice_get " + str(id) + " " + str(key) + " " + std::to_string(i));
  Package* pkg = p->find_package(id);
  if (pkg == nullptr) return 0;
  return choice_from(pkg->options, key, i, out);
}

int version_count(void* c, const char* id) {
  Provider* p = self(c);
  log(p, "version_count " + str(id));
  Package* pkg = p->find_package(id);
  return pkg != nullptr ? static_cast<int>(pkg->versions.size()) : 0;
}

int version_get(void* c, const char* id, int i, TarselLauncherCModVersion* out) {
  Provider* p = self(c);
  log(p, "version_get " + str(id) + " " + std::to_string(i));
  std::memset(out, 0, sizeof *out);
  Package* pkg = p->find_package(id);
  if (pkg == nullptr || i < 0 || i >= static_cast<int>(pkg->versions.size())) return 0;
  put(out->version, pkg->versions[static_cast<size_t>(i)]);
  // Selection is not stored per version but found by comparing text with the record's version,
  // which select() rewrites. With versions "1.0" and "2.0", selecting "2.0" makes index 1 report 1
  // and index 0 report 0.
  out->selected = pkg->versions[static_cast<size_t>(i)] == pkg->record.version;
  return 1;
}

// The path is never opened: a successful install only adds a package named after the file, so any
// text will do. Installing the same name twice adds two entries, and find_package() then returns
// the first.
int install(void* c, const char* path) {
  Provider* p = self(c);
  log(p, "install " + str(path));
  if (outcome(p, "install", str(path)) == 0) return 0;
  std::string name = str(path);
  // "/tmp/a.b/cool.pack.zip" gives "cool.pack.zip" here and "cool" after the cut at the first dot.
  // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole
  // text.
  name = name.substr(name.find_last_of("/\\") + 1);
  name = name.substr(0, name.find('.'));
  p->packages.push_back(package(name.c_str(), name.c_str()));
  return 1;
}

// The version is only logged: each package with this id goes, whatever its version. An id that
// matches nothing still returns 1, and features of the package stay in their own list.
int remove(void* c, const char* id, const char* version) {
  Provider* p = self(c);
  log(p, "remove " + str(id) + " " + str(version));
  if (outcome(p, "remove", str(id)) == 0) return 0;
  auto& list = p->packages;
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [id](const Package& pkg) { return std::strcmp(pkg.record.id, id) == 0; }),
      list.end());
  return 1;
}

int enable(void* c, const char* id, int on) {
  Provider* p = self(c);
  log(p, "enable " + str(id) + " " + std::to_string(on));
  Package* pkg = p->find_package(id);
  if (pkg == nullptr || outcome(p, "enable", str(id)) == 0) return 0;
  // Folds any nonzero value to 1.
  pkg->record.enabled = on != 0;
  return 1;
}

// The version is not checked against the package's list. One that is not listed is stored all the
// same, and version_get() then marks none as selected.
int select(void* c, const char* id, const char* version) {
  Provider* p = self(c);
  log(p, "select " + str(id) + " " + str(version));
  Package* pkg = p->find_package(id);
  if (pkg == nullptr || outcome(p, "select", str(id)) == 0) return 0;
  put(pkg->record.version, str(version));
  return 1;
}

int set_option(void* c, const char* id, const char* key, const char* value) {
  Provider* p = self(c);
  log(p, "set_option " + str(id) + " " + str(key) + " " + str(value));
  Package* pkg = p->find_package(id);
  Option* o = pkg != nullptr ? find_option(pkg->options, key) : nullptr;
  // The failure is looked up by option key, not by package id, so "set_option speed" fails that
  // option in whichever package holds it.
  if (o == nullptr || outcome(p, "set_option", str(key)) == 0) return 0;
  put(o->record.value, str(value));
  return 1;
}

// The setters have already applied their changes, so this only records the ROM path and reports
// the outcome. With an empty argument, only a failure set under plain "commit" applies.
int commit(void* c, const char* rom) {
  log(self(c), "commit " + str(rom));
  return outcome(self(c), "commit", "");
}

// The pointer is into error_text and holds only until that string next changes.
const char* error(void* c) {
  return self(c)->error_text.c_str();
}

int feature_count(void* c) {
  log(self(c), "feature_count");
  return static_cast<int>(self(c)->features.size());
}

int feature_get(void* c, int i, TarselLauncherCModFeature* out) {
  Provider* p = self(c);
  log(p, "feature_get " + std::to_string(i));
  std::memset(out, 0, sizeof *out);
  if (i < 0 || i >= static_cast<int>(p->features.size()) ||
      p->fails("feature_get", std::to_string(i)))
    return 0;
  Feature& f = p->features[static_cast<size_t>(i)];
  *out = f.record;
  out->option_count = static_cast<int32_t>(f.options.size());
  return 1;
}

// One spelling serves both the log and the failure keys, so a test writes "feature_enable
// test.pack/feature" to make that one switch fail.
std::string feature_key(const char* package_id, const char* feature_id) {
  return str(package_id) + "/" + str(feature_id);
}

int feature_option_get(void* c, const char* pkg, const char* id, int i,
                       TarselLauncherCModOption* out) {
  Provider* p = self(c);
  log(p, "feature_option_get " + feature_key(pkg, id) + " " + std::to_string(i));
  std::memset(out, 0, sizeof *out);
  Feature* f = p->find_feature(pkg, id);
  if (f == nullptr || i < 0 || i >= static_cast<int>(f->options.size())) return 0;
  *out = f->options[static_cast<size_t>(i)].record;
  return 1;
}

int feature_choice_get(void* c, const char* pkg, const char* id, const char* key, int i,
                       TarselLauncherCModChoice* out) {
  Provider* p = self(c);
  log(p, "feature_choice_get " + feature_key(pkg, id) + " " + str(key) + " " + std::to_string(i));
  Feature* f = p->find_feature(pkg, id);
  if (f == nullptr) {
    // choice_from() does the clearing otherwise, but it is not reached when the feature is
    // unknown.
    std::memset(out, 0, sizeof *out);
    return 0;
  }
  return choice_from(f->options, key, i, out);
}

int feature_enable(void* c, const char* pkg, const char* id, int on) {
  Provider* p = self(c);
  log(p, "feature_enable " + feature_key(pkg, id) + " " + std::to_string(on));
  Feature* f = p->find_feature(pkg, id);
  if (f == nullptr || outcome(p, "feature_enable", feature_key(pkg, id)) == 0) return 0;
  f->record.enabled = on != 0;
  return 1;
}

int feature_set_option(void* c, const char* pkg, const char* id, const char* key,
                       const char* value) {
  Provider* p = self(c);
  log(p, "feature_set_option " + feature_key(pkg, id) + " " + str(key) + " " + str(value));
  Feature* f = p->find_feature(pkg, id);
  Option* o = f != nullptr ? find_option(f->options, key) : nullptr;
  // Unlike feature_enable(), the failure key here is the option key alone, without package and
  // feature.
  if (o == nullptr || outcome(p, "feature_set_option", str(key)) == 0) return 0;
  put(o->record.value, str(value));
  return 1;
}

// The diagnostic, load error and resource reading callbacks do not log, so they add nothing to
// `calls`.
int diagnostic_count(void* c, const char* pkg, const char* id) {
  Feature* f = self(c)->find_feature(pkg, id);
  return f != nullptr ? static_cast<int>(f->diagnostics.size()) : 0;
}

int diagnostic_get(void* c, const char* pkg, const char* id, int i,
                   TarselLauncherCModDiagnostic* out) {
  std::memset(out, 0, sizeof *out);
  Feature* f = self(c)->find_feature(pkg, id);
  if (f == nullptr || i < 0 || i >= static_cast<int>(f->diagnostics.size())) return 0;
  *out = f->diagnostics[static_cast<size_t>(i)];
  return 1;
}

int resource_count(void* c, const char* pkg, const char* id) {
  Feature* f = self(c)->find_feature(pkg, id);
  return f != nullptr ? static_cast<int>(f->resources.size()) : 0;
}

int resource_get(void* c, const char* pkg, const char* id, int i, TarselLauncherCModResource* out) {
  std::memset(out, 0, sizeof *out);
  Feature* f = self(c)->find_feature(pkg, id);
  if (f == nullptr || i < 0 || i >= static_cast<int>(f->resources.size())) return 0;
  *out = f->resources[static_cast<size_t>(i)];
  return 1;
}

int resource_set(void* c, const char* pkg, const char* id, const char* res, const char* path) {
  Provider* p = self(c);
  log(p, "resource_set " + feature_key(pkg, id) + " " + str(res) + " " + str(path));
  Feature* f = p->find_feature(pkg, id);
  // Failures are keyed by the resource id alone, and are checked before the resource itself is
  // searched for.
  if (f == nullptr || outcome(p, "resource_set", str(res)) == 0) return 0;
  for (TarselLauncherCModResource& r : f->resources)
    if (std::strcmp(r.id, res) == 0) {
      put(r.path, str(path));
      return 1;
    }
  return 0;
}

int load_error_count(void* c) {
  return static_cast<int>(self(c)->load_errors.size());
}

int load_error_get(void* c, int i, TarselLauncherCModDiagnostic* out) {
  std::memset(out, 0, sizeof *out);
  Provider* p = self(c);
  if (i < 0 || i >= static_cast<int>(p->load_errors.size())) return 0;
  *out = p->load_errors[static_cast<size_t>(i)];
  return 1;
}

}  // namespace

// The record's version is also the single entry in the version list, so version_get() reports it
// as selected.
Package package(const char* id, const char* name, const char* version) {
  Package p;
  put(p.record.id, id);
  put(p.record.name, name);
  put(p.record.version, version);
  put(p.record.status, "Installed");
  p.record.removable = 1;
  p.versions.push_back(version);
  return p;
}

// The package id doubles as the package name shown with the feature. No package with that id has
// to exist.
Feature feature(const char* package_id, const char* id, const char* name, const char* group,
                int tier) {
  Feature f;
  put(f.record.package_id, package_id);
  put(f.record.id, id);
  put(f.record.name, name);
  put(f.record.package_name, package_id);
  put(f.record.version, "1.0");
  put(f.record.group, group);
  put(f.record.status, "Disabled");
  f.record.maturity = tier;
  return f;
}

Option option(const char* key, const char* label, int type, const char* value, const char* group) {
  Option o;
  put(o.record.id, key);
  put(o.record.label, label);
  put(o.record.value, value);
  put(o.record.group, group);
  o.record.type = type;
  return o;
}

TarselLauncherCModResource resource(const char* id, const char* label, bool required,
                                    const char* kind, const char* patterns) {
  // Value initialization leaves the path empty until resource_set() fills it.
  TarselLauncherCModResource r{};
  put(r.id, id);
  put(r.label, label);
  put(r.kind, kind);
  put(r.patterns, patterns);
  r.required = required;
  return r;
}

TarselLauncherCModDiagnostic diagnostic(int severity, const char* message, const char* code,
                                        const char* other_package, const char* other_feature) {
  TarselLauncherCModDiagnostic d{};
  d.severity = severity;
  put(d.message, message);
  put(d.code, code);
  put(d.other_package, other_package);
  put(d.other_feature, other_feature);
  return d;
}

// The table borrows `this` and the text of archive_extension: the provider must outlive it, stay
// in place and keep that string unchanged. Packages and features added later are still seen, since
// the callbacks read them through the context.
TarselLauncherCModProvider Provider::table() {
  TarselLauncherCModProvider t{};
  t.context = this;
  t.package_count = package_count;
  t.package_get = package_get;
  t.option_get = option_get;
  t.choice_get = choice_get;
  t.version_count = version_count;
  t.version_get = version_get;
  t.install = install;
  t.remove = remove;
  t.enable = enable;
  t.select = select;
  t.set_option = set_option;
  t.commit = commit;
  t.error = error;
  t.feature_count = feature_count;
  t.feature_get = feature_get;
  t.feature_option_get = feature_option_get;
  t.feature_choice_get = feature_choice_get;
  t.feature_enable = feature_enable;
  t.feature_set_option = feature_set_option;
  t.diagnostic_count = diagnostic_count;
  t.diagnostic_get = diagnostic_get;
  t.archive_extension = archive_extension.c_str();
  t.archive_description = "Test mod package";
  t.resource_count = resource_count;
  t.resource_get = resource_get;
  t.resource_set = resource_set;
  t.load_error_count = load_error_count;
  t.load_error_get = load_error_get;
  return t;
}

// Callbacks not set here stay null, including error, install and commit, so a caller must test
// them before use.
TarselLauncherCModProvider Provider::packages_only_table() {
  TarselLauncherCModProvider t{};
  t.context = this;
  t.package_count = package_count;
  t.package_get = package_get;
  t.archive_extension = archive_extension.c_str();
  return t;
}

// Matches by leading text, not whole words: "enable a" finds "enable a 1" and also "enable abc 1".
// Calls come back in the order they were made.
std::vector<std::string> Provider::calls_of(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

// An entry under the bare operation fails it for any argument and wins over one such as "remove
// a", which fails only that argument. Entries are not used up, so the failure repeats until the
// test takes it out.
bool Provider::fails(const std::string& op, const std::string& arg) {
  auto it = failures.find(op);
  if (it == failures.end() && !arg.empty()) it = failures.find(op + " " + arg);
  if (it == failures.end()) return false;
  error_text = it->second;
  return true;
}

// The pointer is into `packages`, so an install or remove can invalidate it. A null id finds
// nothing.
Package* Provider::find_package(const char* id) {
  for (Package& p : packages)
    if (id != nullptr && std::strcmp(p.record.id, id) == 0) return &p;
  return nullptr;
}

// Both ids must match, so two packages may each have a feature with the same id.
Feature* Provider::find_feature(const char* package_id, const char* feature_id) {
  for (Feature& f : features)
    if (package_id != nullptr && feature_id != nullptr &&
        std::strcmp(f.record.package_id, package_id) == 0 &&
        std::strcmp(f.record.id, feature_id) == 0)
      return &f;
  return nullptr;
}

}  // namespace fake_mods
