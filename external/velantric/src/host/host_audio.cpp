/*
 * Takes 16-bit sound blocks, brings them to kOutputRate, mixes in the mod audio, applies the
 * volume and hands them to the device. They travel either through a ring that the device callback
 * drains, or, in direct mode, through the device's own queue, which is started and stopped here by
 * its fill level. open_device must come before any push; it picks the mode and channel count, and
 * mono and stereo input are converted to match. The ring is shared with the callback under
 * ring_mutex_. A failed rate conversion silences pushes until the device is opened again.
 */
#include "host/host_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "gba/env_switch.h"
#include "runtime/neighbour_services.h"

namespace velantric {
namespace {

constexpr uint32_t kOutputRate = 65536;
constexpr uint32_t kDeviceFrames = 1024;
// Queued bytes at which a direct-queue device starts: 8,192 frames (125 ms).
constexpr uint32_t kDirectStartMono = 16384;
constexpr uint32_t kDirectStartStereo = 32768;
// Converter output is taken in pieces of this many bytes.
constexpr int kConvertPiece = 8192;
// Every this many pushes a probe line is printed.
constexpr uint64_t kProbeEvery = 120;

// Blocks at other rates are dropped by the push methods without a message.
bool block_rate_ok(uint32_t rate) {
  return rate == 32768 || rate == 65536 || rate == 131072 || rate == 262144;
}

std::vector<int16_t> widen_to_stereo(const int16_t* samples, uint64_t count) {
  std::vector<int16_t> frames(count * 2);
  for (uint64_t i = 0; i < count; ++i) frames[2 * i] = frames[2 * i + 1] = samples[i];
  return frames;
}

std::vector<int16_t> narrow_to_mono(const int16_t* frames, uint64_t count) {
  std::vector<int16_t> samples(count);
  for (uint64_t i = 0; i < count; ++i) {
    // The sum is formed in int, so two samples of 32767 average to 32767 without overflow; halves
    // round towards zero.
    samples[i] = static_cast<int16_t>((frames[2 * i] + frames[2 * i + 1]) / 2);
  }
  return samples;
}

// The input side is fixed at kOutputRate because blocks are converted before they reach the ring;
// the output side follows the rate the device granted. Defaults go in first so that fields not set
// here have values.
RabConfig host_ring_config(int32_t channels, int32_t out_rate) {
  RabConfig c;
  rab_config_defaults(&c);
  c.channels = channels;
  c.in_rate = kOutputRate;
  c.out_rate = out_rate;
  c.target_ms = 60.0;
  c.start_ms = 250.0;
  return c;
}

}  // namespace

void gba_audio_callback(void* backend, uint8_t* stream, int32_t bytes) {
  auto* audio = static_cast<HostAudio*>(backend);
  int32_t filled = 0;
  if (audio != nullptr) {
    std::lock_guard<std::mutex> lock(audio->ring_mutex_);
    // The callback may run before open_ring has finished or after it failed; the whole buffer is
    // then silence.
    if (audio->ring_ready_) {
      const int32_t frame_bytes = 2 * audio->ring_.config.channels;
      const int32_t frames = bytes / frame_bytes;
      rab_pull(&audio->ring_, reinterpret_cast<int16_t*>(stream), frames);
      filled = frames * frame_bytes;
    }
  }
  // Clears what is left after whole frames: 4098 bytes in stereo are 1024 frames, or 4096 bytes,
  // and 2 zeroed. filled counts the frames requested, so rab_pull is relied on to write all of
  // them.
  std::memset(stream + filled, 0, static_cast<size_t>(bytes - filled));
}

HostAudio::HostAudio(AudioDevice* device)
    : device_api_(device != nullptr ? device : &sdl_audio_device()) {}

HostAudio::~HostAudio() {
  close();
}

void HostAudio::init() {
  if (!device_api_->init()) {
    std::fprintf(stderr, "host_window: SDL_InitSubSystem(AUDIO) failed: %s\n",
                 device_api_->error().c_str());
  }
}

void HostAudio::open_device() {
  const char* stereo_text = std::getenv("VELANTRIC_AUDIO_STEREO");
  // Stereo is the default; only the exact text "0" asks for mono.
  stereo_ = !(stereo_text != nullptr && std::strcmp(stereo_text, "0") == 0);
  direct_ = env_switch_on("VELANTRIC_AUDIO_DIRECT");
  probe_ = env_switch_on("VELANTRIC_AUDIO_PROBE");
  const char* name = std::getenv("VELANTRIC_AUDIO_DEVICE");
  // An empty variable counts as unset, so the default device is used.
  if (name != nullptr && name[0] == '\0') name = nullptr;

  volume_ = 100;
  direct_playing_ = false;
  direct_rate_ = static_cast<int32_t>(kOutputRate);
  counters_ = {};
  conversion_failed_ = false;
  // Set before the device is opened, so set_volume works even when that fails; pushes also test
  // device_.
  open_ = true;

  AudioFormat desired{static_cast<int32_t>(kOutputRate), stereo_ ? 2 : 1, kDeviceFrames};
  AudioFormat obtained = desired;
  // The null callback is what puts the device in queueing mode. obtained starts as a copy of
  // desired and is read only after a successful open.
  device_ =
      device_api_->open(name, desired, direct_ ? nullptr : gba_audio_callback, this, &obtained);
  if (device_ == 0) return;
  stereo_ = obtained.channels >= 2;  // the device's own count from here on
  if (direct_) {
    direct_rate_ = obtained.rate;
    print_direct_open_line(obtained, name);
    return;  // paused until enough is queued
  }
  open_ring(obtained.rate);
  // Unpaused only after the ring is set up, so the callback does not start on an unprepared one.
  device_api_->pause(device_, false);
}

void HostAudio::open_ring(int32_t obtained_rate) {
  RabConfig config = host_ring_config(stereo_ ? 2 : 1, obtained_rate);
  std::lock_guard<std::mutex> lock(ring_mutex_);
  // If rab_init fails the device still runs, but push_ring discards its blocks and the callback
  // plays silence.
  ring_ready_ = rab_init(&ring_, &config) == kRabOk;
}

void HostAudio::print_direct_open_line(const AudioFormat& obtained, const char* name) {
  std::string driver = device_api_->driver_name();
  std::fprintf(stderr,
               "host_window: audio=direct-queue driver=%s device=%s format=%dHz %s S16 "
               "quantum=%u\n",
               driver.empty() ? "(unknown)" : driver.c_str(), name != nullptr ? name : "(default)",
               obtained.rate, stereo_ ? "stereo" : "mono", obtained.frames);
  if (!probe_) return;
  std::vector<std::string> names = device_api_->playback_devices();
  for (size_t i = 0; i < names.size(); ++i) {
    std::fprintf(stderr, "host_window: audio_device[%d]=%s\n", static_cast<int>(i),
                 names[i].c_str());
  }
}

// Also run by the destructor; a second call finds device_ zero and ring_ready_ false, so nothing
// is released twice.
void HostAudio::close() {
  if (device_ != 0) device_api_->close(device_);  // no callback runs after this
  device_ = 0;
  converter_.reset();
  converter_rate_ = 0;
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    if (ring_ready_) rab_free(&ring_);
    ring_ready_ = false;
  }
  direct_playing_ = false;
  open_ = false;
}

void HostAudio::push_audio_block(const int16_t* samples, uint64_t count, uint32_t rate) {
  if (!open_ || device_ == 0 || conversion_failed_ || count == 0 || samples == nullptr ||
      !block_rate_ok(rate)) {
    return;
  }
  // count is per channel, so it stays the same when the block changes shape. The two push methods
  // hand over to each other on opposite values of stereo_, so they cannot loop.
  if (stereo_) {
    std::vector<int16_t> frames = widen_to_stereo(samples, count);
    push_audio_block_stereo(frames.data(), count, rate);
    return;
  }
  convert_block(samples, count, rate, 1);
}

void HostAudio::push_audio_block_stereo(const int16_t* frames, uint64_t count, uint32_t rate) {
  if (!open_ || device_ == 0 || conversion_failed_ || count == 0 || frames == nullptr ||
      !block_rate_ok(rate)) {
    return;
  }
  if (!stereo_) {
    std::vector<int16_t> samples = narrow_to_mono(frames, count);
    push_audio_block(samples.data(), count, rate);
    return;
  }
  convert_block(frames, count, rate, 2);
}

void HostAudio::convert_block(const int16_t* data, uint64_t frames, uint32_t rate,
                              int32_t channels) {
  // The converter is kept between blocks of one rate, so the sound runs on across block edges.
  // Going from 32768 to 131072 flushes and drains the old converter and then builds a new one;
  // going to 65536 leaves converter_ null and blocks pass straight through.
  if (rate != converter_rate_) {
    // The old converter's rest goes out first, so nothing is lost at the change.
    if (converter_ != nullptr) {
      if (!converter_->flush()) return fail_conversion();
      drain_converter(channels);
      // A failed drain has already reset the converter and turned sound off; going on would build
      // a new one for a dead stream.
      if (conversion_failed_) return;
      converter_.reset();
    }
    converter_rate_ = rate;
    if (rate != kOutputRate) {
      converter_ = device_api_->new_converter(channels, static_cast<int32_t>(rate),
                                              static_cast<int32_t>(kOutputRate));
      if (converter_ == nullptr) return fail_conversion();
    }
  }
  if (rate == kOutputRate) {
    if (channels == 1) return push_audio_samples(data, frames);
    return push_audio_frames_stereo(data, frames);
  }
  // Two bytes per sample: 800 stereo frames are 3200 bytes. The converter takes an int length, so
  // a larger block counts as a failed conversion.
  const uint64_t bytes = frames * static_cast<uint64_t>(channels) * 2;
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int>::max()) ||
      !converter_->put(data, static_cast<int>(bytes))) {
    return fail_conversion();
  }
  drain_converter(channels);
}

void HostAudio::drain_converter(int32_t channels) {
  int16_t piece[kConvertPiece / 2];
  const int frame_bytes = 2 * channels;
  for (;;) {
    // One piece holds 4096 mono or 2048 stereo frames. Zero means no output is ready for now;
    // whatever the converter still holds comes out after a later put or a flush.
    int got = converter_->get(piece, kConvertPiece);
    if (got < 0) return fail_conversion();
    if (got == 0) return;
    auto frames = static_cast<uint64_t>(got / frame_bytes);
    if (channels == 1) {
      push_audio_samples(piece, frames);
    } else {
      push_audio_frames_stereo(piece, frames);
    }
  }
}

// The push runs inside the frame hook, under translated code: a failure here
// must not unwind through it. Sound goes off and the game goes on.
void HostAudio::fail_conversion() {
  std::fprintf(stderr, "host_window: audio rate conversion: %s; audio off\n",
               device_api_->error().c_str());
  // Every push method tests this flag, and open_device is what clears it.
  conversion_failed_ = true;
  converter_.reset();
  converter_rate_ = 0;
  if (device_ != 0) device_api_->pause(device_, true);
}

// At full volume the mix buffer itself is returned without a copy. Either way the pointer refers
// to a member buffer that the next push overwrites.
const int16_t* HostAudio::apply_volume(size_t samples) {
  if (volume_ == 100) return mix_.data();
  scaled_.resize(samples);
  // Multiplying before dividing keeps the precision, and the product fits an int because volume_
  // is held to 0..100: -1000 at 50 gives -500.
  for (size_t i = 0; i < samples; ++i) scaled_[i] = static_cast<int16_t>(mix_[i] * volume_ / 100);
  return scaled_.data();
}

void HostAudio::push_audio_samples(const int16_t* samples, uint64_t count) {
  if (!open_ || device_ == 0 || conversion_failed_ || count == 0 || samples == nullptr) return;
  if (stereo_) {
    std::vector<int16_t> frames = widen_to_stereo(samples, count);
    push_audio_frames_stereo(frames.data(), count);
    return;
  }
  // Copied because the mod mix writes in place and the caller's samples are const. Volume comes
  // after the mix, so it scales the mod audio too.
  mix_.assign(samples, samples + count);
  gba_mod_audio_mix(mix_.data(), count);
  const int16_t* out = apply_volume(count);
  if (direct_) {
    // A refused block counts as a push but a failed queue call does not. Comparing the counter
    // stops such a failure from printing the line again while the count rests on a multiple of
    // 120.
    const uint64_t pushes_before = counters_.pushes;
    const bool queued = queue_direct(out, count, kDirectStartMono, true);
    if (!probe_) return;
    if (queued) accumulate_direct_probe(out, count);
    if (counters_.pushes != pushes_before && counters_.pushes % kProbeEvery == 0) {
      print_direct_probe();
    }
    return;
  }
  push_ring(out, count, probe_);
}

void HostAudio::push_audio_frames_stereo(const int16_t* frames, uint64_t count) {
  if (!open_ || device_ == 0 || conversion_failed_ || count == 0 || frames == nullptr) return;
  if (!stereo_) {
    std::vector<int16_t> samples = narrow_to_mono(frames, count);
    push_audio_samples(samples.data(), count);
    return;
  }
  mix_.assign(frames, frames + count * 2);
  gba_mod_audio_mix_stereo(mix_.data(), count);
  const int16_t* out = apply_volume(count * 2);
  if (direct_) {
    queue_direct(out, count, kDirectStartStereo, false);
    return;
  }
  push_ring(out, count, false);
}

bool HostAudio::queue_direct(const int16_t* data, uint64_t frames, uint32_t start_bytes,
                             bool mono) {
  const uint32_t frame_bytes = mono ? 2 : 4;
  uint32_t queued = device_api_->queued_bytes(device_);
  // An empty queue while playing means the device ran dry. It is paused until start_bytes have
  // gathered again, so one late block gives a single gap rather than a string of short ones.
  if (queued == 0 && direct_playing_) {
    counters_.underruns += 1;
    direct_playing_ = false;
    device_api_->pause(device_, true);
  }
  // The low and high marks feed the probe line, which is printed on the mono path alone.
  if (mono) queue_min_ = std::min(queue_min_, queued);
  // A paused device would let the queue grow without end: past one second,
  // new blocks are refused and counted.
  const uint64_t one_second = static_cast<uint64_t>(direct_rate_) * frame_bytes;
  if (queued > one_second) {
    counters_.pushes += 1;
    counters_.dropped += 1;
    return false;
  }
  const uint64_t bytes = frames * frame_bytes;
  if (bytes > std::numeric_limits<uint32_t>::max() ||
      !device_api_->queue(device_, data, static_cast<uint32_t>(bytes))) {
    if (mono && !queue_failure_reported_) {
      queue_failure_reported_ = true;
      std::fprintf(stderr, "host_window: SDL_QueueAudio failed: %s\n",
                   device_api_->error().c_str());
    }
    return false;
  }
  counters_.pushes += 1;
  counters_.frames += frames;
  uint32_t after = device_api_->queued_bytes(device_);
  if (mono) queue_max_ = std::max(queue_max_, after);
  // Stereo blocks of 1024 frames are 4096 bytes, so the eighth reaches 32768 and starts playback.
  if (!direct_playing_ && after >= start_bytes) {
    direct_playing_ = true;
    device_api_->pause(device_, false);
  }
  return true;
}

void HostAudio::accumulate_direct_probe(const int16_t* samples, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    int v = samples[i];
    if (v != 0) probe_nonzero_ += 1;
    // Taken in int, so the lowest sample, -32768, gives a peak of 32768.
    probe_peak_ = std::max(probe_peak_, std::abs(v));
    probe_sum_squares_ += static_cast<double>(v) * v;
  }
  probe_samples_ += count;
}

// One line per interval of pushes, then the next interval starts.
void HostAudio::print_direct_probe() {
  uint32_t queued = device_api_->queued_bytes(device_);
  // Two bytes per sample, as in mono: at 65536 Hz this is 131.072, which makes a queue of 16384
  // bytes 125 ms.
  const double bytes_per_ms = direct_rate_ * 2 / 1000.0;
  double rms = probe_samples_ > 0 ? std::sqrt(probe_sum_squares_ / probe_samples_) : 0.0;
  std::fprintf(stderr,
               "[gba-audio-probe] direct pushes=%llu audio=%.1fs queue=%.1fms min=%.1fms "
               "max=%.1fms underrun=%llu block_nonzero=%zu/%zu rms=%.1f peak=%d dropped=%llu\n",
               static_cast<unsigned long long>(counters_.pushes),
               static_cast<double>(counters_.frames) / kOutputRate, queued / bytes_per_ms,
               queue_min_ / bytes_per_ms, queue_max_ / bytes_per_ms,
               static_cast<unsigned long long>(counters_.underruns),
               static_cast<size_t>(probe_nonzero_), static_cast<size_t>(probe_samples_), rms,
               probe_peak_, static_cast<unsigned long long>(counters_.dropped));
  probe_samples_ = probe_nonzero_ = 0;
  probe_sum_squares_ = 0.0;
  probe_peak_ = 0;
  // The marks restart from the present fill rather than zero, which would pin the next minimum at
  // zero. Pushes, frames, underruns and drops are not reset and keep counting from the opening.
  queue_min_ = queue_max_ = queued;
}

void HostAudio::push_ring(const int16_t* data, uint64_t frames, bool probe) {
  if (!ring_ready_) return;
  const uint64_t channels = stereo_ ? 2 : 1;
  RabStats stats{};
  double fill = 0.0;
  {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    // rab_push takes a 32-bit frame count, so long input goes in pieces of at most 1048576 frames.
    // The offset is in samples, hence the factor channels.
    for (uint64_t done = 0; done < frames;) {
      auto n = static_cast<int32_t>(std::min<uint64_t>(frames - done, 1u << 20));
      rab_push(&ring_, data + done * channels, n);
      done += static_cast<uint64_t>(n);
    }
    // Statistics are read under the lock used for the push, but formatted after it is released so
    // that printing does not hold up the callback. The counter rises only later, so adding 1 here
    // matches the test that guards the print.
    if (probe && (ring_pushes_ + 1) % kProbeEvery == 0) {
      rab_get_stats(&ring_, &stats);
      fill = rab_fill_ms(&ring_);
    }
  }
  if (!probe) return;
  ring_pushes_ += 1;
  ring_samples_ += frames;
  if (ring_pushes_ % kProbeEvery != 0) return;
  const double seconds = static_cast<double>(ring_samples_) / kOutputRate;
  const double per_second = stats.bridge_underrun > 0 && seconds > 0.0
                                ? static_cast<double>(stats.bridge_underrun) / seconds
                                : 0.0;
  const uint64_t compile_ns = overlay_game_thread_compile_ns();
  std::fprintf(stderr,
               "[gba-audio-probe] pushes=%llu audio=%.1fs bridge_underrun=%llu(%.2f/s) "
               "stretch=%.0fms(ev=%llu) overflow_drops=%llu fill_ms=%.1f corr=%+.3f%% "
               "gt_compile=%.1fms(+%.1fms)\n",
               static_cast<unsigned long long>(ring_pushes_), seconds,
               static_cast<unsigned long long>(stats.bridge_underrun), per_second,
               static_cast<double>(stats.stretch_frames) * 1000.0 / ring_.config.out_rate,
               static_cast<unsigned long long>(stats.stretch_events),
               static_cast<unsigned long long>(stats.overflow_drops), fill, stats.corr * 100.0,
               static_cast<double>(compile_ns) / 1e6,
               static_cast<double>(compile_ns - previous_compile_ns_) / 1e6);
  // Remembered so that the next line can show the compile time added since this one.
  previous_compile_ns_ = compile_ns;
}

void HostAudio::set_volume(int32_t percent) {
  if (!open_) return;
  // 150 becomes 100 and -5 becomes 0. The new value applies from the next push; sound already
  // queued keeps its level. open_device sets it back to 100, so a volume has to be set after
  // opening.
  volume_ = std::clamp(percent, 0, 100);
}

void HostAudio::set_audio_enabled(bool enabled) {
  if (!open_ || device_ == 0) return;
  device_api_->pause(device_, !enabled);
}

bool HostAudio::audio_enabled() const {
  return open_ && device_ != 0 && device_api_->playing(device_);
}

void HostAudio::pause_for_background() {
  if (device_ != 0) device_api_->pause(device_, true);
}

void HostAudio::resume_from_foreground() {
  if (device_ == 0) return;
  if (direct_) {
    // Re-primed by the next pushes before it plays again.
    device_api_->clear_queue(device_);
    direct_playing_ = false;
    return;
  }
  device_api_->pause(device_, false);
}

// Returns a copy taken under the lock, or zeros while there is no ring, as in direct mode.
RabStats HostAudio::ring_stats() {
  RabStats stats{};
  std::lock_guard<std::mutex> lock(ring_mutex_);
  if (ring_ready_) rab_get_stats(&ring_, &stats);
  return stats;
}

}  // namespace velantric
