// What one pump of the session window reports: player one's keypad word and
// the requests raised during the call (save and load slots, hotkeys, fast
// forward and rewind, life-cycle). The session's pump step turns it into
// actions. "Level" fields describe the state at the end of the call; all
// others are requests raised during it. Filled fresh on every call.
#pragma once

#include <cstdint>

namespace velantric {

struct HostInput {
  bool quit = false;       // session should end (also when no window is open)
  uint16_t keys = 0x03FF;  // level: keypad word, active-low, key-input bit order
  int32_t save_slot = 0;   // 1-9: Shift+F1..F9; the last press wins
  int32_t load_slot = 0;   // 1-9: F1..F9 without Shift; the last press wins
  bool solar_brighter = false;
  bool solar_dimmer = false;
  bool solar_live = false;
  bool fast_forward = false;  // level: Turbo or the assist fast-forward input held
  bool rewind = false;        // pulse: first call held, then every 500 ms
  bool toggle_fullscreen = false;
  bool toggle_pause = false;
  bool window_bigger = false;
  bool window_smaller = false;
  bool volume_up = false;
  bool volume_down = false;
  bool toggle_perf = false;
  bool bug_report = false;
  int32_t mouse_dx = 0;       // level: relative motion while mouse_drag
  bool mouse_drag = false;    // level: left button held, no touch routing
  float gyro_z = 0.0f;        // level: rad/s, small readings as 0
  bool backgrounded = false;  // raised once until the window is in front again
  bool terminating = false;   // the system ends the application (quit too)
};

}  // namespace velantric
