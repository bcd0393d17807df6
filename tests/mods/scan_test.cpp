// The package scan over temporary mods folders.
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "mods/selection.h"

namespace {

using namespace mods_fixture;
using velantric::mods::Runtime;
using velantric::mods::scan;

class ModScan : public CatalogTest {
 protected:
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
  fs::create_directories(root() / "packages" / "good" / "3.0" / "manifest.toml");
  Runtime r = record();
  std::string error;
  ASSERT_TRUE(scan(r, &error)) << error;
  EXPECT_EQ(listed(r), std::vector<std::string>{"good@1.0"});
  EXPECT_EQ(r.packages["good"]["1.0"].directory, root() / "packages" / "good" / "1.0");
}

TEST_F(ModScan, AFolderNameOtherThanTheManifestsNamesTheManifest) {
  struct Case {
    const char* folder_id;
    const char* folder_version;
  };
  for (const Case c : {Case{"other", "1.0"}, Case{"pkg", "1.1"}}) {
    SCOPED_TRACE(std::string(c.folder_id) + "/" + c.folder_version);
    fs::remove_all(root());
    install(c.folder_id, c.folder_version, manifest("pkg", "1.0", feature("f", false, {})));
    Runtime r = record();
    std::string error;
    EXPECT_FALSE(scan(r, &error));
    const fs::path path = root() / "packages" / c.folder_id / c.folder_version / "manifest.toml";
    EXPECT_EQ(error, "package directory does not match manifest: " + path.string());
  }
}

TEST_F(ModScan, OrdersVersionsAsTextAndFollowsLinkedFolders) {
  install("pkg", "1.9", manifest("pkg", "1.9", feature("f", false, {})));
  install("pkg", "1.10", manifest("pkg", "1.10", feature("f", false, {})));
  const fs::path elsewhere = dir_.path() / "elsewhere" / "linked";
  write_text(elsewhere / "2.0" / "manifest.toml",
             manifest("linked", "2.0", feature("f", false, {})));
  fs::create_directory_symlink(elsewhere, root() / "packages" / "linked");
  Runtime r = record();
  std::string error;
  ASSERT_TRUE(scan(r, &error)) << error;
  EXPECT_EQ(listed(r), (std::vector<std::string>{"linked@2.0", "pkg@1.10", "pkg@1.9"}));
}

TEST_F(ModScan, ARescanForgetsADeletedPackage) {
  install("a", "1", manifest("a", "1", feature("f", false, {})));
  install("b", "1", manifest("b", "1", feature("f", false, {})));
  Runtime r = record();
  ASSERT_TRUE(scan(r, nullptr));
  ASSERT_EQ(listed(r).size(), 2u);
  fs::remove_all(root() / "packages" / "a");
  ASSERT_TRUE(scan(r, nullptr));
  EXPECT_EQ(listed(r), std::vector<std::string>{"b@1"});
}

TEST_F(ModScan, ABrokenManifestFailsTheScanWithItsMessage) {
  install("pkg", "1", "format_version = 1\n[table]\n");
  Runtime r = record();
  std::string error;
  EXPECT_FALSE(scan(r, &error));
  EXPECT_EQ(error, "invalid manifest line 2");
}

}  // namespace
