// Selection validation as a table of catalogue scenarios.
#include <gtest/gtest.h>

#include <functional>

#include "catalog_fixture.h"
#include "mods/selection.h"

namespace {

using namespace mods_fixture;
using velantric::mods::Feature;
using velantric::mods::Package;
using velantric::mods::RequiredAsset;
using velantric::mods::Runtime;
using velantric::mods::validate;

void plugin_p() {}
void plugin_q() {}

Feature make_feature(const std::string& id, bool on, std::vector<std::string> plugins) {
  Feature f;
  f.id = id;
  f.name = id;
  f.default_enabled = on;
  f.plugins = std::move(plugins);
  return f;
}

Package& add_package(Runtime& r, const std::string& id, const std::string& sha1 = kRomSha1) {
  Package& p = r.packages[id]["1.0"];
  p.format_version = 1;
  p.id = id;
  p.version = "1.0";
  p.name = id;
  p.targets.push_back({kGame, sha1});
  return p;
}

RequiredAsset make_asset(const std::string& feature, const std::string& content) {
  RequiredAsset a;
  a.feature = feature;
  a.id = "data";
  a.name = "Data";
  a.sha1 = sha1_of(content);
  a.size = static_cast<int64_t>(content.size());
  a.extensions = {"bin"};
  a.purpose = "Needed for the music.";
  return a;
}

struct Scenario {
  const char* name;
  std::function<void(Runtime&, const fs::path& dir)> arrange;
  bool ok;
  // "package/feature/other package/other feature | code | message"
  std::vector<std::string> diagnostics;
  std::vector<std::string> plugins;  // "plugin <- package/feature"
};

const std::string kContent = "the expected asset bytes";

const Scenario kScenarios[] = {
    {"empty catalogue", [](Runtime&, const fs::path&) {}, true, {}, {}},
    {"default-on feature",
     [](Runtime& r, const fs::path&) {
       add_package(r, "pkg").features.push_back(make_feature("f", true, {"p"}));
     },
     true,
     {},
     {"p <- pkg/f"}},
    {"default-on feature switched off",
     [](Runtime& r, const fs::path&) {
       add_package(r, "pkg").features.push_back(make_feature("f", true, {"p", "missing"}));
       r.selections["pkg"].features["f"] = {false, true, {}};
     },
     true,
     {},
     {}},
    {"other cartridge",
     [](Runtime& r, const fs::path&) {
       Package& p = add_package(r, "pkg", kOtherSha1);
       p.features.push_back(make_feature("f", true, {"p"}));
       p.features.push_back(make_feature("g", true, {"missing"}));
       p.assets.push_back(make_asset("f", kContent));
     },
     false,
     {"pkg/f// | target:game | This feature does not support the selected stock ROM.",
      "pkg/g// | target:game | This feature does not support the selected stock ROM."},
     {}},
    {"two claimants",
     [](Runtime& r, const fs::path&) {
       add_package(r, "a").features.push_back(make_feature("f", true, {"p"}));
       add_package(r, "b").features.push_back(make_feature("g", true, {"p"}));
     },
     false,
     {"b/g/a/f | plugin:p | Two enabled features claim the same trusted plugin.",
      "a/f/b/g | plugin:p | Two enabled features claim the same trusted plugin."},
     {"p <- a/f"}},
    {"one feature naming a plugin twice",
     [](Runtime& r, const fs::path&) {
       add_package(r, "pkg").features.push_back(make_feature("f", true, {"p", "p"}));
     },
     false,
     {"pkg/f/pkg/f | plugin:p | Two enabled features claim the same trusted plugin.",
      "pkg/f/pkg/f | plugin:p | Two enabled features claim the same trusted plugin."},
     {"p <- pkg/f"}},
    {"unregistered plugin",
     [](Runtime& r, const fs::path&) {
       add_package(r, "pkg").features.push_back(make_feature("f", true, {"missing", "q"}));
     },
     false,
     {"pkg/f// | plugin:missing | The executable does not provide this trusted plugin."},
     {"q <- pkg/f"}},
    {"plugins in id order",
     [](Runtime& r, const fs::path&) {
       add_package(r, "a").features.push_back(make_feature("f", true, {"q"}));
       add_package(r, "b").features.push_back(make_feature("g", true, {"p"}));
     },
     true,
     {},
     {"p <- b/g", "q <- a/f"}},
    {"missing asset",
     [](Runtime& r, const fs::path&) {
       Package& p = add_package(r, "pkg");
       p.features.push_back(make_feature("f", true, {}));
       p.assets.push_back(make_asset("f", kContent));
     },
     false,
     {"pkg/f// | asset:data | Required asset 'Data' has not been selected. Needed for the music."},
     {}},
    {"asset of a feature that is off",
     [](Runtime& r, const fs::path&) {
       Package& p = add_package(r, "pkg");
       p.features.push_back(make_feature("f", false, {}));
       p.assets.push_back(make_asset("f", kContent));
     },
     true,
     {},
     {}},
    {"asset chosen and matching",
     [](Runtime& r, const fs::path& dir) {
       Package& p = add_package(r, "pkg");
       p.features.push_back(make_feature("f", true, {}));
       p.assets.push_back(make_asset("f", kContent));
       write_text(dir / "data.bin", kContent);
       r.selections["pkg"].assets["data"] = (dir / "data.bin").string();
     },
     true,
     {},
     {}},
    {"asset chosen but changed since",
     [](Runtime& r, const fs::path& dir) {
       Package& p = add_package(r, "pkg");
       p.features.push_back(make_feature("f", true, {}));
       p.assets.push_back(make_asset("f", kContent));
       r.selections["pkg"].assets["data"] = (dir / "gone.bin").string();
     },
     false,
     {"pkg/f// | asset:data | Required asset 'Data' is unavailable or invalid: Data: file is "
      "missing or is not a regular file."},
     {}},
};

class ModValidate : public CatalogTest {};

std::vector<std::string> described(const velantric::mods::Validation& v) {
  std::vector<std::string> out;
  for (const auto& d : v.diagnostics) {
    out.push_back(d.package + "/" + d.feature + "/" + d.other_package + "/" + d.other_feature +
                  " | " + d.code + " | " + d.message);
  }
  return out;
}

std::vector<std::string> resolved(const velantric::mods::Validation& v) {
  std::vector<std::string> out;
  for (const auto& p : v.plugins) {
    out.push_back(p.plugin_id + " <- " + p.package_id + "/" + p.feature_id);
    EXPECT_NE(p.activate, nullptr);
  }
  return out;
}

TEST_F(ModValidate, Scenarios) {
  ASSERT_EQ(gba_mod_register_activation_plugin("p", plugin_p), 1);
  ASSERT_EQ(gba_mod_register_activation_plugin("q", plugin_q), 1);
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    Runtime r;
    r.game_id = kGame;
    r.rom_sha1 = kRomSha1;
    s.arrange(r, dir_.path());
    const velantric::mods::Validation first = validate(r);
    EXPECT_EQ(first.ok, s.ok);
    EXPECT_EQ(described(first), s.diagnostics);
    EXPECT_EQ(resolved(first), s.plugins);
    // Every feature of every selected version now has its entries; a second
    // run adds nothing and finds the same.
    for (const velantric::mods::FeatureRef& ref : velantric::mods::selected_features(r)) {
      EXPECT_EQ(r.selections.at(ref.package->id).version, ref.package->version);
      EXPECT_EQ(r.selections.at(ref.package->id).features.count(ref.feature->id), 1u);
    }
    const std::string after_first = velantric::mods::format_state(r.selections);
    const size_t entries = r.selections.size();
    const velantric::mods::Validation second = validate(r);
    EXPECT_EQ(r.selections.size(), entries);
    EXPECT_EQ(velantric::mods::format_state(r.selections), after_first);
    EXPECT_EQ(described(second), s.diagnostics);
    EXPECT_EQ(resolved(second), s.plugins);
  }
}

}  // namespace
