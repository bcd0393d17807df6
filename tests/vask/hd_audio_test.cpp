// The high-definition audio mixer on a machine with the voice table in
// external work RAM: which batches it takes, what it writes back into guest
// memory, co-op output, the mode and option rules of its configuration, the
// stream's ring and envelope, verification and the WAV recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "runtime/arm_cpu.h"
#include "hd_audio.h"
#include "hd_audio_fixture.h"
#include "mods/audio_engine.h"
#include "mods/gba_mod.h"

namespace {

namespace fs = std::filesystem;
using hd_test::kFlat;
using hd_test::kHigh;
using hd_test::kLow;
using vask::Voice;

constexpr uint32_t kOutL = 0x02002000;
constexpr uint32_t kOutR = 0x02002800;
constexpr uint32_t kReturn = 0x08000301;  // a Thumb caller

struct Write {
  uint32_t address;
  uint32_t oldValue;
  uint32_t newValue;
};

// Keeps each bus write with the value before and after it, so that a test can tell a real change
// from a rewrite of the same value. Returning false from on_write lets the write go on to memory.
class WriteLog : public gba::BusObserver {
 public:
  bool on_write(uint8_t, uint32_t, uint32_t address, uint8_t, uint32_t oldValue,
                uint32_t newValue) override {
    writes.push_back({address, oldValue, newValue});
    return false;
  }
  void on_io_read(uint32_t) override {}
  std::vector<Write> writes;
};

// Fixture that starts each test without audio variables or options and with the mixer's global
// state reset. A test picks a mode with apply, then places voices and calls the mixer hook, or
// works on the stream ring directly with push and pull.
class VaskHdAudio : public ::testing::Test {
 protected:
  VaskHdAudio() {
    static const bool registered = (vask::hdAudioRegister(), true);
    (void)registered;
    for (const char* name : {"VASK_PC_HD_AUDIO", "VASK_PC_HD_AUDIO_INTERP", "VASK_PC_HD_AUDIO_WAV",
                             "VASK_PC_HD_AUDIO_GUEST_WAV", "VASK_PC_NO_SAMPLE_PACKS",
                             "VASK_PC_SAMPLE_DUMP"}) {
      env_.set(name, nullptr);
    }
    vask_test::clearOptions();
    const fs::path program = dir_.path();
    vask::setSamplePackProgramFolderForTesting(&program);
    vask::hdAudioResetForTesting();
  }
  ~VaskHdAudio() override {
    vask::hdAudioResetForTesting();
    vask::hdAudioEndCoop();
    vask::setSamplePackProgramFolderForTesting(nullptr);
    vask_test::clearOptions();
    gba_mod_set_function_hook_enabled("vask.pc-hd-audio", 0);
    velantric::mod_audio_engine_private::discard_all_for_testing();
  }

  // Applies the configuration with these settings (null: unset).
  void apply(const char* mode, const char* recording = nullptr) {
    env_.set("VASK_PC_HD_AUDIO", mode);
    if (recording != nullptr) env_.set("VASK_PC_HD_AUDIO_WAV", file(recording).c_str());
    ::testing::internal::CaptureStderr();
    vask::hdAudioApply();
    ::testing::internal::GetCapturedStderr();
  }
  std::string file(const char* name) const { return (fs::path(dir_.path()) / name).string(); }

  void putVoices(const Voice* voices) {
    // Copies straight into the work RAM array, past the bus, so a WriteLog does not see the test's
    // own setup. Guest addresses become array offsets by taking off the base 0x02000000.
    std::memcpy(state_.bus().ewram + (vask::kVoiceTable - 0x02000000), voices,
                vask::kVoiceTableBytes);
  }
  std::vector<uint8_t> ewram() const {
    const uint8_t* bytes = const_cast<VaskHdAudio*>(this)->state_.bus().ewram;
    return std::vector<uint8_t>(bytes, bytes + 0x4000);
  }
  void fillOutputs(uint8_t left, uint8_t right, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      state_.bus().ewram[kOutL - 0x02000000 + i] = left;
      state_.bus().ewram[kOutR - 0x02000000 + i] = right;
    }
  }
  int8_t outputByte(uint32_t buffer, uint32_t i) {
    return static_cast<int8_t>(state_.bus().ewram[buffer - 0x02000000 + i]);
  }
  // Enters the mixer hook as the game would: buffers in R0 and R1, sample count in R2, return
  // address in R14. The result is 1 when the hook did the mixing and 0 when the game's own mixer
  // has to run; `seen` gets the registers as the hook left them.
  int call(uint32_t count, ArmCpuState* seen = nullptr) {
    ArmCpuState cpu{};
    cpu.R[0] = kOutL;
    cpu.R[1] = kOutR;
    cpu.R[2] = count;
    cpu.R[14] = kReturn;
    cpu.R[15] = vask::kHdMixerEntry;
    const int taken = vask::hdMixFrame(vask::kHdMixerEntry, 0, &cpu);
    if (seen != nullptr) *seen = cpu;
    return taken;
  }

  void push(uint32_t frames, float value) {
    std::vector<float> left(frames, value), right(frames, -value);
    vask::ringPush(left.data(), right.data(), frames);
  }
  std::vector<int16_t> pull(uint32_t frames) {
    // The 1234 filler shows up in the result wherever the stream leaves a sample unwritten. The
    // call has to report the full frame count even while it delivers silence.
    std::vector<int16_t> out(2 * frames, 1234);
    EXPECT_EQ(vask::pullStream(nullptr, out.data(), frames), frames);
    return out;
  }
  // The feature's activation, inside an activation pass as the catalogue
  // runs it.
  static void activate() {
    velantric::mod_audio_engine_private::begin_stream_activation();
    vask::hdAudioActivated();
    velantric::mod_audio_engine_private::end_stream_activation();
  }

  TempDir dir_;
  test_support::EnvOverride env_;
  hd_test::MixerState state_;
};

TEST_F(VaskHdAudio, TakesBatchesOf1To2048Samples) {
  // A recording gives the mixer a reason to run although no stream is active; without one it would
  // decline these batches whatever their size.
  apply("", "mix.wav");
  struct Batch {
    uint32_t count;
    int taken;
  };
  ::testing::internal::CaptureStderr();
  for (const Batch& b : {Batch{0, 0}, Batch{2049, 0}, Batch{2048, 1}, Batch{1, 1}, Batch{6, 1}}) {
    SCOPED_TRACE(b.count);
    ArmCpuState cpu{};
    EXPECT_EQ(call(b.count, &cpu), b.taken);
    if (b.taken != 0) {
      // The hook returns to the caller itself. Bit 0 of R14 selects Thumb state and is not part of
      // the address, so 0x08000301 becomes 0x08000300 in R15 with the T flag set.
      EXPECT_EQ(cpu.R[15], kReturn & ~1u);
      EXPECT_NE(cpu.cpsr & velantric::cpu::kFlagT, 0u);
    }
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[vask] hd audio active (65536 Hz, cubic)\n");
  EXPECT_EQ(vask::hdAudioStats().calls, 3u);
  // Odd is not about parity here. The batches of 1 and 6 are counted and the one of 2048 is not,
  // and the batches of 8 in the verification test do not count either.
  EXPECT_EQ(vask::hdAudioStats().oddCounts, 2u);
}

TEST_F(VaskHdAudio, WithoutStreamOrRecordingTheGameMixes) {
  apply("");
  Voice voices[vask::kVoiceCount] = {};
  voices[0] = hd_test::voice(kFlat, kFlat + 0x80, kFlat);
  putVoices(voices);
  fillOutputs(0x55, 0x66, 16);
  const std::vector<uint8_t> before = ewram();
  // The mode is on, but without a stream, a recording or co-op the mix has nowhere to go, so the
  // hook declines and leaves voices, buffers and counters as they were.
  EXPECT_EQ(call(16), 0);
  EXPECT_EQ(ewram(), before);
  EXPECT_EQ(vask::hdAudioStats().calls, 0u);
}

TEST_F(VaskHdAudio, ActiveMixSilencesTheGameAndWritesBackOnlyChangedBytes) {
  apply("");
  activate();
  Voice voices[vask::kVoiceCount] = {};
  voices[0] = hd_test::voice(kFlat, kFlat + 0x80, kFlat);
  voices[5] = hd_test::voice(kFlat, kFlat + 10, kFlat);  // ends in this batch
  voices[9] = hd_test::voice(kFlat, kFlat + 0x80, kFlat);
  voices[9].state = 0;  // not playing
  putVoices(voices);
  fillOutputs(0x55, 0x66, 16);
  WriteLog log;
  state_.bus().observer = &log;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(16), 1);
  ::testing::internal::GetCapturedStderr();
  state_.bus().observer = nullptr;
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(outputByte(kOutL, i), 0);
    EXPECT_EQ(outputByte(kOutR, i), 0);
  }
  Voice after[vask::kVoiceCount];
  std::memcpy(after, state_.bus().ewram + (vask::kVoiceTable - 0x02000000), sizeof after);
  EXPECT_EQ(after[0].position, kFlat + 16);
  EXPECT_EQ(after[5].state, 0);
  EXPECT_EQ(0, std::memcmp(&after[9], &voices[9], sizeof(Voice)));
  uint32_t tableWrites = 0;
  for (const Write& w : log.writes) {
    if (w.address >= vask::kVoiceTable && w.address < vask::kVoiceTable + vask::kVoiceTableBytes) {
      ++tableWrites;
      // Each table write has to alter its byte, and the number of writes has to match the bytes
      // that differ from the table put in, so an untouched field causes no bus traffic.
      EXPECT_NE(w.oldValue, w.newValue) << std::hex << w.address;
    }
  }
  uint32_t changed = 0;
  const auto* old = reinterpret_cast<const uint8_t*>(voices);
  const auto* now = reinterpret_cast<const uint8_t*>(after);
  for (uint32_t i = 0; i < vask::kVoiceTableBytes; ++i) changed += old[i] != now[i];
  EXPECT_EQ(tableWrites, changed);
  EXPECT_EQ(log.writes.size(), changed + 2 * 16);
  // The mix runs at 65536 Hz against the game's 16384 Hz, so 16 game samples become 64 stream
  // frames.
  EXPECT_EQ(vask::hdAudioRingFill(), 64u);
}

TEST_F(VaskHdAudio, CoopWritesTheMixIntoTheGameBuffers) {
  Voice voices[vask::kVoiceCount] = {};
  voices[0] = hd_test::voice(kHigh, kHigh + 0x80, kHigh);  // +64 at gain 128: 0.5
  voices[0].selector = 1;
  voices[0].leftVolume = 128;
  voices[1] = hd_test::voice(kLow, kLow + 0x80, kLow);  // -128 at gain 192: -1.5
  voices[1].selector = 3;
  voices[1].rightVolume = 192;
  // Both modes have to give the same bytes. The right channel is clamped: -1.5 x 128 would be
  // -192, which does not fit a signed byte, so it ends at -128.
  struct CoopCase {
    const char* mode;
    int8_t left, right;
  };
  // Mode 0 takes the first of each group of four frames: 0.5 x 128.
  for (const CoopCase& c : {CoopCase{"", 64, -128}, CoopCase{"0", 64, -128}}) {
    SCOPED_TRACE(c.mode);
    apply(c.mode);
    putVoices(voices);
    fillOutputs(0x55, 0x66, 8);
    // Co-op turns the hook on even where mode 0 has it off, and hdAudioEndCoop returns it to what
    // the mode asks for: off for 0, on for the empty value.
    vask::hdAudioStartCoop();
    EXPECT_EQ(gba_mod_function_hook_enabled("vask.pc-hd-audio"), 1);
    EXPECT_EQ(call(8), 1);
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(outputByte(kOutL, i), c.left) << i;
      EXPECT_EQ(outputByte(kOutR, i), c.right) << i;
    }
    vask::hdAudioEndCoop();
    EXPECT_EQ(gba_mod_function_hook_enabled("vask.pc-hd-audio"), c.mode[0] == '0' ? 0 : 1);
  }
}

TEST_F(VaskHdAudio, CoopNeverStartsWhileVerifying) {
  apply("verify");
  vask::hdAudioEndCoop();  // not started: nothing
  EXPECT_EQ(gba_mod_function_hook_enabled("vask.pc-hd-audio"), 1);
  // Verification needs the game's own mixer to fill the buffers, which co-op output would replace,
  // so the start is refused: the flag stays false, the call returns 0 and the filler 0x55 remains.
  vask::hdAudioStartCoop();
  EXPECT_FALSE(vask::g_coop);
  Voice voices[vask::kVoiceCount] = {};
  putVoices(voices);
  fillOutputs(0x55, 0x66, 8);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call(8), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vask] hd audio verifying (65536 Hz, cubic)\n");
  EXPECT_EQ(outputByte(kOutL, 0), 0x55);
}

TEST_F(VaskHdAudio, ModeInterpolationAndPacksFromSettings) {
  const fs::path pack = hd_test::packFolder(dir_.path(), "tones");
  hd_test::writeFile(pack / "a.wav", hd_test::floatWav({1.0f}));
  std::ofstream(pack / "manifest.txt") << "8000100 4 a.wav\n";
  struct SettingsCase {
    const char* name;
    const char* mode;           // VASK_PC_HD_AUDIO
    const char* interpolation;  // option
    const char* interpEnv;      // VASK_PC_HD_AUDIO_INTERP
    const char* samplePacks;    // option
    // The mere presence of this variable turns packs off: 1, 0 and the empty string act alike, and
    // null means unset.
    const char* noPacks;        // VASK_PC_NO_SAMPLE_PACKS
    // 0 is off, 1 on and 2 verify.
    int32_t wantMode;
    // 0 is guest, 1 linear and 2 cubic, which is also the result for an unknown or missing value.
    int32_t wantInterp;
    bool wantPacks;
  };
  // Setting an option of the feature counts as choosing it, which is why an interpolation alone
  // gives mode 1. The mode variable outranks that choice both ways: empty switches the mixer on
  // and 0 switches it off. With 0 the interpolation is still read, but packs are not found.
  const SettingsCase cases[] = {
      {"feature not chosen", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 2, false},
      {"chosen, linear", nullptr, "linear", nullptr, nullptr, nullptr, 1, 1, true},
      {"chosen, guest", nullptr, "guest", nullptr, "true", nullptr, 1, 0, true},
      {"capital Linear is cubic", nullptr, "Linear", nullptr, nullptr, nullptr, 1, 2, true},
      {"empty variable switches it on", "", nullptr, nullptr, nullptr, nullptr, 1, 2, true},
      {"0 switches it off though chosen", "0", "linear", nullptr, nullptr, nullptr, 0, 1, false},
      {"verify", "verify", "cubic", nullptr, nullptr, nullptr, 2, 2, true},
      {"variable interpolation wins", nullptr, "cubic", "linear", nullptr, nullptr, 1, 1, true},
      {"sample-packs false", nullptr, "cubic", nullptr, "false", nullptr, 1, 2, false},
      {"sample-packs False", nullptr, "cubic", nullptr, "False", nullptr, 1, 2, true},
      {"packs switched off by variable", nullptr, "cubic", nullptr, nullptr, "1", 1, 2, false},
      {"packs off by variable 0", nullptr, "cubic", nullptr, nullptr, "0", 1, 2, false},
      {"packs off by empty variable", nullptr, "cubic", nullptr, nullptr, "", 1, 2, false},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    vask_test::clearOptions();
    if (c.interpolation != nullptr) vask_test::setOption("hd-audio", "interpolation", c.interpolation);
    if (c.samplePacks != nullptr) vask_test::setOption("hd-audio", "sample-packs", c.samplePacks);
    env_.set("VASK_PC_HD_AUDIO_INTERP", c.interpEnv);
    env_.set("VASK_PC_NO_SAMPLE_PACKS", c.noPacks);
    apply(c.mode);
    EXPECT_EQ(vask::g_mode, c.wantMode);
    EXPECT_EQ(vask::g_interp, c.wantInterp);
    EXPECT_EQ(gba_mod_function_hook_enabled("vask.pc-hd-audio"), c.wantMode != 0 ? 1 : 0);
    EXPECT_EQ(vask::samplePackFind({0x08000100, 0x08000104, 0, 0}) != nullptr, c.wantPacks);
  }
}

TEST_F(VaskHdAudio, RingPrebuffersThenFadesIn) {
  push(2207, 0.5f);
  // Playback waits for 2208 frames. With 2207 the pull gives silence and takes nothing out of the
  // ring, and a single further frame starts the sound.
  EXPECT_EQ(pull(1), (std::vector<int16_t>{0, 0}));
  EXPECT_EQ(vask::hdAudioRingFill(), 2207u);
  push(1, 0.5f);
  const std::vector<int16_t> out = pull(3);
  EXPECT_EQ(out[0], 96);  // 0.5 x 1/128 x 24576
  EXPECT_EQ(out[1], -96);
  EXPECT_EQ(out[2], 192);
  EXPECT_EQ(out[4], 288);
  EXPECT_EQ(vask::pullStream(nullptr, nullptr, 0), 0u);
}

TEST_F(VaskHdAudio, FullRingDropsTheOldest) {
  std::vector<float> left(16385), right(16385);
  for (uint32_t h = 0; h < 16385; ++h) left[h] = right[h] = static_cast<float>(h) / 16384.0f;
  vask::ringPush(left.data(), right.data(), 16385);
  EXPECT_EQ(vask::hdAudioRingFill(), 16384u);
  EXPECT_EQ(vask::hdAudioStats().droppedFrames, 1u);
  const std::vector<int16_t> out = pull(1);
  EXPECT_EQ(out[0], static_cast<int16_t>(1.0f / 16384.0f / 128.0f * 24576.0f));  // frame 1
}

TEST_F(VaskHdAudio, RingUnderflowSilencesTheRestAndCountsOnce) {
  push(2208, 1.0f);
  // Asks for 792 frames more than the ring holds. The fade-out has to end on the last real frame,
  // so that the sound does not break off at full level, and the whole gap counts as one underflow.
  const std::vector<int16_t> out = pull(3000);
  EXPECT_EQ(out[2 * 200], 24576);  // faded in
  EXPECT_EQ(out[2 * 2207], 192);   // the last frame, faded out to 1/128
  for (uint32_t f = 2208; f < 3000; ++f) ASSERT_EQ(out[2 * f], 0) << f;
  EXPECT_EQ(vask::hdAudioStats().underflows, 1u);
  push(2207, 1.0f);
  // After an underflow the ring has to reach 2208 frames again. 2207 are one short, and the
  // silence while it waits is not a new underflow.
  EXPECT_EQ(pull(1)[0], 0);  // prebuffering again
  EXPECT_EQ(vask::hdAudioStats().underflows, 1u);
}

TEST_F(VaskHdAudio, LoudStreamIsClampedSymmetrically) {
  // The 200 extra frames leave 2208 in the ring after the pull, so no underflow fade-out lowers
  // the level. Frame 199 is past the fade-in; 2.0 x 24576 = 49152 is then cut to 32767, and its
  // negative to -32767 rather than -32768.
  push(2208 + 200, 2.0f);
  const std::vector<int16_t> out = pull(200);
  EXPECT_EQ(out[2 * 199], 32767);
  EXPECT_EQ(out[2 * 199 + 1], -32767);
}

// Verification: the game's mixer runs, its result is compared with the
// prediction of the previous call, and its output is recorded.
TEST_F(VaskHdAudio, VerifiesTheGameAgainstThePrediction) {
  env_.set("VASK_PC_HD_AUDIO_GUEST_WAV", file("game.wav").c_str());
  apply("verify", "mix.wav");
  Voice voices[vask::kVoiceCount] = {};
  for (uint32_t i : {1u, 2u, 3u}) voices[i] = hd_test::voice(kFlat, kFlat + 0x80, kFlat);
  putVoices(voices);
  fillOutputs(0x40, 0x80, 8);
  ::testing::internal::CaptureStderr();
  const std::vector<uint8_t> before = ewram();
  // The first call only predicts where the voices will be after 8 samples, as there is nothing to
  // compare yet. The second call holds the table against that prediction.
  EXPECT_EQ(call(8), 0);
  EXPECT_EQ(ewram(), before);  // the game's mixer does the work
  // What the game did: voice 1 ended its note where predicted, voice 2 went
  // elsewhere, voice 3 got a new note.
  voices[1].state = 0;
  voices[1].position = kFlat + 8;
  voices[2].position = kFlat + 9;
  voices[3].identity = 77;
  putVoices(voices);
  EXPECT_EQ(call(8), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The pairs read predicted/found: 8 samples on from 0x08000100 give 08000108, while the table
  // holds 08000109.
  EXPECT_NE(log.find("[vask] hd audio mismatch call 2 voice 2: state 1/1 ptr 08000108/08000109 "
                     "frac 0000/0000 step 65536/65536 ramp 0/0 mode 0 sel 0\n"),
            std::string::npos)
      << log;
  const vask::HdAudioStats& stats = vask::hdAudioStats();
  // Idle slots are compared too. Voice 3 has not moved from its start, yet it is no mismatch
  // because its identity changed; voice 1 stopped at the predicted position and counts as a driver
  // stop.
  EXPECT_EQ(stats.voicesCompared, 31u);
  EXPECT_EQ(stats.mismatches, 1u);
  EXPECT_EQ(stats.driverStops, 1u);
  ::testing::internal::CaptureStderr();
  vask::hdAudioReport();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vask] hd audio: 2 calls, 0 odd counts, 31 voices compared, 1 mismatches (1 driver "
            "stops), 0 underflows, 0 dropped frames\n");
  // The game's output of the first call: 0x40 and 0x80 as 16-bit.
  const std::vector<uint8_t> game = hd_test::readBytes(file("game.wav"));
  // Two calls but 8 frames: the hook runs ahead of the game's mixer, so a call can record only
  // what the previous batch left in the buffers.
  ASSERT_EQ(game.size(), 44u + 8 * 4);
  EXPECT_EQ(game[44] | game[45] << 8, 0x4000);
  EXPECT_EQ(game[46] | game[47] << 8, 0x8000);
}

TEST_F(VaskHdAudio, RecordingHeadersForBothRates) {
  env_.set("VASK_PC_HD_AUDIO_GUEST_WAV", file("game.wav").c_str());
  apply("verify", "mix.wav");
  Voice voices[vask::kVoiceCount] = {};
  voices[0] = hd_test::voice(kFlat, kFlat + 0x80, kFlat);
  putVoices(voices);
  ::testing::internal::CaptureStderr();
  call(8);
  call(8);
  vask::hdAudioReport();
  ::testing::internal::GetCapturedStderr();
  auto header = [](uint32_t rate, uint32_t frames) {
    const uint32_t data = 4 * frames, bytesPerSecond = 4 * rate;
    std::vector<uint8_t> h = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes of the file, hence 44 - 8 = 36 plus the data.
    hd_test::putLe(h, 36 + data, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0});
    hd_test::putLe(h, rate, 4);
    hd_test::putLe(h, bytesPerSecond, 4);
    h.insert(h.end(), {4, 0, 16, 0, 'd', 'a', 't', 'a'});
    hd_test::putLe(h, data, 4);
    return h;
  };
  const std::vector<uint8_t> mix = hd_test::readBytes(file("mix.wav"));
  const std::vector<uint8_t> game = hd_test::readBytes(file("game.wav"));
  ASSERT_EQ(mix.size(), 44u + 64 * 4);
  ASSERT_EQ(game.size(), 44u + 8 * 4);
  EXPECT_EQ(std::vector<uint8_t>(mix.begin(), mix.begin() + 44), header(65536, 64));
  EXPECT_EQ(std::vector<uint8_t>(game.begin(), game.begin() + 44), header(16384, 8));
  // The mix itself: 72 x 64 / 16384 x 32768, truncated.
  EXPECT_EQ(static_cast<int16_t>(mix[44] | mix[45] << 8), 9216);
}

}  // namespace
