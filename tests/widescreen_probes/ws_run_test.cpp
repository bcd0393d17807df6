// Headless runs of the panning tile-map cartridge through its translated
// runner with the widened view (284 pixels: 22 extra on each side) and the
// widescreen diagnostics armed from its symbol list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../carts/png_reader.h"
#include "../session/integration/vask_program_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 400;  // the camera pans for 360 frames, then holds
constexpr uint32_t kWidth = 284;

// Gives the 0x form that the probe variables accept; the ten characters and the terminator fit the
// buffer.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// Each test starts the runner as a separate program, so settings travel through environment
// strings and results come back as files in dir_ and captured output. Addresses are looked up by
// symbol name, so they follow the cartridge when it is rebuilt and its symbol list with it.
class WsProbeRun : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ws_run_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process may have had the same id and left files behind; a stale report must not
    // be taken for a new one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    symbols_ = vask_harness::read_symbols(VASK_WIDE_MAP_SYMBOLS);
    for (const char* name : {"map_block_paint", "map_buffer_ptrs", "map_desc_ptr", "main_state",
                             "roam_tick", "cur_block", "view_origin"}) {
      // A fatal failure here makes gtest skip the test body, so sym does not reach at() with one
      // of these names missing, which would throw.
      ASSERT_TRUE(symbols_.count(name)) << name;
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string sym(const char* name) { return hex(symbols_.at(name)); }

  // Runs the cartridge with the wide view, these variables and a picture of
  // the last frame in `png`.
  vask_harness::ProgramRun run(std::vector<std::string> env, const fs::path& png) {
    // env is taken by value, so these additions stay local to one run. The heal cache and the save
    // file lie under dir_, and TearDown removes them.
    env.push_back("VELANTRIC_WS_WIP=1");
    env.push_back("VELANTRIC_HEAL_CACHE=" + (dir_ / "heal").string());
    std::vector<std::string> args =
        vask_harness::headless_args(VASK_WIDE_MAP_RUNNER, VASK_WIDE_MAP_ROM, kFrames,
                                    dir_ / "game.sav");
    // The runner is the game's program, which opts in to widened views: a
    // command-line width is kept when the fixed (not resize-driven) view is
    // chosen with it, else the mod selection decides.
    args.insert(args.end(), {"--view-width", std::to_string(kWidth), "--no-resize-view",
                             "--dump-png", png.string()});
    return vask_harness::run_program(args, env, dir_);
  }

  std::vector<std::string> sidecar_env() {
    // ACTIVE is set as well as SIDECAR, because the passive sidecar records tiles but does not
    // supply them to the renderer.
    return {"VELANTRIC_WS_SIDECAR=1",
            "VELANTRIC_WS_SC_ACTIVE=1",
            "VELANTRIC_WS_SC_BLOCKPAINT=" + sym("map_block_paint"),
            "VELANTRIC_WS_SC_TILEMAP_PTRS=" + sym("map_buffer_ptrs"),
            "VELANTRIC_WS_SC_ZONEDESC=" + sym("map_desc_ptr"),
            "VELANTRIC_WS_SC_CORESTATE=" + sym("main_state"),
            "VELANTRIC_WS_SC_ROAMTICK=" + sym("roam_tick"),
            "VELANTRIC_WS_SC_CURCOORDS=" + sym("cur_block"),
            "VELANTRIC_WS_SC_DUMP=" + (dir_ / "sidecar.txt").string()};
  }

  static carts::Image picture(const fs::path& path) {
    carts::Image image;
    // ASSERT macros need a void function, so a failed read is recorded here and the image is still
    // returned; callers check its width before using the pixels.
    EXPECT_TRUE(carts::read_png(vask_harness::read_bytes(path), &image)) << path;
    return image;
  }

  fs::path dir_;
  std::map<std::string, uint32_t> symbols_;
};

TEST_F(WsProbeRun, ProvenanceReportShowsTheMarginAliases) {
  const auto report = dir_ / "provenance.txt";
  const auto result = run({"VELANTRIC_WS_PROBE_BLOCKPAINT=" + sym("map_block_paint"),
                           "VELANTRIC_WS_PROBE_VIEWORIGIN=" + sym("view_origin"),
                           "VELANTRIC_WS_PROBE_CORESTATE=" + sym("main_state"),
                           "VELANTRIC_WS_PROBE_ROAMTICK=" + sym("roam_tick"),
                           "VELANTRIC_WS_PROBE_DUMP=" + report.string()},
                          dir_ / "frame.png");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Just the start of the line is compared, as the other armed addresses follow it.
  EXPECT_NE(result.err.find("[ws-probe] armed: BlockPainter=" + sym("map_block_paint")),
            std::string::npos);
  EXPECT_NE(result.err.find("[ws-probe] wrote " + report.string() + " (draws="), std::string::npos);
  const std::string text = vask_harness::read_text(report);
  // Checked apart from the golden text, so that an empty report cannot pass against an empty
  // golden file.
  EXPECT_NE(text.find("SUMMARY: span=36 tiles"), std::string::npos);
  // The whole text must match, register values and addresses included, so a change to the report's
  // wording or to the cartridge's layout needs a new golden file.
  EXPECT_EQ(text, vask_harness::read_text(fs::path(VASK_WS_GOLDEN_DIR) / "provenance_284.txt"));
}

TEST_F(WsProbeRun, SidecarFillsTheMarginsFromTheWorld) {
  const auto with_sidecar = dir_ / "sidecar.png";
  const auto result = run(sidecar_env(), with_sidecar);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string text = vask_harness::read_text(dir_ / "sidecar.txt");
  // 36 is the full span, 30 native tiles and 3 on each side: no tile of the examined row may be
  // left unresolved.
  EXPECT_NE(text.find("resolved_from_cache=36"), std::string::npos) << text;
  EXPECT_NE(text.find("world_tiles_consecutive(no-alias)=YES"), std::string::npos) << text;

  const carts::Image got = picture(with_sidecar);
  const carts::Image want = picture(fs::path(VASK_WS_GOLDEN_DIR) / "sidecar_284.png");
  // The size is settled before the pixel loops below, which index got.rgb on the assumption of 284
  // by 160 pixels.
  ASSERT_EQ(got.width, kWidth);
  ASSERT_EQ(got.height, 160u);
  EXPECT_TRUE(got.rgb == want.rgb) << "picture differs from golden/sidecar_284.png";

  // Without the sidecar the margins show what the ring holds there instead.
  const auto plain = dir_ / "plain.png";
  // The same cartridge and frame count with no sidecar variables, so differences between the two
  // pictures come from the sidecar.
  ASSERT_EQ(run({}, plain).exit_code, 0);
  const carts::Image ring = picture(plain);
  ASSERT_EQ(ring.width, kWidth);
  auto column_differs = [&](uint32_t x) {
    for (uint32_t y = 0; y < 160; ++y) {
      // Pixels are stored row by row with three bytes each: x = 22, y = 1 starts at (284 + 22) * 3
      // = 918.
      const size_t at = (y * kWidth + x) * 3;
      if (std::memcmp(&got.rgb[at], &ring.rgb[at], 3) != 0) return true;
    }
    return false;
  };
  int margin_differs = 0;
  for (uint32_t x = 0; x < 22; ++x) margin_differs += column_differs(x);
  for (uint32_t x = kWidth - 22; x < kWidth; ++x) margin_differs += column_differs(x);
  // One differing column is enough, because the ring may hold the right tile in some margin
  // columns by chance.
  EXPECT_GT(margin_differs, 0);
  // Columns 22 to 261 are the native 240 pixels, which the sidecar must leave exactly as the ring
  // draws them.
  for (uint32_t x = 22; x < kWidth - 22; ++x) EXPECT_FALSE(column_differs(x)) << "column " << x;
}

}  // namespace
