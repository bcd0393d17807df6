// The sound cartridge run in process on the real machine (bus, picture unit,
// device scheduler, the open BIOS) with every instruction interpreted. The
// mixed output is drained frame by frame; in each step the fundamental of the
// one source playing is found from the period of the output signal.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cart_machine.h"
#include "guest_paths.h"
#include "kit_record.h"

namespace {

constexpr int kStepFrames = 16;

struct Capture {
  std::vector<std::vector<int16_t>> frames;  // drained samples per frame
  uint32_t rate_hz = 0;
  velantric::guestkit::KitRecord record;
};

// Runs the cartridge for `frame_count` frames from the BIOS reset vector.
Capture run_sound_cart(int frame_count) {
  Capture capture;
  carts_test::CartMachine machine("sound");
  if (!machine.ok()) return capture;
  gba::GbaBus& bus = machine.bus();

  std::vector<int16_t> block(8192);
  std::vector<int16_t> current;
  uint64_t frame = machine.frame();
  const uint64_t end = frame + static_cast<uint64_t>(frame_count);
  while (machine.frame() < end) {
    machine.step();
    for (;;) {
      uint32_t rate = 0;
      const size_t n = bus.audio.drain_sample_block(block.data(), block.size(), rate);
      if (n == 0) break;
      capture.rate_hz = rate;
      current.insert(current.end(), block.begin(), block.begin() + static_cast<long>(n));
    }
    if (machine.frame() != frame) {
      capture.frames.push_back(std::move(current));
      current.clear();
      frame = machine.frame();
    }
  }
  capture.record = velantric::guestkit::read_kit_record(bus.iwram, 32);
  return capture;
}

// The period in samples with the strongest normalised autocorrelation
// between `min_lag` and `max_lag`, refined to a fraction by the first lag
// multiple that still correlates (so a period of 64.0 and one of 63.7 differ).
double dominant_frequency(const std::vector<int16_t>& samples, double rate_hz) {
  const size_t n = samples.size();
  double mean = 0;
  for (int16_t s : samples) mean += s;
  mean /= static_cast<double>(n);
  std::vector<double> x(n);
  double energy = 0;
  for (size_t i = 0; i < n; ++i) {
    x[i] = samples[i] - mean;
    energy += x[i] * x[i];
  }
  if (energy == 0) return 0;
  auto correlation = [&](size_t lag) {
    double sum = 0;
    for (size_t i = 0; i + lag < n; ++i) sum += x[i] * x[i + lag];
    return sum / energy * static_cast<double>(n) / static_cast<double>(n - lag);
  };
  // The first lag past the first trough where the correlation peaks above 0.5.
  const size_t max_lag = n / 4;
  size_t lag = 1;
  while (lag < max_lag && correlation(lag) > 0) ++lag;
  size_t best = 0;
  double best_value = 0.5;
  for (; lag < max_lag; ++lag) {
    const double c = correlation(lag);
    if (c > best_value) {
      best_value = c;
      best = lag;
    } else if (best != 0 && c < best_value - 0.3) {
      break;
    }
  }
  if (best == 0) return 0;
  // Average over several periods: the k-th multiple near k * best.
  const int multiples = static_cast<int>(max_lag / best);
  const size_t far = best * static_cast<size_t>(multiples);
  size_t peak = far;
  double peak_value = correlation(far);
  for (size_t l = far > best / 2 ? far - best / 2 : 1; l < far + best / 2 && l < n / 2; ++l) {
    const double c = correlation(l);
    if (c > peak_value) {
      peak_value = c;
      peak = l;
    }
  }
  return rate_hz * multiples / static_cast<double>(peak);
}

TEST(SoundCart, EachSourcePlaysItsFundamental) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const Capture capture = run_sound_cart(6 * kStepFrames + 4);
  ASSERT_FALSE(capture.frames.empty()) << "the machine did not run";
  EXPECT_TRUE(capture.record.passed()) << capture.record.describe();
  ASSERT_GT(capture.rate_hz, 0u);

  struct Source {
    const char* name;
    int step;
    double hz;
  };
  const Source kSources[] = {
      {"square channel 1", 1, 131072.0 / 512},
      {"square channel 2", 2, 131072.0 / 384},
      {"wave channel 3", 3, 2097152.0 / 32 / 128},
      {"noise channel 4", 4, 524288.0 / 32 / 127},
      {"FIFO A", 5, 16384.0 / 40},
  };
  auto window = [&](int step) {
    std::vector<int16_t> samples;
    for (int f = step * kStepFrames + 4; f < step * kStepFrames + 14; ++f) {
      if (f < static_cast<int>(capture.frames.size())) {
        samples.insert(samples.end(), capture.frames[f].begin(), capture.frames[f].end());
      }
    }
    return samples;
  };
  // Step 0 is silence: the output holds still.
  const std::vector<int16_t> quiet = window(0);
  ASSERT_FALSE(quiet.empty());
  EXPECT_EQ(dominant_frequency(quiet, capture.rate_hz), 0.0);
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    const std::vector<int16_t> samples = window(s.step);
    ASSERT_GT(samples.size(), 1000u);
    const double hz = dominant_frequency(samples, capture.rate_hz);
    EXPECT_NEAR(hz, s.hz, s.hz * 0.01) << "at " << capture.rate_hz << " Hz output";
  }
}

}  // namespace
