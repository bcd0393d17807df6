// The package scan over temporary mods folders.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include <map>

#include "mods/selection.h"

namespace {

using namespace mods_fixture;
using velantric::mods::Runtime;
using velantric::mods::scan;

// Lays out package folders on disk, runs scan() on a Runtime that holds little more than the root,
// and compares the packages, the load errors and the error text. record() supplies that Runtime,
// and listed() flattens its nested maps into "id@version" strings, so the expected lists pin the
// order too. A successful scan replaces what the record held before, which some tests check by
// scanning the same Runtime twice. A folder without a regular manifest file is passed over, while
// a manifest that cannot be accepted fails the scan.
class ModScan : public CatalogTest {
 protected:
  // The game id and ROM digest stay unset; the scans here list packages without them.
  Runtime record() const {
    Runtime r;
    r.root = root();
    return r;
  }
  static std::vector<std::string> listed(const Runtime& r) {
    std::vector<std::string> out;
    for (const auto& [id, versions] : r.packages) {
      for (const auto& [version, package] : versions) out.push_back(id + "@" + version);
    }
    return out;
  }
};

TEST_F(ModScan, CreatesAMissingRootAndItsPackagesFolder) {
  Runtime r = record();
  // An entry with no folder behind it, so the empty result below shows that the scan cleared the
  // record and did not merely find nothing to add.
  r.packages["stale"]["1"];
  std::string error;
  ASSERT_TRUE(scan(r, &error)) << error;
  EXPECT_TRUE(fs::is_directory(root() / "packages"));
  EXPECT_TRUE(r.packages.empty());
}

TEST_F(ModScan, PassesOverStrayFilesAndFoldersWithoutARegularManifest) {
  install("good", "1.0", manifest("good", "1.0", feature("f", false, {})));
  write_text(root() / "packages" / "readme.txt", "not a package");
  write_text(root() / "packages" / "good" / "notes.txt", "not a version");
  fs::create_directories(root() / "packages" / "good" / "2.0-unfinished");
  // Makes a directory named manifest.toml, so a scan that checked only whether the name exists
  // would try to read it.
  fs::create_directories(root() / "packages" / "good" / "3.0" / "manifest.toml");
  Runtime r = record();
  std::string error;
  ASSERT_TRUE(scan(r, &error)) << error;
  EXPECT_EQ(listed(r), std::vector<std::string>{"good@1.0"});
  // The stored directory is the version folder, not the package folder above it or the manifest
  // inside it.
  EXPECT_EQ(r.packages["good"]["1.0"].directory, root() / "packages" / "good" / "1.0");
}

TEST_F(ModScan, AFolderNameOtherThanTheManifestsNamesTheManifest) {
  struct Case {
    const char* folder_id;
    const char* folder_version;
  };
  for (const Case c : {Case{"other", "1.0"}, Case{"pkg", "1.1"}}) {
    SCOPED_TRACE(std::string(c.folder_id) + "/" + c.folder_version);
    // Clears the folder left by the case before, whose mismatch would otherwise fail this scan as
    // well.
    fs::remove_all(root());
    install(c.folder_id, c.folder_version, manifest("pkg", "1.0", feature("f", false, {})));
    Runtime r = record();
    std::string error;
    EXPECT_FALSE(scan(r, &error));
    const fs::path path = root() / "packages" / c.folder_id / c.folder_version / "manifest.toml";
    // Each case differs from the manifest in one part only: other/1.0 is wrong in its id, pkg/1.1
    // in its version.
    const std::string field = std::string(c.folder_id) == "pkg" ? "version" : "id";
    EXPECT_EQ(error, "package directory does not match manifest: " + path.string() +
                         " (field '" + field + "')");
  }
}

TEST_F(ModScan, OrdersVersionsAsTextAndFollowsLinkedFolders) {
  install("pkg", "1.9", manifest("pkg", "1.9", feature("f", false, {})));
  install("pkg", "1.10", manifest("pkg", "1.10", feature("f", false, {})));
  const fs::path elsewhere = dir_.path() / "elsewhere" / "linked";
  write_text(elsewhere / "2.0" / "manifest.toml",
             manifest("linked", "2.0", feature("f", false, {})));
  // The link stands in for the package folder itself, and its name has to match the manifest's id
  // as a real folder's would.
  fs::create_directory_symlink(elsewhere, root() / "packages" / "linked");
  Runtime r = record();
  std::string error;
  ASSERT_TRUE(scan(r, &error)) << error;
  // "1.10" comes before "1.9" because '1' sorts before '9' at the third character.
  EXPECT_EQ(listed(r), (std::vector<std::string>{"linked@2.0", "pkg@1.10", "pkg@1.9"}));
}

TEST_F(ModScan, ARescanForgetsADeletedPackage) {
  install("a", "1", manifest("a", "1", feature("f", false, {})));
  install("b", "1", manifest("b", "1", feature("f", false, {})));
  Runtime r = record();
  // Passes null for the error text, which a scan that succeeds has to accept.
  ASSERT_TRUE(scan(r, nullptr));
  ASSERT_EQ(listed(r).size(), 2u);
  fs::remove_all(root() / "packages" / "a");
  ASSERT_TRUE(scan(r, nullptr));
  EXPECT_EQ(listed(r), std::vector<std::string>{"b@1"});
}

TEST_F(ModScan, ABrokenManifestFailsTheScanWithItsMessageFileAndLine) {
  install("pkg", "1", "format_version = 1\n[table]\n");
  Runtime r = record();
  std::string error;
  EXPECT_FALSE(scan(r, &error));
  const fs::path path = root() / "packages" / "pkg" / "1" / "manifest.toml";
  // The line number appears twice: once inside the message and once in the part that follows the
  // path.
  EXPECT_EQ(error, "invalid manifest line 2: " + path.string() + " (line 2)");
}

// Every broken version folder is listed with its manifest and field, good
// ones beside them included in nothing: the scan still fails as a whole.
TEST_F(ModScan, ListsEveryBrokenFolderBesideGoodOnes) {
  install("good", "1.0", manifest("good", "1.0", feature("f", false, {})));
  std::string no_id = manifest("noid", "1", feature("f", false, {}));
  no_id.replace(no_id.find("id = \"noid\""), std::string("id = \"noid\"").size(), "");
  install("noid", "1", no_id);
  // The unknown key stands on the third line, which is the number the expected message gives.
  install("badkey", "2", "format_version = 1\nid = \"badkey\"\ncolour = \"red\"\n");
  install("zgood", "1.0", manifest("zgood", "1.0", feature("f", false, {})));
  Runtime r = record();
  std::string error;
  EXPECT_FALSE(scan(r, &error));
  const fs::path packages = root() / "packages";
  // Keyed by folder so that the comparison does not depend on the order in which the scan reports
  // them.
  const std::map<fs::path, std::string> expected = {
      {packages / "noid" / "1",
       "manifest is missing required package fields: " +
           (packages / "noid" / "1" / "manifest.toml").string() + " (field 'id' is missing)"},
      {packages / "badkey" / "2",
       "invalid or unsupported manifest field 'colour' on line 3: " +
           (packages / "badkey" / "2" / "manifest.toml").string() + " (line 3, field 'colour')"},
  };
  std::map<fs::path, std::string> seen;
  for (const velantric::mods::LoadError& e : r.load_errors) seen[e.folder] = e.message;
  EXPECT_EQ(seen, expected);
  ASSERT_FALSE(r.load_errors.empty());
  // The single error text is that of the first listed folder, whichever one the scan met first.
  EXPECT_EQ(error, r.load_errors.front().message);
  // A rescan after the fix lists nothing and stores every package.
  fs::remove_all(packages / "noid");
  // Both broken folders have to go, since either one alone would still fail the scan.
  fs::remove_all(packages / "badkey");
  ASSERT_TRUE(scan(r, &error)) << error;
  EXPECT_TRUE(r.load_errors.empty());
  EXPECT_EQ(listed(r), (std::vector<std::string>{"good@1.0", "zgood@1.0"}));
}

}  // namespace
