// Touch events, gestures and the recogniser that turns one into the other.
//
// Fingers, the mouse (in touch emulation) and the debug client's scripts all
// produce TouchEvents; the touch hub feeds every one it accepts to its
// GestureRecognizer, advances it with the touch clock so long presses fire,
// and keeps what it emits: taps, long presses, drags, swipes, two- and
// three-finger taps and cancellations. Up to ten pointers are tracked; once
// a second finger lands the contact group becomes multi-touch and only a
// multi-finger tap can come of it. A plain value object: no lock and no
// clock of its own (the hub serialises every call and supplies the time).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velantric {

enum class TouchPhase : uint8_t { down = 0, move = 1, up = 2, cancel = 3 };

// Touch sources.
inline constexpr uint8_t kTouchSourceFinger = 0;
inline constexpr uint8_t kTouchSourceMouse = 1;
inline constexpr uint8_t kTouchSourceTcp = 2;

const char* touch_phase_name(TouchPhase phase);
const char* touch_source_name(uint8_t source);

struct TouchEvent {
  uint64_t seq = 0;    // given by the hub
  uint32_t t_ms = 0;   // touch clock
  uint64_t frame = 0;  // guest frame the hub handed it out in
  int32_t pointer = 0;
  TouchPhase phase = TouchPhase::down;
  uint8_t source = kTouchSourceFinger;
  float dx = 0, dy = 0;  // drawable pixels
  float vx = 0, vy = 0;  // view (guest picture) coordinates
  bool in_view = false;
};

enum class GestureKind : uint8_t {
  tap = 0,
  long_press = 1,
  drag_begin = 2,
  drag_move = 3,
  drag_end = 4,
  swipe = 5,
  two_finger_tap = 6,
  three_finger_tap = 7,
  back = 8,  // made by the window and the debug commands, never recognised
  cancel = 9,
};

const char* gesture_kind_name(GestureKind kind);
// "none", "left", "right", "up", "down"; "none" for anything else.
const char* swipe_name(uint8_t swipe);

struct Gesture {
  uint64_t seq = 0;
  GestureKind kind = GestureKind::tap;
  int32_t pointer = 0;
  uint32_t t_ms = 0;
  uint64_t frame = 0;
  float x = 0, y = 0;              // current view position
  float start_x = 0, start_y = 0;  // view position at touch-down
  float drawable_x = 0, drawable_y = 0;
  float drawable_start_x = 0, drawable_start_y = 0;
  float velocity_x = 0, velocity_y = 0;  // view units per second
  uint32_t duration_ms = 0;
  uint8_t swipe = 0;  // 0 none, 1 left, 2 right, 3 up, 4 down
  uint8_t fingers = 1;
  bool start_in_view = false;
  uint8_t source = kTouchSourceFinger;
};

struct GestureConfig {
  float px_per_mm = 6.0f;
  float view_per_px = 0.25f;
  float slop_mm = 2.5f;
  uint32_t tap_ms = 350;  // reported only
  uint32_t long_press_ms = 450;
  float swipe_min_mm = 8.0f;
  float swipe_min_mm_per_s = 120.0f;
  uint32_t multi_start_ms = 200;
  uint32_t multi_tap_ms = 450;
};

struct TouchPointSnapshot {
  int32_t pointer = 0;
  float x = 0, y = 0;    // current view position
  float dx = 0, dy = 0;  // current drawable position
  float start_x = 0, start_y = 0;
  uint32_t down_ms = 0;
  bool moved = false;
  bool long_pressed = false;
};

class GestureRecognizer {
 public:
  static constexpr int kMaxPointers = 10;
  static constexpr int kHistory = 6;

  struct Sample {
    float x = 0, y = 0;
    uint32_t t = 0;
  };

  struct Pointer {
    bool in_use = false;
    int32_t id = 0;
    uint8_t source = 0;
    float start_dx = 0, start_dy = 0, start_vx = 0, start_vy = 0;
    float dx = 0, dy = 0, vx = 0, vy = 0;
    bool start_in_view = false;
    uint32_t down_ms = 0, last_ms = 0;
    bool moved = false, dragging = false, long_pressed = false;
    std::array<Sample, kHistory> history{};
    int history_count = 0;
    int newest = 0;
  };

  GestureConfig config;

  void on_event(const TouchEvent& event, std::vector<Gesture>& out);
  void advance(uint32_t now, std::vector<Gesture>& out);
  void cancel_all(uint32_t now, std::vector<Gesture>& out);

  Pointer* find(int32_t id);
  Pointer* allocate(int32_t id);
  int active_count() const;
  void snapshot(std::vector<TouchPointSnapshot>& out) const;
  Gesture make(const Pointer& p, GestureKind kind, uint32_t time) const;

 private:
  void on_down(const TouchEvent& event, std::vector<Gesture>& out);
  void on_move_or_up(const TouchEvent& event, std::vector<Gesture>& out);
  void on_cancel(const TouchEvent& event, std::vector<Gesture>& out);
  void release(const Pointer& p, uint32_t t, std::vector<Gesture>& out) const;
  void end_group();

  std::array<Pointer, kMaxPointers> pointers_{};
  bool group_active_ = false;
  uint32_t group_start_ = 0;
  int32_t group_max_ = 0;
  bool group_moved_ = false;
  bool multi_ = false;
};

}  // namespace velantric
