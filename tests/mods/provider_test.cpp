// The launcher's mod operations over a real mods folder: what the flat
// records say, which edits are refused and why, and that removal never
// deletes anything outside the installed packages.
#include "core/tarsel_launcher_mod_provider.h"

#include <gtest/gtest.h>

#include <cstring>

#include "catalog_fixture.h"
#include "mods/mod_runtime.h"
#include "zip_writer.h"

namespace {

using namespace mods_fixture;
using velantric::mods::runtime;

// Writes package folders into a temporary mods folder, loads them, and then drives the launcher's
// function table much as a launcher would, checking the returned records, the error text and the
// files on disk. The fixture's small readers turn calls with an out-parameter into returned
// records. The catalogue sits behind runtime(), outside the fixture, so a test that lists anything
// first loads its own folder through initialise() or mod_runtime_initialize(). Loading again reads
// the folder afresh, which is how a repaired package comes back.
const std::string kLevel =
    "[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
    "default = 5\nmin = 0\nmax = 10\n\n"
    "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
    "default = \"a\"\n\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n\n"
    "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n\n";

// Both options of kLevel belong to "main", which starts on. "broken" starts off and names a plugin
// that nothing provides, so switching it on yields a finding while "main" stays unaffected. The
// range of "level" is 0 to 10 with default 5, which makes 7 an accepted edit and 11 a refused one.
std::string one_package(const std::string& id, const std::string& version) {
  return manifest(id, version,
                  feature("main", true, {}) + feature("broken", false, {"nobody.plugin"}) + kLevel);
}

// The readers check with EXPECT, so a failed call marks the test as failed but still hands back a
// record for the comparisons that follow.
class ModProvider : public CatalogTest {
 protected:
  // Asks for the table on each use, so no test keeps a pointer to it across a second load.
  const TarselLauncherCModProvider& p() const { return *velantric::mod_runtime_launcher_provider(); }

  // Returns void because ASSERT_TRUE needs a void function. The assertion leaves only this helper,
  // so after a failed load the calling test is marked as failed and runs on.
  void initialise() {
    std::string error;
    ASSERT_TRUE(velantric::mod_runtime_initialize(root(), kGame, kRomSha1, &error)) << error;
  }

  TarselLauncherCModPackage package(int index) const {
    TarselLauncherCModPackage out;
    // Filled with a pattern instead of zeros so that a field package_get() leaves unwritten shows
    // up. Over zeroed memory, an untouched author_link_count or source_url would pass the checks
    // for 0 and an empty string by accident.
    std::memset(&out, 0x55, sizeof out);
    EXPECT_EQ(p().package_get(nullptr, index, &out), 1);
    return out;
  }

  // The index counts within the one package, in text order of its versions: with 1.2 and 1.10
  // installed, index 0 is 1.10.
  TarselLauncherCModVersion version(const char* id, int index) const {
    TarselLauncherCModVersion out{};
    EXPECT_EQ(p().version_get(nullptr, id, index, &out), 1);
    return out;
  }

  // The feature record with that package and feature id.
  TarselLauncherCModFeature feature_record(const std::string& package_id, const std::string& id) const {
    TarselLauncherCModFeature out{};
    // The feature list is flat across all packages, so both ids have to match. On a miss the test
    // is marked as failed and the record returned is the last one read, not an empty one.
    for (int i = 0; i < p().feature_count(nullptr); ++i) {
      EXPECT_EQ(p().feature_get(nullptr, i, &out), 1);
      if (package_id == out.package_id && id == out.id) return out;
    }
    ADD_FAILURE() << "no feature " << package_id << "/" << id;
    return out;
  }

  std::string option_value(const char* id) const {
    TarselLauncherCModOption out{};
    // Any answer other than 1 ends the walk, so the first index past the last option stops it
    // without a separate count.
    for (int i = 0; p().feature_option_get(nullptr, "p.one", "main", i, &out) == 1; ++i) {
      if (std::string(out.id) == id) return out.value;
    }
    return "<missing>";
  }
};

TEST_F(ModProvider, RecordLayoutsAreFixed) {
  // The header pins every size; these are the offsets a separately built
  // launcher relies on most.
  EXPECT_EQ(offsetof(TarselLauncherCModPackage, author_links), 352u);
  EXPECT_EQ(offsetof(TarselLauncherCModFeature, enabled), 4388u);
  EXPECT_EQ(offsetof(TarselLauncherCModOption, min), 1096u);
  EXPECT_EQ(offsetof(TarselLauncherCModProvider, archive_extension), 22 * sizeof(void*));
  // Written in pointer sizes so that the check holds for each pointer width. With 8-byte pointers
  // the total is 33 * 8 + 2 * 4 = 272 bytes and archive_extension lies at 176.
  EXPECT_EQ(sizeof(TarselLauncherCModProvider), 33 * sizeof(void*) + 2 * sizeof(int32_t));
}

// One long sequence over a single catalogue: each block starts from the features, options and
// selection the previous block left, so moving a step can change what later ones see.
TEST_F(ModProvider, ManagesTheCatalogueInMemory) {
  install("p.one", "1.2", one_package("p.one", "1.2"));
  install("p.one", "1.10", one_package("p.one", "1.10"));
  // Longer than the record's version field can show. The listing is expected to carry the first 31
  // characters, which leaves room for the terminating zero, while the folder keeps all 40.
  const std::string long_version(40, 'v');
  install("r.long", long_version, manifest("r.long", long_version, feature("main", false, {})));
  initialise();
  EXPECT_STREQ(p().archive_extension, ".gbamod");
  EXPECT_STREQ(p().archive_description, "GBA mod package");
  EXPECT_EQ(p().has_preparation, 0);
  EXPECT_EQ(p().prepare, nullptr);

  // Packages are counted by id, so the three installed folders make two entries: p.one and r.long.
  ASSERT_EQ(p().package_count(nullptr), 2);
  TarselLauncherCModPackage record = package(0);
  EXPECT_STREQ(record.id, "p.one");
  EXPECT_STREQ(record.version, "1.2");  // sorts after "1.10" as text
  EXPECT_STREQ(record.status, "Enabled");
  EXPECT_EQ(record.enabled, 1);
  EXPECT_EQ(record.option_count, 2);
  // The package record says removable although its selected version, as the version records below
  // show, is not while "main" is on.
  EXPECT_EQ(record.removable, 1);
  EXPECT_EQ(record.needs_attention, 0);
  EXPECT_EQ(record.author_link_count, 0);
  EXPECT_EQ(record.source_url[0], '\0');
  EXPECT_EQ(std::string(package(1).version), long_version.substr(0, 31));

  ASSERT_EQ(p().version_count(nullptr, "p.one"), 2);
  // "1.10" sorts before "1.2" because the third character decides, '1' against '2'. The last in
  // that order is the one selected when nobody has chosen.
  EXPECT_STREQ(version("p.one", 0).version, "1.10");
  EXPECT_EQ(version("p.one", 0).selected, 0);
  EXPECT_EQ(version("p.one", 0).removable, 1);
  EXPECT_STREQ(version("p.one", 1).version, "1.2");
  EXPECT_EQ(version("p.one", 1).selected, 1);
  // Being selected is not enough to block removal; the same version becomes removable below once
  // "main" is off.
  EXPECT_EQ(version("p.one", 1).removable, 0);

  // The version in use cannot go while a feature is on.
  EXPECT_EQ(p().remove(nullptr, "p.one", "1.2"), 0);
  EXPECT_STREQ(p().error(nullptr),
               "Disable this package's features before removing it. Still on: main (main).");
  EXPECT_TRUE(fs::exists(root() / "packages" / "p.one" / "1.2"));
  EXPECT_EQ(p().enable(nullptr, "p.one", 0), 1);
  // A call that succeeds clears the text of the refusal before it.
  EXPECT_STREQ(p().error(nullptr), "");
  EXPECT_STREQ(package(0).status, "Installed");
  EXPECT_EQ(version("p.one", 1).removable, 1);

  // A finding about one feature marks the package and that feature only.
  EXPECT_EQ(p().feature_enable(nullptr, "p.one", "broken", 1), 1);
  ASSERT_EQ(p().diagnostic_count(nullptr, "p.one", "broken"), 1);
  EXPECT_EQ(p().diagnostic_count(nullptr, "p.one", "main"), 0);
  EXPECT_STREQ(package(0).status, "Needs attention");
  EXPECT_STREQ(feature_record("p.one", "broken").status, "Needs attention");
  EXPECT_STREQ(feature_record("p.one", "main").status, "Disabled");
  TarselLauncherCModDiagnostic diagnostic{};
  // With one finding the only valid index is 0, so index 1 is already past the end.
  EXPECT_EQ(p().diagnostic_get(nullptr, "p.one", "broken", 1, &diagnostic), 0);
  ASSERT_EQ(p().diagnostic_get(nullptr, "p.one", "broken", 0, &diagnostic), 1);
  EXPECT_EQ(diagnostic.severity, 2);
  // Compared with the runtime's own finding, so the test does not fix the wording of the code. It
  // relies on this being the first finding in the validation result.
  EXPECT_STREQ(diagnostic.code, runtime().validation.diagnostics[0].code.c_str());
  EXPECT_NE(diagnostic.message[0], '\0');
  EXPECT_EQ(p().feature_enable(nullptr, "p.one", "broken", 0), 1);
  // "main" has to be on again for the last removal to show that running features hold back only
  // the selected version.
  EXPECT_EQ(p().feature_enable(nullptr, "p.one", "main", 1), 1);
  EXPECT_STREQ(feature_record("p.one", "main").status, "Enabled");

  // Options live on features only.
  EXPECT_EQ(p().set_option(nullptr, "p.one", "level", "3"), 0);
  EXPECT_STREQ(p().error(nullptr), "Package-level options are not used; edit the feature.");
  TarselLauncherCModOption option{};
  EXPECT_EQ(p().option_get(nullptr, "p.one", 0, &option), 0);
  EXPECT_EQ(p().feature_set_option(nullptr, "p.one", "main", "level", "11"), 0);
  EXPECT_NE(p().error(nullptr)[0], '\0');
  // 11 is one above the maximum, so the refused edit must leave the default in place instead of
  // clamping it to 10.
  EXPECT_EQ(option_value("level"), "5");
  EXPECT_EQ(p().feature_set_option(nullptr, "p.one", "main", "level", "7"), 1);
  EXPECT_EQ(option_value("level"), "7");
  // Options keep the order of the manifest, so index 1 is "mode" with its choices "a" and "b", and
  // index 2 is past the end for the options and the choices alike.
  ASSERT_EQ(p().feature_option_get(nullptr, "p.one", "main", 1, &option), 1);
  EXPECT_EQ(option.type, TARSEL_MOD_OPTION_CHOICE);
  EXPECT_EQ(option.choice_count, 2);
  TarselLauncherCModChoice choice{};
  ASSERT_EQ(p().feature_choice_get(nullptr, "p.one", "main", "mode", 1, &choice), 1);
  EXPECT_STREQ(choice.value, "b");
  EXPECT_EQ(p().feature_choice_get(nullptr, "p.one", "main", "mode", 2, &choice), 0);
  EXPECT_EQ(p().feature_option_get(nullptr, "p.one", "main", 2, &option), 0);

  // Choosing a version changes what is listed, not the state file.
  const bool had_state = fs::exists(root() / "state.toml");
  const std::string state = had_state ? read_text(root() / "state.toml") : "";
  EXPECT_EQ(p().select(nullptr, "p.one", "9.9"), 0);
  EXPECT_STREQ(p().error(nullptr), "Unknown package version.");
  EXPECT_EQ(p().select(nullptr, "p.one", "1.10"), 1);
  EXPECT_STREQ(package(0).version, "1.10");
  // The feature records follow the selected version too, not just the package record.
  EXPECT_STREQ(feature_record("p.one", "main").version, "1.10");
  EXPECT_EQ(fs::exists(root() / "state.toml"), had_state);
  if (had_state) {
    EXPECT_EQ(read_text(root() / "state.toml"), state);
  }

  // The other version may go while this one's features are on.
  EXPECT_EQ(p().remove(nullptr, "p.one", "1.2"), 1);
  EXPECT_FALSE(fs::exists(root() / "packages" / "p.one" / "1.2"));
  EXPECT_EQ(p().version_count(nullptr, "p.one"), 1);

  // An install selects the new version; a repeated one changes nothing.
  const fs::path archive =
      file("new.gbamod", zip_writer::build({zip_writer::Entry{"manifest.toml", one_package("p.one", "0.5")}}));
  ASSERT_EQ(p().install(nullptr, archive.c_str()), 1) << p().error(nullptr);
  // "0.5" sorts before "1.10", so seeing it here proves that the install selected it; the rule of
  // taking the last version would have given 1.10.
  EXPECT_STREQ(package(0).version, "0.5");
  // Going back to 1.10 first lets the last check tell whether a refused install moves the
  // selection to the version in the archive.
  EXPECT_EQ(p().select(nullptr, "p.one", "1.10"), 1);
  EXPECT_EQ(p().install(nullptr, archive.c_str()), 0);
  EXPECT_STREQ(p().error(nullptr), "p.one 0.5 is already installed");
  EXPECT_STREQ(package(0).version, "1.10");
}

TEST_F(ModProvider, AnEmptyCatalogueListsNothing) {
  initialise();
  TarselLauncherCModPackage package_out{};
  TarselLauncherCModVersion version_out{};
  TarselLauncherCModFeature feature_out{};
  TarselLauncherCModOption option_out{};
  TarselLauncherCModChoice choice_out{};
  TarselLauncherCModDiagnostic diagnostic_out{};
  EXPECT_EQ(p().package_count(nullptr), 0);
  EXPECT_EQ(p().feature_count(nullptr), 0);
  // In an empty list all three are out of range: one below the start, the first position, and one
  // beyond it.
  for (int index : {-1, 0, 1}) {
    EXPECT_EQ(p().package_get(nullptr, index, &package_out), 0);
    EXPECT_EQ(p().version_get(nullptr, "p.one", index, &version_out), 0);
    EXPECT_EQ(p().feature_get(nullptr, index, &feature_out), 0);
    EXPECT_EQ(p().feature_option_get(nullptr, "p.one", "main", index, &option_out), 0);
    EXPECT_EQ(p().feature_choice_get(nullptr, "p.one", "main", "mode", index, &choice_out), 0);
    EXPECT_EQ(p().diagnostic_get(nullptr, "p.one", "main", index, &diagnostic_out), 0);
    EXPECT_EQ(p().choice_get(nullptr, "p.one", "mode", index, &choice_out), 0);
  }
  EXPECT_EQ(p().version_count(nullptr, "p.one"), 0);
  EXPECT_EQ(p().version_count(nullptr, nullptr), 0);
  EXPECT_EQ(p().diagnostic_count(nullptr, "p.one", "main"), 0);
  EXPECT_EQ(p().enable(nullptr, "p.one", 1), 0);
  EXPECT_EQ(p().enable(nullptr, nullptr, 1), 0);
  EXPECT_EQ(p().feature_enable(nullptr, "p.one", "main", 1), 0);
  EXPECT_EQ(p().feature_set_option(nullptr, "p.one", "main", "level", "1"), 0);
  EXPECT_EQ(p().install(nullptr, nullptr), 0);
  EXPECT_EQ(p().package_get(nullptr, 0, nullptr), 0);
  // The text is empty after this run of refusals, so a result of 0 does not by itself promise a
  // message.
  EXPECT_STREQ(p().error(nullptr), "");
}

// A broken package fails the whole catalogue; the launcher still gets the
// table, which lists the broken folder with its manifest and field and
// offers nothing else until the folder is fixed.
TEST_F(ModProvider, ABrokenPackageBesideGoodOnesIsListed) {
  install("p.one", "1.0", one_package("p.one", "1.0"));
  std::string no_id = one_package("p.two", "1.0");
  // Cuts one line out of a valid manifest so that the missing id is its only defect. If the helper
  // ever spells that line differently, find() misses and replace() throws instead of letting an
  // intact manifest through.
  no_id.replace(no_id.find("id = \"p.two\"\n"), std::string("id = \"p.two\"\n").size(), "");
  install("p.two", "1.0", no_id);
  std::string error;
  // Called directly because initialise() asserts success.
  EXPECT_FALSE(velantric::mod_runtime_initialize(root(), kGame, kRomSha1, &error));
  const fs::path folder = root() / "packages" / "p.two" / "1.0";
  const std::string expected = "manifest is missing required package fields: " +
                               (folder / "manifest.toml").string() + " (field 'id' is missing)";
  EXPECT_EQ(error, expected);
  EXPECT_EQ(velantric::mod_runtime_load_error_count(), 1u);
  ASSERT_EQ(p().load_error_count(nullptr), 1);
  TarselLauncherCModDiagnostic d{};
  EXPECT_EQ(p().load_error_get(nullptr, 1, &d), 0);
  EXPECT_EQ(p().load_error_get(nullptr, -1, &d), 0);
  ASSERT_EQ(p().load_error_get(nullptr, 0, &d), 1);
  EXPECT_EQ(d.message, expected);
  // A load error reuses the diagnostic record: its code field carries the path of the broken
  // folder, and the message names the manifest and the field.
  EXPECT_EQ(d.code, folder.string());
  EXPECT_EQ(p().package_count(nullptr), 0);
  EXPECT_EQ(p().feature_count(nullptr), 0);

  // Repairs the file in place and loads again in the same process, so errors kept from the first
  // load would show in the count.
  write_text(folder / "manifest.toml", one_package("p.two", "1.0"));
  initialise();
  EXPECT_EQ(p().load_error_count(nullptr), 0);
  EXPECT_EQ(p().package_count(nullptr), 2);
}

TEST_F(ModProvider, RemovingTheLastVersionRemovesThePackageFolder) {
  // "main" starts off in both versions, so no running feature holds back either removal, not even
  // that of the selected 2.0.
  install("p.one", "1.0", manifest("p.one", "1.0", feature("main", false, {})));
  install("p.one", "2.0", manifest("p.one", "2.0", feature("main", false, {})));
  initialise();
  EXPECT_EQ(p().remove(nullptr, "p.one", "1.0"), 1) << p().error(nullptr);
  EXPECT_TRUE(fs::is_directory(root() / "packages" / "p.one" / "2.0"));
  EXPECT_EQ(p().remove(nullptr, "p.one", "2.0"), 1) << p().error(nullptr);
  EXPECT_FALSE(fs::exists(root() / "packages" / "p.one"));
  // The clean-up after the last version stops at the package's own folder; the shared parent
  // stays.
  EXPECT_TRUE(fs::is_directory(root() / "packages"));
  EXPECT_EQ(p().package_count(nullptr), 0);
}

TEST_F(ModProvider, RemoveDeletesOnlyInstalledVersionFolders) {
  const fs::path outside = dir_.path() / "outside";
  write_text(outside / "sentinel", "keep");
  // The outside folder holds a valid manifest so that the link made below is listed as a real
  // package.
  write_text(outside / "1.0" / "manifest.toml", manifest("s.link", "1.0", feature("main", false, {})));
  install("p.one", "1.0", manifest("p.one", "1.0", feature("main", false, {})));
  fs::create_directory_symlink(outside, root() / "packages" / "s.link");
  initialise();
  // Confirms that the scan followed the link. Without this, the refusal for s.link below could
  // simply mean that the package is unknown.
  ASSERT_EQ(p().version_count(nullptr, "s.link"), 1);

  const std::string absolute = outside.string();
  // The cases climb out through the id, the version or both, use an absolute id, leave the version
  // empty, name something not installed, or go through the link. An absolute id matters because
  // joining it to a path with fs::path drops everything to its left, so it would name the outside
  // folder itself.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..", "outside"}, {"..", "../outside"}, {"..", ".."},          {absolute, ""},       {absolute, "1.0"},
      {"p.one/..", ".."}, {"p.one", "../../outside"}, {"p.one", "9.9"}, {"p.one", ""},
      {"s.link", "1.0"},  {"unknown", "1.0"},
  };
  for (const auto& [id, version] : cases) {
    SCOPED_TRACE(id + " " + version);
    EXPECT_EQ(p().remove(nullptr, id.c_str(), version.c_str()), 0);
    EXPECT_STREQ(p().error(nullptr), "Cannot remove package version.");
    EXPECT_EQ(read_text(outside / "sentinel"), "keep");
    EXPECT_TRUE(fs::exists(outside / "1.0" / "manifest.toml"));
    // Checked after each case as well, since an empty version joined to "p.one" would name the
    // whole package folder.
    EXPECT_TRUE(fs::exists(root() / "packages" / "p.one" / "1.0" / "manifest.toml"));
  }
  // An ordinary removal still works, so the refusals above come from the names given and not from
  // removal failing altogether.
  EXPECT_EQ(p().remove(nullptr, "p.one", "1.0"), 1);
  EXPECT_FALSE(fs::exists(root() / "packages" / "p.one" / "1.0"));
  EXPECT_EQ(read_text(outside / "sentinel"), "keep");
}

}  // namespace
