// Combat information on a synthetic field: an actor list written into a
// real bus, the decorator run frame after frame on a grey 240 x 160 frame,
// and pixel probes of the bars and numbers it draws.
#include "combat_info.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "decorator_fixture.h"
#include "vask_test_support.h"

namespace {

using vask::Color;
using vask_test::FieldScene;
using vask_test::TestFrame;

constexpr Color kGrey{100, 100, 100};
constexpr Color kBarBack{16, 16, 16};
constexpr Color kBarEmpty{72, 40, 40};
constexpr Color kGreen{72, 208, 72};
constexpr Color kYellow{232, 200, 48};
constexpr Color kRed{224, 56, 40};
constexpr Color kNumber{255, 240, 160};
constexpr uint32_t kActor = 0x02001000;
constexpr uint32_t kSecondActor = 0x02001200;

class VaskCombatInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    vask_test::clearOptions();
    env_.set("VASK_PC_COMBAT_INFO", "1");
    for (const char* name :
         {"VASK_PC_HEALTH_BARS", "VASK_PC_DAMAGE_NUMBERS", "VASK_PC_HEALTH_BARS_ALWAYS"}) {
      env_.set(name, nullptr);
    }
    vask::combatInfoReset();
    scene_.camera(0, 0);
  }
  void TearDown() override {
    vask_test::clearOptions();
    env_.set("VASK_PC_COMBAT_INFO", nullptr);
    vask::combatInfoReset();
  }
  // One presented frame of ordinary play.
  TestFrame present(int32_t marginLeft = 0, int32_t marginTop = 0) {
    TestFrame f(240, 160, 1, &bus_, -1, kGrey);
    (*f).margin_left = marginLeft;
    (*f).margin_top = marginTop;
    vask::combatInfoDecorate(f.get());
    return f;
  }
  // Whether the frame is untouched.
  static bool clean(const TestFrame& f) { return f.untouched(kGrey); }
  // The filled width of the bar of an actor at screen (sx, sy), and its
  // colour; 0 when no bar is there.
  static int barFill(const TestFrame& f, int sx, int sy, Color* color = nullptr) {
    if (!(f.native(sx - 9, sy - 31) == kBarBack)) return 0;
    int width = 0;
    while (width < 16 && !(f.native(sx - 8 + width, sy - 30) == kBarEmpty)) ++width;
    if (color != nullptr && width > 0) *color = f.native(sx - 8, sy - 30);
    return width;
  }

  test_support::EnvOverride env_;
  gba::GbaBus bus_;
  FieldScene scene_{bus_};
};

// The lit pixels of number-coloured text in the 3 x 5 cells from (x, y).
std::string numberAt(const TestFrame& f, int x, int y, int digits) {
  std::string out;
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < 4 * digits - 1; ++col) {
      out += f.native(x + col, y + row) == kNumber ? '#' : '.';
    }
    out += '\n';
  }
  return out;
}

TEST_F(VaskCombatInfo, ActorFirstSeenWithoutHealthIsNeverFollowed) {
  const uint32_t actor = scene_.addActor(kActor, 0, 100, 100);
  EXPECT_TRUE(clean(present()));
  scene_.health(actor, -5);
  EXPECT_TRUE(clean(present()));
}

TEST_F(VaskCombatInfo, DamageNumberShowsHealthLostDownToZero) {
  const uint32_t actor = scene_.addActor(kActor, 30, 100, 100);
  EXPECT_TRUE(clean(present()));  // full health: no bar
  scene_.health(actor, -5);
  const TestFrame f = present();
  // "30" centred on x 100, 38 pixels above the actor; no bar for a dead actor.
  EXPECT_EQ(numberAt(f, 97, 62, 2),
            "###.###\n"
            "..#.#.#\n"
            ".##.#.#\n"
            "..#.#.#\n"
            "###.###\n");
  EXPECT_EQ(barFill(f, 100, 100), 0);
  // The outline lies one pixel round the digits.
  EXPECT_EQ(f.native(96, 61), kBarBack);
}

TEST_F(VaskCombatInfo, NumbersFollowCameraAndMargins) {
  scene_.camera(20, 10);
  const uint32_t actor = scene_.addActor(kActor, 9, 100, 100);
  present(8, 4);
  scene_.health(actor, 2);
  const TestFrame f = present(8, 4);
  // Screen x = 100 + 8 - 20 = 88, y = 100 + 4 - 10 = 94; "7" at (87, 56).
  EXPECT_EQ(numberAt(f, 87, 56, 1),
            "###\n"
            "..#\n"
            ".#.\n"
            ".#.\n"
            ".#.\n");
  EXPECT_EQ(barFill(f, 88, 94), 4);  // (2 * 16 + 8) / 9
}

TEST_F(VaskCombatInfo, BarFillAndColour) {
  struct Case {
    int16_t health;
    int fill;
    Color color;
  } const cases[] = {{1, 1, kRed}, {25, 4, kRed}, {26, 5, kYellow}, {50, 8, kYellow},
                     {51, 9, kGreen}, {99, 16, kGreen}};
  for (const Case& c : cases) {
    vask::combatInfoReset();
    FieldScene scene(bus_);
    const uint32_t actor = scene.addActor(kActor, 100, 100, 100);
    present();
    scene.health(actor, c.health);
    Color color{};
    EXPECT_EQ(barFill(present(), 100, 100, &color), c.fill) << c.health;
    EXPECT_TRUE(color == c.color) << c.health;
  }
}

TEST_F(VaskCombatInfo, BarsAtFullHealthOnlyWhenAlways) {
  const uint32_t actor = scene_.addActor(kActor, 50, 100, 100);
  EXPECT_TRUE(clean(present()));
  scene_.health(actor, 40);
  EXPECT_EQ(barFill(present(), 100, 100), 13);  // (40 * 16 + 49) / 50
  scene_.health(actor, 60);                     // healed above the first health
  EXPECT_EQ(barFill(present(), 100, 100), 0);

  env_.set("VASK_PC_HEALTH_BARS_ALWAYS", "1");
  vask::combatInfoReset();
  scene_.health(actor, 50);
  Color color{};
  EXPECT_EQ(barFill(present(), 100, 100, &color), 16);
  EXPECT_TRUE(color == kGreen);
  scene_.health(actor, 40);
  EXPECT_EQ(barFill(present(), 100, 100), 13);
  scene_.health(actor, 60);  // the highest health seen is the full bar again
  EXPECT_EQ(barFill(present(), 100, 100), 16);
  scene_.health(actor, 45);
  EXPECT_EQ(barFill(present(), 100, 100), 12);  // (45 * 16 + 59) / 60
}

TEST_F(VaskCombatInfo, SwitchesFromOptionsAndVariables) {
  // Options: bars off, numbers on; the variable wins over the option.
  env_.set("VASK_PC_COMBAT_INFO", nullptr);
  vask::combatInfoReset();
  EXPECT_FALSE(vask::combatInfoActive());
  vask_test::setOption("combat-info", "health-bars", "false");
  vask::combatInfoActivated();
  const uint32_t actor = scene_.addActor(kActor, 50, 100, 100);
  present();
  scene_.health(actor, 40);
  TestFrame f = present();
  EXPECT_EQ(barFill(f, 100, 100), 0);
  EXPECT_NE(numberAt(f, 97, 62, 2).find('#'), std::string::npos);
  env_.set("VASK_PC_HEALTH_BARS", "");
  env_.set("VASK_PC_DAMAGE_NUMBERS", "0");
  vask::combatInfoReset();
  vask::combatInfoActivated();
  present();
  scene_.health(actor, 30);
  f = present();
  EXPECT_EQ(barFill(f, 100, 100), 12);                             // 30 of 40
  EXPECT_EQ(numberAt(f, 97, 62, 2).find('#'), std::string::npos);  // no number
  vask_test::clearOptions();
}

TEST_F(VaskCombatInfo, NumberLivesFortyEightFramesAndFades) {
  const uint32_t actor = scene_.addActor(kActor, 50, 100, 100);
  present();
  scene_.health(actor, 45);
  // The digit "5" at x 99; its top-left pixel is lit. Age a rises by
  // (14 * (a + 1)) / 48 pixels; the weight falls from 240 at age 32.
  struct Case {
    int age;
    int rise;
    bool solid;
  } const cases[] = {{0, 0, true},   {2, 0, true},   {3, 1, true},    {31, 9, true},
                     {32, 9, false}, {40, 11, false}, {46, 13, false}, {47, 14, false}};
  const Case* next = cases;
  for (int age = 0; age < 48; ++age) {
    const TestFrame f = present();
    if (next == std::end(cases) || next->age != age) continue;
    const Color top = f.native(99, 62 - next->rise);
    EXPECT_EQ(top == kNumber, next->solid) << age;
    // Weight 0 on its last frame.
    EXPECT_EQ(top == kGrey, age == 47) << age;
    ++next;
  }
  // Age 48: gone (the bar of 45 of 50 is all that is left).
  const TestFrame gone = present();
  EXPECT_EQ(numberAt(gone, 99, 48, 1).find('#'), std::string::npos);
  for (int y = 40; y < 66; ++y) EXPECT_TRUE(gone.native(99, y) == kGrey) << y;
}

TEST_F(VaskCombatInfo, ActorsThatCannotBeFoughtAreSkipped) {
  struct Case {
    const char* what;
    uint32_t offset;  // field written
    uint32_t value;
    int width;  // bytes
    bool drawn;
  } const cases[] = {
      {"kind 10", vask::field::kActorKind, 10, 2, false},
      {"kind 12", vask::field::kActorKind, 12, 2, false},
      {"kind 16", vask::field::kActorKind, 16, 2, false},
      {"kind 11", vask::field::kActorKind, 11, 2, true},
      {"word at +8 set", vask::field::kActorDetached, 1, 4, false},
      {"byte at +0x61 83", vask::field::kActorState, 83, 1, false},
      {"byte at +0x61 82", vask::field::kActorState, 82, 1, true},
  };
  for (const Case& c : cases) {
    vask::combatInfoReset();
    FieldScene scene(bus_);
    const uint32_t actor = scene.addActor(kActor, 50, 100, 100);
    const uint32_t other = scene.addActor(kSecondActor, 50, 160, 100);
    if (c.width == 1) bus_.write8(actor + c.offset, static_cast<uint8_t>(c.value));
    if (c.width == 2) bus_.write16(actor + c.offset, static_cast<uint16_t>(c.value));
    if (c.width == 4) bus_.write32(actor + c.offset, c.value);
    present();
    scene.health(actor, 40);
    scene.health(other, 40);
    const TestFrame f = present();
    EXPECT_EQ(barFill(f, 100, 100) != 0, c.drawn) << c.what;
    EXPECT_EQ(barFill(f, 160, 100), 13) << c.what;  // the next actor is still walked
  }
}

TEST_F(VaskCombatInfo, LeavingTheFieldClearsEverything) {
  struct Case {
    uint32_t mode, state;
  } const cases[] = {{2, 0}, {1, 0x400000}, {1, 0x8}};
  for (const Case& c : cases) {
    vask::combatInfoReset();
    FieldScene scene(bus_);
    const uint32_t actor = scene.addActor(kActor, 50, 100, 100);
    present();
    scene.health(actor, 40);  // a bar and a number
    ASSERT_FALSE(clean(present()));
    scene.mode(c.mode);
    scene.state(c.state);
    EXPECT_TRUE(clean(present())) << c.mode << " " << c.state;
    scene.mode(1);
    scene.state(0);
    // A new track at 40 (full) and no number left over.
    EXPECT_TRUE(clean(present())) << c.mode << " " << c.state;
  }
}

TEST_F(VaskCombatInfo, OnlyKnownConsoleTagsAreDrawn) {
  const uint32_t actor = scene_.addActor(kActor, 50, 100, 100);
  for (const int32_t tag : {-2, 2}) {
    TestFrame f(240, 160, 1, &bus_, tag, kGrey);
    vask::combatInfoDecorate(f.get());
    scene_.health(actor, 40);
    vask::combatInfoDecorate(f.get());
    EXPECT_TRUE(clean(f)) << tag;
    scene_.health(actor, 50);
  }
  TestFrame noBus(240, 160, 1, nullptr, -1, kGrey);
  vask::combatInfoDecorate(noBus.get());
  EXPECT_TRUE(clean(noBus));
}

TEST_F(VaskCombatInfo, ListWalkStopsAfterFourThousandNinetySixActors) {
  // A list of 4097 actors in host RAM: the 4096th is followed, the 4097th
  // is not.
  constexpr uint32_t kBase = 0x12000000;
  constexpr uint32_t kCount = 4097;
  for (uint32_t i = 0; i < kCount; ++i) {
    const uint32_t at = kBase + i * 0x100;
    bus_.write32(at, i + 1 < kCount ? at + 0x100 : 0);
  }
  bus_.write32(vask::field::kActorList, kBase);
  const uint32_t last = kBase + 4095 * 0x100, past = kBase + 4096 * 0x100;
  for (const auto& [actor, x] : {std::pair{last, 60}, std::pair{past, 160}}) {
    bus_.write16(actor + vask::field::kActorHealth, 50);
    bus_.write32(actor + vask::field::kActorX, static_cast<uint32_t>(x) << 16);
    bus_.write32(actor + vask::field::kActorY, 100u << 16);
  }
  present();
  bus_.write16(last + vask::field::kActorHealth, 40);
  bus_.write16(past + vask::field::kActorHealth, 40);
  TestFrame f = present();
  EXPECT_EQ(barFill(f, 60, 100), 13);
  EXPECT_EQ(barFill(f, 160, 100), 0);

  // A list that runs in a circle ends too.
  vask::combatInfoReset();
  bus_.write32(vask::field::kActorList, kActor);
  scene_.addActor(kActor, 50, 100, 100);
  bus_.write32(vask::field::kActorList, kActor);
  bus_.write32(kActor + vask::field::kActorNext, kActor);
  present();
  scene_.health(kActor, 40);
  EXPECT_EQ(barFill(present(), 100, 100), 13);
}

}  // namespace
