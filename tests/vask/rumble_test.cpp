// The rumble observer against captured requests: a player's health and
// level written frame by frame into a bus, and the requests that reach the
// session's rumble target.
#include "rumble.h"

#include <gtest/gtest.h>

#include <vector>

#include "decorator_fixture.h"
#include "session/runtime_rumble.h"
#include "vask_test_support.h"

namespace {

using vask_test::FieldScene;
using vask_test::TestFrame;

// One call of the rumble target, as the lambda installed in SetUp records it. The defaulted
// equality compares controller, low, high and duration, so an expected list must match exactly, in
// order and in number.
struct Request {
  int controller;
  uint16_t low, high;
  uint32_t ms;
  bool operator==(const Request&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Request. low and high print in hex like the expected values; the stream goes back to decimal
// before ms.
void PrintTo(const Request& r, std::ostream* os) {
  *os << "{" << r.controller << ", " << std::hex << r.low << "/" << r.high << std::dec << ", "
      << r.ms << " ms}";
}

// One frame's player record: health, level and whether the game is in the field.
struct Step {
  // Signed so that a step can go below zero; observe casts it for the bus, where -5 is written as
  // 0xFFFB.
  int16_t health;
  uint8_t level;
  bool field = true;
};

class VaskRumble : public ::testing::Test {
 protected:
  void SetUp() override {
    vask_test::clearOptions();
    for (const char* name : {"VASK_PC_RUMBLE_HITS", "VASK_PC_RUMBLE_LEVEL_UP"}) {
      env_.set(name, nullptr);
    }
    env_.set("VASK_PC_RUMBLE", "1");
    // The callback captures this and appends to requests_, so TearDown must remove it before the
    // fixture is destroyed.
    velantric::set_runtime_rumble_target(
        [this](int player, uint16_t low, uint16_t high, uint32_t ms) {
          requests_.push_back({player, low, high, ms});
        });
  }
  void TearDown() override {
    velantric::set_runtime_rumble_target({});
    vask_test::clearOptions();
    env_.set("VASK_PC_RUMBLE", nullptr);
    vask::rumbleReset();
  }
  // Runs the steps for player `player` on frames tagged `console`.
  std::vector<Request> observe(const std::vector<Step>& steps, int32_t console = -1,
                               int player = 0) {
    requests_.clear();
    // Forgets the previous run, so the first step of a new list is only a baseline and is not
    // compared with the health the last list ended on.
    vask::rumbleReset();
    scene_.camera(0, 0, player);
    for (const Step& step : steps) {
      scene_.mode(step.field ? 1 : 2);
      bus_.write16(vask::field::kPlayerHealth + vask::field::kPlayerStride * player,
                   static_cast<uint16_t>(step.health));
      bus_.write8(vask::field::kPlayerLevel + vask::field::kPlayerStride * player, step.level);
      TestFrame f(240, 160, 1, &bus_, console);
      vask::rumbleObserve(f.get());
    }
    return requests_;
  }

  test_support::EnvOverride env_;
  gba::GbaBus bus_;
  // Built from bus_, so it must stay declared after it.
  FieldScene scene_{bus_};
  std::vector<Request> requests_;
};

// The expected hits fit low = 0x4000 + 0x600 per lost point and a duration of 90 + 6 ms per point:
// 10 points give 0x4000 + 0x3C00 = 0x7C00 for 150 ms. At 35 points low would be 0x11200 and is
// held at 0xFFFF, while the duration reaches its limit of 300 ms. Strength 1 halves low and high
// and strength 3 takes them times 1.5, with the duration unchanged.
TEST_F(VaskRumble, HitsAndLevelUpsByStrength) {
  using R = std::vector<Request>;
  struct Case {
    const char* what;
    const char* strength;  // the option, null when absent
    std::vector<Step> steps;
    R expected;
  } const cases[] = {
      {"level-up", nullptr, {{50, 1}, {50, 2}}, R{{0, 0x6000, 0xC000, 400}}},
      {"hit of 10", nullptr, {{50, 1}, {40, 1}}, R{{0, 0x7C00, 0x2000, 150}}},
      {"hit of 1", nullptr, {{50, 1}, {49, 1}}, R{{0, 0x4600, 0x2000, 96}}},
      {"hit of 30", nullptr, {{50, 1}, {20, 1}}, R{{0, 0xF400, 0x2000, 270}}},
      {"hit of 35", nullptr, {{50, 1}, {15, 1}}, R{{0, 0xFFFF, 0x2000, 300}}},
      {"hit of 50", nullptr, {{50, 1}, {0, 1}}, R{{0, 0xFFFF, 0x2000, 300}}},
      {"strength 3 level-up", "3", {{50, 1}, {50, 2}}, R{{0, 0x9000, 0xFFFF, 400}}},
      {"strength 1 hit", "1", {{50, 1}, {40, 1}}, R{{0, 0x3E00, 0x1000, 150}}},
      {"strength 0 is 1", "0", {{50, 1}, {40, 1}}, R{{0, 0x3E00, 0x1000, 150}}},
      {"strength 9 is 3", "9", {{50, 1}, {40, 1}}, R{{0, 0xBA00, 0x3000, 150}}},
      {"first frame only records", nullptr, {{10, 5}}, R{}},
      {"level 0 to 1", nullptr, {{50, 0}, {50, 1}}, R{}},
      {"level-up and hit at once", nullptr, {{50, 1}, {40, 2}}, R{{0, 0x6000, 0xC000, 400}}},
      {"health below zero", nullptr, {{50, 1}, {-5, 1}}, R{}},
      {"healing", nullptr, {{40, 1}, {50, 1}}, R{}},
      {"back in the field only records", nullptr, {{50, 1}, {50, 1, false}, {40, 1}}, R{}},
      {"two hits", nullptr, {{50, 1}, {40, 1}, {40, 1}, {30, 1}},
       R{{0, 0x7C00, 0x2000, 150}, {0, 0x7C00, 0x2000, 150}}},
  };
  for (const Case& c : cases) {
    // Without this a strength set for one case would carry over into the next, where null means
    // that the option is absent.
    vask_test::clearOptions();
    if (c.strength != nullptr) vask_test::setOption("rumble", "strength", c.strength);
    EXPECT_EQ(observe(c.steps), c.expected) << c.what;
  }
}

TEST_F(VaskRumble, ConsolesRumbleTheirOwnControllers) {
  // Co-op console 1 plays player 1 and rumbles controller 1; console 0 and
  // ordinary play rumble controller 0.
  EXPECT_EQ(observe({{50, 1}, {40, 1}}, 1, 1), (std::vector<Request>{{1, 0x7C00, 0x2000, 150}}));
  EXPECT_EQ(observe({{50, 1}, {40, 1}}, 0, 0), (std::vector<Request>{{0, 0x7C00, 0x2000, 150}}));
  // The same hit on a frame tagged console 2 must produce no request.
  EXPECT_TRUE(observe({{50, 1}, {40, 1}}, 2, 0).empty());
}

TEST_F(VaskRumble, Switches) {
  // Hits are switched off by variable and level-ups by option, and either switch must leave the
  // other event working.
  env_.set("VASK_PC_RUMBLE_HITS", "0");
  EXPECT_TRUE(observe({{50, 1}, {40, 1}}).empty());
  EXPECT_EQ(observe({{50, 1}, {50, 2}}).size(), 1u);
  env_.set("VASK_PC_RUMBLE_HITS", nullptr);
  vask_test::setOption("rumble", "level-up", "false");
  EXPECT_TRUE(observe({{50, 1}, {50, 2}}).empty());
  // The hit still counts when the level-up is switched off.
  EXPECT_EQ(observe({{50, 1}, {40, 2}}).size(), 1u);
  // Without the variable the feature waits for its activation.
  env_.set("VASK_PC_RUMBLE", nullptr);
  // No observe call follows to do the reset, so it is done here, after the variable is removed.
  vask::rumbleReset();
  EXPECT_FALSE(vask::rumbleActive());
  vask::rumbleActivated();
  EXPECT_TRUE(vask::rumbleActive());
}

}  // namespace
