// The mod catalogue in a whole headless run of vask-base on the demo
// cartridge, with a mods folder of the test's own (VELANTRIC_MODS_ROOT).
#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "guest_paths.h"
#include "vask_program.h"

namespace {

using namespace mods_fixture;
namespace program = vask_program;

// Runs vask-base once for each case and judges it by its exit code and its stderr. A case's
// arrange function fills the mods root before the run, and the program learns of that root through
// an environment variable. The packages carry the digest of the cartridge being run, computed from
// the file, so they apply to it. A selection that cannot be met ends the run with 1, while an
// unusable mods folder is only reported and the run still ends with 0.
struct SessionCase {
  const char* name;
  // Prepares the mods root; `cart_sha1` is the demo cartridge's digest.
  void (*arrange)(const fs::path& root, const std::string& cart_sha1);
  int exit_code;
  // Searched for as a substring, so the text may stop short, as in the last case, where a path
  // follows.
  std::string stderr_line;  // a line the run must print (empty: none)
};

// The id and version repeat the folder names, as the scan demands. The body lands after the
// [[target]] table and must open a table of its own, or its keys would fall into the target.
void write_package(const fs::path& root, const std::string& cart_sha1, const std::string& body) {
  write_text(root / "packages" / "pkg" / "1" / "manifest.toml",
             "format_version = 1\nid = \"pkg\"\nversion = \"1\"\nname = \"Package\"\n\n[[target]]\n"
             "game_id = \"vask\"\nrom_sha1 = \"" +
                 cart_sha1 + "\"\n\n" + body);
}

const SessionCase kCases[] = {
    {"no packages", [](const fs::path&, const std::string&) {}, 0, ""},
    {"an enabled feature naming a plugin the program lacks",
     [](const fs::path& root, const std::string& sha1) {
       // The feature is on by default, so it counts as selected without a state file.
       write_package(root, sha1, feature("f", true, {"nobody.provides.this"}));
     },
     1,
     "[velantric:runtime] cannot launch with selected mods: Resolve the highlighted mod conflicts "
     "before Play."},
    {"a required asset not chosen",
     [](const fs::path& root, const std::string& sha1) {
       // The feature names no plugin, which leaves the unchosen asset as the only obstacle.
       write_package(root, sha1, feature("f", true, {}) + asset("f", "music", "Music Pack", "x"));
     },
     1,
     "[velantric:runtime] cannot launch with selected mods: Required asset 'Music Pack' was not "
     "accepted: Music Pack: no file selected."},
    {"a mods root that is a file",
     [](const fs::path& root, const std::string&) { write_text(root, "not a folder"); }, 0,
     "[velantric:runtime] mods unavailable: cannot create mods directory: "},
};

TEST(ModsSession, TheSelectionIsCommittedBeforePlay) {
  if (!program::base_program_available()) GTEST_SKIP() << "vask-base is not part of this build";
  VASK_REQUIRE_GUEST_PROGRAMS();
  const std::string cart = VASK_BASE_ROM_PATH;
  const std::vector<uint8_t> bytes = program::read_bytes(cart);
  const std::string cart_sha1 = gba::sha1(bytes.data(), bytes.size()).hex();
  for (const SessionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that no package or state file carries over to the next case.
    TempDir dir;
    const fs::path root = dir.path() / "mods";
    c.arrange(root, cart_sha1);
    const program::ProgramRun run = program::run_program(
        program::base_run_args(cart, velantric::guestkit::guest_bios_path(), 1, dir.path()),
        {"VELANTRIC_MODS_ROOT=" + root.string()}, dir.path());
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (!c.stderr_line.empty()) {
      EXPECT_NE(run.err.find(c.stderr_line), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err.find("mods"), std::string::npos) << run.err;
    }
    if (std::string(c.name) == "no packages") {
      // This case's arrange does nothing, so the program itself must have created the folder and
      // written the state.
      EXPECT_EQ(read_text(root / "state.toml"), "format_version = 1\n");
    }
  }
}

}  // namespace
