// The wide view, smooth motion and transparency on the demo's world scene
// (Select on the title), in headless runs of vask-base with a mods root that
// selects the feature: pictures of chosen frames against stored ones that
// were looked at, interpreted and translated alike, and the features' exit
// lines. The world shows each picture on two frames: frame 101 is a
// picture's first showing, frames 100 and 102 second showings, on which
// the see-through actor is hidden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "demo_mods.h"
#include "guest_paths.h"
#include "png_reader.h"
#include "session/frame_dump.h"
#include "vask_program.h"

namespace {

namespace fs = std::filesystem;
namespace program = vask_program;

std::string selection(const char* feature, const char* values) {
  std::string text =
      "format_version = 1\n\n[[package]]\nid = \"vask.pc\"\nversion = \"1.0\"\n\n"
      "[[feature]]\npackage_id = \"vask.pc\"\nid = \"";
  text += feature;
  text += "\"\nenabled = true\n";
  if (values != nullptr) text += std::string("\n[feature.values]\n") + values;
  return text;
}

struct Shot {
  program::ProgramRun run;
  vask_png::Image picture;
};

// A run of `frames` frames that presses Select on the title at frame 40,
// with `state` as the selection (none when empty); the last frame's
// picture.
Shot worldShot(const std::string& state, int frames, bool interpreted) {
  mods_fixture::TempDir dir;
  const fs::path root = vask_demo::modsRoot(dir.path(), state.empty() ? nullptr : state.c_str());
  const fs::path keys = dir.path() / "keys.txt";
  std::ofstream(keys) << "40,0x3FB\n44,0x3FF\n";
  const fs::path picture = dir.path() / "frame.png";
  std::vector<std::string> env = {"VELANTRIC_MODS_ROOT=" + root.string(),
                                  "VELANTRIC_HEAL_CACHE=" + (dir.path() / "heal").string(),
                                  "VELANTRIC_INPUT_REPLAY=" + keys.string()};
  if (interpreted) env.push_back("VELANTRIC_FORCE_INTERP=1");
  std::vector<std::string> args = program::base_run_args(
      VASK_BASE_ROM_PATH, velantric::guestkit::guest_bios_path(), frames, dir.path());
  args.insert(args.end(), {"--dump-png", picture.string()});
  Shot shot;
  shot.run = program::run_program(args, env, dir.path());
  EXPECT_EQ(shot.run.exit_code, 0) << shot.run.err;
  EXPECT_TRUE(vask_png::read_png(picture, &shot.picture)) << picture;
  return shot;
}

// The picture equals golden/<name>.png (written instead with
// VASK_UPDATE_GOLDEN set).
void expectGolden(const Shot& shot, const char* name) {
  const fs::path golden = fs::path(VASK_DEMO_PIECES_GOLDEN_DIR) / (std::string(name) + ".png");
  if (std::getenv("VASK_UPDATE_GOLDEN") != nullptr) {
    velantric::write_png(golden.string(), shot.picture.rgb.data(), shot.picture.width,
                         shot.picture.height);
  }
  vask_png::Image want;
  ASSERT_TRUE(vask_png::read_png(golden, &want)) << golden;
  EXPECT_EQ(shot.picture.width, want.width) << name;
  EXPECT_EQ(shot.picture.height, want.height) << name;
  EXPECT_TRUE(shot.picture.rgb == want.rgb) << "the picture differs from " << golden;
}

// The number before " " + `word` in the line of stderr that starts with
// `prefix`; -1 when there is none.
long long countIn(const std::string& err, const std::string& prefix, const std::string& word) {
  const size_t start = err.find(prefix);
  if (start == std::string::npos) return -1;
  const std::string line = err.substr(start, err.find('\n', start) - start);
  const size_t at = line.find(" " + word);
  if (at == std::string::npos) return -1;
  size_t first = at;
  while (first > 0 && line[first - 1] >= '0' && line[first - 1] <= '9') --first;
  return first == at ? -1 : std::stoll(line.substr(first, at - first));
}

// Pixels x of line `y` (x in 8..229) where `a` shows what `b` shows at
// x + `shift`.
size_t matchingPixels(const vask_png::Image& a, const vask_png::Image& b, uint32_t y, int shift) {
  size_t n = 0;
  for (uint32_t x = 8; x < 230; ++x) {
    const uint8_t* p = a.at(x, y);
    const uint8_t* q = b.at(static_cast<uint32_t>(static_cast<int>(x) + shift), y);
    n += p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
  }
  return n;
}

constexpr uint32_t kRoadLine = 88;  // a line of the road, clear of sprites

#define REQUIRE_DEMO_PROGRAM()                                                                  \
  if (!program::base_program_available()) GTEST_SKIP() << "vask-base is not part of this build"; \
  VASK_REQUIRE_GUEST_PROGRAMS()

constexpr bool kModes[] = {true, false};  // interpreted, translated

TEST(VaskWidescreen, DemoWorldContinuesIntoTheMargins) {
  REQUIRE_DEMO_PROGRAM();
  for (const bool interpreted : kModes) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    const Shot wide =
        worldShot(selection("widescreen", "width = \"300\"\nhud-edges = \"true\"\n"), 100,
                  interpreted);
    EXPECT_EQ(wide.picture.width, 300u);
    EXPECT_EQ(wide.picture.height, 160u);
    EXPECT_NE(wide.run.err.find("[vask] host actor visibility active, margins 30/30\n"),
              std::string::npos)
        << wide.run.err;
    expectGolden(wide, "world_wide_300");

    // At width 240 the picture is the game's own.
    const Shot native = worldShot("", 100, interpreted);
    expectGolden(native, "world_native");
    const Shot narrow = worldShot(selection("widescreen", "width = \"240\"\n"), 100, interpreted);
    EXPECT_EQ(narrow.picture.width, 240u);
    EXPECT_TRUE(narrow.picture.rgb == native.picture.rgb);
  }
}

TEST(VaskSmooth, DemoWorldSecondShowingIsTheHalfwayPicture) {
  REQUIRE_DEMO_PROGRAM();
  const std::string smooth = selection("smooth-motion", nullptr);
  for (const bool interpreted : kModes) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    const Shot halfway = worldShot(smooth, 100, interpreted);
    expectGolden(halfway, "world_smooth_f100");
    const Shot plain = worldShot("", 100, interpreted);
    EXPECT_FALSE(halfway.picture.rgb == plain.picture.rgb);
    // The camera moves 2 pixels a picture: the road is drawn 1 pixel on.
    EXPECT_EQ(matchingPixels(halfway.picture, plain.picture, kRoadLine, 1), 222u);  // all of it
    EXPECT_LT(matchingPixels(halfway.picture, plain.picture, kRoadLine, 0), 200u);
    // A first showing is drawn as the game made it.
    EXPECT_TRUE(worldShot(smooth, 101, interpreted).picture.rgb ==
                worldShot("", 101, interpreted).picture.rgb);
    EXPECT_GT(countIn(halfway.run.err, "[vask] smooth motion: ", "interpolated"), 20)
        << halfway.run.err;
    EXPECT_EQ(plain.run.err.find("[vask] smooth motion"), std::string::npos);
  }
}

TEST(VaskTransparency, DemoWorldBlendsTheSeeThroughActorOnEveryFrame) {
  REQUIRE_DEMO_PROGRAM();
  const std::string blended = selection("transparency", nullptr);
  for (const bool interpreted : kModes) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    // Frame 101 shows the actor in the game's own picture, frame 100 hides
    // it; with transparency both show it blended.
    const Shot second = worldShot(blended, 100, interpreted);
    const Shot first = worldShot(blended, 101, interpreted);
    expectGolden(second, "world_transparency_f100");
    expectGolden(first, "world_transparency_f101");
    EXPECT_FALSE(first.picture.rgb == worldShot("", 101, interpreted).picture.rgb);
    EXPECT_GT(countIn(second.run.err, "[vask] transparency: ", "with see-through pieces"),
              20)
        << second.run.err;
  }
}

}  // namespace
