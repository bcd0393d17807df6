// The engine settings chosen through the game's own mod package reach a
// real session: vask-base on the demo cartridge, with the manifest the
// build ships and a selection of large memory, more actors and more sprite
// pieces, prints the layout it chose; without a selection it keeps the
// stock layout. Run interpreted and translated.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "guest_paths.h"
#include "vask_program.h"

namespace {

namespace fs = std::filesystem;
namespace program = vask_program;

const char* const kSelection =
    "format_version = 1\n\n[[package]]\nid = \"vask.pc\"\nversion = \"1.0\"\n\n"
    "[[feature]]\npackage_id = \"vask.pc\"\nid = \"actor-limits\"\nenabled = true\n\n"
    "[feature.values]\nmain-actors = \"300\"\noverlay-actors = \"60\"\n\n"
    "[[feature]]\npackage_id = \"vask.pc\"\nid = \"large-memory\"\nenabled = true\n\n"
    "[feature.values]\nheap-mb = \"8\"\n\n"
    "[[feature]]\npackage_id = \"vask.pc\"\nid = \"sprite-limits\"\nenabled = true\n\n"
    "[feature.values]\nmax-sprites = \"300\"\n";

// A mods root with the shipped package and, when given, a selection.
fs::path modsRoot(const fs::path& dir, const char* selection) {
  const fs::path root = dir / "mods";
  const fs::path package = root / "packages" / "vask.pc" / "1.0";
  fs::create_directories(package);
  fs::copy_file(VASK_PC_MANIFEST, package / "manifest.toml");
  if (selection != nullptr) std::ofstream(root / "state.toml") << selection;
  return root;
}

TEST(VaskDemoGame, SettingsFromTheModPackageReachTheSession) {
  if (!program::base_program_available()) GTEST_SKIP() << "vask-base is not part of this build";
  VASK_REQUIRE_GUEST_PROGRAMS();
  const struct {
    const char* name;
    const char* selection;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  } cases[] = {
      {"selected",
       kSelection,
       {"[vask] game heap: 8 MiB of host RAM\n", "[vask] actor pools: 300 main, 60 overlay\n",
        "[vask] sprite pieces: 300 (128 OAM + 172 extra)\n"},
       {"stock EWRAM heap"}},
      {"nothing selected",
       nullptr,
       {"[vask] stock EWRAM heap\n", "[vask] actor pools: 256 main, 40 overlay\n"},
       {"sprite pieces", "game heap"}},
  };
  for (const bool interpreted : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (interpreted ? ", interpreted" : ", translated"));
      mods_fixture::TempDir dir;
      const fs::path root = modsRoot(dir.path(), c.selection);
      std::vector<std::string> env = {"VELANTRIC_MODS_ROOT=" + root.string(),
                                      "VELANTRIC_HEAL_CACHE=" + (dir.path() / "heal").string()};
      if (interpreted) env.push_back("VELANTRIC_FORCE_INTERP=1");
      const program::ProgramRun run = program::run_program(
          program::base_run_args(VASK_BASE_ROM_PATH, velantric::guestkit::guest_bios_path(), 30,
                                 dir.path()),
          env, dir.path());
      ASSERT_EQ(run.exit_code, 0) << run.err;
      for (const std::string& line : c.lines) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
      }
      for (const std::string& text : c.absent) {
        EXPECT_EQ(run.err.find(text), std::string::npos) << text << "\n" << run.err;
      }
    }
  }
}

}  // namespace
