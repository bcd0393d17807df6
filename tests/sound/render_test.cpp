// One second of sound rendered headless: the channels are configured through
// register writes as a cartridge would, timer 0 and sound DMA feed FIFO A,
// the samples are drained frame by frame, and the fundamental frequency of
// each channel is found in the spectrum of what was drained.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

#include "sound_rig.h"

namespace sound_test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kSecond = 16777216;

// Magnitude spectrum of a power-of-two length signal (Hann window).
std::vector<double> spectrum(const std::vector<int16_t>& samples, size_t n) {
  std::vector<std::complex<double>> x(n);
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / (n - 1));
    x[i] = w * samples[i];
  }
  for (size_t i = 1, j = 0; i < n; ++i) {  // bit reversal
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> wl = std::polar(1.0, -2 * kPi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
  std::vector<double> mag(n / 2);
  for (size_t i = 0; i < n / 2; ++i) mag[i] = std::abs(x[i]);
  return mag;
}

// Peak position refined between bins (parabolic fit on log magnitudes).
double refine(const std::vector<double>& mag, size_t k) {
  const double a = std::log(mag[k - 1] + 1e-9), b = std::log(mag[k] + 1e-9),
               c = std::log(mag[k + 1] + 1e-9);
  const double d = a - 2 * b + c;
  return static_cast<double>(k) + (d == 0 ? 0.0 : 0.5 * (a - c) / d);
}

bool local_peak(const std::vector<double>& mag, size_t k) {
  return mag[k] >= mag[k - 1] && mag[k] >= mag[k + 1];
}

// The fundamental: the lowest spectral peak (above 20 Hz) that reaches a
// third of the strongest one.
double fundamental_hz(const std::vector<int16_t>& samples, uint32_t rate) {
  const size_t n = 32768;
  const std::vector<double> mag = spectrum(samples, n);
  const double bin_hz = static_cast<double>(rate) / n;
  const size_t low = static_cast<size_t>(20 / bin_hz) + 1;
  double top = 0;
  for (size_t k = low; k + 1 < mag.size(); ++k) top = std::max(top, mag[k]);
  for (size_t k = low; k + 1 < mag.size(); ++k)
    if (mag[k] >= top / 3 && local_peak(mag, k)) return refine(mag, k) * bin_hz;
  return 0;
}

// Renders one second and returns the drained mono samples (all checked to be
// at the rate SOUNDBIAS selects).
std::vector<int16_t> render_second(SoundRig& rig, uint32_t rate) {
  rig.run(kSecond);
  rig.drain();
  // The power-on event ran at the reset resolution (32,768 Hz) before the
  // cartridge chose its own.
  for (size_t i = 0; i < rig.rates.size(); ++i) {
    if (i > 0 || rig.rates[i] != 32768) {
      EXPECT_EQ(rig.rates[i], rate) << "block " << i;
    }
  }
  EXPECT_EQ(rig.mono.size(), rate + 2);  // + the power-on event
  return rig.mono;
}

// Cartridge set-up shared by all renders: sound on, full master volume.
void sound_on(SoundRig& rig, uint16_t soundcnt_l, uint16_t soundcnt_h) {
  rig.w16(0x84, 0x0080);
  rig.w16(0x80, soundcnt_l);
  rig.w16(0x82, soundcnt_h);
}

void tone1(SoundRig& rig, int volume) {  // 50 % duty, 131072 / (2048 - 1750) Hz
  rig.w16(0x60, 0x0008);                 // sweep off
  rig.w16(0x62, static_cast<uint16_t>(0x0080 | (volume << 12)));
  rig.w16(0x64, 0x8000 | 1750);
}
void tone2(SoundRig& rig, int volume) {  // 25 % duty, 131072 / (2048 - 1899) Hz
  rig.w16(0x68, static_cast<uint16_t>(0x0040 | (volume << 12)));
  rig.w16(0x6C, 0x8000 | 1899);
}
void wave3(SoundRig& rig, uint8_t volume_bits) {  // sine table, 65536 / (2048 - 1800) Hz
  rig.w16(0x70, 0x0040);
  for (uint32_t i = 0; i < 16; ++i) {
    const auto nib = [](uint32_t k) {
      return static_cast<uint8_t>(std::lround(7.5 + 7.5 * std::sin(2 * kPi * k / 32.0)));
    };
    rig.w8(0x90 + i, static_cast<uint8_t>((nib(2 * i) << 4) | nib(2 * i + 1)));
  }
  rig.w16(0x70, 0x0080);
  rig.w16(0x72, static_cast<uint16_t>(volume_bits << 8));
  rig.w16(0x74, 0x8000 | 1800);
}
void noise4(SoundRig& rig, int volume) {  // 7-bit, one step per 512 cycles: 32768 / 127 Hz
  rig.w16(0x78, static_cast<uint16_t>(volume << 12));
  rig.w16(0x7C, 0x8000 | 0x0039);  // r = 1, 7-bit, s = 3
}
// FIFO A on timer 0 at 16,384 Hz, fed by DMA with a sine of 50 samples per
// cycle: 327.68 Hz.
void fifo_a(SoundRig& rig, double amplitude) {
  auto phase = std::make_shared<int>(0);
  rig.fifo_source[0] = [phase, amplitude] {
    const int i = (*phase)++ % 50;
    return static_cast<int8_t>(std::lround(amplitude * std::sin(2 * kPi * i / 50.0)));
  };
  rig.fifo_timer_of[0] = 0;
  rig.dma_refill(0);
  rig.dma_refill(0);
  rig.start_timer(0, 1024);  // timer 0 reload 0xFC00, prescaler 1
}

constexpr double kTone1Hz = 131072.0 / (2048 - 1750);
constexpr double kTone2Hz = 131072.0 / (2048 - 1899);
constexpr double kWaveHz = 65536.0 / (2048 - 1800);
constexpr double kNoiseHz = 32768.0 / 127;
constexpr double kFifoHz = 16384.0 / 50;

struct RenderCase {
  const char* name;
  uint16_t soundcnt_l, soundcnt_h;
  void (*start)(SoundRig&);
  double hz;
};

TEST(SoundRender, OneSecondPerChannelHasTheExpectedFundamental) {
  const RenderCase cases[] = {
      {"tone 1", 0x1177, 0x0002, [](SoundRig& r) { tone1(r, 15); }, kTone1Hz},
      {"tone 2", 0x2277, 0x0002, [](SoundRig& r) { tone2(r, 15); }, kTone2Hz},
      {"wave", 0x4477, 0x0002, [](SoundRig& r) { wave3(r, 0x20); }, kWaveHz},
      {"noise", 0x8877, 0x0002, [](SoundRig& r) { noise4(r, 15); }, kNoiseHz},
      {"FIFO A", 0x0077, 0x0B07, [](SoundRig& r) { fifo_a(r, 100); }, kFifoHz},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    SoundRig rig;
    sound_on(rig, c.soundcnt_l, c.soundcnt_h);
    c.start(rig);
    const std::vector<int16_t> out = render_second(rig, 32768);
    ASSERT_GE(out.size(), 32768u);
    EXPECT_NEAR(fundamental_hz(out, 32768), c.hz, 0.5);
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    EXPECT_GT(*hi - *lo, 4000) << "too quiet";
  }
}

// All five sources at once at 65,536 Hz: each fundamental stands out as a
// peak of the mixed spectrum.
TEST(SoundRender, OneSecondOfAllChannelsTogether) {
  SoundRig rig;
  rig.w16(0x88, 0x4200);  // 65,536 Hz
  sound_on(rig, 0xFF77, 0x0B02);
  tone1(rig, 4);
  tone2(rig, 4);
  wave3(rig, 0x40);  // 50 %
  noise4(rig, 4);
  fifo_a(rig, 60);
  const std::vector<int16_t> out = render_second(rig, 65536);
  ASSERT_GE(out.size(), 65536u);
  const std::vector<double> mag = spectrum(out, 65536);
  const double bin_hz = 1.0;
  std::vector<double> sorted(mag.begin() + 10, mag.end());
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  for (double hz : {kTone1Hz, kTone2Hz, kWaveHz, kNoiseHz, kFifoHz}) {
    SCOPED_TRACE(testing::Message() << hz << " Hz");
    const size_t k = static_cast<size_t>(std::lround(hz / bin_hz));
    size_t best = k;
    for (size_t j = k - 1; j <= k + 1; ++j)
      if (mag[j] > mag[best]) best = j;
    EXPECT_TRUE(local_peak(mag, best));
    EXPECT_NEAR(refine(mag, best) * bin_hz, hz, 1.0);
    EXPECT_GT(mag[best], 30 * median);
  }
}

}  // namespace
}  // namespace sound_test
