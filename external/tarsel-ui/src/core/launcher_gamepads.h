// The game controllers the launcher sees while its window is open.
//
// The launcher's main loop polls once per frame into the interface's pad
// list; up to eight controllers are kept open (over SDL's game-controller
// interface) so that binding capture can ask whether a pad is at rest and
// which of its buttons are held. Launcher thread only.
#pragma once

#include <cstdint>

struct LauncherGamepadInfo {
  int32_t instance_id;
  char name[64];
  char guid[40];
  int32_t gyro_valid;
  float gyro;
};
static_assert(sizeof(LauncherGamepadInfo) == 116, "callers index arrays of the 116-byte record");

extern "C" {

// Lists the connected controllers into `items` (at most 8), opening new ones
// and closing those that went away. Returns the number listed.
int launcher_input_poll(LauncherGamepadInfo* items, int capacity, int want_gyro);
// 1 when no button is held and every axis is inside -7999..7999, or when no
// open controller has that id.
int launcher_input_gamepad_at_rest(int instance_id);
// Bit n for each held controller button n (0..20); 0 for an unknown id.
unsigned launcher_input_gamepad_button_mask(int instance_id);
void launcher_input_shutdown(void);

}  // extern "C"
