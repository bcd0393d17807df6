// The mod list filters of the Mods page and the lobby page.
#include "core/launcher_mod_filters.h"

#include <cstring>

namespace {

// Both callbacks may be null in a provider table, so this must hold before `fetch` or a feature
// count is used.
bool can_scan(const TarselLauncherCModProvider* p) {
  return p != nullptr && p->feature_count != nullptr && p->feature_get != nullptr;
}

// Fetches feature `index` into a zero-filled record; false when the
// provider has none there.
bool fetch(const TarselLauncherCModProvider* p, int index, TarselLauncherCModFeature* out) {
  // Fields the provider leaves unset read as 0, not as data from the feature fetched before.
  std::memset(out, 0, sizeof *out);
  return p->feature_get(p->context, index, out) != 0;
}

}  // namespace

extern "C" int launcher_mod_feature_concealed(const TarselLauncherCModProvider* p,
                                              const TarselLauncherCModFeature* f) {
  return p != nullptr && f != nullptr && f->developer_only != 0 &&
                 p->conceal_developer_features != 0
             ? 1
             : 0;
}

// Not the plain opposite of concealed: a developer-only feature that is disabled is not listed
// even when the provider conceals nothing.
extern "C" int launcher_mod_feature_listed(const TarselLauncherCModProvider* p,
                                           const TarselLauncherCModFeature* f) {
  if (f == nullptr) return 0;
  if (f->developer_only == 0) return 1;
  if (p != nullptr && p->conceal_developer_features != 0) return 0;
  return f->enabled != 0 ? 1 : 0;
}

extern "C" int launcher_mod_package_listed(const TarselLauncherCModProvider* p,
                                           const TarselLauncherCModPackage* package) {
  // Without the conceal flag, or without the means to scan, there is no ground to hide a package,
  // so it is listed.
  if (!can_scan(p) || package == nullptr || p->conceal_developer_features == 0) return 1;
  bool owns_any = false;
  TarselLauncherCModFeature feature;
  const int n = p->feature_count(p->context);
  for (int i = 0; i < n; ++i) {
    if (!fetch(p, i, &feature)) continue;
    // The compare is bounded by the size of the id field, so an id that fills it needs no
    // terminator.
    if (std::strncmp(feature.package_id, package->id, sizeof package->id) != 0) continue;
    // One ordinary feature settles it, whatever else the package owns.
    if (feature.developer_only == 0) return 1;
    owns_any = true;
  }
  // A package owning no features stays listed; one with two developer-only features and nothing
  // else is hidden.
  return owns_any ? 0 : 1;
}

extern "C" int launcher_mod_listed_feature_count(const TarselLauncherCModProvider* p) {
  if (!can_scan(p)) return 0;
  int listed = 0;
  TarselLauncherCModFeature feature;
  // An index the provider cannot deliver is skipped and does not end the count.
  const int n = p->feature_count(p->context);
  for (int i = 0; i < n; ++i)
    if (fetch(p, i, &feature) && launcher_mod_feature_listed(p, &feature) != 0) ++listed;
  return listed;
}
