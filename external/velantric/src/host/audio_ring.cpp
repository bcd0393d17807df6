#include "host/audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace velantric {
namespace {

constexpr double kPi = std::numbers::pi;
// Time constant of one pull in the error smoothing, ms.
constexpr double kSmoothingStepMs = 12.0;
// Full correction slew per pull at slew_percent 100.
constexpr double kSlewScale = 0.012;
// A fade in or out lasts this long in output time, s.
constexpr double kFadeSeconds = 0.003;

float ring_at(const RabState& s, int64_t frame, int channel) {
  int64_t slot = frame % s.capacity;
  return s.ring[slot * s.config.channels + channel];
}

// Frames [first, first + count) when they lie in one run of the ring, at
// their first channel; null when they wrap or start before frame 0.
const float* ring_run(const RabState& s, int64_t first, int64_t count) {
  if (first < 0) return nullptr;
  const int64_t slot = first % s.capacity;
  return slot + count <= s.capacity ? s.ring + slot * s.config.channels : nullptr;
}

// Blackman-windowed sinc, one row per fractional position p / phases, each
// row scaled to unity gain at zero frequency.
void build_filter_table(RabState& s) {
  const RabConfig& c = s.config;
  double fc = c.out_rate < c.in_rate ? 0.92 * c.out_rate / c.in_rate : 0.92;
  for (int32_t p = 0; p < c.phases; ++p) {
    float* row = s.table + static_cast<size_t>(p) * c.taps;
    double sum = 0.0;
    for (int32_t j = 0; j < c.taps; ++j) {
      double x = (j + 1 - s.half) - static_cast<double>(p) / c.phases;
      double u = x / s.half;
      double w = 0.0;
      if (std::fabs(u) < 1.0) {
        w = 0.42 - 0.5 * std::cos(kPi * (u + 1)) + 0.08 * std::cos(2 * kPi * (u + 1));
      }
      double k = std::fabs(x * fc) < 1e-9 ? fc : fc * std::sin(kPi * x * fc) / (kPi * x * fc);
      row[j] = static_cast<float>(w * k);
      sum += row[j];
    }
    if (sum > 1e-12) {
      float scale = static_cast<float>(1.0 / sum);
      for (int32_t j = 0; j < c.taps; ++j) row[j] *= scale;
    }
  }
}

// floor(x) as an integer, without a library call per output frame.
int64_t floor_frame(double x) {
  const auto t = static_cast<int64_t>(x);
  return static_cast<double>(t) > x ? t - 1 : t;
}

// The filter row of the fractional part of `pos`; `d` receives its floor.
const float* filter_row(const RabState& s, double pos, int64_t* d) {
  const RabConfig& c = s.config;
  *d = floor_frame(pos);
  int32_t phase = static_cast<int32_t>((pos - static_cast<double>(*d)) * c.phases);
  phase = std::clamp(phase, 0, c.phases - 1);
  return s.table + static_cast<size_t>(phase) * c.taps;
}

// The taps over `taps` consecutive ring frames starting at `at`, every
// channel summed tap by tap from the first.
template <int Channels>
void filter_span(const float* row, const float* at, int32_t taps, float* value) {
  float acc[Channels] = {};
  for (int32_t j = 0; j < taps; ++j) {
    for (int ch = 0; ch < Channels; ++ch) acc[ch] += row[j] * at[j * Channels + ch];
  }
  for (int ch = 0; ch < Channels; ++ch) value[ch] = acc[ch];
}

// The filtered value of every channel at fractional input position `pos`.
// Tap frames before the first pushed frame read frame 0.
void interpolate(const RabState& s, double pos, float* value) {
  const RabConfig& c = s.config;
  int64_t d = 0;
  const float* row = filter_row(s, pos, &d);
  const int64_t first = d - s.half + 1;
  if (const float* at = ring_run(s, first, c.taps)) {
    // The usual case: every tap frame is pushed and none wraps.
    if (c.channels == 2) return filter_span<2>(row, at, c.taps, value);
    return filter_span<1>(row, at, c.taps, value);
  }
  for (int ch = 0; ch < c.channels; ++ch) {
    float acc = 0.0f;
    for (int32_t j = 0; j < c.taps; ++j) {
      int64_t frame = std::max<int64_t>(first + j, 0);
      acc += row[j] * ring_at(s, frame, ch);
    }
    value[ch] = acc;
  }
}

// Rate control, once per pull: smooth the fill error, move the correction
// toward the gain-scaled error by at most one slew step, set the step.
void update_rate_control(RabState& s) {
  const RabConfig& c = s.config;
  double fill = rab_fill_ms(&s);
  s.stats.fill_ms = fill;
  if (!s.started && fill >= s.start_threshold_ms) s.started = 1;
  double error = 0.0;
  if (!(c.target_ms - c.deadband_ms < fill && fill < c.target_ms + c.deadband_ms)) {
    error = (fill - c.target_ms) / c.target_ms;
  }
  s.smoothed_error +=
      (kSmoothingStepMs / (c.smoothing_ms + kSmoothingStepMs)) * (error - s.smoothed_error);
  double desired =
      std::clamp(s.smoothed_error * c.correction_gain, -c.max_correction, c.max_correction);
  double slew = c.slew_percent / 100.0 * kSlewScale;
  s.correction += std::clamp(desired - s.correction, -slew, slew);
  s.stats.corr = s.correction;
  s.step = (1.0 + s.correction) * c.in_rate / c.out_rate;
}

// The best-scoring lag so far of the period search; a tie keeps the
// earlier, shorter lag.
struct BestLag {
  double score;
  int64_t lag;
  void offer(int64_t candidate, double ab, double aa, double bb) {
    double now = ab / (std::sqrt(aa * bb) + 1e-9);
    if (now > score) {
      score = now;
      lag = candidate;
    }
  }
};

constexpr int kLagBlock = 4;

// The sum of squares of the first channel of `frames` frames of one run,
// from the newest back.
double run_energy(const float* run, int64_t frames, int channels) {
  double aa = 0.0;
  for (int64_t k = 0; k < frames; ++k) {
    double a = run[(frames - 1 - k) * channels];
    aa += a * a;
  }
  return aa;
}

// For kLagBlock lagged windows at once, the sums of products with the newest
// window and of squares, each summed from the newest frame back as one lag
// alone would be: the same sums, side by side.
void lag_block_sums(const float* newest, const float* const* lagged, int64_t frames,
                    int channels, double* ab, double* bb) {
  double cross[kLagBlock] = {}, square[kLagBlock] = {};
  for (int64_t k = 0; k < frames; ++k) {
    const int64_t at = (frames - 1 - k) * channels;
    double a = newest[at];
    for (int i = 0; i < kLagBlock; ++i) {
      double b = lagged[i][at];
      cross[i] += a * b;
      square[i] += b * b;
    }
  }
  for (int i = 0; i < kLagBlock; ++i) {
    ab[i] = cross[i];
    bb[i] = square[i];
  }
}

// One lag whose windows wrap around the ring, read frame by frame.
void wrapped_lag(const RabState& s, int64_t l, int64_t lag, int64_t frames, BestLag& best) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (int64_t k = 0; k < frames; ++k) {
    double a = ring_at(s, l - k, 0);
    double b = ring_at(s, l - k - lag, 0);
    ab += a * b;
    aa += a * a;
    bb += b * b;
  }
  best.offer(lag, ab, aa, bb);
}

// The lag in [minP, maxP] frames whose window of minP frames best matches the
// newest window (normalised cross-correlation of the first channel); ties
// keep the shorter lag. `newest` receives L, the end of the newest window.
double find_period(const RabState& s, int64_t* newest) {
  const RabConfig& c = s.config;
  int64_t write = static_cast<int64_t>(s.write);
  int64_t l = std::max<int64_t>(write - s.half - 1, s.half + 2);
  int64_t lo = std::max<int64_t>(write + s.half + 2 - s.capacity, s.half);
  *newest = l;
  int64_t min_p = static_cast<int64_t>(c.in_rate * c.stretch_min_period_ms / 1000.0);
  if (min_p < 2) min_p = 1;
  int64_t max_p = static_cast<int64_t>(c.in_rate * c.stretch_max_period_ms / 1000.0);
  if (max_p < min_p) max_p = min_p;
  while (min_p < max_p && l - max_p - min_p < lo) --max_p;
  if (l - max_p - min_p < lo) return static_cast<double>(min_p);
  const int channels = c.channels;
  const float* newest_run = ring_run(s, l - min_p + 1, min_p);
  const double newest_energy = newest_run != nullptr ? run_energy(newest_run, min_p, channels) : 0.0;
  BestLag best{-1e30, min_p};
  for (int64_t lag = min_p; lag <= max_p;) {
    // Lags whose window lies in one run of the ring go kLagBlock at a time.
    const float* lagged[kLagBlock];
    int count = 0;
    while (newest_run != nullptr && count < kLagBlock && lag + count <= max_p &&
           (lagged[count] = ring_run(s, l - (lag + count) - min_p + 1, min_p)) != nullptr) {
      ++count;
    }
    if (count == 0) {
      wrapped_lag(s, l, lag, min_p, best);
      ++lag;
      continue;
    }
    for (int i = count; i < kLagBlock; ++i) lagged[i] = lagged[count - 1];
    double ab[kLagBlock], bb[kLagBlock];
    lag_block_sums(newest_run, lagged, min_p, channels, ab, bb);
    for (int i = 0; i < count; ++i) best.offer(lag + i, ab[i], newest_energy, bb[i]);
    lag += count;
  }
  return static_cast<double>(best.lag);
}

// One frame looped from the last period of real input, crossfaded toward the
// period before it as the loop nears its seam. The read position stays.
void stretch_frame(RabState& s, double crossfade, float* value) {
  if (!s.stretching) {
    int64_t newest = 0;
    s.stretch_period = find_period(s, &newest);
    s.stretch_anchor =
        std::max(static_cast<double>(s.half), static_cast<double>(newest) - s.stretch_period);
    s.stretch_pos = s.stretch_anchor;
    s.stretching = 1;
    s.stats.stretch_events += 1;
  }
  double pos = s.stretch_pos;
  interpolate(s, pos, value);
  double seam = s.stretch_anchor + s.stretch_period - crossfade;
  if (s.stretch_period > crossfade && pos > seam) {
    double r = std::min(1.0, (pos - seam) / crossfade);
    float other[2] = {};
    interpolate(s, pos - s.stretch_period, other);
    for (int ch = 0; ch < s.config.channels; ++ch) {
      value[ch] = static_cast<float>(value[ch] * (1.0 - r) + other[ch] * r);
    }
  }
  pos += s.step;
  if (pos >= s.stretch_anchor + s.stretch_period) pos -= s.stretch_period;
  s.stretch_pos = pos;
  s.stats.stretch_frames += 1;
  s.stretch_run += 1;
}

bool stretch_allowed(const RabState& s) {
  const RabConfig& c = s.config;
  if (!s.started || c.stretch_enabled == 0) return false;
  if (c.stretch_max_ms > 0.0 &&
      s.stretch_run >= static_cast<uint64_t>(c.stretch_max_ms * c.out_rate / 1000.0)) {
    return false;
  }
  return s.write > static_cast<uint64_t>(2 * s.half + 4);
}

// Rounds to the nearest integer, ties to even, as nearbyint does in the
// default rounding mode: adding and taking away 1.5 * 2^52 leaves no
// fraction bits for values this small.
int16_t to_sample(double v) {
  constexpr double kRound = 6755399441055744.0;
  const double clamped = std::clamp(v, -32768.0, 32767.0);
  return static_cast<int16_t>((clamped + kRound) - kRound);
}

}  // namespace

void rab_config_defaults(RabConfig* config) {
  *config = RabConfig{};
  config->channels = 2;
  config->in_rate = 48000.0;
  config->out_rate = 48000.0;
  config->taps = 32;
  config->phases = 512;
  config->target_ms = 50.0;
  config->capacity_ms = 150.0;
  config->correction_gain = 0.02;
  config->max_correction = 0.005;
  config->smoothing_ms = 75.0;
  config->slew_percent = 0.75;
  config->deadband_ms = 1.0;
  config->reserved_a = 12.0;
  config->reserved_b = 105.0;
  config->start_ms = 0.0;
  config->stretch_enabled = 1;
  config->stretch_min_period_ms = 5.0;
  config->stretch_max_period_ms = 25.0;
  config->crossfade_ms = 4.0;
  config->stretch_max_ms = 80.0;
}

int32_t rab_init(RabState* state, const RabConfig* config) {
  if (state == nullptr || config == nullptr) return kRabNull;
  const RabConfig& c = *config;
  if (c.channels != 1 && c.channels != 2) return kRabBadChannels;
  if (c.taps < 4 || c.taps % 2 != 0) return kRabBadTaps;
  if (c.phases < 16) return kRabBadPhases;
  if (!(c.in_rate > 0.0) || !(c.out_rate > 0.0)) return kRabBadRate;

  std::memset(static_cast<void*>(state), 0, sizeof(*state));
  RabState& s = *state;
  s.config = c;
  s.half = c.taps / 2;
  s.table = static_cast<float*>(
      std::calloc(static_cast<size_t>(c.phases) * static_cast<size_t>(c.taps), sizeof(float)));
  if (s.table == nullptr) return kRabTableAlloc;
  build_filter_table(s);

  double span_ms = std::max({c.target_ms + 40.0, c.capacity_ms, c.start_ms + 40.0});
  s.capacity = static_cast<int64_t>(span_ms * c.in_rate / 1000.0) + c.taps + 2;
  s.ring = static_cast<float*>(std::calloc(
      static_cast<size_t>(s.capacity) * static_cast<size_t>(c.channels), sizeof(float)));
  if (s.ring == nullptr) {
    std::free(s.table);
    s.table = nullptr;
    return kRabRingAlloc;
  }
  s.read = s.half - 1;
  s.step = c.in_rate / c.out_rate;
  s.start_threshold_ms = std::max(c.start_ms, c.target_ms);
  return kRabOk;
}

void rab_free(RabState* state) {
  if (state == nullptr) return;
  std::free(state->table);
  std::free(state->ring);
  state->table = nullptr;
  state->ring = nullptr;
}

double rab_fill_ms(const RabState* state) {
  double buffered = std::max(0.0, static_cast<double>(state->write) - state->read);
  return buffered * 1000.0 / state->config.in_rate;
}

int32_t rab_push(RabState* state, const int16_t* frames, int32_t count) {
  if (count <= 0) return count;
  RabState& s = *state;
  const int channels = s.config.channels;
  for (int32_t i = 0; i < count; ++i) {
    if (static_cast<double>(s.capacity - 1) <= static_cast<double>(s.write) - s.read) {
      s.read += 1.0;
      s.stats.overflow_drops += 1;
    }
    float* slot = s.ring + (s.write % static_cast<uint64_t>(s.capacity)) * channels;
    for (int ch = 0; ch < channels; ++ch) {
      slot[ch] = static_cast<float>(frames[i * channels + ch]) * (1.0f / 32768.0f);
    }
    s.write += 1;
  }
  s.stats.frames_pushed += static_cast<uint64_t>(count);
  return count;
}

int32_t rab_pull(RabState* state, int16_t* out, int32_t count) {
  if (count <= 0) return count;
  RabState& s = *state;
  const RabConfig& c = s.config;
  const int channels = c.channels;
  update_rate_control(s);
  const double fade_step = 1.0 / (c.out_rate * kFadeSeconds);
  const double crossfade = std::max(1.0, c.in_rate * c.crossfade_ms / 1000.0);
  const int64_t write = static_cast<int64_t>(s.write);

  for (int32_t i = 0; i < count; ++i) {
    int64_t d = floor_frame(s.read);
    float value[2] = {};
    double target = 1.0;
    if (s.started && d + s.half < write && d - s.half >= -1) {
      s.stretching = 0;
      s.stretch_run = 0;
      interpolate(s, s.read, value);
      s.read += s.step;
    } else if (stretch_allowed(s)) {
      stretch_frame(s, crossfade, value);
    } else {
      for (int ch = 0; ch < channels; ++ch) value[ch] = s.last[ch];
      target = 0.0;
      if (s.started && d + s.half >= write) s.stats.bridge_underrun += 1;
    }
    if (target > 0.0) {
      for (int ch = 0; ch < channels; ++ch) s.last[ch] = value[ch];
    }
    if (target > s.fade_gain) {
      s.fade_gain = std::min(s.fade_gain + fade_step, target);
    } else if (s.fade_gain > target) {
      s.fade_gain = std::max(s.fade_gain - fade_step, target);
    }
    for (int ch = 0; ch < channels; ++ch) {
      out[i * channels + ch] = to_sample(static_cast<double>(value[ch]) * s.fade_gain * 32768.0);
    }
  }
  s.stats.frames_pulled += static_cast<uint64_t>(count);
  return count;
}

void rab_get_stats(const RabState* state, RabStats* out) {
  *out = state->stats;
}

}  // namespace velantric
