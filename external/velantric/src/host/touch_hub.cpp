/*
 * Collects touch events from the host and from debug scripts, runs them through the gesture
 * recognizer, and hands the results to the game loop one frame at a time. Each event or gesture
 * gets a sequence number and goes both into a fixed-size log ring for the JSON readers and into a
 * pending list that drain empties. Gestures meant for the host itself are also put on a separate
 * list with its own reader. One mutex guards this state: public methods take it, and the private
 * helpers expect it to be held already. While a script plays, its own clock replaces the host's
 * time.
 */
#include "host/touch_hub.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "gba/append_format.h"

namespace velantric {

namespace {

// Frame length of the console in milliseconds, the script clock's step.
constexpr double kFrameMs = 16.7427;


const char* bool_text(bool b) { return b ? "true" : "false"; }

// Drops the oldest items once the list is over its cap, so a list that nobody empties stops
// growing.
template <typename T>
void push_capped(std::deque<T>& list, const T& item, size_t cap) {
  list.push_back(item);
  while (list.size() > cap) list.pop_front();
}

Gesture blank_gesture() {
  Gesture g;
  g.fingers = 1;
  return g;
}

KeySynthSample blank_sample() { return KeySynthSample{0, 0x03FF, 0x03FF, 0x03FF}; }

// One page of a numbered log ring: the items with seq from since + 1 (or
// the oldest still kept) up to the newest, at most `limit` (0 means 512).
template <typename T, typename AppendItem>
std::string ring_json(const std::vector<T>& ring, uint64_t next_seq, uint64_t total,
                      const char* list_name, uint64_t since, uint64_t limit,
                      AppendItem append_item) {
  // Sequence numbers start at 1, so a next number of 1 means an empty log, and both newest and
  // oldest are reported as 0.
  const uint64_t newest = next_seq - 1;
  // With a ring of 4 and a next number of 11, newest is 10 and oldest is 7. Until the ring has
  // filled, the oldest is 1.
  const uint64_t oldest = newest == 0 ? 0 : (next_seq > ring.size() ? next_seq - ring.size() : 1);
  if (limit == 0) limit = 512;
  std::string out;
  appendf(out, "{\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"newest\":%llu,\"%s\":[",
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
          static_cast<unsigned long long>(newest), list_name);
  uint64_t count = 0;
  // A reader that fell behind resumes at the oldest kept item: since 5 with oldest 7 starts at 7.
  // The client can tell that it lost items because "oldest" is then greater than since + 1.
  for (uint64_t seq = std::max(since + 1, oldest); seq <= newest && count < limit && newest > 0;
       ++seq, ++count) {
    if (count > 0) out += ',';
    // Item `seq` sits in slot (seq - 1) modulo the ring size, the same rule the writers use; the
    // two have to stay in step.
    append_item(out, ring[(seq - 1) % ring.size()]);
  }
  out += "]}";
  return out;
}

}  // namespace

// Milliseconds since the first call, from a clock that does not jump when the system time is set.
// The 32-bit value wraps after about 49.7 days.
uint32_t touch_clock_ms() {
  static const auto start = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

TouchHub& TouchHub::instance() {
  static TouchHub hub;
  return hub;
}

// The rings get their full size here and keep it, since the slot arithmetic relies on it. The
// recognizer also gets usable scales before a presentation has been set.
TouchHub::TouchHub()
    : event_ring_(kEventRing),
      gesture_ring_(kGestureRing, blank_gesture()),
      key_synth_ring_(kKeySynthRing, blank_sample()) {
  refresh_config();
}

// Derives the recognizer's scales from the presentation. A view 240 wide shown 960 pixels wide
// gives 0.25 view units per pixel, which is also the fallback while there is no layout. The lower
// bound keeps a zero or negative density from reaching the recognizer.
void TouchHub::refresh_config() {
  recognizer_.config.px_per_mm = std::max(presentation_.px_per_mm, 0.5f);
  recognizer_.config.view_per_px =
      presentation_.layout_w > 0
          ? static_cast<float>(presentation_.view_w) / static_cast<float>(presentation_.layout_w)
          : 0.25f;
}

void TouchHub::set_presentation(const TouchPresentation& p) {
  std::lock_guard lock(mutex_);
  presentation_ = p;
  refresh_config();
}

TouchPresentation TouchHub::presentation() {
  std::lock_guard lock(mutex_);
  return presentation_;
}

void TouchHub::set_claims(uint32_t claims) {
  std::lock_guard lock(mutex_);
  claims_ = claims;
}

uint32_t TouchHub::claims() {
  std::lock_guard lock(mutex_);
  return claims_;
}

void TouchHub::set_timing(uint32_t tap_ms, uint32_t long_press_ms) {
  std::lock_guard lock(mutex_);
  recognizer_.config.tap_ms = tap_ms;
  recognizer_.config.long_press_ms = long_press_ms;
  refresh_config();
}

GestureConfig TouchHub::gesture_config() {
  std::lock_guard lock(mutex_);
  return recognizer_.config;
}

std::vector<TouchPointSnapshot> TouchHub::points() {
  std::lock_guard lock(mutex_);
  std::vector<TouchPointSnapshot> out;
  recognizer_.snapshot(out);
  return out;
}

// Maps window pixels to view coordinates. With a layout at x 100, 960 wide, and a view 240 wide, x
// 580 becomes 480 * 240 / 960 = 120. Points outside are not clamped: they keep their computed
// position and the result is false. Without a usable layout the outputs are 0 and the result is
// false.
bool TouchHub::to_view(float x, float y, float* vx, float* vy) const {
  const TouchPresentation& p = presentation_;
  if (p.layout_w <= 0 || p.layout_h <= 0 || p.view_w <= 0 || p.view_h <= 0) {
    if (vx != nullptr) *vx = 0;
    if (vy != nullptr) *vy = 0;
    return false;
  }
  const float ox = (x - static_cast<float>(p.layout_x)) * static_cast<float>(p.view_w) /
                   static_cast<float>(p.layout_w);
  const float oy = (y - static_cast<float>(p.layout_y)) * static_cast<float>(p.view_h) /
                   static_cast<float>(p.layout_h);
  if (vx != nullptr) *vx = ox;
  if (vy != nullptr) *vy = oy;
  return in_view(ox, oy);
}

// The inverse of to_view: 120 * 960 / 240 + 100 gives 580 again. Without a usable layout it yields
// 0, 0, and there is no return value to tell that from a real position.
void TouchHub::to_drawable(float vx, float vy, float* x, float* y) const {
  const TouchPresentation& p = presentation_;
  float ox = 0, oy = 0;
  if (p.layout_w > 0 && p.layout_h > 0 && p.view_w > 0 && p.view_h > 0) {
    ox = vx * static_cast<float>(p.layout_w) / static_cast<float>(p.view_w) +
         static_cast<float>(p.layout_x);
    oy = vy * static_cast<float>(p.layout_h) / static_cast<float>(p.view_h) +
         static_cast<float>(p.layout_y);
  }
  if (x != nullptr) *x = ox;
  if (y != nullptr) *y = oy;
}

// The right and bottom edges are outside: a view 240 wide accepts x from 0 up to but not including
// 240.
bool TouchHub::in_view(float vx, float vy) const {
  return vx >= 0 && vx < static_cast<float>(presentation_.view_w) && vy >= 0 &&
         vy < static_cast<float>(presentation_.view_h);
}

// Takes the lock and leaves the work to to_view, which takes none because run_script calls it with
// the lock already held.
bool TouchHub::drawable_to_view(float x, float y, float* vx, float* vy) {
  std::lock_guard lock(mutex_);
  return to_view(x, y, vx, vy);
}

void TouchHub::view_to_drawable(float vx, float vy, float* x, float* y) {
  std::lock_guard lock(mutex_);
  to_drawable(vx, vy, x, y);
}

bool TouchHub::view_contains(float vx, float vy) {
  std::lock_guard lock(mutex_);
  return in_view(vx, vy);
}

// The single way in for gestures, recognized or injected. It works on copies, because numbering
// changes the gesture. Call it with the lock held.
void TouchHub::push_gestures(const std::vector<Gesture>& gestures) {
  for (Gesture g : gestures) {
    g.seq = next_gesture_seq_++;
    gesture_ring_[(g.seq - 1) % kGestureRing] = g;
    ++gesture_total_;
    push_capped(pending_gestures_, g, kGestureRing);
    // A back or long press goes to the host only while the game has not claimed it, but a
    // three-finger tap always does. This adds to the pending list rather than replacing it, so the
    // frame batch still carries the gesture.
    const bool host_action =
        (g.kind == GestureKind::back && (claims_ & kTouchClaimBack) == 0) ||
        g.kind == GestureKind::three_finger_tap ||
        (g.kind == GestureKind::long_press && (claims_ & kTouchClaimLongPress) == 0);
    if (host_action) push_capped(host_actions_, g, kHostActionCap);
  }
}

// The event is numbered and logged before the recognizer sees it, and the gestures it causes are
// pushed afterwards. The scratch list is shared by several methods, so it is cleared before each
// use; otherwise old gestures would be pushed again.
void TouchHub::submit_locked(TouchEvent event) {
  event.seq = next_event_seq_++;
  event_ring_[(event.seq - 1) % kEventRing] = event;
  ++event_total_;
  push_capped(pending_events_, event, kEventRing);
  scratch_.clear();
  recognizer_.on_event(event, scratch_);
  push_gestures(scratch_);
}

void TouchHub::submit(const TouchEvent& event) {
  std::lock_guard lock(mutex_);
  submit_locked(event);
}

void TouchHub::submit_gesture(const Gesture& gesture) {
  std::lock_guard lock(mutex_);
  push_gestures({gesture});
}

void TouchHub::advance(uint32_t now) {
  std::lock_guard lock(mutex_);
  // While the script clock runs, drain moves the recognizer along in script time. Mixing in host
  // time here would upset its time-based gestures.
  if (script_clock_active_) return;
  scratch_.clear();
  recognizer_.advance(now, scratch_);
  push_gestures(scratch_);
}

void TouchHub::cancel_all(uint32_t now) {
  std::lock_guard lock(mutex_);
  scratch_.clear();
  recognizer_.cancel_all(now, scratch_);
  push_gestures(scratch_);
}

// Hands each host action out once. This list is separate from the frame batch, so taking actions
// does not disturb drain, and drain does not consume them.
std::vector<Gesture> TouchHub::take_host_actions() {
  std::lock_guard lock(mutex_);
  std::vector<Gesture> out(host_actions_.begin(), host_actions_.end());
  host_actions_.clear();
  return out;
}

void TouchHub::queue_script(std::vector<TouchScriptStep> steps) {
  // The sort is stable, so steps on the same frame keep the order they were given in, for example
  // a down before an up. It runs on the caller's own copy, before the lock is taken.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const TouchScriptStep& a, const TouchScriptStep& b) {
                     return a.at_frame < b.at_frame;
                   });
  std::lock_guard lock(mutex_);
  // A new script replaces the steps not yet played. The script clock is left running if it was
  // active, so the new script can continue from its time.
  script_.assign(steps.begin(), steps.end());
  script_started_ = false;
}

bool TouchHub::script_active() {
  std::lock_guard lock(mutex_);
  // Stays true after the last step until the script clock has stopped, so a caller that waits on
  // this also waits for the remaining touches to end.
  return !script_.empty() || script_clock_active_;
}

// Plays the due script steps at `frame` and sets `t` to the script time.
void TouchHub::run_script(uint64_t frame, uint32_t now, uint32_t& t) {
  if (!script_.empty()) {
    if (!script_started_) {
      script_started_ = true;
      script_start_frame_ = frame;
      // The first drain after queueing becomes frame 0 of the script. If the previous script's
      // clock is still running, time goes on from there, so the recognizer does not see it jump
      // back to host time.
      script_base_ms_ = script_clock_active_ ? script_now_ms_ : now;
      script_clock_active_ = true;
    }
    const uint64_t elapsed = frame - script_start_frame_;
    // Script time comes from the whole frame count, not from adding rounded steps, so rounding
    // errors do not build up. Frame 4 is 67 ms and frame 40 is 670 ms after the base.
    t = script_base_ms_ +
        static_cast<uint32_t>(std::llround(static_cast<double>(elapsed) * kFrameMs));
    script_now_ms_ = t;
    // Plays each step that is due, including those whose frames were skipped between drains. Such
    // late steps all get the current script time.
    while (!script_.empty() && script_.front().at_frame <= elapsed) {
      const TouchScriptStep step = script_.front();
      script_.pop_front();
      TouchEvent e;
      e.t_ms = t;
      e.pointer = step.pointer;
      e.phase = step.phase;
      e.source = kTouchSourceTcp;
      if (step.drawable_space) {
        e.dx = step.x;
        e.dy = step.y;
        e.in_view = to_view(step.x, step.y, &e.vx, &e.vy);
      } else {
        e.vx = step.x;
        e.vy = step.y;
        to_drawable(step.x, step.y, &e.dx, &e.dy);
        e.in_view = in_view(step.x, step.y);
      }
      submit_locked(e);
    }
    return;
  }
  // The steps are used up, but a finger may still be down. Time then moves on 17 ms per drain,
  // close to one frame, until the recognizer has no active pointer. This drain still uses script
  // time, and host time returns with the next one.
  if (script_clock_active_) {
    t = script_now_ms_ + 17;
    script_now_ms_ = t;
    if (recognizer_.active_count() == 0) script_clock_active_ = false;
    return;
  }
  t = now;
}

// Stamps the pending items (and their ring copies, when not yet
// overwritten) with the frame that hands them out.
void TouchHub::stamp_frame(uint64_t frame) {
  for (TouchEvent& e : pending_events_) {
    e.frame = frame;
    TouchEvent& slot = event_ring_[(e.seq - 1) % kEventRing];
    if (slot.seq == e.seq) slot.frame = frame;
  }
  for (Gesture& g : pending_gestures_) {
    g.frame = frame;
    Gesture& slot = gesture_ring_[(g.seq - 1) % kGestureRing];
    if (slot.seq == g.seq) slot.frame = frame;
  }
}

// Builds the batch for one frame, and the order matters. Script steps play first so that their
// events belong to this frame, then the recognizer advances to the same time and may add timed
// gestures. Stamping comes before the copy so that the batch and the log show the same frame, and
// the points are taken last, after these changes.
TouchHub::FrameBatch TouchHub::drain(uint64_t frame, uint32_t now) {
  std::lock_guard lock(mutex_);
  FrameBatch batch;
  uint32_t t = now;
  run_script(frame, now, t);
  scratch_.clear();
  recognizer_.advance(t, scratch_);
  push_gestures(scratch_);
  stamp_frame(frame);
  batch.events.assign(pending_events_.begin(), pending_events_.end());
  batch.gestures.assign(pending_gestures_.begin(), pending_gestures_.end());
  pending_events_.clear();
  pending_gestures_.clear();
  recognizer_.snapshot(batch.points);
  batch.t_ms = t;
  return batch;
}

void TouchHub::record_key_synth(const KeySynthSample& sample) {
  std::lock_guard lock(mutex_);
  // The running total doubles as the write position, so the newest sample overwrites the oldest
  // once the ring is full.
  key_synth_ring_[key_synth_total_ % kKeySynthRing] = sample;
  ++key_synth_total_;
}

std::string TouchHub::events_json_locked(uint64_t since, uint64_t limit) const {
  return ring_json(event_ring_, next_event_seq_, event_total_, "events", since, limit,
                   [](std::string& out, const TouchEvent& e) {
    appendf(out,
            "{\"seq\":%llu,\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"phase\":\"%s\","
            "\"source\":\"%s\",\"dx\":%.1f,\"dy\":%.1f,\"vx\":%.2f,\"vy\":%.2f,\"in_view\":%s}",
            static_cast<unsigned long long>(e.seq), e.t_ms,
            static_cast<unsigned long long>(e.frame), e.pointer, touch_phase_name(e.phase),
            touch_source_name(e.source), static_cast<double>(e.dx), static_cast<double>(e.dy),
            static_cast<double>(e.vx), static_cast<double>(e.vy), bool_text(e.in_view));
  });
}

std::string TouchHub::gestures_json_locked(uint64_t since, uint64_t limit) const {
  return ring_json(gesture_ring_, next_gesture_seq_, gesture_total_, "gestures", since, limit,
                   [](std::string& out, const Gesture& g) {
    appendf(out,
            "{\"seq\":%llu,\"kind\":\"%s\",\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,"
            "\"x\":%.2f,\"y\":%.2f,\"start_x\":%.2f,\"start_y\":%.2f,\"velocity_x\":%.1f,"
            "\"velocity_y\":%.1f,\"duration_ms\":%u,\"swipe\":\"%s\",\"fingers\":%u,"
            "\"start_in_view\":%s,\"source\":\"%s\"}",
            static_cast<unsigned long long>(g.seq), gesture_kind_name(g.kind), g.t_ms,
            static_cast<unsigned long long>(g.frame), g.pointer, static_cast<double>(g.x),
            static_cast<double>(g.y), static_cast<double>(g.start_x),
            static_cast<double>(g.start_y), static_cast<double>(g.velocity_x),
            static_cast<double>(g.velocity_y), g.duration_ms, swipe_name(g.swipe),
            static_cast<unsigned>(g.fingers), bool_text(g.start_in_view),
            touch_source_name(g.source));
  });
}

// Walks the kept samples from oldest to newest. Unlike `since` in the other logs, `since_frame` is
// inclusive, and skipped samples do not count towards the limit. A limit of 0 means 1024.
std::string TouchHub::key_synth_json_locked(uint64_t since_frame, uint64_t limit) const {
  if (limit == 0) limit = 1024;
  std::string out;
  appendf(out, "{\"ok\":true,\"total\":%llu,\"samples\":[",
          static_cast<unsigned long long>(key_synth_total_));
  const uint64_t kept = std::min<uint64_t>(key_synth_total_, kKeySynthRing);
  uint64_t count = 0;
  // With a ring of 4 and a total of 5, this visits samples 1 to 4, which sit in slots 1, 2, 3 and
  // 0.
  for (uint64_t i = key_synth_total_ - kept; i < key_synth_total_ && count < limit; ++i) {
    const KeySynthSample& s = key_synth_ring_[i % kKeySynthRing];
    if (s.frame < since_frame) continue;
    if (count++ > 0) out += ',';
    appendf(out, "{\"frame\":%llu,\"host\":%u,\"synth\":%u,\"composed\":%u}",
            static_cast<unsigned long long>(s.frame), static_cast<unsigned>(s.host),
            static_cast<unsigned>(s.synth), static_cast<unsigned>(s.composed));
  }
  out += "]}";
  return out;
}

// Written in two pieces that together form one object: the first ends in a comma and the second
// closes the brace.
std::string TouchHub::status_json_locked() const {
  const TouchPresentation& p = presentation_;
  std::string out;
  appendf(out,
          "{\"ok\":true,\"claims\":%u,\"active_pointers\":%zu,\"script_pending\":%zu,"
          "\"script_clock\":%s,\"events\":%llu,\"gestures\":%llu,\"synth_frames\":%llu,",
          claims_, static_cast<size_t>(recognizer_.active_count()), script_.size(),
          bool_text(script_clock_active_), static_cast<unsigned long long>(event_total_),
          static_cast<unsigned long long>(gesture_total_),
          static_cast<unsigned long long>(key_synth_total_));
  appendf(out,
          "\"drawable\":[%d,%d],\"layout\":[%d,%d,%d,%d],\"view\":[%d,%d],"
          "\"margins\":[%u,%u,%u,%u],\"px_per_mm\":%.3f,\"insets\":[%d,%d,%d,%d]}",
          p.drawable_w, p.drawable_h, p.layout_x, p.layout_y, p.layout_w, p.layout_h, p.view_w,
          p.view_h, p.margin_left, p.margin_right, p.margin_top, p.margin_bottom,
          static_cast<double>(p.px_per_mm), p.inset_left, p.inset_top, p.inset_right,
          p.inset_bottom);
  return out;
}

std::string TouchHub::events_json(uint64_t since, uint64_t limit) {
  std::lock_guard lock(mutex_);
  return events_json_locked(since, limit);
}

std::string TouchHub::gestures_json(uint64_t since, uint64_t limit) {
  std::lock_guard lock(mutex_);
  return gestures_json_locked(since, limit);
}

std::string TouchHub::key_synth_json(uint64_t since_frame, uint64_t limit) {
  std::lock_guard lock(mutex_);
  return key_synth_json_locked(since_frame, limit);
}

std::string TouchHub::status_json() {
  std::lock_guard lock(mutex_);
  return status_json_locked();
}

// Holds the lock across all four parts, so they describe the same moment. It uses the locked
// variants for that reason, with limits as large as each ring so that nothing kept is left out.
std::string TouchHub::diagnostics_json() {
  std::lock_guard lock(mutex_);
  return "{\"status\":" + status_json_locked() +
         ",\"events\":" + events_json_locked(0, kEventRing) +
         ",\"gestures\":" + gestures_json_locked(0, kGestureRing) +
         ",\"key_synth\":" + key_synth_json_locked(0, kKeySynthRing) + "}";
}

void TouchHub::reset_for_tests() {
  std::lock_guard lock(mutex_);
  scratch_.clear();
  // Releases the recognizer's active touches; the gestures this produces are thrown away, so the
  // next test does not receive them.
  recognizer_.cancel_all(0, scratch_);
  scratch_.clear();
  // Numbering restarts at 1, not 0, because slots are computed from seq - 1. The presentation and
  // the gesture timing are kept as they are.
  next_event_seq_ = next_gesture_seq_ = 1;
  event_total_ = gesture_total_ = key_synth_total_ = 0;
  std::fill(event_ring_.begin(), event_ring_.end(), TouchEvent{});
  std::fill(gesture_ring_.begin(), gesture_ring_.end(), blank_gesture());
  std::fill(key_synth_ring_.begin(), key_synth_ring_.end(), blank_sample());
  pending_events_.clear();
  pending_gestures_.clear();
  host_actions_.clear();
  script_.clear();
  script_started_ = false;
  script_clock_active_ = false;
  script_start_frame_ = 0;
  script_base_ms_ = script_now_ms_ = 0;
  claims_ = 0;
}

}  // namespace velantric
