// The voice resampler: how mixAll advances the game's voice records (the
// end of a one-shot, loops, ping-pong turns, muted and skipped voices, ramp
// voices), the silent advance against a step-by-step reference, and the
// values it mixes with each interpolation kind and from replacements.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "hd_audio_fixture.h"
#include "runtime/memory_access.h"

namespace {

using hd_test::kFlat;
using hd_test::kSlope;
using vask::Voice;

// The gain of volume 64: a sample value of 72 is mixed as 72 * 64 / 16384 = 0.28125.
constexpr float kGain64 = 64.0f / 16384.0f;

// Frames of the left mix from 0 that are not silent.
uint32_t audibleFrames() {
  // A frame counts as silent at exactly 0.0, so the voices measured here must not pass through the
  // value 0 while they play.
  uint32_t frames = 0;
  while (frames < vask::kMixFrames && vask::g_mixL[frames] != 0.0f) ++frames;
  for (uint32_t i = frames; i < vask::kMixFrames; ++i) {
    if (vask::g_mixL[i] != 0.0f) return 0xFFFFFFFF;  // a gap: not one run
  }
  return frames;
}

// A machine with the test cartridge and the mixer active; replacement
// samples 0..7 for the 8-byte sample at kFlat on request (the value mixed is
// then the index played).
class VaskResampler : public ::testing::Test {
 protected:
  // Value and index agree in this ramp, and interpolating along a straight line keeps them equal,
  // so a mixed value divided by the gain tells which position was read.
  void loadReplacement() {
    std::vector<float> samples;
    for (int i = 0; i < 8; ++i) samples.push_back(static_cast<float>(i));
    const hd_test::fs::path pack = hd_test::packFolder(dir_.path(), "voices");
    hd_test::writeFile(pack / "ramp.wav", hd_test::floatWav(samples));
    // The temporary stream closes at the end of this statement, so the manifest is complete on
    // disk before the loader reads it.
    std::ofstream(pack / "manifest.txt") << "8000100 8 ramp.wav\n";
    ::testing::internal::CaptureStderr();
    vask::samplePacksLoadBeside(dir_.path());
    ::testing::internal::GetCapturedStderr();
  }
  TempDir dir_;
  hd_test::MixerState state_;
};

// Runs one voice through the whole mixer and copies the changed record back. The control word is
// written on every call, so a muted case does not carry over into the next one.
void runOne(Voice& v, uint32_t count, uint32_t control = 0) {
  bus_write_u32(vask::kMixControlWord, control);
  Voice voices[vask::kVoiceCount] = {};
  // The other slots stay zeroed, with the state 0 that a finished one-shot also has, so this voice
  // alone reaches the mix.
  voices[3] = v;
  vask::mixAll(voices, count);
  v = voices[3];
}

struct AdvanceCase {
  const char* name;
  Voice voice;
  uint32_t count;
  uint32_t control;
  std::function<void(Voice&)> expect;  // the record's change
  uint32_t audible;                    // frames mixed from the start of the batch
};

TEST_F(VaskResampler, MixAllAdvancesVoicesAsTheGameDoes) {
  // Step 0x18000 is 1.5 samples: 16 * 1.5 = 24, and the silent advance adds one more, giving
  // position 25. The odd fraction shows that it is left untouched.
  Voice muted = hd_test::voice(kFlat, kFlat + 0x80, kFlat, 0, 0, 0x18000);
  muted.fraction = 0x1234;
  // Volume 0 leads to the silent advance, where a loop of length 0 has nothing to wrap by and the
  // record stays as it is.
  Voice silentLoop = hd_test::voice(kFlat, kFlat + 0x80, kFlat + 3, 1, 0);
  silentLoop.volume = 0;
  Voice skipped = hd_test::voice(kFlat, kFlat + 0x80, kFlat);
  skipped.interpolate = 1;
  skipped.selector = 4;
  Voice ramp = hd_test::voice(kFlat, kFlat + 0x80, kFlat);
  ramp.selector = 7;
  ramp.ramp = 10;
  ramp.loopStart = uint32_t{16} << 16;  // level 0, slope 1.0
  // Each game sample fills four output frames, and positions move in groups of four samples. The
  // one-shot plays its 10 samples (40 frames) but its position ends at 12. The forward loop runs
  // from 12 to 28 and wraps by 8 twice, back to 12, so its record looks unchanged. The ping-pong
  // voice at 12 goes four samples to the end and four back, so just its direction differs. Count 6
  // is cut to 4, hence 24 frames.
  const AdvanceCase cases[] = {
      {"one-shot ending inside the batch", hd_test::voice(kFlat, kFlat + 10, kFlat), 16, 0,
       [](Voice& v) { v.position = kFlat + 12, v.state = 0; }, 40},
      {"forward loop crossing its end twice", hd_test::voice(kFlat, kFlat + 16, kFlat + 12, 1, 8),
       16, 0, [](Voice&) {}, 64},
      {"ping-pong turning at the end", hd_test::voice(kFlat, kFlat + 16, kFlat + 12, 2, 12), 8, 0,
       [](Voice& v) { v.step = -0x10000; }, 32},
      {"ping-pong turning at the loop start",
       hd_test::voice(kFlat, kFlat + 16, kFlat + 6, 2, 12, -0x10000), 8, 0,
       [](Voice& v) { v.step = 0x10000; }, 32},
      {"muted control word: advanced, not mixed", muted, 16, vask::kMixMuted,
       [](Voice& v) { v.position = kFlat + 25; }, 0},
      {"volume 0 on a loop without length", silentLoop, 16, 0, [](Voice&) {}, 0},
      {"interpolate + selector = 5", skipped, 16, 0, [](Voice&) {}, 0},
      {"count 6 advances by 4", hd_test::voice(kFlat, kFlat + 0x80, kFlat), 6, 0,
       [](Voice& v) { v.position = kFlat + 4; }, 24},
      {"ramp voice", ramp, 16, 0,
       [](Voice& v) {
         // The counter falls by whole groups, 10 to 6 to 2, and the level by then has risen for 8
         // samples at 16 each. The remaining 2 samples are still heard: 10 * 4 = 40 frames.
         v.ramp = 2;
         v.setRampLevel(8 * 16);
       },
       40},
  };
  vask::g_interp = vask::kInterpLinear;
  for (const AdvanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Voices add to the mix, so leftovers of the previous case would spoil the count of audible
    // frames.
    hd_test::clearMix();
    Voice v = c.voice;
    Voice expected = c.voice;
    c.expect(expected);
    runOne(v, c.count, c.control);
    // Comparing the whole record also catches changes to fields that the case does not mention.
    EXPECT_EQ(0, std::memcmp(&v, &expected, sizeof v))
        << "state " << int{v.state} << " position " << std::hex << v.position << " fraction "
        << v.fraction << " step " << v.step << " ramp " << std::dec << int{v.ramp};
    EXPECT_EQ(audibleFrames(), c.audible);
  }
}

// A forward loop without length and a ping-pong voice beyond both turning
// points make no progress at their boundary: mixed up to it, left as they
// were.
TEST_F(VaskResampler, DegenerateLoopsEnd) {
  // With length 0, wrapping at the end would not move the voice back, so the mixer has to stop by
  // itself instead of using up all 64 samples.
  Voice forward = hd_test::voice(kFlat, kFlat + 8, kFlat + 6, 1, 0);
  Voice stuck = hd_test::voice(kFlat, kFlat + 8, kFlat + 9, 2, 4);
  // At 9 the voice is already past its end at 8 and still below the loop start at 12, so turning
  // round in either direction brings it to no playable stretch.
  stuck.loopStart = kFlat + 12;  // both turning points behind the voice
  for (Voice* v : {&forward, &stuck}) {
    const Voice before = *v;
    runOne(*v, 64);
    EXPECT_EQ(v->step, before.step);
    EXPECT_EQ(v->state, 1);
  }
  EXPECT_EQ(forward.position, kFlat + 6 + 4);  // the samples before the end were played
  EXPECT_EQ(stuck.position, kFlat + 9);
}

// The silent advance, one loop length at a time.
void referenceAdvance(Voice& v, uint32_t count) {
  // Without this return the loops below would subtract 0 forever.
  if (v.loopMode != 0 && v.loopLength == 0) return;
  // The step is 16.16 fixed point. Its low 8 bits are dropped before multiplying, and the unsigned
  // product wraps instead of overflowing: 0x18000 with count 16 gives 0x180 * 16 = 0x1800, then 24
  // after the last shift.
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(v.step >> 8) * count) >> 8;
  // The extra 1 applies to every step, so even a step of 0 moves the voice by one sample.
  uint32_t p = v.position + static_cast<uint32_t>(d) + 1;
  uint32_t turns = 0;
  // A one-shot that reaches its end keeps its old position; just the state is cleared.
  if (v.loopMode == 0) {
    if (p >= v.end) {
      v.state = 0;
    } else {
      v.position = p;
    }
    return;
  }
  // Modes 1 and 3 both loop forward. Only the end is checked, so a negative step may carry the
  // position below the loop start without a wrap.
  if (v.loopMode != 2) {
    while (p >= v.end) p -= v.loopLength;
    v.position = p;
    return;
  }
  // Each loop length taken off or added stands for one turn, and only the turning point in the
  // direction of travel is checked.
  if (v.step >= 0) {
    while (p >= v.end) p -= v.loopLength, ++turns;
  } else {
    while (p < v.loopStart) p += v.loopLength, ++turns;
  }
  // An odd number of turns leaves the voice travelling the other way, so the position is mirrored
  // within the loop. With loop start 4, end 16 and p = 18, one turn gives 6 and the mirror 4 + 16
  // - 6 = 14, two before the end.
  if (turns % 2 != 0) {
    v.position = v.loopStart + v.end - p;
    v.step = -v.step;
  } else {
    v.position = p;
  }
}

TEST_F(VaskResampler, SilentAdvanceMatchesStepByStepReference) {
  // The fixed seed repeats the same cases on each run, so a reported case number can be
  // reproduced.
  std::mt19937 random(53);
  for (int n = 0; n < 4000; ++n) {
    const uint32_t start = 0x02001000;
    const uint32_t length = 1 + random() % 64;
    const uint32_t loop = 1 + random() % length;
    const uint8_t mode = static_cast<uint8_t>(random() % 4);
    // Steps run from -4.0 to just under 4.0 samples, so both directions are covered.
    const int32_t step = static_cast<int32_t>(random() % 0x80000) - 0x40000;
    // The position may start up to 199 samples past the end, which forces several wraps over a
    // short loop. One case in eight has loop length 0 to reach the early return.
    Voice v = hd_test::voice(start, start + length, start + random() % (length + 200), mode,
                             random() % 8 == 0 ? 0 : loop, step);
    v.loopStart = start + length - loop;
    v.fraction = static_cast<uint16_t>(random());
    const uint32_t count = 1 + random() % 64;
    Voice expected = v;
    referenceAdvance(expected, count);
    vask::silentAdvance(v, count);
    ASSERT_EQ(0, std::memcmp(&v, &expected, sizeof v)) << "case " << n;
  }
}

// A voice far past its end over a loop of a few bytes: billions of loop
// lengths, worked out at once.
TEST_F(VaskResampler, HugeStepOverTinyLoopFinishesAtOnce) {
  const uint32_t start = 0x02001000, end = start + 16;
  // The loop is one sample long, so wherever the voice lands, the only position left inside it is
  // end - 1.
  Voice forward = hd_test::voice(start, end, 0xF0000000, 1, 1, 0x7FFFFFFF);
  vask::silentAdvance(forward, 255);
  EXPECT_EQ(forward.position, end - 1);
  Voice pingPong = hd_test::voice(start, end, 0xF0000000, 2, 3, 0x7FFFFFFF);
  vask::silentAdvance(pingPong, 255);
  // The exact place depends on the number of turns. A mirrored position is loopStart + end - p,
  // which equals end when p is the loop start, so the upper bound is inclusive.
  EXPECT_GE(pingPong.position, end - 3);
  EXPECT_LE(pingPong.position, end);
}

struct MixCase {
  const char* name;
  int32_t interp;
  uint32_t sample;
  uint8_t interpolate;
  uint16_t fraction;
  // In 16.16 fixed point: 0x10000 moves one sample per game sample, which is 0.25 per output
  // frame.
  int32_t step;
  std::function<float(uint32_t)> value;  // the sample value at output frame i
};

TEST_F(VaskResampler, MixedValuesPerInterpolation) {
  auto flat = [](uint32_t) { return 72.0f; };
  // The slope's byte at kSlope + 10 is 110: value -18, one more per sample.
  auto slope = [](uint32_t i) { return -18.0f + i * 0.25f; };
  // The guest kind holds a value for four frames, hence the integer division i / 4, unless the
  // voice's own flag asks for interpolation. A fraction of 0x8000 starts half a sample in, at
  // -17.5, and a step of 0x8000 halves the rise to 0.125 per frame.
  const MixCase cases[] = {
      {"DC, guest", vask::kInterpGuest, kFlat, 0, 0, 0x10000, flat},
      {"DC, linear", vask::kInterpLinear, kFlat, 0, 0, 0x10000, flat},
      {"DC, cubic", vask::kInterpCubic, kFlat, 0, 0, 0x10000, flat},
      {"slope, guest holds each sample", vask::kInterpGuest, kSlope, 0, 0, 0x10000,
       [](uint32_t i) { return -18.0f + static_cast<float>(i / 4); }},
      {"slope, guest with the voice's interpolation", vask::kInterpGuest, kSlope, 1, 0, 0x10000,
       slope},
      {"slope, linear", vask::kInterpLinear, kSlope, 0, 0, 0x10000, slope},
      {"slope, cubic is exact on a straight line", vask::kInterpCubic, kSlope, 0, 0, 0x10000,
       slope},
      {"slope, half a sample in", vask::kInterpLinear, kSlope, 0, 0x8000, 0x10000,
       [](uint32_t i) { return -17.5f + i * 0.25f; }},
      {"slope, half speed", vask::kInterpCubic, kSlope, 0, 0, 0x8000,
       [](uint32_t i) { return -18.0f + i * 0.125f; }},
  };
  for (const MixCase& c : cases) {
    SCOPED_TRACE(c.name);
    hd_test::clearMix();
    vask::g_interp = c.interp;
    Voice v = hd_test::voice(c.sample, c.sample + 0x80, c.sample + 10, 0, 0, c.step);
    v.interpolate = c.interpolate;
    v.fraction = c.fraction;
    runOne(v, 8);
    for (uint32_t i = 0; i < 32; ++i) {
      // Eight game samples give the 32 frames checked. Both sides use the same gain, and 1e-5
      // allows an error of about 0.003 in the sample value.
      EXPECT_NEAR(vask::g_mixL[i], c.value(i) * kGain64, 1e-5) << "frame " << i;
      EXPECT_NEAR(vask::g_mixR[i], c.value(i) * kGain64, 1e-5) << "frame " << i;
    }
  }
}

TEST_F(VaskResampler, SelectorsRouteTheGains) {
  struct Routing {
    uint8_t selector;
    float left, right;  // gains
  };
  // With left volume 64 and right volume 32, selector 1 silences the right side, 3 silences the
  // left, and 4 sends the left volume to both. Selector 9 routes like 0.
  const Routing routings[] = {{0, 64, 32}, {1, 64, 0}, {3, 0, 32}, {4, 64, 64}, {9, 64, 32}};
  for (const Routing& r : routings) {
    SCOPED_TRACE(int{r.selector});
    hd_test::clearMix();
    Voice v = hd_test::voice(kFlat, kFlat + 0x80, kFlat);
    v.rightVolume = 32;
    v.selector = r.selector;
    runOne(v, 4);
    EXPECT_FLOAT_EQ(vask::g_mixL[5], 72.0f * r.left / 16384.0f);
    EXPECT_FLOAT_EQ(vask::g_mixR[5], 72.0f * r.right / 16384.0f);
  }
}

TEST_F(VaskResampler, RampVoiceDrawsItsLine) {
  Voice v = hd_test::voice(kFlat, kFlat + 0x80, kFlat);
  v.selector = 7;
  v.ramp = 20;
  v.rightVolume = 128;
  // For a ramp voice `loopStart` holds the slope in its upper half and the level in its lower
  // half, both in sixteenths: 32 / 16 = 2.0 and 160 / 16 = 10.0.
  v.loopStart = uint32_t{32} << 16 | 160;  // level 10.0, slope 2.0 per game sample
  runOne(v, 8);
  for (uint32_t i = 0; i < 32; ++i) {
    // A slope of 2.0 per game sample is 0.5 per output frame, and 128 is taken off to centre the
    // level: frame 0 has -118.
    const float value = i * 0.5f + 10.0f - 128.0f;
    EXPECT_NEAR(vask::g_mixL[i], value * kGain64, 1e-5) << i;
    EXPECT_NEAR(vask::g_mixR[i], value * 128.0f / 16384.0f, 1e-5) << i;
  }
  // Eight samples were drawn: the counter drops from 20 to 12, and the level rises to 160 + 256 =
  // 416, that is 26.0.
  EXPECT_EQ(v.ramp, 12);
  EXPECT_EQ(v.rampLevel(), 160 + 8 * 32);
}

TEST_F(VaskResampler, ReplacementWrapRules) {
  loadReplacement();
  struct WrapCase {
    const char* name;
    uint8_t loopMode;
    uint32_t position;
    int32_t step;
    std::function<float(uint32_t)> index;  // NaN: nothing added
  };
  // The loop covers indices 4 to 8. At frame 8 the forward voice would reach 8 and reads 4
  // instead, while the ping-pong voice reads 7, one below the end. At the loop start the turn is
  // on index 4 itself, so 3.75 becomes 4.25.
  const WrapCase cases[] = {
      {"forward loop wraps into the loop", 1, kFlat + 6, 0x10000,
       [](uint32_t i) { return i < 8 ? 6 + i * 0.25f : 2 + i * 0.25f; }},
      {"ping-pong mirrors at the end", 2, kFlat + 6, 0x10000,
       [](uint32_t i) { return i < 8 ? 6 + i * 0.25f : 9 - i * 0.25f; }},
      {"ping-pong mirrors at the loop start", 2, kFlat + 5, -0x10000,
       [](uint32_t i) { return i <= 4 ? 5 - i * 0.25f : 3 + i * 0.25f; }},
      {"one-shot adds nothing past the end", 0, kFlat + 6, 0x10000,
       [](uint32_t i) { return i < 8 ? 6 + i * 0.25f : NAN; }},
  };
  for (int32_t interp : {vask::kInterpLinear, vask::kInterpCubic}) {
    vask::g_interp = interp;
    for (const WrapCase& c : cases) {
      SCOPED_TRACE(c.name);
      hd_test::clearMix();
      Voice v = hd_test::voice(kFlat, kFlat + 8, c.position, c.loopMode, 4, c.step);
      vask::routine(v, 0, 0, 4);
      for (uint32_t i = 0; i < 16; ++i) {
        // Beyond the last sample, 7, the value is held and not blended towards the loop start:
        // index 7.25 still gives 7. A NaN index passes through std::min but is then replaced by 0.
        const float index = std::min(c.index(i), 7.0f);
        EXPECT_NEAR(vask::g_mixL[i], std::isnan(c.index(i)) ? 0.0f : index * kGain64, 1e-6)
            << "frame " << i;
      }
    }
  }
}

TEST_F(VaskResampler, GuestInterpolationNeverUsesReplacements) {
  loadReplacement();
  // Even with a replacement loaded, the mode that is off must play the cartridge's own sample, 72.
  vask::g_mode = vask::kHdOff;
  vask::g_coop = true;
  Voice v = hd_test::voice(kFlat, kFlat + 8, kFlat);
  vask::routine(v, 0, 0, 1);
  EXPECT_FLOAT_EQ(vask::g_mixL[0], 72.0f * kGain64);
  vask::g_mode = vask::kHdActive;
  vask::g_interp = vask::kInterpGuest;
  // The mix adds up, so without clearing it the second check would see the sample twice.
  hd_test::clearMix();
  vask::routine(v, 0, 0, 1);
  EXPECT_FLOAT_EQ(vask::g_mixL[0], 72.0f * kGain64);
  vask::g_interp = vask::kInterpLinear;
  hd_test::clearMix();
  vask::routine(v, 0, 0, 1);
  // The replacement starts with value 0, so silence here means that the cartridge's 72 was not
  // mixed.
  EXPECT_FLOAT_EQ(vask::g_mixL[0], 0.0f);  // the replacement's sample 0
}

}  // namespace
