// Icon packs from folders the test writes: manifest lines good and bad,
// PNG decoding and premultiplication, the pack folders searched, and what
// the activation hands to the tile registry and the internal resolution.
#include "hd_icons.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../ppu/scene.h"
#include "gba/gba_ppu.h"
#include "mods/gba_mod.h"
#include "png_reader.h"
#include "session/frame_dump.h"
#include "vask_test_support.h"

namespace {

namespace fs = std::filesystem;

// 64 hexadecimal digits: one tile of colour index 1.
const std::string kTileHex(64, '1');

// Writes 8-bit RGBA, so `rgba` has to hold w x h x 4 bytes. A failed ASSERT leaves this helper but
// not the test that called it.
void writePng(const fs::path& path, int w, int h, const std::vector<uint8_t>& rgba) {
  ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0) << path;
}

// The tile registry and the internal resolution are global, so they are reset on both sides of
// each test. Packs are written below a temporary root that TearDown deletes.
class VaskHdIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vask-hd-icons-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    vask_test::clearOptions();
    gba::hd_tiles_set({});
    gba_mod_set_internal_resolution(0);
  }
  void TearDown() override {
    gba::hd_tiles_set({});
    gba_mod_set_internal_resolution(0);
    vask_test::clearOptions();
    fs::remove_all(root_);
  }
  // A pack folder with a manifest and a 2 x 2 opaque image "a.png".
  fs::path pack(const std::string& manifest, const fs::path& relative = "1.0/hd/icons") {
    // This is where the activation searches below the root, while loadPack is given the folder
    // itself. Calling pack again with the same folder replaces its manifest and a.png, which the
    // loops rely on.
    const fs::path folder = root_ / "mods" / "packages" / "vask.pc" / relative;
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.txt") << manifest;
    writePng(folder / "a.png", 2, 2, std::vector<uint8_t>(16, 255));
    return folder;
  }
  // Loads one pack; its messages in `messages`.
  std::vector<gba::HdTileImage> load(const fs::path& folder, std::string* messages = nullptr) {
    std::vector<gba::HdTileImage> images;
    ::testing::internal::CaptureStderr();
    vask::loadPack(folder, images);
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (messages != nullptr) *messages = text;
    return images;
  }
  // The activation beside the test's program folder; its messages.
  std::string activate() {
    ::testing::internal::CaptureStderr();
    vask::hdIconsActivateIn(root_);
    return ::testing::internal::GetCapturedStderr();
  }

  fs::path root_;
};

TEST_F(VaskHdIcons, ManifestLines) {
  // A line holds image, columns, rows and tile data, with 64 digits wanted per tile. Some bad rows
  // keep that count right so that another rule must reject them: 0x plus 62 digits and 62 digits
  // plus 1g are both 64 characters. The path ../icons/a.png even leads back to the pack's own
  // image and is refused for its form, while ./a.png loads.
  struct Case {
    const char* what;
    std::string line;
    bool loads;
  } const cases[] = {
      {"one tile", "a.png 1 1 " + kTileHex, true},
      {"upper case digits and trailing items", "a.png 1 1 " + std::string(64, 'F') + " x y", true},
      {"two tiles", "a.png 2 1 " + kTileHex + kTileHex, true},
      {"63 digits", "a.png 1 1 " + kTileHex.substr(1), false},
      {"65 digits", "a.png 1 1 " + kTileHex + "1", false},
      {"0x in front", "a.png 1 1 0x" + kTileHex.substr(2), false},
      {"odd length", "a.png 1 1 " + std::string(63, '2'), false},
      {"pair not hexadecimal", "a.png 1 1 " + kTileHex.substr(2) + "1g", false},
      {"0 columns", "a.png 0 1 " + kTileHex, false},
      {"0 columns, no data", "a.png 0 1", false},
      {"missing item", "a.png 1 " + kTileHex, false},
      {"columns not a number", "a.png one 1 " + kTileHex, false},
      {"image outside the pack", "../icons/a.png 1 1 " + kTileHex, false},
      {"absolute image path", "/etc/a.png 1 1 " + kTileHex, false},
      {"image named from the pack folder", "./a.png 1 1 " + kTileHex, true},
  };
  for (const Case& c : cases) {
    const fs::path folder = pack("# comment\n\n" + c.line + "\n");
    std::string messages;
    const std::vector<gba::HdTileImage> images = load(folder, &messages);
    EXPECT_EQ(images.size(), c.loads ? 1u : 0u) << c.what;
    const std::string bad = "[vask] hd icons: bad line in " + (folder / "manifest.txt").string() + "\n";
    EXPECT_EQ(messages, c.loads ? "" : bad) << c.what;
  }
  // A bad line does not stop the lines after it.
  const fs::path folder = pack("a.png 1 1 zz\na.png 1 1 " + kTileHex + "\n");
  EXPECT_EQ(load(folder).size(), 1u);
}

// Seeded mutations of a good manifest: every line either loads or is
// reported, naming the manifest or the image; nothing else happens.
TEST_F(VaskHdIcons, MutatedManifestsAreReportedNeverFatal) {
  const std::string good = "a.png 2 1 " + kTileHex + std::string(64, 'c') + "\n";
  // A fixed seed and plain remainders, in place of a library distribution, give the same mutations
  // with any standard library, so a failure can be repeated.
  std::mt19937 rng(5401);
  const std::string alphabet = "0123456789abcdefxX ./-#\t\n";
  for (int round = 0; round < 300; ++round) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = alphabet[rng() % alphabet.size()]; break;
      }
    }
    const fs::path folder = pack(text);
    std::string messages;
    const size_t loaded = load(folder, &messages).size();
    std::istringstream lines(messages);
    std::string line;
    size_t reported = 0;
    while (std::getline(lines, line)) {
      ++reported;
      EXPECT_TRUE(line.rfind("[vask] hd icons: bad line in " + folder.string(), 0) == 0 ||
                  line.rfind("[vask] hd icons: cannot read " + folder.string(), 0) == 0)
          << line;
    }
    // A line gives at most one image or one message, but blank and comment lines give neither, so
    // this is a bound and not an equality. The added 1 allows for a last line whose break was
    // removed: the text then has 0 breaks and still one line.
    EXPECT_LE(loaded + reported, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1)
        << text;
  }
}

TEST_F(VaskHdIcons, ImagesArePremultiplied) {
  // The image is 3 x 1 pixels for a grid of 2 x 1 tiles, so its size need not be a multiple of the
  // grid. The 128 digits make the 64 tile bytes expected below.
  const fs::path folder = pack("b.png 2 1 " + std::string(128, '0') + "\n");
  writePng(folder / "b.png", 3, 1,
           {200, 100, 50, 128,  // half
            10, 20, 30, 0,      // transparent
            7, 8, 9, 255});     // opaque
  const std::vector<gba::HdTileImage> images = load(folder);
  ASSERT_EQ(images.size(), 1u);
  const gba::HdTileImage& image = images[0];
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 1u);
  EXPECT_EQ(image.tile_columns, 2u);
  EXPECT_EQ(image.tile_rows, 1u);
  EXPECT_EQ(image.tiles, std::vector<uint8_t>(64, 0));
  // Colours are scaled by alpha/255 to whole numbers: 200 x 128 / 255 is 100.4 and gives 100.
  // Alpha 0 clears the colour and alpha 255 keeps it.
  EXPECT_EQ(image.rgba, (std::vector<uint8_t>{100, 50, 25, 128, 0, 0, 0, 0, 7, 8, 9, 255}));
}

TEST_F(VaskHdIcons, UnreadableImages) {
  const fs::path folder = pack("c.jpg 1 1 " + kTileHex + "\nmissing.png 1 1 " + kTileHex +
                               "\nd.png 1 1 " + kTileHex + "\na.png 1 1 " + kTileHex + "\n");
  const std::vector<uint8_t> rgb(8 * 8 * 3, 90);
  // A valid JPEG under a fitting name, so it is refused for its format and not for damage.
  ASSERT_NE(stbi_write_jpg((folder / "c.jpg").c_str(), 8, 8, 3, rgb.data(), 90), 0);
  std::ofstream(folder / "d.png") << "\x89PNG\r\n\x1a\n damaged";
  std::string messages;
  // Images that fail are reported in manifest order and do not keep a.png, the last line, from
  // loading.
  EXPECT_EQ(load(folder, &messages).size(), 1u);
  EXPECT_EQ(messages, "[vask] hd icons: cannot read " + (folder / "c.jpg").string() +
                          "\n[vask] hd icons: cannot read " + (folder / "missing.png").string() +
                          "\n[vask] hd icons: cannot read " + (folder / "d.png").string() + "\n");
}

TEST_F(VaskHdIcons, ActivationLoadsEveryPackAndAsksForTheResolution) {
  pack("a.png 1 1 " + kTileHex + "\n", "1.0/hd/icons");
  // A different tile, in a second package folder and under a name other than icons, so both places
  // must be searched. The folder without a manifest and the plain file made below must add neither
  // an image nor a message.
  pack("a.png 1 1 " + std::string(64, '2') + "\n", "extra/hd/portraits");
  fs::create_directories(root_ / "mods" / "packages" / "vask.pc" / "1.0" / "hd" / "empty");
  std::ofstream(root_ / "mods" / "packages" / "vask.pc" / "1.0" / "hd" / "notes.txt") << "x";
  // The option is read as a leading number: " +2x" gives 2 despite the blank, the sign and the
  // trailing x. Text without digits gives 0, and an absent option gives 4.
  struct Case {
    const char* option;  // null: absent
    int resolution;
  } const cases[] = {{nullptr, 4}, {"3", 3}, {" +2x", 2}, {"high", 0}};
  for (const Case& c : cases) {
    vask_test::clearOptions();
    if (c.option != nullptr) vask_test::setOption("hd-icons", "resolution", c.option);
    gba_mod_set_internal_resolution(9);
    vask::hdIconsReset();
    EXPECT_FALSE(gba::hd_tiles_active());
    EXPECT_EQ(activate(), "[vask] hd icons: 2 images, internal resolution " +
                              std::to_string(c.resolution) + "x\n");
    EXPECT_TRUE(gba::hd_tiles_active()) << c.resolution;
    EXPECT_EQ(gba_mod_internal_resolution(), static_cast<uint32_t>(c.resolution));
  }
}

TEST_F(VaskHdIcons, NoImagesChangesNothing) {
  vask_test::setOption("hd-icons", "resolution", "3");
  gba_mod_set_internal_resolution(2);
  // No package folder exists for the first activation, and the second finds a manifest with just a
  // comment. The message still names the option's 3, but the earlier resolution 2 stays, because
  // there are no images that would need a change.
  EXPECT_EQ(activate(), "[vask] hd icons: 0 images, internal resolution 3x\n");
  pack("# nothing\n");
  EXPECT_EQ(activate(), "[vask] hd icons: 0 images, internal resolution 3x\n");
  EXPECT_FALSE(gba::hd_tiles_active());
  EXPECT_EQ(gba_mod_internal_resolution(), 2u);
}

TEST_F(VaskHdIcons, AffineLayersStayNative) {
  velantric::RunOptions options;
  vask::hdIconsRegister(options);
  ASSERT_NE(options.hd_affine_policy, nullptr);
  // Layers 2 and 3 are the backgrounds that the console can rotate and scale; the first and last
  // visible lines stand for the rest.
  for (const int layer : {2, 3}) {
    for (const int line : {0, 159}) EXPECT_FALSE(options.hd_affine_policy(layer, line));
  }
}

// The pack kept with the tests (data/hd/blocks: the demo field's block
// tile) drawn by the picture unit at internal resolution 4: BG0 with three
// block tiles and a plain one; the native 48 x 32 corner at (8, 8), 192 x 128
// output pixels, must equal the stored picture (looked at when it was made;
// VASK_UPDATE_GOLDEN rewrites it).
TEST_F(VaskHdIcons, PackImageReplacesItsTileAtScaleFour) {
  std::string messages;
  std::vector<gba::HdTileImage> images = load(fs::path(VASK_TEST_DATA_DIR) / "hd" / "blocks",
                                              &messages);
  ASSERT_EQ(images.size(), 1u) << messages;
  gba::hd_tiles_set(std::move(images));

  ppu_test::Scene s;
  s.dispcnt = 0x0100;     // mode 0, BG0
  s.reg16(0x08, 0x0800);  // screen block 8, char block 0
  // Border pixels use colour 2 and inner ones colour 1; the pack image is matched to tile 1 by
  // this data. The plain tile 2 has no image of its own.
  s.tile4(1 * 32, [](uint32_t x, uint32_t y) { return x == 0 || y == 0 || x == 7 || y == 7 ? 2 : 1; });
  s.solid_tile4(2 * 32, 3);
  for (const auto& [col, row, tile] : {std::tuple{1, 1, 1}, std::tuple{2, 1, 1},
                                       std::tuple{1, 2, 2}, std::tuple{4, 2, 1}}) {
    // The map starts at 8 x 0x800 = 0x4000 with 32 two-byte entries a row, so column 4, row 2
    // lands at 0x4088. Bit 12 picks palette bank 1, which is why the tile colours below start at
    // index 16.
    s.vram16(0x4000 + (row * 32 + col) * 2, static_cast<uint16_t>(tile | 1 << 12));
  }
  s.bg_color(0, ppu_test::bgr(2, 4, 10));
  s.bg_color(16 + 1, ppu_test::bgr(24, 14, 6));
  s.bg_color(16 + 2, ppu_test::bgr(10, 10, 12));
  s.bg_color(16 + 3, ppu_test::bgr(6, 20, 8));
  auto ppu = std::make_unique<gba::GbaPpu>();
  ppu->set_internal_resolution(4, &vask::noAffineLayers);
  for (uint32_t y = 0; y < 160; ++y) {
    ppu->render_scanline(y, s.dispcnt, s.regs.data(), s.vram.data(), s.oam.data(),
                         s.palette.data());
  }
  ppu->mark_framebuffer_latched();
  const gba::GbaHighResolutionFrame& frame = *ppu->high_resolution_frame;
  ASSERT_TRUE(frame.latched_valid());
  // The corner begins at map column 1, row 1 and spans 6 x 4 tiles, so it holds the four placed
  // tiles with backdrop around them.
  constexpr uint32_t kLeft = 8 * 4, kTop = 8 * 4, kWidth = 48 * 4, kHeight = 32 * 4;
  std::vector<uint8_t> corner;
  for (uint32_t y = kTop; y < kTop + kHeight; ++y) {
    // frame.width() is the native width here: times 4 it gives the pixels of an output row, and a
    // pixel takes 3 bytes.
    const uint8_t* row = frame.latched_frame() + (size_t{y} * frame.width() * 4 + kLeft) * 3;
    corner.insert(corner.end(), row, row + kWidth * 3);
  }
  const fs::path golden = fs::path(VASK_TEST_GOLDEN_DIR) / "hd_block_x4.png";
  const fs::path got = root_ / "hd_block_x4.png";
  ASSERT_TRUE(velantric::write_png(got.string(), corner.data(), kWidth, kHeight));
  // The new picture is copied before the comparison, so an updating run compares it with itself.
  if (std::getenv("VASK_UPDATE_GOLDEN") != nullptr) {
    fs::copy_file(got, golden, fs::copy_options::overwrite_existing);
  }
  vask_png::Image want;
  ASSERT_TRUE(vask_png::read_png(golden, &want)) << golden;
  EXPECT_TRUE(want.width == kWidth && want.height == kHeight && want.rgb == corner)
      << "the picture differs from " << golden;
}

}  // namespace
