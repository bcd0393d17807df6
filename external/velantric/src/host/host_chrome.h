// What the game window lays over the picture each frame besides the game's
// own drawing (draw_host_chrome), and the optional present-cadence
// measurement (PresentCadence, on with VELANTRIC_PRESENT_CADENCE).
//
// The chrome draws from a ChromeInputs record the window gathers every frame:
// the game's overlay callback, the touch pad's layout and pressed buttons,
// the toggle button's state and the touch hub's live points. Touch input
// fills the touch parts; while touch is off only the game's overlay draws.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_overlay.h"

namespace velantric {

struct PadRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// The on-screen pad's geometry in drawable pixels.
struct PadLayout {
  float dpad_x = 0.0f;
  float dpad_y = 0.0f;
  float dpad_reach = 0.0f;
  float dpad_arm = 0.0f;
  float a_x = 0.0f;
  float a_y = 0.0f;
  float a_radius = 0.0f;
  float b_x = 0.0f;
  float b_y = 0.0f;
  float b_radius = 0.0f;
  PadRect l;
  PadRect r;
  PadRect select;
  PadRect start;
  PadRect toggle;
};

// Pad buttons in the console's key-bit order.
enum PadButton : uint16_t {
  kPadA = 0x1,
  kPadB = 0x2,
  kPadSelect = 0x4,
  kPadStart = 0x8,
  kPadRight = 0x10,
  kPadLeft = 0x20,
  kPadUp = 0x40,
  kPadDown = 0x80,
  kPadR = 0x100,
  kPadL = 0x200,
};

// One live touch point of the touch hub, in drawable pixels.
struct ChromeTouchPoint {
  float x = 0.0f;
  float y = 0.0f;
  uint32_t down_ms = 0;  // touch clock when it went down
  bool ended = false;
  bool consumed = false;
};

// Claims-mask bit: the game handles long presses itself.
inline constexpr uint32_t kClaimLongPress = 2;

struct ChromeInputs {
  void (*host_overlay)(HostOverlay*) = nullptr;
  float px_per_mm = 3.7795277f;  // touch density
  bool touch_enabled = false;
  bool pad_visible = false;
  bool game_touch_policy = false;
  bool touch_emulation = false;
  PadLayout pad;
  uint16_t pressed = 0;         // pad buttons held
  bool toggle_pressed = false;  // a touch that is down began on the toggle
  uint32_t claims = 0;
  bool menu_attached = false;
  uint32_t long_press_ms = 0;  // the hub's long-press time; 0 = no rings
  uint32_t now_ms = 0;         // the touch clock
  std::vector<ChromeTouchPoint> points;
};

// Draws the chrome in drawable space; nothing at all while the menu is open.
void draw_host_chrome(const ChromeInputs& in, HostOverlay& overlay, bool menu_open);

// One timed present.
struct PresentCadenceSample {
  int64_t start = 0;
  uint64_t refresh = 0;
  uint32_t block_us = 0;
  uint32_t gap_us = 0;
  uint8_t fullscreen = 0;
};

class PresentCadence {
 public:
  static constexpr size_t kRing = 16384;
  static constexpr uint64_t kSummaryEvery = 360;

  // `frequency`: counter ticks per second; `dump_path`: the CSV written at close.
  PresentCadence(uint64_t frequency, std::string dump_path);

  // Records one present timed from `start` to `end` (counter values).
  // Returns the summary line when one is due (every 360 presents), else "".
  // `dwm_hz` is the compositor's refresh rate for the summary (0 unknown).
  std::string record(int64_t start, int64_t end, uint64_t refresh, bool fullscreen,
                     double dwm_hz = 0.0);

  // Writes the CSV of the last presents (nothing without presents); reports
  // on `log`. False when the file could not be written.
  bool dump(FILE* log) const;

  uint64_t count() const { return count_; }
  const std::string& dump_path() const { return dump_path_; }

 private:
  std::string summary(double dwm_hz) const;

  std::vector<PresentCadenceSample> ring_;
  uint64_t count_ = 0;
  uint64_t frequency_ = 0;
  int64_t previous_start_ = 0;
  bool have_previous_ = false;
  std::string dump_path_;
};

// "_present_cadence.csv" unless VELANTRIC_PRESENT_CADENCE_DUMP names a file.
std::string present_cadence_dump_path(const char* env_value);

}  // namespace velantric
