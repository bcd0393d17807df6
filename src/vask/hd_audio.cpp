/*
 * Mixes each of the game's audio batches in floating point at four times its sample rate, working
 * from the voice table in guest memory. Control enters at hdMixFrame, which clears the mix, has
 * mixAll fill it and advance the voices, writes the changed voices back and pushes the mix into a
 * ring that pullStream drains as 16-bit stereo. Verification leaves guest memory alone and checks
 * each batch's voices against a prediction kept from the batch before; co-op writes the mix to the
 * guest's 8-bit buffers instead of the ring. hdAudioApply must set the mode before the hook can
 * take over.
 */
#include "hd_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/gba_bus.h"
#include "guest_return.h"
#include "mods/gba_mod.h"
#include "mods/mod_runtime.h"
#include "pc_settings.h"
#include "runtime/memory_access.h"
#include "sample_packs.h"
#include "voice_resampler.h"
#include "wav_file.h"

namespace vask {

int32_t g_mode = kHdOff;
bool g_coop = false;
int32_t g_interp = kInterpCubic;
float g_mixL[kMixFrames];
float g_mixR[kMixFrames];

namespace {

constexpr const char* kHookName = "vask.pc-hd-audio";
constexpr const char* kFeature = "hd-audio";
constexpr uint32_t kEwramBase = 0x02000000;
constexpr uint32_t kPrintedMismatches = 20;
constexpr float kStreamScale = 24576.0f;  // a mix value of 1.0: three quarters of full scale
// The gain climbs from 0 to 1 over 128 played frames, about 2 ms at 65,536 Hz.
constexpr float kEnvelopeStep = 1.0f / 128.0f;

uint64_t g_stream = 0;
HdAudioStats g_stats;

float g_ringL[kRingFrames];
float g_ringR[kRingFrames];
// Index of the oldest waiting frame. The write place is derived from it as (read + fill) %
// kRingFrames: with read 16380 and fill 10 the next frame goes to 6.
uint32_t g_ringRead = 0;
uint32_t g_ringFill = 0;
bool g_ringPrimed = false;
float g_envelope = 0.0f;

// True only while g_predicted holds the table as mixAll left it for the previous verified batch.
bool g_havePrediction = false;
Voice g_predicted[kVoiceCount];
// Buffers and length of the last verified batch. The game's mixer fills them after the hook has
// returned, so they can be read only on the next call.
uint32_t g_lastOutL = 0;
uint32_t g_lastOutR = 0;
uint32_t g_lastCount = 0;

// A 16-bit stereo WAV being appended to; its header is written with the
// frame count when opened and again at exit.
class WavRecorder {
 public:
  explicit WavRecorder(uint32_t rate) : rate_(rate) {}
  bool isOpen() const { return file_ != nullptr; }
  void open(const char* path) {
    file_ = std::fopen(path, "wb");
    if (file_ != nullptr) writeHeader();
  }
  // Appends one frame unless the header's 32-bit sizes could no longer
  // count it.
  void append(int16_t left, int16_t right) {
    if (file_ == nullptr || frames_ >= kMostFrames) return;
    const int16_t frame[2] = {left, right};
    std::fwrite(frame, sizeof frame, 1, file_);
    ++frames_;
  }
  // The final frame count is known only here, so the header at offset 0 is overwritten. Clearing
  // file_ makes a second call do nothing.
  void finish() {
    if (file_ == nullptr) return;
    std::fseek(file_, 0, SEEK_SET);
    writeHeader();
    std::fseek(file_, 0, SEEK_END);
    std::fclose(file_);
    file_ = nullptr;
  }
  void drop() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    frames_ = 0;
  }

 private:
  // The largest count for which 4 bytes per frame plus 36 header bytes still fit a 32-bit size
  // field: 1,073,741,814 frames.
  static constexpr uint32_t kMostFrames = (0xFFFFFFFFu - 36) / 4;
  void writeHeader() {
    const auto header = pcmWavHeader(rate_, 2, 16, 4 * frames_);
    std::fwrite(header.data(), 1, header.size(), file_);
  }
  std::FILE* file_ = nullptr;
  uint32_t frames_ = 0;
  uint32_t rate_;
};

WavRecorder g_hdWav(kHdOutputRate);
WavRecorder g_guestWav(kGameOutputRate);

// value x 32768, clamped and truncated toward zero.
int16_t toPcm16(float value) {
  // 1.0 would scale to 32768, one more than int16_t holds, hence the uneven limits. A guest sample
  // of 64 arrives as 0.5 and becomes 16384.
  const float scaled = std::clamp(value * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(scaled);
}

// The mere presence of the interpolation option turns the mixer on, whatever its value. The
// environment variable overrides that: "verify" verifies, "0" is off and any other text is on.
int32_t modeFromSettings() {
  int32_t mode = gba_mod_option_value(kPcPackage, kFeature, "interpolation") != nullptr ? kHdActive
                                                                                        : kHdOff;
  if (const char* value = std::getenv("VASK_PC_HD_AUDIO")) {
    if (std::strcmp(value, "verify") == 0) {
      mode = kHdVerifying;
    } else {
      mode = std::strcmp(value, "0") == 0 ? kHdOff : kHdActive;
    }
  }
  return mode;
}

int32_t interpFromName(const char* name) {
  if (std::strcmp(name, "linear") == 0) return kInterpLinear;
  if (std::strcmp(name, "guest") == 0) return kInterpGuest;
  return kInterpCubic;
}

const char* interpName(int32_t interp) {
  if (interp == kInterpGuest) return "guest interpolation";
  if (interp == kInterpLinear) return "linear";
  return "cubic";
}

void openRecordings() {
  // A recording that is already open is kept when the settings are applied again; opening it anew
  // with "wb" would empty the file.
  if (const char* path = std::getenv("VASK_PC_HD_AUDIO_WAV"); path != nullptr && !g_hdWav.isOpen()) {
    g_hdWav.open(path);
  }
  // The game's output is worth recording only when verifying, because in the active mode its
  // buffers are filled with zeros.
  if (const char* path = std::getenv("VASK_PC_HD_AUDIO_GUEST_WAV");
      path != nullptr && g_mode == kHdVerifying && !g_guestWav.isOpen()) {
    g_guestWav.open(path);
  }
}

void applySamplePacks() {
  const char* option = gba_mod_option_value(kPcPackage, kFeature, "sample-packs");
  const bool off = g_mode == kHdOff || (option != nullptr && std::strcmp(option, "false") == 0) ||
                   std::getenv("VASK_PC_NO_SAMPLE_PACKS") != nullptr;  // any value, even "0"
  if (off) {
    samplePacksClear();
  } else {
    samplePacksLoad();
  }
}

// Forgetting the prediction keeps the first batch after a new configuration from being compared
// with voices of the run before it.
void resetTransport() {
  g_havePrediction = false;
  g_ringFill = 0;
  g_ringRead = 0;
  g_ringPrimed = false;
  g_envelope = 0.0f;
}

// --- Guest memory -------------------------------------------------------------

// The voice table, read straight from external work RAM (no bus side
// effects).
void readVoices(const gba::GbaBus& bus, Voice* voices) {
  // A raw copy, so Voice must match the guest's record byte for byte.
  std::memcpy(voices, bus.ewram + (kVoiceTable - kEwramBase), kVoiceTableBytes);
}

// Writes back, through the bus, only the bytes of the table that changed.
void writeChangedVoices(const Voice* before, const Voice* after) {
  const auto* old = reinterpret_cast<const uint8_t*>(before);
  const auto* now = reinterpret_cast<const uint8_t*>(after);
  for (uint32_t i = 0; i < kVoiceTableBytes; ++i) {
    if (old[i] != now[i]) bus_write_u8(kVoiceTable + i, now[i]);
  }
}

// Mixes a batch over the table in guest memory and writes the advance back.
void mixAndWriteBack(const gba::GbaBus& bus, uint32_t count) {
  // mixAll advances the voices in place, so a second, unchanged copy is kept to find the bytes
  // that need writing back.
  Voice working[kVoiceCount];
  Voice untouched[kVoiceCount];
  readVoices(bus, untouched);
  std::memcpy(working, untouched, sizeof working);
  mixAll(working, count);
  writeChangedVoices(untouched, working);
}

int8_t coopByte(const float* mix, uint32_t i) {
  const uint32_t f = kFramesPerSample * i;
  // The sum of four frames times 32 is their mean times 128: four frames of 0.5 sum to 2.0 and
  // give 64. With the mode off only the first frame counts, and 0.5 times 128 again gives 64.
  const float value = g_mode != kHdOff ? (mix[f] + mix[f + 1] + mix[f + 2] + mix[f + 3]) * 32.0f
                                       : mix[f] * 128.0f;
  return static_cast<int8_t>(std::round(std::clamp(value, -128.0f, 127.0f)));
}

void mixCoop(const gba::GbaBus& bus, uint32_t outL, uint32_t outR, uint32_t count) {
  mixAndWriteBack(bus, count);
  for (uint32_t i = 0; i < count; ++i) {
    bus_write_u8(outL + i, static_cast<uint8_t>(coopByte(g_mixL, i)));
    bus_write_u8(outR + i, static_cast<uint8_t>(coopByte(g_mixR, i)));
  }
}

// --- Verification -------------------------------------------------------------

void compareVoice(uint32_t index, const Voice& predicted, const Voice& actual) {
  // Another identity or selector means that the record was changed since the prediction was made,
  // which then says nothing about it.
  if (predicted.identity != actual.identity || predicted.selector != actual.selector) return;
  ++g_stats.voicesCompared;
  const bool samePlace =
      predicted.position == actual.position && predicted.fraction == actual.fraction;
  // Of the step only the sign has to agree; a different size alone is no mismatch.
  if (predicted.state == actual.state && samePlace &&
      (predicted.step < 0) == (actual.step < 0) && predicted.ramp == actual.ramp) {
    return;
  }
  // Predicted to be running but found stopped at the very same place: counted apart from the
  // mismatches.
  if (predicted.state == 1 && actual.state == 0 && samePlace) {
    ++g_stats.driverStops;
    return;
  }
  // Each mismatch is counted, but only the first 20 are printed.
  if (++g_stats.mismatches > kPrintedMismatches) return;
  std::fprintf(stderr,
               "[vask] hd audio mismatch call %llu voice %u: state %u/%u ptr %08x/%08x frac "
               "%04x/%04x step %d/%d ramp %u/%u mode %u sel %u\n",
               static_cast<unsigned long long>(g_stats.calls), index, predicted.state,
               actual.state, predicted.position, actual.position, predicted.fraction,
               actual.fraction, predicted.step, actual.step, predicted.ramp, actual.ramp,
               actual.loopMode, actual.selector);
}

void recordGuestOutput() {
  // Rounds down to a multiple of four, so a batch of 273 samples records 272.
  const uint32_t frames = g_lastCount & ~3u;
  if (!g_guestWav.isOpen() || frames == 0) return;
  for (uint32_t k = 0; k < frames; ++k) {
    const auto left = static_cast<int8_t>(bus_read_u8(g_lastOutL + k));
    const auto right = static_cast<int8_t>(bus_read_u8(g_lastOutR + k));
    g_guestWav.append(toPcm16(left / 128.0f), toPcm16(right / 128.0f));
  }
}

// The hook runs before the game's mixer, so the table read here is the result of the previous
// batch. It is compared first, then advanced by mixAll into the prediction for the next call. The
// recording must come before the last-batch fields are overwritten, as it reads the previous
// batch's buffers through them.
void verifyAndPredict(const gba::GbaBus& bus, uint32_t outL, uint32_t outR, uint32_t count) {
  Voice actual[kVoiceCount];
  readVoices(bus, actual);
  if (g_havePrediction) {
    for (uint32_t i = 0; i < kVoiceCount; ++i) compareVoice(i, g_predicted[i], actual[i]);
  }
  recordGuestOutput();
  mixAll(actual, count);
  std::memcpy(g_predicted, actual, sizeof g_predicted);
  g_havePrediction = true;
  g_lastOutL = outL;
  g_lastOutR = outR;
  g_lastCount = count;
}

void recordMix(uint32_t frames) {
  if (!g_hdWav.isOpen()) return;
  for (uint32_t h = 0; h < frames; ++h) g_hdWav.append(toPcm16(g_mixL[h]), toPcm16(g_mixR[h]));
}

int16_t streamSample(float value) {
  // At full envelope a mix value of 1.0 gives 24576, which leaves headroom up to about 1.33 before
  // the limits cut in.
  const float scaled = value * g_envelope * kStreamScale;
  if (scaled > 32767.0f) return 32767;
  return static_cast<int16_t>(std::max(scaled, -32767.0f));
}

}  // namespace

uint64_t hdAudioCalls() {
  return g_stats.calls;
}

const HdAudioStats& hdAudioStats() {
  return g_stats;
}

uint32_t hdAudioRingFill() {
  return g_ringFill;
}

void hdAudioRegister() {
  gba_mod_register_function_entry_plugin(kHookName, kHdMixerEntry, 0, &hdMixFrame);
  gba_mod_register_activation_plugin("vask.pc.hd-audio", &hdAudioActivated);
  std::atexit(&hdAudioReport);
}

void hdAudioApply() {
  // The mode comes first: the recordings, the sample packs and the hook switch below all depend on
  // it.
  g_mode = modeFromSettings();
  const char* name = pcSettingText("VASK_PC_HD_AUDIO_INTERP", kFeature, "interpolation");
  g_interp = interpFromName(name != nullptr ? name : "cubic");
  if (g_mode != kHdOff) openRecordings();
  applySamplePacks();
  resetTransport();
  gba_mod_set_function_hook_enabled(kHookName, g_mode != kHdOff ? 1 : 0);
}

void hdAudioActivated() {
  g_stream = gba_mod_audio_stream_register_s16_stereo(&pullStream, nullptr);
  if (g_stream != 0) gba_mod_audio_stream_set_enabled(g_stream, 1);
}

int hdMixFrame(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  const uint32_t outL = cpu->R[0], outR = cpu->R[1], count = cpu->R[2];
  const gba::GbaBus* bus = velantric::active_bus();
  // Returning 0 lets the game's own mixer do the batch. The upper bound keeps four frames per
  // sample inside g_mixL and g_mixR: 2048 samples fill all 8192 frames.
  if (bus == nullptr || count < 1 || count > kMaxBatch) return 0;
  // With neither a stream nor a recording to receive the mix, taking over would only silence the
  // game.
  if (!g_coop && g_mode == kHdActive && g_stream == 0 && !g_hdWav.isOpen()) return 0;
  ++g_stats.calls;
  if (count % 4 != 0) ++g_stats.oddCounts;
  const uint32_t frames = kFramesPerSample * count;
  std::fill_n(g_mixL, frames, 0.0f);
  std::fill_n(g_mixR, frames, 0.0f);
  if (g_coop) {
    mixCoop(*bus, outL, outR, count);
    guestReturn(cpu);
    return 1;
  }
  if (g_mode == kHdVerifying) {
    verifyAndPredict(*bus, outL, outR, count);
  } else {
    mixAndWriteBack(*bus, count);
    // The game's buffers get silence, since the sound now leaves through the stream.
    for (uint32_t i = 0; i < count; ++i) {
      bus_write_u8(outL + i, 0);
      bus_write_u8(outR + i, 0);
    }
    if (g_stream != 0) gba_mod_audio_stream_play(g_stream, 100);
  }
  recordMix(frames);
  if (g_stream != 0) ringPush(g_mixL, g_mixR, frames);
  if (g_stats.calls == 1) {
    std::fprintf(stderr, "[vask] hd audio %s (%u Hz, %s)\n",
                 g_mode == kHdVerifying ? "verifying" : "active", kHdOutputRate,
                 interpName(g_interp));
  }
  // Neither the voice table nor the buffers were written when verifying, so the game's mixer must
  // still run.
  if (g_mode == kHdVerifying) return 0;
  guestReturn(cpu);
  return 1;
}

void ringPush(const float* left, const float* right, uint32_t frames) {
  for (uint32_t h = 0; h < frames; ++h) {
    // When the ring is full the read index steps past the oldest frame, which frees one place and
    // keeps the newest sound.
    if (g_ringFill == kRingFrames) {
      g_ringRead = (g_ringRead + 1) % kRingFrames;
      ++g_stats.droppedFrames;
      g_ringFill = kRingFrames - 1;
    }
    const uint32_t at = (g_ringRead + g_ringFill) % kRingFrames;
    g_ringL[at] = left[h];
    g_ringR[at] = right[h];
    ++g_ringFill;
  }
}

uint64_t pullStream(void* /*user*/, int16_t* out, uint64_t frames) {
  for (uint64_t f = 0; f < frames; ++f) {
    // Playing starts, and starts again after running dry, only once 2208 frames wait, about 34 ms.
    // This keeps a slow producer from causing a gap at each frame.
    if (!g_ringPrimed && g_ringFill >= kRingPrebuffer) g_ringPrimed = true;
    if (!g_ringPrimed || g_ringFill == 0) {
      out[2 * f] = 0;
      out[2 * f + 1] = 0;
      // Counted once per dry spell, because the flag is cleared right after; silence before the
      // first start is not an underflow.
      if (g_ringPrimed) ++g_stats.underflows;
      g_ringPrimed = false;
      g_envelope = 0.0f;
      continue;
    }
    // The gain is also bounded by what is left, so a draining ring fades out instead of clicking:
    // 64 waiting frames allow at most 0.5, the last one 1/128.
    const float limit = std::min(static_cast<float>(g_ringFill) / 128.0f, 1.0f);
    g_envelope = std::min(g_envelope + kEnvelopeStep, limit);
    out[2 * f] = streamSample(g_ringL[g_ringRead]);
    out[2 * f + 1] = streamSample(g_ringR[g_ringRead]);
    g_ringRead = (g_ringRead + 1) % kRingFrames;
    --g_ringFill;
  }
  return frames;
}

void hdAudioStartCoop() {
  // Verification needs the game's own mixer to run, so co-op does not take the hook over in that
  // mode.
  if (g_mode == kHdVerifying) return;
  g_coop = true;
  gba_mod_set_function_hook_enabled(kHookName, 1);
  gba_mod_set_function_hook_runs_suspended(kHookName, 1);
}

void hdAudioEndCoop() {
  if (!g_coop) return;
  g_coop = false;
  gba_mod_set_function_hook_runs_suspended(kHookName, 0);
  // Co-op switched the hook on regardless of the mode; this returns it to what hdAudioApply chose.
  gba_mod_set_function_hook_enabled(kHookName, g_mode != kHdOff ? 1 : 0);
}

void hdAudioReport() {
  // The recordings are finished before the early return, so their headers are completed even when
  // no batch was mixed.
  g_hdWav.finish();
  g_guestWav.finish();
  if (g_stats.calls == 0) return;
  std::fprintf(stderr,
               "[vask] hd audio: %llu calls, %llu odd counts, %llu voices compared, %llu "
               "mismatches (%llu driver stops), %llu underflows, %llu dropped frames\n",
               static_cast<unsigned long long>(g_stats.calls),
               static_cast<unsigned long long>(g_stats.oddCounts),
               static_cast<unsigned long long>(g_stats.voicesCompared),
               static_cast<unsigned long long>(g_stats.mismatches),
               static_cast<unsigned long long>(g_stats.driverStops),
               static_cast<unsigned long long>(g_stats.underflows),
               static_cast<unsigned long long>(g_stats.droppedFrames));
}

void hdAudioResetForTesting() {
  g_hdWav.drop();
  g_guestWav.drop();
  g_stats = HdAudioStats{};
  g_stream = 0;
  g_coop = false;
  g_lastOutL = g_lastOutR = g_lastCount = 0;
  resetTransport();
}

}  // namespace vask
