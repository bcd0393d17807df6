// The process-wide touch hub: where every touch in the process meets.
//
// The window submits finger and mouse touch events and its own gestures;
// the debug client submits events, gestures and frame-timed touch scripts.
// The hub runs events through its GestureRecognizer, numbers and logs
// events, gestures and key-synthesis samples in fixed rings, picks out the
// gestures that are the host's (open the in-game menu) rather than the
// game's, and once per guest frame hands the session a batch of what is new
// with the current touch points. It also maps positions between drawable
// pixels and the game's view and reports itself as JSON.
//
// Used from the main thread and the debug server's thread: every public
// operation holds the one mutex for its whole run. The rings are allocated
// once at construction and never grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/gestures.h"

namespace velantric {

// Milliseconds of the steady clock since the first call; the one clock of
// all touch timing.
uint32_t touch_clock_ms();

struct TouchPresentation {
  int32_t drawable_w = 960, drawable_h = 640;
  int32_t layout_x = 0, layout_y = 0, layout_w = 960, layout_h = 640;
  int32_t integer_scale = 4;
  int32_t view_w = 240, view_h = 160;
  uint32_t margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
  float px_per_mm = 6.0f;
  int32_t inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
};

struct KeySynthSample {
  uint64_t frame = 0;
  uint16_t host = 0x03FF;      // key word from the player's devices
  uint16_t synth = 0x03FF;     // key bits made from touch
  uint16_t composed = 0x03FF;  // what the machine received (active-low)
};

struct TouchScriptStep {
  uint32_t at_frame = 0;  // frames after the script starts
  TouchPhase phase = TouchPhase::down;
  int32_t pointer = 0;
  float x = 0, y = 0;
  bool drawable_space = false;  // x, y are drawable pixels, else view
};

// Game claims: the game handles these gestures itself.
inline constexpr uint32_t kTouchClaimLongPress = 0x02;
inline constexpr uint32_t kTouchClaimBack = 0x20;

class TouchHub {
 public:
  static constexpr size_t kEventRing = 8192;
  static constexpr size_t kGestureRing = 4096;
  static constexpr size_t kKeySynthRing = 16384;
  static constexpr size_t kHostActionCap = 64;

  struct FrameBatch {
    std::vector<TouchEvent> events;
    std::vector<Gesture> gestures;
    std::vector<TouchPointSnapshot> points;
    uint32_t t_ms = 0;
  };

  static TouchHub& instance();

  void set_presentation(const TouchPresentation& p);
  TouchPresentation presentation();
  void set_claims(uint32_t claims);
  uint32_t claims();
  void set_timing(uint32_t tap_ms, uint32_t long_press_ms);
  GestureConfig gesture_config();
  std::vector<TouchPointSnapshot> points();

  bool drawable_to_view(float x, float y, float* vx, float* vy);
  void view_to_drawable(float vx, float vy, float* x, float* y);
  // View-space point is inside the view (view size read under the lock).
  bool view_contains(float vx, float vy);

  void submit(const TouchEvent& event);
  void submit_gesture(const Gesture& gesture);
  void advance(uint32_t now);
  void cancel_all(uint32_t now);
  std::vector<Gesture> take_host_actions();

  void queue_script(std::vector<TouchScriptStep> steps);
  bool script_active();

  FrameBatch drain(uint64_t frame, uint32_t now);
  void record_key_synth(const KeySynthSample& sample);

  std::string events_json(uint64_t since, uint64_t limit);
  std::string gestures_json(uint64_t since, uint64_t limit);
  std::string key_synth_json(uint64_t since_frame, uint64_t limit);
  std::string status_json();
  std::string diagnostics_json();

  void reset_for_tests();

  TouchHub();
  TouchHub(const TouchHub&) = delete;
  TouchHub& operator=(const TouchHub&) = delete;

 private:
  // Everything below runs with the lock held.
  void refresh_config();
  bool to_view(float x, float y, float* vx, float* vy) const;
  void to_drawable(float vx, float vy, float* x, float* y) const;
  bool in_view(float vx, float vy) const;
  void submit_locked(TouchEvent event);
  void push_gestures(const std::vector<Gesture>& gestures);
  void run_script(uint64_t frame, uint32_t now, uint32_t& t);
  void stamp_frame(uint64_t frame);
  std::string events_json_locked(uint64_t since, uint64_t limit) const;
  std::string gestures_json_locked(uint64_t since, uint64_t limit) const;
  std::string key_synth_json_locked(uint64_t since_frame, uint64_t limit) const;
  std::string status_json_locked() const;

  std::mutex mutex_;
  GestureRecognizer recognizer_;
  TouchPresentation presentation_;
  uint32_t claims_ = 0;
  uint64_t next_event_seq_ = 1, next_gesture_seq_ = 1;
  uint64_t event_total_ = 0, gesture_total_ = 0, key_synth_total_ = 0;
  std::vector<TouchEvent> event_ring_;
  std::vector<Gesture> gesture_ring_;
  std::vector<KeySynthSample> key_synth_ring_;
  std::deque<TouchEvent> pending_events_;
  std::deque<Gesture> pending_gestures_;
  std::deque<Gesture> host_actions_;
  std::deque<TouchScriptStep> script_;
  bool script_started_ = false;
  uint64_t script_start_frame_ = 0;
  uint32_t script_base_ms_ = 0, script_now_ms_ = 0;
  bool script_clock_active_ = false;
  std::vector<Gesture> scratch_;
};

}  // namespace velantric
