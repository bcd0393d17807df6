// Controller rumble asked for by the game layer's rumble observer. The
// session points the requests at its open window when the window opens and
// clears the target at shutdown; without a window they are dropped.
#pragma once

#include <cstdint>
#include <functional>

namespace velantric {

// Rumbles player 0's or 1's controller with the two motor strengths for `ms`.
void runtime_rumble(int player, uint16_t low, uint16_t high, uint32_t ms);

using RumbleTarget = std::function<void(int player, uint16_t low, uint16_t high, uint32_t ms)>;
// Where runtime_rumble goes; an empty target drops the requests.
void set_runtime_rumble_target(RumbleTarget target);

}  // namespace velantric
