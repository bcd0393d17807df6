/*
 * Turns raw option fields into the values the session works with, replacing zero, missing or
 * out-of-range settings by a default or a bound.
 */
#include "session/run_options.h"

#include <algorithm>
#include <cmath>

namespace velantric {

const char* window_title(const RunOptions& options) {
  return (options.title != nullptr && options.title[0] != '\0') ? options.title : "velantric";
}

uint32_t effective_max_view_width(const RunOptions& options) {
  const uint32_t width = options.max_view_width;
  if (width < 241) return 240;
  return std::min<uint32_t>(width, 1280);
}

uint32_t effective_view_height(const RunOptions& options) {
  return std::clamp<uint32_t>(options.view_height, 160, 864);
}

float effective_view_density_factor(const RunOptions& options) {
  const float factor = options.view_density_factor;
  // NaN compares false and falls back to the floor as well.
  return factor >= 0.05f ? factor : 0.05f;
}

int effective_state_slots(const RunOptions& options) {
  if (options.state_slots == 0) return 9;
  return std::min<int>(options.state_slots, 10);
}

int effective_rewind_interval(const RunOptions& options) {
  return options.rewind_interval == 0 ? 1 : options.rewind_interval;
}

size_t rewind_ring_capacity(const RunOptions& options) {
  if (options.rewind_seconds == 0) return 0;
  const size_t frames = static_cast<size_t>(options.rewind_seconds) * 60;
  // Goes through the floor of 1, since a rewind_interval of 0 would divide by zero below.
  const size_t interval = static_cast<size_t>(effective_rewind_interval(options));
  // Rounds up and adds one point so that both ends of the span are held: 10 seconds at interval 15
  // is 600 frames, 40 steps and 41 points.
  return (frames + interval - 1) / interval + 1;
}

float effective_gyro_calibration(const RunOptions& options) {
  const float factor = options.gyro_calibration;
  // The finite test is needed for infinity, which would pass the comparison with zero; NaN fails
  // both.
  return (std::isfinite(factor) && factor > 0.0f) ? factor : 1.0f;
}

bool netplay_active(const RunOptions& options) {
  return options.netplay_provider != nullptr && options.netplay_provider->active != 0;
}

}  // namespace velantric
