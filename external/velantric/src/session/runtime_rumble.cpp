/*
 * Keeps one process-wide rumble target, tested before use because calling an empty std::function
 * throws std::bad_function_call.
 */
#include "session/runtime_rumble.h"

#include <utility>

namespace velantric {

namespace {
RumbleTarget g_rumble_target;
}  // namespace

void runtime_rumble(int player, uint16_t low, uint16_t high, uint32_t ms) {
  if (g_rumble_target) g_rumble_target(player, low, high, ms);
}

void set_runtime_rumble_target(RumbleTarget target) {
  g_rumble_target = std::move(target);
}

}  // namespace velantric
