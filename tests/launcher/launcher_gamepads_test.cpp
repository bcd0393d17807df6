// The launcher's controller list over virtual game controllers: listing,
// opening and closing slots, the at-rest test and the button mask.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/launcher_gamepads.h"
#include "launcher_sdl_fixture.h"

namespace {

// Drives the launcher's controller functions with virtual SDL controllers that each test plugs in,
// moves and unplugs through sdl_. The virtual side is addressed by slot number, the launcher's
// queries by the instance id that plug returned. Polling is what makes the launcher notice a
// change, so a test polls after plug or unplug before it checks the result. The poll helper fills
// pads_ from index 0 and returns how many entries are listed.
class launcher_gamepads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sdl_.ok()) GTEST_SKIP() << "SDL's game-controller subsystem did not start: " << SDL_GetError();
  }
  // GoogleTest runs this even after SetUp has skipped, so the shutdown must cope with a launcher
  // that opened nothing. It also runs before sdl_ is destroyed.
  void TearDown() override { launcher_input_shutdown(); }
  int poll() { return launcher_input_poll(pads_, 8, 0); }

  SdlControllers sdl_;
  LauncherGamepadInfo pads_[8] = {};
};

TEST_F(launcher_gamepads, ListsAndOpensAController) {
  const int id = sdl_.plug(0);
  ASSERT_GE(id, 0) << SDL_GetError();
  testing::internal::CaptureStderr();
  ASSERT_EQ(poll(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pads_[0].instance_id, id);
  EXPECT_EQ(std::strlen(pads_[0].guid), 32u);
  EXPECT_NE(err.find("[launcher] gamepad opened: id=" + std::to_string(id) + " name=\""), std::string::npos)
      << err;
  // A second poll lists it again without opening it twice.
  testing::internal::CaptureStderr();
  EXPECT_EQ(poll(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A null list or a capacity of 0 gives 0 although a controller is still plugged in.
  EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
  EXPECT_EQ(launcher_input_poll(pads_, 0, 0), 0);
}

TEST_F(launcher_gamepads, AtRestAndButtonMask) {
  const int id = sdl_.plug(0);
  ASSERT_GE(id, 0) << SDL_GetError();
  poll();
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1) << "triggers at 0 are at rest";
  struct Case {
    int axis;
    int value;
    int at_rest;
  };
  // A trigger's controller value is half the joystick's distance from the
  // bottom: -16768 reads 7999, -16766 reads 8000.
  const Case cases[] = {
      {SDL_CONTROLLER_AXIS_TRIGGERLEFT, -16768, 1},
      {SDL_CONTROLLER_AXIS_TRIGGERLEFT, -16766, 0},
      {SDL_CONTROLLER_AXIS_LEFTX, -8000, 0},
      {SDL_CONTROLLER_AXIS_LEFTX, -7999, 1},
      {SDL_CONTROLLER_AXIS_RIGHTY, 8000, 0},
  };
  for (const Case& c : cases) {
    sdl_.set_axis(0, c.axis, c.value);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.at_rest) << c.axis << " " << c.value;
    // Each case must start with the other axes at rest. A trigger rests at the bottom of its
    // range, -32768, and a stick at 0; SDL numbers both triggers after the stick axes, so one
    // comparison tells them apart.
    sdl_.set_axis(0, c.axis, c.axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT ? -32768 : 0);
  }
  sdl_.set_button(0, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  sdl_.set_button(0, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id),
            (1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER) | (1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER));
  // The axes are back at rest here, so the held buttons alone make the answer 0.
  EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
  // An id that is not open reads as at rest with no buttons.
  EXPECT_EQ(launcher_input_gamepad_at_rest(id + 100), 1);
  EXPECT_EQ(launcher_input_gamepad_button_mask(id + 100), 0u);
}

TEST_F(launcher_gamepads, UnpluggingClosesTheSlotOnTheNextPoll) {
  const int first = sdl_.plug(0);
  const int second = sdl_.plug(1);
  ASSERT_GE(second, 0) << SDL_GetError();
  ASSERT_EQ(poll(), 2);
  sdl_.set_button(0, SDL_CONTROLLER_BUTTON_A, true);
  // Each button sets the bit of its SDL number: A is 0 and gives 1, B is 1 and gives 2.
  EXPECT_EQ(launcher_input_gamepad_button_mask(first), 1u);
  sdl_.unplug(0);
  ASSERT_EQ(poll(), 1);
  // The list closes up: the remaining controller moves to index 0 and keeps its instance id.
  EXPECT_EQ(pads_[0].instance_id, second);
  // A was still held when the controller went away; its old id must not keep reporting it.
  EXPECT_EQ(launcher_input_gamepad_button_mask(first), 0u);
  EXPECT_EQ(launcher_input_gamepad_at_rest(first), 1);
  sdl_.set_button(1, SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_EQ(launcher_input_gamepad_button_mask(second), 2u);
  sdl_.unplug(1);
  EXPECT_EQ(poll(), 0);
  EXPECT_EQ(launcher_input_gamepad_button_mask(second), 0u);
}

}  // namespace
