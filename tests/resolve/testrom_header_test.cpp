// Public save test cartridges: their headers pass the checks, each is found
// by its published digest, and the backup kind each one exercises is
// detected from its identification string.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "host/image_resolver.h"
#include "gba/rom_header.h"

namespace {

// Reads the SHA1SUMS list into a map from path to digest, which the test uses to validate each
// save cartridge strictly. The validated bytes then go through the header parser, and the save
// type it detects is turned into a save configuration whose size must be the default for the
// expected type. A list that can't be opened gives an empty map, so the digest lookup in the test
// fails.
std::map<std::string, std::string> published_digests(const std::string& root) {
  std::map<std::string, std::string> out;
  std::ifstream in(root + "/SHA1SUMS");
  std::string digest, path;
  while (in >> digest >> path) out[path] = digest;
  return out;
}

TEST(TestRomHeaders, SaveCartridges) {
  const std::string root = VASK_TESTROMS_DIR;
  // One cartridge stands for the whole set: without it the test is skipped, but if only another
  // one is absent the test fails.
  if (!std::filesystem::exists(root + "/jsmolka/save/none.gba")) {
    GTEST_SKIP() << "public test ROMs not found under " << root;
  }
  const std::map<std::string, std::string> digests = published_digests(root);
  const struct {
    const char* name;
    gba::SaveType type;
  } cases[] = {{"none", gba::kSaveUnknown},
               {"sram", gba::kSaveSram},
               {"flash64", gba::kSaveFlash64},
               {"flash128", gba::kSaveFlash128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading "./" is part of the map key, since paths are looked up exactly as the list
    // spells them.
    const std::string relative = std::string("./jsmolka/save/") + c.name + ".gba";
    const auto digest = digests.find(relative);
    ASSERT_NE(digest, digests.end());
    velantric::AssetSpec spec;
    spec.display_name = "game ROM";
    spec.expected_sha1 = digest->second.c_str();
    spec.strict = true;
    const velantric::AssetResult image = velantric::validate_asset_path(root + "/" + relative, spec);
    ASSERT_TRUE(image.ok) << image.error;

    const gba::RomHeader h = gba::parse_rom(image.bytes.data(), image.bytes.size());
    EXPECT_TRUE(h.valid) << h.error;
    EXPECT_TRUE(h.entry_is_branch);
    EXPECT_EQ(h.save_type, c.type) << h.save_signature;

    velantric::SaveConfiguration config;
    ASSERT_TRUE(velantric::resolve_save_configuration(h.save_type, std::nullopt, 0, nullptr,
                                                      &config, nullptr));
    EXPECT_EQ(config.size, velantric::default_save_size(c.type));
  }
}

}  // namespace
