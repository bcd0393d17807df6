// Widescreen on a real bus with a hand-made map and I/O block: the world
// tiles of the margins and their cache, the HUD's column table and grace
// frames, HUD sprites, the camera clamp, the wide visibility test, the
// camera latch and the width the feature asks for.
#include "widescreen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "gba/wide_renderer.h"
#include "mods/function_hooks.h"
#include "mods/gba_mod.h"
#include "session/run_game.h"
#include "vask_entry.h"
#include "vask_test_support.h"

namespace {

using vask::widescreenState;

// The map: 64 x 32 tiles (16 metatiles a row); metatile k of the map is
// number mr * 16 + mc + 1, and its entry (r, c) is metatile * 16 + r * 4 + c.
constexpr uint32_t kMetatileMap = 0x02000000;
constexpr uint32_t kDefinitions = 0x02001000;
constexpr int kColumns = 64, kRows = 32, kStride = 16;

constexpr uint16_t entryAt(int column, int row) {
  return static_cast<uint16_t>(((row >> 2) * kStride + (column >> 2) + 1) * 16 + (row & 3) * 4 +
                               (column & 3));
}

class VaskWidescreen : public ::testing::Test {
 protected:
  void SetUp() override {
    vask_test::clearOptions();
    env_.set("VASK_PC_TEST_VISIBILITY", nullptr);
    env_.set("VASK_PC_TRACE_HUD", nullptr);
    vask::widescreenSelectConsole(-1);
    vask::widescreenRecord(0) = vask::WidescreenState{};
    vask::widescreenReset();
    vask::widescreenActivated();  // selected, without HUD edges
    g_ws_extra_left = 22;
    g_ws_extra_right = 22;
    g_ws_active = 1;
    bus_write_u32(0x030041B0, 1);  // field
    bus_write_u16(0x03005F90, kColumns);
    bus_write_u16(0x03005F88, kRows);
    bus_write_u16(0x03005878, kStride);
    for (uint32_t address : {0x03005FB4u, 0x0300586Cu}) bus_write_u32(address, kMetatileMap);
    for (uint32_t address : {0x03005FBCu, 0x03005FC0u}) bus_write_u32(address, kDefinitions);
    for (int mr = 0; mr < kRows / 4; ++mr) {
      for (int mc = 0; mc < kStride; ++mc) {
        const int metatile = mr * kStride + mc + 1;
        bus_write_u16(kMetatileMap + 2 * static_cast<uint32_t>(mr * kStride + mc), metatile);
        for (int i = 0; i < 16; ++i) {
          bus_write_u16(kDefinitions + static_cast<uint32_t>(metatile * 32 + i * 2),
                        metatile * 16 + i);
        }
      }
    }
    io_.set(0x00, 0x0C00);  // mode 0, BG2 and BG3
    io_.set(0x0E, 0x1F00);  // BG3 map at 0x0600F800
  }
  void TearDown() override {
    vask::widescreenReset();
    vask::widescreenRecord(0) = vask::WidescreenState{};
    gba::clear_wide_view_hooks();
    g_ws_active = 0;
    g_ws_extra_left = g_ws_extra_right = 0;
    gba_mod_set_view_width(0);
    vask_test::clearOptions();
  }
  // The camera copy the margins latch.
  static void setLatchCamera(int32_t x, int32_t y) {
    bus_write_u32(0x03005880, static_cast<uint32_t>(x));
    bus_write_u32(0x03005884, static_cast<uint32_t>(y));
  }
  void frame(uint64_t counter) {
    velantric::ExtendedViewFrameInfo info;
    info.frame = counter;
    info.io = io_.bytes;
    vask::widescreenFrame(&info);
  }
  void startAt(int32_t x, int32_t y) {
    setLatchCamera(x, y);
    vask::widescreenInit(22, 22);
    frame(1);
  }
  static void setHudSignature(bool shown) {
    bus_write_u16(0x06000486, shown ? 40 : 0);
    bus_write_u16(0x060004A6, shown ? 48 : 0);
    bus_write_u16(0x060004C6, shown ? 5 : 0);
  }
  void hudOn() {
    vask_test::setOption("widescreen", "hud-edges", "true");
    vask::widescreenActivated();
    setHudSignature(true);
    startAt(0, 0);
    ASSERT_EQ(widescreenState().hud, 1);
  }

  test_support::EnvOverride env_;
  vask_test::ActiveBus machine_;
  vask_test::IoBlock io_;
};

TEST_F(VaskWidescreen, MarginsContinueTheMapAndStayEmptyOutsideIt) {
  const struct {
    int32_t cameraX, cameraY;
    uint16_t scrollX;
    int layer, x, y;
    int result;
    uint16_t entry;
  } cases[] = {
      {16, 8, 0, 3, -1, 0, 1, entryAt(1, 1)},       // left margin: the column left of the camera
      {16, 8, 0, 2, 240, 9, 1, entryAt(32, 2)},     // right margin, BG2
      {16, 8, 5, 3, -6, 0, 1, entryAt(1, 1)},       // the fine scroll counts
      {16, 8, 5, 3, -14, 0, 1, entryAt(0, 1)},      //
      {0, 0, 0, 3, -1, 0, 0, 0},                    // left of the map: empty, not wrapped
      {0, 0, 0, 3, -22, 100, 0, 0},                 //
      {0, -16, 0, 3, 240, 15, 0, 0},                // above the map
      {256, 0, 0, 3, 248, 0, 1, entryAt(63, 0)},    // last column
      {256, 0, 0, 3, 256, 0, 0, 0},                 // past the right edge
      {0, 240, 0, 3, 240, 15, 1, entryAt(30, 31)},  // last row
      {0, 240, 0, 3, 240, 16, 0, 0},                // past the bottom (row 32)
      {0, 0, 0, 1, -1, 0, 2, 0},                    // BG1 keeps its own tile map
      {0, 0, 0, 0, -1, 0, 0, 0},                    // BG0 has no margins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "camera " << c.cameraX << "," << c.cameraY << " BG"
                                    << c.layer << " x " << c.x << " y " << c.y);
    io_.set(0x18, c.scrollX);
    io_.set(0x1C, c.scrollX);
    startAt(c.cameraX, c.cameraY);
    uint16_t entry = 0xFFFF;
    ASSERT_EQ(vask::vaskWorldTile(c.layer, c.x, c.y, &entry), c.result);
    if (c.result == 1) {
      EXPECT_EQ(entry, c.entry);
    }
  }
}

TEST_F(VaskWidescreen, RepeatedPixelsOfATileComeFromTheCache) {
  startAt(16, 8);
  uint16_t entry = 0;
  ASSERT_EQ(vask::vaskWorldTile(3, -8, 4, &entry), 1);
  EXPECT_EQ(entry, entryAt(1, 1));
  // No bus: every guest read gives 0, so only the cache can answer.
  velantric::set_active_bus(nullptr);
  for (int x = -7; x < 0; ++x) {
    entry = 0;
    ASSERT_EQ(vask::vaskWorldTile(3, x, 4, &entry), 1);
    EXPECT_EQ(entry, entryAt(1, 1)) << x;
  }
  // Another line reads the map again.
  ASSERT_EQ(vask::vaskWorldTile(3, -8, 5, &entry), 1);
  EXPECT_EQ(entry, 0);
  velantric::set_active_bus(&machine_.bus());
}

TEST_F(VaskWidescreen, WithoutWorldLayersTheMarginsArePillarboxed) {
  const struct {
    uint32_t mode;
    uint16_t dispcnt;
    bool io;
    int active;
  } cases[] = {
      {1, 0x0C00, true, 1},  {0x11, 0x0C00, true, 1}, {2, 0x0C00, true, 0},
      {1, 0x0C01, true, 0},  {1, 0x0400, true, 0},    {1, 0x0C00, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " DISPCNT " << c.dispcnt);
    bus_write_u32(0x030041B0, c.mode);
    io_.set(0x00, c.dispcnt);
    velantric::ExtendedViewFrameInfo info;
    info.io = c.io ? io_.bytes : nullptr;
    vask::widescreenFrame(&info);
    EXPECT_EQ(widescreenState().active, c.active);
    EXPECT_EQ(g_ws_pillarbox, c.active == 0 ? 1 : 0);
    EXPECT_EQ(g_ws_tilemap_provider != nullptr, c.active == 1);
    uint16_t entry = 0;
    if (c.active == 0) {
      EXPECT_EQ(vask::vaskWorldTile(3, -1, 0, &entry), 0);
    }
  }
}

// A view widened without the feature keeps the renderer's own margins
// (and whatever else installed providers).
TEST_F(VaskWidescreen, WithoutTheFeatureTheRendererIsLeftAlone) {
  vask::widescreenReset();
  g_ws_authored_margin_layers = 0;
  g_ws_pillarbox = 0;
  g_ws_tilemap_provider = nullptr;
  vask::widescreenInit(22, 22);
  frame(1);
  EXPECT_EQ(g_ws_authored_margin_layers, 0);
  EXPECT_EQ(g_ws_pillarbox, 0);
  EXPECT_EQ(g_ws_tilemap_provider, nullptr);
  EXPECT_EQ(widescreenState().active, 0);
}

TEST_F(VaskWidescreen, HudColumnsHugTheEdges) {
  hudOn();
  // Width 284: margins 22 and 22.
  const struct {
    int column, line, result, x;
  } cases[] = {
      {0, 0, 1, 0},      {87, 0, 1, 87},     // left 88 columns stay at the left edge
      {88, 0, -1, 0},    {109, 0, -1, 0},    // nothing between on the upper lines
      {110, 0, 1, 88},   {173, 0, 1, 151},   // the middle 64, centred
      {174, 0, -1, 0},   {195, 23, -1, 0},   //
      {196, 0, 1, 152},  {283, 0, 1, 239},   // right 88 columns at the right edge
      {100, 151, -1, 0},                     // still nothing on line 151
      {100, 152, 1, 76}, {195, 159, 1, 75},  // from line 152: columns 72..79 repeated
      {5, 24, 0, 0},     {200, 127, 0, 0},   // the play lines are unchanged
      {5, 23, 1, 5},     {283, 128, 1, 239},
  };
  for (const auto& c : cases) {
    int x = -1;
    ASSERT_EQ(vask::vaskHudBgX(0, c.column, c.line, &x), c.result)
        << "column " << c.column << " line " << c.line;
    if (c.result == 1) {
      EXPECT_EQ(x, c.x) << "column " << c.column << " line " << c.line;
    }
  }
  EXPECT_EQ(g_ws_bg_x_provider, &vask::vaskHudBgX);
  EXPECT_EQ(g_ws_bg_x_provider_layers, 1);
}

TEST_F(VaskWidescreen, HudStaysTwentyNineFramesAfterItsSignatureGoes) {
  hudOn();
  setHudSignature(false);
  for (uint64_t f = 2; f <= 30; ++f) {
    frame(f);
    ASSERT_EQ(widescreenState().hud, 1) << "frame " << f;
  }
  frame(31);
  EXPECT_EQ(widescreenState().hud, 0);
  EXPECT_EQ(g_ws_bg_x_provider, nullptr);
  EXPECT_EQ(g_ws_obj_attr_x_provider, nullptr);
  frame(32);
  EXPECT_EQ(widescreenState().hud, 0);
  // Back again at once.
  setHudSignature(true);
  frame(33);
  EXPECT_EQ(widescreenState().hud, 1);
  EXPECT_EQ(g_ws_obj_attr_x_provider, &vask::vaskHudObjX);
}

TEST_F(VaskWidescreen, HudEdgesNeedTheOption) {
  for (const char* value : {"false", "1", "TRUE"}) {
    vask_test::setOption("widescreen", "hud-edges", value);
    vask::widescreenActivated();
    setHudSignature(true);
    startAt(0, 0);
    EXPECT_EQ(widescreenState().hud, 0) << value;
  }
}

TEST_F(VaskWidescreen, HudSpritesMoveToTheNearerEdge) {
  hudOn();
  ArmCpuState cpu{};
  vask::noteTickAllInList(0x08000708, 1, &cpu);  // the HUD's pushes begin
  vask::widescreenNotePiece(0, 5);
  vask::widescreenNotePiece(0, 130);
  vask::noteFxBuildQueues(0x08038728, 1, &cpu);  // and end
  vask::widescreenNotePiece(0, 6);
  vask::widescreenNotePiece(0, 99999);  // beyond the vector: ignored
  vask::widescreenSetDisplayedBuffer(0);
  const struct {
    int piece;
    uint16_t attr0, attr1;
    int result, x;
  } cases[] = {
      {5, 0x0000, 0x4000 | 10, 1, 10 - 22},     // 16 wide, centre 18: left edge
      {5, 0x0000, 0x4000 | 112, 1, 112 + 22},   // centre 120: right edge
      {130, 0x0000, 0x4000 | 111, 1, 111 - 22}, // an extra piece
      {5, 0x4000, 0xC000 | 90, 1, 90 + 22},     // wide, 64 pixels: centre 122
      {5, 0x0000, 0x01F8, 1, -8 - 22},          // x 504 is -8
      {5, 0x00C8, 0x4000 | 10, 1, 10 - 22},     // y 200 is -56: above the play area
      {5, 0x0018, 0x4000 | 10, 0, 0},           // y 24..120 belongs to the play area
      {5, 0x0078, 0x4000 | 10, 0, 0},           //
      {5, 0x0079, 0x4000 | 10, 1, 10 - 22},     // y 121
      {6, 0x0000, 0x4000 | 10, 0, 0},           // not a HUD piece
      {-1, 0x0000, 0x4000 | 10, 0, 0},
  };
  for (const auto& c : cases) {
    int x = 0;
    ASSERT_EQ(vask::vaskHudObjX(c.piece, c.attr0, c.attr1, 0, &x), c.result)
        << c.piece << " " << c.attr0 << " " << c.attr1;
    if (c.result == 1) {
      EXPECT_EQ(x, c.x) << c.piece << " " << c.attr0 << " " << c.attr1;
    }
  }
  // Buffer 1 is shown: its pieces were not noted.
  vask::widescreenSetDisplayedBuffer(1);
  int x = 0;
  EXPECT_EQ(vask::vaskHudObjX(5, 0, 0x4000 | 10, 0, &x), 0);
  vask::widescreenSetDisplayedBuffer(-1);
  EXPECT_EQ(vask::vaskHudObjX(5, 0, 0x4000 | 10, 0, &x), 0);
}

TEST_F(VaskWidescreen, CameraIsClampedToTheMapOnlyFromTheFieldUpdate) {
  const struct {
    uint16_t mapColumns;
    uint32_t r0, lr, mode;
    int32_t camera, expected;
  } cases[] = {
      {64, 0, 0x0803EC49, 1, 0, 22},      // left edge: the left margin stays inside
      {64, 1, 0x0803EC49, 1, 300, 250},   // right edge: 512 - 22 - 240; camera 1
      {64, 0, 0x0803EC49, 1, 100, 100},   // inside: unchanged
      {33, 0, 0x0803EC49, 1, 100, 12},    // map narrower than the view: centred
      {64, 0, 0x0803EC4B, 1, 0, 0},       // another caller
      {64, 0, 0x0803EC49, 2, 0, 0},       // not the field
      {64, 0, 0x0803EC49, 0x11, 0, 0},    // the mode must be exactly 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "map " << c.mapColumns << " camera " << c.camera);
    const uint32_t k = 8 * c.r0;
    bus_write_u16(0x03005F90, c.mapColumns);
    bus_write_u32(0x030041B0, c.mode);
    for (uint32_t at : {0x030020F8u, 0x03005880u, 0x03005FA0u}) {
      bus_write_u32(at + k, static_cast<uint32_t>(c.camera));
    }
    bus_write_u16(0x03005FB8, 0xAAAA);
    bus_write_u16(0x0300211E, 0xAAAA);
    ArmCpuState cpu{};
    cpu.R[0] = c.r0;
    cpu.R[14] = c.lr;
    EXPECT_EQ(vask::clampCameraToView(0x0804E0B8, 1, &cpu), 0);  // the game's routine runs on
    for (uint32_t at : {0x030020F8u, 0x03005880u, 0x03005FA0u}) {
      EXPECT_EQ(static_cast<int32_t>(bus_read_u32(at + k)), c.expected) << std::hex << at;
    }
    const uint32_t fine = c.expected != c.camera ? static_cast<uint32_t>(c.expected) & 7u : 0xAAAA;
    EXPECT_EQ(bus_read_u16(0x03005FB8), fine);
    EXPECT_EQ(bus_read_u16(0x0300211E), fine);
  }
  // Without margins nothing is clamped; on a co-op console the live camera
  // is left to the tick list.
  bus_write_u16(0x03005F90, 64);
  bus_write_u32(0x030041B0, 1);
  ArmCpuState cpu{};
  cpu.R[14] = 0x0803EC49;
  bus_write_u32(0x030020F8, 0);
  g_ws_active = 0;
  vask::clampCameraToView(0x0804E0B8, 1, &cpu);
  EXPECT_EQ(bus_read_u32(0x030020F8), 0u);
  g_ws_active = 1;
  vask::widescreenSelectConsole(0);
  bus_write_u32(0x03005880, 0);
  vask::clampCameraToView(0x0804E0B8, 1, &cpu);
  EXPECT_EQ(bus_read_u32(0x030020F8), 0u);
  EXPECT_EQ(bus_read_u32(0x03005880), 22u);
}

TEST_F(VaskWidescreen, ActorsInTheMarginsCountAsVisible) {
  constexpr uint32_t kActor = 0x02003000;
  constexpr uint32_t kSeen = 0x40001000;  // visible, and on this console's camera
  // One camera at (100, 50); margins 22/22. Seen with the 40-pixel margin for
  // x in 38..402 and y in 10..250.
  const struct {
    const char* what;
    int32_t x, y;
    uint32_t flags;
    uint8_t always, screen, kind;
    uint32_t expected;
  } cases[] = {
      {"inside", 200, 100, 0, 0, 0, 0, kSeen},
      {"left margin edge", 38, 100, 0, 0, 0, 0, kSeen},
      {"past the left margin", 37, 100, 0, 0, 0, 0, 0},
      {"right margin edge", 402, 250, 0, 0, 0, 0, kSeen},
      {"past the right margin", 403, 100, 0, 0, 0, 0, 0},
      {"above", 200, 9, 0, 0, 0, 0, 0},
      {"large margin", -22, 100, 1, 0, 0, 0x10, 1 | kSeen},
      {"past the large margin", -23, 100, 1, 0, 0, 0x10, 1},
      {"large margin needs both bits", -22, 100, 1, 0, 0, 0x00, 1},
      {"screen-space flag", 5000, 5000, 1u << 21, 0, 0, 0, (1u << 21) | kSeen},
      {"screen-space byte", -5000, 5000, 0, 0, 1, 0, kSeen},
      {"always visible", 5000, 5000, 0, 1, 0, 0, kSeen},
      {"bits are never cleared", 5000, 5000, 0x80001000, 0, 0, 0, 0x80001000},
  };
  bus_write_u8(0x03003F58, 1);
  bus_write_u8(0x03003F59, 0);
  bus_write_u32(0x030020F8, 100);
  bus_write_u32(0x030020FC, 50);
  for (const auto& c : cases) {
    bus_write_u32(kActor + 0xE8, c.flags);
    bus_write_u32(kActor + 0xAC, static_cast<uint32_t>(c.x) << 16 | 0x8000);
    bus_write_u32(kActor + 0xB0, static_cast<uint32_t>(c.y) << 16);
    bus_write_u8(kActor + 0xFE, c.always);
    bus_write_u8(kActor + 0xFF, c.screen);
    bus_write_u8(kActor + 0x100, c.kind);
    ArmCpuState cpu{};
    cpu.R[0] = kActor;
    cpu.R[14] = 0x08001235;
    ASSERT_EQ(vask::updateVisibilityWide(0x08000C38, 1, &cpu), 1) << c.what;
    EXPECT_EQ(cpu.R[15], 0x08001234u) << c.what;
    EXPECT_EQ(bus_read_u32(kActor + 0xE8), c.expected) << c.what;
  }
  // Two cameras; this console is camera 1 and only camera 0 sees the actor.
  bus_write_u8(0x03003F58, 2);
  bus_write_u8(0x03003F59, 1);
  bus_write_u32(0x03002100, 4000);
  bus_write_u32(0x03002104, 4000);
  bus_write_u32(kActor + 0xE8, 0);
  bus_write_u32(kActor + 0xAC, 200u << 16);
  bus_write_u32(kActor + 0xB0, 100u << 16);
  bus_write_u8(kActor + 0xFE, 0);
  bus_write_u8(kActor + 0xFF, 0);
  ArmCpuState cpu{};
  cpu.R[0] = kActor;
  vask::updateVisibilityWide(0x08000C38, 1, &cpu);
  EXPECT_EQ(bus_read_u32(kActor + 0xE8), 0x1000u);
}

TEST_F(VaskWidescreen, CameraIsLatchedWithTheTileMapCopyAndAfterAJump) {
  startAt(16, 8);
  EXPECT_EQ(widescreenState().cameraX, 16);
  setLatchCamera(64, 40);
  frame(2);  // the next frame keeps the tile map's camera
  EXPECT_EQ(widescreenState().cameraX, 16);
  frame(2);  // the same frame again
  EXPECT_EQ(widescreenState().cameraX, 16);
  frame(7);  // frames were skipped (or a state was loaded)
  EXPECT_EQ(widescreenState().cameraX, 64);
  EXPECT_EQ(widescreenState().cameraY, 40);
  // The game copies its BG3 tile map: the camera of that copy.
  setLatchCamera(72, 48);
  vask::widescreenObserveDma(0x02030000, 0x06000000);  // another layer
  frame(8);
  EXPECT_EQ(widescreenState().cameraX, 64);
  vask::widescreenObserveDma(0x02030000, 0x0600F800);
  frame(9);
  EXPECT_EQ(widescreenState().cameraX, 72);
  EXPECT_EQ(widescreenState().cameraY, 48);
}

TEST_F(VaskWidescreen, WidthOptionGivesTheView) {
  velantric::RunOptions options;
  vask::registerGameLayer(vask::Edition::kBase, options);  // every hook, in table order
  EXPECT_EQ(options.widescreen_supported, 1);
  EXPECT_EQ(options.max_view_width, 400);
  const struct {
    const char* width;  // null: absent
    uint32_t asked;
    uint32_t left, right;
  } cases[] = {
      {nullptr, 284, 22, 22}, {"300", 300, 30, 30}, {"285", 285, 22, 23},
      {"400", 400, 80, 80},   {"abc", 0, 0, 0},     {"239", 0, 0, 0},  // refused: no request
      {"1000", 1000, 80, 80},  // the session keeps to 400
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width != nullptr ? c.width : "absent");
    gba_mod_set_view_width(0);
    vask_test::clearOptions();
    if (c.width != nullptr) vask_test::setOption("widescreen", "width", c.width);
    vask::widescreenActivated();
    EXPECT_EQ(gba_mod_view_width(), c.asked);
    const velantric::InitialView view = velantric::compute_initial_view(
        static_cast<int32_t>(c.asked), options, nullptr, nullptr, false, true);
    EXPECT_EQ(view.geometry.margin_left, c.left);
    EXPECT_EQ(view.geometry.margin_right, c.right);
  }
  EXPECT_TRUE(vask::widescreenEnabled());
  vask::widescreenReset();
  EXPECT_FALSE(vask::widescreenEnabled());
}


int runsSuspended(const char* name) {
  using velantric::mod_hooks::g_count;
  using velantric::mod_hooks::g_hooks;
  for (int i = 0; i < g_count.load(); ++i) {
    if (std::strcmp(g_hooks[i].name, name) == 0) return g_hooks[i].runs_suspended;
  }
  return -1;
}

// Co-op: each console has its own record; the renderer follows the
// selected one.
TEST_F(VaskWidescreen, CoopConsolesHaveTheirOwnRecords) {
  velantric::RunOptions options;
  vask::registerGameLayer(vask::Edition::kBase, options);  // every hook, in table order
  hudOn();
  vask::widescreenRecord(1).hud = 1;  // left over from an earlier session
  vask::widescreenStartCoop();
  for (int i : {1, 2}) {
    const vask::WidescreenState& s = vask::widescreenRecord(i);
    EXPECT_EQ(s.hud, 0) << i;
    EXPECT_EQ(s.hudMissingFrames, vask::kHudGraceFrames) << i;
    EXPECT_EQ(s.displayedBuffer, -1) << i;
    EXPECT_EQ(s.hudPieces[0].size(), vask::kHudPieceSlots) << i;
  }
  EXPECT_EQ(runsSuspended("vask.pc.widescreen-camera"), 1);
  EXPECT_EQ(runsSuspended("vask.pc.widescreen-fx-queues"), 1);

  vask::widescreenSelectConsole(1);
  EXPECT_EQ(&widescreenState(), &vask::widescreenRecord(2));
  EXPECT_EQ(g_ws_bg_x_provider, nullptr);  // console 1 has shown no HUD yet
  EXPECT_EQ(g_ws_pillarbox, 1);
  frame(1);
  EXPECT_EQ(widescreenState().hud, 1);
  vask::widescreenSelectConsole(0);
  EXPECT_EQ(g_ws_bg_x_provider, nullptr);
  vask::widescreenSelectConsole(1);
  EXPECT_EQ(g_ws_bg_x_provider, &vask::vaskHudBgX);

  vask::widescreenEndCoop();
  EXPECT_EQ(&widescreenState(), &vask::widescreenRecord(0));
  EXPECT_EQ(runsSuspended("vask.pc.widescreen-camera"), 0);
  EXPECT_EQ(g_ws_bg_x_provider, &vask::vaskHudBgX);
}

}  // namespace
