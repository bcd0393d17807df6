/*
 * Drives HostAudio against a recording device and checks the samples that come out, the pause
 * state, the counters and the lines on standard error. The environment switches are set first,
 * then the output is initialised and opened, and after that blocks are pushed. In direct mode the
 * samples land in the device's queue, where they can be compared one by one. In ring mode the test
 * calls the device's fill callback itself and examines what was pulled. The device's own rate is
 * 65,536 Hz in the requested format, and blocks at certain other rates go through a converter.
 */
#include "host/host_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "../gpio/cart_port.h"
#include "fake_audio_device.h"
#include "tone_check.h"

using gpio_test::ScopedEnv;
using host_test::FakeAudioDevice;
using velantric::HostAudio;

namespace {

// The output's switches for one test; unset unless given.
struct AudioEnv {
  ScopedEnv stereo;
  ScopedEnv direct;
  ScopedEnv probe;
  ScopedEnv device;
  // The stereo switch is passed as text because its exact spelling matters: "0" and "00" give
  // different results. The direct and probe switches are either "1" or unset.
  AudioEnv(std::optional<std::string> stereo_value, bool direct_mode, bool probe_on = false,
           std::optional<std::string> device_name = std::nullopt)
      : stereo("VELANTRIC_AUDIO_STEREO", std::move(stereo_value)),
        direct("VELANTRIC_AUDIO_DIRECT",
               direct_mode ? std::optional<std::string>("1") : std::nullopt),
        probe("VELANTRIC_AUDIO_PROBE", probe_on ? std::optional<std::string>("1") : std::nullopt),
        device("VELANTRIC_AUDIO_DEVICE", std::move(device_name)) {}
};

void open(HostAudio& audio) {
  audio.init();
  audio.open_device();
}

// A sound output on a recording device under the given switches. Device
// failures are set on `dev` before open().
struct Rig {
  // The order of these members matters. The switches are in place before HostAudio is built, the
  // device exists before its address is handed over, and the output is destroyed before the device
  // it points to.
  AudioEnv env;
  FakeAudioDevice dev;
  HostAudio audio{&dev};
  Rig(std::optional<std::string> stereo, bool direct, bool probe = false,
      std::optional<std::string> device = std::nullopt)
      : env(std::move(stereo), direct, probe, std::move(device)) {}
  // The qualifier is needed because the member function's own name hides the free one.
  void open() { ::open(audio); }
};

// Runs `body` on an open direct-queue rig, once mono and once stereo.
void for_mono_and_stereo(const std::function<void(Rig&, bool)>& body) {
  for (bool stereo : {false, true}) {
    SCOPED_TRACE(stereo ? "stereo" : "mono");
    // A new rig for each pass, so counters, queue and converter state do not carry over from mono
    // to stereo.
    Rig rig(stereo ? "1" : "0", true);
    rig.open();
    body(rig, stereo);
  }
}

TEST(HostAudio, ChannelAdaptationAndIgnoredBlocks) {
  enum class Push { kBlock, kBlockStereo, kSamples, kFramesStereo };
  struct Case {
    const char* name;
    bool stereo_device;
    Push push;
    std::vector<int16_t> input;  // samples or interleaved frames
    uint32_t rate;
    std::vector<int16_t> queued;
    bool null_pointer = false;
    // All bits set means that the count is worked out from input. A case can give 0 here to push
    // an empty block with a valid pointer.
    uint64_t count_override = ~0ull;
  };
  // Down-mixing halves the sum of a pair and cuts toward zero: 3 and -4 give -1/2, so 0, and -7
  // and 2 give -5/2, so -2. A right shift would give -1 and -3 instead. A block at 48,000 or
  // 65,535 Hz is dropped without an error.
  const std::vector<Case> cases = {
      {"stereo frames down-mixed, truncating toward zero",
       false,
       Push::kBlockStereo,
       {3, -4, 5, 4, -7, 2},
       65536,
       {0, 4, -2}},
      {"stereo frames at 65,536 Hz down-mixed",
       false,
       Push::kFramesStereo,
       {3, -4, 5, 4},
       65536,
       {0, 4}},
      {"mono block widened", true, Push::kBlock, {1, -2}, 65536, {1, 1, -2, -2}},
      {"mono samples widened", true, Push::kSamples, {9}, 65536, {9, 9}},
      {"stereo frames pass", true, Push::kBlockStereo, {1, 2, 3, 4}, 65536, {1, 2, 3, 4}},
      {"48,000 Hz block ignored", false, Push::kBlock, {1, 2}, 48000, {}},
      {"48,000 Hz stereo block ignored", true, Push::kBlockStereo, {1, 2}, 48000, {}},
      {"65,535 Hz block ignored", false, Push::kBlock, {1, 2}, 65535, {}},
      {"empty block ignored", false, Push::kBlock, {1, 2}, 65536, {}, false, 0},
      {"null block ignored", false, Push::kBlock, {1, 2}, 65536, {}, true},
      {"null stereo block ignored", true, Push::kBlockStereo, {1, 2}, 65536, {}, true},
      {"null samples ignored", false, Push::kSamples, {1, 2}, 65536, {}, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Rig rig(t.stereo_device ? "1" : "0", true);
    rig.open();
    FakeAudioDevice& dev = rig.dev;
    HostAudio& audio = rig.audio;
    ASSERT_EQ(audio.audio_stereo(), t.stereo_device);
    ASSERT_EQ(dev.desired.channels, t.stereo_device ? 2 : 1);
    // The count stays above zero for the null cases, so the pointer alone has to stop the push.
    const int16_t* data = t.null_pointer ? nullptr : t.input.data();
    const bool stereo_input = t.push == Push::kBlockStereo || t.push == Push::kFramesStereo;
    // Counts are in frames, so interleaved stereo input has half as many as it has samples.
    uint64_t count =
        t.count_override != ~0ull ? t.count_override : t.input.size() / (stereo_input ? 2 : 1);
    switch (t.push) {
      case Push::kBlock: audio.push_audio_block(data, count, t.rate); break;
      case Push::kBlockStereo: audio.push_audio_block_stereo(data, count, t.rate); break;
      case Push::kSamples: audio.push_audio_samples(data, count); break;
      case Push::kFramesStereo: audio.push_audio_frames_stereo(data, count); break;
    }
    EXPECT_EQ(dev.queued, t.queued);
  }
}

TEST(HostAudio, RateChangeDeliversTheConvertersRestFirst) {
  for_mono_and_stereo([](Rig& rig, bool stereo) {
    FakeAudioDevice& dev = rig.dev;
    HostAudio& audio = rig.audio;
    const int channels = stereo ? 2 : 1;
    // 1,000 frames of a 500 Hz tone at 32,768 Hz: 2,000 frames at 65,536 Hz.
    std::vector<int16_t> slow(1000 * channels);
    for (int i = 0; i < 1000; ++i) {
      for (int ch = 0; ch < channels; ++ch) {
        slow[i * channels + ch] = static_cast<int16_t>(
            std::lround(6000 * std::sin(2 * std::numbers::pi * 500.0 * i / 32768.0)));
      }
    }
    audio.push_audio_block_stereo(nullptr, 0, 0);  // nothing, and no converter yet
    if (stereo) {
      audio.push_audio_block_stereo(slow.data(), 1000, 32768);
    } else {
      audio.push_audio_block(slow.data(), 1000, 32768);
    }
    // The converter stays alive after the block, since it can still hold samples that belong to
    // the end of the tone.
    EXPECT_EQ(dev.live_converters, 1);
    const size_t converted_so_far = dev.queued.size();
    // 7777 is above the tone's peak of 6000, so these samples cannot be mistaken for converted
    // ones.
    std::vector<int16_t> fast(300 * channels, 7777);
    if (stereo) {
      audio.push_audio_block_stereo(fast.data(), 300, 65536);
    } else {
      audio.push_audio_block(fast.data(), 300, 65536);
    }
    // A block at the device's own rate ends the conversion: the converter is flushed into the
    // queue and released, and then the new block follows unchanged. In any other order the end of
    // the old sound would be lost or come after the new one.
    EXPECT_EQ(dev.live_converters, 0);
    std::vector<int16_t> out = dev.queued;
    // 1,000 frames at half the device rate become 2,000, and the 300 direct frames are added to
    // them, so no frame is lost at the change.
    ASSERT_EQ(out.size(), static_cast<size_t>((2000 + 300) * channels));
    EXPECT_GT(out.size() - converted_so_far, fast.size());  // the rest came with the change
    std::vector<int16_t> tail(out.end() - 300 * channels, out.end());
    EXPECT_EQ(tail, fast);
    std::vector<int16_t> converted(out.begin(), out.end() - 300 * channels);
    for (int ch = 0; ch < channels; ++ch) {
      // The length alone would not show a wrong pitch or swapped samples, so the tone is measured
      // in each channel as well.
      EXPECT_NEAR(host_test::zero_crossing_hz(converted, channels, ch, 65536.0), 500.0, 5.0);
    }
  });
}

TEST(HostAudio, HigherBlockRatesAreConvertedDown) {
  for (uint32_t rate : {131072u, 262144u}) {
    SCOPED_TRACE(rate);
    Rig rig("0", true);
    rig.open();
    FakeAudioDevice& dev = rig.dev;
    HostAudio& audio = rig.audio;
    // An eighth of a second at either rate: 16,384 frames at 131,072 Hz or 32,768 at 262,144 Hz.
    // Both come to 8,192 frames at the device rate.
    const int frames = static_cast<int>(rate / 8);  // 125 ms
    std::vector<int16_t> block(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      block[i] = static_cast<int16_t>(
          std::lround(6000 * std::sin(2 * std::numbers::pi * 440.0 * i / rate)));
    }
    audio.push_audio_block(block.data(), static_cast<uint64_t>(frames), rate);
    audio.push_audio_block(block.data(), 1, 65536);  // flushes the rest
    // The one extra sample is the block that forced the flush.
    EXPECT_EQ(dev.queued.size(), 8192u + 1u);
    EXPECT_NEAR(host_test::zero_crossing_hz(dev.queued, 1, 0, 65536.0), 440.0, 5.0);
  }
}

TEST(HostAudio, VolumeIsClampedAndScalesTowardZero) {
  struct Case {
    int32_t set;
    int32_t stored;
    int16_t sample;
    int16_t out;
  };
  // The volume is a percentage held within 0 to 100, and the scaled sample is cut toward zero: -3
  // at 50 is -1.5 and becomes -1, and 32767 at 99 is 32439.33 and becomes 32439. At 100 even
  // -32768 passes unchanged.
  const std::vector<Case> cases = {
      {150, 100, -3, -3}, {-5, 0, 1234, 0},           {50, 50, -3, -1},
      {50, 50, 7, 3},     {100, 100, -32768, -32768}, {99, 99, 32767, 32439},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.set);
    AudioEnv env("0", true);
    FakeAudioDevice dev;
    HostAudio audio(&dev);
    EXPECT_EQ(audio.volume(), 100);
    audio.set_volume(10);  // not open: ignored
    open(audio);
    EXPECT_EQ(audio.volume(), 100);
    audio.set_volume(t.set);
    EXPECT_EQ(audio.volume(), t.stored);
    audio.push_audio_samples(&t.sample, 1);
    ASSERT_EQ(dev.queued.size(), 1u);
    EXPECT_EQ(dev.queued[0], t.out);
    audio.close();
    // Closing puts the volume back to 100, so a setting does not outlive the device it was made
    // for.
    EXPECT_EQ(audio.volume(), 100);
  }
}

TEST(HostAudio, DirectQueueStartsAfter8192FramesPausesWhenDryAndBoundsTheQueue) {
  for_mono_and_stereo([](Rig& rig, bool stereo) {
    FakeAudioDevice& dev = rig.dev;
    HostAudio& audio = rig.audio;
    ASSERT_TRUE(audio.direct());
    // In direct mode the device gets no fill callback; samples reach it through the queue alone.
    EXPECT_EQ(dev.fill, nullptr);
    const int channels = stereo ? 2 : 1;
    std::vector<int16_t> block(1024 * channels, 100);
    auto push = [&] {
      if (stereo) {
        audio.push_audio_frames_stereo(block.data(), 1024);
      } else {
        audio.push_audio_samples(block.data(), 1024);
      }
    };
    // Seven blocks are 7,168 frames, one block short of the 8,192 needed to start.
    for (int i = 0; i < 7; ++i) push();
    EXPECT_TRUE(dev.paused);
    EXPECT_FALSE(audio.audio_enabled());
    push();  // 8,192 frames
    EXPECT_FALSE(dev.paused);
    EXPECT_TRUE(audio.direct_playing());
    EXPECT_TRUE(audio.audio_enabled());

    dev.drain_all();
    // The push finds the queue empty while the device is playing. That counts as one underrun and
    // pauses the device, and the pushed block becomes the first of a new start-up supply.
    push();
    EXPECT_EQ(audio.direct_counters().underruns, 1u);
    EXPECT_TRUE(dev.paused);
    push();  // not empty: no second underrun
    EXPECT_EQ(audio.direct_counters().underruns, 1u);
    // With the two blocks pushed since the drain these make eight, the full 8,192 frames again.
    for (int i = 0; i < 6; ++i) push();
    EXPECT_FALSE(dev.paused);  // re-primed after another 8,192 frames

    // Nobody plays: past one second (64 blocks) further blocks are dropped.
    for (int i = 0; i < 70; ++i) push();
    // The limit is checked before a block is added: with exactly 64 blocks waiting one more is
    // taken, and with 65 the next is refused. The queue held 8 blocks, so 57 of the 70 fit and 13
    // are dropped.
    EXPECT_EQ(dev.queued.size(), static_cast<size_t>(65 * 1024 * channels));
    EXPECT_EQ(audio.direct_counters().dropped, 13u);
    // Dropped blocks are left out of this count, while blocks already played stay in it.
    EXPECT_EQ(audio.direct_counters().frames, (8u + 65u) * 1024u);  // 8 blocks were played
  });
}

TEST(HostAudio, ConversionFailureTurnsSoundOffWithOneLine) {
  struct Case {
    const char* name;
    bool fail_create;
    bool fail_put;
  };
  // A conversion can fail when the converter is created or when it is given samples. Both must end
  // in the same state.
  for (const Case& t : std::vector<Case>{{"create", true, false}, {"put", false, true}}) {
    SCOPED_TRACE(t.name);
    AudioEnv env("0", true);
    FakeAudioDevice dev;
    dev.fail_converter = t.fail_create;
    dev.fail_put = t.fail_put;
    HostAudio audio(&dev);
    open(audio);
    // 9,000 frames are more than the 8,192 needed to start, so the device is running when the
    // failure comes and the pause afterwards is a real change.
    std::vector<int16_t> block(9000, 50);
    audio.push_audio_samples(block.data(), block.size());  // playing
    ASSERT_FALSE(dev.paused);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW({
      audio.push_audio_block(block.data(), 100, 32768);
      audio.push_audio_block(block.data(), 100, 32768);
      audio.push_audio_block(block.data(), 100, 131072);
    });
    std::string err = testing::internal::GetCapturedStderr();
    // Three failing pushes at two different rates give a single line, so a failure is neither
    // retried nor reported again.
    EXPECT_EQ(err, "host_window: audio rate conversion: forced failure; audio off\n");
    EXPECT_TRUE(audio.conversion_failed());
    EXPECT_TRUE(dev.paused);
    EXPECT_EQ(dev.live_converters, 0);
    const size_t before = dev.queued.size();
    // After the failure even blocks that need no conversion are dropped.
    audio.push_audio_block(block.data(), 100, 65536);
    audio.push_audio_samples(block.data(), 100);
    EXPECT_EQ(dev.queued.size(), before);
  }
}

TEST(HostAudio, WithoutADeviceNothingPlaysButVolumeAnswers) {
  AudioEnv env(std::nullopt, false);
  FakeAudioDevice dev;
  dev.fail_open = true;
  HostAudio audio(&dev);
  // Before the open the answer is mono, even though the unset switch selects stereo once the
  // device is opened.
  EXPECT_FALSE(audio.audio_stereo());
  open(audio);
  // Being open does not mean having a device: the open failed, yet the output counts as open and
  // keeps its volume setting.
  EXPECT_TRUE(audio.is_open());
  EXPECT_FALSE(audio.audio_enabled());
  audio.set_volume(40);
  EXPECT_EQ(audio.volume(), 40);
  std::vector<int16_t> block(100, 5);
  audio.push_audio_block(block.data(), 100, 32768);
  audio.push_audio_samples(block.data(), 100);
  audio.set_audio_enabled(true);
  audio.pause_for_background();
  audio.resume_from_foreground();
  EXPECT_FALSE(audio.audio_enabled());
  // None of the calls above may reach the device, neither to pause nor to resume it.
  EXPECT_EQ(dev.pause_calls, 0);
  // The block at 32,768 Hz would normally need a converter. Without a device none is made.
  EXPECT_EQ(dev.live_converters, 0);
  EXPECT_EQ(audio.ring_stats().frames_pushed, 0u);
}

TEST(HostAudio, OpenReadsTheSwitches) {
  struct Case {
    std::optional<std::string> stereo;
    bool direct;
    std::optional<std::string> device;
    int channels;
    std::string line;  // standard error of the open
  };
  // Only the exact text "0" selects mono; "00" and empty text stay stereo. An empty device name
  // counts as unset and opens the default device. Ring mode opens without a line, while direct
  // mode reports its driver, device and format.
  const std::vector<Case> cases = {
      {"0", false, std::nullopt, 1, ""},
      {"00", false, std::nullopt, 2, ""},
      {"", false, std::nullopt, 2, ""},
      {std::nullopt, false, "", 2, ""},
      {"0", true, std::nullopt, 1,
       "host_window: audio=direct-queue driver=fake device=(default) format=65536Hz mono S16 "
       "quantum=1024\n"},
      {"1", true, "Speakers", 2,
       "host_window: audio=direct-queue driver=fake device=Speakers format=65536Hz stereo S16 "
       "quantum=1024\n"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.line);
    AudioEnv env(t.stereo, t.direct, false, t.device);
    FakeAudioDevice dev;
    HostAudio audio(&dev);
    testing::internal::CaptureStderr();
    open(audio);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), t.line);
    EXPECT_EQ(dev.desired.channels, t.channels);
    EXPECT_EQ(dev.desired.rate, 65536);
    EXPECT_EQ(dev.desired.frames, 1024u);
    EXPECT_EQ(dev.opened_default, !t.device || t.device->empty());
    if (t.device && !t.device->empty()) {
      EXPECT_EQ(dev.opened_name, *t.device);
    }
    // A pulling device runs from the end of the open; a queued one waits.
    EXPECT_EQ(dev.fill != nullptr, !t.direct);
    EXPECT_EQ(dev.paused, t.direct);
  }
}

TEST(HostAudio, ProbeLinesEvery120Pushes) {
  for (bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "direct" : "ring");
    AudioEnv env("0", direct, true);
    FakeAudioDevice dev;
    HostAudio audio(&dev);
    testing::internal::CaptureStderr();
    open(audio);
    // 120 blocks of 1,092 frames are 131,040 frames, just under two seconds at 65,536 Hz, which
    // the line rounds to 2.0s.
    std::vector<int16_t> block(1092, 0);
    // One non-zero sample per block makes the probe's count easy to predict: 120 out of 131,040,
    // with a peak of 300.
    block[0] = 300;
    for (int i = 0; i < 240; ++i) {
      audio.push_audio_samples(block.data(), block.size());
      // Without draining, the direct queue would pass its one-second limit before the 120th push
      // and the line would not show dropped=0.
      dev.drain_all();
    }
    std::string err = testing::internal::GetCapturedStderr();
    if (direct) {
      EXPECT_NE(err.find("host_window: audio_device[1]=second\n"), std::string::npos) << err;
      EXPECT_NE(err.find("[gba-audio-probe] direct pushes=120 audio=2.0s"), std::string::npos)
          << err;
      EXPECT_NE(err.find("block_nonzero=120/131040 "), std::string::npos) << err;
      EXPECT_NE(err.find("peak=300 dropped=0\n"), std::string::npos) << err;
      EXPECT_NE(err.find("[gba-audio-probe] direct pushes=240 "), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("[gba-audio-probe] pushes=120 audio=2.0s bridge_underrun=0(0.00/s) "
                         "stretch=0ms(ev=0) overflow_drops="),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("gt_compile=0.0ms(+0.0ms)\n"), std::string::npos) << err;
      EXPECT_NE(err.find("[gba-audio-probe] pushes=240 "), std::string::npos) << err;
    }
    // A line comes at 120 and 240 pushes, and the push right after a report must not print
    // another.
    EXPECT_EQ(err.find("pushes=121"), std::string::npos);
  }
}

TEST(HostAudio, RingModeCallbackPlaysThePushedTone) {
  Rig rig("0", false);
  rig.open();
  FakeAudioDevice& dev = rig.dev;
  HostAudio& audio = rig.audio;
  ASSERT_NE(dev.fill, nullptr);
  // The callback gets nothing but this pointer to find its output, so it has to be the HostAudio
  // object itself.
  ASSERT_EQ(dev.user, &audio);
  EXPECT_TRUE(audio.audio_enabled());

  // Without user data, or before any push, the device gets silence.
  std::vector<int16_t> buf(1024, 99);
  // The length is in bytes: 2,048 bytes are the 1,024 mono samples of buf. They must be
  // overwritten with zeros, because a device would otherwise play whatever the buffer held.
  velantric::gba_audio_callback(nullptr, reinterpret_cast<uint8_t*>(buf.data()), 2048);
  EXPECT_EQ(buf, std::vector<int16_t>(1024, 0));

  // 0.5 s of a 1 kHz tone in game-frame blocks, then pulls as the device does.
  std::vector<int16_t> played;
  // Counts on across blocks so that the sine has no jump where they meet. A jump would add false
  // zero crossings and spoil the measured pitch.
  uint64_t pushed = 0;
  for (int frame = 0; frame < 60; ++frame) {
    // 1,092 frames at 65,536 Hz and the 800 frames pulled below at 48,000 Hz both last about 16.7
    // ms, so the ring is filled about as fast as it is emptied.
    std::vector<int16_t> block(1092);
    for (auto& s : block) {
      s = static_cast<int16_t>(
          std::lround(5000 * std::sin(2 * std::numbers::pi * 1000.0 * pushed++ / 65536.0)));
    }
    audio.push_audio_block(block.data(), block.size(), 65536);
    // The filler value shows two things: silence has to be written, and samples from index 800 on
    // must stay as they were.
    std::fill(buf.begin(), buf.end(), 99);
    dev.fill(dev.user, reinterpret_cast<uint8_t*>(buf.data()), 1600);  // 800 frames
    EXPECT_EQ(buf[800], 99);  // nothing written past the buffer
    // The ring first builds up a supply, so these pulls return silence although blocks have
    // already been pushed.
    if (frame < 14) {
      EXPECT_EQ(host_test::peak({buf.begin(), buf.begin() + 800}, 1, 0), 0) << frame;
    }
    // Collecting begins some pulls after the silent ones, which keeps the start of the sound out
    // of the measurements.
    if (frame >= 20) played.insert(played.end(), buf.begin(), buf.begin() + 800);
  }
  const std::vector<int16_t>& settled = played;
  // Measured at the device's 48,000 Hz. If the samples were handed over without conversion, the
  // tone would read about 732 Hz.
  EXPECT_NEAR(host_test::zero_crossing_hz(settled, 1, 0, 48000.0), 1000.0, 8.0);
  EXPECT_NEAR(host_test::peak(settled, 1, 0), 5000, 60);
  // The silent pulls at the start count as pulled frames, but the checks below show that they are
  // not underruns.
  EXPECT_EQ(audio.ring_stats().frames_pulled, 60u * 800u);
  EXPECT_EQ(audio.ring_stats().overflow_drops, 0u);
  EXPECT_EQ(audio.ring_stats().bridge_underrun, 0u);

  // Mute and the background wait pause the device; the ring still takes blocks.
  audio.set_audio_enabled(false);
  EXPECT_FALSE(audio.audio_enabled());
  // Sound is switched on again first, so the pause seen next comes from the background call and
  // not from the mute.
  audio.set_audio_enabled(true);
  audio.pause_for_background();
  EXPECT_TRUE(dev.paused);
  audio.resume_from_foreground();
  EXPECT_FALSE(dev.paused);
  audio.close();
  EXPECT_EQ(dev.closes, 1);
  EXPECT_FALSE(audio.is_open());
}

TEST(HostAudio, DirectQueueReturnFromBackgroundRePrimes) {
  Rig rig("0", true);
  rig.open();
  FakeAudioDevice& dev = rig.dev;
  HostAudio& audio = rig.audio;
  std::vector<int16_t> block(9000, 1);
  audio.push_audio_samples(block.data(), block.size());
  ASSERT_FALSE(dev.paused);
  audio.pause_for_background();
  EXPECT_TRUE(dev.paused);
  audio.resume_from_foreground();
  // Coming back throws away the old samples and does not resume at once. The device stays paused
  // until a new supply has built up.
  EXPECT_TRUE(dev.queued.empty());
  EXPECT_FALSE(audio.direct_playing());
  EXPECT_TRUE(dev.paused);
  audio.push_audio_samples(block.data(), 4000);
  EXPECT_TRUE(dev.paused);
  // 4,000 and 4,192 make exactly 8,192 frames, so reaching the limit is enough to start.
  audio.push_audio_samples(block.data(), 4192);
  EXPECT_FALSE(dev.paused);
  // The queue was emptied on purpose, so the return does not count as an underrun.
  EXPECT_EQ(audio.direct_counters().underruns, 0u);
}

}  // namespace
