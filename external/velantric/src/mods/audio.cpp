// Mod audio: short mono clips on eight voices and one pull stream, mixed into
// each block of console samples that the host window pushes, on the main
// thread before the block is queued for the audio device. Clips are at
// 65,536 Hz, the rate of the host blocks, so nothing is resampled here.
//
// The mix path allocates nothing: fixed 1,024-frame chunks with stack
// buffers, a saturating write-back.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "mods/audio_engine.h"
#include "mods/gba_mod.h"

namespace velantric::mod_audio_engine_private {

namespace {

// Clip ids are slot numbers plus one, so valid ids run from 1 to 64 and 0 can mean both "no clip"
// and failure.
constexpr uint32_t kClipSlots = 64;
constexpr uint32_t kVoices = 8;
constexpr uint32_t kRetiredHandles = 64;
constexpr uint32_t kClipRate = 65536;
constexpr uint64_t kChunkFrames = 1024;
// Values below this are never handed out as handles, which keeps 0 free to mean "no stream".
constexpr uint64_t kLowestHandle = 65536;
constexpr int kHandleDraws = 32;

struct Clip {
  std::vector<int16_t> samples;  // empty: slot free
  bool enabled = false;
};

struct Voice {
  uint32_t clip = 0;  // clip id; 0: voice free
  // Index of the next sample to play; the mixer wraps it before storing it, so it stays below the
  // clip's length between chunks.
  uint32_t position = 0;
  int32_t volume = 100;
  bool loop = false;
};

struct Stream {
  uint64_t handle = 0;  // 0: none
  // At most one of the two pull pointers is set, and which one it is tells the mixer whether the
  // pulled samples are single or interleaved pairs.
  GbaModAudioStreamPull pull_mono = nullptr;
  GbaModAudioStreamPull pull_stereo = nullptr;
  void* user = nullptr;
  uint32_t epoch = 0;  // the activation that created the handle
  uint32_t volume = 100;
  bool enabled = false;
  bool playing = false;
};

struct Engine {
  Clip clips[kClipSlots];
  Voice voices[kVoices];
  // The voice to take over when all eight are busy; it advances round-robin.
  uint32_t next_steal = 0;
  Stream stream;
  uint32_t activation_depth = 0;
  uint32_t activation_epoch = 0;
  // A ring of the last 64 handles given up, so that a stale handle is not soon drawn again for a
  // new stream.
  uint64_t retired[kRetiredHandles] = {};
  uint32_t retired_next = 0;
  // Percentage from 0 to 100 applied to the console's own samples, not to clips or the stream.
  uint32_t native_gain = 100;
};

Engine& engine() {
  static Engine state;
  return state;
}

bool os_random(uint32_t* out) {
  for (;;) {
    const ssize_t got = getrandom(out, sizeof *out, 0);
    if (got == static_cast<ssize_t>(sizeof *out)) return true;
    // A signal can interrupt the call, which is no failure, so it is tried again; an error or a
    // short read gives up.
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

RandomSource g_random = os_random;

// Limits a volume to 0 to 200 percent: -5 becomes 0 and 250 becomes 200.
int clamp_volume(int percent) {
  return percent < 1 ? 0 : std::min(percent, 200);
}

void free_voice(Voice& voice) {
  voice = Voice{};
}

// A clip id that names a registered clip, or null.
Clip* clip_of(uint32_t id) {
  if (id < 1 || id > kClipSlots) return nullptr;
  Clip& clip = engine().clips[id - 1];
  return clip.samples.empty() ? nullptr : &clip;
}

void advance_epoch(Engine& e) {
  // The counter wraps to 1 rather than 0, because 0 is the epoch of an empty stream.
  e.activation_epoch = e.activation_epoch == 0xFFFFFFFFu ? 1 : e.activation_epoch + 1;
}

// Retires the current handle (if any) and forgets the stream.
void clear_stream(Engine& e) {
  // The 65th retirement overwrites the first, and from then on that old value may be drawn again.
  if (e.stream.handle != 0) {
    e.retired[e.retired_next] = e.stream.handle;
    e.retired_next = (e.retired_next + 1) % kRetiredHandles;
  }
  e.stream = Stream{};
}

bool handle_in_use(const Engine& e, uint64_t handle) {
  // The lower bound is tested first, so the zeros in unfilled ring entries never matter.
  if (handle < kLowestHandle || handle == e.stream.handle) return true;
  return std::find(std::begin(e.retired), std::end(e.retired), handle) != std::end(e.retired);
}

// A fresh handle, or 0 when the random source fails or keeps repeating.
uint64_t draw_handle(const Engine& e) {
  for (int i = 0; i < kHandleDraws; ++i) {
    uint32_t high = 0;
    uint32_t low = 0;
    if (!g_random(&high) || !g_random(&low)) return 0;
    // Two 32-bit draws form one handle: high 1 and low 0 give 4294967296, while high 0 and low 5
    // give 5, which is too low and is drawn again.
    const uint64_t handle = (static_cast<uint64_t>(high) << 32) | low;
    if (!handle_in_use(e, handle)) return handle;
  }
  return 0;
}

uint64_t register_stream(GbaModAudioStreamPull pull, void* user, bool stereo) {
  Engine& e = engine();
  if (pull == nullptr || e.activation_depth == 0) return 0;
  Stream& s = e.stream;
  // Registering again within the same activation keeps the handle and swaps the pull function; a
  // different activation is refused while a stream exists.
  if (s.handle != 0 && s.epoch != e.activation_epoch) return 0;  // another plugin's
  if (s.handle == 0) {
    clear_stream(e);
    // Only a new handle restores the console's gain; registering again under the same handle
    // leaves it as set.
    e.native_gain = 100;
    const uint64_t handle = draw_handle(e);
    if (handle == 0) return 0;
    s.handle = handle;
    s.epoch = e.activation_epoch;
  }
  s.pull_mono = stereo ? nullptr : pull;
  s.pull_stereo = stereo ? pull : nullptr;
  s.user = user;
  // Each registration leaves the stream silent until it is enabled and then played, in that order.
  s.enabled = false;
  s.playing = false;
  s.volume = 100;
  return s.handle;
}

// The stream when `handle` is the current one and it has a pull function.
Stream* stream_of(uint64_t handle) {
  Stream& s = engine().stream;
  if (handle == 0 || handle != s.handle) return nullptr;
  if (s.pull_mono == nullptr && s.pull_stereo == nullptr) return nullptr;
  return &s;
}

// --- Mixing

int32_t scaled(int32_t percent, int32_t sample) {
  // Division truncates towards zero, so 50 percent of -3 is -1. The largest product, 200 times
  // -32768, fits easily in 32 bits.
  return percent * sample / 100;
}

// Pulls one chunk of the stream into `pulled`; returns the frames to mix.
uint64_t pull_stream(Stream& s, int16_t* pulled, uint64_t n) {
  if (!s.playing || !s.enabled || (s.pull_mono == nullptr && s.pull_stereo == nullptr)) return 0;
  // Frames that the callback counts but does not write are mixed as silence instead of leftover
  // stack contents.
  std::memset(pulled, 0, kChunkFrames * 2 * sizeof(int16_t));
  const GbaModAudioStreamPull pull = s.pull_stereo != nullptr ? s.pull_stereo : s.pull_mono;
  const uint64_t got = pull(s.user, pulled, n);
  if (got == n) return n;
  // A short pull ends the stream after its frames; an over-long one is not
  // trusted at all.
  s.playing = false;
  // With n at 1024, a return of 300 mixes 300 frames and a return of 2000 mixes none; both stop
  // the stream.
  return got < n ? got : 0;
}

void add_voices(Engine& e, int32_t* acc, uint64_t n, unsigned channels) {
  for (Voice& voice : e.voices) {
    if (voice.clip == 0) continue;
    const Clip* clip = clip_of(voice.clip);
    // A voice whose clip was disabled is released here, before any sample is read.
    if (clip == nullptr || !clip->enabled || voice.position >= clip->samples.size()) {
      free_voice(voice);
      continue;
    }
    const int16_t* samples = clip->samples.data();
    const uint32_t end = static_cast<uint32_t>(clip->samples.size());
    uint32_t position = voice.position;
    bool freed = false;
    for (uint64_t f = 0; f < n; ++f) {
      const int32_t m = scaled(voice.volume, samples[position]);
      acc[f * channels] += m;
      if (channels == 2) acc[f * channels + 1] += m;
      // Wrapping happens as soon as the last sample is used: a looping clip of 5 samples started
      // at 0 stands at 2 after 12 frames. Without looping, the voice is freed at once, even on the
      // last frame of a chunk.
      if (++position >= end) {
        position = 0;
        if (!voice.loop) {
          free_voice(voice);
          freed = true;
          break;
        }
      }
    }
    if (!freed) voice.position = position;
  }
}

void add_stream(int32_t* acc, const int16_t* pulled, uint64_t frames, bool stereo_stream,
                unsigned channels, int32_t volume) {
  for (uint64_t j = 0; j < frames; ++j) {
    // A mono stream goes equally to each output channel.
    if (!stereo_stream) {
      const int32_t m = scaled(volume, pulled[j]);
      acc[j * channels] += m;
      if (channels == 2) acc[j * channels + 1] += m;
    } else if (channels == 2) {
      acc[2 * j] += scaled(volume, pulled[2 * j]);
      acc[2 * j + 1] += scaled(volume, pulled[2 * j + 1]);
    } else {
      // Stereo into mono takes the average of the pair, so 100 and -50 give 25; the sum is formed
      // in int and cannot overflow.
      acc[j] += scaled(volume, (pulled[2 * j] + pulled[2 * j + 1]) / 2);
    }
  }
}

void mix_chunk(int16_t* samples, uint64_t n, unsigned channels) {
  Engine& e = engine();
  int16_t pulled[kChunkFrames * 2];
  // Sums stay in 32 bits until the end: eight voices and the stream at 200 percent plus the
  // console reach at most 622,592 in magnitude.
  int32_t acc[kChunkFrames * 2];
  Stream& s = e.stream;
  // Read before the pull, so the layout matches the function that fills the buffer even if the
  // callback changes the stream.
  const bool stereo_stream = s.pull_stereo != nullptr;
  const uint64_t stream_frames = pull_stream(s, pulled, n);
  const uint64_t count = n * channels;
  const int32_t gain = static_cast<int32_t>(e.native_gain);
  // This also initialises the accumulator, so it must run before voices and stream are added.
  for (uint64_t i = 0; i < count; ++i) acc[i] = scaled(gain, samples[i]);
  add_voices(e, acc, n, channels);
  add_stream(acc, pulled, stream_frames, stereo_stream, channels, static_cast<int32_t>(s.volume));
  for (uint64_t i = 0; i < count; ++i) {
    // Loud sums are clipped instead of wrapping: 30000 plus 10000 is written as 32767.
    samples[i] = static_cast<int16_t>(std::clamp<int32_t>(acc[i], -32768, 32767));
  }
}

void mix_frames(int16_t* samples, uint64_t frames, unsigned channels) {
  if (samples == nullptr || frames == 0) return;
  for (uint64_t done = 0; done < frames;) {
    // A block of 2500 frames is mixed as 1024, 1024 and 452, which keeps every chunk within the
    // stack buffers.
    const uint64_t n = std::min(kChunkFrames, frames - done);
    mix_chunk(samples + done * channels, n, channels);
    done += n;
  }
}

}  // namespace

void begin_stream_activation() {
  Engine& e = engine();
  // Nested brackets share the epoch of the outermost one.
  if (e.activation_depth == 0) advance_epoch(e);
  ++e.activation_depth;
}

void end_stream_activation() {
  Engine& e = engine();
  // The depth may already be 0, since a reset inside a bracket clears it; the unsigned counter
  // must not wrap.
  if (e.activation_depth > 0) --e.activation_depth;
}

void set_random_source(RandomSource source) {
  g_random = source != nullptr ? source : os_random;
}

void discard_all_for_testing() {
  // The random source lives outside the engine, so a replaced one stays in place.
  engine() = Engine{};
}

}  // namespace velantric::mod_audio_engine_private

using namespace velantric::mod_audio_engine_private;

extern "C" {

uint32_t gba_mod_audio_register_pcm_s16_mono(const int16_t* samples, uint32_t count,
                                             uint32_t sample_rate) {
  if (samples == nullptr || count == 0 || sample_rate != kClipRate) return 0;
  Engine& e = engine();
  for (uint32_t slot = 0; slot < kClipSlots; ++slot) {
    Clip& clip = e.clips[slot];
    if (!clip.samples.empty()) continue;
    try {
      // The samples are copied, so the caller's buffer need not outlive the call.
      clip.samples.assign(samples, samples + count);
    } catch (const std::bad_alloc&) {
      // Running out of memory is reported as id 0, and the exception does not cross the C
      // interface.
      return 0;
    }
    clip.enabled = false;
    return slot + 1;
  }
  return 0;
}

int gba_mod_audio_set_enabled(uint32_t clip_id, int enabled) {
  Clip* clip = clip_of(clip_id);
  if (clip == nullptr) return 0;
  clip->enabled = enabled != 0;
  // Disabling also ends the voices already playing the clip; enabling starts nothing.
  if (!clip->enabled) gba_mod_audio_stop(clip_id);
  return 1;
}

int gba_mod_audio_play(uint32_t clip_id, int volume_percent, int loop) {
  const Clip* clip = clip_of(clip_id);
  if (clip == nullptr || !clip->enabled) return 0;
  Engine& e = engine();
  Voice* voice = nullptr;
  // Each call takes its own voice, so a clip played twice overlaps itself.
  for (Voice& v : e.voices) {
    if (v.clip == 0) {
      voice = &v;
      break;
    }
  }
  if (voice == nullptr) {
    // With all voices busy, the first extra clip replaces voice 0 and the next one voice 1.
    voice = &e.voices[e.next_steal];
    e.next_steal = (e.next_steal + 1) % kVoices;
  }
  voice->clip = clip_id;
  voice->position = 0;
  voice->volume = clamp_volume(volume_percent);
  voice->loop = loop != 0;
  return 1;
}

void gba_mod_audio_stop(uint32_t clip_id) {
  for (Voice& v : engine().voices) {
    if (v.clip != 0 && v.clip == clip_id) free_voice(v);
  }
}

void gba_mod_audio_stop_all(void) {
  Engine& e = engine();
  for (Voice& v : e.voices) free_voice(v);
  // The stream stays registered and enabled, so it can be played again with the same handle.
  e.stream.playing = false;
  e.next_steal = 0;
}

uint64_t gba_mod_audio_stream_register_s16_mono(GbaModAudioStreamPull pull, void* user) {
  return register_stream(pull, user, false);
}

uint64_t gba_mod_audio_stream_register_s16_stereo(GbaModAudioStreamPull pull, void* user) {
  return register_stream(pull, user, true);
}

int gba_mod_audio_stream_set_enabled(uint64_t handle, int enabled) {
  Stream* s = stream_of(handle);
  if (s == nullptr) return 0;
  s->enabled = enabled != 0;
  if (!s->enabled) s->playing = false;
  return 1;
}

int gba_mod_audio_stream_play(uint64_t handle, int volume_percent) {
  Stream* s = stream_of(handle);
  if (s == nullptr || !s->enabled) return 0;
  s->volume = static_cast<uint32_t>(clamp_volume(volume_percent));
  // No stream position is kept here; where the sound continues is up to the pull function.
  s->playing = true;
  return 1;
}

int gba_mod_audio_stream_stop(uint64_t handle) {
  Stream* s = stream_of(handle);
  if (s == nullptr) return 0;
  s->playing = false;
  return 1;
}

int gba_mod_audio_stream_set_native_gain_percent(uint64_t handle, uint32_t percent) {
  // A gain above 100 is refused, not clamped as volumes are. The accepted gain stays in force when
  // the stream stops.
  if (stream_of(handle) == nullptr || percent > 100) return 0;
  engine().native_gain = percent;
  return 1;
}

void gba_mod_audio_reset(void) {
  gba_mod_audio_stop_all();
  Engine& e = engine();
  // Clips keep their samples and ids across a reset but must be enabled again before playing.
  for (Clip& clip : e.clips) clip.enabled = false;
  clear_stream(e);
  e.native_gain = 100;
  // Registration is refused from here until the next activation begins.
  e.activation_depth = 0;
  advance_epoch(e);
}

void gba_mod_audio_on_savestate_load(void) {
  gba_mod_audio_stop_all();
  // The stream's handle and the clips' enabled flags survive a load; only playback and gain go
  // back.
  engine().native_gain = 100;
}

void gba_mod_audio_mix(int16_t* samples, uint64_t frames) {
  mix_frames(samples, frames, 1);
}

// Samples are interleaved pairs and `frames` counts pairs, so twice that many values are rewritten
// in place.
void gba_mod_audio_mix_stereo(int16_t* samples, uint64_t frames) {
  mix_frames(samples, frames, 2);
}

}  // extern "C"
