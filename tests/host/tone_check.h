// Measuring a tone in a block of 16-bit samples, for the sound output tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host_test {

// Frequency of the dominant tone from its rising crossings of the channel's
// mean (the sound unit's squares need not be centred on 0): the number of
// crossings between the first and the last one over the time they span.
// Channel `channel` of interleaved frames with `channels` per frame.
inline double zero_crossing_hz(const std::vector<int16_t>& frames, int channels, int channel,
                               double rate) {
  size_t n = frames.size() / static_cast<size_t>(channels);
  if (n < 2) return 0.0;
  double mean = 0.0;
  for (size_t i = 0; i < n; ++i) mean += frames[i * channels + channel];
  mean /= static_cast<double>(n);
  size_t first = 0, last = 0, crossings = 0;
  for (size_t i = 1; i < n; ++i) {
    double prev = frames[(i - 1) * channels + channel] - mean;
    double cur = frames[i * channels + channel] - mean;
    if (prev < 0 && cur >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

// Largest magnitude of one channel.
inline int peak(const std::vector<int16_t>& frames, int channels, int channel) {
  int best = 0;
  for (size_t i = channel; i < frames.size(); i += static_cast<size_t>(channels)) {
    int v = frames[i] < 0 ? -frames[i] : frames[i];
    if (v > best) best = v;
  }
  return best;
}

}  // namespace host_test
