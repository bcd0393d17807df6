/*
 * Turns one JSON line from the debug client into calls on the shared touch hub and writes the JSON
 * reply. A line passes a cheap text check, then the parser, then a check of its "cmd", and only
 * after that does the dispatcher pick a handler. Log and status commands return the hub's own
 * JSON. Single events and the back gesture are submitted at once, while taps, long presses and
 * drags become lists of frame-numbered steps that the hub plays later.
 */
#include "host/touch_commands.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "host/json.h"
#include "host/touch_hub.h"

namespace velantric {

namespace {

constexpr const char* kOk = "{\"ok\":true}";

struct Common {
  float x = 0, y = 0;
  int32_t pointer = 0;
  bool drawable = false;
};

// Missing fields fall back to 0, and any "space" other than exactly "drawable" means view
// coordinates.
Common read_common(const json::Value& req) {
  Common c;
  c.x = static_cast<float>(req.num("x", 0));
  c.y = static_cast<float>(req.num("y", 0));
  c.pointer = static_cast<int32_t>(req.integer("pointer", 0));
  c.drawable = req.str("space", "") == "drawable";
  return c;
}

// Takes an unsigned 32-bit count with 0 and 1 both meaning 1.
uint32_t at_least_one(const json::Value& req, const char* name, int64_t fallback) {
  const auto n = static_cast<uint32_t>(req.integer(name, fallback));
  return n <= 1 ? 1 : n;
}

std::string queued(TouchHub& hub, std::vector<TouchScriptStep> steps) {
  // The count is read before the move, because the vector's size can't be relied on afterwards.
  const size_t n = steps.size();
  hub.queue_script(std::move(steps));
  char buf[64];
  std::snprintf(buf, sizeof buf, "{\"ok\":true,\"queued_steps\":%zu}", n);
  return buf;
}

TouchScriptStep step(uint32_t f, TouchPhase phase, int32_t pointer, float x, float y,
                     bool drawable) {
  TouchScriptStep s;
  s.at_frame = f;
  s.phase = phase;
  s.pointer = pointer;
  s.x = x;
  s.y = y;
  s.drawable_space = drawable;
  return s;
}

// Submits one event straight away, stamped with the real touch clock instead of script time. The
// client gives one coordinate pair and the hub's mapping fills in the other, so the event carries
// both.
std::string single_event(TouchHub& hub, const json::Value& req, TouchPhase phase) {
  const Common c = read_common(req);
  TouchEvent e;
  e.t_ms = touch_clock_ms();
  e.pointer = c.pointer;
  e.phase = phase;
  e.source = kTouchSourceTcp;
  if (c.drawable) {
    e.dx = c.x;
    e.dy = c.y;
    e.in_view = hub.drawable_to_view(c.x, c.y, &e.vx, &e.vy);
  } else {
    e.vx = c.x;
    e.vy = c.y;
    hub.view_to_drawable(c.x, c.y, &e.dx, &e.dy);
    e.in_view = hub.view_contains(c.x, c.y);
  }
  hub.submit(e);
  return kOk;
}

// Goes in as a finished gesture, past the recognizer, so no touch event is logged for it. The hub
// still applies its claims to decide whether the host acts on it.
std::string back_gesture(TouchHub& hub) {
  Gesture g;
  g.kind = GestureKind::back;
  g.fingers = 1;
  g.source = kTouchSourceTcp;
  g.t_ms = touch_clock_ms();
  hub.submit_gesture(g);
  return kOk;
}

// Down at frame 0 and up at the hold frame, in the same place. The caller's default hold is what
// separates a tap (4 frames) from a long press (40 frames, about 670 ms of script time).
std::string tap_script(TouchHub& hub, const json::Value& req, int64_t default_hold) {
  const Common c = read_common(req);
  const uint32_t hold = at_least_one(req, "hold_frames", default_hold);
  return queued(hub, {step(0, TouchPhase::down, c.pointer, c.x, c.y, c.drawable),
                      step(hold, TouchPhase::up, c.pointer, c.x, c.y, c.drawable)});
}

// The fingers go down together at frame 0 and up together at frame 4, 12 units apart in x: a start
// of 50 with three fingers gives 50, 62 and 74. Pointer ids count up from 100, and the request's
// own pointer is not used.
std::string multi_tap_script(TouchHub& hub, const json::Value& req, int fingers) {
  const Common c = read_common(req);
  std::vector<TouchScriptStep> steps;
  for (int i = 0; i < fingers; ++i) {
    steps.push_back(step(0, TouchPhase::down, 100 + i, c.x + 12.0f * static_cast<float>(i), c.y,
                         c.drawable));
  }
  for (int i = 0; i < fingers; ++i) {
    steps.push_back(step(4, TouchPhase::up, 100 + i, c.x + 12.0f * static_cast<float>(i), c.y,
                         c.drawable));
  }
  return queued(hub, std::move(steps));
}

// Spreads the points evenly over frames and lifts at the last one. Three points at 2 frames each
// with a final hold of 1 give a down at frame 0, moves at 2 and 4, and an up at 5.
std::string drag_script(TouchHub& hub, const json::Value& req) {
  const Common c = read_common(req);
  const json::Value* points = req.get("points");
  if (points == nullptr || points->kind != 4 || points->items.size() < 2) {
    return json::error_reply("touch_drag needs points:[[x,y],...] (>=2)");
  }
  const uint32_t per_point = at_least_one(req, "frames_per_point", 2);
  auto hold_end = static_cast<uint32_t>(req.integer("hold_end_frames", 1));
  if (hold_end == 0) hold_end = 1;
  std::vector<TouchScriptStep> steps;
  for (size_t i = 0; i < points->items.size(); ++i) {
    const json::Value& p = points->items[i];
    // One malformed point rejects the whole drag. Nothing has been queued by then, so a script
    // already in the hub stays as it is.
    if (p.kind != 4 || p.items.size() < 2 || p.items[0].kind != 2 || p.items[1].kind != 2) {
      return json::error_reply("touch_drag point must be [x,y]");
    }
    steps.push_back(step(static_cast<uint32_t>(i) * per_point,
                         i == 0 ? TouchPhase::down : TouchPhase::move, c.pointer,
                         static_cast<float>(p.items[0].number),
                         static_cast<float>(p.items[1].number), c.drawable));
  }
  const TouchScriptStep& last = steps.back();
  // `last` refers into `steps`, but its coordinates are passed by value into the new step before
  // push_back can move the storage.
  steps.push_back(step(static_cast<uint32_t>(points->items.size() - 1) * per_point + hold_end,
                       TouchPhase::up, c.pointer, last.x, last.y, c.drawable));
  return queued(hub, std::move(steps));
}

// Matches the exact lower-case name and leaves `phase` untouched when there is no match.
bool phase_named(const std::string& name, TouchPhase& phase) {
  static const std::pair<const char*, TouchPhase> kPhases[] = {
      {"down", TouchPhase::down},
      {"move", TouchPhase::move},
      {"up", TouchPhase::up},
      {"cancel", TouchPhase::cancel}};
  for (const auto& [text, value] : kPhases) {
    if (name == text) {
      phase = value;
      return true;
    }
  }
  return false;
}

// Steps may come in any order, since the hub sorts them by frame. The space is read once and
// applies to the whole script. An empty list is accepted and replaces whatever script is still
// waiting.
std::string free_script(TouchHub& hub, const json::Value& req) {
  const json::Value* list = req.get("steps");
  if (list == nullptr || list->kind != 4) {
    return json::error_reply("touch_script needs steps:[{f,phase,pointer,x,y}]");
  }
  const bool drawable = req.str("space", "") == "drawable";
  std::vector<TouchScriptStep> steps;
  for (const json::Value& s : list->items) {
    TouchPhase phase = TouchPhase::down;
    if (s.kind != 5 || !phase_named(s.str("phase", ""), phase)) {
      return json::error_reply("touch_script step needs phase down|move|up|cancel");
    }
    steps.push_back(step(static_cast<uint32_t>(s.integer("f", 0)), phase,
                         static_cast<int32_t>(s.integer("pointer", 0)),
                         static_cast<float>(s.num("x", 0)), static_cast<float>(s.num("y", 0)),
                         drawable));
  }
  return queued(hub, std::move(steps));
}

// Cheap look at the raw line before parsing: touch commands mention
// "touch_ or "key_synth".
bool may_be_touch_line(const std::string& line) {
  return line.find("\"touch_") != std::string::npos ||
         line.find("\"key_synth\"") != std::string::npos;
}

std::string answer(const std::string& cmd, const json::Value& req) {
  TouchHub& hub = TouchHub::instance();
  const auto u64 = [&](const char* name, int64_t fallback) {
    return static_cast<uint64_t>(req.integer(name, fallback));
  };
  if (cmd == "touch_status") return hub.status_json();
  // `since` is the last sequence number the client has seen, so a client can poll by passing back
  // the "newest" of the previous reply.
  if (cmd == "touch_events") return hub.events_json(u64("since", 0), u64("limit", 512));
  if (cmd == "touch_gestures") return hub.gestures_json(u64("since", 0), u64("limit", 512));
  if (cmd == "key_synth") {
    return hub.key_synth_json(u64("since_frame", 0), u64("limit", 1024));
  }
  if (cmd == "touch_back") return back_gesture(hub);
  if (cmd == "touch_down") return single_event(hub, req, TouchPhase::down);
  if (cmd == "touch_move") return single_event(hub, req, TouchPhase::move);
  if (cmd == "touch_up") return single_event(hub, req, TouchPhase::up);
  if (cmd == "touch_cancel") return single_event(hub, req, TouchPhase::cancel);
  if (cmd == "touch_tap") return tap_script(hub, req, 4);
  if (cmd == "touch_long_press") return tap_script(hub, req, 40);
  if (cmd == "touch_two_finger_tap") return multi_tap_script(hub, req, 2);
  if (cmd == "touch_three_finger_tap") return multi_tap_script(hub, req, 3);
  if (cmd == "touch_drag") return drag_script(hub, req);
  if (cmd == "touch_script") return free_script(hub, req);
  // An unknown name with the touch prefix still counts as taken and gets an error reply, so the
  // line does not go on to the next handler.
  return json::error_reply("unknown touch command");
}

}  // namespace

bool touch_tcp_command(const std::string& line, std::string& reply) {
  if (!may_be_touch_line(line)) return false;
  json::Value req;
  json::detail::Parser parser;
  parser.input = line.data();
  parser.size = line.size();
  // Broken JSON, or a line that merely mentions a touch command inside other text, is declined
  // here or at the "cmd" check, before the reply is written.
  if (!parser.parse(req, nullptr) || req.kind != 5) return false;
  const std::string cmd = req.str("cmd", "");
  if (!std::string_view(cmd).starts_with("touch_") && cmd != "key_synth") return false;
  reply = answer(cmd, req);
  return true;
}

}  // namespace velantric
