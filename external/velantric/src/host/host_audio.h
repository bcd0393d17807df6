// The game window's sound output.
//
// The session drains the sound unit after every frame and hands the output
// blocks of signed 16-bit samples at whatever rate the unit produced them
// (32,768, 65,536, 131,072 or 262,144 Hz, mono or stereo). Each block is
// converted to 65,536 Hz, matched to the device's channel count, mixed with
// the mods' sound, scaled by the volume and delivered to the device:
//
// - ring mode (default): into the adaptive resampling ring (audio_ring.h),
//   which the device's thread pulls from at the device's own rate through
//   gba_audio_callback;
// - direct-queue mode (VELANTRIC_AUDIO_DIRECT): appended to the device's own
//   queue, which converts from 65,536 Hz with no rate control; a diagnostic
//   alternative. The device starts once 125 ms are queued, pauses when the
//   queue runs dry, and blocks are dropped while more than a second waits.
//
// The window owns one HostAudio and forwards its audio members to it:
// - opening: init() early (where the audio subsystem is started), then
//   open_device() once the picture and the controllers are set up;
// - the session sets the volume from its options right after opening;
// - closing: close() after the present-cadence dump;
// - background wait: pause_for_background() on entry,
//   resume_from_foreground() on return;
// - every frame: drain_audio (session/audio_drain.h) hands it the sound
//   unit's blocks.
// Everything but the callback runs on the window's thread; the ring's mutex
// is the only lock, held for one push or one pull.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/audio_device.h"
#include "host/audio_ring.h"

namespace velantric {

// Ring-mode device callback: fills `stream` from the ring of the HostAudio
// `backend` under its mutex; zeroes when the ring is not ready.
void gba_audio_callback(void* backend, uint8_t* stream, int32_t bytes);

class HostAudio {
 public:
  // Counters of direct-queue mode.
  struct DirectCounters {
    uint64_t pushes = 0;
    uint64_t frames = 0;
    uint64_t underruns = 0;
    uint64_t dropped = 0;  // blocks refused while more than a second was queued
  };

  // `device` must outlive the output; null uses SDL.
  explicit HostAudio(AudioDevice* device = nullptr);
  ~HostAudio();
  HostAudio(const HostAudio&) = delete;
  HostAudio& operator=(const HostAudio&) = delete;

  // Opening, in the window's order: init() early (the sound subsystem),
  // open_device() once the picture and the controllers are set up.
  void init();
  void open_device();
  void close();
  bool is_open() const { return open_; }

  void push_audio_block(const int16_t* samples, uint64_t count, uint32_t rate);
  void push_audio_block_stereo(const int16_t* frames, uint64_t count, uint32_t rate);
  void push_audio_samples(const int16_t* samples, uint64_t count);
  void push_audio_frames_stereo(const int16_t* frames, uint64_t count);

  bool audio_stereo() const { return open_ && stereo_; }
  void set_volume(int32_t percent);
  int32_t volume() const { return open_ ? volume_ : 100; }
  void set_audio_enabled(bool enabled);
  bool audio_enabled() const;

  // The application went to the background / came back.
  void pause_for_background();
  void resume_from_foreground();

  bool direct() const { return direct_; }
  bool direct_playing() const { return direct_playing_; }
  const DirectCounters& direct_counters() const { return counters_; }
  // Ring statistics (read under the ring mutex); zero when no ring.
  RabStats ring_stats();
  // Set after a failed rate conversion: blocks are dropped from then on.
  bool conversion_failed() const { return conversion_failed_; }

 private:
  friend void gba_audio_callback(void* backend, uint8_t* stream, int32_t bytes);

  void open_ring(int32_t obtained_rate);
  void print_direct_open_line(const AudioFormat& obtained, const char* name);
  // Sends a block at `rate` through the converter of `channels` channels.
  void convert_block(const int16_t* data, uint64_t frames, uint32_t rate, int32_t channels);
  void drain_converter(int32_t channels);
  void fail_conversion();
  // Mix buffer -> scaled copy when the volume is not 100.
  const int16_t* apply_volume(size_t samples);
  // The bounded direct-queue step of both channel counts; false when dropped.
  bool queue_direct(const int16_t* data, uint64_t frames, uint32_t start_bytes, bool mono);
  void accumulate_direct_probe(const int16_t* samples, uint64_t count);
  void print_direct_probe();
  void push_ring(const int16_t* data, uint64_t frames, bool probe);

  AudioDevice* device_api_;
  bool open_ = false;
  uint32_t device_ = 0;
  bool stereo_ = false;
  RabState ring_{};
  bool ring_ready_ = false;
  std::mutex ring_mutex_;
  std::unique_ptr<AudioRateConverter> converter_;
  uint32_t converter_rate_ = 0;
  bool conversion_failed_ = false;
  std::vector<int16_t> mix_;
  std::vector<int16_t> scaled_;
  int32_t volume_ = 100;
  bool direct_ = false;
  bool direct_playing_ = false;
  int32_t direct_rate_ = 65536;
  DirectCounters counters_;
  bool queue_failure_reported_ = false;

  // Probe lines (VELANTRIC_AUDIO_PROBE), read at open.
  bool probe_ = false;
  uint64_t probe_samples_ = 0;
  uint64_t probe_nonzero_ = 0;
  double probe_sum_squares_ = 0.0;
  int probe_peak_ = 0;
  uint32_t queue_min_ = 0xFFFFFFFFu;
  uint32_t queue_max_ = 0;
  uint64_t ring_pushes_ = 0;
  uint64_t ring_samples_ = 0;
  uint64_t previous_compile_ns_ = 0;
};

}  // namespace velantric
