// The session's assist and menu state, and the one pending state save or
// load the observe server hands to the main thread (session/state_request.h).
//
// `SessionUiState` is owned by the session for its whole life. The host pump
// step reads and clears the requests the in-game menu queues here (slot
// saves and loads, a rewind step) and honours the assist switch and the
// fast-forward toggle; the menu's session rows read and set the rest.
#pragma once

#include <cstdint>
#include <string>

#include "session/state_request.h"

struct TarselRuntimeUi;

namespace velantric {

class HostWindow;
struct RunOptions;

struct SessionUiState {
  HostWindow* window = nullptr;
  TarselRuntimeUi* menu = nullptr;        // null until the menu is created
  float* gyro_sensitivity = nullptr;      // the session's --gyro-sensitivity
  int32_t* resolution_scale = nullptr;    // null without a resolution policy
  int32_t view_mode = 0;
  bool view_mode_changed = false;
  int32_t state_slot = 1;
  int32_t max_state_slot = 9;             // 1..10
  int32_t pending_save_slot = 0;          // 0 = none
  int32_t pending_load_slot = 0;          // 0 = none
  bool pending_rewind = false;
  bool assist_gated = false;              // the game's assist_tools
  bool assist_enabled = false;            // the "assist.enabled" switch
  bool fast_forward_on = false;           // the menu's toggle
  int32_t fast_forward_speed = 4;
  const RunOptions* options = nullptr;

  // Save states, fast forward and rewind are available.
  bool assist_allowed() const { return !assist_gated || assist_enabled; }
};

}  // namespace velantric
