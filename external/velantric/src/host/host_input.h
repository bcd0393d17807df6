// What one pump of the game window reports: player one's key word and the
// requests the session acts on. Filled fresh on every HostWindow::pump;
// "level" fields describe the state at the end of the call, the others are
// requests raised during it.
#pragma once

#include <cstdint>

namespace velantric {

struct HostInput {
  bool quit = false;       // quit or window-close event, termination, Escape
  uint16_t keys = 0x03FF;  // level: active-low key word, A B Select Start Right Left Up Down R L
  int32_t save_slot = 0;   // 1-9: Shift+F1..F9
  int32_t load_slot = 0;   // 1-9: F1..F9
  bool solar_brighter = false;
  bool solar_dimmer = false;
  bool solar_live = false;
  bool fast_forward = false;  // level
  bool rewind = false;        // pulse while held
  bool toggle_fullscreen = false;
  bool toggle_pause = false;
  bool window_bigger = false;
  bool window_smaller = false;
  bool volume_up = false;
  bool volume_down = false;
  bool toggle_perf = false;
  bool bug_report = false;
  int32_t mouse_dx = 0;     // level
  bool mouse_drag = false;  // level
  float gyro_z = 0.0f;      // level, radians per second
  bool backgrounded = false;
  bool terminating = false;  // also sets quit
};

}  // namespace velantric
