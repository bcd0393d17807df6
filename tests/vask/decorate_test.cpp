// The game's present-time chain as the session calls it: the decorators in
// their order (combat information, duel display, minimap, colour-vision
// filter, rumble), so that the filter recolours what the others drew, and
// the active test the session asks first.
#include <gtest/gtest.h>

#include <vector>

#include "color_vision.h"
#include "combat_info.h"
#include "decorator_fixture.h"
#include "duel_display.h"
#include "minimap.h"
#include "rumble.h"
#include "session/runtime_rumble.h"
#include "vask_entry.h"
#include "vask_test_support.h"

namespace {

using vask::Color;
using vask_test::FieldScene;
using vask_test::TestFrame;

constexpr Color kGrey{100, 100, 100};
constexpr const char* kSwitches[] = {"VASK_PC_COMBAT_INFO", "VASK_PC_MINIMAP", "VASK_PC_RUMBLE",
                                     "VASK_PC_COLOR_VISION"};

class VaskDecorate : public ::testing::Test {
 protected:
  void SetUp() override {
    vask_test::clearOptions();
    for (const char* name : kSwitches) env_.set(name, nullptr);
    resetAll();
    vask::registerGameLayer(vask::Edition::kBase, options_);
  }
  void TearDown() override {
    for (const char* name : kSwitches) env_.set(name, nullptr);
    resetAll();
    vask::duelHudSetCoop(false);
    velantric::set_runtime_rumble_target({});
  }
  static void resetAll() {
    vask::combatInfoReset();
    vask::minimapReset();
    vask::rumbleReset();
    vask::colorVisionReset();
  }
  static Color filtered(Color c) {
    const uint8_t* e = vask::colorVisionEntry(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                                              static_cast<uint8_t>(c.b));
    return {e[0], e[1], e[2]};
  }

  test_support::EnvOverride env_;
  velantric::RunOptions options_;
};

TEST_F(VaskDecorate, ActiveWhenAnyDecoratorIs) {
  ASSERT_NE(options_.present_decorate_active, nullptr);
  EXPECT_FALSE(options_.present_decorate_active());
  struct Case {
    const char* variable;
    void (*reset)();
  } const cases[] = {{"VASK_PC_COMBAT_INFO", &vask::combatInfoReset},
                     {"VASK_PC_MINIMAP", &vask::minimapReset},
                     {"VASK_PC_COLOR_VISION", &vask::colorVisionReset},
                     {"VASK_PC_RUMBLE", &vask::rumbleReset}};
  for (const Case& c : cases) {
    env_.set(c.variable, "1");
    c.reset();
    EXPECT_TRUE(options_.present_decorate_active()) << c.variable;
    env_.set(c.variable, nullptr);
    c.reset();
    EXPECT_FALSE(options_.present_decorate_active()) << c.variable;
  }
  vask::duelHudSetCoop(true);
  EXPECT_TRUE(options_.present_decorate_active());
  vask::duelHudSetCoop(false);
  EXPECT_FALSE(options_.present_decorate_active());
}

TEST_F(VaskDecorate, FilterRecoloursWhatTheOthersDrew) {
  for (const char* name : kSwitches) env_.set(name, "1");
  resetAll();
  vask::duelHudSetCoop(true);
  std::vector<uint32_t> rumbles;
  velantric::set_runtime_rumble_target(
      [&](int, uint16_t, uint16_t, uint32_t ms) { rumbles.push_back(ms); });

  gba::GbaBus bus;
  std::vector<uint8_t> rom(0x40000, 0);
  rom[0x347D0] = 0x00;  // -> 0x03001000, which holds the map's address
  rom[0x347D1] = 0x10;
  rom[0x347D2] = 0x00;
  rom[0x347D3] = 0x03;
  rom[0x347D4] = 0x04;  // -> 0x03001004, which holds the collision table's
  rom[0x347D5] = 0x10;
  rom[0x347D6] = 0x00;
  rom[0x347D7] = 0x03;
  bus.set_rom(rom.data(), rom.size());
  bus.write32(0x03001000, 0x02010000);  // an all-open 8 x 4 metatile area
  bus.write32(0x03001004, 0x02020000);
  bus.write16(vask::field::kAreaWidthTiles, 32);
  bus.write16(vask::field::kAreaHeightTiles, 16);
  bus.write32(0x12000004, 3);                     // host information block version
  bus.write32(0x12000024, 1 | 1 << 8 | 5 << 24);  // a running duel
  FieldScene scene(bus);
  scene.camera(0, 0);
  const uint32_t actor = scene.addActor(0x02001000, 50, 60, 100);
  bus.write16(vask::field::kPlayerHealth, 50);
  bus.write8(vask::field::kPlayerLevel, 1);

  TestFrame first(240, 160, 1, &bus, 0, kGrey);
  options_.present_decorate(first.get());
  EXPECT_TRUE(first.native(10, 150) == filtered(kGrey));
  scene.health(actor, 40);
  bus.write16(vask::field::kPlayerHealth, 40);
  TestFrame f(240, 160, 1, &bus, 0, kGrey);
  options_.present_decorate(f.get());
  // The combat bar's filled part, green (72, 208, 72), after the filter.
  EXPECT_TRUE(f.native(52, 70) == filtered({72, 208, 72}));
  EXPECT_FALSE(filtered({72, 208, 72}) == (Color{72, 208, 72}));
  // The minimap's open cell: (150, 150, 140) at weight 170 over grey.
  EXPECT_TRUE(f.native(230, 6) == filtered({133, 133, 126}));
  // The duel panel over grey at weight 200.
  EXPECT_TRUE(f.native(90, 2) == filtered({35, 35, 41}));
  // The rumble observer saw the player's hit of 10.
  EXPECT_EQ(rumbles, std::vector<uint32_t>{150});
}

}  // namespace
