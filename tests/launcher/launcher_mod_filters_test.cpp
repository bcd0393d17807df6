// Which mod features and packages the launcher lists, over a fake provider.
#include "core/launcher_mod_filters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

// Checks which mod features and packages are listed, using a provider whose C callbacks read from
// a vector. An ordinary feature is listed whether or not it is enabled; a developer-only one must
// be enabled, and the provider must not conceal such features. A package disappears only when the
// provider conceals and the package's features all prove to be developer-only. In doubt a package
// stays: one with no features, or whose features cannot be fetched, is still listed.
struct FakeFeature {
  const char* package;
  int developer_only;
  int enabled;
};

struct FakeProvider {
  std::vector<FakeFeature> features;
  // feature_count still reports the full number while this is set, so the launcher asks for
  // records and each fetch fails.
  bool fetch_fails = false;
  TarselLauncherCModProvider table{};

  explicit FakeProvider(std::vector<FakeFeature> list, int conceal) : features(std::move(list)) {
    // The table points back at this object, so a FakeProvider must not be copied or moved once
    // built: the copy's callbacks would still read the first one.
    table.context = this;
    table.conceal_developer_features = conceal;
    // Lambdas without captures convert to plain function pointers, so they reach the object
    // through the context argument.
    table.feature_count = [](void* c) { return static_cast<int>(self(c).features.size()); };
    table.feature_get = [](void* c, int i, TarselLauncherCModFeature* out) {
      const FakeProvider& p = self(c);
      // A record the launcher did not clear would show up here.
      if (out->enabled != 0 || out->package_id[0] != '\0') return 0;
      if (p.fetch_fails || i < 0 || i >= static_cast<int>(p.features.size())) return 0;
      std::snprintf(out->package_id, sizeof out->package_id, "%s", p.features[i].package);
      out->developer_only = p.features[i].developer_only;
      out->enabled = p.features[i].enabled;
      return 1;
    };
  }
  static const FakeProvider& self(void* c) { return *static_cast<FakeProvider*>(c); }
};

TarselLauncherCModFeature feature(int developer_only, int enabled) {
  TarselLauncherCModFeature f{};
  f.developer_only = developer_only;
  f.enabled = enabled;
  return f;
}

TarselLauncherCModPackage package(const char* id) {
  TarselLauncherCModPackage p{};
  std::snprintf(p.id, sizeof p.id, "%s", id);
  return p;
}

}  // namespace

TEST(launcher_mod_filters, FeatureListedAndConcealed) {
  // The vectors stay empty because the single-feature checks are handed their record directly and
  // need only the provider's conceal setting.
  FakeProvider shows({}, 0);
  FakeProvider conceals({}, 1);
  struct Case {
    const TarselLauncherCModProvider* provider;
    int developer_only;
    int enabled;
    int listed;
    int concealed;
  };
  // Concealed is not the opposite of listed: a disabled developer-only feature under a showing
  // provider is neither. A null provider acts like one that shows.
  const Case cases[] = {
      {&shows.table, 1, 0, 0, 0},    {&conceals.table, 1, 0, 0, 1}, {nullptr, 1, 0, 0, 0},
      {&shows.table, 1, 1, 1, 0},    {&conceals.table, 1, 1, 0, 1}, {nullptr, 1, 1, 1, 0},
      {&conceals.table, 0, 0, 1, 0}, {&shows.table, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    const TarselLauncherCModFeature f = feature(c.developer_only, c.enabled);
    EXPECT_EQ(launcher_mod_feature_listed(c.provider, &f), c.listed)
        << c.developer_only << c.enabled << (c.provider == &conceals.table);
    EXPECT_EQ(launcher_mod_feature_concealed(c.provider, &f), c.concealed)
        << c.developer_only << c.enabled << (c.provider == &conceals.table);
  }
  EXPECT_EQ(launcher_mod_feature_listed(&shows.table, nullptr), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(&conceals.table, nullptr), 0);
}

TEST(launcher_mod_filters, PackageListedAndCount) {
  // The disabled ordinary feature is enough to keep "mixed" listed. If ids were compared by
  // prefix, the ordinary feature of "devtools-extra" would count for "devtools" and wrongly keep
  // it.
  const std::vector<FakeFeature> features = {
      {"mixed", 1, 1},          {"mixed", 0, 0},    {"mixed", 1, 0},  // one ordinary feature
      {"devtools", 1, 1},       {"devtools", 1, 0}, {"devtools", 1, 1},
      {"devtools-extra", 0, 1},  // a longer id is another package
  };
  FakeProvider conceals(features, 1);
  FakeProvider shows(features, 0);
  struct Case {
    const TarselLauncherCModProvider* provider;
    const char* package;
    int listed;
  };
  const Case cases[] = {
      {&conceals.table, "mixed", 1},
      {&conceals.table, "devtools", 0},
      {&conceals.table, "no-features", 1},
      {&shows.table, "devtools", 1},
      {nullptr, "devtools", 1},
  };
  for (const Case& c : cases) {
    const TarselLauncherCModPackage p = package(c.package);
    EXPECT_EQ(launcher_mod_package_listed(c.provider, &p), c.listed) << c.package;
  }
  // A null package counts as listed, unlike a null feature.
  EXPECT_EQ(launcher_mod_package_listed(&conceals.table, nullptr), 1);
  // Concealing: only the two ordinary features; showing: those and the
  // three enabled developer-only ones.
  EXPECT_EQ(launcher_mod_listed_feature_count(&conceals.table), 2);
  EXPECT_EQ(launcher_mod_listed_feature_count(&shows.table), 5);
  EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);

  // With no record to read, nothing proves that devtools is developer-only, so it is listed again.
  // The count takes in only features it could fetch and falls to 0.
  conceals.fetch_fails = true;
  const TarselLauncherCModPackage devtools = package("devtools");
  EXPECT_EQ(launcher_mod_package_listed(&conceals.table, &devtools), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&conceals.table), 0);
  // Fetching is switched back on so that the null function pointer alone causes the next two
  // results.
  conceals.fetch_fails = false;
  conceals.table.feature_get = nullptr;
  EXPECT_EQ(launcher_mod_package_listed(&conceals.table, &devtools), 1);
  EXPECT_EQ(launcher_mod_listed_feature_count(&conceals.table), 0);
}
