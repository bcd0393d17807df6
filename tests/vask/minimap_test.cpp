// The minimap on a synthetic area: a metatile map and collision records in
// guest memory, found through the cartridge words, built into cells and
// drawn into the top right corner of a grey frame.
#include "minimap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decorator_fixture.h"
#include "vask_test_support.h"

namespace {

using vask::Color;
using vask_test::FieldScene;
using vask_test::TestFrame;

constexpr Color kGrey{100, 100, 100};
// The shades blended over grey.
constexpr Color kRing{35, 35, 35};
constexpr Color kBlocked{54, 54, 58};
constexpr Color kPartly{94, 94, 90};
constexpr Color kOpen{133, 133, 126};
constexpr Color kOwn{80, 220, 255};
constexpr Color kOther{255, 210, 70};
constexpr Color kEnemy{224, 56, 40};

constexpr uint32_t kMapRefWord = 0x03001000;  // holds the map's address
constexpr uint32_t kTableRefWord = 0x03001004;
constexpr uint32_t kMap = 0x12000000;
constexpr uint32_t kTable = 0x12200000;
// Metatile numbers: 0 is all open, 1 all blocked, 2 has four open tiles.
constexpr uint16_t kOpenTile = 0, kBlockedTile = 1, kPartlyTile = 2;

class VaskMinimap : public ::testing::Test {
 protected:
  void SetUp() override {
    vask_test::clearOptions();
    env_.set("VASK_PC_MINIMAP", "1");
    env_.set("VASK_PC_MINIMAP_ENEMIES", nullptr);
    rom_.assign(0x40000, 0);
    putRom(0x347D0, kMapRefWord);
    putRom(0x347D4, kTableRefWord);
    bus_.set_rom(rom_.data(), rom_.size());
    bus_.write32(kMapRefWord, kMap);
    bus_.write32(kTableRefWord, kTable);
    for (uint32_t i = 0; i < 16; ++i) {
      bus_.write8(kTable + 16 * kBlockedTile + i, 1);
      bus_.write8(kTable + 16 * kPartlyTile + i, i < 4 ? 0 : 3);
    }
    scene_.camera(100000, 100000);  // the screen outline off the map
    vask::minimapReset();
  }
  void TearDown() override {
    env_.set("VASK_PC_MINIMAP", nullptr);
    vask::minimapReset();
    vask_test::clearOptions();
  }
  void putRom(uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) rom_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // An area of w x h metatiles, all blocked.
  void area(uint32_t w, uint32_t h) {
    bus_.write16(vask::field::kAreaWidthTiles, static_cast<uint16_t>(w * 4));
    bus_.write16(vask::field::kAreaHeightTiles, static_cast<uint16_t>(h * 4));
    width_ = w;
    for (uint32_t i = 0; i < w * h; ++i) bus_.write16(kMap + 2 * i, kBlockedTile);
  }
  void metatile(uint32_t x, uint32_t y, uint16_t number) {
    bus_.write16(kMap + 2 * (y * width_ + x), number);
  }
  TestFrame present(uint32_t width = 240, int32_t scale = 1) {
    TestFrame f(width * scale, 160 * scale, scale, &bus_, -1, kGrey);
    vask::minimapDecorate(f.get());
    return f;
  }
  // The native pixels from (x, y) as text: R ring, # blocked, + partly,
  // o open, . grey, ? anything else.
  static std::string shades(const TestFrame& f, int x, int y, int w, int h) {
    std::string out;
    for (int row = y; row < y + h; ++row) {
      for (int col = x; col < x + w; ++col) {
        const Color c = f.native(col, row);
        out += c == kRing      ? 'R'
               : c == kBlocked ? '#'
               : c == kPartly  ? '+'
               : c == kOpen    ? 'o'
               : c == kGrey    ? '.'
                               : '?';
      }
      out += '\n';
    }
    return out;
  }

  test_support::EnvOverride env_;
  std::vector<uint8_t> rom_;
  gba::GbaBus bus_;
  FieldScene scene_{bus_};
  uint32_t width_ = 0;
};

TEST_F(VaskMinimap, BuildSizesCellsToAtMostSeventyTwo) {
  struct Case {
    uint32_t w, h;  // metatiles
    uint32_t cellMetatiles, columns, rows;
  } const cases[] = {{400, 200, 6, 67, 34}, {72, 10, 1, 72, 10}, {73, 10, 2, 37, 5},
                     {5, 300, 5, 1, 60},    {0, 10, 1, 0, 10}};
  for (const Case& c : cases) {
    vask::MinimapMap map;
    vask::build(bus_, map, kMap, c.w * 32, c.h * 32);
    EXPECT_EQ(map.cellMetatiles, c.cellMetatiles) << c.w << "x" << c.h;
    EXPECT_EQ(map.columns, c.columns) << c.w << "x" << c.h;
    EXPECT_EQ(map.rows, c.rows) << c.w << "x" << c.h;
    EXPECT_EQ(map.cells.size(), size_t{c.columns} * c.rows);
  }
}

TEST_F(VaskMinimap, CellTakesItsMostOpenMetatile) {
  area(80, 4);  // 2 metatiles per cell: 40 x 2 cells
  metatile(11, 3, kOpenTile);
  metatile(20, 0, kPartlyTile);
  vask::MinimapMap map;
  vask::build(bus_, map, kMap, 80 * 32, 4 * 32);
  ASSERT_EQ(map.columns, 40u);
  for (uint32_t r = 0; r < 2; ++r) {
    for (uint32_t c = 0; c < 40; ++c) {
      const int expected = (c == 5 && r == 1) ? 16 : (c == 10 && r == 0) ? 4 : 0;
      EXPECT_EQ(map.cells[r * 40 + c], expected) << c << "," << r;
    }
  }
}

TEST_F(VaskMinimap, ShadesAndFrameInTheTopRightCorner) {
  area(8, 4);
  metatile(0, 0, kOpenTile);
  metatile(7, 3, kPartlyTile);
  const TestFrame f = present();
  // x0 = 240 - 8 - 4 = 228, y0 = 4; the ring one pixel round.
  EXPECT_EQ(shades(f, 226, 2, 12, 8),
            "............\n"
            ".RRRRRRRRRR.\n"
            ".Ro#######R.\n"
            ".R########R.\n"
            ".R########R.\n"
            ".R#######+R.\n"
            ".RRRRRRRRRR.\n"
            "............\n");
}

TEST_F(VaskMinimap, StaysFourPixelsFromTheRightEdge) {
  struct Case {
    uint32_t w;
    uint32_t viewWidth;
    int32_t scale;
  } const cases[] = {{8, 240, 1}, {30, 240, 1}, {30, 320, 1}, {8, 240, 3}};
  for (const Case& c : cases) {
    vask::minimapReset();
    area(c.w, 4);
    const TestFrame f = present(c.viewWidth, c.scale);
    const int right = static_cast<int>(c.viewWidth) - 4;  // the ring's right column
    EXPECT_EQ(shades(f, right - 1, 4, 3, 1), "#R.\n") << c.w << " " << c.viewWidth;
    EXPECT_EQ(shades(f, right - static_cast<int>(c.w) - 1, 4, 2, 1), "R#\n") << c.w;
  }
}

TEST_F(VaskMinimap, SmallOrMissingAreasShowNothing) {
  struct Case {
    uint32_t wTiles, hTiles, address;
    bool shown;
  } const cases[] = {{3, 32, kMap, false}, {32, 3, kMap, false}, {4, 4, kMap, true},
                     {32, 32, 0, false}};
  for (const Case& c : cases) {
    vask::minimapReset();
    area(8, 8);
    bus_.write16(vask::field::kAreaWidthTiles, static_cast<uint16_t>(c.wTiles));
    bus_.write16(vask::field::kAreaHeightTiles, static_cast<uint16_t>(c.hTiles));
    bus_.write32(kMapRefWord, c.address);
    EXPECT_EQ(!present().untouched(kGrey), c.shown) << c.wTiles << "x" << c.hTiles;
  }
  // Out of the field, or with the overlays hidden.
  bus_.write32(kMapRefWord, kMap);
  bus_.write16(vask::field::kAreaWidthTiles, 32);
  bus_.write16(vask::field::kAreaHeightTiles, 32);
  for (const auto& [mode, state] : {std::pair{2u, 0u}, std::pair{1u, 0x400000u}, std::pair{1u, 8u}}) {
    scene_.mode(mode);
    scene_.state(state);
    EXPECT_TRUE(present().untouched(kGrey)) << mode << " " << state;
  }
}

TEST_F(VaskMinimap, RebuildsOnlyWhenTheAreaChanges) {
  area(8, 4);
  EXPECT_EQ(shades(present(), 228, 4, 1, 1), "#\n");
  metatile(0, 0, kOpenTile);  // the same area: the built map stays
  EXPECT_EQ(shades(present(), 228, 4, 1, 1), "#\n");
  bus_.write16(vask::field::kAreaHeightTiles, 5 * 4);  // another size: rebuilt
  metatile(0, 0, kOpenTile);
  EXPECT_EQ(shades(present(), 228, 4, 1, 1), "o\n");
  bus_.write16(kMap + 0x1000, kBlockedTile);
  bus_.write32(kMapRefWord, kMap + 0x1000);  // another map
  EXPECT_EQ(shades(present(), 228, 4, 1, 1), "#\n");
}

TEST_F(VaskMinimap, ScreenPlayersAndEnemies) {
  area(16, 8);  // g = 1, p = 32: x0 = 220, y0 = 4
  scene_.camera(64, 32);
  const uint32_t own = scene_.addActor(0x02001000, 10, 200, 100);
  const uint32_t enemy = scene_.addActor(0x02001200, 5, 300, 150);
  scene_.addActor(0x02001400, 0, 400, 200);  // without health: no dot
  bus_.write32(vask::field::kPlayerActor, own);
  bus_.write32(vask::field::kPlayerActor + vask::field::kPlayerStride, 0);
  TestFrame f = present();
  // The screen: 7 x 5 cells from (220 + 2, 4 + 1), corners included.
  for (const auto& [x, y] : {std::pair{222, 5}, std::pair{229, 5}, std::pair{222, 10},
                             std::pair{229, 10}, std::pair{225, 5}, std::pair{222, 8}}) {
    EXPECT_FALSE(f.native(x, y) == kBlocked) << x << "," << y;
  }
  EXPECT_TRUE(f.native(224, 8) == kBlocked);
  // This console's player at (200, 100) / 32 = (6, 3): a 2 x 2 dot up and left.
  EXPECT_EQ(f.native(225, 6), kOwn);
  EXPECT_EQ(f.native(226, 7), kOwn);
  EXPECT_FALSE(f.native(227, 7) == kOwn);
  // An enemy at (300, 150) / 32 = (9, 4); none for the actor without health.
  EXPECT_EQ(f.native(229, 8), kEnemy);
  EXPECT_FALSE(f.native(232, 10) == kEnemy);
  // The other player appears once its actor pointer is set; drawn first.
  bus_.write32(vask::field::kPlayerActor + vask::field::kPlayerStride, enemy);
  f = present();
  EXPECT_EQ(f.native(228, 7), kOther);
  EXPECT_EQ(f.native(225, 6), kOwn);
  // On console 1 the roles change.
  bus_.write8(vask::field::kPlayerIndex, 1);
  bus_.write32(vask::field::kCameras + 8, 64);
  bus_.write32(vask::field::kCameras + 12, 32);
  f = present();
  EXPECT_EQ(f.native(228, 7), kOwn);
  EXPECT_EQ(f.native(225, 6), kOther);
  // Enemy dots switched off.
  env_.set("VASK_PC_MINIMAP_ENEMIES", "0");
  vask::minimapReset();
  bus_.write32(vask::field::kPlayerActor + vask::field::kPlayerStride, 0);
  EXPECT_FALSE(present().native(229, 8) == kEnemy);
}

}  // namespace
