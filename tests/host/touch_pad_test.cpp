// The on-screen pad without a window: its geometry, hit test, the [Touch]
// section of config.ini, and finger routing through the ten touch slots of
// a bare window state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_touch.h"
#include "host/host_window_backend.h"
#include "host/touch_hub.h"

namespace {

using namespace velantric;

// Computes pad layouts from plain numbers, reads and writes config.ini in a temporary folder, and
// feeds made-up finger events to a Backend that has no window. The layout drives most of it: hit
// points and finger positions are taken from the computed PadLayout rather than written as pixels,
// so they follow the geometry. In the routing tests the state lives in the Backend's touch slots
// and in the process-wide TouchHub, which has to be reset around each test. Sizes are given in
// millimetres times px_per_mm, with y growing downwards.
PadGeometryInputs portrait(float px_per_mm, int picture_h) {
  PadGeometryInputs in;
  in.drawable_w = 1080;
  in.drawable_h = 2400;
  in.picture = {0, 0, 1080, picture_h, 0};
  in.px_per_mm = px_per_mm;
  return in;
}

// The picture fills the whole drawable here, so the pad lies over it; 96 / 25.4 is about 3.78 px
// per mm.
PadGeometryInputs landscape() {
  PadGeometryInputs in;
  in.drawable_w = 960;
  in.drawable_h = 640;
  in.picture = {0, 0, 960, 640, 4};
  in.px_per_mm = 96.0f / 25.4f;
  return in;
}

// The expected scales are the room below the picture over 50 mm, at most 1: 640 px / 16 = 40 mm
// gives 0.8, and 520 px = 32.5 mm gives 0.65. With 400 px = 25 mm the room is disregarded and the
// pad keeps its full size instead of shrinking to 0.5.
TEST(TouchPadLayout, PortraitScaleFollowsTheRoomBelowThePicture) {
  struct Case {
    const char* name;
    int picture_h;
    float scale;
  };
  // 16 px/mm: 1080 px is 67.5 mm, wider than the 63.95 mm the pad needs.
  const Case cases[] = {
      {"plenty of room", 720, 1.0f},
      {"40 mm below", 2400 - 640, 0.8f},
      {"32.5 mm below", 2400 - 520, 0.65f},
      {"too little to count", 2400 - 400, 1.0f},
  };
  for (const Case& c : cases) {
    const PadLayout p = compute_pad_layout(portrait(16.0f, c.picture_h));
    EXPECT_FLOAT_EQ(p.dpad_reach, 11.5f * 16.0f * c.scale) << c.name;
    EXPECT_FLOAT_EQ(p.a_radius, 6.5f * 16.0f * c.scale) << c.name;
  }
}

TEST(TouchPadLayout, PortraitPadSitsBelowThePictureInsideTheScreen) {
  const PadLayout p = compute_pad_layout(portrait(16.0f, 720));
  EXPECT_FLOAT_EQ(p.l.y, 720.0f);
  EXPECT_FLOAT_EQ(p.r.y, 720.0f);
  // R ends 4 mm from the right edge: 1080 - 64 = 1016 px.
  EXPECT_FLOAT_EQ(p.r.x + p.r.width, 1080.0f - 4.0f * 16.0f);
  EXPECT_LT(p.select.x + p.select.width, p.start.x);
  EXPECT_LE(p.start.y + p.start.height, 2400.0f);
  // At full scale the radius is 6.5 x 16 = 104 px, so B's centre lies 239.2 px left of A's, and
  // lower on the screen.
  EXPECT_FLOAT_EQ(p.b_x, p.a_x - 2.3f * p.a_radius);
  EXPECT_LT(p.a_y, p.b_y);
}

TEST(TouchPadLayout, ToggleStaysWholeInsideTheSafeArea) {
  struct Case {
    const char* name;
    bool custom;
    float x, y;
  };
  const Case cases[] = {
      {"default place", false, 0, 0},
      {"top left corner", true, 0, 0},
      {"bottom right corner", true, 1, 1},
  };
  for (const Case& c : cases) {
    PadGeometryInputs in = landscape();
    // The insets run left, top, right, bottom, which leaves x from 10 to 930 and y from 20 to 600
    // for the toggle.
    in.insets = {10, 20, 30, 40};
    // A custom place is a fraction from 0 to 1, so the two corner cases push the toggle against
    // opposite limits. The small tolerances below absorb float rounding at those limits.
    in.toggle = {c.custom, c.x, c.y};
    const PadRect t = compute_pad_layout(in).toggle;
    const float u = in.px_per_mm;
    EXPECT_NEAR(t.width, 8.0f * u, 1e-4) << c.name;
    EXPECT_NEAR(t.height, 5.76f * u, 1e-4) << c.name;
    EXPECT_GE(t.x, 10.0f - 1e-3f) << c.name;
    EXPECT_GE(t.y, 20.0f - 1e-3f) << c.name;
    EXPECT_LE(t.x + t.width, 960.0f - 30.0f + 1e-3f) << c.name;
    EXPECT_LE(t.y + t.height, 640.0f - 40.0f + 1e-3f) << c.name;
  }
}

TEST(TouchPadHit, ButtonsUnderAPoint) {
  const float d = 96.0f / 25.4f;
  const PadLayout p = compute_pad_layout(landscape());
  const float r = p.dpad_reach;
  struct Case {
    const char* name;
    float x, y;
    uint16_t mask;
  };
  // Each area is probed on both sides of its limit where that matters. A still answers at 1.29
  // radii, the D-pad answers at its full reach but not at 1.4 times it, and its centre is dead at
  // 0.1. Start has a 2 mm margin: 1.9 mm is about 7.2 px outside its edge and hits, 2.1 mm is
  // about 7.9 px and misses.
  const Case cases[] = {
      {"A centre", p.a_x, p.a_y, kPadA},
      {"A at 1.3 radius", p.a_x + 1.29f * p.a_radius, p.a_y, kPadA},
      {"B centre", p.b_x, p.b_y, kPadB},
      {"D-pad right", p.dpad_x + 0.5f * r, p.dpad_y, kPadRight},
      {"D-pad left", p.dpad_x - 0.5f * r, p.dpad_y + 0.1f * r, kPadLeft},
      {"D-pad up", p.dpad_x, p.dpad_y - r, kPadUp},
      {"|dx| = |dy| is vertical", p.dpad_x + 0.5f * r, p.dpad_y + 0.5f * r, kPadDown},
      {"D-pad dead centre", p.dpad_x + 0.1f * r, p.dpad_y, 0},
      {"beyond the D-pad", p.dpad_x + 1.4f * r, p.dpad_y, 0},
      {"Start within 2 mm", p.start.x - 1.9f * d, p.start.y, kPadStart},
      {"Start beyond 2 mm", p.start.x - 2.1f * d, p.start.y, 0},
      {"L", p.l.x + 1, p.l.y + 1, kPadL},
      {"R", p.r.x + p.r.width, p.r.y + p.r.height, kPadR},
      {"the middle of the picture", 480, 320, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pad_buttons_at(p, c.x, c.y, d), c.mask) << c.name;
  }
}

// [Touch] in config.ini.
class TouchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel out of each other's folder;
    // removing it first clears leftovers from an earlier run that had the same id.
    dir_ = std::filesystem::temp_directory_path() /
           ("touch_file_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path() const { return (dir_ / "config.ini").string(); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next read. Binary mode keeps line ends as they are for the exact comparisons.
  void write(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

TEST_F(TouchFile, ReadsClampedPlaceAndVisibilityUnderAnyCaseOfHeader) {
  // The toggle_x under [Launcher] is a decoy that must not be picked up. In [touch], 1.5 is
  // clamped to 1 and -2 to 0.
  write("[Launcher]\ntoggle_x = 0.5\n[touch]\npad_visible = 0\ntoggle_x = 1.5\ntoggle_y = -2\n");
  const TouchFileSettings s = read_touch_settings(path());
  EXPECT_TRUE(s.has_pad_visible);
  EXPECT_FALSE(s.pad_visible);
  EXPECT_TRUE(s.toggle.custom);
  EXPECT_FLOAT_EQ(s.toggle.x, 1.0f);
  EXPECT_FLOAT_EQ(s.toggle.y, 0.0f);

  write("[Launcher]\nassist_tools = 1\n");
  const TouchFileSettings none = read_touch_settings(path());
  EXPECT_FALSE(none.has_pad_visible);
  EXPECT_FALSE(none.toggle.custom);
}

// The file asks for a visible pad, but without touch controls it stays hidden. The saved flag is
// set all the same, which keeps "a choice was stored" apart from "the pad shows now".
TEST_F(TouchFile, SavedVisibilityIsHiddenWithoutTouchControls) {
  Backend b;
  b.touch_enabled = false;
  TouchFileSettings file;
  file.has_pad_visible = true;
  file.pad_visible = true;
  apply_touch_settings(b, file);
  EXPECT_FALSE(b.pad_visible);
  EXPECT_TRUE(b.pad_visibility_saved);
}

// The old [Touch] section goes as a whole, unknown keys such as "old" included, and the new one is
// written at the end of the file. The other sections keep their text and order, and the blank
// lines at the end shrink to the single one before [Touch].
TEST_F(TouchFile, SavingReplacesOnlyTheTouchSection) {
  const std::string others =
      "; launcher settings\n[Launcher]\nassist_tools = 1\n\n[KeyMap]\nPause = Shift+P\n";
  write(others + "[Touch]\npad_visible = 1\nold = x\n\n[Controls]\nkeep = 1\n\n\n");
  Backend b;
  b.touch_enabled = true;
  b.touch_config_dir = dir_.string();
  b.pad_visibility_saved = true;
  b.pad_visible = false;
  b.toggle = {true, 0.25f, 0.75f};
  save_touch_settings(b);
  EXPECT_EQ(read(),
            "; launcher settings\n[Launcher]\nassist_tools = 1\n\n[KeyMap]\nPause = Shift+P\n"
            "[Controls]\nkeep = 1\n\n[Touch]\npad_visible = 0\ntoggle_x = 0.25\n"
            "toggle_y = 0.75\n");
  const TouchFileSettings back = read_touch_settings(path());
  EXPECT_FALSE(back.pad_visible);
  EXPECT_FLOAT_EQ(back.toggle.x, 0.25f);
  EXPECT_FLOAT_EQ(back.toggle.y, 0.75f);
}

// Reading accepts a header in any case, but rewriting replaces only the exact [Touch]. The second
// call has no stored visibility and so writes just the place, with 1/3 cut to six digits.
TEST_F(TouchFile, LowerCaseSectionStaysAndANewOneIsAppended) {
  EXPECT_EQ(touch_settings_text({"[touch]", "pad_visible = 1"}, true, false, {}),
            "[touch]\npad_visible = 1\n\n[Touch]\npad_visible = 0\n");
  EXPECT_EQ(touch_settings_text({}, false, false, {true, 1.0f / 3.0f, 0.5f}),
            "[Touch]\ntoggle_x = 0.333333\ntoggle_y = 0.5\n");
}

TEST_F(TouchFile, NoFolderWritesNothing) {
  Backend b;
  // There is something to save, so it is the unset touch_config_dir that stops the write.
  b.pad_visibility_saved = true;
  save_touch_settings(b);
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// Finger routing through a window state that has no window.
class TouchRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hub is a singleton, so points left by one test would show up in the next one's counts.
    TouchHub::instance().reset_for_tests();
    b_.drawable_w = 960;
    b_.drawable_h = 640;
    b_.layout = {0, 0, 960, 640, 4};
    b_.touch_enabled = true;
    b_.pad_visible = true;
    b_.game_touch_policy = true;
    // Taken once from the starting state; a test that moves the toggle must compute the layout
    // again.
    pad_ = compute_pad_layout(b_);
  }
  void TearDown() override { TouchHub::instance().reset_for_tests(); }

  // Takes pixels and converts them to SDL's 0 to 1 range, so 480, 320 becomes 0.5, 0.5. The last
  // argument of route_finger_event is false because no menu is open.
  void finger(uint32_t type, int64_t id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = id;
    e.tfinger.x = x / 960.0f;
    e.tfinger.y = y / 640.0f;
    route_finger_event(b_, e, false);
  }

  Backend b_;
  PadLayout pad_;
};

// A finger that lands on the pad belongs to it until lifted. Sliding changes its button, and over
// bare picture it presses nothing yet still holds its slot.
TEST_F(TouchRouting, FingerSlidesBetweenButtonsWithoutARelease) {
  finger(SDL_FINGERDOWN, 7, pad_.a_x, pad_.a_y);
  EXPECT_EQ(active_touch_buttons(b_), kPadA);
  finger(SDL_FINGERMOTION, 7, pad_.b_x, pad_.b_y);
  EXPECT_EQ(active_touch_buttons(b_), kPadB);
  finger(SDL_FINGERMOTION, 7, 480, 320);
  EXPECT_EQ(active_touch_buttons(b_), 0);
  EXPECT_EQ(touch_slots_down(b_), 1);
  finger(SDL_FINGERUP, 7, 480, 320);
  EXPECT_EQ(touch_slots_down(b_), 0);
  EXPECT_TRUE(TouchHub::instance().points().empty()) << "a pad touch never reaches the hub";
}

// The reverse case: where the finger lands decides its owner, so one that starts on the picture
// presses nothing even when it slides onto A.
TEST_F(TouchRouting, TouchOnNothingGoesToTheHubAndPressesNoButton) {
  finger(SDL_FINGERDOWN, 3, 480, 320);
  finger(SDL_FINGERMOTION, 3, pad_.a_x, pad_.a_y);
  EXPECT_EQ(active_touch_buttons(b_), 0);
  const auto points = TouchHub::instance().points();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].pointer, 3);
  finger(SDL_FINGERUP, 3, pad_.a_x, pad_.a_y);
  EXPECT_TRUE(TouchHub::instance().points().empty());
}

TEST_F(TouchRouting, AnEleventhFingerIsIgnored) {
  // These ten land on bare picture at x 400 to 409, so they fill all the slots and all reach the
  // hub.
  for (int i = 0; i < 10; ++i) finger(SDL_FINGERDOWN, 100 + i, 400.0f + i, 300);
  EXPECT_EQ(touch_slots_down(b_), 10);
  finger(SDL_FINGERDOWN, 200, pad_.a_x, pad_.a_y);
  EXPECT_EQ(active_touch_buttons(b_), 0);
  // Lifting the ignored finger must not free a slot held by another.
  finger(SDL_FINGERUP, 200, pad_.a_x, pad_.a_y);
  EXPECT_EQ(touch_slots_down(b_), 10);
  EXPECT_EQ(TouchHub::instance().points().size(), 10u);
}

TEST_F(TouchRouting, TapOnTheToggleHidesThePadAndReleasesItsButtons) {
  const float tx = pad_.toggle.x + 0.5f * pad_.toggle.width;
  const float ty = pad_.toggle.y + 0.5f * pad_.toggle.height;
  finger(SDL_FINGERDOWN, 1, pad_.a_x, pad_.a_y);
  finger(SDL_FINGERDOWN, 2, tx, ty);
  // Lifting 1 px away from the landing point still counts as a tap. Finger 1 is still down on A at
  // this point, yet its button is released along with the hidden pad.
  finger(SDL_FINGERUP, 2, tx + 1, ty);
  EXPECT_FALSE(b_.pad_visible);
  EXPECT_TRUE(b_.pad_visibility_saved);
  EXPECT_EQ(active_touch_buttons(b_), 0);
  EXPECT_FALSE(b_.toggle.custom);
}

TEST_F(TouchRouting, DraggingTheToggleMovesIt) {
  const float tx = pad_.toggle.x + 0.5f * pad_.toggle.width;
  const float ty = pad_.toggle.y + 0.5f * pad_.toggle.height;
  finger(SDL_FINGERDOWN, 1, tx, ty);
  finger(SDL_FINGERMOTION, 1, 100, 100);
  // The lift lies outside the screen, at -50 / 960 = -0.05 across, and the stored place is clamped
  // to 0.
  finger(SDL_FINGERUP, 1, -50, -50);
  EXPECT_TRUE(b_.pad_visible) << "a drag does not toggle";
  ASSERT_TRUE(b_.toggle.custom);
  EXPECT_FLOAT_EQ(b_.toggle.x, 0.0f);
  EXPECT_FLOAT_EQ(b_.toggle.y, 0.0f);
  const PadRect moved = compute_pad_layout(b_).toggle;
  EXPECT_GE(moved.x, 0.0f);
  EXPECT_GE(moved.y, 0.0f);
}

TEST_F(TouchRouting, WhileTheMenuIsOpenOnlyLiftsAreHandled) {
  finger(SDL_FINGERDOWN, 1, pad_.a_x, pad_.a_y);
  // Built by hand because finger() always passes false for the menu. The touchId stays 0 here
  // although finger 1 went down with 1, so the lift below is matched by fingerId alone.
  SDL_Event e{};
  e.type = SDL_FINGERDOWN;
  e.tfinger.fingerId = 2;
  e.tfinger.x = pad_.b_x / 960.0f;
  e.tfinger.y = pad_.b_y / 640.0f;
  route_finger_event(b_, e, true);
  EXPECT_EQ(touch_slots_down(b_), 1);
  e.type = SDL_FINGERUP;
  e.tfinger.fingerId = 1;
  // The lift must get through while the menu is open, or the finger that was down before it opened
  // would keep its slot and its button.
  route_finger_event(b_, e, true);
  EXPECT_EQ(touch_slots_down(b_), 0);
}

}  // namespace
