// The four PSG channels, observed through the raw channel outputs that the
// capture ring records for every sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "sound_rig.h"

namespace sound_test {
namespace {

// Checks the four channels by writing sound registers on a new SoundRig, running it for a computed
// number of cycles and comparing one channel's captured column with an expected pattern. The
// helpers at the top turn plain settings into register writes, with the start bit last so that it
// finds duty, envelope and wave data in place. Tests note samples_generated() with no cycles run
// between it and the start write, so index 0 of a column is the first sample after that write, and
// the exact sample numbers expected below depend on this. cps_of converts a wanted number of
// samples into cycles to run, while rate_of gives samples per second; their product is 2^24 at
// every resolution.
uint32_t cps_of(int resolution) {
  return 512u >> resolution;
}
uint32_t rate_of(int resolution) {
  return 32768u << resolution;
}

// Starts a tone on channel 1 or 2 the way a cartridge does: duty/length,
// envelope, then frequency with the start bit.
void start_tone(SoundRig& rig, int ch, int duty, int length_bits, int volume, bool increase,
                int step, uint16_t freq, bool length_enable) {
  const uint32_t base = ch == 1 ? 0x62 : 0x68;
  const uint32_t ctl = ch == 1 ? 0x64 : 0x6C;
  // The length field holds six bits, so length_bits is masked to keep it out of the duty bits
  // above. The other arguments are not masked: duty must stay within 0 to 3, volume within 0 to 15
  // and step within 0 to 7, or they spill into neighbouring fields.
  rig.w16(base, static_cast<uint16_t>((duty << 6) | (length_bits & 0x3F) | (volume << 12) |
                                      (increase ? 0x0800 : 0) | (step << 8)));
  rig.w16(ctl, static_cast<uint16_t>(freq | 0x8000 | (length_enable ? 0x4000 : 0)));
}

void start_noise(SoundRig& rig, int volume, bool increase, int step, int r, bool width7, int s,
                 int length_bits = 0, bool length_enable = false) {
  // Volume, envelope and length go in before the second write, because bit 15 there starts the
  // channel with whatever this register holds.
  rig.w16(0x78, static_cast<uint16_t>((length_bits & 0x3F) | (volume << 12) |
                                      (increase ? 0x0800 : 0) | (step << 8)));
  rig.w16(0x7C, static_cast<uint16_t>(r | (width7 ? 8 : 0) | (s << 4) | 0x8000 |
                                      (length_enable ? 0x4000 : 0)));
}

// Fills one wave RAM bank the way a cartridge does: select the other bank
// for playback (the CPU reaches the one not played) and write 16 bytes.
void fill_wave_bank(SoundRig& rig, int bank, const uint8_t (&bytes)[16]) {
  // Both values leave bit 7 clear, so filling a bank also stops channel 3. A caller has to write
  // 0x70 again with bit 7 set, and the bank it wants to hear, before starting the channel.
  rig.w8(0x70, bank == 0 ? 0x40 : 0x00);
  for (uint32_t i = 0; i < 16; ++i) rig.w8(0x90 + i, bytes[i]);
}

// The nibbles climb from 0 to 15 and then fall back to 0, so a swapped nibble order, a skipped
// byte or the wrong bank changes the sequence.
constexpr uint8_t kRampBank[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
constexpr uint8_t kAltBank[16] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                  0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};

// The 32 samples (2 x nibble - 15) of a bank.
std::vector<int> bank_samples(const uint8_t (&bytes)[16]) {
  std::vector<int> out;
  for (uint8_t b : bytes) {
    // The high nibble plays first. Byte 0x01 gives -15 then -13; since 2 x nibble - 15 is odd, no
    // sample is ever 0 at full volume.
    out.push_back(2 * (b >> 4) - 15);
    out.push_back(2 * (b & 0xF) - 15);
  }
  return out;
}

// Whether `seq` (at least one period long) runs through `period` cyclically,
// from some starting point.
bool plays_cycle(const std::vector<int>& seq, const std::vector<int>& period) {
  // Tries every rotation of the period, because the tests do not fix which wave sample lands on
  // the first captured one. An empty period matches nothing.
  for (size_t off = 0; off < period.size(); ++off) {
    bool all = true;
    for (size_t i = 0; i < seq.size() && all; ++i)
      all = seq[i] == period[(off + i) % period.size()];
    if (all) return true;
  }
  return false;
}

// --- Tone channels -----------------------------------------------------------

struct ToneCase {
  int ch, duty, resolution;
  uint16_t freq;
  // A period is eight duty steps of (2048 - freq) x 16 cycles, divided by the cycles per sample.
  // For freq 1792 at resolution 3 that is 256 x 128 / 64 = 512 samples, and duty code 0 keeps one
  // eighth of them, 64, high.
  size_t period;  // samples per waveform period
  size_t high;    // samples per period at + volume
};

TEST(SoundTone, WaveformPeriodAndDutyFollowFrequencyAndDutyCode) {
  const ToneCase cases[] = {
      {1, 0, 3, 1792, 512, 64},   // 12.5 %
      {1, 2, 0, 1024, 256, 128},  // 50 %
      {2, 1, 2, 1536, 512, 128},  // 25 %
      {2, 3, 3, 2000, 96, 72},    // 75 %
      {1, 3, 1, 0, 1024, 768},    // lowest frequency
  };
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ch" << c.ch << " duty " << c.duty << " freq " << c.freq);
    SoundRig rig;
    power_on(rig, c.resolution);
    const uint64_t first = rig.audio.samples_generated();
    start_tone(rig, c.ch, c.duty, 0, 15, false, 0, c.freq, false);
    rig.run(uint64_t{c.period} * 8 * cps_of(c.resolution) + 4096);
    const std::vector<int> v = column(rig.capture_from(first), c.ch);
    // The counted window spans exactly four periods, so the number of high samples is the same
    // whatever the phase at its first sample.
    const size_t from = 64, to = from + 4 * c.period;
    ASSERT_GE(v.size(), to + c.period);
    EXPECT_TRUE(periodic(v, c.period, from, to + c.period));
    // A tone at twice the frequency would also repeat after c.period samples, so the half period
    // has to fail.
    EXPECT_FALSE(periodic(v, c.period / 2, from, to));
    size_t high = 0;
    for (size_t i = from; i < to; ++i) {
      ASSERT_EQ(std::abs(v[i]), 15) << "sample " << i;
      high += v[i] > 0;
    }
    EXPECT_EQ(high, 4 * c.high);
  }
}

struct EnvelopeCase {
  int ch, resolution, volume;
  bool increase;
  int step;
};

// The absolute value of a tone or noise sample is the current volume, whatever the polarity, so
// one formula serves channels 1, 2 and 4. The run lasts two envelope periods longer than the climb
// or fall needs, which shows that the volume stays at 0 or 15 instead of wrapping.
TEST(SoundEnvelope, VolumeStepsEveryStepSixtyFourthsOfASecondAndStopsAtTheBound) {
  const EnvelopeCase cases[] = {
      {1, 0, 15, false, 1},
      {2, 1, 0, true, 2},
      {4, 3, 8, false, 3},
      {1, 2, 12, true, 7},
  };
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ch" << c.ch << " step " << c.step);
    SoundRig rig;
    power_on(rig, c.resolution);
    const uint64_t first = rig.audio.samples_generated();
    if (c.ch == 4) {
      start_noise(rig, c.volume, c.increase, c.step, 0, false, 0);
    } else {
      start_tone(rig, c.ch, 2, 0, c.volume, c.increase, c.step, 1000, false);
    }
    // Samples per envelope step. At resolution 0 with step 1 this is 32768 / 64 = 512, so a volume
    // of 15 holds through sample 510 and is 14 from sample 511.
    const size_t clock = size_t{rate_of(c.resolution)} / 64 * c.step;
    const int levels = c.increase ? 15 - c.volume : c.volume;
    const size_t total = clock * (levels + 2);
    rig.run(uint64_t{total} * cps_of(c.resolution) + 2048);
    const std::vector<int> v = column(rig.capture_from(first), c.ch);
    ASSERT_GE(v.size(), total);
    for (size_t i = 0; i < total; ++i) {
      // The volume moves when the envelope timer reaches its period, i.e.
      // on samples clock - 1, 2 x clock - 1, ...
      const int moved = static_cast<int>(std::min<size_t>((i + 1) / clock, levels));
      const int expect = c.increase ? c.volume + moved : c.volume - moved;
      ASSERT_EQ(std::abs(v[i]), expect) << "sample " << i;
    }
  }
}

struct SweepCase {
  uint16_t freq;
  int shift;
  bool decrease;
  int period;
  std::vector<int> freqs;  // frequency in each sweep interval
  // In the second case 1845 + (1845 >> 3) = 2075, which is past the 11-bit limit of 2047, so that
  // step silences the channel.
  bool overflows;          // the step after the last listed frequency silences it
};

// Each frequency is read back from the waveform: at 50 % duty the length of a run of equal sign
// gives the frequency in force. With shift 2 and decrease, 1600 loses 400, then 300, then 225,
// giving 1200, 900 and 675.
TEST(SoundSweep, FrequencyStepsEachSweepPeriodAndOverflowSilencesChannelOne) {
  const SweepCase cases[] = {
      {1600, 2, true, 7, {1600, 1200, 900, 675}, false},
      {1024, 3, false, 2, {1024, 1152, 1296, 1458, 1640, 1845}, true},
      {1500, 0, true, 7, {1500, 0, 0}, false},  // shift 0 takes the frequency to 0
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "freq " << c.freq << " shift " << c.shift);
    SoundRig rig;
    power_on(rig, 3);
    const uint64_t first = rig.audio.samples_generated();
    rig.w8(0x60, static_cast<uint8_t>(c.shift | (c.decrease ? 8 : 0) | (c.period << 4)));
    start_tone(rig, 1, 2, 0, 15, false, 0, c.freq, false);
    // Sweep steps come at 128 Hz divided by the period. At 262,144 Hz a period of 7 takes 2048 x 7
    // = 14,336 samples.
    const size_t interval = size_t{rate_of(3)} / 128 * c.period;
    const size_t total = interval * (c.freqs.size() + 1);
    rig.run(uint64_t{total} * 64 + 2048);
    const std::vector<int> v = column(rig.capture_from(first), 1);
    ASSERT_GE(v.size(), total);
    for (size_t k = 0; k < c.freqs.size(); ++k) {
      // 50 % duty: half a period is four duty steps of (2048 - f) x 16 cycles.
      const size_t half = static_cast<size_t>(2048 - c.freqs[k]) * 4 * 16 / 64;
      // The upper bound is the sample on which the next sweep step falls, the same minus one as in
      // `end` below, so each interval is measured at a single frequency.
      const std::vector<size_t> runs = sign_runs(v, k * interval, (k + 1) * interval - 1);
      // Without this check an interval with no runs would pass, since the loop below would have
      // nothing to compare.
      ASSERT_FALSE(runs.empty()) << "interval " << k;
      for (size_t r : runs) EXPECT_EQ(r, half) << "interval " << k;
    }
    const size_t end = interval * c.freqs.size() - 1;  // sample of the next sweep step
    if (c.overflows) {
      // The sample just before the overflowing step must still sound, which pins the cut to one
      // exact sample.
      EXPECT_NE(v[end - 1], 0);
      for (size_t i = end; i < total; ++i) ASSERT_EQ(v[i], 0) << "sample " << i;
    } else {
      EXPECT_NE(v[end], 0);
    }
  }
}

// --- Length counters ---------------------------------------------------------

struct LengthCase {
  int ch, resolution, length_reg;
  // The length runs for (64 - length_reg) / 256 s, or (256 - length_reg) / 256 s on channel 3, and
  // the last sample of that span is already silent. For length_reg 60 at 32,768 Hz that is 4 x 128
  // - 1 = 511.
  size_t silent_from;  // first silent sample
};

void start_for_length(SoundRig& rig, int ch, int length_reg, bool enable) {
  switch (ch) {
    case 1:
    case 2: start_tone(rig, ch, 2, length_reg, 15, false, 0, 1800, enable); break;
    case 3: {
      const uint8_t full[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      fill_wave_bank(rig, 0, full);
      // Needed after fill_wave_bank, which leaves playback off and bank 1 selected.
      rig.w8(0x70, 0x80);
      rig.w16(0x72, static_cast<uint16_t>(length_reg | 0x2000));  // 100 % volume
      rig.w16(0x74, static_cast<uint16_t>(1800 | 0x8000 | (enable ? 0x4000 : 0)));
      break;
    }
    default: start_noise(rig, 15, false, 0, 3, false, 2, length_reg, enable); break;
  }
}

// Each case runs twice. With the length enabled, sound must stop at exactly silent_from; with it
// disabled, the same setting must sound through all 2048 samples beyond that point.
TEST(SoundLength, ChannelFallsSilentAfterItsLengthInTwoHundredFiftySixthsOfASecond) {
  const LengthCase cases[] = {
      {1, 0, 60, 4 * 128 - 1},    // 4/256 s at 32,768 Hz
      {2, 1, 0, 64 * 256 - 1},    // 64/256 s at 65,536 Hz
      {3, 2, 200, 56 * 512 - 1},  // 56/256 s at 131,072 Hz
      {4, 0, 32, 32 * 128 - 1},   // 32/256 s at 32,768 Hz
      {3, 0, 0, 256 * 128 - 1},   // a zero length plays the full 256
  };
  for (const LengthCase& c : cases) {
    for (bool enable : {true, false}) {
      SCOPED_TRACE(testing::Message() << "ch" << c.ch << " length " << c.length_reg
                                      << (enable ? " enabled" : " disabled"));
      SoundRig rig;
      power_on(rig, c.resolution);
      const uint64_t first = rig.audio.samples_generated();
      start_for_length(rig, c.ch, c.length_reg, enable);
      const size_t total = c.silent_from + 2048;
      rig.run(uint64_t{total} * cps_of(c.resolution) + 2048);
      const std::vector<int> v = column(rig.capture_from(first), c.ch);
      ASSERT_GE(v.size(), total);
      for (size_t i = 0; i < total; ++i) {
        const bool audible = !enable || i < c.silent_from;
        ASSERT_EQ(v[i] != 0, audible) << "sample " << i;
      }
    }
  }
}

// The first note lasts (64 - 63) x 128 samples, so it is long over when the 1024-sample run ends.
// The second start does not rewrite the length, and must then play 64 x 128 - 1 = 8191 samples
// rather than end at once or after the old 1/256 s.
TEST(SoundLength, RetriggerAfterExpiryPlaysTheFullLength) {
  SoundRig rig;
  power_on(rig, 0);
  start_tone(rig, 1, 2, 63, 15, false, 0, 1800, true);  // 1/256 s
  rig.run(1024 * 512);
  const uint64_t first = rig.audio.samples_generated();
  rig.w16(0x64, 1800 | 0xC000);  // start again, length still 0 -> 64
  rig.run(70 * 128 * 512);
  const std::vector<int> v = column(rig.capture_from(first), 1);
  for (size_t i = 0; i < 70 * 128; ++i) ASSERT_EQ(v[i] != 0, i < 64 * 128 - 1) << "sample " << i;
}

TEST(SoundTrigger, ZeroVolumeWithDecreasingEnvelopeStaysSilentAndIncreasingStarts) {
  SoundRig rig;
  power_on(rig, 0);
  const uint64_t first = rig.audio.samples_generated();
  start_tone(rig, 1, 2, 0, 0, false, 1, 1800, false);
  start_tone(rig, 2, 2, 0, 0, true, 1, 1800, false);
  start_noise(rig, 0, false, 1, 0, false, 0);
  rig.run(2000 * 512);
  // Later envelope writes without a new start do not wake channel 1.
  rig.w16(0x62, 0xF080);
  rig.run(2000 * 512);
  // The capture reaches back to before the three starts, so the all-zero checks cover the time on
  // both sides of the late envelope write.
  const auto caps = rig.capture_from(first);
  const std::vector<int> c1 = column(caps, 1), c2 = column(caps, 2), c4 = column(caps, 4);
  EXPECT_TRUE(std::all_of(c1.begin(), c1.end(), [](int x) { return x == 0; }));
  EXPECT_TRUE(std::all_of(c4.begin(), c4.end(), [](int x) { return x == 0; }));
  EXPECT_EQ(std::abs(c2[1500]), 2);  // climbed one step per 512 samples
}

// --- Wave channel ------------------------------------------------------------

struct WaveVolumeCase {
  uint8_t reg73;  // SOUND3CNT_H high byte
  // Integer division rounds toward zero, so both polarities lose the same amount: 15 / 2 is 7 and
  // -15 / 2 is -7, where an arithmetic right shift would give -8. At 75 %, -15 becomes -45 / 4 =
  // -11.
  int (*scale)(int);
};

TEST(SoundWave, PlaysTheSelectedBankAtTheChosenVolume) {
  const WaveVolumeCase cases[] = {
      {0x20, [](int v) { return v; }},
      {0x40, [](int v) { return v / 2; }},
      {0x60, [](int v) { return v / 4; }},
      {0x00, [](int) { return 0; }},
      {0x80, [](int v) { return v * 3 / 4; }},
      {0xE0, [](int v) { return v * 3 / 4; }},  // forced 75 % wins over the code
  };
  const std::vector<int> ramp = bank_samples(kRampBank);
  for (const WaveVolumeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "SOUND3CNT_H high " << int{c.reg73});
    SoundRig rig;
    power_on(rig, 3);
    fill_wave_bank(rig, 0, kRampBank);
    fill_wave_bank(rig, 1, kAltBank);
    rig.w8(0x70, 0x80);  // play bank 0
    rig.w8(0x73, c.reg73);
    const uint64_t first = rig.audio.samples_generated();
    rig.w16(0x74, 2040 | 0x8000);  // one wave sample per 64 cycles = per output sample
    rig.run(200 * 64);
    std::vector<int> expect;
    for (int v : ramp) expect.push_back(c.scale(v));
    const std::vector<int> v = column(rig.capture_from(first), 3);
    // 96 samples are three passes through the 32-sample bank, so the wrap from its end to its
    // start is checked as well.
    EXPECT_TRUE(plays_cycle({v.begin(), v.begin() + 96}, expect));
  }
}

// The loop covers the bank bit (0x40) and the two-bank bit (0x20), where the period grows from 32
// to 64 samples. The second part writes wave RAM during playback and then plays the bank that was
// written.
TEST(SoundWave, BanksTwoBankModeAndWritesToTheIdleBank) {
  const std::vector<int> ramp = bank_samples(kRampBank);
  const std::vector<int> alt = bank_samples(kAltBank);
  std::vector<int> both = ramp;
  both.insert(both.end(), alt.begin(), alt.end());
  std::vector<int> both_from_1 = alt;
  both_from_1.insert(both_from_1.end(), ramp.begin(), ramp.end());

  struct Case {
    uint8_t reg70;
    const std::vector<int>* expect;
  } cases[] = {{0x80, &ramp}, {0xC0, &alt}, {0xA0, &both}, {0xE0, &both_from_1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SOUND3CNT_L " << int{c.reg70});
    SoundRig rig;
    power_on(rig, 3);
    fill_wave_bank(rig, 0, kRampBank);
    fill_wave_bank(rig, 1, kAltBank);
    rig.w8(0x70, c.reg70);
    rig.w8(0x73, 0x20);
    const uint64_t first = rig.audio.samples_generated();
    rig.w16(0x74, 2040 | 0x8000);
    rig.run(300 * 64);
    const std::vector<int> v = column(rig.capture_from(first), 3);
    EXPECT_TRUE(plays_cycle({v.begin(), v.begin() + 192}, *c.expect));
  }

  // While bank 1 plays, wave RAM writes land in bank 0 and leave bank 1 alone.
  SoundRig rig;
  power_on(rig, 3);
  fill_wave_bank(rig, 1, kAltBank);
  rig.w8(0x70, 0xC0);
  rig.w8(0x73, 0x20);
  rig.w16(0x74, 2040 | 0x8000);
  rig.run(64 * 64);  // whole events: the writes below come at an event boundary
  uint64_t first = rig.audio.samples_generated();
  // Written directly rather than through fill_wave_bank, whose write to 0x70 would clear the
  // playback bit and stop the channel under test.
  for (uint32_t i = 0; i < 16; ++i) rig.w8(0x90 + i, kRampBank[i]);
  rig.run(128 * 64);
  std::vector<int> v = column(rig.capture_from(first), 3);
  EXPECT_TRUE(plays_cycle(v, alt));
  // Playing bank 0 now has to give the ramp, which shows that the earlier writes really landed
  // there and were not just ignored.
  rig.w8(0x70, 0x80);
  rig.w16(0x74, 2040 | 0x8000);
  first = rig.audio.samples_generated();
  rig.run(128 * 64);
  v = column(rig.capture_from(first), 3);
  EXPECT_TRUE(plays_cycle(v, ramp));
}

// After playback is switched off and on again with no cycles in between, the channel must stay at
// 0, because only a write to 0x74 with the start bit sets it going again.
TEST(SoundWave, ClearingPlaybackEnableStopsTheChannel) {
  SoundRig rig;
  power_on(rig, 0);
  fill_wave_bank(rig, 0, kRampBank);
  rig.w8(0x70, 0x80);
  rig.w8(0x73, 0x20);
  rig.w16(0x74, 1900 | 0x8000);
  rig.run(100 * 512);
  rig.w8(0x70, 0x00);
  const uint64_t first = rig.audio.samples_generated();
  rig.w8(0x70, 0x80);  // enabling alone does not restart it
  rig.run(100 * 512);
  const std::vector<int> v = column(rig.capture_from(first), 3);
  EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](int x) { return x == 0; }));
}

// --- Noise channel -----------------------------------------------------------

struct NoiseCase {
  bool width7;
  int r, s, resolution;
  size_t period;  // samples until the output sequence repeats
};

// When several steps fall in one sample, the output takes every 16th or 8th step. Those counts
// share no factor with 127 or 32767, so the sampled sequence still needs 127 or 32,767 samples to
// repeat. When a step lasts several samples the period multiplies instead: 127 x 4 = 508 and 127 x
// 5 = 635.
TEST(SoundNoise, ShiftRegisterWidthAndClockSetTheSequencePeriod) {
  const NoiseCase cases[] = {
      {true, 0, 0, 0, 127},     // 16 steps per sample, 127-step sequence
      {true, 0, 1, 0, 127},     // 8 steps per sample
      {true, 2, 1, 3, 508},     // 4 samples per step
      {true, 5, 0, 3, 635},     // 5 samples per step
      {false, 0, 0, 0, 32767},  // 15-bit: 32,767-step sequence
  };
  for (const NoiseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "width7 " << c.width7 << " r " << c.r << " s " << c.s);
    SoundRig rig;
    power_on(rig, c.resolution);
    const uint64_t first = rig.audio.samples_generated();
    start_noise(rig, 15, false, 0, c.r, c.width7, c.s);
    const size_t total = 3 * c.period + 100;
    rig.run(uint64_t{total} * cps_of(c.resolution) + 2048);
    const std::vector<int> v = column(rig.capture_from(first), 4);
    ASSERT_GE(v.size(), total);
    EXPECT_TRUE(periodic(v, c.period, 0, total));
    // No shorter period: test the period divided by each of its prime factors.
    size_t n = c.period;
    // Any shorter period that divides c.period also divides c.period / p for some prime p, so
    // these few tests rule them all out. For 508 = 2 x 2 x 127 they are 254 and 4. Dividing each
    // prime out of n keeps composite values of p from being tested.
    for (size_t p = 2; p <= n; ++p) {
      if (n % p != 0) continue;
      while (n % p == 0) n /= p;
      EXPECT_FALSE(periodic(v, c.period / p, 0, total)) << "period / " << p;
    }
    for (int x : v) ASSERT_EQ(std::abs(x), 15);
  }
}

// --- Master enable -----------------------------------------------------------

TEST(SoundMaster, ClearingMasterEnableSilencesEverythingUntilChannelsRestart) {
  // Channels 1 and 4 are both started and routed to both sides at full master volume, so the zeros
  // expected later come from the master switch and not from the mixer settings.
  SoundRig rig;
  power_on(rig, 0);
  rig.w16(0x80, 0xFF77);
  rig.w16(0x82, 0x0002);
  start_tone(rig, 1, 2, 0, 15, false, 0, 1800, false);
  start_noise(rig, 15, false, 0, 1, false, 1);
  rig.run(200 * 512);
  rig.w8(0x84, 0x00);
  uint64_t first = rig.audio.samples_generated();
  rig.run(200 * 512);
  // Switching the sound back on must not revive the channels: the capture checked below spans the
  // time off and the 200 samples after it.
  rig.w8(0x84, 0x80);
  rig.run(200 * 512);
  auto caps = rig.capture_from(first);
  for (const auto& c : caps) {
    ASSERT_EQ(c.mixed, 0);
    ASSERT_EQ(c.ch1, 0);
    ASSERT_EQ(c.ch4, 0);
  }
  first = rig.audio.samples_generated();
  // Only the frequency and start bit are written. The ±15 and the nonzero mix expected below
  // therefore also require the envelope and mixer registers to have kept their values while the
  // sound was off.
  rig.w16(0x64, 1800 | 0x8000);
  rig.run(200 * 512);
  caps = rig.capture_from(first);
  EXPECT_EQ(std::abs(caps[10].ch1), 15);
  EXPECT_NE(caps[10].mixed, 0);
}

}  // namespace
}  // namespace sound_test
