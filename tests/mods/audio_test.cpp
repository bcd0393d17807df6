// Mod audio: clip registration and voices, the pull stream's handles and
// ownership, and the mix into mono and stereo blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mods/audio_engine.h"
#include "mods/gba_mod.h"

namespace {

namespace engine = velantric::mod_audio_engine_private;

constexpr uint32_t kRate = 65536;

// A fixed sequence of 32-bit draws for the handle source; fails once used up.
std::vector<uint32_t> g_draws;
size_t g_next_draw = 0;
bool fixed_draws(uint32_t* out) {
  if (g_next_draw >= g_draws.size()) return false;
  *out = g_draws[g_next_draw++];
  return true;
}
bool failing_source(uint32_t*) {
  return false;
}

// A pull stream that writes `value` (stereo: value, second) and returns
// `returned` frames, or the frames asked for when `returned` is negative.
struct Source {
  int16_t value = 100;
  int16_t second = 100;
  bool stereo = false;
  int64_t returned = -1;
  int calls = 0;
};
uint64_t pull(void* user, int16_t* out, uint64_t frames) {
  Source& s = *static_cast<Source*>(user);
  ++s.calls;
  const uint64_t n = s.returned < 0 ? frames : static_cast<uint64_t>(s.returned);
  for (uint64_t i = 0; i < n && i < frames; ++i) {
    if (s.stereo) {
      out[2 * i] = s.value;
      out[2 * i + 1] = s.second;
    } else {
      out[i] = s.value;
    }
  }
  return n;
}

class ModAudio : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    engine::discard_all_for_testing();
    engine::set_random_source(nullptr);
    g_draws.clear();
    g_next_draw = 0;
  }

  // A registered and enabled clip of `count` samples of `value`.
  static uint32_t clip(int16_t value, uint32_t count = 4096) {
    const std::vector<int16_t> samples(count, value);
    const uint32_t id = gba_mod_audio_register_pcm_s16_mono(samples.data(), count, kRate);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(gba_mod_audio_set_enabled(id, 1), 1);
    return id;
  }

  // Mixes `frames` frames of `input` and returns the block.
  static std::vector<int16_t> mix(uint64_t frames, int16_t input = 0, unsigned channels = 1) {
    std::vector<int16_t> block(frames * channels, input);
    if (channels == 1) {
      gba_mod_audio_mix(block.data(), frames);
    } else {
      gba_mod_audio_mix_stereo(block.data(), frames);
    }
    return block;
  }

  // The stream registered from inside one activation bracket, enabled and
  // playing at `volume`.
  static uint64_t playing_stream(Source& source, int volume = 100) {
    engine::begin_stream_activation();
    const uint64_t h = source.stereo ? gba_mod_audio_stream_register_s16_stereo(pull, &source)
                                     : gba_mod_audio_stream_register_s16_mono(pull, &source);
    engine::end_stream_activation();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(gba_mod_audio_stream_set_enabled(h, 1), 1);
    EXPECT_EQ(gba_mod_audio_stream_play(h, volume), 1);
    return h;
  }
};

TEST_F(ModAudio, ClipRegistrationRefusesBadInputAndKeepsSixtyFourSlots) {
  const int16_t samples[4] = {1, 2, 3, 4};
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(samples, 4, 44100), 0u);
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(samples, 0, kRate), 0u);
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(nullptr, 4, kRate), 0u);
  for (uint32_t id = 1; id <= 64; ++id) {
    ASSERT_EQ(gba_mod_audio_register_pcm_s16_mono(samples, 4, kRate), id);
  }
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(samples, 4, kRate), 0u);
  gba_mod_audio_reset();
  gba_mod_audio_stop_all();
  EXPECT_EQ(gba_mod_audio_register_pcm_s16_mono(samples, 4, kRate), 0u);
  // The clips stay: a plugin enables them again after a reset.
  EXPECT_EQ(gba_mod_audio_set_enabled(64, 1), 1);
  EXPECT_EQ(gba_mod_audio_play(64, 100, 0), 1);
}

TEST_F(ModAudio, OnlyEnabledRegisteredClipsPlay) {
  const int16_t samples[4] = {1, 2, 3, 4};
  const uint32_t id = gba_mod_audio_register_pcm_s16_mono(samples, 4, kRate);
  ASSERT_EQ(id, 1u);
  EXPECT_EQ(gba_mod_audio_play(id, 100, 0), 0);  // registered, not enabled
  EXPECT_EQ(gba_mod_audio_set_enabled(id, 1), 1);
  EXPECT_EQ(gba_mod_audio_play(id, 100, 0), 1);
  EXPECT_EQ(gba_mod_audio_set_enabled(2, 1), 0);  // free slot
  for (uint32_t bad : {0u, 65u}) {
    EXPECT_EQ(gba_mod_audio_set_enabled(bad, 1), 0);
    EXPECT_EQ(gba_mod_audio_play(bad, 100, 0), 0);
  }
  // Disabling stops the clip's voices.
  EXPECT_EQ(gba_mod_audio_set_enabled(id, 0), 1);
  EXPECT_EQ(mix(4), (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST_F(ModAudio, WithAllVoicesBusyPlaysReplaceVoicesInTurn) {
  // One clip per voice, each a distinct bit, so a sum tells who is playing.
  for (int v = 0; v < 8; ++v) {
    ASSERT_EQ(gba_mod_audio_play(clip(static_cast<int16_t>(1 << v)), 100, 1), 1);
  }
  EXPECT_EQ(mix(1)[0], 255);
  ASSERT_EQ(gba_mod_audio_play(clip(1000), 100, 1), 1);  // ninth: voice 0
  EXPECT_EQ(mix(1)[0], 255 - 1 + 1000);
  ASSERT_EQ(gba_mod_audio_play(clip(10000), 100, 1), 1);  // tenth: voice 1
  EXPECT_EQ(mix(1)[0], 255 - 1 - 2 + 1000 + 10000);
  // Stopping all frees every voice and starts stealing from voice 0 again.
  gba_mod_audio_stop_all();
  EXPECT_EQ(mix(1)[0], 0);
}

TEST_F(ModAudio, VolumeIsClampedToZeroToTwoHundredPercent) {
  struct Case {
    int volume;
    int16_t out;
  };
  const Case cases[] = {{-5, 0}, {0, 0}, {1, 1}, {100, 100}, {150, 150}, {200, 200}, {500, 200}};
  const uint32_t id = clip(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    gba_mod_audio_stop_all();
    ASSERT_EQ(gba_mod_audio_play(id, c.volume, 1), 1);
    EXPECT_EQ(mix(1)[0], c.out);
  }
}

TEST_F(ModAudio, OneShotClipsPlayOnceAndLoopingClipsRepeat) {
  std::vector<int16_t> ten(10);
  for (int i = 0; i < 10; ++i) ten[i] = static_cast<int16_t>(i + 1);
  const uint32_t id = gba_mod_audio_register_pcm_s16_mono(ten.data(), 10, kRate);
  ASSERT_EQ(gba_mod_audio_set_enabled(id, 1), 1);

  ASSERT_EQ(gba_mod_audio_play(id, 100, 0), 1);
  std::vector<int16_t> out = mix(1024);
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i], i < 10 ? static_cast<int16_t>(i + 1) : 0) << "frame " << i;
  }
  EXPECT_EQ(mix(1024), std::vector<int16_t>(1024, 0));  // the voice is free

  ASSERT_EQ(gba_mod_audio_play(id, 100, 1), 1);
  for (int block = 0; block < 2; ++block) {
    out = mix(1024);
    for (size_t i = 0; i < out.size(); ++i) {
      const size_t frame = block * 1024 + i;
      ASSERT_EQ(out[i], static_cast<int16_t>(frame % 10 + 1)) << "frame " << frame;
    }
  }
}

TEST_F(ModAudio, AClipLongerThanAChunkGoesOnInTheNextChunk) {
  std::vector<int16_t> samples(1500);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<int>(i % 700) - 350);
  const uint32_t id = gba_mod_audio_register_pcm_s16_mono(samples.data(), 1500, kRate);
  ASSERT_EQ(gba_mod_audio_set_enabled(id, 1), 1);
  ASSERT_EQ(gba_mod_audio_play(id, 100, 0), 1);
  const std::vector<int16_t> out = mix(1000, 0, 2);  // 1,000 stereo frames: one chunk
  const std::vector<int16_t> rest = mix(1024 + 100, 0, 2);
  for (size_t f = 0; f < 2124; ++f) {
    const int16_t want = f < 1500 ? samples[f] : 0;
    const std::vector<int16_t>& block = f < 1000 ? out : rest;
    const size_t at = f < 1000 ? f : f - 1000;
    ASSERT_EQ(block[2 * at], want) << "frame " << f;
    ASSERT_EQ(block[2 * at + 1], want) << "frame " << f;
  }
}

TEST_F(ModAudio, StreamRegistrationBelongsToTheFirstActivation) {
  Source first;
  Source second;
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(pull, &first), 0u);  // outside a bracket

  gba_mod_audio_reset();
  engine::begin_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(nullptr, &first), 0u);
  const uint64_t h = gba_mod_audio_stream_register_s16_mono(pull, &first);
  EXPECT_GE(h, 65536u);
  EXPECT_EQ(gba_mod_audio_stream_register_s16_stereo(pull, &first), h);  // same plugin again
  engine::end_stream_activation();

  engine::begin_stream_activation();  // the next plugin of the same pass
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(pull, &second), 0u);
  engine::end_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_set_enabled(h, 1), 1);

  // Stream calls take only the current handle.
  for (uint64_t bad : {uint64_t{0}, h + 1}) {
    EXPECT_EQ(gba_mod_audio_stream_set_enabled(bad, 1), 0);
    EXPECT_EQ(gba_mod_audio_stream_play(bad, 100), 0);
    EXPECT_EQ(gba_mod_audio_stream_stop(bad), 0);
    EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(bad, 50), 0);
  }
  EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(h, 101), 0);
  // After the next pass's reset the handle is retired.
  gba_mod_audio_reset();
  EXPECT_EQ(gba_mod_audio_stream_set_enabled(h, 1), 0);
  engine::begin_stream_activation();
  const uint64_t next = gba_mod_audio_stream_register_s16_mono(pull, &second);
  engine::end_stream_activation();
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, h);
}

TEST_F(ModAudio, HandlesSkipSmallAndRetiredValuesAndFailWithTheSource) {
  engine::set_random_source(fixed_draws);
  // Draw pairs: 5 (too small), 0x7_00000001, then 0x7_00000001 again once
  // retired, then 0x8_00000002.
  g_draws = {0, 5, 7, 1, 7, 1, 8, 2};
  Source source;
  engine::begin_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(pull, &source), 0x700000001u);
  engine::end_stream_activation();
  gba_mod_audio_reset();
  engine::begin_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(pull, &source), 0x800000002u);
  engine::end_stream_activation();

  gba_mod_audio_reset();
  engine::set_random_source(failing_source);
  engine::begin_stream_activation();
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(pull, &source), 0u);
  engine::end_stream_activation();
}

TEST_F(ModAudio, AShortPullMixesWhatItReturnedAndEndsTheStream) {
  Source source;
  source.returned = 10;
  const uint64_t h = playing_stream(source);
  std::vector<int16_t> out = mix(1024, 1);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < 10 ? 101 : 1) << "frame " << i;
  EXPECT_EQ(mix(1024, 1), std::vector<int16_t>(1024, 1));
  EXPECT_EQ(source.calls, 1);
  EXPECT_EQ(gba_mod_audio_stream_play(h, 100), 1);
  source.returned = -1;
  EXPECT_EQ(mix(1024, 1), std::vector<int16_t>(1024, 101));

  // A pull that claims more than asked is not mixed at all, and stops.
  source.returned = 2000;
  EXPECT_EQ(mix(1024, 1), std::vector<int16_t>(1024, 1));
  source.returned = -1;
  EXPECT_EQ(mix(1024, 1), std::vector<int16_t>(1024, 1));
}

TEST_F(ModAudio, NativeGainScalesTheConsoleUntilAStateLoad) {
  Source source;
  source.value = 50;
  const uint64_t h = playing_stream(source);
  EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(h, 0), 1);
  EXPECT_EQ(mix(4, 1000), std::vector<int16_t>(4, 50));
  EXPECT_EQ(gba_mod_audio_stream_set_native_gain_percent(h, 50), 1);
  EXPECT_EQ(mix(4, -1001), std::vector<int16_t>(4, -500 + 50));  // truncates toward zero
  gba_mod_audio_on_savestate_load();
  EXPECT_EQ(mix(4, 1000), std::vector<int16_t>(4, 1000));  // full level, stream stopped
  // The registration and its enabled flag survive the load.
  EXPECT_EQ(gba_mod_audio_stream_play(h, 100), 1);
  EXPECT_EQ(mix(4, 1000), std::vector<int16_t>(4, 1050));
}

TEST_F(ModAudio, StreamsMixIntoMonoAndStereoBlocks) {
  struct Case {
    const char* what;
    bool stereo_stream;
    unsigned channels;
    int16_t left, right;
    int volume;
    std::vector<int16_t> frame;  // one output frame over an input of 10
  };
  const Case cases[] = {
      {"mono into mono", false, 1, 300, 0, 100, {310}},
      {"mono into stereo", false, 2, 300, 0, 50, {160, 160}},
      {"stereo into stereo", true, 2, 1000, -999, 100, {1010, -989}},
      {"stereo into mono: (1000, -999) adds 0", true, 1, 1000, -999, 100, {10}},
      {"stereo into mono, halves truncated", true, 1, 301, 0, 200, {310}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clean();
    Source source;
    source.stereo = c.stereo_stream;
    source.value = c.left;
    source.second = c.right;
    playing_stream(source, c.volume);
    EXPECT_EQ(mix(1, 10, c.channels), c.frame);
  }
}

TEST_F(ModAudio, SumsSaturateBothWays) {
  ASSERT_EQ(gba_mod_audio_play(clip(30000), 100, 1), 1);
  const uint32_t low = clip(-30000);
  EXPECT_EQ(mix(2, 30000), std::vector<int16_t>(2, 32767));
  gba_mod_audio_stop_all();
  ASSERT_EQ(gba_mod_audio_play(low, 100, 1), 1);
  EXPECT_EQ(mix(2, -30000), std::vector<int16_t>(2, -32768));
  EXPECT_EQ(mix(2, -30000, 2), std::vector<int16_t>(4, -32768));
}

TEST_F(ModAudio, NullAndEmptyBlocksAreLeftAlone) {
  ASSERT_EQ(gba_mod_audio_play(clip(100), 100, 1), 1);
  gba_mod_audio_mix(nullptr, 16);
  gba_mod_audio_mix_stereo(nullptr, 16);
  int16_t sample = 7;
  gba_mod_audio_mix(&sample, 0);
  EXPECT_EQ(sample, 7);
}

}  // namespace
