// The self-check that compares the hardware FIFO stream with the canonical
// mix, the verifier's decisions, and the whole loop: a shadow rendering a
// driver whose notes come and go while the test plays a FIFO stream that
// either follows the same notes or not.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "driver_world.h"

namespace shadow_test {
namespace {

constexpr uint32_t kJudgeEvery = 64 * 1024;

// Runs one window of samples through a self-check; true when judged.
template <class Signal>
bool window(gba::ShadowSelfCheck& check, uint64_t& n, Signal signal, float& e, float& f) {
  bool judged = false;
  for (uint32_t i = 0; i < kJudgeEvery; ++i, ++n) {
    float a, b, c, d;
    signal(n, a, b, c, d);
    const bool j = check.push(a, b, c, d, e, f);
    EXPECT_TRUE(!j || i == kJudgeEvery - 1) << "judged early at " << i;
    judged = judged || j;
  }
  return judged;
}

// Irregular note pattern: on for some blocks of 1024 samples, off for others.
bool note_on_at(uint64_t n) {
  static const int lengths[] = {3, 2, 7, 4, 1, 5, 2, 2, 6, 3, 1, 1, 4, 8, 2, 3};
  uint64_t block = n / 1024, k = 0;
  for (;;) {
    const uint64_t len = static_cast<uint64_t>(lengths[k % 16]);
    if (block < len) return k % 2 == 0;
    block -= len;
    ++k;
  }
}

float tone(uint64_t n) {
  return (n / 8) % 2 ? 0.4f : -0.4f;
}

TEST(SelfCheck, MeasuresShapeAndLevel) {
  struct Case {
    const char* name;
    std::function<void(uint64_t, float&, float&, float&, float&)> signal;
    float e_min, e_max, f_min, f_max;
  };
  const Case cases[] = {
      {"canonical follows the FIFO",
       [](uint64_t n, float& a, float& b, float& c, float& d) {
         a = b = c = d = note_on_at(n) ? tone(n) : 0.0f;
       },
       0.999f, 1.001f, 0.999f, 1.001f},
      {"canonical leads the FIFO by 2048 samples (within the lag search)",
       [](uint64_t n, float& a, float& b, float& c, float& d) {
         a = b = (n >= 2048 && note_on_at(n - 2048)) ? tone(n) : 0.0f;
         c = d = note_on_at(n) ? tone(n) : 0.0f;
       },
       0.95f, 1.001f, 0.9f, 1.1f},
      {"canonical at half the level",
       [](uint64_t n, float& a, float& b, float& c, float& d) {
         a = b = note_on_at(n) ? tone(n) : 0.0f;
         c = d = a / 2;
       },
       0.999f, 1.001f, 0.499f, 0.501f},
      {"canonical plays the other notes",
       [](uint64_t n, float& a, float& b, float& c, float& d) {
         a = b = note_on_at(n) ? tone(n) : 0.0f;
         c = d = note_on_at(n) ? 0.0f : tone(n);
       },
       -1.0f, 0.3f, 0.5f, 2.0f},
  };
  for (const Case& c : cases) {
    gba::ShadowSelfCheck check;
    uint64_t n = 0;
    float e = -9, f = -9;
    ASSERT_TRUE(window(check, n, c.signal, e, f)) << c.name;
    EXPECT_GE(e, c.e_min) << c.name;
    EXPECT_LE(e, c.e_max) << c.name;
    EXPECT_GE(f, c.f_min) << c.name;
    EXPECT_LE(f, c.f_max) << c.name;
  }
}

TEST(SelfCheck, SilentHardwareAndFlatLevels) {
  // Silent FIFOs: no judgement.
  gba::ShadowSelfCheck quiet;
  uint64_t n = 0;
  float e = -9, f = -9;
  EXPECT_FALSE(window(
      quiet, n,
      [](uint64_t, float& a, float& b, float& c, float& d) {
        a = b = 0.001f;
        c = d = 0.5f;
      },
      e, f));
  EXPECT_EQ(e, -9);

  // A steady FIFO level against a silent canonical mix: the first window
  // still sees the levels rise, the canonical side is flat, so no lag has a
  // usable pair (correlation 0); once the levels have settled the hardware
  // side is flat too, which counts as full agreement in shape.
  auto steady = [](uint64_t, float& a, float& b, float& c, float& d) {
    a = b = 0.5f;
    c = d = 0.0f;
  };
  gba::ShadowSelfCheck check;
  ASSERT_TRUE(window(check, n, steady, e, f));
  EXPECT_EQ(e, 0.0f);
  EXPECT_EQ(f, 0.0f);
  ASSERT_TRUE(window(check, n, steady, e, f));
  EXPECT_EQ(e, 1.0f);
  EXPECT_EQ(f, 0.0f);
}

// Verdict sequences fed straight into the decision.
TEST(Verifier, Decisions) {
  struct Step {
    float e, f;
    int verdict;
    bool live;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint32_t required_run;
    uint64_t pauses;
  };
  const Case cases[] = {
      {"first agreement goes live", {{0.9f, 1.0f, 1, true}}, 1, 0},
      {"level out of range disagrees", {{0.6f, 1.7f, 2, false}, {0.6f, 0.5f, 2, false}}, 1, 0},
      {"three disagreements pause",
       {{0.9f, 1.0f, 1, true},
        {0.3f, 1.0f, 2, true},
        {0.3f, 1.0f, 2, true},
        {0.3f, 1.0f, 2, false}},
       2,
       1},
      {"an agreement in between forgives one",
       {{0.9f, 1.0f, 1, true},
        {0.3f, 1.0f, 2, true},
        {0.9f, 1.0f, 1, true},
        {0.3f, 1.0f, 2, true},
        {0.3f, 1.0f, 2, true}},
       1,
       0},
      {"after a pause two agreements in a row are needed",
       {{0.9f, 1.0f, 1, true},
        {0.1f, 1.0f, 2, true},
        {0.1f, 1.0f, 2, true},
        {0.1f, 1.0f, 2, false},
        {0.9f, 1.0f, 1, false},
        {0.1f, 1.0f, 2, false},
        {0.9f, 1.0f, 1, false},
        {0.9f, 1.0f, 1, true}},
       2,
       1},
  };
  for (const Case& c : cases) {
    gba::ShadowVerifier v;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(v.judge_measurement(s.e, s.f), s.verdict) << c.name << " step " << i;
      EXPECT_EQ(v.live(), s.live) << c.name << " step " << i;
    }
    EXPECT_EQ(v.required_run(), c.required_run) << c.name;
    EXPECT_EQ(v.pauses(), c.pauses) << c.name;
    EXPECT_EQ(v.has_message(), c.pauses > 0) << c.name;
  }
}

TEST(Verifier, PauseMessageAndRequiredRunGrowth) {
  gba::ShadowVerifier v;
  v.judge_measurement(0.9f, 1.0f);
  v.judge_measurement(0.3f, 1.2f);
  v.judge_measurement(0.3f, 1.2f);
  v.judge_measurement(0.31f, 1.24f);
  EXPECT_EQ(v.take_message(),
            "shadow/canon correlation 0.31, level ratio 1.24 (driver variant or unsupported "
            "feature)");
  EXPECT_FALSE(v.has_message());
  for (int k = 0; k < 6; ++k) v.pause("again");
  EXPECT_EQ(v.required_run(), 16u);
  EXPECT_EQ(v.pauses(), 7u);
}

TEST(Verifier, LowCorrelationFlag) {
  const struct {
    float e, f;
    bool low;
  } cases[] = {{0.3f, 1.0f, true}, {0.3f, 2.0f, false}, {0.8f, 1.0f, false}, {0.49f, 0.55f, true}};
  for (const auto& c : cases) {
    gba::ShadowVerifier v;
    v.judge_measurement(c.e, c.f);
    EXPECT_EQ(v.low_correlation(), c.low) << c.e << " " << c.f;
  }
}

TEST(Verifier, CalibrationLearnsASteadyGainDifference) {
  gba::ShadowVerifier v;
  EXPECT_EQ(v.judge_measurement(0.8f, 1.30f), 0);
  EXPECT_EQ(v.judge_measurement(0.75f, 1.31f), 0);
  EXPECT_FALSE(v.calibrated());
  EXPECT_EQ(v.judge_measurement(0.7f, 1.29f), 0);
  EXPECT_TRUE(v.calibrated());
  EXPECT_NEAR(v.output_gain(), 1.0f / 1.30f, 1e-6);
  EXPECT_FALSE(v.live());
  // Calibrated: the same measurement is now judged (and agrees).
  EXPECT_EQ(v.judge_measurement(0.8f, 1.30f), 1);
  EXPECT_TRUE(v.live());

  // Correlation too low, or ratio close to 1 or absurd: no calibration.
  gba::ShadowVerifier w;
  EXPECT_EQ(w.judge_measurement(0.69f, 1.30f), 1);
  EXPECT_EQ(w.judge_measurement(0.9f, 1.10f), 1);
  EXPECT_EQ(w.judge_measurement(0.9f, 6.0f), 2);
  EXPECT_FALSE(w.calibrated());
}

TEST(Verifier, CalibrationGivesUpAfterSixScatteredRatios) {
  gba::ShadowVerifier v;
  const float ratios[] = {1.3f, 2.0f, 1.3f, 3.0f, 1.3f, 4.0f};
  for (float f : ratios) EXPECT_EQ(v.judge_measurement(0.9f, f), 0) << f;
  EXPECT_FALSE(v.calibrated());
  EXPECT_EQ(v.output_gain(), 1.0f);
  // Now a ratio of 1.3 is judged as it stands.
  EXPECT_EQ(v.judge_measurement(0.9f, 1.3f), 1);
  EXPECT_TRUE(v.live());
}

TEST(Verifier, CalibrationClampsTheGain) {
  gba::ShadowVerifier v;
  for (int k = 0; k < 3; ++k) v.judge_measurement(0.9f, 0.2f);
  EXPECT_TRUE(v.calibrated());
  EXPECT_EQ(v.output_gain(), 4.0f);
}

// The whole loop. The driver's channel 0 plays a note during the frames
// where `pattern` is on; the test's FIFO stream plays what the hardware
// would: the canonical value quantised to a byte during the same frames
// (agreeing) or during the other frames (disagreeing).
struct Loop {
  static constexpr uint32_t kFrame = 1097;
  World w;
  gba::Mp2kShadow s;
  uint64_t n = 0;
  std::vector<std::string> messages;
  int8_t level = 0;

  Loop() {
    w.sound_info(13379, 224, 15);
    w.wave(0x08001000, 64, 0, true, std::vector<uint8_t>(64, 64));  // x = 0.5
    s.init({{0, 0x03001235}});
    // Canonical value of the held note: 0.5 x the full-attack gain.
    const float gain = static_cast<float>(255 * 255 >> 8) / 256.0f;
    level = static_cast<int8_t>(std::lround(0.5f * gain * 128));
  }

  static bool pattern(uint64_t frame) { return note_on_at(frame * 1024); }

  // Runs `frames` frames; the FIFO plays the pattern, inverted if asked.
  void run(uint64_t frames, bool inverted) {
    for (uint64_t f = 0; f < frames; ++f) {
      const uint64_t frame = n / kFrame;
      const bool on = pattern(frame);
      const bool was_on = frame > 0 && pattern(frame - 1);
      Channel c{.status = static_cast<uint8_t>(on ? (was_on ? 0x01 : 0x80) : 0x00),
                .env = 255,
                .freq = 65536,
                .wave = 0x08001000};
      w.channel(0, c);
      s.frame_hook(w.view(), n, 0x03001235);
      const int8_t fifo = (on != inverted) ? level : 0;
      for (uint32_t k = 0; k < kFrame; ++k, ++n) {
        float l, r;
        std::string m;
        s.render(w.view(), fifo, fifo, l, r, m);
        if (!m.empty()) messages.push_back(m);
      }
    }
  }
};

TEST(ShadowLoop, GoesLiveWhenTheFifoAgreesAndPausesWhenItStops) {
  Loop loop;
  const uint64_t window_frames = (kJudgeEvery + Loop::kFrame - 1) / Loop::kFrame;
  loop.run(window_frames, false);
  ASSERT_TRUE(loop.s.sound_info_seen());
  EXPECT_TRUE(loop.s.live());
  EXPECT_GE(loop.s.verifier().last_correlation(), 0.9f);
  EXPECT_NEAR(loop.s.verifier().last_ratio(), 1.0f, 0.05f);
  EXPECT_TRUE(loop.messages.empty());

  // The hardware now plays something else: three disagreeing windows take
  // the shadow off the air, and render hands over the message once.
  loop.run(3 * window_frames + 1, true);
  EXPECT_FALSE(loop.s.live());
  ASSERT_EQ(loop.messages.size(), 1u);
  EXPECT_EQ(loop.messages[0].rfind("shadow/canon correlation ", 0), 0u) << loop.messages[0];
  EXPECT_EQ(loop.s.verifier().required_run(), 2u);
}

TEST(ShadowLoop, NeverGoesLiveAgainstADifferentStream) {
  Loop loop;
  const uint64_t window_frames = (kJudgeEvery + Loop::kFrame - 1) / Loop::kFrame;
  loop.run(window_frames, true);
  EXPECT_FALSE(loop.s.live());
  EXPECT_LT(loop.s.verifier().last_correlation(), 0.5f);
  EXPECT_TRUE(loop.s.verifier().low_correlation());
  EXPECT_FALSE(loop.s.alignment_mode());

  // A second shape mismatch at the right level while off the air makes the
  // shadow start notes where the driver's count says instead of at 0.
  loop.run(window_frames, true);
  EXPECT_TRUE(loop.s.alignment_mode());
  gba::Mp2kShadow::Voice v;
  ASSERT_TRUE(loop.s.note_on(v, loop.w.view(), 0, 30, 0x08001000));
  EXPECT_EQ(v.position, 30.0);
  ASSERT_TRUE(loop.s.note_on(v, loop.w.view(), 0, 100, 0x08001000));
  EXPECT_EQ(v.position, 64.0);
  loop.run(2 * window_frames, true);
  EXPECT_FALSE(loop.s.alignment_mode());
  EXPECT_FALSE(loop.s.live());
  EXPECT_TRUE(loop.messages.empty());
}

}  // namespace
}  // namespace shadow_test
