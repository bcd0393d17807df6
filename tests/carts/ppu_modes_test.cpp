// The display-mode cartridge: one picture per mode 0-5, dumped as PNG by
// vask-base late in each of the cartridge's steps and compared pixel by pixel
// with the stored pictures in golden/. VASK_UPDATE_GOLDEN=1 rewrites those.
#include <gtest/gtest.h>

#include <cstdlib>

#include "guest_paths.h"
#include "kit_record.h"
#include "png_reader.h"
#include "vask_program.h"

namespace {

using namespace vask_program;

// Frames per scene in the cartridge; each picture is taken this far into
// its step, when the scene has long been drawn.
constexpr int kStepFrames = 32;
constexpr int kShotFrame = 24;

TEST(PpuModesCart, EachModeMatchesItsStoredPicture) {
  if (!base_program_available()) GTEST_SKIP() << "vask-base is not part of this build";
  VASK_REQUIRE_GUEST_PROGRAMS();
  const fs::path out = fs::path(VASK_CARTS_OUTPUT_DIR);
  fs::create_directories(out);
  const bool update = std::getenv("VASK_UPDATE_GOLDEN") != nullptr;
  for (int mode = 0; mode < 6; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const fs::path dir = fs::temp_directory_path() / "vask_cart_runs" / "ppu_modes";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string name = "mode" + std::to_string(mode) + ".png";
    std::vector<std::string> args =
        base_run_args(velantric::guestkit::guest_cart_path("ppu_modes"),
                      velantric::guestkit::guest_bios_path(), mode * kStepFrames + kShotFrame, dir);
    args.insert(args.end(), {"--dump-png", (out / name).string()});
    const ProgramRun run =
        run_program(args, {"VELANTRIC_IWRAM_DUMP=" + (dir / "iwram.bin").string()}, dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Every check so far passed: the mode was set and the scene drawn in time.
    const std::vector<uint8_t> iwram = read_bytes(dir / "iwram.bin");
    const velantric::guestkit::KitRecord record =
        velantric::guestkit::read_kit_record(iwram.data(), iwram.size());
    EXPECT_TRUE(record.present && record.failures == 0) << record.describe();
    EXPECT_GE(record.last_case, static_cast<uint32_t>(10 + mode)) << record.describe();

    carts::Image got, want;
    ASSERT_TRUE(carts::read_png(read_bytes(out / name), &got)) << out / name;
    ASSERT_EQ(got.width, 240u);
    ASSERT_EQ(got.height, 160u);
    const fs::path golden = fs::path(VASK_CARTS_GOLDEN_DIR) / name;
    if (update) fs::copy_file(out / name, golden, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(carts::read_png(read_bytes(golden), &want)) << golden;
    ASSERT_EQ(want.width, got.width);
    ASSERT_EQ(want.height, got.height);
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < got.rgb.size(); i += 3) {
      if (std::memcmp(&got.rgb[i], &want.rgb[i], 3) != 0 && differing++ == 0) first = i / 3;
    }
    EXPECT_EQ(differing, 0u) << "first differing pixel at (" << first % got.width << ", "
                             << first / got.width << "); picture in " << out / name;
  }
}

}  // namespace
