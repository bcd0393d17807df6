/*
 * Sends JSON command lines to touch_tcp_command() and checks both the reply and what the touch hub
 * then does. The handler takes no hub argument, so fresh_hub() has to run first to clear the hub
 * that the commands act on. Tap, drag and script commands only queue steps, which turn into events
 * as play() moves through the frames. Single-event commands leave one event for the next drain().
 * A line the handler does not own is declined with false, and its reply string stays as it was.
 */
#include "host/touch_commands.h"

#include <gtest/gtest.h>

#include <random>

#include "touch_test_util.h"

namespace {

using touch_test::fresh_hub;
using touch_test::parse_json;
using touch_test::play;
using velantric::TouchHub;
using velantric::TouchPhase;
using velantric::touch_tcp_command;

// For lines the handler must take. The check does not stop the test, so a declined line goes on as
// the text "untouched" and fails the caller's comparison too.
std::string command(const std::string& line) {
  std::string reply = "untouched";
  EXPECT_TRUE(touch_tcp_command(line, reply)) << line;
  return reply;
}

TEST(TouchCommands, LeavesOtherLinesToTheNextHandler) {
  fresh_hub();
  // The handler looks at the parsed cmd value, not at the raw text, so touch_ inside a note does
  // not count. key_synth has to match exactly, which leaves key_synthx to others.
  const char* lines[] = {
      "{\"cmd\":\"touch_status\"",             // broken JSON
      "{\"cmd\":\"touch_status\",}",
      "[\"touch_status\"]",                    // not an object
      "{\"cmd\":\"peek\",\"note\":\"touch_x\"}",  // mentions touch_ but is not one
      "{\"cmd\":\"key_synthx\"}",
      "{\"cmd\":\"status\"}",
      "touch_status",
      "",
  };
  for (const char* line : lines) {
    std::string reply = "untouched";
    EXPECT_FALSE(touch_tcp_command(line, reply)) << line;
    EXPECT_EQ(reply, "untouched") << line;
  }
  // Any cmd that begins with touch_ belongs to this handler, so an unknown one gets an error reply
  // instead of being passed on.
  EXPECT_EQ(command("{\"cmd\":\"touch_nothing\"}"),
            "{\"ok\":false,\"error\":\"unknown touch command\"}");
  // The fallback of -1 tells a missing field from a real count of 0.
  EXPECT_EQ(parse_json(command("{\"cmd\":\"touch_status\"}")).integer("events", -1), 0);
  EXPECT_EQ(parse_json(command("{\"cmd\":\"key_synth\"}")).integer("total", -1), 0);
}

TEST(TouchCommands, TapHoldFrames) {
  struct Case {
    const char* hold;
    uint64_t up_frame;
  };
  // A hold of 0 still lifts on frame 1, so down and up never share a frame. The quoted "7" works
  // because integer lookups also read strings.
  for (const Case& c : {Case{"0", 1}, Case{"1", 1}, Case{"10", 10}, Case{"\"7\"", 7}}) {
    TouchHub& hub = fresh_hub();
    EXPECT_EQ(command(std::string("{\"cmd\":\"touch_tap\",\"x\":20,\"y\":30,\"pointer\":4,"
                                  "\"hold_frames\":") + c.hold + "}"),
              "{\"ok\":true,\"queued_steps\":2}");
    const auto played = play(hub, 0, 12);
    ASSERT_EQ(played.size(), 2u) << c.hold;
    EXPECT_EQ(played[0].frame, 0u);
    EXPECT_EQ(played[0].pointer, 4);
    EXPECT_EQ(played[1].frame, c.up_frame) << c.hold;
    EXPECT_EQ(played[1].phase, TouchPhase::up);
  }
  TouchHub& hub = fresh_hub();
  // Without hold_frames the finger stays down for 40 frames, long enough for the hub to see a long
  // press and queue one host action.
  command("{\"cmd\":\"touch_long_press\"}");
  const auto played = play(hub, 0, 45);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1].frame, 40u);
  EXPECT_EQ(hub.take_host_actions().size(), 1u);
}

TEST(TouchCommands, MultiFingerTaps) {
  TouchHub& hub = fresh_hub();
  // The pointer 7 in the request has no effect: the fingers always use 100, 101 and 102.
  EXPECT_EQ(command("{\"cmd\":\"touch_three_finger_tap\",\"x\":100,\"y\":50,\"pointer\":7}"),
            "{\"ok\":true,\"queued_steps\":6}");
  const auto played = play(hub, 0, 6);
  ASSERT_EQ(played.size(), 6u);
  // Steps 0 to 2 are the downs and 3 to 5 the matching ups, four frames later. The fingers sit 12
  // view units apart, at x = 100, 112 and 124.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(played[static_cast<size_t>(i)].pointer, 100 + i);
    EXPECT_EQ(played[static_cast<size_t>(i)].phase, TouchPhase::down);
    EXPECT_EQ(played[static_cast<size_t>(i)].frame, 0u);
    EXPECT_FLOAT_EQ(played[static_cast<size_t>(i)].vx, 100.0f + 12.0f * static_cast<float>(i));
    EXPECT_EQ(played[static_cast<size_t>(i + 3)].pointer, 100 + i);
    EXPECT_EQ(played[static_cast<size_t>(i + 3)].phase, TouchPhase::up);
    EXPECT_EQ(played[static_cast<size_t>(i + 3)].frame, 4u);
  }
  const auto actions = hub.take_host_actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, velantric::GestureKind::three_finger_tap);

  fresh_hub();
  EXPECT_EQ(command("{\"cmd\":\"touch_two_finger_tap\"}"), "{\"ok\":true,\"queued_steps\":4}");
}

TEST(TouchCommands, DragScripts) {
  TouchHub& hub = fresh_hub();
  // Three points at 5 frames each play at frames 0, 5 and 10, and the up follows one frame after
  // the last point, which makes four steps. The extra 99 in the second point is ignored.
  EXPECT_EQ(command("{\"cmd\":\"touch_drag\",\"points\":[[10,10],[60,10,99],[110,10]],"
                    "\"frames_per_point\":5}"),
            "{\"ok\":true,\"queued_steps\":4}");
  const auto played = play(hub, 0, 15);
  ASSERT_EQ(played.size(), 4u);
  const uint64_t frames[] = {0, 5, 10, 11};
  const TouchPhase phases[] = {TouchPhase::down, TouchPhase::move, TouchPhase::move,
                               TouchPhase::up};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(played[i].frame, frames[i]);
    EXPECT_EQ(played[i].phase, phases[i]);
  }
  // The up repeats the position of the last point.
  EXPECT_FLOAT_EQ(played[3].vx, 110);

  struct Bad {
    const char* line;
    const char* error;
  };
  // Several of these start with valid points or steps and break later. The whole request must be
  // refused with nothing queued, since a half-queued script could leave a finger down.
  const Bad bad[] = {
      {"{\"cmd\":\"touch_drag\",\"points\":[[1,2]]}", "touch_drag needs points:[[x,y],...] (>=2)"},
      {"{\"cmd\":\"touch_drag\"}", "touch_drag needs points:[[x,y],...] (>=2)"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[1,2],{\"x\":1,\"y\":2}]}",
       "touch_drag point must be [x,y]"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[1,2],[3,\"4\"]]}", "touch_drag point must be [x,y]"},
      {"{\"cmd\":\"touch_drag\",\"points\":[[1,2],[3]]}", "touch_drag point must be [x,y]"},
      {"{\"cmd\":\"touch_script\",\"steps\":{}}", "touch_script needs steps:[{f,phase,pointer,x,y}]"},
      {"{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"down\"},{\"phase\":\"press\"}]}",
       "touch_script step needs phase down|move|up|cancel"},
      {"{\"cmd\":\"touch_script\",\"steps\":[[0]]}",
       "touch_script step needs phase down|move|up|cancel"},
  };
  for (const Bad& b : bad) {
    TouchHub& h = fresh_hub();
    EXPECT_EQ(command(b.line), velantric::json::error_reply(b.error)) << b.line;
    EXPECT_FALSE(h.script_active()) << b.line;
  }
}

TEST(TouchCommands, FreeScripts) {
  TouchHub& hub = fresh_hub();
  // An empty list is a valid script that queues nothing, unlike a drag, which needs two points.
  EXPECT_EQ(command("{\"cmd\":\"touch_script\",\"steps\":[]}"),
            "{\"ok\":true,\"queued_steps\":0}");
  EXPECT_FALSE(hub.script_active());
  // The steps are given out of order and must play sorted by f, where a missing f counts as 0.
  // Frames are relative to the first one played, so with a start at 50 the down plays at 50 and
  // the up at 53.
  EXPECT_EQ(command("{\"cmd\":\"touch_script\",\"space\":\"drawable\",\"steps\":["
                    "{\"f\":3,\"phase\":\"up\",\"pointer\":2,\"x\":480,\"y\":320},"
                    "{\"phase\":\"down\",\"pointer\":2,\"x\":480,\"y\":320}]}"),
            "{\"ok\":true,\"queued_steps\":2}");
  const auto played = play(hub, 50, 60);
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].phase, TouchPhase::down);
  EXPECT_EQ(played[0].frame, 50u);
  EXPECT_FLOAT_EQ(played[0].vx, 120);  // drawable 480 of 960 over a 240-wide view
  EXPECT_EQ(played[1].frame, 53u);
}

TEST(TouchCommands, SingleEventsAndBack) {
  TouchHub& hub = fresh_hub();
  struct Case {
    const char* line;
    TouchPhase phase;
    bool in_view;
    float vx, dx;
  };
  // Coordinates are view units unless space says drawable, at 4 px per unit: view 240 becomes 960
  // px, and drawable -4 becomes view -1. Positions outside the view, which ends before 240, are
  // still delivered and only flagged.
  const Case cases[] = {
      {"{\"cmd\":\"touch_down\",\"x\":0,\"y\":0}", TouchPhase::down, true, 0, 0},
      {"{\"cmd\":\"touch_move\",\"x\":240,\"y\":10}", TouchPhase::move, false, 240, 960},
      {"{\"cmd\":\"touch_up\",\"x\":100,\"y\":10,\"space\":\"drawable\"}", TouchPhase::up, true,
       25, 100},
      {"{\"cmd\":\"touch_cancel\",\"x\":-4,\"y\":10,\"space\":\"drawable\"}", TouchPhase::cancel,
       false, -1, -4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command(c.line), "{\"ok\":true}");
    // Draining after every command keeps each batch down to that command's one event.
    const auto batch = hub.drain(1, 0);
    ASSERT_EQ(batch.events.size(), 1u) << c.line;
    const auto& e = batch.events[0];
    EXPECT_EQ(e.phase, c.phase);
    EXPECT_EQ(e.in_view, c.in_view) << c.line;
    EXPECT_FLOAT_EQ(e.vx, c.vx);
    EXPECT_FLOAT_EQ(e.dx, c.dx);
    EXPECT_EQ(e.source, velantric::kTouchSourceTcp);
  }
  // Back has no touch behind it: it goes straight in as a gesture and as a host action.
  EXPECT_EQ(command("{\"cmd\":\"touch_back\"}"), "{\"ok\":true}");
  const auto actions = hub.take_host_actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, velantric::GestureKind::back);
  EXPECT_EQ(actions[0].source, velantric::kTouchSourceTcp);
  const auto gestures = parse_json(command("{\"cmd\":\"touch_gestures\",\"since\":0}"));
  EXPECT_EQ(gestures.get("gestures")->items.back().str("kind", ""), "back");
  // Draining does not remove events from the log. The four events above are numbered from 1, since
  // excludes its own number, and the limit keeps one, so the answer is event 3.
  const auto events = parse_json(command("{\"cmd\":\"touch_events\",\"since\":2,\"limit\":1}"));
  ASSERT_EQ(events.get("events")->items.size(), 1u);
  EXPECT_EQ(events.get("events")->items[0].integer("seq", 0), 3);
}

// Seeded mutations of valid requests: the parser and the command handler
// must answer or decline every one without crashing, and every taken line
// gets a JSON object back.
TEST(TouchCommands, MutatedRequestsNeverCrash) {
  // The seeds already hold extreme values, such as the largest 64-bit integer, a negative limit
  // and a number beyond the range of double, so that edits explore around those limits.
  const std::string seeds[] = {
      "{\"cmd\":\"touch_drag\",\"points\":[[10,10],[60,10],[110,10]],\"frames_per_point\":5}",
      "{\"cmd\":\"touch_script\",\"steps\":[{\"f\":3,\"phase\":\"up\",\"x\":1e3}]}",
      "{\"cmd\":\"touch_tap\",\"x\":-1.5e2,\"hold_frames\":\"0x10\",\"s\":\"\\uD83D\\uDE00\"}",
      "{\"cmd\":\"touch_events\",\"since\":18446744073709551615,\"limit\":-1}",
      "{\"cmd\":\"key_synth\",\"since_frame\":1e400}",
  };
  const char alphabet[] = "{}[]\",:\\u0123456789eE+-.tfn \t\x01\xff";
  std::mt19937 rng(4040);
  TouchHub& hub = fresh_hub();
  for (int round = 0; round < 6000; ++round) {
    std::string line = seeds[rng() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(rng() % 6);
    // An erase or truncation can empty the line, and the modulo by its size below would then
    // divide by zero.
    for (int k = 0; k < edits && !line.empty(); ++k) {
      const size_t at = rng() % line.size();
      // The - 1 leaves out the terminating zero of the array.
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      // Overwrite, insert, delete one character, or cut the line off at this point.
      switch (rng() % 4) {
        case 0: line[at] = c; break;
        case 1: line.insert(at, 1, c); break;
        case 2: line.erase(at, 1); break;
        default: line = line.substr(0, at); break;
      }
    }
    std::string reply;
    if (touch_tcp_command(line, reply)) {
      EXPECT_EQ(parse_json(reply).kind, 5) << line << " -> " << reply;
    }
    // Takes out what the line queued, so mutated coordinates and steps also go through the hub and
    // do not pile up over the rounds.
    hub.drain(1, 0);
  }
}

}  // namespace
