/*
 * Touch events enter through on_event and leave as gestures appended to the caller's vector, while
 * advance adds the long presses that show only as time passes. A contact holds a slot in pointers_
 * from its down to its up or cancel, and events for an id without a slot are ignored. A group runs
 * from the first finger down to the last one gone, and its flags are shared by the handlers. While
 * multi_ is set the single-finger gestures are held back, and the last finger to lift decides
 * whether the group was a multi-finger tap.
 */
#include "host/gestures.h"

#include <algorithm>
#include <cmath>

namespace velantric {

const char* touch_phase_name(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::down: return "down";
    case TouchPhase::move: return "move";
    case TouchPhase::up: return "up";
    case TouchPhase::cancel: return "cancel";
  }
  return "unknown";
}

const char* touch_source_name(uint8_t source) {
  static const char* const kNames[] = {"finger", "mouse", "tcp"};
  return source < 3 ? kNames[source] : "unknown";
}

const char* gesture_kind_name(GestureKind kind) {
  static const char* const kNames[] = {"tap",      "long_press",     "drag_begin",
                                       "drag_move", "drag_end",      "swipe",
                                       "two_finger_tap", "three_finger_tap", "back",
                                       "cancel"};
  const auto k = static_cast<uint8_t>(kind);
  return k <= 9 ? kNames[k] : "unknown";
}

const char* swipe_name(uint8_t swipe) {
  static const char* const kNames[] = {"none", "left", "right", "up", "down"};
  return swipe <= 4 ? kNames[swipe] : "none";
}

GestureRecognizer::Pointer* GestureRecognizer::find(int32_t id) {
  for (Pointer& p : pointers_) {
    if (p.in_use && p.id == id) return &p;
  }
  return nullptr;
}

GestureRecognizer::Pointer* GestureRecognizer::allocate(int32_t id) {
  if (Pointer* p = find(id)) return p;
  for (Pointer& p : pointers_) {
    if (!p.in_use) {
      // Wiping the slot keeps moved, dragging and long_pressed of its last contact out of the new
      // one. With all ten slots taken the result is null and on_down drops the contact.
      p = Pointer{};
      p.in_use = true;
      p.id = id;
      return &p;
    }
  }
  return nullptr;
}

int GestureRecognizer::active_count() const {
  return static_cast<int>(
      std::count_if(pointers_.begin(), pointers_.end(), [](const Pointer& p) { return p.in_use; }));
}

void GestureRecognizer::snapshot(std::vector<TouchPointSnapshot>& out) const {
  out.clear();
  for (const Pointer& p : pointers_) {
    if (!p.in_use) continue;
    TouchPointSnapshot s;
    s.pointer = p.id;
    // vx and vy are view coordinates, not velocities; dx and dy are the drawable position, not a
    // delta.
    s.x = p.vx;
    s.y = p.vy;
    s.dx = p.dx;
    s.dy = p.dy;
    s.start_x = p.start_vx;
    s.start_y = p.start_vy;
    s.down_ms = p.down_ms;
    s.moved = p.moved;
    s.long_pressed = p.long_pressed;
    out.push_back(s);
  }
}

Gesture GestureRecognizer::make(const Pointer& p, GestureKind kind, uint32_t time) const {
  Gesture g;
  g.kind = kind;
  g.pointer = p.id;
  g.t_ms = time;
  g.x = p.vx;
  g.y = p.vy;
  g.start_x = p.start_vx;
  g.start_y = p.start_vy;
  g.drawable_x = p.dx;
  g.drawable_y = p.dy;
  g.drawable_start_x = p.start_dx;
  g.drawable_start_y = p.start_dy;
  // Unsigned subtraction stays right when the millisecond clock wraps: down at 4294967290 and time
  // 10 give 16.
  g.duration_ms = time - p.down_ms;
  g.fingers = 1;
  g.start_in_view = p.start_in_view;
  g.source = p.source;
  return g;
}

void GestureRecognizer::on_event(const TouchEvent& event, std::vector<Gesture>& out) {
  switch (event.phase) {
    case TouchPhase::down: on_down(event, out); break;
    case TouchPhase::move:
    case TouchPhase::up: on_move_or_up(event, out); break;
    case TouchPhase::cancel: on_cancel(event, out); break;
  }
}

void GestureRecognizer::end_group() {
  group_active_ = false;
  multi_ = false;
}

void GestureRecognizer::on_down(const TouchEvent& event, std::vector<Gesture>& out) {
  Pointer* p = allocate(event.pointer);
  if (p == nullptr) return;
  p->source = event.source;
  p->start_dx = p->dx = event.dx;
  p->start_dy = p->dy = event.dy;
  p->start_vx = p->vx = event.vx;
  p->start_vy = p->vy = event.vy;
  p->start_in_view = event.in_view;
  p->down_ms = p->last_ms = event.t_ms;
  p->history[0] = Sample{event.dx, event.dy, event.t_ms};
  p->history_count = 1;
  p->newest = 0;
  const int n = active_count();
  if (!group_active_) {
    group_active_ = true;
    group_start_ = event.t_ms;
    group_max_ = 1;
    group_moved_ = false;
    multi_ = false;
  } else if (n >= 2) {
    // Done once, as the group turns multi-touch: a drag or long press already reported is
    // cancelled, because no later event of that finger will finish it.
    if (!multi_) {
      for (Pointer& other : pointers_) {
        if (!other.in_use || &other == p) continue;
        if (other.dragging || other.long_pressed) {
          out.push_back(make(other, GestureKind::cancel, event.t_ms));
        }
        other.dragging = false;
      }
    }
    multi_ = true;
    // A finger landing too late spoils the tap through the same flag as movement. With the default
    // 200 ms, a first finger at 1000 allows a second at 1200 but not at 1201.
    if (event.t_ms - group_start_ > config.multi_start_ms) group_moved_ = true;
  }
  // Keeps the peak, so fingers lifted one after another still count towards the tap.
  group_max_ = std::max(group_max_, n);
}

void GestureRecognizer::release(const Pointer& p, uint32_t t, std::vector<Gesture>& out) const {
  // Reference sample: the oldest of the ring no more than 100 ms older
  // than the release.
  int ref = p.newest;
  // Walks back from the newest sample, wrapping in the ring: with newest 1 and k 2 the index is (1
  // - 2 + 6) % 6 = 5. on_move_or_up has already stored the release itself as newest, so a finger
  // that sent nothing for over 100 ms before lifting keeps that sample and gets zero velocity.
  for (int k = 1; k < p.history_count; ++k) {
    const int idx = (p.newest - k + kHistory) % kHistory;
    if (t - p.history[static_cast<size_t>(idx)].t > 100) break;
    ref = idx;
  }
  const Sample& r = p.history[static_cast<size_t>(ref)];
  float vx_px = 0, vy_px = 0;
  if (t != r.t) {
    // 30 px in 60 ms is 500 px/s, reported as 125 view units per second at the default scale. The
    // thresholds below use the pixel speed.
    const float dt = static_cast<float>(t - r.t);
    vx_px = (p.dx - r.x) * 1000.0f / dt;
    vy_px = (p.dy - r.y) * 1000.0f / dt;
  }
  Gesture end = make(p, GestureKind::drag_end, t);
  end.velocity_x = vx_px * config.view_per_px;
  end.velocity_y = vy_px * config.view_per_px;
  out.push_back(end);

  const float ddx = p.dx - p.start_dx;
  const float ddy = p.dy - p.start_dy;
  const float dist = std::sqrt(ddx * ddx + ddy * ddy);
  const float speed = std::sqrt(vx_px * vx_px + vy_px * vy_px);
  const bool dominant =
      std::fabs(ddy) >= 2 * std::fabs(ddx) || std::fabs(ddx) >= 2 * std::fabs(ddy);
  // With the defaults a swipe needs 48 px from touch-down and 720 px/s, and one axis at least
  // twice the other: 60 by 30 passes, 60 by 31 does not. It is sent after the drag_end and carries
  // the same velocity.
  if (dist >= config.swipe_min_mm * config.px_per_mm &&
      speed >= config.swipe_min_mm_per_s * config.px_per_mm && dominant) {
    Gesture swipe = end;
    swipe.kind = GestureKind::swipe;
    if (std::fabs(ddx) > std::fabs(ddy)) {
      swipe.swipe = ddx < 0 ? 1 : 2;
    } else {
      swipe.swipe = ddy < 0 ? 3 : 4;
    }
    out.push_back(swipe);
  }
}

void GestureRecognizer::on_move_or_up(const TouchEvent& event, std::vector<Gesture>& out) {
  Pointer* p = find(event.pointer);
  if (p == nullptr) return;
  p->dx = event.dx;
  p->dy = event.dy;
  p->vx = event.vx;
  p->vy = event.vy;
  p->last_ms = event.t_ms;
  p->newest = (p->newest + 1) % kHistory;
  p->history[static_cast<size_t>(p->newest)] = Sample{event.dx, event.dy, event.t_ms};
  p->history_count = std::min(p->history_count + 1, kHistory);

  const float ddx = p->dx - p->start_dx;
  const float ddy = p->dy - p->start_dy;
  const float slop = config.slop_mm * config.px_per_mm;
  // Squares are compared to avoid a root; the default slop is 15 px. moved is never cleared during
  // the contact, so returning to the start does not make it a tap.
  if (!p->moved && ddx * ddx + ddy * ddy > slop * slop) {
    p->moved = true;
    group_moved_ = true;
  }
  // Runs for an up as well, so a finger whose first large movement arrives with its release still
  // gets a drag_begin before the drag_end. After a long press no drag starts.
  if (!multi_ && !p->long_pressed && p->moved) {
    if (!p->dragging) {
      p->dragging = true;
      out.push_back(make(*p, GestureKind::drag_begin, event.t_ms));
    } else if (event.phase == TouchPhase::move) {
      out.push_back(make(*p, GestureKind::drag_move, event.t_ms));
    }
  }
  if (event.phase == TouchPhase::move) return;

  if (!multi_) {
    if (p->dragging) {
      release(*p, event.t_ms, out);
    } else if (!p->moved && !p->long_pressed) {
      out.push_back(make(*p, GestureKind::tap, event.t_ms));
    }
  }
  const Pointer released = *p;
  p->in_use = false;
  // The slot has to be free before counting, or the last finger would still count itself. multi_
  // lasts until then, so a finger left over from a pair cannot begin a drag.
  if (active_count() == 0) {
    if (multi_ && !group_moved_ && event.t_ms - group_start_ <= config.multi_tap_ms) {
      Gesture g = make(released, group_max_ >= 3 ? GestureKind::three_finger_tap
                                                 : GestureKind::two_finger_tap,
                       event.t_ms);
      // Group taps are timed from the first finger down: downs at 0, 80 and 120 with the last up
      // at 400 give a three-finger tap of 400 ms. Four fingers give the same kind with fingers set
      // to 4.
      g.duration_ms = event.t_ms - group_start_;
      g.fingers = static_cast<uint8_t>(group_max_);
      out.push_back(g);
    }
    end_group();
  }
}

void GestureRecognizer::on_cancel(const TouchEvent& event, std::vector<Gesture>& out) {
  Pointer* p = find(event.pointer);
  if (p == nullptr) return;
  // A contact that has reported nothing yet ends silently, as there is nothing for the receiver to
  // undo.
  if (!multi_ && (p->dragging || p->long_pressed)) {
    out.push_back(make(*p, GestureKind::cancel, event.t_ms));
  }
  p->in_use = false;
  if (active_count() == 0) end_group();
}

void GestureRecognizer::advance(uint32_t now, std::vector<Gesture>& out) {
  if (multi_) return;
  for (Pointer& p : pointers_) {
    if (!p.in_use || p.moved || p.long_pressed) continue;
    // The signed difference catches a clock reading older than the touch: down at 1000 and now 990
    // give -10 and are skipped, where unsigned arithmetic would look like a huge hold.
    const auto hold = static_cast<int32_t>(now - p.down_ms);
    if (hold < 0 || static_cast<uint32_t>(hold) < config.long_press_ms) continue;
    p.long_pressed = true;
    out.push_back(make(p, GestureKind::long_press, now));
  }
}

void GestureRecognizer::cancel_all(uint32_t now, std::vector<Gesture>& out) {
  for (Pointer& p : pointers_) {
    if (!p.in_use) continue;
    if (!multi_ && (p.dragging || p.long_pressed)) {
      out.push_back(make(p, GestureKind::cancel, now));
    }
    p.in_use = false;
  }
  // Clearing the group lets the next down start afresh instead of joining the cancelled one.
  end_group();
}

}  // namespace velantric
