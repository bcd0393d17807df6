// The self-heal cache under a changed BIOS image: modules healed under one
// image must never be loaded under another, so each image has its own cache
// folder below the cartridge's (and none has one of its own too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "gba/gba_bios.h"
#include "selfheal/overlay_loader.h"

namespace {

namespace fs = std::filesystem;

// The cache folder named by the loader's start line.
std::string started_cache(const gba::GbaBios* bios) {
  testing::internal::CaptureStdout();
  velantric::overlay_loader_init("tarsel_cache", "0123456789abcdef0123456789abcdef01234567", bios);
  const std::string out = testing::internal::GetCapturedStdout();
  velantric::overlay_loader_shutdown();
  const size_t at = out.find("cache=\"");
  if (at == std::string::npos) return out;
  return out.substr(at + 7, out.find('"', at + 7) - at - 7);
}

TEST(HealCacheKey, EachBiosImageHasItsOwnCacheFolder) {
  char pattern[] = "/tmp/vask-heal-key-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path base = pattern;
  ::setenv("VELANTRIC_HEAL_CACHE", base.c_str(), 1);
  ::setenv("VELANTRIC_HEAL_BACKEND", "gcc", 1);

  std::vector<uint8_t> open_image(gba::kBiosSize, 0x11), changed_image(gba::kBiosSize, 0x11);
  changed_image[0x100] = 0x12;
  gba::GbaBios open_bios, changed_bios;
  ASSERT_TRUE(open_bios.load_image(open_image.data(), open_image.size(), "", nullptr));
  ASSERT_TRUE(changed_bios.load_image(changed_image.data(), changed_image.size(), "", nullptr));

  const std::string with_open = started_cache(&open_bios);
  const std::string with_changed = started_cache(&changed_bios);
  const std::string without = started_cache(nullptr);
  EXPECT_EQ(std::set<std::string>({with_open, with_changed, without}).size(), 3u)
      << with_open << "\n" << with_changed << "\n" << without;
  const std::string cartridge = (base / "0123456789abcdef0123456789abcdef01234567").string();
  EXPECT_EQ(with_open.rfind(cartridge + "/bios-" +
                                gba::sha1(open_image.data(), open_image.size()).hex().substr(0, 16) +
                                "/",
                            0),
            0u)
      << with_open;
  EXPECT_EQ(without.rfind(cartridge + "/bios-none/", 0), 0u) << without;
  // The module ABI is the folder's last level.
  EXPECT_NE(with_open.find("/abi"), std::string::npos) << with_open;

  ::unsetenv("VELANTRIC_HEAL_CACHE");
  ::unsetenv("VELANTRIC_HEAL_BACKEND");
  fs::remove_all(base);
}

}  // namespace
