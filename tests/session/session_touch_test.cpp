// The session's vertical-blank touch work on a bare machine: the game's
// handler sees the frame's touch and its keys become the synthesized key
// input, logged in the hub; a key-input replay or an open menu skips the
// handler and releases every synthesized key; the default presentation is
// the view at four times its size.
#include "session/session_touch.h"

#include <gtest/gtest.h>

#include <string>

#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "host/touch_hub.h"

namespace {

using namespace velantric;

int g_calls = 0;
int g_picture_width = 0;
size_t g_events = 0;

// Holds B while anything touches.
uint16_t hold_b(const TouchInputFrame* frame, int picture_width) {
  ++g_calls;
  g_picture_width = picture_width;
  g_events += frame->event_count;
  return frame->pointer_count > 0 ? 0xFFFD : 0xFFFF;
}

class SessionTouch : public ::testing::Test {
 protected:
  void SetUp() override {
    TouchHub::instance().reset_for_tests();
    g_calls = 0;
    g_events = 0;
    options.touch_handler = hold_b;
    view.width = 240;
    view.height = 160;
    set_default_touch_presentation(view);
    bus.io.set_keyinput(0x03FE);  // the player holds A
    ppu.frame_counter = 40;
  }
  void TearDown() override { TouchHub::instance().reset_for_tests(); }

  void touch_down() {
    TouchEvent e;
    e.pointer = 1;
    e.phase = TouchPhase::down;
    e.dx = 100;
    e.dy = 100;
    TouchHub::instance().submit(e);
  }
  uint16_t keyinput() const {
    return static_cast<uint16_t>(bus.io.regs[0x130] | (bus.io.regs[0x131] << 8));
  }

  RunOptions options;
  ViewGeometry view;
  gba::GbaBus bus;
  gba::GbaPpu ppu;
  bool menu_open = false;
  TouchPolicyState state{options, bus, ppu, view, nullptr, [this] { return menu_open; }};
};

TEST_F(SessionTouch, HandlerKeysBecomeTheSynthesizedKeyInput) {
  touch_down();
  run_touch_vblank(state, false);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_events, 1u);
  EXPECT_EQ(g_picture_width, 960);
  EXPECT_EQ(keyinput(), 0x03FC) << "A from the player, B from touch";
  const std::string samples = TouchHub::instance().key_synth_json(0, 10);
  EXPECT_NE(samples.find("\"frame\":40"), std::string::npos) << samples;
}

TEST_F(SessionTouch, ReplayOrOpenMenuSkipsTheHandler) {
  touch_down();
  run_touch_vblank(state, true);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(keyinput(), 0x03FE);
  menu_open = true;
  run_touch_vblank(state, false);
  EXPECT_EQ(g_calls, 0);
  EXPECT_EQ(keyinput(), 0x03FE);
}

TEST_F(SessionTouch, DefaultPresentationIsTheViewFourTimesOver) {
  view.width = 320;
  view.margin_left = 40;
  view.margin_right = 40;
  set_default_touch_presentation(view);
  const TouchPresentation p = TouchHub::instance().presentation();
  EXPECT_EQ(p.drawable_w, 1280);
  EXPECT_EQ(p.layout_w, 1280);
  EXPECT_EQ(p.drawable_h, 640);
  EXPECT_EQ(p.integer_scale, 4);
  EXPECT_EQ(p.margin_left, 40u);
  EXPECT_FLOAT_EQ(p.px_per_mm, 16.0f);
}

}  // namespace
