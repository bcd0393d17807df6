// The mixer (PSG ratio, master volumes, panning, DirectSound volume), the
// sampling resolution, mid-event register writes, the drains and capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sound_rig.h"

namespace sound_test {
namespace {

// Channel 3 playing a constant: every nibble 15 (+15) or 0 (-15).
void constant_wave(SoundRig& rig, bool positive) {
  rig.w8(0x70, 0x40);
  for (uint32_t i = 0; i < 16; ++i) rig.w8(0x90 + i, positive ? 0xFF : 0x00);
  rig.w8(0x70, 0x80);
  rig.w8(0x73, 0x20);
  rig.w16(0x74, 1900 | 0x8000);
}

// Channel 3's positive constant at full master volume, 16 samples an event,
// run for a few events and drained: the next event starts an empty ring.
void drained_loud_wave(SoundRig& rig) {
  power_on(rig, 3);
  rig.w16(0x80, 0x4477);
  rig.w16(0x82, 2);
  constant_wave(rig, true);
  rig.run(4 * 1024);
  int16_t sink[256];
  while (rig.audio.drain_samples(sink, 256) != 0) {
  }
}

// The last drained stereo frame after running a few events.
struct Frame {
  int mid, left, right;
};
Frame settle_and_read(SoundRig& rig) {
  rig.run(8 * 1024);
  int16_t stereo[2 * 64];
  uint32_t rate = 0;
  const uint64_t last = rig.audio.samples_generated() - 1;
  gba::GbaAudio::CapSample cap;
  uint64_t first = 0;
  EXPECT_EQ(rig.audio.query_capture(last, 1, &cap, first), 1u);
  size_t n = 0, got;
  while ((got = rig.audio.drain_sample_block_stereo(stereo, 64, rate)) != 0) n = got;
  EXPECT_GT(n, 0u);
  return {cap.mixed, stereo[2 * (n - 1)], stereo[2 * (n - 1) + 1]};
}

struct PsgCase {
  int ratio, vl, vr;
  bool pan_left, pan_right, positive;
  int mid, side;
};

TEST(SoundMixer, PsgRatioMasterVolumesAndPanning) {
  const PsgCase cases[] = {
      {2, 7, 7, true, true, true, 18000, 0},    {2, 7, 3, true, false, true, 12600, 9000},
      {1, 7, 3, true, false, true, 6000, 4200}, {0, 7, 7, true, true, true, 4200, 0},
      {3, 7, 7, true, true, true, 0, 0},        {2, 7, 7, false, true, true, 18000, -9000},
      {2, 0, 0, true, true, true, 0, 0},        {2, 7, 7, false, false, true, 0, 0},
      {2, 7, 7, true, true, false, -18000, 0},  {2, 2, 5, true, true, false, -9000, 3600},
  };
  for (const PsgCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " VL " << c.vl << " VR " << c.vr
                                    << " L " << c.pan_left << " R " << c.pan_right);
    SoundRig rig;
    power_on(rig, 0);
    const uint8_t pans = static_cast<uint8_t>((c.pan_left ? 0x40 : 0) | (c.pan_right ? 0x04 : 0));
    rig.w16(0x80, static_cast<uint16_t>(c.vr | (c.vl << 4) | (pans << 8)));
    rig.w16(0x82, static_cast<uint16_t>(c.ratio));
    constant_wave(rig, c.positive);
    const Frame f = settle_and_read(rig);
    EXPECT_EQ(f.mid, c.mid);
    EXPECT_EQ(f.left, c.mid + c.side);
    EXPECT_EQ(f.right, c.mid - c.side);
  }
}

struct DirectCase {
  int8_t a, b;
  uint16_t cnt_h;  // SOUNDCNT_H (both FIFOs on timer 0)
  int mid, left, right;
};

TEST(SoundMixer, DirectSoundVolumeAndPanning) {
  const DirectCase cases[] = {
      {100, 0, 0x0307, 19200, 19200, 19200},    // A full, both sides
      {100, 0, 0x0207, 9600, 19200, 0},         // A full, left
      {100, 0, 0x0303, 9600, 9600, 9600},       // A half, both sides
      {-100, 0, 0x0203, -4800, -9600, 0},       // A half, left
      {-3, 0, 0x0103, -144, 0, -288},           // A half, right
      {-1, 0, 0x0203, -48, -96, 0},             // smallest negative byte step
      {127, 127, 0x330F, 32767, 32767, 32767},  // both full, both sides: clamped
      {127, 127, 0x220F, 24384, 32767, 0},      // both full, left: left clamped
      {50, -50, 0x1203, 0, 4800, -4800},        // A left, B right
      {40, 20, 0x3303, 5760, 5760, 5760},       // A and B half, both sides
  };
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "A " << int{c.a} << " B " << int{c.b} << " SOUNDCNT_H " << std::hex << c.cnt_h);
    SoundRig rig;
    power_on(rig, 0);
    rig.w16(0x82, c.cnt_h);
    rig.audio.write_io32(0xA0, static_cast<uint8_t>(c.a) * 0x01010101u);
    rig.audio.write_io32(0xA4, static_cast<uint8_t>(c.b) * 0x01010101u);
    rig.audio.timer_overflow(0);
    rig.run(4 * 1024);
    const Frame f = settle_and_read(rig);
    EXPECT_EQ(f.mid, c.mid);
    EXPECT_EQ(f.left, c.left);
    EXPECT_EQ(f.right, c.right);
    gba::GbaAudio::CapSample cap;
    uint64_t first = 0;
    rig.audio.query_capture(rig.audio.samples_generated() - 1, 1, &cap, first);
    EXPECT_EQ(cap.direct_a, c.a);
    EXPECT_EQ(cap.direct_b, c.b);
  }
}

TEST(SoundMixer, BiasLevelDoesNotMoveTheMix) {
  int mids[2];
  for (int i = 0; i < 2; ++i) {
    SoundRig rig;
    rig.w16(0x84, 0x80);
    rig.w16(0x88, i == 0 ? 0x0000 : 0x03FF);
    rig.w16(0x80, 0x4477);
    rig.w16(0x82, 2);
    constant_wave(rig, true);
    mids[i] = settle_and_read(rig).mid;
  }
  EXPECT_EQ(mids[0], 18000);
  EXPECT_EQ(mids[1], 18000);
}

// --- Resolution --------------------------------------------------------------

TEST(SoundResolution, SoundBiasSelectsSamplesPerEventAndRate) {
  struct Case {
    uint16_t bias;
    uint32_t per_event, rate_hz;
  } cases[] = {{0x0200, 2, 32768}, {0x4200, 4, 65536}, {0x8000, 8, 131072}, {0xC3FF, 16, 262144}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "SOUNDBIAS " << std::hex << c.bias);
    SoundRig rig;
    rig.w16(0x88, c.bias);
    EXPECT_EQ(rig.audio.samples_per_event(), c.per_event);
    EXPECT_EQ(rig.audio.cycles_per_sample(), 1024 / c.per_event);
    const uint64_t before = rig.audio.samples_generated();
    rig.run(10 * 1024);
    EXPECT_EQ(rig.audio.samples_generated() - before, 10 * c.per_event);
    rig.drain();
    ASSERT_FALSE(rig.rates.empty());
    EXPECT_EQ(rig.rates.back(), c.rate_hz);
    // The low byte alone keeps the resolution.
    rig.w8(0x88, 0x00);
    EXPECT_EQ(rig.audio.samples_per_event(), c.per_event);
  }
}

TEST(SoundResolution, EventClockAndPowerOnEvent) {
  gba::GbaAudio audio;
  EXPECT_EQ(audio.cycles_until_next_sample(), 1u);  // the first tick runs an event at once
  audio.tick(1);
  EXPECT_EQ(audio.samples_generated(), 2u);
  EXPECT_EQ(audio.cycles_until_next_sample(), 1023u);
  audio.tick(1023 + 3 * 1024 + 100);
  EXPECT_EQ(audio.samples_generated(), 2u + 8u);
  EXPECT_EQ(audio.cycles_until_next_sample_event(), 924u);
}

// A write in the middle of an event: the samples whose windows have passed
// keep the old setting, the rest of the event takes the new one.
TEST(SoundMixer, MidEventWriteSplitsTheEvent) {
  const struct {
    uint32_t at;
    size_t old_samples;
  } cases[] = {{0, 0}, {64, 1}, {511, 7}, {512, 8}, {520, 8}, {1023, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "write at cycle " << c.at);
    SoundRig rig;
    drained_loud_wave(rig);
    rig.audio.tick(c.at);
    rig.w8(0x80, 0x33);  // master volumes 7/7 -> 3/3
    rig.audio.tick(1024 - c.at);
    int16_t out[16];
    ASSERT_EQ(rig.audio.drain_samples(out, 16), 16u);
    for (size_t i = 0; i < 16; ++i)
      EXPECT_EQ(out[i], i < c.old_samples ? 18000 : 7200) << "sample " << i;
    // Samples mixed early by the catch-up leave an empty capture record.
    gba::GbaAudio::CapSample caps[16];
    uint64_t first = 0;
    ASSERT_EQ(rig.audio.query_capture(rig.audio.samples_generated() - 16, 16, caps, first), 16u);
    for (size_t i = 0; i < 16; ++i) {
      const bool early = i < c.old_samples;
      EXPECT_EQ(caps[i].mixed, early ? 0 : 7200) << "sample " << i;
      EXPECT_EQ(caps[i].ch3, early ? 0 : 15) << "sample " << i;
    }
  }
}

TEST(SoundMixer, CaptureRecordsSourcesOfEventMixedSamples) {
  SoundRig rig;
  power_on(rig, 1);
  rig.w16(0x80, 0x4477);
  rig.w16(0x82, 0x0302);
  constant_wave(rig, true);
  rig.audio.write_io32(0xA0, 0x10101010);
  rig.audio.timer_overflow(0);
  rig.run(4 * 1024);
  gba::GbaAudio::CapSample cap;
  uint64_t first = 0;
  rig.audio.query_capture(rig.audio.samples_generated() - 1, 1, &cap, first);
  EXPECT_EQ(cap.ch3, 15);
  EXPECT_EQ(cap.direct_a, 16);
  EXPECT_EQ(cap.mixed, 18000 + 16 * 2 * 48);
}

// --- Drains ------------------------------------------------------------------

TEST(SoundDrain, BlockDrainsStopAtARateChangeAndHonourMax) {
  SoundRig rig;
  power_on(rig, 3);
  rig.run(2 * 1024);  // 32 samples at 262,144 Hz
  rig.audio.tick(512);
  rig.w8(0x89, 0x02);  // resolution 0 mid-event: the 8 staged samples keep their rate
  rig.audio.tick(512);
  rig.run(3 * 1024);  // 6 samples at 32,768 Hz
  EXPECT_EQ(rig.audio.samples_generated(), 2u + 32u + 2u + 6u);

  int16_t out[64];
  uint32_t rate = 0;
  // The power-on event left two samples at 32,768 Hz first.
  EXPECT_EQ(rig.audio.drain_sample_block(out, 64, rate), 2u);
  EXPECT_EQ(rate, 32768u);
  EXPECT_EQ(rig.audio.drain_sample_block(out, 20, rate), 20u);
  EXPECT_EQ(rate, 262144u);
  // The two samples left of the split event were staged at the old rate.
  EXPECT_EQ(rig.audio.drain_sample_block(out, 64, rate), 12u + 2u);
  EXPECT_EQ(rate, 262144u);
  EXPECT_EQ(rig.audio.drain_sample_block_stereo(out, 32, rate), 6u);
  EXPECT_EQ(rate, 32768u);
  EXPECT_EQ(rig.audio.drain_sample_block(out, 64, rate), 0u);
  EXPECT_EQ(rig.audio.drain_samples(out, 64), 0u);
}

TEST(SoundDrain, FullRingDropsTheOldestSamples) {
  SoundRig rig;
  power_on(rig, 3);
  rig.w16(0x80, 0x4477);
  rig.w16(0x82, 2);
  rig.w8(0x70, 0x40);
  for (uint32_t i = 0; i < 16; ++i) rig.w8(0x90 + i, static_cast<uint8_t>(0x17 * i));
  rig.w8(0x70, 0x80);
  rig.w8(0x73, 0x20);
  rig.w16(0x74, 2000 | 0x8000);
  // 20,000 samples without draining.
  rig.audio.tick(1250 * 1024);
  const uint64_t total = rig.audio.samples_generated();
  std::vector<int16_t> out(20000);
  const size_t n = rig.audio.drain_samples(out.data(), out.size());
  ASSERT_EQ(n, gba::GbaAudio::kRingSize - 1);
  std::vector<gba::GbaAudio::CapSample> caps(n);
  uint64_t first = 0;
  ASSERT_EQ(rig.audio.query_capture(total - n, n, caps.data(), first), n);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], caps[i].mixed) << "sample " << i;
}

// The sound switched off inside an event: the samples whose windows had
// passed keep their mix, the rest of the event and every event after it is
// silence with empty capture entries, at the unit's rate, and a ring filled
// with silence drops its oldest samples as any full ring does.
TEST(SoundDrain, SwitchedOffMidEventTheRestIsSilence) {
  SoundRig rig;
  drained_loud_wave(rig);
  rig.audio.tick(512);
  rig.w8(0x84, 0x00);
  rig.audio.tick(512);
  int16_t out[16];
  uint32_t rate = 0;
  ASSERT_EQ(rig.audio.drain_sample_block(out, 16, rate), 16u);
  EXPECT_EQ(rate, 262144u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], i < 8 ? 18000 : 0) << "sample " << i;
  gba::GbaAudio::CapSample caps[16];
  uint64_t first = 0;
  ASSERT_EQ(rig.audio.query_capture(rig.audio.samples_generated() - 16, 16, caps, first), 16u);
  for (const gba::GbaAudio::CapSample& cap : caps) EXPECT_EQ(cap.mixed, 0);

  const uint64_t before = rig.audio.samples_generated();
  rig.audio.tick(1100 * 1024);  // 17,600 samples without draining
  EXPECT_EQ(rig.audio.samples_generated() - before, 1100u * 16);
  std::vector<int16_t> rest(20000, 1);
  size_t n = 0;
  while (const size_t got = rig.audio.drain_sample_block(rest.data() + n, rest.size() - n, rate)) {
    EXPECT_EQ(rate, 262144u);
    n += got;
  }
  ASSERT_EQ(n, gba::GbaAudio::kRingSize - 1);
  EXPECT_TRUE(std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n),
                          [](int16_t v) { return v == 0; }));
}

// Silence written into a ring that still holds unread loud samples, its
// reader and writer away from the ring's start: a stretch that ends short of
// the reader keeps every sample, one that fills the ring exactly drops none,
// one sample more drops the oldest, and stretches that wrap the ring (or the
// capture) leave only the newest samples, silence last, in both.
TEST(SoundDrain, SilenceOverAnUndrainedRingKeepsTheNewestSamples) {
  struct Case {
    const char* name;
    uint32_t loud_events;    // 16 loud samples each, left undrained
    uint32_t silent_events;  // 16 silent samples each
  };
  const Case cases[] = {
      {"short of the reader", 100, 200},
      {"fills the ring exactly", 100, 923},
      {"one sample over", 100, 924},
      {"wraps the ring several times", 100, 3000},
      {"wraps the capture", 100, 16300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundRig rig;
    drained_loud_wave(rig);
    rig.audio.tick(c.loud_events * 1024);
    rig.w8(0x84, 0x00);
    rig.audio.tick(c.silent_events * 1024);
    const size_t loud = size_t{c.loud_events} * 16;
    const size_t silent = size_t{c.silent_events} * 16;
    const auto expect_tail = [&](const std::vector<int>& got, const char* what) {
      // The newest got.size() samples of `loud` loud ones followed by `silent` zeros.
      const size_t zeros = std::min(silent, got.size());
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], i < got.size() - zeros ? 18000 : 0) << what << " " << i;
    };

    std::vector<int16_t> out(gba::GbaAudio::kRingSize + 16);
    const size_t n = rig.audio.drain_samples(out.data(), out.size());
    ASSERT_EQ(n, std::min(loud + silent, gba::GbaAudio::kRingSize - 1));
    expect_tail(std::vector<int>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)),
                "sample");
    EXPECT_EQ(rig.audio.drain_samples(out.data(), out.size()), 0u);

    const uint64_t total = rig.audio.samples_generated();
    const size_t m = std::min(loud + silent, gba::GbaAudio::kCaptureSize);
    std::vector<gba::GbaAudio::CapSample> caps(m);
    uint64_t first = 0;
    ASSERT_EQ(rig.audio.query_capture(total - m, m, caps.data(), first), m);
    std::vector<int> mixed;
    for (const gba::GbaAudio::CapSample& cap : caps) mixed.push_back(cap.mixed);
    expect_tail(mixed, "capture");
  }
}

// A silent unit ticked past many sample events at once (as the device loop
// does once it lets silent events pile up) makes exactly what ticking it one
// event at a time makes: the samples staged before the switch-off, then
// silence at the unit's rate with empty capture entries, and FIFO slots that
// still hold their last byte when the sound comes back on.
TEST(SoundDrain, SilentEventsInOneTickMatchEventByEvent) {
  struct Case {
    const char* name;
    int resolution;        // SOUNDBIAS sampling resolution
    uint32_t staged;       // cycles played into the event before the switch-off
    uint32_t overflow_at;  // cycles after it at which the FIFO takes its next byte
    uint32_t events;       // whole silent events after the first (at least 1)
    uint32_t remainder;    // cycles past the last whole event
  };
  const Case cases[] = {
      {"whole events from an event start", 3, 0, 0, 40, 0},
      {"nothing staged, a byte taken inside the event", 3, 0, 300, 40, 0},
      {"staged samples, then a tail", 3, 512, 0, 40, 300},
      {"coarsest resolution", 0, 700, 0, 7, 1023},
      {"more silence than the ring holds", 1, 256, 0, 2100, 5},
      {"one event", 2, 100, 0, 1, 0},
  };
  struct Run {
    std::vector<int16_t> drained;
    std::vector<uint32_t> block_rates;  // the rate of each drained block
    std::vector<gba::GbaAudio::CapSample> caps;
    uint64_t generated = 0;
    uint32_t accumulator = 0;
    int8_t slot_a = 0;
  };
  const auto run = [](const Case& c, bool at_once) {
    gba::GbaAudio audio;
    audio.tick(0);
    audio.write_io16(0x84, 0x0080);
    audio.write_io16(0x88, bias_for(c.resolution));
    audio.write_io16(0x80, 0x4477);
    audio.write_io16(0x82, 0x0306);  // FIFO A on both sides from timer 0
    audio.write_io32(0xA0, 0x7F105030u);
    audio.timer_overflow(0);  // 0x30 in every slot
    audio.tick(1024);
    audio.tick(c.staged);
    audio.write_io16(0x84, 0x0000);
    audio.tick(c.overflow_at);
    audio.timer_overflow(0);  // 0x50 from here to the event's end, then held
    const uint32_t left = 1024 - c.staged - c.overflow_at;
    const uint64_t total = uint64_t{left} + uint64_t{c.events} * 1024 + c.remainder;
    if (at_once) {
      audio.tick(static_cast<uint32_t>(total));
    } else {
      audio.tick(left);
      for (uint32_t i = 1; i < c.events; ++i) audio.tick(1024);
      audio.tick(1024 + c.remainder);
    }
    Run r;
    r.generated = audio.samples_generated();
    r.accumulator = audio.cycle_accumulator();
    r.slot_a = audio.debug_fifo_state(0).slots[0];
    // Back on: the first event mixes the FIFO byte it held through the silence.
    audio.write_io16(0x84, 0x0080);
    audio.write_io16(0x82, 0x0306);
    audio.tick(2048);
    std::vector<int16_t> block(4096);
    uint32_t rate = 0;
    while (const size_t got = audio.drain_sample_block(block.data(), block.size(), rate)) {
      r.drained.insert(r.drained.end(), block.begin(), block.begin() + static_cast<long>(got));
      r.block_rates.push_back(rate);
    }
    const uint64_t n = std::min<uint64_t>(audio.samples_generated(), 4096);
    r.caps.resize(n);
    uint64_t first = 0;
    audio.query_capture(audio.samples_generated() - n, n, r.caps.data(), first);
    return r;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Run once = run(c, true);
    const Run stepped = run(c, false);
    EXPECT_EQ(once.generated, stepped.generated);
    EXPECT_EQ(once.accumulator, stepped.accumulator);
    EXPECT_EQ(once.slot_a, stepped.slot_a);
    EXPECT_EQ(once.slot_a, 0x50);
    EXPECT_EQ(once.drained, stepped.drained);
    EXPECT_EQ(once.block_rates, stepped.block_rates);
    ASSERT_EQ(once.caps.size(), stepped.caps.size());
    for (size_t i = 0; i < once.caps.size(); ++i) {
      EXPECT_EQ(once.caps[i].mixed, stepped.caps[i].mixed) << "capture " << i;
      EXPECT_EQ(once.caps[i].direct_a, stepped.caps[i].direct_a) << "capture " << i;
      EXPECT_EQ(once.caps[i].ch3, stepped.caps[i].ch3) << "capture " << i;
    }
  }
}

TEST(SoundDrain, CaptureQueryWindow) {
  gba::GbaAudio audio;
  audio.tick(0);
  audio.write_io16(0x88, 0xC200);
  audio.tick(20000 * 1024);  // 320,002 samples: more than the capture ring holds
  const uint64_t total = audio.samples_generated();
  const uint64_t oldest = total - gba::GbaAudio::kCaptureSize;
  gba::GbaAudio::CapSample buf[8];
  uint64_t first = 12345;

  EXPECT_EQ(audio.query_capture(0, 8, buf, first), 8u);
  EXPECT_EQ(first, oldest);
  EXPECT_EQ(audio.query_capture(total - 3, 8, buf, first), 3u);
  EXPECT_EQ(first, total - 3);
  EXPECT_EQ(audio.query_capture(total + 5, 8, buf, first), 0u);
  EXPECT_EQ(first, total + 5);
  EXPECT_EQ(audio.query_capture(7, 0, buf, first), 0u);
  EXPECT_EQ(first, 7u);
}

}  // namespace
}  // namespace sound_test
