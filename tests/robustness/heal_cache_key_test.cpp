// The self-heal cache under a changed BIOS image: modules healed under one
// image must never be loaded under another, so each image has its own cache
// folder below the cartridge's (and none has one of its own too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "gba/gba_bios.h"
#include "selfheal/heal_compiler.h"
#include "selfheal/overlay_loader.h"

namespace {

namespace fs = std::filesystem;

// The cache folder named by the loader's start line.
std::string started_cache(const gba::GbaBios* bios) {
  // Capturing stops before the shutdown call, so only what the loader prints while starting is
  // searched.
  testing::internal::CaptureStdout();
  velantric::overlay_loader_init("tarsel_cache", "0123456789abcdef0123456789abcdef01234567", bios);
  const std::string out = testing::internal::GetCapturedStdout();
  velantric::overlay_loader_shutdown();
  // The marker is 7 characters long, hence the 7 below. For cache="/a/b" found at 0 the closing
  // quote is at 11, and 11 - 0 - 7 gives the 4 characters of /a/b. Without the marker the whole
  // output is returned, so a failing expectation shows what was printed.
  const size_t at = out.find("cache=\"");
  if (at == std::string::npos) return out;
  return out.substr(at + 7, out.find('"', at + 7) - at - 7);
}

TEST(HealCacheKey, EachBiosImageHasItsOwnCacheFolder) {
  // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/vask-heal-key-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path base = pattern;
  ::setenv("VELANTRIC_HEAL_CACHE", base.c_str(), 1);
  ::setenv("VELANTRIC_HEAL_BACKEND", "gcc", 1);

  std::vector<uint8_t> open_image(gba::kBiosSize, 0x11), changed_image(gba::kBiosSize, 0x11);
  // Both images have the same size and differ in this one byte, so only a key taken from the
  // contents can tell them apart.
  changed_image[0x100] = 0x12;
  gba::GbaBios open_bios, changed_bios;
  ASSERT_TRUE(open_bios.load_image(open_image.data(), open_image.size(), "", nullptr));
  ASSERT_TRUE(changed_bios.load_image(changed_image.data(), changed_image.size(), "", nullptr));

  const std::string with_open = started_cache(&open_bios);
  const std::string with_changed = started_cache(&changed_bios);
  const std::string without = started_cache(nullptr);
  // A set drops duplicates, so its size is 3 only when all three folders differ.
  EXPECT_EQ(std::set<std::string>({with_open, with_changed, without}).size(), 3u)
      << with_open << "\n" << with_changed << "\n" << without;
  const std::string cartridge = (base / "0123456789abcdef0123456789abcdef01234567").string();
  // rfind with position 0 can match only at the start, so a result of 0 means the folder begins
  // with this prefix. The key is the first 16 of the 40 hex digits of the image's SHA-1, and the
  // closing slash makes sure the folder name ends there.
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

namespace {

// Where the heal compiler takes the module header from: beside the program
// first, a named folder or the build's tree only when nobody else could
// have changed the header there.
TEST(HealModuleHeader, TakenFromBesideTheProgramOrATrustedFolder) {
  char pattern[] = "/tmp/vask-heal-header-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  // Modes are set explicitly after creation because the umask would otherwise take bits away, such
  // as the write bits for group and others that the open cases depend on. The temporary stream is
  // closed at the end of its statement, before the file's mode changes.
  const auto make_header = [](const fs::path& folder, fs::perms file_mode) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(folder / "overlay_runtime_arm.h") << "/* header */\n";
    fs::permissions(folder / "overlay_runtime_arm.h", file_mode);
  };
  const fs::perms closed = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;
  // In octal, closed is 0644 and open is 0666. The folder holding the header is 0755 either way,
  // so the file's own mode is what separates the two kinds of case.
  const fs::perms open = closed | fs::perms::group_write | fs::perms::others_write;
  const fs::path program = root / "program";
  const fs::path bare = root / "bare";  // a program folder without the toolchain
  fs::create_directories(bare);
  make_header(program / "overlay_toolchain" / "include", closed);
  make_header(root / "tree" / "src" / "runtime", closed);
  make_header(root / "open_tree" / "src" / "runtime", open);
  make_header(root / "named", closed);
  make_header(root / "open_named", open);
  fs::create_directories(root / "linked" / "src" / "runtime");
  // The link points at the header in the good tree, which is accepted when reached directly, so a
  // refusal here comes from the link alone.
  fs::create_symlink(root / "tree" / "src" / "runtime" / "overlay_runtime_arm.h",
                     root / "linked" / "src" / "runtime" / "overlay_runtime_arm.h");

  const std::string beside = "-I" + (program / "overlay_toolchain" / "include").string();
  // This folder is never created. It is still the expected flag when the program has no copy and
  // the tree is refused.
  const std::string bare_beside = "-I" + (bare / "overlay_toolchain" / "include").string();
  // Both flags are expected in this order, although the test never creates the armv4t folder.
  const auto tree_flags = [](const fs::path& tree) {
    return std::vector<std::string>{"-I" + (tree / "src" / "runtime").string(),
                                    "-I" + (tree / "src" / "armv4t").string()};
  };
  // The table below keeps pointers into these two strings, so they must outlive it.
  const std::string named = (root / "named").string();
  const std::string open_named = (root / "open_named").string();
  const struct {
    const char* what;
    fs::path program_dir;
    fs::path tree;
    const char* named;
    std::vector<std::string> flags;
  } cases[] = {
      {"beside the program before the baked-in tree", program, root / "tree", nullptr, {beside}},
      {"the tree when the program has no copy", bare, root / "tree", nullptr, tree_flags(root / "tree")},
      {"a tree others may write is not used", bare, root / "open_tree", nullptr, {bare_beside}},
      {"a linked header in the tree is not used", bare, root / "linked", nullptr, {bare_beside}},
      {"a named folder first", program, root / "tree", named.c_str(), {"-I" + named}},
      {"a named folder others may write is not used", program, root / "tree", open_named.c_str(),
       {beside}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole list is compared, so an extra or reordered flag fails too. Together the cases fix
    // the order: an acceptable named folder, then the copy beside the program, then an acceptable
    // tree, and last the path beside the program even with no header there.
    EXPECT_EQ(velantric::overlay_include_flags_for(c.program_dir.string(), c.tree.string(), nullptr,
                                                   c.named),
              c.flags);
  }
  fs::remove_all(root);
}

}  // namespace
