// The wide view, smooth motion and transparency on the demo's world scene
// (Select on the title) and its play scene's field (Start), in headless runs of vask-base with a mods root that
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
#include <utility>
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

// A run of `frames` frames with the key states `keys` (frame,KEYINPUT
// lines) and `state` as the selection (none when empty); the last frame's
// picture.
Shot sceneShot(const char* keyStates, const std::string& state, int frames, bool interpreted) {
  mods_fixture::TempDir dir;
  const fs::path root = vask_demo::modsRoot(dir.path(), state.empty() ? nullptr : state.c_str());
  const fs::path keys = dir.path() / "keys.txt";
  std::ofstream(keys) << keyStates;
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

// Select on the title at frame 40: the world scene.
Shot worldShot(const std::string& state, int frames, bool interpreted) {
  return sceneShot("40,0x3FB\n44,0x3FF\n", state, frames, interpreted);
}

// Start on the title at frame 40: the play scene's field; B at frame 60
// raises the shield (drawn until about frame 150), Right held from frame
// 70 walks the player right and the field's camera after it.
Shot playShot(const std::string& state, int frames, bool interpreted) {
  return sceneShot("40,0x3F7\n44,0x3FF\n60,0x3FD\n64,0x3FF\n70,0x3EF\n", state, frames,
                   interpreted);
}

// The title, no key pressed.
Shot titleShot(const std::string& state, int frames, bool interpreted) {
  return sceneShot("1,0x3FF\n", state, frames, interpreted);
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

// Pixels of columns [x0, x1) below the score line that are not black.
size_t litPixels(const vask_png::Image& image, uint32_t x0, uint32_t x1) {
  size_t n = 0;
  for (uint32_t y = 16; y < image.height; ++y) {
    for (uint32_t x = x0; x < x1; ++x) {
      const uint8_t* p = image.at(x, y);
      n += p[0] != 0 || p[1] != 0 || p[2] != 0;
    }
  }
  return n;
}

// Whether the wide picture's middle 240 columns are the native picture.
bool middleIs(const vask_png::Image& wide, const vask_png::Image& native) {
  const uint32_t left = (wide.width - native.width) / 2;
  for (uint32_t y = 0; y < native.height; ++y) {
    for (uint32_t x = 0; x < native.width; ++x) {
      const uint8_t* p = wide.at(x + left, y);
      const uint8_t* q = native.at(x, y);
      if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) return false;
    }
  }
  return true;
}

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

namespace {

// The play scene's field goes through the same routines: its map continues
// into the margins, its sprites are drawn halfway on a picture's second
// showing, and the shield (see-through by flicker) is blended on every
// frame. Frame 101 is a picture's first showing, frames 100 and 102 second
// showings.
// Frame 101 of a scene drawn 284 wide, in both modes: its golden, no black
// pixel in either 22-column margin (the last 16 rows aside), and the
// middle 240 columns equal to the native picture of the same frame.
template <class ShotOf>
void expectMapInBothMargins(ShotOf shotOf, const char* golden) {
  for (const bool interpreted : kModes) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    const Shot wide = shotOf(selection("widescreen", "width = \"284\"\n"), 101, interpreted);
    ASSERT_EQ(wide.picture.width, 284u);
    expectGolden(wide, golden);
    const uint32_t rows = wide.picture.height - 16;
    EXPECT_EQ(litPixels(wide.picture, 0, 22), size_t{22} * rows) << "the left margin is black";
    EXPECT_EQ(litPixels(wide.picture, 262, 284), size_t{22} * rows) << "the right margin is black";
    EXPECT_TRUE(middleIs(wide.picture, shotOf("", 101, interpreted).picture));
  }
}

TEST(VaskWidescreen, DemoPlayFieldContinuesIntoTheMargins) {
  REQUIRE_DEMO_PROGRAM();
  expectMapInBothMargins(playShot, "play_wide_284");
}

TEST(VaskSmooth, DemoPlayFieldSecondShowingIsInterpolated) {
  REQUIRE_DEMO_PROGRAM();
  const std::string smooth = selection("smooth-motion", nullptr);
  for (const bool interpreted : kModes) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    const Shot halfway = playShot(smooth, 102, interpreted);
    expectGolden(halfway, "play_smooth_f102");
    for (const int frame : {101, 102, 103}) {
      EXPECT_FALSE(halfway.picture.rgb == playShot("", frame, interpreted).picture.rgb) << frame;
    }
    EXPECT_TRUE(playShot(smooth, 101, interpreted).picture.rgb ==
                playShot("", 101, interpreted).picture.rgb);
    EXPECT_GT(countIn(halfway.run.err, "[vask] smooth motion: ", "interpolated"), 20)
        << halfway.run.err;
    EXPECT_GT(countIn(halfway.run.err, "[vask] smooth motion: ", "moved sprites)"), 10)
        << halfway.run.err;
    // The camera follows the walk: the map is drawn halfway too.
    EXPECT_GT(countIn(halfway.run.err, "[vask] smooth motion: ", "moved BG,"), 10)
        << halfway.run.err;
  }
}

TEST(VaskTransparency, DemoPlayFieldBlendsTheShieldOnEveryFrame) {
  REQUIRE_DEMO_PROGRAM();
  const std::string blended = selection("transparency", nullptr);
  for (const bool interpreted : kModes) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    const Shot second = playShot(blended, 100, interpreted);
    const Shot first = playShot(blended, 101, interpreted);
    expectGolden(second, "play_transparency_f100");
    expectGolden(first, "play_transparency_f101");
    EXPECT_FALSE(second.picture.rgb == playShot("", 100, interpreted).picture.rgb);
    EXPECT_FALSE(first.picture.rgb == playShot("", 101, interpreted).picture.rgb);
    EXPECT_GT(countIn(second.run.err, "[vask] transparency: ", "with see-through pieces"), 20)
        << second.run.err;
  }
}

}  // namespace

namespace {

// The title goes through the same routines too: its map continues into the
// margins, and its cast's hops are drawn halfway on a picture's second
// showing (one of two frames in a row; the other is the game's own).
TEST(VaskWidescreen, DemoTitleContinuesIntoTheMargins) {
  REQUIRE_DEMO_PROGRAM();
  expectMapInBothMargins(titleShot, "title_wide_284");
}

TEST(VaskSmooth, DemoTitleCastIsInterpolated) {
  REQUIRE_DEMO_PROGRAM();
  const std::string smooth = selection("smooth-motion", nullptr);
  for (const bool interpreted : kModes) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    int halfway = 0;
    for (const int frame : {100, 101}) {
      const Shot drawn = titleShot(smooth, frame, interpreted);
      if (drawn.picture.rgb != titleShot("", frame, interpreted).picture.rgb) ++halfway;
      EXPECT_GT(countIn(drawn.run.err, "[vask] smooth motion: ", "moved sprites)"), 10)
          << drawn.run.err;
    }
    EXPECT_EQ(halfway, 1) << "one of the two frames is a second showing, drawn halfway";
  }
}

}  // namespace

namespace {

bool white(const uint8_t* p) {
  return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

// Whether columns [x0, x0 + w) of lines [y0, y1) of `a` have their white
// pixels (the text's) where columns [x1, x1 + w) of `b` have theirs, and
// there are some.
bool sameBlock(const vask_png::Image& a, uint32_t x0, const vask_png::Image& b, uint32_t x1,
               uint32_t w, uint32_t y0, uint32_t y1) {
  size_t text = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool p = white(a.at(x0 + x, y));
      if (p != white(b.at(x1 + x, y))) return false;
      text += p;
    }
  }
  return text > 0;
}

// With the HUD at the edges the play scene's HUD (laid out as the engine's)
// sits at the wide picture's edges: the left third of its rows (the score,
// the lives) at the left edge, the right third (the shield's power) at the
// right edge, the middle (the time) in the middle.
TEST(VaskWidescreen, DemoPlayHudSitsAtThePicturesEdges) {
  REQUIRE_DEMO_PROGRAM();
  for (const bool interpreted : kModes) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    const Shot wide = playShot(selection("widescreen", "width = \"284\"\nhud-edges = \"true\"\n"),
                               101, interpreted);
    const Shot native = playShot("", 101, interpreted);
    ASSERT_EQ(wide.picture.width, 284u);
    // The top row (the score, the time) and row 18 (the lives, the power).
    EXPECT_TRUE(sameBlock(wide.picture, 0, native.picture, 0, 88, 0, 8)) << "the score";
    EXPECT_TRUE(sameBlock(wide.picture, 22 + 88, native.picture, 88, 64, 0, 8)) << "the time";
    EXPECT_TRUE(sameBlock(wide.picture, 0, native.picture, 0, 88, 144, 152)) << "the lives";
    EXPECT_TRUE(sameBlock(wide.picture, 284 - 88, native.picture, 152, 88, 144, 152))
        << "the power";
    EXPECT_FALSE(sameBlock(wide.picture, 22, native.picture, 0, 88, 0, 8))
        << "the score does not stay inside the old frame";
  }
}

}  // namespace
