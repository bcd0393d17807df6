// The window's sound output on SDL's own dummy driver: the switches reach the
// real device, and the device thread pulls from the ring.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../gpio/cart_port.h"
#include "host/host_audio.h"

using gpio_test::ScopedEnv;
using velantric::HostAudio;

namespace {

// Runs HostAudio against a driver that needs no sound hardware and checks what comes out on stderr
// and in the ring counters. The fixture sets the driver name before each test body opens a device,
// and shuts SDL's audio subsystem down while that setting still holds. One test goes through the
// direct queue and reads the line logged on opening, the other feeds the ring and waits for the
// device thread to drain it.
class SdlAudio : public testing::Test {
 protected:
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_AUDIO); }
  ScopedEnv driver_{"SDL_AUDIODRIVER", std::string("dummy")};
};

TEST_F(SdlAudio, StereoSwitchChoosesTheChannels) {
  struct Case {
    std::optional<std::string> value;
    bool stereo;
  };
  // Only the exact text "0" gives mono; "00" is zero as a number but still means stereo, as does
  // an unset variable.
  for (const Case& t : std::vector<Case>{
           {"0", false}, {"00", true}, {"", true}, {"1", true}, {std::nullopt, true}}) {
    SCOPED_TRACE(t.value ? "\"" + *t.value + "\"" : "unset");
    ScopedEnv stereo("VELANTRIC_AUDIO_STEREO", t.value);
    ScopedEnv direct("VELANTRIC_AUDIO_DIRECT", std::string("1"));
    HostAudio audio;
    testing::internal::CaptureStderr();
    audio.init();
    audio.open_device();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(audio.audio_stereo(), t.stereo);
    const std::string want =
        "host_window: audio=direct-queue driver=dummy device=(default) "
        "format=65536Hz " +
        std::string(t.stereo ? "stereo" : "mono") + " S16 quantum=";
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the quantum's number open.
    EXPECT_EQ(err.rfind(want, 0), 0u) << err;
    audio.close();
  }
}

TEST_F(SdlAudio, DeviceThreadPullsFromTheRing) {
  // Mono makes one sample one frame, so tone.size() can be compared with frames_pushed.
  ScopedEnv stereo("VELANTRIC_AUDIO_STEREO", std::string("0"));
  ScopedEnv direct("VELANTRIC_AUDIO_DIRECT", std::nullopt);
  HostAudio audio;
  audio.init();
  audio.open_device();
  ASSERT_TRUE(audio.audio_enabled()) << SDL_GetError();
  // 400 ms of tone: past the ring's 250 ms start.
  std::vector<int16_t> tone(26214);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(std::lround(
        4000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 65536)));
  }
  audio.push_audio_samples(tone.data(), tone.size());
  EXPECT_EQ(audio.ring_stats().frames_pushed, tone.size());
  // The pull happens on another thread, so poll for up to 300 x 10 ms = 3 s and leave at the first
  // pulled frame.
  for (int i = 0; i < 300 && audio.ring_stats().frames_pulled == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(audio.ring_stats().frames_pulled, 0u);
  audio.set_audio_enabled(false);
  EXPECT_FALSE(audio.audio_enabled());
  audio.close();
  EXPECT_FALSE(audio.audio_enabled());
}

}  // namespace
