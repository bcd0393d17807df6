// The engine settings chosen through the game's own mod package reach a
// real session: vask-base on the demo cartridge, with the manifest the
// build ships and a selection of large memory, more actors and more sprite
// pieces, prints the layout it chose, and the demo's start-up record (read
// from a dump of internal work RAM) shows the heap, the actor pools and the
// tables where the layout put them and a sorted render queue; without a
// selection the game keeps its own. The expanded edition's expansion code
// reads the host information block. Both programs, interpreted and
// translated. With more sprite pieces chosen the demo's band of pieces past
// the console's 128 shows; without, the picture is the game's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "../support/env_override.h"
#include "demo_mods.h"
#include "engine.h"
#include "guest_paths.h"
#include "host_ram_layout.h"
#include "png_reader.h"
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

using vask_demo::modsRoot;

// The layout the selection above gives, worked out by the game layer itself.
vask::HostRamLayout selectedLayout() {
  test_support::EnvOverride env;
  env.set("VASK_PC_HEAP_MB", "8");
  env.set("VASK_PC_ACTORS", "300");
  env.set("VASK_PC_OVERLAY_ACTORS", "60");
  env.set("VELANTRIC_HOST_RAM_MB", nullptr);
  ::testing::internal::CaptureStderr();
  const vask::HostRamLayout layout = vask::makeLayout(false);
  ::testing::internal::GetCapturedStderr();
  return layout;
}

demo_record readRecord(const fs::path& dump) {
  const std::vector<uint8_t> iwram = program::read_bytes(dump);
  demo_record record{};
  const size_t at = DEMO_RECORD - 0x03000000u;
  if (iwram.size() >= at + sizeof record) std::memcpy(&record, iwram.data() + at, sizeof record);
  return record;
}

// What the record must say: the moved structures, or the game's own.
// `expanded`: the expanded edition, whose expansion code reads the host
// information block (written only when the game layer moved something).
void expectRecord(const demo_record& r, const vask::HostRamLayout* moved, bool expanded) {
  EXPECT_EQ(r.magic, DEMO_RECORD_MAGIC);
  const uint32_t heapStart = moved ? moved->heapStart : DEMO_HEAP_START;
  const uint32_t heapEnd = moved ? moved->heapEnd : DEMO_HEAP_STOCK_END;
  EXPECT_EQ(r.heap_first_free, heapStart + 16);
  EXPECT_EQ(r.heap_first_free_copy, heapStart + 16);
  EXPECT_EQ(r.heap_free_bytes, heapEnd - heapStart - 16);
  EXPECT_EQ(r.heap_end, heapEnd);
  EXPECT_EQ(r.heap_init_count, 1u);
  const uint32_t mainPool = moved ? moved->mainPool : DEMO_MAIN_POOL;
  const uint32_t overlayPool = moved ? moved->overlayPool : DEMO_OVERLAY_POOL;
  const uint32_t mainCount = moved ? moved->mainActors : DEMO_MAIN_ACTORS;
  const uint32_t overlayCount = moved ? moved->overlayActors : DEMO_OVERLAY_ACTORS;
  EXPECT_EQ(r.main_cell, mainPool);
  EXPECT_EQ(r.main_chain, mainCount);
  EXPECT_EQ(r.main_last, mainPool + (mainCount - 1) * DEMO_ACTOR_BYTES);
  EXPECT_EQ(r.overlay_cell, overlayPool);
  EXPECT_EQ(r.overlay_chain, overlayCount);
  EXPECT_EQ(r.overlay_last, overlayPool + (overlayCount - 1) * DEMO_ACTOR_BYTES);
  EXPECT_EQ(r.list_a, moved ? moved->listA : DEMO_LIST_A);
  EXPECT_EQ(r.render_queue, moved ? moved->renderQueue : DEMO_RENDER_QUEUE);
  EXPECT_EQ(r.list_c, moved ? moved->listC : DEMO_LIST_C);
  EXPECT_EQ(r.literal_mismatches, 0u);
  EXPECT_EQ(r.queued, DEMO_QUEUED_ACTORS);
  EXPECT_EQ(r.sorted, 1u);
  EXPECT_GE(r.first_queued, mainPool);
  EXPECT_LT(r.first_queued, mainPool + mainCount * DEMO_ACTOR_BYTES);
  EXPECT_GE(r.item_types_first, 0x08000000u);  // the cartridge's own item arrays
  EXPECT_LT(r.item_types_first, 0x0A000000u);
  EXPECT_EQ(r.mode, 1u);
  std::vector<uint32_t> info(11, 0);
  if (expanded && moved) {
    info = {0x31435056,
            4,
            moved->mainActors,
            moved->overlayActors,
            moved->mainPool,
            moved->overlayPool,
            moved->heapStart,
            moved->heapEnd,
            0,
            0,
            0};
  }
  EXPECT_EQ(std::vector<uint32_t>(std::begin(r.info), std::end(r.info)), info);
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
        "[vask] sprite pieces: 300 (128 OAM + 172 extra)\n",
        "[vask] host render sort active (24 queued)\n"},
       {"stock EWRAM heap"}},
      {"nothing selected",
       nullptr,
       {"[vask] stock EWRAM heap\n", "[vask] actor pools: 256 main, 40 overlay\n"},
       {"sprite pieces", "game heap", "render sort"}},
  };
  struct Program {
    const char* name;
    const char* path;
    const char* rom;
  };
  std::vector<Program> programs = {{"vask-base", VASK_BASE_PROGRAM, VASK_BASE_ROM_PATH}};
#ifdef VASK_EXPANDED_PROGRAM
  programs.push_back({"vask-expanded", VASK_EXPANDED_PROGRAM, VASK_EXPANDED_ROM_PATH});
#endif
  for (const Program& p : programs) {
    for (const bool interpreted : {true, false}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(p.name) + ", " + c.name +
                     (interpreted ? ", interpreted" : ", translated"));
        mods_fixture::TempDir dir;
        const fs::path root = modsRoot(dir.path(), c.selection);
        const fs::path dump = dir.path() / "iwram.bin";
        std::vector<std::string> env = {"VELANTRIC_MODS_ROOT=" + root.string(),
                                        "VELANTRIC_HEAL_CACHE=" + (dir.path() / "heal").string(),
                                        "VELANTRIC_IWRAM_DUMP=" + dump.string()};
        if (interpreted) env.push_back("VELANTRIC_FORCE_INTERP=1");
        std::vector<std::string> args =
            program::base_run_args(p.rom, velantric::guestkit::guest_bios_path(), 30, dir.path());
        args[0] = p.path;
        const program::ProgramRun run = program::run_program(args, env, dir.path());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        for (const std::string& line : c.lines) {
          EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
        }
        for (const std::string& text : c.absent) {
          EXPECT_EQ(run.err.find(text), std::string::npos) << text << "\n" << run.err;
        }
        const vask::HostRamLayout layout = selectedLayout();
        expectRecord(readRecord(dump), c.selection != nullptr ? &layout : nullptr,
                     std::string(p.name) == "vask-expanded");
      }
    }
  }
}

// The title screen after the fade-in: with 300 pieces chosen the band of
// 172 sparks the console has no room for is drawn after the 128 hardware
// entries; without a selection the picture is exactly the stock title the
// scripted-keypad test stores (its frame 80 is the program's 79th).
constexpr int kTitleFrames = 79;

TEST(VaskDemoGame, SpritePiecesPastTheConsoleLimitAreDrawn) {
  if (!program::base_program_available()) GTEST_SKIP() << "vask-base is not part of this build";
  VASK_REQUIRE_GUEST_PROGRAMS();
  const bool update = std::getenv("VASK_UPDATE_GOLDEN") != nullptr;
  const struct {
    const char* name;
    const char* selection;
    fs::path golden;
  } cases[] = {
      {"300 pieces", kSelection, fs::path(VASK_DEMO_PIECES_GOLDEN_DIR) / "title_300_pieces.png"},
      {"nothing selected", nullptr, fs::path(VASK_DEMO_GOLDEN_DIR) / "title.png"},
  };
  for (const bool interpreted : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (interpreted ? ", interpreted" : ", translated"));
      mods_fixture::TempDir dir;
      const fs::path root = modsRoot(dir.path(), c.selection);
      const fs::path picture = dir.path() / "frame.png";
      std::vector<std::string> env = {"VELANTRIC_MODS_ROOT=" + root.string(),
                                      "VELANTRIC_HEAL_CACHE=" + (dir.path() / "heal").string()};
      if (interpreted) env.push_back("VELANTRIC_FORCE_INTERP=1");
      std::vector<std::string> args = program::base_run_args(
          VASK_BASE_ROM_PATH, velantric::guestkit::guest_bios_path(), kTitleFrames, dir.path());
      args.insert(args.end(), {"--dump-png", picture.string()});
      const program::ProgramRun run = program::run_program(args, env, dir.path());
      ASSERT_EQ(run.exit_code, 0) << run.err;
      if (update && c.selection != nullptr) {
        fs::copy_file(picture, c.golden, fs::copy_options::overwrite_existing);
      }
      vask_png::Image got, want;
      ASSERT_TRUE(vask_png::read_png(picture, &got)) << picture;
      ASSERT_TRUE(vask_png::read_png(c.golden, &want)) << c.golden;
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      EXPECT_TRUE(got.rgb == want.rgb) << picture << " differs from " << c.golden;
    }
  }
}

}  // namespace
