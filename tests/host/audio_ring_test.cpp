/*
 * Drives the rab_ audio ring through its push, pull and stats calls and checks output samples,
 * counters and parts of the raw state. The Ring wrapper initialises a RabState, feeds it
 * interleaved int16 frames and frees it at scope end, while constant, sawtooth and sine input keep
 * the expected output computable. With host_config, pushes count frames at 65,536 Hz and pulls
 * count frames at 48,000 Hz, so one pulled frame uses up about 1.365 pushed ones. Many expected
 * numbers depend on that ratio and on the read position starting at half - 1.
 */
#include "host/audio_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "tone_check.h"

using velantric::RabConfig;
using velantric::RabState;
using velantric::RabStats;

namespace {

// The configuration the window's audio output uses: 65,536 Hz in, mono or
// stereo, a device at `out_rate`.
RabConfig host_config(int channels = 1, double out_rate = 48000.0) {
  RabConfig c;
  velantric::rab_config_defaults(&c);
  c.channels = channels;
  c.in_rate = 65536.0;
  c.out_rate = out_rate;
  c.target_ms = 60.0;
  c.start_ms = 250.0;
  return c;
}

// Owns one initialised ring for a test.
struct Ring {
  RabState s{};
  // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
  // does not allow. A failed init is reported and the test still goes on.
  explicit Ring(const RabConfig& c) { EXPECT_EQ(velantric::rab_init(&s, &c), 0); }
  ~Ring() { velantric::rab_free(&s); }
  // The destructor frees what s owns, so a copy would free the same buffers a second time.
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Takes interleaved samples but hands rab_push a frame count: 1,600 stereo samples are 800
  // frames. A failing ASSERT leaves this helper, not the calling test.
  void push(const std::vector<int16_t>& frames) {
    int32_t n = static_cast<int32_t>(frames.size()) / s.config.channels;
    ASSERT_EQ(velantric::rab_push(&s, frames.data(), n), n);
  }
  void push_constant(int16_t v, int32_t frames) {
    push(std::vector<int16_t>(static_cast<size_t>(frames * s.config.channels), v));
  }
  std::vector<int16_t> pull(int32_t frames) {
    // Prefilled with 12345 so that samples left unwritten by rab_pull show up as a wrong value
    // instead of passing for silence.
    std::vector<int16_t> out(static_cast<size_t>(frames * s.config.channels), 12345);
    EXPECT_EQ(velantric::rab_pull(&s, out.data(), frames), frames);
    return out;
  }
  RabStats stats() const {
    RabStats st;
    velantric::rab_get_stats(&s, &st);
    return st;
  }
  // The read position is fractional because the ring is read at a non-integer step, so the fill is
  // a double.
  double buffered() const { return static_cast<double>(s.write) - s.read; }
};

// A repeating sawtooth of `period` frames (bit-identical in every period).
std::vector<int16_t> sawtooth(int period, int frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames));
  // Values climb from -10,000 in integer steps. With period 400 the last one is 399 * 20,000 / 400
  // - 10,000 = 9,950, then the wave drops back.
  for (int i = 0; i < frames; ++i)
    out[i] = static_cast<int16_t>((i % period) * 20000 / period - 10000);
  return out;
}

// Writes the same sample to each channel. `first` is the index of the first frame within the whole
// signal, so passing the count already pushed makes consecutive blocks join without a phase jump.
std::vector<int16_t> sine(double hz, double rate, int amplitude, int frames, int channels,
                          uint64_t first = 0) {
  std::vector<int16_t> out(static_cast<size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    double t = static_cast<double>(first + static_cast<uint64_t>(i)) / rate;
    auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
    for (int ch = 0; ch < channels; ++ch) out[i * channels + ch] = v;
  }
  return out;
}

TEST(AudioRing, InitStatusesAndCapacities) {
  struct Case {
    const char* name;
    std::function<void(RabConfig&)> change;
    int32_t status;
    int64_t capacity;  // checked when the status is 0
  };
  // The final row breaks two settings at once and expects 2, the channels status, which pins the
  // order of the checks as well as the codes.
  const std::vector<Case> cases = {
      {"defaults", nullptr, 0, 7234},
      {"host configuration", [](RabConfig& c) { c = host_config(); }, 0, 19039},
      {"taps 31", [](RabConfig& c) { c.taps = 31; }, 3, 0},
      {"taps 2", [](RabConfig& c) { c.taps = 2; }, 3, 0},
      {"phases 8", [](RabConfig& c) { c.phases = 8; }, 4, 0},
      {"channels 3", [](RabConfig& c) { c.channels = 3; }, 2, 0},
      {"channels 0", [](RabConfig& c) { c.channels = 0; }, 2, 0},
      {"out_rate 0", [](RabConfig& c) { c.out_rate = 0; }, 5, 0},
      {"in_rate negative", [](RabConfig& c) { c.in_rate = -1; }, 5, 0},
      {"channels checked before taps",
       [](RabConfig& c) {
         c.channels = 3;
         c.taps = 3;
       },
       2, 0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    RabConfig c;
    velantric::rab_config_defaults(&c);
    // Calling an empty std::function throws, so the defaults row, whose change is null, has to be
    // skipped here.
    if (t.change) t.change(c);
    RabState s{};
    EXPECT_EQ(velantric::rab_init(&s, &c), t.status);
    if (t.status == 0) {
      EXPECT_EQ(s.capacity, t.capacity);
      EXPECT_NE(s.table, nullptr);
      EXPECT_NE(s.ring, nullptr);
    } else {
      // A rejected configuration must leave both pointers null, and the rab_free calls below then
      // run on a state without buffers.
      EXPECT_EQ(s.table, nullptr);
      EXPECT_EQ(s.ring, nullptr);
    }
    velantric::rab_free(&s);
    velantric::rab_free(&s);  // twice is fine
    EXPECT_EQ(s.table, nullptr);
  }
  RabConfig c;
  velantric::rab_config_defaults(&c);
  RabState s{};
  EXPECT_EQ(velantric::rab_init(nullptr, &c), 1);
  EXPECT_EQ(velantric::rab_init(&s, nullptr), 1);
  velantric::rab_free(nullptr);
}

TEST(AudioRing, SilentUntilStartThresholdThenFadesIn) {
  Ring r(host_config());
  // 250 ms at 65,536 Hz is 16,384 buffered frames; the read position starts
  // at half - 1 = 15, so one frame short of the threshold is 16,384 + 14.
  r.push_constant(16384, 16384 + 14);
  for (int16_t v : r.pull(512)) ASSERT_EQ(v, 0);
  EXPECT_EQ(r.s.started, 0);
  EXPECT_EQ(r.stats().bridge_underrun, 0u);  // waiting is not an underrun

  // This one frame brings the fill from 16,383 to exactly 16,384, so the test also fails if the
  // threshold is compared with > instead of >=.
  r.push_constant(16384, 1);
  std::vector<int16_t> out = r.pull(300);
  EXPECT_EQ(r.s.started, 1);
  // 3 ms at 48,000 Hz: the gain climbs by 1/144 per frame.
  for (int k = 0; k < 144; ++k) {
    // Frame 0 already has gain 1/144, a value near 114, and frame 143 is the first at full level.
    EXPECT_NEAR(out[k], 16384.0 * (k + 1) / 144.0, 2.0) << "frame " << k;
  }
  for (int k = 144; k < 300; ++k) EXPECT_NEAR(out[k], 16384, 1) << "frame " << k;
  // 512 silent frames plus 300 audible ones: frames_pulled includes those handed out while
  // waiting.
  EXPECT_EQ(r.stats().frames_pulled, 812u);
}

// Kind of each output frame, read from the statistics around one-frame pulls.
enum class Kind { kNormal, kStretch, kHeld };

// 16,400 pushed frames less the start position 15 leave 16,385 buffered, one over the threshold,
// so the first pull starts playback. That input lasts for roughly 16,385 / 1.365 = 12,000 output
// frames. The loop runs 3,840 frames (80 ms) longer for the stretch and about 1,000 more for the
// held tail.
TEST(AudioRing, GapIsStretchedThenHeldAndFadedThenResumes) {
  Ring r(host_config());
  const int kPeriod = 400;
  r.push(sawtooth(kPeriod, 16400));
  std::vector<Kind> kinds;
  std::vector<int16_t> out;
  for (int i = 0; i < 12000 + 3840 + 1000; ++i) {
    RabStats before = r.stats();
    out.push_back(r.pull(1)[0]);
    RabStats after = r.stats();
    // The stretch counter is looked at first, so a frame that raised both counters would be
    // classed as stretched.
    kinds.push_back(after.stretch_frames > before.stretch_frames     ? Kind::kStretch
                    : after.bridge_underrun > before.bridge_underrun ? Kind::kHeld
                                                                     : Kind::kNormal);
  }
  // normal frames, then one stretch episode of 3,840 frames, then held ones
  size_t first_stretch = 0;
  while (first_stretch < kinds.size() && kinds[first_stretch] == Kind::kNormal) ++first_stretch;
  ASSERT_LT(first_stretch + 3840, kinds.size());
  ASSERT_GT(first_stretch, 11000u);
  for (size_t i = first_stretch; i < first_stretch + 3840; ++i) {
    ASSERT_EQ(kinds[i], Kind::kStretch) << "frame " << i;
  }
  size_t first_held = first_stretch + 3840;
  for (size_t i = first_held; i < kinds.size(); ++i) ASSERT_EQ(kinds[i], Kind::kHeld) << i;
  RabStats st = r.stats();
  EXPECT_EQ(st.stretch_events, 1u);
  EXPECT_EQ(st.stretch_frames, 3840u);
  EXPECT_EQ(st.bridge_underrun, kinds.size() - first_held);
  EXPECT_DOUBLE_EQ(r.s.stretch_period, kPeriod);

  // The stretch is real signal, not silence.
  std::vector<int16_t> stretched(out.begin() + first_stretch, out.begin() + first_held);
  EXPECT_GT(host_test::peak(stretched, 1, 0), 8000);
  // The held value fades to silence over 144 frames and stays there.
  int held = out[first_held - 1];
  // The first held frame may reach 143/144 of the last stretched sample and the 144th must be 0,
  // each within 2 for rounding.
  for (size_t k = 0; k < 144; ++k) {
    double bound = std::abs(held) * (143.0 - static_cast<double>(k)) / 144.0 + 2.0;
    EXPECT_LE(std::abs(out[first_held + k]), bound) << "held frame " << k;
  }
  for (size_t i = first_held + 144; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;

  // Input returns: playback resumes at once (no new start threshold), fading in.
  r.push(sawtooth(kPeriod, 4000));
  std::vector<int16_t> back = r.pull(400);
  RabStats after = r.stats();
  EXPECT_EQ(after.bridge_underrun, st.bridge_underrun);
  EXPECT_EQ(after.stretch_events, 1u);
  for (int k = 0; k < 144; ++k) {
    // the sawtooth's edges ring up to about 12,000 through the filter
    EXPECT_LE(std::abs(back[k]), 12000.0 * (k + 1) / 144.0 + 2.0) << "frame " << k;
  }
  std::vector<int16_t> tail(back.begin() + 144, back.end());
  EXPECT_GT(host_test::peak(tail, 1, 0), 8000);
}

TEST(AudioRing, FloodingDropsTheOldestFrameEachPush) {
  RabConfig c;
  velantric::rab_config_defaults(&c);
  Ring r(c);
  // The write position ends at capacity + 500 and at most capacity - 1 frames stay buffered, which
  // puts the read position at 501. Having started at 15, it skipped 486 frames.
  r.push_constant(100, static_cast<int32_t>(r.s.capacity) + 500);
  EXPECT_DOUBLE_EQ(r.buffered(), static_cast<double>(r.s.capacity - 1));
  RabStats st = r.stats();
  // capacity - 1 frames fit beyond the start position half - 1
  EXPECT_EQ(st.overflow_drops, static_cast<uint64_t>(500 + 1 - (r.s.half - 1)));
  for (int i = 0; i < 3; ++i) {
    double read = r.s.read;
    r.push_constant(100, 1);
    EXPECT_EQ(r.stats().overflow_drops, st.overflow_drops + i + 1);
    EXPECT_DOUBLE_EQ(r.s.read, read + 1.0);
    EXPECT_DOUBLE_EQ(r.buffered(), static_cast<double>(r.s.capacity - 1));
  }
  // frames_pushed counts what was offered, including frames later dropped: capacity + 500, then
  // three single pushes.
  EXPECT_EQ(r.stats().frames_pushed, static_cast<uint64_t>(r.s.capacity + 503));
}

// Pulls `chunk` frames and tops the ring back up to `buffered` frames.
void pull_at_fill(Ring& r, double buffered, int chunk) {
  r.pull(chunk);
  // Aims the write position at the whole frame at or below read + buffered, so a top-up ends less
  // than one frame short. While the ring holds more than that, need is not positive and the fill
  // just drains.
  int32_t need =
      static_cast<int32_t>(std::floor(r.s.read + buffered) - static_cast<double>(r.s.write));
  if (need > 0) r.push_constant(1000, need);
}

TEST(AudioRing, RateControlSlewsTowardTheBoundAndDecaysInTheDeadBand) {
  RabConfig c = host_config();
  c.start_ms = 0.0;  // starts at the 60 ms target
  Ring r(c);
  const double frames_per_ms = 65.536;
  const double above = 160.0 * frames_per_ms;  // 100 ms above target
  // The fill is counted from the read position, so r.s.read is added to make the buffered amount,
  // not the write position, equal 160 ms.
  r.push_constant(1000, static_cast<int32_t>(above + r.s.read));
  double prev = 0.0;
  int pulls_to_bound = 0;
  for (int i = 0; i < 200; ++i) {
    pull_at_fill(r, above, 256);
    double corr = r.stats().corr;
    // The correction may climb by at most 9e-5 per pull and must not fall back while the fill
    // stays high; the tiny tolerances absorb floating-point error.
    ASSERT_GE(corr, prev - 1e-15) << "pull " << i;
    ASSERT_LE(corr - prev, 9e-5 + 1e-12) << "pull " << i;
    ASSERT_LE(corr, 0.005 + 1e-15);
    if (corr >= 0.005 - 1e-12 && pulls_to_bound == 0) pulls_to_bound = i + 1;
    prev = corr;
  }
  EXPECT_NEAR(r.stats().corr, 0.005, 1e-12);
  EXPECT_GE(pulls_to_bound, 56);  // 0.005 / 9e-5 rounded up
  EXPECT_NEAR(r.s.step, 1.005 * 65536.0 / 48000.0, 1e-12);

  // Inside target +-1 ms the error is 0: the correction decays to nothing.
  const double at_target = 60.0 * frames_per_ms - 0.5;
  // The first pulls of this loop push nothing, because about 6,550 surplus frames must drain at
  // roughly 351 per pull before the fill reaches the dead band.
  for (int i = 0; i < 3000; ++i) {
    pull_at_fill(r, at_target, 256);
    ASSERT_LE(r.stats().corr, prev + 1e-15) << "pull " << i;
    prev = r.stats().corr;
  }
  EXPECT_NEAR(r.stats().fill_ms, 60.0, 1.0);
  EXPECT_LT(std::abs(r.stats().corr), 1e-9);
}

TEST(AudioRing, PeriodSearchPrefersTheShortestOfEqualLags) {
  struct Case {
    const char* name;
    std::vector<int16_t> signal;
    double period;
  };
  // A 400-frame sawtooth matches itself equally at 400, 800, 1,200 and
  // 1,600 frames; a constant matches at every lag (shortest: 5 ms = 327).
  const std::vector<Case> cases = {
      {"sawtooth 400", sawtooth(400, 8000), 400.0},
      {"constant", std::vector<int16_t>(8000, 7000), 327.0},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    RabConfig c = host_config();
    c.start_ms = 0.0;
    Ring r(c);
    r.push(t.signal);
    // Nothing more is pushed, so the 8,000 frames run out after some 23 pulls and force a stretch.
    // The limit of 100 ends the loop if none comes, and the next check then fails.
    for (int i = 0; i < 100 && r.stats().stretch_events == 0; ++i) r.pull(256);
    ASSERT_EQ(r.stats().stretch_events, 1u);
    EXPECT_DOUBLE_EQ(r.s.stretch_period, t.period);
  }
}

TEST(AudioRing, SineKeepsItsFrequencyThroughConversion) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    Ring r(host_config(channels));
    // One game frame: 65,536 / 60 frames pushed, 48,000 / 60 pulled.
    uint64_t pushed = 0;
    std::vector<int16_t> last_second;
    for (int frame = 0; frame < 180; ++frame) {
      // 65,536 / 60 is not whole, so the difference of two truncated products gives 1,092 or 1,093
      // frames. The rounding does not build up: 180 game frames add up to exactly 196,608, three
      // seconds.
      int32_t n = static_cast<int32_t>((frame + 1) * 65536 / 60 - frame * 65536 / 60);
      r.push(sine(1000.0, 65536.0, 8000, n, channels, pushed));
      pushed += static_cast<uint64_t>(n);
      std::vector<int16_t> out = r.pull(800);
      // Game frames 120 to 179 give 60 * 800 = 48,000 output frames, one second taken well after
      // the start threshold and the fade-in.
      if (frame >= 120) last_second.insert(last_second.end(), out.begin(), out.end());
    }
    EXPECT_EQ(r.stats().stretch_events, 0u);
    EXPECT_EQ(r.stats().bridge_underrun, 0u);
    for (int ch = 0; ch < channels; ++ch) {
      // The fill starts far above the 60 ms target, so rate control may read up to 0.5 % fast.
      // That moves 1,000 Hz to 1,005 Hz, which the tolerance of 6 has to admit.
      EXPECT_NEAR(host_test::zero_crossing_hz(last_second, channels, ch, 48000.0), 1000.0, 6.0);
      EXPECT_NEAR(host_test::peak(last_second, channels, ch), 8000, 80);
    }
  }
}

}  // namespace
