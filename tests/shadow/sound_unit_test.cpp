// The shadow inside the sound unit: arming, the frame hooks the unit runs,
// the shadow's mix replacing the DirectSound channels while it is live and
// the hardware mix coming back with a message when it stops agreeing; and
// the live dump of the driver state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "driver_world.h"
#include "gba/gba_audio.h"
#include "gba/gba_bus.h"

namespace shadow_test {
namespace {

const char* const kArmed =
    "[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware mix on "
    "divergence)\n";

// Sets (or removes) VELANTRIC_AUDIO_SHADOW for one scope.
class ShadowSwitch {
 public:
  explicit ShadowSwitch(const char* value) {
    if (const char* old = std::getenv("VELANTRIC_AUDIO_SHADOW")) saved_ = old;
    if (value) {
      setenv("VELANTRIC_AUDIO_SHADOW", value, 1);
    } else {
      unsetenv("VELANTRIC_AUDIO_SHADOW");
    }
  }
  ~ShadowSwitch() {
    if (saved_) {
      setenv("VELANTRIC_AUDIO_SHADOW", saved_->c_str(), 1);
    } else {
      unsetenv("VELANTRIC_AUDIO_SHADOW");
    }
  }

 private:
  std::optional<std::string> saved_;
};

void configure(gba::GbaAudio& audio, World& w, bool with_hit, bool default_on) {
  std::vector<gba::Mp2kSig> sigs;
  if (with_hit) sigs.push_back({0x100, 0x03001235});
  audio.configure_shadow(sigs, w.rom.data(), w.rom.size(), w.ewram.data(), w.ewram.size(),
                         w.iwram.data(), w.iwram.size(), default_on);
}

TEST(ShadowSwitch, ArmsOnlyWhenSwitchedOnWithADriverFound) {
  struct Case {
    const char* env;  // null: unset
    bool default_on, hit, armed;
  };
  const Case cases[] = {
      {nullptr, false, true, false}, {nullptr, true, true, true}, {"1", false, true, true},
      {"", false, true, true},       {"0", true, true, false},    {"00", false, true, true},
      {"1", true, false, false},
  };
  for (const Case& c : cases) {
    ShadowSwitch sw(c.env);
    World w;
    gba::GbaAudio audio;
    testing::internal::CaptureStderr();
    configure(audio, w, c.hit, c.default_on);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string label = std::string(c.env ? c.env : "(unset)") + " default " +
                              std::to_string(c.default_on) + " hit " + std::to_string(c.hit);
    EXPECT_EQ(audio.shadow_armed(), c.armed) << label;
    EXPECT_EQ(err, c.armed ? kArmed : "") << label;
  }
}

TEST(ShadowSwitch, HookIntervalIsOneSixtiethOfTheSampleRate) {
  ShadowSwitch sw("1");
  World w;
  gba::GbaAudio audio;
  testing::internal::CaptureStderr();
  configure(audio, w, true, false);
  EXPECT_EQ(audio.shadow_hook_interval(), 32768u / 60);
  audio.write_io8(0x89, 0x42);  // 65,536 Hz
  configure(audio, w, true, false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(audio.shadow_hook_interval(), 65536u / 60);
}

TEST(ShadowSwitch, TheBusConfiguresTheShadowFromTheCartridge) {
  ShadowSwitch sw("1");
  std::vector<uint8_t> rom(0x1000);
  const uint32_t pool[] = {0x03007FF0, 0x68736D53, 0x03001235, 0x04000006, 0x350};
  std::memcpy(rom.data() + 0x200, pool, sizeof(pool));  // little-endian host
  auto bus = std::make_unique<gba::GbaBus>();
  testing::internal::CaptureStderr();
  bus->set_rom(rom.data(), rom.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kArmed);
  EXPECT_TRUE(bus->audio.shadow_armed());
  EXPECT_EQ(bus->audio.shadow().address(0), 0x03001235u);
}

// A sound unit at 65,536 Hz with the shadow armed over a World whose
// channel 0 plays notes on an irregular frame pattern, while the test feeds
// FIFO A (right) and FIFO B (left) through four timer-0 overflows per event.
struct UnitLoop {
  World w;
  gba::GbaAudio audio;
  uint32_t interval = 0;
  int8_t level = 0;
  std::vector<int16_t> mixed, direct_a, fed;

  static bool pattern(uint64_t frame) {
    static const int lengths[] = {3, 2, 7, 4, 1, 5, 2, 2, 6, 3, 1, 1, 4, 8, 2, 3};
    uint64_t k = 0;
    for (;;) {
      const uint64_t len = static_cast<uint64_t>(lengths[k % 16]);
      if (frame < len) return k % 2 == 0;
      frame -= len;
      ++k;
    }
  }

  UnitLoop() {
    w.sound_info(13379, 224, 15);
    w.wave(0x08001000, 64, 0, true, std::vector<uint8_t>(64, 64));  // x = 0.5
    audio.write_io8(0x84, 0x80);                                    // master enable
    audio.write_io8(0x89, 0x42);  // 65,536 Hz, 4 samples per event
    audio.write_io8(0x82, 0x0C);  // both FIFOs at full volume
    audio.write_io8(0x83, 0x21);  // A right, B left, both on timer 0
    audio.tick(0);
    configure(audio, w, true, false);
    interval = audio.shadow_hook_interval();
    const float gain = static_cast<float>(255 * 255 >> 8) / 256.0f;
    level = static_cast<int8_t>(std::lround(0.5f * gain * 128));
  }

  void set_frame(uint64_t frame) {
    const bool on = pattern(frame), was_on = frame > 0 && pattern(frame - 1);
    w.channel(0, {.status = static_cast<uint8_t>(on ? (was_on ? 0x01 : 0x80) : 0x00),
                  .env = 255,
                  .freq = 65536,
                  .wave = 0x08001000});
  }

  void run(uint64_t events, bool inverted) {
    for (uint64_t e = 0; e < events; ++e) {
      const uint64_t first = audio.shadow_samples();
      // The hook that ends a frame reads the next frame's channel state.
      set_frame((first + 4) / interval);
      const int8_t v = (pattern(first / interval) != inverted) ? level : 0;
      const uint32_t word = uint32_t{static_cast<uint8_t>(v)} * 0x01010101u;
      audio.write_io32(0xA0, word);
      audio.write_io32(0xA4, word);
      for (int k = 0; k < 4; ++k) {
        audio.timer_overflow(0);
        audio.tick(256);
      }
      gba::GbaAudio::CapSample cap[4];
      uint64_t start = 0;
      ASSERT_EQ(audio.query_capture(audio.samples_generated() - 4, 4, cap, start), 4u);
      for (const auto& c : cap) {
        mixed.push_back(c.mixed);
        direct_a.push_back(c.direct_a);
        fed.push_back(v);
      }
    }
  }
};

TEST(ShadowInTheUnit, ReplacesTheFifosWhileLiveAndFallsBackWithAMessage) {
  ShadowSwitch sw("1");
  testing::internal::CaptureStderr();
  UnitLoop loop;
  const uint64_t window_events = 65536 / 4;
  loop.run(window_events + 3000, false);
  EXPECT_EQ(loop.audio.shadow().hooks(), loop.audio.shadow_samples() / loop.interval);
  ASSERT_TRUE(loop.audio.shadow().live());

  // Before the first judgement the hardware mix plays the FIFOs ...
  EXPECT_EQ(loop.direct_a[1000], loop.level);
  // ... afterwards the DirectSound channels are left out and the shadow's
  // voice takes their place: 0.5 x gain, a quarter of it, scaled to 16 bits.
  const float s = 0.5f * (static_cast<float>(255 * 255 >> 8) / 256.0f) * 0.25f;
  const int16_t expect_on = static_cast<int16_t>((s + s) * 0.5f * 24000.0f);
  bool saw_on = false, saw_off = false;
  for (size_t i = 65536 + 8; i < loop.mixed.size(); ++i) {
    ASSERT_EQ(loop.direct_a[i], 0) << i;
    const uint64_t frame = i / loop.interval;
    // Skip the first samples of a frame: the hook runs inside the event.
    if (i % loop.interval < 8) continue;
    if (UnitLoop::pattern(frame)) {
      ASSERT_EQ(loop.mixed[i], expect_on) << i;
      saw_on = true;
    } else {
      ASSERT_EQ(loop.mixed[i], 0) << i;
      saw_off = true;
    }
  }
  EXPECT_TRUE(saw_on && saw_off);

  // The cartridge now plays something the shadow does not model.
  loop.run(3 * window_events, true);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loop.audio.shadow().live());
  const std::string degraded = "[audio] MP2K shadow DEGRADED: shadow/canon correlation ";
  const size_t at = err.find(degraded);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(degraded, at + 1), std::string::npos) << "printed once";
  EXPECT_NE(err.find("(driver variant or unsupported feature)\n", at), std::string::npos);
  // The hardware mix is back from the judgement that paused the shadow on.
  bool fed_sound = false;
  for (size_t i = 4 * 65536; i < loop.mixed.size(); ++i) {
    ASSERT_EQ(loop.direct_a[i], loop.fed[i]) << i;
    fed_sound = fed_sound || loop.fed[i] != 0;
  }
  EXPECT_TRUE(fed_sound);
}

// A register write inside an event mixes the samples whose windows have
// passed at once; the shadow renders those too, one call per output sample.
TEST(ShadowInTheUnit, RendersSamplesMixedEarlyByARegisterWrite) {
  ShadowSwitch sw("1");
  testing::internal::CaptureStderr();
  UnitLoop loop;
  loop.set_frame(0);
  const uint64_t before = loop.audio.samples_generated();
  loop.audio.tick(600);
  loop.audio.write_io8(0x80, 0x77);  // two sample windows have passed
  loop.audio.tick(1024 - 600);
  loop.audio.tick(1024);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(loop.audio.samples_generated() - before, 8u);
  EXPECT_EQ(loop.audio.shadow_samples(), 8u);
}

// ---- live dump ----------------------------------------------------------

TEST(LiveDump, SoundInfoOutsideRam) {
  World w;
  w.put32(0x03007FF0, 0x04000000);
  WorldBus bus(w);
  std::string out = "x";
  gba::mp2k_dump_live(bus, out);
  EXPECT_EQ(out,
            "x{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x04000000 out of "
            "RAM\",\"sound_info\":67108864}");
}

TEST(LiveDump, DriverStateAndCorruptChannels) {
  World w;
  w.sound_info(13379, 224, 0x1B, 0, 0x85);
  w.put32(kInfo, kIdent - 1);  // the driver is inside its mixer right now
  w.wave(0x08001000, 100, 20, true, {});
  w.wave(0x08002000, 0, 0, false, {});
  w.channel(0, {.status = 0x80,
                .right = 10,
                .left = 20,
                .env = 30,
                .count = 50,
                .freq = 12345,
                .wave = 0x08001000});
  w.channel(1, {.status = 0x01, .wave = 0x00001000});                       // outside every memory
  w.channel(2, {.status = 0x01, .wave = 0x08002000});                       // empty wave
  w.channel(3, {.status = 0x01, .count = 0xF8000000, .wave = 0x08001000});  // end outside
  w.channel(4, {.status = 0x01, .type = 1, .wave = 0});  // not PCM: never corrupt
  w.channel(5, {.status = 0x00, .wave = 0});             // idle: never corrupt
  WorldBus bus(w);
  std::string out;
  gba::mp2k_dump_live(bus, out);
  const std::string head =
      "{\"ok\":true,\"sound_info\":50335744,\"ident\":1752395091,\"live\":false,"
      "\"master_vol\":11,\"reverb\":5,\"max_chans\":1,\"pcm_freq\":13379,\"spv\":224,"
      "\"channels\":[";
  ASSERT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("{\"ch\":0,\"active\":true,\"status\":128,\"type\":0,\"vol_r\":10,"
                     "\"vol_l\":20,\"env\":30,\"count\":50,\"freq\":12345,\"wav\":134221824,"
                     "\"wav_region_ok\":true,\"wav_hdr_ok\":true,\"wav_size\":100,"
                     "\"wav_loop\":20,\"loop\":true,\"corrupt\":false}"),
            std::string::npos)
      << out;
  const struct {
    int ch;
    const char* part;
  } expect[] = {
      {1,
       "\"wav_region_ok\":false,\"wav_hdr_ok\":false,\"wav_size\":0,\"wav_loop\":0,"
       "\"loop\":false,\"corrupt\":true}"},
      {2,
       "\"wav_region_ok\":true,\"wav_hdr_ok\":false,\"wav_size\":0,\"wav_loop\":0,"
       "\"loop\":false,\"corrupt\":true}"},
      {3, "\"wav_hdr_ok\":true,\"wav_size\":100,\"wav_loop\":20,\"loop\":true,\"corrupt\":true}"},
      {4, "\"corrupt\":false}"},
      {5, "\"active\":false"},
  };
  for (const auto& e : expect) {
    const std::string key = "{\"ch\":" + std::to_string(e.ch) + ",";
    const size_t at = out.find(key);
    ASSERT_NE(at, std::string::npos) << e.ch;
    const size_t end = out.find('}', at);
    EXPECT_NE(out.substr(at, end + 1 - at).find(e.part), std::string::npos)
        << e.ch << ": " << out.substr(at, end + 1 - at);
  }
  EXPECT_NE(out.find("{\"ch\":11,"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 21), "],\"any_corrupt\":true}");
}

}  // namespace
}  // namespace shadow_test
