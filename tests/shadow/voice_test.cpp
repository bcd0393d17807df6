// Reading the driver state at the frame hook, setting up notes, decoding
// samples and rendering voices, against values computed here from the
// driver's own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "driver_world.h"

namespace shadow_test {
namespace {

// A ROM address. The 16-byte wave header sits here and the sample data starts at kWave + 16.
constexpr uint32_t kWave = 0x08001000;

// A shadow with one driver address, as configured for a cartridge with a hit.
void init(gba::Mp2kShadow& s) {
  // The tests hand this same address to frame_hook(). Without any configured address the hook does
  // nothing.
  s.init({{0x100, 0x03001235}});
}

// Integer arithmetic that truncates twice, so the order of operations matters. With volume 200,
// master 12 and level 100: 12 * 100 / 16 = 75, 200 * 75 >> 8 = 58, and the gain is 58 / 256.
// `master` is the driver's master volume plus one, so 15 is passed as 16.
float gain_of(uint32_t volume, uint32_t master, uint32_t level) {
  return static_cast<float>(volume * (master * level / 16) >> 8) / 256.0f;
}

// Five addresses go in and the fifth is dropped. An even address is ARM code and is rounded down
// to a multiple of 4, so 0x03002006 becomes 0x03002004, while the odd 0x02000003 keeps its low
// bits.
TEST(ShadowInit, KeepsUpToFourAddressesAlignedUnlessThumb) {
  gba::Mp2kShadow s;
  s.init({{0, 0x03001235}, {0, 0x03002006}, {0, 0x02000003}, {0, 0x03000008}, {0, 0x03000010}});
  ASSERT_EQ(s.address_count(), 4u);
  EXPECT_EQ(s.address(0), 0x03001235u);  // odd: Thumb code, kept as is
  EXPECT_EQ(s.address(1), 0x03002004u);
  EXPECT_EQ(s.address(2), 0x02000003u);
  EXPECT_EQ(s.address(3), 0x03000008u);
  EXPECT_TRUE(s.enabled());

  // The frame hook keeps only the address it is handed.
  World w;
  s.frame_hook(w.view(), 1000, 0x03001235);
  EXPECT_EQ(s.address_count(), 1u);
  EXPECT_EQ(s.address(0), 0x03001235u);
}

// init() is never called here, so the hook must return before it even counts itself, although a
// sound record and a channel are in place.
TEST(FrameHook, WithoutAddressesDoesNothing) {
  World w;
  w.sound_info();
  w.wave(kWave, 16, 0, false, std::vector<uint8_t>(16, 1));
  w.channel(0, {.wave = kWave});
  gba::Mp2kShadow s;
  s.frame_hook(w.view(), 1097, 0);
  EXPECT_EQ(s.hooks(), 0u);
  EXPECT_FALSE(s.sound_info_seen());
  EXPECT_FALSE(s.voice(0).active);
}

TEST(FrameHook, EnvelopeLevels) {
  // Expected levels D (this frame) and T (next frame); D < 0 = inactive.
  struct Case {
    const char* name;
    Channel c;
    // Levels before volume is applied, 0 to 255. D gives the gain at the start of the frame and T
    // the gain at its end, which is why the hook has to work out one envelope step ahead.
    int d, t;
  };
  // Attack adds and stops at 255; decay and release multiply by rate / 256 and truncate. In
  // "attack phase overflows", 200 + 100 is capped at 255 and the next step is 255 * 64 >> 8 = 63.
  // A falling level stops at sustain or at the echo volume, and a voice that reaches 0 with
  // neither to hold it is inactive.
  const Case cases[] = {
      {"start, small attack", {.status = 0x80, .attack = 100}, 100, 200},
      {"start, attack runs into the top", {.status = 0x80, .attack = 200}, 200, 255},
      {"start, full attack goes to decay",
       {.status = 0x80, .attack = 255, .decay = 128, .sustain = 50},
       255,
       127},
      {"start, full attack, high sustain",
       {.status = 0x80, .attack = 255, .decay = 128, .sustain = 200},
       255,
       200},
      {"start with stop", {.status = 0xC0, .attack = 100}, -1, -1},
      {"echo too short", {.status = 0x04, .env = 77, .echo_len = 1}, -1, -1},
      {"echo", {.status = 0x04, .env = 77, .echo_len = 2}, 77, 77},
      {"release towards echo",
       {.status = 0x40, .release = 128, .env = 200, .echo_vol = 10},
       100,
       50},
      {"release held by echo",
       {.status = 0x40, .release = 128, .env = 200, .echo_vol = 150},
       150,
       150},
      {"release finished", {.status = 0x40, .release = 128, .env = 1}, -1, -1},
      {"decay towards sustain", {.status = 0x02, .decay = 128, .sustain = 40, .env = 200}, 100, 50},
      {"decay reached sustain", {.status = 0x02, .decay = 128, .sustain = 60, .env = 100}, 60, 60},
      {"decay to silence", {.status = 0x02, .decay = 128, .sustain = 0, .env = 1}, -1, -1},
      {"decay held by echo",
       {.status = 0x02, .decay = 128, .sustain = 0, .env = 0, .echo_vol = 30},
       30,
       30},
      {"attack phase", {.status = 0x03, .attack = 100, .env = 100}, 200, 255},
      {"attack phase overflows",
       {.status = 0x03, .attack = 100, .decay = 64, .sustain = 10, .env = 200},
       255,
       63},
      {"sustain phase", {.status = 0x01, .env = 90}, 90, 90},
      {"idle", {.status = 0x00, .env = 90}, -1, -1},
      {"idle bits only", {.status = 0x38, .env = 90}, -1, -1},
      {"not a PCM channel", {.status = 0x01, .type = 0x01, .env = 90}, -1, -1},
  };
  for (const Case& k : cases) {
    World w;
    w.sound_info(13379, 224, 11);  // master volume 11: M = 12
    w.wave(kWave, 64, 0, true, std::vector<uint8_t>(64, 5));
    Channel c = k.c;
    c.wave = kWave;
    // Different volumes for the two sides, so that swapping left and right would fail the test.
    c.right = 200;
    c.left = 100;
    w.channel(0, c);
    gba::Mp2kShadow s;
    init(s);
    s.frame_hook(w.view(), 1097, 0x03001235);
    const auto& v = s.voice(0);
    ASSERT_EQ(v.active, k.d >= 0) << k.name;
    // An inactive voice has no gains to compare, and casting its -1 to unsigned would give a huge
    // level.
    if (k.d < 0) continue;
    const uint32_t d = static_cast<uint32_t>(k.d), t = static_cast<uint32_t>(k.t);
    EXPECT_FLOAT_EQ(v.start_right, gain_of(200, 12, d)) << k.name;
    EXPECT_FLOAT_EQ(v.start_left, gain_of(100, 12, d)) << k.name;
    EXPECT_FLOAT_EQ(v.end_right, gain_of(200, 12, t)) << k.name;
    EXPECT_FLOAT_EQ(v.end_left, gain_of(100, 12, t)) << k.name;
    EXPECT_EQ(s.unsupported(), 0u) << k.name;
  }
}

// All twelve channels are filled with a playable note first, then 1 and 2 are overwritten with
// kinds that must be refused. The driver's count is 3, so channels 3 to 11 must be ignored rather
// than counted as unsupported, which leaves a count of exactly 2.
TEST(FrameHook, ChannelsBeyondTheDriversCountAndUnsupportedKinds) {
  World w;
  w.sound_info(13379, 224, 15, 3);
  w.wave(kWave, 64, 0, true, std::vector<uint8_t>(64, 5));
  for (int i = 0; i < 12; ++i) w.channel(i, {.status = 0x01, .env = 90, .wave = kWave});
  w.channel(1, {.status = 0x01, .type = 0x10, .env = 90, .wave = kWave});
  w.channel(2, {.status = 0x80, .wave = 0x08FFFFF0});  // start on an unreadable wave
  gba::Mp2kShadow s;
  init(s);
  s.frame_hook(w.view(), 1097, 0x03001235);
  EXPECT_TRUE(s.voice(0).active);
  EXPECT_FALSE(s.voice(1).active);
  EXPECT_FALSE(s.voice(2).active);
  for (int i = 3; i < 12; ++i) EXPECT_FALSE(s.voice(i).active) << i;
  EXPECT_EQ(s.unsupported(), 2u);
}

TEST(FrameHook, StepComesFromTheChannelOrTheDriverRate) {
  World w;
  w.sound_info(13379);
  w.wave(kWave, 64, 0, true, std::vector<uint8_t>(64, 5));
  // 98304 / 65536 gives a step of 1.5 wave samples per output sample.
  w.channel(0, {.status = 0x01, .env = 90, .freq = 3 * 65536 / 2, .wave = kWave});
  // Type 0x08 plays at the driver's rate and ignores the channel's frequency. The frequency of 3.0
  // is there to show up if it were used; the right step is 13379 / 65536, about 0.204.
  w.channel(1, {.status = 0x01, .type = 0x08, .env = 90, .freq = 3 * 65536, .wave = kWave});
  gba::Mp2kShadow s;
  init(s);
  s.frame_hook(w.view(), 1097, 0x03001235);
  EXPECT_DOUBLE_EQ(s.voice(0).step, 1.5);
  EXPECT_DOUBLE_EQ(s.voice(1).step, 13379.0 / 65536.0);
  EXPECT_DOUBLE_EQ(s.output_per_driver_sample(), 65536.0 / 13379.0);
  EXPECT_TRUE(s.sound_info_seen());
}

// Each case starts with a good hook so that a voice is sounding, then spoils the record and hooks
// again. The failed hook must leave the voice and its gains as they were, so that a frame the
// driver cannot be read in does not cut the sound.
TEST(FrameHook, UnreadableSoundInfoLeavesTheVoicesAlone) {
  struct Case {
    const char* name;
    std::function<void(World&)> spoil;
    // Whether the hook gets as far as the reverb byte before it fails. The rate and
    // samples-per-frame checks come after that byte is read; the pointer, ident and length checks
    // come before.
    bool reverb_taken;
  };
  const Case cases[] = {
      {"pointer outside RAM", [](World& w) { w.put32(0x03007FF0, 0x04000000); }, false},
      {"null pointer", [](World& w) { w.put32(0x03007FF0, 0); }, false},
      {"driver busy (ident one below)", [](World& w) { w.put32(kInfo, kIdent - 1); }, false},
      {"record cut by the end of EWRAM",
       [](World& w) {
         // EWRAM ends at 0x02040000, so only 64 bytes are left for the record. The ident written
         // there is valid, which leaves the length as the reason to fail.
         w.put32(0x03007FF0, 0x0203FFC0);
         w.put32(0x0203FFC0, kIdent);
       },
       false},
      {"no PCM rate", [](World& w) { w.put32(kInfo + 20, 0); }, true},
      {"no samples per frame", [](World& w) { w.put32(kInfo + 16, 0); }, true},
  };
  for (const Case& c : cases) {
    World w;
    w.sound_info(13379, 224, 15, 12, 0);
    w.wave(kWave, 64, 0, true, std::vector<uint8_t>(64, 5));
    w.channel(0, {.status = 0x01, .env = 90, .wave = kWave});
    gba::Mp2kShadow s;
    init(s);
    s.frame_hook(w.view(), 1097, 0x03001235);
    ASSERT_TRUE(s.voice(0).active);
    const float gain = s.voice(0).start_right;

    c.spoil(w);
    w.put8(kInfo + 5, 0x85);  // reverb 5 (the top bit is not part of it)
    // A hook that read the channels would stop the voice on this idle status, so a voice still
    // active below proves they were not read.
    w.channel(0, {.status = 0x00});
    s.frame_hook(w.view(), 2194, 0x03001235);
    EXPECT_EQ(s.hooks(), 2u) << c.name;
    EXPECT_EQ(s.failed_hooks(), 1u) << c.name;
    EXPECT_TRUE(s.voice(0).active) << c.name;
    EXPECT_FLOAT_EQ(s.voice(0).start_right, gain) << c.name;
    EXPECT_EQ(s.reverb_level(), c.reverb_taken ? 5 : 0) << c.name;
  }

  // An IWRAM view too short for the pointer fails the hook too.
  World w;
  w.sound_info();
  gba::MemView v = w.view();
  // The pointer takes the four bytes at offsets 0x7FF0 to 0x7FF3, so a view of 0x7FF3 bytes is one
  // short.
  v.iwram_size = 0x7FF3;
  gba::Mp2kShadow s;
  init(s);
  s.frame_hook(v, 1097, 0x03001235);
  EXPECT_EQ(s.failed_hooks(), 1u);
  EXPECT_FALSE(s.sound_info_seen());
}

TEST(FrameHook, FrameLengthFollowsTheSamplesBetweenHooks) {
  World w;
  w.sound_info();
  gba::Mp2kShadow s;
  init(s);
  // Lengths are kept between 256 and 8192. The hook 63 samples after the first is too close: it
  // leaves the length alone and must not move the reference point either. The next one is
  // therefore measured as 100 samples and raised to 256; measured from the skipped hook it would
  // be only 37. The last step shows that a capped frame still moves the reference, 734 samples on.
  const std::pair<uint64_t, uint32_t> steps[] = {{1092, 1092},
                                                 {1092 + 63, 1092},
                                                 {1092 + 100, 256},
                                                 {1092 + 100 + 20000, 8192},
                                                 {1092 + 100 + 20000 + 734, 734}};
  for (const auto& [n, len] : steps) {
    s.frame_hook(w.view(), n, 0x03001235);
    EXPECT_EQ(s.frame_length(), len) << n;
  }
}

TEST(NoteOn, RefusesWavesItCannotPlay) {
  // The end of the 64 KB cartridge image. The cases place waves against it to test the bounds to
  // the byte.
  const uint32_t end = 0x08000000 + 0x10000;
  struct Case {
    const char* name;
    uint32_t wave;
    uint8_t type;
    uint32_t size, loop_start;
    bool ok;
  };
  // A compressed block is 33 bytes for 64 samples: one starting value, then two samples per byte.
  // 100 samples need one whole block plus 1 + 36 / 2 = 19 bytes, which makes 52.
  const Case cases[] = {
      {"plain", kWave, 0, 100, 0, true},
      {"empty", kWave, 0, 0, 0, false},
      {"loop start past the end", kWave, 0, 100, 101, false},
      {"loop start at the end", kWave, 0, 100, 100, true},
      {"larger than the driver allows", kWave, 0, 16777217, 0, false},
      {"data ends exactly at the end of the image", end - 16 - 100, 0, 100, 0, true},
      {"data one byte short", end - 16 - 99, 0, 100, 0, false},
      {"compressed: 52 bytes for 100 samples", end - 16 - 52, 0x20, 100, 0, true},
      {"compressed: 51 bytes for 100 samples", end - 16 - 51, 0x20, 100, 0, false},
      {"header unreadable", end - 8, 0, 1, 0, false},
      {"header outside the memories", 0x00000100, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    World w;
    // The header is written only where all 16 bytes fit in the image; the last two cases have to
    // stay unwritten.
    if (c.wave >= 0x08000000 && c.wave + 16 <= end) w.wave(c.wave, c.size, c.loop_start, false, {});
    gba::Mp2kShadow s;
    gba::Mp2kShadow::Voice v;
    // A leftover position from an earlier note, which note_on() must reset. The driver count of 40
    // passed below must not shift the start either, because alignment mode is off.
    v.position = 5;
    EXPECT_EQ(s.note_on(v, w.view(), c.type, 40, c.wave), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(v.data, c.wave + 16) << c.name;
    EXPECT_EQ(v.size, c.size) << c.name;
    EXPECT_EQ(v.compressed, c.type == 0x20) << c.name;
    EXPECT_EQ(v.position, 0.0) << c.name;
  }
}

TEST(Samples, EightBitInterpolationAndEnds) {
  World w;
  std::vector<uint8_t> data(1000);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 7 - 100);
  // Wave bytes are signed, so the expected values go through int8_t just as the shadow has to read
  // them.
  auto smp = [&](uint32_t k) { return static_cast<float>(static_cast<int8_t>(data[k])); };
  w.wave(kWave, 1000, 200, true, data);
  w.wave(kWave + 0x1000, 1000, 0, false, data);
  gba::Mp2kShadow s;
  gba::Mp2kShadow::Voice loop, once;
  ASSERT_TRUE(s.note_on(loop, w.view(), 0, 0, kWave));
  ASSERT_TRUE(s.note_on(once, w.view(), 0, 0, kWave + 0x1000));
  EXPECT_TRUE(loop.loop);
  EXPECT_FALSE(once.loop);

  // Past the end a looping voice continues inside its loop.
  loop.position = 1000.5;
  loop.step = 0.25;
  EXPECT_FLOAT_EQ(s.sample_voice(loop, w.view()), (smp(200) + smp(201)) / 2 / 128);
  EXPECT_DOUBLE_EQ(loop.position, 200.75);
  // The last sample of a loop leans towards the loop start ...
  loop.position = 999.25;
  EXPECT_FLOAT_EQ(s.sample_voice(loop, w.view()), (smp(999) + (smp(200) - smp(999)) * 0.25f) / 128);
  // ... and of a one-shot sample towards itself; after the end it is silent.
  once.position = 999.5;
  once.step = 1.0;
  EXPECT_FLOAT_EQ(s.sample_voice(once, w.view()), smp(999) / 128);
  EXPECT_EQ(s.sample_voice(once, w.view()), 0.0f);
  EXPECT_DOUBLE_EQ(once.position, 1000.5);
}

TEST(Samples, CompressedBlocksDecodeWithWrapAround) {
  World w;
  // Two whole blocks of 33 bytes, 128 samples. Bytes not set below are zero deltas, so each block
  // holds its last value to the end.
  std::vector<uint8_t> data(66);
  // Block 0: sample 0 = 10, then deltas (high nibble first; byte 1's high
  // nibble stands for sample 0 and is not used): +1, +4, -1, -64, +49, 0...
  data[0] = 10;
  data[1] = 0xF1;
  data[2] = 0x2F;
  data[3] = 0x87;
  // Block 1: 120, +49 wraps to -87, -64 wraps to 105, then 0.
  data[33] = 120;
  data[34] = 0x07;
  data[35] = 0x80;
  w.wave(kWave, 128, 0, false, data);
  gba::Mp2kShadow s;
  gba::Mp2kShadow::Voice v;
  ASSERT_TRUE(s.note_on(v, w.view(), 0x20, 0, kWave));
  // The last entry goes back to block 0 after block 1 was read, so a decoded block that is kept
  // for reuse must be replaced when the block number changes in either direction.
  const std::pair<uint32_t, float> expect[] = {{0, 10},   {1, 11},   {2, 15},   {3, 14},
                                               {4, -50},  {5, -1},   {63, -1},  {64, 120},
                                               {65, -87}, {66, 105}, {67, 105}, {2, 15}};
  for (const auto& [k, value] : expect) EXPECT_EQ(s.fetch(v, w.view(), k), value) << k;

  // Interpolating across the block boundary uses both blocks.
  v.position = 63.5;
  v.step = 0;
  EXPECT_FLOAT_EQ(s.sample_voice(v, w.view()), (-1.0f + 120.0f) / 2 / 128);
}

TEST(Samples, UnreadableCompressedBlockReadsZero) {
  // 100 samples need 52 bytes; the image ends there, so block 1 (bytes
  // 33-65) is not whole and its samples read as silence.
  World w;
  // Header plus 52 bytes end exactly at the end of the image. note_on() accepts that, since it
  // asks only for the bytes 100 samples need, while decoding asks for a whole 33-byte block.
  const uint32_t wave = 0x08000000 + 0x10000 - 16 - 52;
  std::vector<uint8_t> data(52, 0x11);
  data[0] = 7;
  // Would come back as 50 if the partial block were decoded, so the 0 below shows that it was
  // refused.
  data[33] = 50;
  w.wave(wave, 100, 0, false, data);
  gba::Mp2kShadow s;
  gba::Mp2kShadow::Voice v;
  ASSERT_TRUE(s.note_on(v, w.view(), 0x20, 0, wave));
  EXPECT_EQ(s.fetch(v, w.view(), 0), 7.0f);
  EXPECT_EQ(s.fetch(v, w.view(), 64), 0.0f);
  // Block 0 must still decode after the failed read. Sample 1 is 7 plus a delta of 1.
  EXPECT_EQ(s.fetch(v, w.view(), 1), 8.0f);
}

// One voice rendered sample by sample against the interpolation computed
// here: half-rate playback, the gains of a full attack, no reverb.
TEST(Render, OneVoiceMatchesTheComputedSamples) {
  World w;
  w.sound_info(13379, 224, 15);
  std::vector<uint8_t> data(256);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>((k * 37) % 200 - 100);
  w.wave(kWave, 256, 0, false, data);
  w.channel(0, {.status = 0x80, .right = 200, .left = 100, .freq = 32768, .wave = kWave});
  gba::Mp2kShadow s;
  init(s);
  s.frame_hook(w.view(), 1097, 0x03001235);
  const float gr = gain_of(200, 16, 255), gl = gain_of(100, 16, 255);
  std::string message;
  // 600 samples stay inside the first 1097-sample frame. At half rate the 256 wave samples last
  // 512 output samples, so the remaining 88 check the silence after the end.
  for (uint32_t k = 0; k < 600; ++k) {
    float left = 0, right = 0;
    s.render(w.view(), 0, 0, left, right, message);
    float x = 0;
    if (k < 512) {
      const uint32_t i = k / 2;
      const float s0 = static_cast<float>(static_cast<int8_t>(data[i]));
      // The last sample has no successor and interpolates towards itself, so k = 510 and k = 511
      // give the same value.
      const float s1 = i + 1 < 256 ? static_cast<float>(static_cast<int8_t>(data[i + 1])) : s0;
      x = (s0 + (s1 - s0) * (k % 2 ? 0.5f : 0.0f)) / 128;
    }
    // The output is a quarter of sample times gain. The expected gain does not change with k, so
    // the voice's start and end gains have to be equal.
    ASSERT_NEAR(right, x * gr * 0.25f, 1e-6) << k;
    ASSERT_NEAR(left, x * gl * 0.25f, 1e-6) << k;
    EXPECT_TRUE(message.empty());
  }
}

// The wave is constant, so pitch and interpolation cannot hide an error in the gain. Level 64
// gives 63 / 256 and level 128 gives 127 / 256, and the gain moves between them in a straight line
// over 1097 samples.
TEST(Render, EnvelopeGlidesAcrossTheFrame) {
  World w;
  w.sound_info(13379, 224, 15);
  w.wave(kWave, 64, 0, true, std::vector<uint8_t>(64, 64));  // x = 0.5 throughout
  w.channel(0, {.status = 0x80, .right = 255, .left = 255, .attack = 64, .wave = kWave});
  gba::Mp2kShadow s;
  init(s);
  s.frame_hook(w.view(), 1097, 0x03001235);
  const float from = gain_of(255, 16, 64), to = gain_of(255, 16, 128);
  std::string message;
  for (uint32_t k = 0; k < 1500; ++k) {
    float left = 0, right = 0;
    s.render(w.view(), 0, 0, left, right, message);
    // No second hook arrives, so past sample 1097 the gain has to stay at its end value instead of
    // running on.
    const float g = std::min(1.0f, static_cast<float>(k) / 1097.0f);
    ASSERT_NEAR(left, 0.5f * (from + (to - from) * g) * 0.25f, 1e-6) << k;
    ASSERT_FLOAT_EQ(left, right);
  }
}

// The canonical mix holds each value for one driver sample and feeds the
// reverb ring; with a one-frame reverb delay it comes back 1097 samples later.
TEST(Render, ReverbReturnsTheCanonicalMixOneDelayLater) {
  World w;
  w.sound_info(32768, 224, 15, 12, 64, 1);  // two output samples per driver sample
  std::vector<uint8_t> data(4096);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>((k * 13) % 250 - 125);
  auto x_of = [&](size_t k) { return static_cast<int8_t>(data[k % 4096]) / 128.0f; };
  w.wave(kWave, 4096, 0, true, data);
  w.channel(0, {.status = 0x80, .right = 255, .left = 128, .freq = 65536, .wave = kWave});
  gba::Mp2kShadow s;
  init(s);
  s.frame_hook(w.view(), 1097, 0x03001235);
  ASSERT_EQ(s.reverb_level(), 64);
  ASSERT_EQ(s.dma_period(), 1);
  const float gr = gain_of(255, 16, 255), gl = gain_of(128, 16, 255);

  // Model: held value changes on output samples 0, 1, 3, 5, 7 ...
  std::vector<float> kr, kl;
  std::string message;
  float held = 0;
  for (size_t k = 0; k < 2500; ++k) {
    if (k == 0 || k % 2 == 1) held = x_of(k);
    // Left and right are summed, so the reverb is mono and the same r goes to both sides. Nothing
    // comes back before the ring holds data; the first return is at k = 1096, through the nearer
    // of the two taps.
    auto ring = [&](size_t back) { return k >= back ? kr[k - back] + kl[k - back] : 0.0f; };
    // Two neighbouring stereo pairs make four values, so level 64 returns 64 * 4 / 512 = half of
    // their average.
    const float r = 64 * (ring(1097) + ring(1096)) / 512;
    // The stored value includes r, so the echo feeds back and repeats. It is limited to the range
    // of a signed byte, -1 to 127 / 128. Running 2500 samples covers two full delays (2194), so an
    // echo of an echo is checked as well.
    kr.push_back(std::clamp(r + held * gr, -1.0f, 0.9921875f));
    kl.push_back(std::clamp(r + held * gl, -1.0f, 0.9921875f));
    float left = 0, right = 0;
    s.render(w.view(), 0, 0, left, right, message);
    // The audible output adds the same reverb to the current sample, not to the held one, and is
    // not limited the way the ring is.
    ASSERT_NEAR(right, (r + x_of(k) * gr) * 0.25f, 1e-5) << k;
    ASSERT_NEAR(left, (r + x_of(k) * gl) * 0.25f, 1e-5) << k;
  }
}

}  // namespace
}  // namespace shadow_test
