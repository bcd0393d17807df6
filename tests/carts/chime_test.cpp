// The chime cartridge through the window's sound output: the machine's sound
// unit is drained once per frame, as the frame hook does, into a HostAudio on
// a recording device. A third of a second of silence, then a 1,024 Hz chime
// on square channel 1 must come out of the device, through the resampling
// ring at 48,000 Hz and through the direct queue at 65,536 Hz.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../gpio/cart_port.h"
#include "cart_machine.h"
#include "fake_audio_device.h"
#include "gba/gba_audio.h"
#include "guest_paths.h"
#include "host/host_audio.h"
#include "session/audio_drain.h"
#include "tone_check.h"

using gpio_test::ScopedEnv;

namespace {

constexpr double kChimeHz = 1024.0;
constexpr int kDeviceRate = 48000;
constexpr int kPullPerFrame = kDeviceRate / 60;

struct Played {
  std::vector<int16_t> frames;  // interleaved as the device has them
  int channels = 1;
  double rate = 0;
};

// The index of the first frame whose magnitude exceeds `level`, or size.
size_t first_sound(const Played& p, int level) {
  for (size_t i = 0; i < p.frames.size(); ++i) {
    if (p.frames[i] > level || p.frames[i] < -level) return i / static_cast<size_t>(p.channels);
  }
  return p.frames.size() / static_cast<size_t>(p.channels);
}

Played slice(const Played& p, size_t from, size_t count) {
  Played s = p;
  const auto c = static_cast<size_t>(p.channels);
  s.frames.assign(p.frames.begin() + static_cast<long>(from * c),
                  p.frames.begin() + static_cast<long>((from + count) * c));
  return s;
}

// Runs the cartridge for `frames` frames. In ring mode the device pulls one
// frame's worth after every frame, as a device at 48,000 Hz would.
Played play_chime(int frames, bool direct, bool stereo, std::string* err = nullptr) {
  ScopedEnv stereo_env("VELANTRIC_AUDIO_STEREO", std::string(stereo ? "1" : "0"));
  ScopedEnv direct_env("VELANTRIC_AUDIO_DIRECT",
                       direct ? std::optional<std::string>("1") : std::nullopt);
  ScopedEnv probe_env("VELANTRIC_AUDIO_PROBE",
                      err != nullptr ? std::optional<std::string>("1") : std::nullopt);
  host_test::FakeAudioDevice dev;
  dev.obtained_rate = kDeviceRate;
  velantric::HostAudio audio(&dev);
  Played played;
  played.channels = stereo ? 2 : 1;
  played.rate = direct ? 65536.0 : kDeviceRate;
  carts_test::CartMachine machine("chime");
  if (!machine.ok()) return played;
  if (err != nullptr) testing::internal::CaptureStderr();
  audio.init();
  audio.open_device();
  std::vector<int16_t> pull(static_cast<size_t>(kPullPerFrame * played.channels));
  for (int f = 0; f < frames; ++f) {
    machine.run_frame();
    velantric::drain_audio(machine.bus().audio, &audio, false);
    if (direct) {
      dev.drain_all();
    } else {
      dev.fill(dev.user, reinterpret_cast<uint8_t*>(pull.data()),
               static_cast<int>(pull.size() * 2));
      played.frames.insert(played.frames.end(), pull.begin(), pull.end());
    }
  }
  if (direct) played.frames = dev.played;
  if (err != nullptr) *err = testing::internal::GetCapturedStderr();
  return played;
}

TEST(ChimeCart, SilenceThenTheChimeAtItsFrequency) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  struct Case {
    const char* name;
    bool direct;
    bool stereo;
    size_t min_silence;  // output frames
  };
  const std::vector<Case> cases = {
      // the ring waits for 250 ms, then plays the cartridge's own third of a second
      {"ring, mono", false, false, kDeviceRate * 250 / 1000 + kDeviceRate / 3},
      {"ring, stereo", false, true, kDeviceRate * 250 / 1000 + kDeviceRate / 3},
      {"direct queue, mono", true, false, 65536 / 3},
      {"direct queue, stereo", true, true, 65536 / 3},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // 20 quiet frames, up to 15 more before the ring starts, 200 ms of chime
    const Played p = play_chime(80, t.direct, t.stereo);
    const size_t total = p.frames.size() / static_cast<size_t>(p.channels);
    ASSERT_GT(total, static_cast<size_t>(p.rate));
    const size_t start = first_sound(p, 16);
    EXPECT_GE(start, t.min_silence * 95 / 100);
    ASSERT_LT(start + static_cast<size_t>(p.rate / 5), total) << "no chime";
    // The first 200 ms of the chime, while it is loud.
    const Played chime =
        slice(p, start + static_cast<size_t>(p.rate / 50), static_cast<size_t>(p.rate / 5));
    for (int ch = 0; ch < p.channels; ++ch) {
      EXPECT_NEAR(host_test::zero_crossing_hz(chime.frames, p.channels, ch, p.rate), kChimeHz,
                  kChimeHz * 0.01);
      EXPECT_GT(host_test::peak(chime.frames, p.channels, ch), 1000);
    }
  }
}

TEST(ChimeCart, RingProbeCountsThePushes) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  std::string err;
  play_chime(130, false, false, &err);  // about one push per frame
  EXPECT_NE(err.find("[gba-audio-probe] pushes=120 "), std::string::npos) << err;
  EXPECT_EQ(err.find("bridge_underrun=0(0.00/s)"), err.find("bridge_underrun="));
}

TEST(ChimeCart, FastForwardDrainsWithoutPlaying) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ScopedEnv direct_env("VELANTRIC_AUDIO_DIRECT", std::string("1"));
  host_test::FakeAudioDevice dev;
  velantric::HostAudio audio(&dev);
  audio.open_device();
  carts_test::CartMachine machine("chime");
  ASSERT_TRUE(machine.ok());
  for (int f = 0; f < 60; ++f) {
    machine.run_frame();
    velantric::drain_audio(machine.bus().audio, &audio, true);
    uint32_t rate = 0;
    int16_t probe[4];
    ASSERT_EQ(machine.bus().audio.drain_sample_block(probe, 4, rate), 0u) << "frame " << f;
  }
  EXPECT_TRUE(dev.all_output().empty());
  EXPECT_EQ(audio.direct_counters().pushes, 0u);
}

}  // namespace
