// The few sound-device services the window's audio output uses, behind one
// small interface: open and close a playback device, queue samples and read
// the queued size, pause and resume, and make rate converters. The real one
// (sdl_audio_device) goes through SDL; tests give the output a recording
// stand-in so its push path runs without a sound device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velantric {

// Called on the device's own thread to fill `bytes` bytes of output.
using AudioFill = void (*)(void* user, uint8_t* stream, int bytes);

// Signed 16-bit little-endian samples throughout.
struct AudioFormat {
  int32_t rate = 0;      // Hz
  int32_t channels = 0;  // 1 or 2
  uint32_t frames = 0;   // frames per device buffer
};

// Converts signed 16-bit blocks of one channel count from one rate to another.
class AudioRateConverter {
 public:
  virtual ~AudioRateConverter() = default;
  virtual bool put(const void* data, int bytes) = 0;
  // Marks the end of the input so the rest comes out of get().
  virtual bool flush() = 0;
  // Up to `bytes` converted bytes; 0 when nothing is ready, negative on error.
  virtual int get(void* out, int bytes) = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Initialises the sound services when they are not yet; false on failure.
  virtual bool init() = 0;
  // Opens a paused playback device (`name` null: the default one). With a
  // fill function the device pulls through it and may pick its own rate;
  // without one it plays what is queued, converting from `desired`.
  // 0 when no device could be opened.
  virtual uint32_t open(const char* name, const AudioFormat& desired, AudioFill fill, void* user,
                        AudioFormat* obtained) = 0;
  virtual void close(uint32_t device) = 0;
  virtual bool queue(uint32_t device, const void* data, uint32_t bytes) = 0;
  virtual uint32_t queued_bytes(uint32_t device) = 0;
  virtual void clear_queue(uint32_t device) = 0;
  virtual void pause(uint32_t device, bool paused) = 0;
  virtual bool playing(uint32_t device) = 0;
  // Name of the sound driver in use, empty when unknown.
  virtual std::string driver_name() = 0;
  virtual std::vector<std::string> playback_devices() = 0;
  // Text of the last failure.
  virtual std::string error() = 0;
  // Null on failure (error() says why).
  virtual std::unique_ptr<AudioRateConverter> new_converter(int32_t channels, int32_t from_rate,
                                                            int32_t to_rate) = 0;
};

// The process's SDL sound device services.
AudioDevice& sdl_audio_device();

}  // namespace velantric
