/*
 * Feeds hand-written touch streams to a GestureRecognizer and compares the gestures that come out.
 * Small builders make Step values, run() turns them in list order into on_event() or advance()
 * calls, and kinds() flattens the collected gestures into one string. Time exists only as the
 * millisecond stamps in the steps, so nothing waits on a real clock. The recognizer keeps its
 * contacts between calls, so a test that reuses one either ends the earlier group first or relies
 * on the fingers still being down.
 */
#include "host/gestures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velantric::Gesture;
using velantric::GestureKind;
using velantric::GestureRecognizer;
using velantric::TouchEvent;
using velantric::TouchPhase;

// One step of a case: a touch event, or an advance of the clock when
// `advance` is set.
struct Step {
  bool advance;
  int32_t pointer;
  TouchPhase phase;
  // Drawable pixels; run() derives the view coordinates from them.
  float x, y;
  uint32_t t;
};

Step down(int32_t p, float x, float y, uint32_t t) { return {false, p, TouchPhase::down, x, y, t}; }
Step move(int32_t p, float x, float y, uint32_t t) { return {false, p, TouchPhase::move, x, y, t}; }
Step up(int32_t p, float x, float y, uint32_t t) { return {false, p, TouchPhase::up, x, y, t}; }
Step cancel(int32_t p, uint32_t t) { return {false, p, TouchPhase::cancel, 0, 0, t}; }
// Only t matters here: run() branches on the flag before it reads the pointer, phase or position.
Step advance(uint32_t t) { return {true, 0, TouchPhase::down, 0, 0, t}; }

// Does not reset the recognizer, so a second call with the same one continues with the contacts
// left down by the first. The returned vector holds only this call's gestures.
std::vector<Gesture> run(GestureRecognizer& r, const std::vector<Step>& steps) {
  std::vector<Gesture> out;
  for (const Step& s : steps) {
    if (s.advance) {
      r.advance(s.t, out);
      continue;
    }
    TouchEvent e;
    e.pointer = s.pointer;
    e.phase = s.phase;
    e.t_ms = s.t;
    e.dx = s.x;
    e.dy = s.y;
    // View units are a quarter of the drawable pixels, so x = 100 gives vx = 25. The slop cases
    // below show that distance is judged on dx and dy: 15 px would be only 3.75 view units.
    e.vx = s.x / 4;
    e.vy = s.y / 4;
    e.in_view = true;
    r.on_event(e, out);
  }
  return out;
}

// No gestures gives an empty string, which is how the cases below state that nothing may be
// reported.
std::string kinds(const std::vector<Gesture>& gestures) {
  std::string out;
  for (const Gesture& g : gestures) {
    if (!out.empty()) out += ' ';
    out += velantric::gesture_kind_name(g.kind);
  }
  return out;
}

// Default configuration: 6 px/mm, slop 15 px, long press 450 ms.
TEST(GestureRecognizer, TurnsEventStreamsIntoGestures) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* expected;
  };
  // A flick of down and up alone still yields drag_begin, because the up itself crosses the slop.
  // In the slow drag the move that crosses it gives drag_begin and only the next one gives
  // drag_move. Multi-finger taps are reported once for the group, and depend both on how far apart
  // the fingers land (150 ms passes, 250 ms does not) and on the total time (300 ms passes, 460 ms
  // does not).
  const Case cases[] = {
      {"tap", {down(0, 100, 100, 0), advance(200), up(0, 102, 101, 300)}, "tap"},
      {"long press, no tap",
       {down(0, 100, 100, 0), advance(449), advance(450), advance(900), up(0, 100, 100, 1000)},
       "long_press"},
      {"long press then drag is still nothing",
       {down(0, 100, 100, 0), advance(500), move(0, 200, 100, 600), up(0, 200, 100, 700)},
       "long_press"},
      {"flick right", {down(0, 100, 100, 0), up(0, 280, 100, 60)}, "drag_begin drag_end swipe"},
      {"diagonal flick", {down(0, 100, 100, 0), up(0, 280, 280, 60)}, "drag_begin drag_end"},
      {"slow drag is no swipe",
       {down(0, 100, 100, 0), move(0, 150, 100, 1000), move(0, 200, 100, 2000),
        up(0, 200, 100, 3000)},
       "drag_begin drag_move drag_end"},
      {"exactly the slop is not moved", {down(0, 100, 100, 0), up(0, 115, 100, 100)}, "tap"},
      {"just past the slop", {down(0, 100, 100, 0), up(0, 115.5f, 100, 100)},
       "drag_begin drag_end"},
      {"two fingers 150 ms apart",
       {down(0, 100, 100, 0), down(1, 200, 100, 150), up(0, 100, 100, 300),
        up(1, 200, 100, 300)},
       "two_finger_tap"},
      {"two fingers 250 ms apart",
       {down(0, 100, 100, 0), down(1, 200, 100, 250), up(0, 100, 100, 300),
        up(1, 200, 100, 300)},
       ""},
      {"two fingers held too long",
       {down(0, 100, 100, 0), down(1, 200, 100, 50), up(0, 100, 100, 300), up(1, 200, 100, 460)},
       ""},
      {"three fingers",
       {down(0, 100, 100, 0), down(1, 150, 100, 50), down(2, 200, 100, 100),
        up(0, 100, 100, 200), up(1, 150, 100, 210), up(2, 200, 100, 220)},
       "three_finger_tap"},
      {"second finger during a drag",
       {down(0, 100, 100, 0), move(0, 160, 100, 50), down(1, 300, 300, 100),
        move(0, 260, 100, 150), advance(1000), up(0, 260, 100, 1100), up(1, 300, 300, 1200),
        down(0, 50, 50, 1300), up(0, 50, 50, 1350)},
       "drag_begin cancel tap"},
      {"cancel of a drag", {down(0, 100, 100, 0), move(0, 160, 100, 50), cancel(0, 60)},
       "drag_begin cancel"},
      {"cancel of a plain touch", {down(0, 100, 100, 0), cancel(0, 60)}, ""},
      {"events of unknown pointers", {move(5, 1, 1, 0), up(5, 1, 1, 1), cancel(5, 2)}, ""},
  };
  for (const Case& c : cases) {
    GestureRecognizer r;
    const std::vector<Gesture> out = run(r, c.steps);
    EXPECT_EQ(kinds(out), c.expected) << c.name;
    // Cancelled, unknown and rejected contacts must give their slots back too, not just those that
    // ended in a gesture.
    EXPECT_EQ(r.active_count(), 0) << c.name;
  }
}

TEST(GestureRecognizer, FlickCarriesVelocityAndDirection) {
  GestureRecognizer r;
  const auto out = run(r, {down(0, 100, 100, 0), up(0, 280, 100, 60)});
  ASSERT_EQ(out.size(), 3u);
  const Gesture& swipe = out[2];
  EXPECT_EQ(swipe.swipe, 2);  // right
  // 180 px in 60 ms is 3000 px/s, then scaled from drawable pixels to view units.
  EXPECT_FLOAT_EQ(swipe.velocity_x, 3000.0f * r.config.view_per_px);
  EXPECT_FLOAT_EQ(swipe.velocity_y, 0.0f);
  // The drag_end and the swipe come from the same release and must carry the same velocity.
  EXPECT_FLOAT_EQ(out[1].velocity_x, swipe.velocity_x);
  EXPECT_EQ(swipe.duration_ms, 60u);
  EXPECT_FLOAT_EQ(swipe.drawable_start_x, 100);
  EXPECT_FLOAT_EQ(swipe.drawable_x, 280);
  EXPECT_FLOAT_EQ(out[0].velocity_x, 0.0f);  // drag_begin has none

  struct Dir {
    float x, y;
    uint8_t swipe;
  };
  // Codes 1 to 4 stand for left, right, up and down, with up towards smaller y. The last entry
  // leans 40 px sideways over 180 px down and still counts as down, while the exact diagonal in
  // the table above gives no swipe.
  for (const Dir& d : {Dir{-180, 0, 1}, Dir{0, -180, 3}, Dir{0, 180, 4}, Dir{40, 180, 4}}) {
    GestureRecognizer rr;
    const auto g = run(rr, {down(0, 300, 300, 0), up(0, 300 + d.x, 300 + d.y, 60)});
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g[2].swipe, d.swipe);
  }
}

// Velocity comes from the samples of the last 100 ms only.
TEST(GestureRecognizer, ReleaseVelocityUsesRecentSamples) {
  // The up at 1000 ms reaches back to 900 ms, so the sample at 500 ms must not count. Measured
  // from there the speed would be 30 px in 500 ms, or 60 px/s instead of 400.
  GestureRecognizer r;
  const auto out = run(r, {down(0, 0, 0, 0), move(0, 100, 0, 500), move(0, 110, 0, 950),
                           up(0, 130, 0, 1000)});
  // Guards the size() - 2 index below, which would wrap around on a shorter vector.
  ASSERT_GE(out.size(), 2u);
  // A swipe may follow drag_end, so the wanted gesture is either the last or the one before it.
  // The test does not care which.
  const Gesture& end = out.back().kind == GestureKind::drag_end ? out.back() : out[out.size() - 2];
  ASSERT_EQ(end.kind, GestureKind::drag_end);
  // Reference is the sample at 950 ms: 20 px in 50 ms.
  EXPECT_FLOAT_EQ(end.velocity_x, 400.0f * r.config.view_per_px);
}

TEST(GestureRecognizer, MultiFingerTapReportsFingers) {
  GestureRecognizer r;
  auto out = run(r, {down(0, 100, 100, 0), down(1, 200, 100, 150), up(0, 100, 100, 300),
                     up(1, 200, 100, 300)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].fingers, 2);
  // Counted from the first finger's down at 0 to the last up at 300, not from the second finger's
  // down at 150.
  EXPECT_EQ(out[0].duration_ms, 300u);
  EXPECT_EQ(out[0].pointer, 1);

  // Reuses the recognizer with times starting again at 0, which works because the previous group
  // has fully ended. The fingers lift in reverse order, and the count must be the group's three
  // although only one is left at the final up.
  out = run(r, {down(0, 100, 100, 0), down(1, 150, 100, 10), down(2, 200, 100, 20),
                up(2, 200, 100, 100), up(1, 150, 100, 110), up(0, 100, 100, 120)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, GestureKind::three_finger_tap);
  EXPECT_EQ(out[0].fingers, 3);
}

TEST(GestureRecognizer, EleventhPointerIsIgnored) {
  GestureRecognizer r;
  std::vector<Step> steps;
  // Pointers 0 to 10 all go down at once, one more than there are slots.
  for (int i = 0; i < 11; ++i) steps.push_back(down(i, 10.0f * i, 10, 0));
  run(r, steps);
  EXPECT_EQ(r.active_count(), 10);
  EXPECT_EQ(r.find(10), nullptr);
  // With all slots taken a direct allocation fails with null as well, so callers have to check the
  // result.
  EXPECT_EQ(r.allocate(10), nullptr);
  std::vector<velantric::TouchPointSnapshot> points;
  r.snapshot(points);
  ASSERT_EQ(points.size(), 10u);
  EXPECT_EQ(points[9].pointer, 9);
  // A repeated down of a pointer in use reuses its slot.
  run(r, {down(3, 0, 0, 5)});
  EXPECT_EQ(r.active_count(), 10);
  std::vector<Gesture> out;
  // Ten fingers form a multi-touch group with no drag or long press to call off, so no gesture is
  // reported, yet all slots are freed.
  r.cancel_all(10, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.active_count(), 0);
}

TEST(GestureRecognizer, CancelAllEndsDragsAndLongPresses) {
  GestureRecognizer r;
  // The second down already cancels the drag, as in the table above, so that cancel lands in out
  // and must not be repeated by cancel_all().
  auto out = run(r, {down(0, 0, 0, 0), move(0, 100, 0, 10), down(1, 500, 500, 1000)});
  // The second finger made the group multi-touch: cancel_all reports nothing.
  std::vector<Gesture> more;
  r.cancel_all(1100, more);
  EXPECT_TRUE(more.empty());
  out = run(r, {down(0, 0, 0, 0), advance(500)});
  ASSERT_EQ(kinds(out), "long_press");
  // The duration runs to the advance that noticed the press, 500 ms, not to the 450 ms threshold.
  EXPECT_EQ(out[0].duration_ms, 500u);
  // Pointer 0 is still down from the run above, so the held long press ends with a cancel that
  // counts from its down at 0.
  r.cancel_all(800, more);
  ASSERT_EQ(kinds(more), "cancel");
  EXPECT_EQ(more[0].duration_ms, 800u);
  // The group ended: a fresh touch is a plain tap again.
  EXPECT_EQ(kinds(run(r, {down(0, 0, 0, 900), up(0, 0, 0, 950)})), "tap");
}

// The casts make values that have no name, and the lookups must still return usable text.
// swipe_name() differs from the others by answering "none".
TEST(GestureNames, OutOfRangeValuesAreUnknown) {
  EXPECT_STREQ(velantric::gesture_kind_name(static_cast<GestureKind>(10)), "unknown");
  EXPECT_STREQ(velantric::gesture_kind_name(GestureKind::back), "back");
  EXPECT_STREQ(velantric::touch_phase_name(static_cast<TouchPhase>(4)), "unknown");
  EXPECT_STREQ(velantric::touch_source_name(3), "unknown");
  EXPECT_STREQ(velantric::swipe_name(5), "none");
}

}  // namespace
