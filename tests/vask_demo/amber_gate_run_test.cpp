// The earlier game's content in a whole headless run of vask-expanded on
// the expanded demo game, interpreted and translated: with the project's
// own earlier-game image and save named by the variables the program
// reports them and the block's size, the title shows the imported icon,
// portrait and title text, and the start-up record (read from a dump of
// internal work RAM) shows item entries 192-255 written and read back in
// host RAM. Without the variables nothing is reported and the title is the
// plain one.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "engine.h"
#include "guest_paths.h"
#include "host_ram_layout.h"
#include "png_reader.h"
#include "vask_program.h"

namespace {

namespace fs = std::filesystem;
namespace program = vask_program;

constexpr int kTitleFrames = 79;

TEST(VaskDemoGame, EarlierGameContentInTheExpandedEdition) {
#if !defined(VASK_EXPANDED_PROGRAM) || !defined(VASK_AMBER_GATE_IMAGE)
  GTEST_SKIP() << "vask-expanded or the earlier-game image is not part of this build";
#else
  VASK_REQUIRE_GUEST_PROGRAMS();
  const bool update = std::getenv("VASK_UPDATE_GOLDEN") != nullptr;
  for (const bool imported : {true, false}) {
    for (const bool interpreted : {true, false}) {
      SCOPED_TRACE(std::string(imported ? "imported" : "plain") +
                   (interpreted ? ", interpreted" : ", translated"));
      mods_fixture::TempDir dir;
      const fs::path picture = dir.path() / "frame.png";
      const fs::path dump = dir.path() / "iwram.bin";
      // The information block, and with it the data block, is written when
      // the game heap moves to host RAM.
      std::vector<std::string> env = {"VELANTRIC_HEAL_CACHE=" + (dir.path() / "heal").string(),
                                      "VELANTRIC_IWRAM_DUMP=" + dump.string(),
                                      "VASK_PC_HEAP_MB=1"};
      if (imported) {
        env.push_back(std::string("VASK_PC_AMBER_GATE_ROM=") + VASK_AMBER_GATE_IMAGE);
        env.push_back(std::string("VASK_PC_AMBER_GATE_SAV=") + VASK_AMBER_GATE_SAVE);
      }
      if (interpreted) env.push_back("VELANTRIC_FORCE_INTERP=1");
      std::vector<std::string> args = program::base_run_args(
          VASK_EXPANDED_ROM_PATH, velantric::guestkit::guest_bios_path(), kTitleFrames, dir.path());
      args[0] = VASK_EXPANDED_PROGRAM;
      args.insert(args.end(), {"--dump-png", picture.string()});
      const program::ProgramRun run = program::run_program(args, env, dir.path());
      ASSERT_EQ(run.exit_code, 0) << run.err;

      const std::vector<uint8_t> iwram = program::read_bytes(dump);
      demo_record record{};
      const size_t at = DEMO_RECORD - 0x03000000u;
      ASSERT_GE(iwram.size(), at + sizeof record);
      std::memcpy(&record, iwram.data() + at, sizeof record);
      EXPECT_EQ(record.magic, DEMO_RECORD_MAGIC);
      if (imported) {
        const std::string image = VASK_AMBER_GATE_IMAGE;
        const std::string save = VASK_AMBER_GATE_SAVE;
        for (const std::string& line : {"[vask] The Amber Gate: " + image + "\n",
                                        "[vask] The Amber Gate save: " + save + ", 2 hero(es)\n"}) {
          EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
        }
        const size_t data = run.err.find("[vask] The Amber Gate data: ");
        ASSERT_NE(data, std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" KiB\n", data), std::string::npos) << run.err;
        // The block right after the information block, the legacy tables
        // after it; entry 192 of the first legacy array lies in those.
        EXPECT_EQ(record.amber_block, vask::kHostRamBase + vask::kInfoBlockReserve);
        EXPECT_EQ(record.info[8], record.amber_block);
        const uint32_t legacy = record.info[10];
        EXPECT_GT(legacy, record.amber_block);
        EXPECT_EQ(record.info[9], legacy + 4096);
        EXPECT_GT(record.item_192, legacy);
        EXPECT_LT(record.item_192, legacy + 311904);
        uint32_t sum = 0;
        for (uint32_t i = 192; i < 256; ++i) sum += DEMO_ITEM_MARK + i;
        EXPECT_EQ(record.item_sum, sum);
      } else {
        EXPECT_EQ(run.err.find("Amber Gate"), std::string::npos) << run.err;
        EXPECT_EQ(record.amber_block, 0u);
        EXPECT_EQ(record.info[8], 0u);
        EXPECT_EQ(record.item_192, 0u);
      }

      const fs::path golden = imported
                                  ? fs::path(VASK_DEMO_PIECES_GOLDEN_DIR) / "title_amber_gate.png"
                                  : fs::path(VASK_DEMO_GOLDEN_DIR) / "title.png";
      if (update && imported) fs::copy_file(picture, golden, fs::copy_options::overwrite_existing);
      vask_png::Image got, want;
      ASSERT_TRUE(vask_png::read_png(picture, &got)) << picture;
      ASSERT_TRUE(vask_png::read_png(golden, &want)) << golden;
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      EXPECT_TRUE(got.rgb == want.rgb) << picture << " differs from " << golden;
    }
  }
#endif
}

}  // namespace
