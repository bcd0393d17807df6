// Controller rumble when the player's character is hit or gains a level.
// Last in the game's present-time chain, once per presented frame of each
// console; it draws nothing: it compares the player's health and level in
// guest memory with the previous frame's and sends a request to the
// console's controller through the session (dropped without a window).
// Switched on by the feature "rumble" or VASK_PC_RUMBLE; the sub-switches
// are VASK_PC_RUMBLE_HITS and VASK_PC_RUMBLE_LEVEL_UP (options "hits",
// "level-up") and the option "strength" (1..3). VASK_PC_RUMBLE_LOG prints
// every request.
#pragma once

#include <cstdint>

#include "session/run_options.h"

namespace vask {

// Registers the activation plugin "vask.pc.rumble" and the reset callback.
void rumbleRegister();
bool rumbleActive();
// Watches the frame's console's player.
void rumbleObserve(const velantric::PresentFrame* frame);
// Sends one request; `reason` is "hit" or "level-up".
void rumble(int controller, uint16_t low, uint16_t high, uint32_t milliseconds, const char* reason);

// The feature's activation and reset steps.
void rumbleActivated();
void rumbleReset();

}  // namespace vask
