// The duel display on co-op console frames: the panel's place and width
// from the duel word, the marker of each console's player, the winner's
// blink, and the cases that show nothing.
#include "duel_display.h"

#include <gtest/gtest.h>

#include <vector>

#include "decorator_fixture.h"

namespace {

using vask::Color;
using vask_test::FieldScene;
using vask_test::TestFrame;

constexpr Color kGrey{100, 100, 100};
constexpr Color kPanelOnGrey{35, 35, 41};  // (16, 16, 24) at weight 200
constexpr Color kGold{255, 216, 96};
constexpr Color kP1{104, 168, 255};
constexpr Color kP2{255, 104, 88};
constexpr Color kDim{176, 176, 176};
constexpr uint32_t kVersion = 0x12000004;
constexpr uint32_t kDuelWord = 0x12000024;

uint32_t duelWord(uint32_t phase, uint32_t p1, uint32_t p2, uint32_t needed) {
  return phase | p1 << 8 | p2 << 16 | needed << 24;
}

class VaskDuel : public ::testing::Test {
 protected:
  void SetUp() override {
    vask::duelHudSetCoop(true);
    bus_.write32(kVersion, 3);
  }
  void TearDown() override { vask::duelHudSetCoop(false); }
  TestFrame present(int32_t console = 0, uint32_t width = 240) {
    TestFrame f(width, 160, 1, &bus_, console, kGrey);
    vask::duelHudDecorate(f.get());
    return f;
  }
  static bool clean(const TestFrame& f) { return f.untouched(kGrey); }
  // The panel's first column and width on its top row.
  static std::pair<int, int> panel(const TestFrame& f, int width = 240) {
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x) {
      if (f.native(x, 2) == kPanelOnGrey) {
        if (first < 0) first = x;
        last = x;
      }
    }
    return {first, first < 0 ? 0 : last - first + 1};
  }
  // A frame of console 0 in which the blinking bottom line shows.
  TestFrame shownWinner() {
    for (int i = 0; i < 32; ++i) {
      TestFrame f = present();
      for (int x = 0; x < 240; ++x) {
        if (f.native(x, 15) == kGold) return f;
      }
    }
    ADD_FAILURE() << "the winner never showed";
    return present();
  }

  gba::GbaBus bus_;
  FieldScene scene_{bus_};
};

TEST_F(VaskDuel, PanelWidensByEightPerDigitAndStaysCentred) {
  struct Case {
    uint32_t p1, p2;
    uint32_t viewWidth;
    int left, width;
  } const cases[] = {
      {1, 2, 240, 90, 60},     // (1 + 1 + 3) * 8 + 20
      {10, 2, 240, 86, 68},    // a digit more
      {100, 10, 240, 78, 84},  // (3 + 2 + 3) * 8 + 20
      {1, 2, 320, 130, 60},    // a widened view: centred on its whole width
  };
  for (const Case& c : cases) {
    bus_.write32(kDuelWord, duelWord(1, c.p1, c.p2, 5));
    const TestFrame f = present(0, c.viewWidth);
    EXPECT_EQ(panel(f, static_cast<int>(c.viewWidth)), std::make_pair(c.left, c.width))
        << c.p1 << "-" << c.p2;
    // The gold line under it.
    EXPECT_FALSE(f.native(c.left, 21) == kGrey);
    EXPECT_TRUE(f.native(c.left - 1, 21) == kGrey);
  }
}

TEST_F(VaskDuel, ScoresLabelsAndMarkerFollowTheConsole) {
  bus_.write32(kDuelWord, duelWord(1, 3, 4, 5));
  // u = 90; "P1" at 94, s1 at 107, "-" at 117, s2 at 127, "P2" at 139.
  for (const int32_t console : {0, 1}) {
    const TestFrame f = present(console);
    EXPECT_TRUE(f.native(94, 6) == kP1);    // 'P' top row
    EXPECT_TRUE(f.native(107, 4) == kP1);   // '3' top row, 2 x 2 blocks
    EXPECT_TRUE(f.native(108, 5) == kP1);
    EXPECT_TRUE(f.native(117, 8) == kDim);  // '-' middle row
    EXPECT_TRUE(f.native(127, 4) == kP2);   // '4' top left
    EXPECT_TRUE(f.native(139, 6) == kP2);   // 'P' of "P2"
    const int markerX = console == 0 ? 94 : 139, otherX = console == 0 ? 139 : 94;
    for (int x = markerX; x < markerX + 7; ++x) {
      EXPECT_TRUE(f.native(x, 12) == (console == 0 ? kP1 : kP2)) << console << " " << x;
    }
    EXPECT_TRUE(f.native(markerX + 7, 12) == kPanelOnGrey) << console;
    EXPECT_TRUE(f.native(otherX, 12) == kPanelOnGrey) << console;
    // "FIRST TO 5" centred: 120 - 39 / 2 = 101.
    EXPECT_TRUE(f.native(101, 15) == kDim) << console;
    EXPECT_TRUE(f.native(100, 15) == kPanelOnGrey) << console;
  }
}

TEST_F(VaskDuel, WinnerOfAFinishedDuel) {
  struct Case {
    uint32_t p1, p2;
    bool two;
  } const cases[] = {{3, 5, true}, {5, 3, false}, {4, 4, false}};
  for (const Case& c : cases) {
    bus_.write32(kDuelWord, duelWord(2, c.p1, c.p2, 5));
    const TestFrame f = shownWinner();
    // "P? WINS" at 120 - 27 / 2 = 107; the digit at 111: '1' lights (111, 16),
    // '2' lights (113, 16).
    EXPECT_TRUE(f.native(107, 15) == kGold);
    EXPECT_EQ(f.native(111, 16) == kGold, !c.two) << c.p1 << "-" << c.p2;
    EXPECT_EQ(f.native(113, 16) == kGold, c.two) << c.p1 << "-" << c.p2;
  }
}

TEST_F(VaskDuel, WinnerBlinksSixteenOnSixteenOff) {
  bus_.write32(kDuelWord, duelWord(2, 5, 3, 5));
  std::vector<bool> shown;
  for (int i = 0; i < 80; ++i) shown.push_back(present(0).native(107, 15) == kGold);
  // Console 1's frames do not advance the blink.
  for (int i = 0; i < 5; ++i) present(1);
  size_t start = 1;
  while (start < shown.size() && shown[start] == shown[start - 1]) ++start;
  ASSERT_LE(start, 16u);
  for (size_t i = start; i < start + 64; ++i) {
    EXPECT_EQ(shown[i], ((i - start) / 16 % 2 == 0) == shown[start]) << i;
  }
  // The panel itself stays.
  EXPECT_EQ(panel(present(0)).second, 60);
}

TEST_F(VaskDuel, NothingOutsideARunningOrFinishedCoopDuel) {
  struct Case {
    const char* what;
    uint32_t version, word, mode, state;
    int32_t console;
    bool coop;
  } const cases[] = {
      {"block version 2", 2, duelWord(1, 1, 2, 5), 1, 0, 0, true},
      {"phase 0", 3, duelWord(0, 1, 2, 5), 1, 0, 0, true},
      {"phase 3", 3, duelWord(3, 1, 2, 5), 1, 0, 0, true},
      {"not in the field", 3, duelWord(1, 1, 2, 5), 2, 0, 0, true},
      {"overlays hidden", 3, duelWord(1, 1, 2, 5), 1, 0x400000, 0, true},
      {"ordinary play", 3, duelWord(1, 1, 2, 5), 1, 0, -1, true},
      {"co-op over", 3, duelWord(1, 1, 2, 5), 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    bus_.write32(kVersion, c.version);
    bus_.write32(kDuelWord, c.word);
    scene_.mode(c.mode);
    scene_.state(c.state);
    vask::duelHudSetCoop(c.coop);
    EXPECT_EQ(vask::duelHudActive(), c.coop);
    EXPECT_TRUE(clean(present(c.console))) << c.what;
  }
}

}  // namespace
