// The sound-device services through SDL's audio subsystem and audio streams.
#include <SDL.h>

#include <algorithm>
#include <vector>

#include "host/audio_device.h"

namespace velantric {
namespace {

// SDL's stream keeps the resampler's look-ahead (about 512 input frames)
// back, and its flush does not release it once output has started. So flush
// puts silence behind the input to push the real tail out, and the output
// then stops at exactly the converted length of what was put in: a rate
// change loses no frame and adds none.
class SdlRateConverter final : public AudioRateConverter {
 public:
  // Takes ownership of the stream, which the destructor frees. Samples are 16-bit, so a frame is 2
  // bytes per channel: 4 bytes for stereo.
  SdlRateConverter(SDL_AudioStream* stream, int32_t channels, int32_t from_rate, int32_t to_rate)
      : stream_(stream), frame_bytes_(2 * channels), from_rate_(from_rate), to_rate_(to_rate) {}
  ~SdlRateConverter() override { SDL_FreeAudioStream(stream_); }
  SdlRateConverter(const SdlRateConverter&) = delete;
  SdlRateConverter& operator=(const SdlRateConverter&) = delete;

  // Counts input frames only once the stream has accepted them, because flush derives the final
  // output length from this count. All input has to be put before flush, since the limit is worked
  // out there once.
  bool put(const void* data, int bytes) override {
    if (SDL_AudioStreamPut(stream_, data, bytes) != 0) return false;
    in_frames_ += static_cast<uint64_t>(bytes / frame_bytes_);
    return true;
  }

  bool flush() override {
    if (flushed_) return true;
    flushed_ = true;
    // Integer division rounds the length down. For example, 1000 frames from 32768 to 48000 Hz
    // give a limit of 1464 output frames.
    limit_ = in_frames_ * static_cast<uint64_t>(to_rate_) / static_cast<uint64_t>(from_rate_);
    // Output already handed out needs no more pushing. With a limit of 1464 and 1000 frames taken,
    // 464 are pending, which is 316 input frames of silence plus the fixed pad, 4412 in all.
    uint64_t pending = limit_ > out_frames_ ? limit_ - out_frames_ : 0;
    uint64_t pad_frames =
        pending * static_cast<uint64_t>(from_rate_) / static_cast<uint64_t>(to_rate_) +
        kLookAheadPad;
    std::vector<uint8_t> silence(pad_frames * static_cast<uint64_t>(frame_bytes_), 0);
    if (SDL_AudioStreamPut(stream_, silence.data(), static_cast<int>(silence.size())) != 0) {
      return false;
    }
    return SDL_AudioStreamFlush(stream_) == 0;
  }

  // Before flush this passes straight through to the stream. Afterwards it stops at the limit, so
  // the padding silence stays behind in the stream and 0 marks the end.
  int get(void* out, int bytes) override {
    if (flushed_) {
      uint64_t left = limit_ > out_frames_ ? limit_ - out_frames_ : 0;
      // Rounds the request down to whole frames before capping it. With stereo, 10 bytes become 2
      // frames, or 8 bytes, and fewer if less than that is left.
      bytes = static_cast<int>(
          std::min<uint64_t>(static_cast<uint64_t>(bytes) / frame_bytes_, left) * frame_bytes_);
      if (bytes == 0) return 0;
    }
    int got = SDL_AudioStreamGet(stream_, out, bytes);
    // A negative result is SDL's error value; it goes back to the caller without disturbing the
    // frame count.
    if (got > 0) out_frames_ += static_cast<uint64_t>(got / frame_bytes_);
    return got;
  }

 private:
  static constexpr uint64_t kLookAheadPad = 4096;  // input frames, well past the look-ahead
  SDL_AudioStream* stream_;
  int frame_bytes_;
  int32_t from_rate_;
  int32_t to_rate_;
  uint64_t in_frames_ = 0;
  uint64_t out_frames_ = 0;
  bool flushed_ = false;
  uint64_t limit_ = 0;
};

class SdlAudioDevice final : public AudioDevice {
 public:
  bool init() override {
    // SDL counts subsystem initialisations, so one that is already up is left alone and its count
    // is not raised.
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0) return true;
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }

  uint32_t open(const char* name, const AudioFormat& desired, AudioFill fill, void* user,
                AudioFormat* obtained) override {
    SDL_AudioSpec want{};
    want.freq = desired.rate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(desired.channels);
    want.samples = static_cast<Uint16>(desired.frames);
    want.callback = fill;
    want.userdata = user;
    SDL_AudioSpec have{};
    // A pulling device may choose its own rate; a queued one converts for us.
    int changes = fill != nullptr ? SDL_AUDIO_ALLOW_FREQUENCY_CHANGE : 0;
    // The 0 asks for playback rather than capture, and a null name picks the default device. SDL
    // opens the device paused, so nothing sounds until pause is called with false.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(name, 0, &want, &have, changes);
    if (id == 0) return 0;
    if (obtained != nullptr) {
      obtained->rate = have.freq;
      obtained->channels = have.channels;
      obtained->frames = have.samples;
    }
    return id;
  }

  void close(uint32_t device) override { SDL_CloseAudioDevice(device); }
  // SDL copies the bytes into its own queue, so the caller may reuse the buffer at once. Queueing
  // works only on a device opened without a fill callback.
  bool queue(uint32_t device, const void* data, uint32_t bytes) override {
    return SDL_QueueAudio(device, data, bytes) == 0;
  }
  uint32_t queued_bytes(uint32_t device) override { return SDL_GetQueuedAudioSize(device); }
  void clear_queue(uint32_t device) override { SDL_ClearQueuedAudio(device); }
  void pause(uint32_t device, bool paused) override {
    SDL_PauseAudioDevice(device, paused ? 1 : 0);
  }
  bool playing(uint32_t device) override {
    return SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING;
  }
  std::string driver_name() override {
    const char* name = SDL_GetCurrentAudioDriver();
    return name != nullptr ? name : "";
  }
  std::vector<std::string> playback_devices() override {
    std::vector<std::string> names;
    // SDL may return -1 when it cannot list the devices; the loop then does not run and the list
    // is empty.
    int n = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < n; ++i) {
      const char* name = SDL_GetAudioDeviceName(i, 0);
      names.emplace_back(name != nullptr ? name : "");
    }
    return names;
  }
  std::string error() override { return SDL_GetError(); }

  std::unique_ptr<AudioRateConverter> new_converter(int32_t channels, int32_t from_rate,
                                                    int32_t to_rate) override {
    auto ch = static_cast<Uint8>(channels);
    // Format and channel count are the same on both sides, so the stream changes nothing but the
    // rate.
    SDL_AudioStream* stream =
        SDL_NewAudioStream(AUDIO_S16LSB, ch, from_rate, AUDIO_S16LSB, ch, to_rate);
    if (stream == nullptr) return nullptr;
    return std::make_unique<SdlRateConverter>(stream, channels, from_rate, to_rate);
  }
};

}  // namespace

AudioDevice& sdl_audio_device() {
  // Built on the first call and shared from then on; SDL itself is not touched until init.
  static SdlAudioDevice device;
  return device;
}

}  // namespace velantric
