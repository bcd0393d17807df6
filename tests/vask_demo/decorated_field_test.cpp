// The present-time decorators on the demo game's own field: a headless run
// of vask-base plays into the field (Start from an input trace) and leaves
// its last picture and machine state; the state is loaded into a machine of
// the test's own, the picture wrapped in the frame the session hands the
// game, and the game's chain runs on it with combat information (bars at
// full health too), the minimap and the colour-vision filter switched on by
// their variables. The result must equal the stored picture (looked at when
// it was made; VASK_UPDATE_GOLDEN rewrites it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "../support/env_override.h"
#include "color_vision.h"
#include "combat_info.h"
#include "debug/machine_snapshot.h"
#include "demo.h"
#include "guest_paths.h"
#include "minimap.h"
#include "png_reader.h"
#include "session/frame_dump.h"
#include "vask_entry.h"
#include "vask_program.h"

namespace {

namespace fs = std::filesystem;
namespace program = vask_program;

// Start pressed on the title at frame 100; the run ends 50 frames into play.
constexpr int kFrames = 150;
const char* const kStartTrace = "# velantric-keyinput-v1\n# frame,keyinput_active_low\n"
                                "0,0x03FF\n100,0x03F7\n104,0x03FF\n";

TEST(VaskDecorate, DemoFieldWithTheDecorations) {
  if (!program::base_program_available()) GTEST_SKIP() << "vask-base is not part of this build";
  VASK_REQUIRE_GUEST_PROGRAMS();
  mods_fixture::TempDir dir;
  const fs::path trace = dir.path() / "start.txt";
  std::ofstream(trace) << kStartTrace;
  const fs::path state = dir.path() / "field.state", picture = dir.path() / "field.png";
  fs::create_directories(dir.path() / "mods");
  const std::vector<std::string> env = {"VELANTRIC_MODS_ROOT=" + (dir.path() / "mods").string(),
                                        "VELANTRIC_HEAL_CACHE=" + (dir.path() / "heal").string(),
                                        "VELANTRIC_INPUT_REPLAY=" + trace.string()};
  std::vector<std::string> args = program::base_run_args(
      VASK_BASE_ROM_PATH, velantric::guestkit::guest_bios_path(), kFrames, dir.path());
  args.insert(args.end(), {"--dump-state", state.string(), "--dump-png", picture.string()});
  const program::ProgramRun run = program::run_program(args, env, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // The machine as the run left it, with the cartridge it ran.
  gba::Machine machine;
  const std::vector<uint8_t> rom = program::read_bytes(VASK_BASE_ROM_PATH);
  machine.bus().set_rom(rom.data(), rom.size());
  const velantric::debug::SnapshotMachine view = velantric::debug::snapshot_machine(machine);
  velantric::debug::SnapshotContext context;
  context.machine = &view;
  std::string error;
  ASSERT_TRUE(velantric::debug::load_state(state.c_str(), context, &error)) << error;
  ASSERT_EQ(machine.bus().read32(DEMO_FIELD_STATE_WORD), 0u) << "the run did not reach the field";

  vask_png::Image image;
  ASSERT_TRUE(vask_png::read_png(picture, &image)) << picture;
  ASSERT_EQ(image.width, 240u);
  ASSERT_EQ(image.height, 160u);
  velantric::PresentFrame frame;
  frame.bus = &machine.bus();
  frame.pixels = image.rgb.data();
  frame.stride = frame.width = image.width;
  frame.height = image.height;

  test_support::EnvOverride switches;
  for (const auto& [name, value] :
       {std::pair{"VASK_PC_COMBAT_INFO", "1"}, std::pair{"VASK_PC_HEALTH_BARS_ALWAYS", "1"},
        std::pair{"VASK_PC_MINIMAP", "1"}, std::pair{"VASK_PC_COLOR_VISION", "deutan"}}) {
    switches.set(name, value);
  }
  vask::combatInfoReset();
  vask::minimapReset();
  vask::colorVisionReset();
  velantric::RunOptions options;
  vask::registerGameLayer(vask::Edition::kBase, options);
  ASSERT_TRUE(options.present_decorate_active());
  options.present_decorate(&frame);

  const fs::path golden = fs::path(VASK_DEMO_PIECES_GOLDEN_DIR) / "decorated_field.png";
  const fs::path got = dir.path() / "decorated.png";
  ASSERT_TRUE(velantric::write_png(got.string(), image.rgb.data(), image.width, image.height));
  if (std::getenv("VASK_UPDATE_GOLDEN") != nullptr) {
    fs::copy_file(got, golden, fs::copy_options::overwrite_existing);
  }
  vask_png::Image want;
  ASSERT_TRUE(vask_png::read_png(golden, &want)) << golden;
  EXPECT_TRUE(want.rgb == image.rgb) << got << " differs from " << golden;

  for (const char* name : {"VASK_PC_COMBAT_INFO", "VASK_PC_MINIMAP", "VASK_PC_COLOR_VISION"}) {
    switches.set(name, nullptr);
  }
  vask::combatInfoReset();
  vask::minimapReset();
  vask::colorVisionReset();
}

}  // namespace
