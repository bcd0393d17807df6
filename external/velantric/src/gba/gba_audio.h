// The console's sound unit: two tone channels (the first with a frequency
// sweep), the wave-table channel, the noise channel, the two DirectSound FIFOs
// that timers 0/1 drain and sound DMA refills, the mixer, and the output ring
// the host drains 16-bit samples from.
//
// Time runs in CPU cycles (16,777,216 per second). The unit works in sample
// events of 1024 cycles; each event yields 2, 4, 8 or 16 output samples
// depending on the resolution chosen in SOUNDBIAS. Samples are mixed lazily:
// a register write first mixes every sample whose window has already passed,
// so the write takes effect from the first window that had not yet elapsed.
//
// Guest reads of the sound registers are answered by the I/O register file
// from its copy of the written values; this unit serves no reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/audio_shadow.h"
#include "gba/snapshot.h"

namespace gba {

class GbaAudio {
 public:
  static constexpr uint32_t kEventCycles = 1024;
  static constexpr size_t kRingSize = 16384;
  static constexpr size_t kCaptureSize = 262144;
  static constexpr size_t kTraceSize = 1024;
  static constexpr uint32_t kCpuHz = 16777216;

  // Duty patterns by duty code (12.5 %, 25 %, 50 %, 75 %); 1 = high.
  static constexpr uint8_t kDutyPatterns[4][8] = {
      {0, 0, 0, 0, 0, 0, 0, 1},
      {1, 0, 0, 0, 0, 0, 0, 1},
      {1, 0, 0, 0, 0, 1, 1, 1},
      {0, 1, 1, 1, 1, 1, 1, 0},
  };
  // Noise clock divisors by divisor code r (r = 0 acts as 0.5 x 16).
  static constexpr uint32_t kNoiseDiv[8] = {8, 16, 32, 48, 64, 80, 96, 112};

  // Raw outputs of the six sources for one output sample.
  struct ChannelTap {
    int16_t ch1 = 0, ch2 = 0, ch3 = 0, ch4 = 0;  // -15 .. 15
    int16_t direct_a = 0, direct_b = 0;          // FIFO bytes, -128 .. 127
  };

  // One capture entry: the mid sample and the raw sources that made it.
  struct CapSample {
    int16_t mixed = 0;
    int16_t ch1 = 0, ch2 = 0, ch3 = 0, ch4 = 0;
    int16_t direct_a = 0, direct_b = 0;
  };

  // One FIFO step as seen by the optional FIFO trace.
  struct FifoTrace {
    uint64_t base = 0;      // samples generated at the time
    uint8_t fifo = 0;       // 0 = A, 1 = B
    uint32_t until = 0;     // cycles left in the event
    uint32_t start = 0;     // first slot written
    uint32_t slots = 0;     // samples per event
    uint8_t count = 0;      // words left in the queue
    uint8_t remaining = 0;  // bytes left in the current word before the shift
    int8_t sample = 0;      // the byte latched
  };

  struct FifoDebugState {
    uint8_t write_index = 0;
    uint8_t read_index = 0;
    uint8_t count = 0;
    uint32_t current_word = 0;
    uint8_t bytes_left = 0;
    int8_t slots[16] = {};
  };

  // A DirectSound FIFO: an eight-word queue, the word being played byte by
  // byte, and the sample value each output sample of the current event holds.
  struct DirectFifo {
    uint32_t words[8] = {};
    uint8_t write_index = 0;
    uint8_t read_index = 0;
    uint8_t count = 0;
    uint32_t current_word = 0;
    uint8_t bytes_left = 0;
    int8_t slots[16] = {};
  };

  GbaAudio();
  ~GbaAudio();
  GbaAudio(const GbaAudio&) = delete;
  GbaAudio& operator=(const GbaAudio&) = delete;

  // Power-on state.
  void reset();

  // Guest writes, offset inside the I/O area (0x60-0xAF).
  void write_io8(uint32_t offset, uint8_t value);
  void write_io16(uint32_t offset, uint16_t value);
  void write_io32(uint32_t offset, uint32_t value);

  // SOUNDCNT_X bits 0-3: which of channels 1-4 are playing now (a channel
  // stops when its length runs out, its sweep overflows or it is switched off).
  uint8_t channel_status();

  // Timer side: an overflow of timer 0 or 1 steps every FIFO that selects it.
  void timer_overflow(uint32_t timer);
  // True when the FIFO (0 = A, other = B) holds fewer than 4 words.
  bool fifo_needs_dma(uint32_t fifo) const;

  // Scheduler side.
  uint32_t cycles_until_next_sample() const {
    if (cycle_accumulator_ >= kEventCycles) return 1;
    return kEventCycles - cycle_accumulator_;
  }
  uint32_t cycles_until_next_sample_event() const { return cycles_until_next_sample(); }
  // Sound off and no driver shadow: a sample event only pushes silence (and
  // what was staged before it), reads nothing outside this unit and changes
  // nothing another device or the guest sees. Such events need not end a
  // device step; the same events run whenever the unit is ticked past them.
  bool sample_events_silent() const { return !master_enable_ && !shadow_armed_; }
  // Most steps end inside a sample event and only move its clock.
  void tick(uint32_t cycles) {
    if (uint64_t{cycle_accumulator_} + cycles < kEventCycles) {
      cycle_accumulator_ += cycles;
      return;
    }
    run_sample_events(cycles);
  }
  uint32_t samples_per_event() const;

  // Output side. The block drains return samples of one rate only and set
  // `rate_hz`; the stereo drain fills interleaved left/right frames.
  size_t drain_sample_block(int16_t* out, size_t max, uint32_t& rate_hz);
  size_t drain_sample_block_stereo(int16_t* out, size_t max, uint32_t& rate_hz);
  size_t drain_samples(int16_t* out, size_t max);
  // Drops every output sample not drained yet.
  void discard_output() { ring_read_ = ring_write_; }

  // Diagnostics.
  size_t query_capture(uint64_t start, size_t max, CapSample* out, uint64_t& first) const;
  FifoDebugState debug_fifo_state(uint32_t fifo) const;
  bool debug_fifo_trace_enabled() const;
  FifoTrace debug_trace_entry(size_t i) const;
  // FIFO trace entries held (at most kTraceSize); debug_trace_entry counts from the oldest.
  size_t debug_trace_count() const { return trace_count_; }
  // Cycles already run inside the current sample event.
  uint32_t cycle_accumulator() const { return cycle_accumulator_; }
  uint64_t samples_generated() const { return samples_generated_; }
  uint32_t cycles_per_sample() const { return cycles_per_sample_; }

  // Binds the sound-driver shadow to the cartridge image and work RAM and
  // decides whether it is armed (VELANTRIC_AUDIO_SHADOW, when set, overrides
  // `default_on`; "0" turns it off).
  void configure_shadow(const std::vector<Mp2kSig>& signatures, const uint8_t* rom,
                        uint64_t rom_size, const uint8_t* ewram, uint64_t ewram_size,
                        const uint8_t* iwram, uint64_t iwram_size, bool default_on);
  bool shadow_armed() const { return shadow_armed_; }
  const Mp2kShadow& shadow() const { return *shadow_; }
  uint64_t shadow_samples() const { return shadow_samples_; }
  uint32_t shadow_hook_interval() const { return shadow_hook_interval_; }

  // Snapshot.
  void serialize(velantric::debug::SnapshotWriter& writer) const;
  void deserialize(velantric::debug::SnapshotReader& reader);

 private:
  // Multi-machine session state reads and writes the channels directly.
  friend class SimulationStateCodec;

  struct ToneChannel {
    uint8_t active = 0;
    uint8_t duty = 0;
    uint8_t length = 0;  // 0-64
    uint8_t length_enable = 0;
    uint8_t env_initial = 0;
    uint8_t env_increase = 0;
    uint8_t env_step = 0;
    uint8_t volume = 0;
    uint16_t frequency = 0;
    uint32_t phase = 0;
    uint8_t duty_pos = 0;
    uint32_t env_timer = 0;
    uint32_t length_timer = 0;
    // Sweep (channel 1 only).
    uint8_t sweep_shift = 0;
    uint8_t sweep_decrease = 0;
    uint8_t sweep_period = 0;
    uint32_t sweep_timer = 0;
  };

  struct WaveChannel {
    uint8_t active = 0;
    uint8_t playback = 0;
    uint8_t two_bank = 0;
    uint8_t bank_select = 0;
    uint16_t length = 256;  // 0-256
    uint8_t length_enable = 0;
    uint8_t volume_code = 0;
    uint8_t force75 = 0;
    uint16_t frequency = 0;
    uint32_t phase = 0;
    uint8_t position = 0;  // 0-63
    uint32_t length_timer = 0;
    uint8_t ram[32] = {};  // bank 0 = bytes 0-15, bank 1 = bytes 16-31
  };

  struct NoiseChannel {
    uint8_t active = 0;
    uint8_t length = 64;
    uint8_t length_enable = 0;
    uint8_t env_initial = 0;
    uint8_t env_increase = 0;
    uint8_t env_step = 0;
    uint8_t volume = 0;
    uint8_t divisor = 0;
    uint8_t width7 = 0;
    uint8_t shift = 0;
    uint16_t lfsr = 0x7FFF;
    uint32_t phase = 0;
    uint32_t env_timer = 0;
    uint32_t length_timer = 0;
  };

  // Pan flag indices.
  enum { kPan1L, kPan1R, kPan2L, kPan2R, kPan3L, kPan3R, kPan4L, kPan4R };
  // DirectSound flag indices.
  enum { kALeft, kARight, kATimer, kAFull, kBLeft, kBRight, kBTimer, kBFull };

  void sample_until_current_time();
  int16_t mix_one_sample(uint32_t position, bool include_direct, ChannelTap* tap,
                         int16_t* side_out);
  void run_sample_event();
  void run_sample_events(uint32_t cycles);
  void finish_sample_event(uint32_t samples);
  void ring_push(int16_t mid, int16_t side, uint8_t rate_code);
  void cap_push(const CapSample& sample);
  // `count` silent samples of rate `code` into the ring, each with an empty
  // capture entry.
  void push_silence(uint32_t count, uint8_t code);
  void fifo_push_word(DirectFifo& fifo, uint32_t word);
  void fifo_timer_step(DirectFifo& fifo, uint8_t which);
  static void fifo_reset(DirectFifo& fifo) { fifo = DirectFifo{}; }
  static void fifo_clear_queue(DirectFifo& fifo);
  void update_soundbias(uint16_t value);
  // One of the four registers of a tone channel (0 duty/length, 1 envelope,
  // 2 frequency low, 3 frequency high and length enable; the trigger bit is
  // the caller's).
  void write_tone_register(ToneChannel& ch, uint32_t index, uint8_t b);
  void ch1_trigger();
  void ch2_trigger();
  void ch3_trigger();
  void ch4_trigger();
  uint8_t rate_code() const { return static_cast<uint8_t>((soundbias_ >> 14) + 1); }
  // One output sample: the channels' mix, with the shadow's mix in place of
  // the DirectSound channels while the shadow is live.
  int16_t mix_output_sample(uint32_t position, ChannelTap* tap, int16_t* side_out);
  // Runs the shadow for one output sample; true when its mix replaces the
  // DirectSound channels for this sample.
  bool shadow_render(uint32_t position, float& left, float& right);
  // Brings fields read from a snapshot back into their ranges.
  void sanitize_after_restore();

  ToneChannel ch1_;
  ToneChannel ch2_;
  WaveChannel ch3_;
  NoiseChannel ch4_;

  uint8_t master_enable_ = 0;
  uint8_t master_left_ = 7;
  uint8_t master_right_ = 7;
  uint8_t pan_[8] = {};
  uint8_t psg_ratio_ = 1;
  uint8_t direct_[8] = {};
  DirectFifo fifo_a_;
  DirectFifo fifo_b_;

  uint16_t soundbias_ = 0x200;
  uint32_t cycles_per_sample_ = 512;
  uint32_t cycle_accumulator_ = kEventCycles;

  int16_t staged_mid_[16] = {};
  int16_t staged_side_[16] = {};
  uint8_t staged_rate_[16] = {};
  uint32_t staged_count_ = 0;

  std::vector<int16_t> ring_mid_;
  std::vector<int16_t> ring_side_;
  std::vector<uint8_t> ring_rate_;
  uint64_t ring_write_ = 0;
  uint64_t ring_read_ = 0;
  uint64_t samples_generated_ = 0;

  std::vector<CapSample> capture_;

  std::unique_ptr<FifoTrace[]> trace_;
  uint32_t trace_write_ = 0;
  uint32_t trace_count_ = 0;

  // Sound-driver shadow.
  std::unique_ptr<Mp2kShadow> shadow_;
  MemView shadow_view_;
  std::string shadow_message_;
  bool shadow_armed_ = false;
  uint64_t shadow_samples_ = 0;
  uint32_t shadow_since_hook_ = 0;
  uint32_t shadow_hook_interval_ = 1097;
};

}  // namespace gba
