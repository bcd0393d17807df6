// Required assets as the resolver sees them, and the whole-file reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include "catalog_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/required_assets.h"

namespace {

using namespace mods_fixture;
using velantric::mods::kMaxReadFileBytes;
using velantric::mods::read_file;
using velantric::mods::required_asset_spec;
using velantric::mods::RequiredAsset;

// Adds nothing to CatalogTest; it gives these tests a suite name of their own.
class ModAssets : public CatalogTest {};

// A literal with its embedded NUL bytes (the final NUL of the literal is not
// part of it).
template <size_t N>
std::string with_nuls(const char (&text)[N]) {
  // N counts the literal's closing NUL, hence N - 1. Building the string from the pointer alone
  // would stop at the first embedded NUL and lose the rest of the filter.
  return std::string(text, N - 1);
}

TEST_F(ModAssets, TheDescriptionListsEachExtensionInBothCasesThenAllFiles) {
  struct Case {
    std::vector<std::string> extensions;
    std::string filter;
  };
  // A filter is a run of label and pattern pairs, each text ended by a NUL, with one more NUL
  // closing the list. An extension appears as given and then in upper case, with no check for
  // repeats, so PNG is listed twice.
  const Case cases[] = {
      {{"gba", "bin"},
       with_nuls(
           "Cart (*.gba;*.GBA;*.bin;*.BIN)\0*.gba;*.GBA;*.bin;*.BIN\0All Files (*.*)\0*.*\0\0")},
      {{"PNG"}, with_nuls("Cart (*.PNG;*.PNG)\0*.PNG;*.PNG\0All Files (*.*)\0*.*\0\0")},
  };
  for (const Case& c : cases) {
    RequiredAsset asset;
    asset.name = "Cart";
    asset.sha1 = kRomSha1;
    asset.size = 1234;
    asset.extensions = c.extensions;
    const velantric::mods::RequiredAssetPickerSpec picker = required_asset_spec(asset);
    EXPECT_EQ(picker.filter, c.filter);
    EXPECT_EQ(picker.title, "Select Cart");
    EXPECT_EQ(picker.spec.display_name, nullptr);  // pointed at the texts by the caller
    EXPECT_STREQ(picker.spec.cache_name, "");
    EXPECT_EQ(picker.spec.expected_size, 1234u);
    // Comparing C strings with EXPECT_EQ compares addresses: the spec borrows the asset's own
    // text, so the asset has to outlive it.
    EXPECT_EQ(picker.spec.expected_sha1, asset.sha1.c_str());
    EXPECT_EQ(picker.spec.expected_crc32, 0u);
    EXPECT_TRUE(picker.spec.strict);
    EXPECT_FALSE(picker.spec.remember);
  }
}

TEST_F(ModAssets, ReadFileTakesUpTo256MiBAndRefusesMore) {
  const fs::path empty = file("empty.bin", "");
  const fs::path small = file("small.bin", std::string("ab\0\r\n", 5));
  // Starts out filled so that reading the empty file shows old contents are replaced, not appended
  // to.
  std::vector<uint8_t> bytes{1, 2, 3};
  std::string error;
  ASSERT_TRUE(read_file(empty, bytes, &error)) << error;
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(read_file(small, bytes, &error)) << error;
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 0, '\r', '\n'}));

  EXPECT_FALSE(read_file(dir_.path() / "missing.bin", bytes, &error));
  EXPECT_EQ(error, "cannot open " + (dir_.path() / "missing.bin").string());

  // Sparse files: the limit itself is read, one byte more is refused before
  // anything is read.
  const fs::path limit = file("limit.bin", "");
  fs::resize_file(limit, kMaxReadFileBytes);
  ASSERT_TRUE(read_file(limit, bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), kMaxReadFileBytes);
  bytes = {7};
  fs::resize_file(limit, kMaxReadFileBytes + 1);
  error.clear();
  EXPECT_FALSE(read_file(limit, bytes, &error));
  EXPECT_EQ(error, "archive is too large");
  // The marker byte set before the call is still there, so a refused file leaves the caller's
  // buffer untouched.
  EXPECT_EQ(bytes, std::vector<uint8_t>{7});
  // The error pointer is optional; a null one must not change the refusal.
  EXPECT_FALSE(read_file(limit, bytes, nullptr));
}

TEST_F(ModAssets, NoRememberedPathFileIsReadOrWritten) {
  const std::string content = "asset bytes";
  const fs::path good = file("good.bin", content);
  // A remembered-path file beside the mods root naming the right file is not
  // taken: the player is asked.
  write_text(dir_.path() / "asset.cfg", good.string() + "\n");
  install("pkg", "1",
          manifest("pkg", "1", feature("f", true, {}) + asset("f", "data", "Data", content)));
  std::string error;
  ASSERT_TRUE(velantric::mod_runtime_initialize(root(), kGame, kRomSha1, &error)) << error;
  ScriptedPicker picker;
  picker.answers = {good.string()};
  UsePicker use(&picker);
  ASSERT_TRUE(velantric::mod_runtime_commit_impl("", true, &error)) << error;
  // The remembered file and the scripted answer name the same path, so the path checked next
  // cannot show which was used. The single recorded title does: the picker was opened once, for
  // this asset.
  EXPECT_EQ(picker.titles, std::vector<std::string>{"Select Data"});
  EXPECT_STREQ(velantric::mod_runtime_required_asset_path("pkg", "data"), good.c_str());
  EXPECT_EQ(read_text(dir_.path() / "asset.cfg"), good.string() + "\n");
  EXPECT_FALSE(fs::exists(root() / "asset.cfg"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "asset.cfg"));
}

}  // namespace
