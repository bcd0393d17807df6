/*
 * Tests the hub that collects touch events, recognizes gestures and keeps logs of both. Events
 * arrive through submit() or from queued scripts, get a sequence number and wait in a pending list
 * until drain() hands them over, stamped with the frame. Gestures come out of the same drain, and
 * some are also queued as host actions, which are taken separately. The JSON functions read the
 * logs without consuming them, so the tests use them to look at state before and after a drain.
 * Every test starts from fresh_hub() so that its counts begin at zero.
 */
#include "host/touch_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "touch_test_util.h"

namespace {

using touch_test::fresh_hub;
using touch_test::parse_json;
using velantric::Gesture;
using velantric::GestureKind;
using velantric::TouchEvent;
using velantric::TouchHub;
using velantric::TouchPhase;
using velantric::TouchScriptStep;

// The source is left at its default, which the log reports as "finger".
TouchEvent event(int32_t pointer, TouchPhase phase, uint32_t t, float x = 100, float y = 100) {
  TouchEvent e;
  e.pointer = pointer;
  e.phase = phase;
  e.t_ms = t;
  e.dx = x;
  e.dy = y;
  e.vx = x / 4;
  e.vy = y / 4;
  e.in_view = true;
  return e;
}

TEST(TouchHub, EventLogKeepsTheNewestRing) {
  TouchHub& hub = fresh_hub();
  // Moves without a down belong to no contact, so this fills the event log without starting any
  // gesture.
  for (uint32_t i = 0; i < 10000; ++i) hub.submit(event(static_cast<int32_t>(i % 4), TouchPhase::move, i));
  const auto v = parse_json(hub.events_json(0, 0));
  ASSERT_EQ(v.kind, 5) << v.text;
  EXPECT_EQ(v.integer("total", -1), 10000);
  // The ring holds 8192 events, so of 10000 the oldest kept is 10000 - 8192 + 1 = 1809.
  EXPECT_EQ(v.integer("oldest", -1), 1809);
  EXPECT_EQ(v.integer("newest", -1), 10000);
  const auto* items = v.get("events");
  // One reply carries at most 512 events, here 1809 to 2320. A reader pages on by passing the last
  // seq it got, which is itself excluded, as the 9990 below shows.
  ASSERT_EQ(items->items.size(), 512u);
  EXPECT_EQ(items->items.front().integer("seq", 0), 1809);
  EXPECT_EQ(items->items.back().integer("seq", 0), 2320);
  EXPECT_EQ(items->items.front().str("phase", ""), "move");
  EXPECT_EQ(items->items.front().str("source", ""), "finger");

  const auto tail = parse_json(hub.events_json(9990, 3));
  ASSERT_EQ(tail.get("events")->items.size(), 3u);
  EXPECT_EQ(tail.get("events")->items[0].integer("seq", 0), 9991);
  EXPECT_EQ(parse_json(hub.events_json(10000, 0)).get("events")->items.size(), 0u);

  // The pending list is capped at one ring as well.
  const auto batch = hub.drain(7, 0);
  // Events that nobody drained in time are dropped from the front, so a late reader gets just the
  // newest 8192.
  ASSERT_EQ(batch.events.size(), TouchHub::kEventRing);
  EXPECT_EQ(batch.events.front().seq, 1809u);
  EXPECT_EQ(batch.events.back().frame, 7u);
  // Draining also writes the frame into the log entry, not only into the returned copy.
  EXPECT_EQ(parse_json(hub.events_json(9999, 1)).get("events")->items[0].integer("frame", 0), 7);
}

TEST(TouchHub, ResetClearsLogsButKeepsPresentation) {
  TouchHub& hub = fresh_hub();
  velantric::TouchPresentation p;
  p.view_w = 320;
  hub.set_presentation(p);
  hub.set_claims(0x22);
  hub.submit(event(0, TouchPhase::down, 0));
  hub.record_key_synth({3, 1, 2, 3});
  hub.reset_for_tests();
  const auto status = parse_json(hub.status_json());
  EXPECT_EQ(status.integer("events", -1), 0);
  // Claims are cleared with the logs, while the view width of 320 set above stays.
  EXPECT_EQ(status.integer("claims", -1), 0);
  EXPECT_EQ(status.integer("active_pointers", -1), 0);
  EXPECT_EQ(status.get("view")->items[0].number, 320);
  const auto events = parse_json(hub.events_json(0, 0));
  // Sequence numbers start at 1, so 0 for oldest and newest marks an empty log.
  EXPECT_EQ(events.integer("oldest", -1), 0);
  EXPECT_EQ(events.integer("newest", -1), 0);
  EXPECT_TRUE(events.get("events")->items.empty());
  EXPECT_EQ(parse_json(hub.key_synth_json(0, 0)).integer("total", -1), 0);
  EXPECT_TRUE(hub.drain(1, 0).events.empty());
}

TEST(TouchHub, TapScriptFollowsTheFrameClock) {
  TouchHub& hub = fresh_hub();
  // Queued with the up first, to show that steps play in order of their frame offset. The false at
  // the end means view units, which is why 40 turns into 160 px below.
  hub.queue_script({{4, TouchPhase::up, 0, 40, 40, false}, {0, TouchPhase::down, 0, 40, 40, false}});
  EXPECT_TRUE(hub.script_active());
  const auto played = touch_test::play(hub, 100, 110, 1000);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].frame, 100u);
  EXPECT_EQ(played[0].phase, TouchPhase::down);
  EXPECT_EQ(played[0].t_ms, 1000u);
  EXPECT_EQ(played[1].frame, 104u);
  EXPECT_EQ(played[1].phase, TouchPhase::up);
  // Scripted events are timed by frame: 4 x 16.7427 ms is 66.97, rounded to 67 and added to the
  // start at 1000.
  EXPECT_EQ(played[1].t_ms, 1067u);
  EXPECT_FALSE(hub.script_active());

  const auto events = parse_json(hub.events_json(0, 0)).get("events")->items;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].str("source", ""), "tcp");
  EXPECT_EQ(events[0].num("dx", 0), 160);  // view 40 at 4 px per view unit
  EXPECT_TRUE(events[0].get("in_view")->boolean);
  const auto gestures = parse_json(hub.gestures_json(0, 0)).get("gestures")->items;
  ASSERT_EQ(gestures.size(), 1u);
  EXPECT_EQ(gestures[0].str("kind", ""), "tap");
  EXPECT_EQ(gestures[0].integer("frame", 0), 104);
}

// A long press scripted over many frames fires by the script clock, not
// the wall clock handed to drain.
TEST(TouchHub, ScriptedLongPressUsesTheScriptClock) {
  TouchHub& hub = fresh_hub();
  hub.queue_script({{0, TouchPhase::down, 1, 10, 10, false}, {40, TouchPhase::up, 1, 10, 10, false}});
  uint64_t long_press_frame = 0;
  for (uint64_t f = 0; f <= 40; ++f) {
    // The time passed in stays at 0, so a long press can only come from the script's own clock.
    // Frame 26 reaches just 435.3 ms and frame 27 reaches 452.1.
    for (const Gesture& g : hub.drain(f, 0).gestures) {
      if (g.kind == GestureKind::long_press) long_press_frame = g.frame;
    }
  }
  EXPECT_EQ(long_press_frame, 27u);  // first frame with 16.7427 x n >= 450
  const auto actions = hub.take_host_actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, GestureKind::long_press);
}

TEST(TouchHub, HostActionsFollowTheClaims) {
  struct Case {
    uint32_t claims;
    GestureKind kind;
    bool host;
  };
  // Bit 0x02 takes the long press away from the host and 0x20 takes back. A three-finger tap goes
  // to the host even with both bits set, and one- and two-finger taps do not reach it at all.
  const Case cases[] = {
      {0, GestureKind::long_press, true},        {0x02, GestureKind::long_press, false},
      {0, GestureKind::back, true},              {0x20, GestureKind::back, false},
      {0x22, GestureKind::three_finger_tap, true}, {0, GestureKind::tap, false},
      {0, GestureKind::two_finger_tap, false},
  };
  for (const Case& c : cases) {
    TouchHub& hub = fresh_hub();
    hub.set_claims(c.claims);
    Gesture g;
    g.kind = c.kind;
    hub.submit_gesture(g);
    EXPECT_EQ(hub.take_host_actions().size(), c.host ? 1u : 0u)
        << velantric::gesture_kind_name(c.kind) << " claims " << c.claims;
    // Taking the actions empties the queue, so none is carried out twice.
    EXPECT_TRUE(hub.take_host_actions().empty());
  }

  // From real events: a held finger past long_press_ms.
  for (const uint32_t claims : {0u, 0x02u}) {
    TouchHub& hub = fresh_hub();
    hub.set_claims(claims);
    hub.submit(event(0, TouchPhase::down, 1000));
    // 500 ms after the down the press is due, and advance() alone queues the action, before any
    // drain.
    hub.advance(1500);
    const auto actions = hub.take_host_actions();
    if (claims == 0) {
      ASSERT_EQ(actions.size(), 1u);
      EXPECT_EQ(actions[0].kind, GestureKind::long_press);
    } else {
      EXPECT_TRUE(actions.empty());
    }
    EXPECT_EQ(hub.drain(1, 1500).gestures.size(), 1u);  // the game still sees it
  }

  TouchHub& hub = fresh_hub();
  for (int i = 0; i < 100; ++i) hub.submit_gesture(Gesture{.seq = 0, .kind = GestureKind::back});
  // Surplus actions are dropped once the queue is full, so a host that never collects them cannot
  // make it grow.
  EXPECT_EQ(hub.take_host_actions().size(), TouchHub::kHostActionCap);
}

TEST(TouchHub, MapsBetweenDrawableAndView) {
  TouchHub& hub = fresh_hub();
  velantric::TouchPresentation p;
  p.layout_x = 120;
  p.layout_y = 40;
  p.layout_w = 720;
  p.layout_h = 480;
  hub.set_presentation(p);
  EXPECT_FLOAT_EQ(hub.gesture_config().view_per_px, 240.0f / 720.0f);
  struct Case {
    float x, y, vx, vy;
    bool in;
  };
  // The 240-unit view is drawn 720 px wide from x = 120, so 3 px make one unit: (839 - 120) / 3 =
  // 239.67. The area includes its left and top edges but not the right and bottom ones, so 840
  // maps to exactly 240 and is out.
  const Case cases[] = {
      {120, 40, 0, 0, true},      {840, 100, 240, 20, false},  // right edge is out
      {839, 519, 239.666f, 159.666f, true}, {119, 100, -1.0f / 3, 20, false},
      {480, 520, 120, 160, false},
  };
  for (const Case& c : cases) {
    // The odd start values show that the outputs are written even when the point is outside, which
    // the way back to pixels below relies on.
    float vx = -9, vy = -9;
    EXPECT_EQ(hub.drawable_to_view(c.x, c.y, &vx, &vy), c.in) << c.x << "," << c.y;
    EXPECT_NEAR(vx, c.vx, 1e-3);
    EXPECT_NEAR(vy, c.vy, 1e-3);
    float x = 0, y = 0;
    hub.view_to_drawable(vx, vy, &x, &y);
    EXPECT_NEAR(x, c.x, 1e-3);
    EXPECT_NEAR(y, c.y, 1e-3);
  }
  EXPECT_TRUE(hub.drawable_to_view(480, 280, nullptr, nullptr));  // outputs may be null

  // An empty layout has no scale to divide by. Both mappings then give zeros, no point is inside,
  // and the recognizer falls back to 0.25 view units per pixel.
  p.layout_w = 0;
  hub.set_presentation(p);
  float vx = 5, vy = 5, x = 5, y = 5;
  EXPECT_FALSE(hub.drawable_to_view(130, 50, &vx, &vy));
  EXPECT_EQ(vx, 0);
  EXPECT_EQ(vy, 0);
  hub.view_to_drawable(10, 10, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_FLOAT_EQ(hub.gesture_config().view_per_px, 0.25f);
  p.px_per_mm = 0.1f;
  hub.set_presentation(p);
  // Densities below 0.5 px/mm are raised to that value, so 0.1 does not get through.
  EXPECT_FLOAT_EQ(hub.gesture_config().px_per_mm, 0.5f);
}

TEST(TouchHub, KeySynthLogFiltersByFrame) {
  TouchHub& hub = fresh_hub();
  for (uint64_t f = 0; f < 20000; ++f) {
    hub.record_key_synth({f, 0x3FF, static_cast<uint16_t>(0x3FE), static_cast<uint16_t>(0x3FE)});
  }
  auto v = parse_json(hub.key_synth_json(0, 0));
  EXPECT_EQ(v.integer("total", 0), 20000);
  ASSERT_EQ(v.get("samples")->items.size(), 1024u);
  // This ring holds 16384 samples, so the first one kept is frame 3616, and one reply carries
  // 1024.
  EXPECT_EQ(v.get("samples")->items[0].integer("frame", 0), 20000 - 16384);
  v = parse_json(hub.key_synth_json(19998, 10));
  // Unlike the event log, the start frame is included: 19998 returns both 19998 and 19999.
  ASSERT_EQ(v.get("samples")->items.size(), 2u);
  EXPECT_EQ(v.get("samples")->items[1].integer("frame", 0), 19999);
  EXPECT_EQ(v.get("samples")->items[1].integer("synth", 0), 0x3FE);

  const auto diag = parse_json(hub.diagnostics_json());
  ASSERT_EQ(diag.kind, 5) << diag.text;
  // Diagnostics carry the whole ring, without the limit of 1024 per reply.
  EXPECT_EQ(diag.get("key_synth")->get("samples")->items.size(), 16384u);
  EXPECT_EQ(diag.get("status")->integer("synth_frames", 0), 20000);
}

// The window's thread and the debug thread both use the hub; run under
// ThreadSanitizer this shows any access outside the lock.
TEST(TouchHub, SubmitAndDrainFromTwoThreads) {
  TouchHub& hub = fresh_hub();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t i = 0; i < 4000; ++i) {
      hub.submit(event(static_cast<int32_t>(i % 3), i % 2 ? TouchPhase::up : TouchPhase::down, i));
      // Eight short scripts run in between, so the scripted path is used by both threads as well.
      if (i % 500 == 0) hub.queue_script({{0, TouchPhase::down, 9, 1, 1, true}, {2, TouchPhase::up, 9, 1, 1, true}});
    }
    done = true;
  });
  uint64_t seen = 0;
  uint64_t frame = 0;
  // Keeps draining while the writer runs, and for ten frames at least in case it finishes at once.
  while (!done || frame < 10) {
    ++frame;
    const auto batch = hub.drain(frame, static_cast<uint32_t>(frame));
    seen += batch.events.size();
    hub.take_host_actions();
    (void)hub.status_json();
  }
  writer.join();
  // After the join three more frames are drained, because the up of a script comes two frames
  // after its down and may still be waiting.
  seen += hub.drain(++frame, 0).events.size();
  seen += hub.drain(++frame, 0).events.size();
  seen += hub.drain(++frame, 0).events.size();
  const auto status = parse_json(hub.status_json());
  // Every logged event must have been drained exactly once. This holds only while the pending list
  // cannot overflow: 4000 events plus 16 scripted steps stay well under its 8192.
  EXPECT_EQ(static_cast<uint64_t>(status.integer("events", 0)), seen);
  EXPECT_GE(seen, 4000u);
}

}  // namespace
