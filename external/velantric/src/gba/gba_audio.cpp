/*
 * Emulates the console's sound unit: four tone, wave and noise channels plus two DirectSound
 * FIFOs, mixed into mid and side samples. Register writes first stage the samples whose time has
 * passed, then change the channel state. run_sample_events turns CPU cycles into sample events;
 * each one completes the staged samples and pushes them into a ring, which the drain methods
 * empty. Timer overflows step the FIFOs and fill the slots that the mixer reads. An optional
 * shadow mixer can stand in for the DirectSound part. Snapshots store the state, and restoring
 * ends by forcing the fields back into range.
 */
#include "gba/gba_audio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/env_switch.h"

namespace gba {

namespace {

// The FIFO trace switch is read once per process.
bool fifo_trace_switch() {
  static const bool on = velantric::env_switch_on("VELANTRIC_AUDIO_FIFO_TRACE");
  return on;
}

// The range is symmetric, so -32768 is never produced and a clamped value can be negated within 16
// bits.
int clamp16(int v) {
  return std::clamp(v, -32767, 32767);
}

// Little-endian packing for the fixed record images of the snapshot.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// Snapshot bytes pass through here so that flags are exactly 0 or 1. Some flags are used in
// arithmetic, such as bank_select in the wave index, where another value would pick the wrong
// byte.
uint8_t flag(uint8_t v) {
  return v != 0 ? 1 : 0;
}

// Envelope: every `clock` x step samples the volume moves one step towards
// 15 or 0 and stops at the bound. Step 0 switches the envelope off.
template <class Channel>
void step_envelope(Channel& ch, uint32_t clock) {
  if (ch.env_step == 0) return;
  // With a clock of 512 samples and step 3 the volume moves every 1536 samples. The test is >=
  // because a change of output rate can shrink the clock while the timer is already past the new
  // bound.
  if (++ch.env_timer >= clock * ch.env_step) {
    ch.env_timer = 0;
    if (ch.env_increase) {
      if (ch.volume < 15) ++ch.volume;
    } else if (ch.volume > 0) {
      --ch.volume;
    }
  }
}

// Length counter: returns true when the counter ran out on this sample.
template <class Counter>
bool step_length(uint32_t& timer, Counter& counter, uint8_t enable, uint32_t clock) {
  // A disabled counter freezes its timer as well. Only the step from 1 to 0 reports the end; a
  // counter that is already 0 never does, which is why the triggers reload a zero length.
  if (!enable) return false;
  if (++timer >= clock) {
    timer = 0;
    if (counter != 0) {
      --counter;
      if (counter == 0) return true;
    }
  }
  return false;
}

// Cycle periods of the channel clocks.
uint32_t tone_period(uint16_t frequency) {
  // CPU cycles for one of the eight duty steps. Frequency 1024 gives 16384 cycles, so a full wave
  // takes 131072 cycles. The mask keeps the frequency at 2047 or less, so the period is at least
  // 16 and can be divided by.
  return (2048u - (frequency & 0x7FFu)) * 16u;
}
uint32_t wave_period(uint16_t frequency) {
  // CPU cycles for one four-bit wave sample: frequency 2047 gives 8, frequency 0 gives 16384.
  return (2048u - (frequency & 0x7FFu)) * 8u;
}
uint32_t noise_period(uint8_t divisor, uint8_t shift) {
  // Multiplication binds tighter than the shift, so this is (divisor * 4) << shift; each step of
  // the shift doubles the period.
  return GbaAudio::kNoiseDiv[divisor & 7] * 4u << (shift & 15);
}

}  // namespace

// The ring and the capture get their full size here, since the push methods index them without
// checking the vector sizes. The remaining state comes from reset().
GbaAudio::GbaAudio()
    : ring_mid_(kRingSize, 0),
      ring_side_(kRingSize, 0),
      ring_rate_(kRingSize, 0),
      capture_(kCaptureSize),
      shadow_(std::make_unique<Mp2kShadow>()) {
  reset();
}

GbaAudio::~GbaAudio() = default;

void GbaAudio::reset() {
  ch1_ = ToneChannel{};
  ch1_.duty = 2;
  ch1_.length = 64;
  // Channel 2 starts as a copy of channel 1, so both have duty 2 and a full length of 64.
  ch2_ = ch1_;
  ch3_ = WaveChannel{};
  ch4_ = NoiseChannel{};
  master_enable_ = 0;
  master_left_ = 7;
  master_right_ = 7;
  std::memset(pan_, 0, sizeof(pan_));
  psg_ratio_ = 1;
  fifo_reset(fifo_a_);
  fifo_reset(fifo_b_);
  std::memset(direct_, 0, sizeof(direct_));
  soundbias_ = 0x200;
  cycles_per_sample_ = 512;
  // A full event is already in the accumulator, so the first call of run_sample_events runs an
  // event even for a few cycles.
  cycle_accumulator_ = kEventCycles;
  staged_count_ = 0;
  std::memset(staged_mid_, 0, sizeof(staged_mid_));
  std::memset(staged_side_, 0, sizeof(staged_side_));
  trace_write_ = 0;
  trace_count_ = 0;
  ring_write_ = 0;
  ring_read_ = 0;
  samples_generated_ = 0;
  std::fill(ring_mid_.begin(), ring_mid_.end(), 0);
  std::fill(ring_side_.begin(), ring_side_.end(), 0);
}

// ---------------------------------------------------------------------------
// Register writes

void GbaAudio::write_tone_register(ToneChannel& ch, uint32_t index, uint8_t b) {
  switch (index) {
    case 0:
      // The register holds the length counted down from 64: 0 gives 64 steps and 63 gives a single
      // step.
      ch.length = static_cast<uint8_t>(64 - (b & 0x3F));
      ch.duty = b >> 6;
      break;
    case 1:
      ch.env_step = b & 7;
      ch.env_increase = (b >> 3) & 1;
      ch.env_initial = b >> 4;
      break;
    // The eleven-bit frequency arrives in two bytes, so each write keeps the bits that the other
    // one owns.
    case 2: ch.frequency = static_cast<uint16_t>((ch.frequency & 0x700) | b); break;
    default:
      ch.frequency = static_cast<uint16_t>((ch.frequency & 0xFF) | ((b & 7) << 8));
      ch.length_enable = (b >> 6) & 1;
      break;
  }
}

void GbaAudio::write_io8(uint32_t offset, uint8_t b) {
  // The DirectSound controls are applied at once and return before the catch-up below. Setting a
  // clear bit empties only that FIFO's queue.
  switch (offset) {
    case 0x82:
      psg_ratio_ = b & 3;
      direct_[kAFull] = (b >> 2) & 1;
      direct_[kBFull] = (b >> 3) & 1;
      return;
    case 0x83:
      direct_[kARight] = b & 1;
      direct_[kALeft] = (b >> 1) & 1;
      direct_[kATimer] = (b >> 2) & 1;
      if (b & 0x08) fifo_clear_queue(fifo_a_);
      direct_[kBRight] = (b >> 4) & 1;
      direct_[kBLeft] = (b >> 5) & 1;
      direct_[kBTimer] = (b >> 6) & 1;
      if (b & 0x80) fifo_clear_queue(fifo_b_);
      return;
    default: break;
  }

  // This list must match the cases below. Whatever has no case of its own falls into the wave RAM
  // branch, where an offset below 0x90 would index outside the array.
  const bool handled = (offset >= 0x60 && offset <= 0x65 && offset != 0x61) || offset == 0x68 ||
                       offset == 0x69 || offset == 0x6C || offset == 0x6D || offset == 0x70 ||
                       (offset >= 0x72 && offset <= 0x75) || offset == 0x78 || offset == 0x79 ||
                       offset == 0x7C || offset == 0x7D || offset == 0x80 || offset == 0x81 ||
                       offset == 0x84 || offset == 0x88 || offset == 0x89 ||
                       (offset >= 0x90 && offset <= 0x9F);
  if (!handled) return;
  // Windows that have already passed are mixed with the old settings.
  sample_until_current_time();

  switch (offset) {
    case 0x60:
      ch1_.sweep_shift = b & 7;
      ch1_.sweep_decrease = (b >> 3) & 1;
      ch1_.sweep_period = (b >> 4) & 7;
      break;
    // The two tone channels share one layout: duty/length, envelope,
    // frequency low, frequency high/length enable/trigger.
    case 0x62: write_tone_register(ch1_, 0, b); break;
    case 0x63: write_tone_register(ch1_, 1, b); break;
    case 0x64: write_tone_register(ch1_, 2, b); break;
    case 0x65:
      // The frequency and length bits of this byte are stored before the trigger, so the restarted
      // note uses the new values.
      write_tone_register(ch1_, 3, b);
      if (b & 0x80) ch1_trigger();
      break;
    case 0x68: write_tone_register(ch2_, 0, b); break;
    case 0x69: write_tone_register(ch2_, 1, b); break;
    case 0x6C: write_tone_register(ch2_, 2, b); break;
    case 0x6D:
      write_tone_register(ch2_, 3, b);
      if (b & 0x80) ch2_trigger();
      break;
    case 0x70:
      ch3_.two_bank = (b >> 5) & 1;
      ch3_.bank_select = (b >> 6) & 1;
      ch3_.playback = (b >> 7) & 1;
      // Switching playback off silences the channel at once. Switching it on does not start it;
      // that takes a trigger through 0x75.
      if (!ch3_.playback) ch3_.active = 0;
      break;
    case 0x72: ch3_.length = static_cast<uint16_t>(256 - b); break;
    case 0x73:
      ch3_.volume_code = (b >> 5) & 3;
      ch3_.force75 = (b >> 7) & 1;
      break;
    case 0x74: ch3_.frequency = static_cast<uint16_t>((ch3_.frequency & 0x700) | b); break;
    case 0x75:
      ch3_.frequency = static_cast<uint16_t>((ch3_.frequency & 0xFF) | ((b & 7) << 8));
      ch3_.length_enable = (b >> 6) & 1;
      if (b & 0x80) ch3_trigger();
      break;
    case 0x78: ch4_.length = static_cast<uint8_t>(64 - (b & 0x3F)); break;
    case 0x79:
      ch4_.env_step = b & 7;
      ch4_.env_increase = (b >> 3) & 1;
      ch4_.env_initial = b >> 4;
      break;
    case 0x7C:
      ch4_.divisor = b & 7;
      ch4_.width7 = (b >> 3) & 1;
      ch4_.shift = b >> 4;
      break;
    case 0x7D:
      ch4_.length_enable = (b >> 6) & 1;
      if (b & 0x80) ch4_trigger();
      break;
    case 0x80:
      master_right_ = b & 7;
      master_left_ = (b >> 4) & 7;
      break;
    case 0x81:
      pan_[kPan1R] = b & 1;
      pan_[kPan2R] = (b >> 1) & 1;
      pan_[kPan3R] = (b >> 2) & 1;
      pan_[kPan4R] = (b >> 3) & 1;
      pan_[kPan1L] = (b >> 4) & 1;
      pan_[kPan2L] = (b >> 5) & 1;
      pan_[kPan3L] = (b >> 6) & 1;
      pan_[kPan4L] = (b >> 7) & 1;
      break;
    case 0x84:
      master_enable_ = (b >> 7) & 1;
      // Clearing the master bit stops the four channels but keeps their settings. After it is set
      // again a channel stays silent until it is triggered.
      if (!master_enable_) {
        ch1_.active = 0;
        ch2_.active = 0;
        ch3_.active = 0;
        ch4_.active = 0;
      }
      break;
    case 0x88: soundbias_ = static_cast<uint16_t>((soundbias_ & 0xFF00) | b); break;
    // The two top bits of this byte choose the output rate, so the high byte goes through
    // update_soundbias while the low byte is only stored.
    case 0x89: update_soundbias(static_cast<uint16_t>((soundbias_ & 0x00FF) | (b << 8))); break;
    default: {
      // Wave RAM: the CPU reaches the bank that is not being played.
      const uint32_t bank = ch3_.bank_select ? 0 : 1;
      // With bank_select 0 a write to 0x93 lands in ram[19], in the second bank, while the mixer
      // starts from the first.
      ch3_.ram[bank * 16 + (offset - 0x90)] = b;
      break;
    }
  }
}

void GbaAudio::write_io16(uint32_t offset, uint16_t value) {
  // The low byte goes first, so a halfword to 0x64 has its low frequency bits in place before the
  // high byte triggers the channel.
  write_io8(offset, static_cast<uint8_t>(value & 0xFF));
  write_io8(offset + 1, static_cast<uint8_t>(value >> 8));
}

void GbaAudio::write_io32(uint32_t offset, uint32_t value) {
  // FIFO data goes in as whole words, the unit the queues hold. Other words are split into bytes,
  // lowest address first.
  if (offset == 0xA0) {
    fifo_push_word(fifo_a_, value);
    return;
  }
  if (offset == 0xA4) {
    fifo_push_word(fifo_b_, value);
    return;
  }
  for (uint32_t i = 0; i < 4; ++i) write_io8(offset + i, static_cast<uint8_t>(value >> (8 * i)));
}

void GbaAudio::update_soundbias(uint16_t value) {
  soundbias_ = value;
  // The top two bits halve the sample length step by step: 0 gives 512 cycles, 1 gives 256, 2
  // gives 128 and 3 gives 64.
  cycles_per_sample_ = 512u >> (value >> 14);
}

// ---------------------------------------------------------------------------
// Triggers

void GbaAudio::ch1_trigger() {
  ToneChannel& c = ch1_;
  c.active = 1;
  // Only a length that has run out is reloaded; otherwise the remaining count carries on into the
  // new note.
  if (c.length == 0) c.length = 64;
  c.volume = c.env_initial;
  c.phase = 0;
  c.duty_pos = 0;
  c.env_timer = 0;
  c.length_timer = 0;
  c.sweep_timer = 0;
  // Volume 0 with a falling envelope can never become audible, so the channel is not left running.
  // With a rising envelope it stays active and may fade in.
  if (c.env_initial == 0 && !c.env_increase) c.active = 0;
}

void GbaAudio::ch2_trigger() {
  // Same restart as for channel 1, without the sweep timer, as channel 2 has no sweep registers.
  ToneChannel& c = ch2_;
  c.active = 1;
  if (c.length == 0) c.length = 64;
  c.volume = c.env_initial;
  c.phase = 0;
  c.duty_pos = 0;
  c.env_timer = 0;
  c.length_timer = 0;
  if (c.env_initial == 0 && !c.env_increase) c.active = 0;
}

void GbaAudio::ch3_trigger() {
  // With playback off the trigger is refused and a running note ends.
  if (!ch3_.playback) {
    ch3_.active = 0;
    return;
  }
  ch3_.active = 1;
  if (ch3_.length == 0) ch3_.length = 256;
  ch3_.position = 0;
  ch3_.phase = 0;
  ch3_.length_timer = 0;
}

void GbaAudio::ch4_trigger() {
  NoiseChannel& c = ch4_;
  c.active = 1;
  if (c.length == 0) c.length = 64;
  c.volume = c.env_initial;
  // The register must not start at zero: its feedback is the exclusive or of two of its own bits,
  // so an all-zero register would stay zero.
  c.lfsr = 0x7FFF;
  c.phase = 0;
  c.env_timer = 0;
  c.length_timer = 0;
  if (c.env_initial == 0 && !c.env_increase) c.active = 0;
}

// ---------------------------------------------------------------------------
// Mixing

uint32_t GbaAudio::samples_per_event() const {
  // The result lies between 1 and 16. A zero would break hold_last_slot, which reads slot n - 1,
  // and the staging arrays and FIFO slots are filled for at most 16 samples.
  if (cycles_per_sample_ > kEventCycles) return 1;
  return std::min<uint32_t>(16, kEventCycles / cycles_per_sample_);
}

uint8_t GbaAudio::channel_status() {
  sample_until_current_time();  // lengths that ran out before now
  return static_cast<uint8_t>((ch1_.active ? 1 : 0) | (ch2_.active ? 2 : 0) |
                              (ch3_.active ? 4 : 0) | (ch4_.active ? 8 : 0));
}

void GbaAudio::sample_until_current_time() {
  // Counts the samples whose time has fully passed in the current event: 1100 cycles at 512 per
  // sample make two, if the event holds that many. staged_count_ remembers the finished ones, so
  // repeated calls do not mix a sample twice.
  const uint32_t n = std::min(samples_per_event(), cycle_accumulator_ / cycles_per_sample_);
  while (staged_count_ < n) {
    // Early samples go through the shadow too, so that it renders every
    // output sample exactly once and keeps the driver's time.
    int16_t side = 0;
    staged_mid_[staged_count_] = mix_output_sample(staged_count_, nullptr, &side);
    staged_side_[staged_count_] = side;
    // The rate is kept for each sample, so a SOUNDBIAS write later in the event does not relabel
    // samples made at the old rate.
    staged_rate_[staged_count_] = rate_code();
    ++staged_count_;
  }
}

int16_t GbaAudio::mix_one_sample(uint32_t position, bool include_direct, ChannelTap* tap,
                                 int16_t* side_out) {
  if (side_out) *side_out = 0;
  // With the master switch off nothing advances: phases, envelopes and length timers stay where
  // they are.
  if (!master_enable_) return 0;

  const uint32_t cps = cycles_per_sample_;
  const uint32_t rate = kCpuHz / cps;
  // The clocks are counted in output samples, so their timing follows the rate. At 32768 samples
  // per second they are 512, 128 and 256 samples for envelope, length and sweep, which makes 64,
  // 256 and 128 ticks per second.
  const uint32_t env_clock = rate >> 6;
  const uint32_t len_clock = rate >> 8;
  const uint32_t sweep_clock = rate >> 7;

  int c1 = 0, c2 = 0, c3 = 0, c4 = 0;

  // Channel 1: tone with sweep.
  if (ch1_.active) {
    ToneChannel& c = ch1_;
    const uint32_t p = tone_period(c.frequency);
    c.phase += cps;
    // The whole periods in the phase become duty steps and the remainder is kept. At frequency
    // 2047 the period is 16 cycles, so a 512-cycle sample advances 32 steps in a single division.
    c.duty_pos = static_cast<uint8_t>((c.duty_pos + c.phase / p) & 7);
    c.phase %= p;
    step_envelope(c, env_clock);
    if (step_length(c.length_timer, c.length, c.length_enable, len_clock)) c.active = 0;
    if (c.sweep_period != 0 && ++c.sweep_timer >= sweep_clock * c.sweep_period) {
      c.sweep_timer = 0;
      // Frequency 1024 with shift 2 moves by 256, to 1280 or 768. The change never exceeds the
      // frequency itself, so the subtraction cannot go below zero, and an upward sweep that would
      // reach 2048 stops the channel. The new pitch counts from the next sample, as p is already
      // computed.
      const uint32_t d = c.frequency >> c.sweep_shift;
      if (c.sweep_decrease) {
        c.frequency = static_cast<uint16_t>(c.frequency - d);
      } else if (c.frequency + d >= 2048) {
        c.active = 0;
      } else {
        c.frequency = static_cast<uint16_t>(c.frequency + d);
      }
    }
    // The wave swings around zero between plus and minus the volume, so it stays within -15 to 15.
    if (c.active) c1 = kDutyPatterns[c.duty & 3][c.duty_pos & 7] ? c.volume : -int{c.volume};
  }

  // Channel 2: tone.
  if (ch2_.active) {
    ToneChannel& c = ch2_;
    const uint32_t p = tone_period(c.frequency);
    c.phase += cps;
    c.duty_pos = static_cast<uint8_t>((c.duty_pos + c.phase / p) & 7);
    c.phase %= p;
    step_envelope(c, env_clock);
    if (step_length(c.length_timer, c.length, c.length_enable, len_clock)) c.active = 0;
    if (c.active) c2 = kDutyPatterns[c.duty & 3][c.duty_pos & 7] ? c.volume : -int{c.volume};
  }

  // Channel 3: wave table.
  if (ch3_.active && ch3_.playback) {
    WaveChannel& c = ch3_;
    const uint32_t p = wave_period(c.frequency);
    const uint32_t span = c.two_bank ? 64 : 32;
    c.phase += cps;
    c.position = static_cast<uint8_t>((c.position + c.phase / p) % span);
    c.phase %= p;
    if (step_length(c.length_timer, c.length, c.length_enable, len_clock)) c.active = 0;
    if (c.active) {
      // Each byte holds two samples, high nibble first. Playback starts in the selected bank and
      // with two banks wraps into the other: bank 1 at position 40 gives (32 + 40) >> 1 = 36,
      // masked to byte 4.
      const uint32_t index = ((c.bank_select * 32u + c.position) >> 1) & 31;
      const uint8_t byte = c.ram[index];
      const int nibble = (c.position & 1) ? (byte & 0xF) : (byte >> 4);
      // Centres the nibble on zero: 0 becomes -15 and 15 becomes 15.
      const int v = 2 * nibble - 15;
      // The 75 percent setting overrides the volume code. Divisions truncate towards zero, so 15 /
      // 2 gives 7 and -15 / 2 gives -7.
      if (c.force75) {
        c3 = v * 3 / 4;
      } else {
        switch (c.volume_code & 3) {
          case 0: c3 = 0; break;
          case 1: c3 = v; break;
          case 2: c3 = v / 2; break;
          default: c3 = v / 4; break;
        }
      }
    }
  }

  // Channel 4: noise.
  if (ch4_.active) {
    NoiseChannel& c = ch4_;
    const uint32_t p = noise_period(c.divisor, c.shift);
    c.phase += cps;
    // The steps run one at a time, because each new register value depends on the one before; the
    // division used for the tone channels cannot replace them.
    while (c.phase >= p) {
      c.phase -= p;
      const uint32_t x = c.lfsr >> 1;
      // Bits 0 and 1 combine into the feedback bit, which enters at bit 14. From 0x7FFF the bit is
      // 0 and the next value is 0x3FFF; in seven-bit mode it also replaces bit 6, giving 0x3FBF.
      const uint32_t bit = (c.lfsr ^ (c.lfsr >> 1)) & 1;
      uint32_t next = x | (bit << 14);
      if (c.width7) next = (next & ~0x40u) | (bit << 6);
      c.lfsr = static_cast<uint16_t>(next & 0x7FFF);
    }
    step_envelope(c, env_clock);
    if (step_length(c.length_timer, c.length, c.length_enable, len_clock)) c.active = 0;
    if (c.active) c4 = (c.lfsr & 1) ? -int{c.volume} : c.volume;
  }

  // PSG mix.
  const int outs[4] = {c1, c2, c3, c4};
  int left = 0, right = 0, any = 0;
  for (int k = 0; k < 4; ++k) {
    // This indexing needs the pan flags in pairs, left before right, in channel order. A channel
    // that is panned to both sides still counts only once in the sum for mid.
    const bool l = pan_[2 * k] != 0;
    const bool r = pan_[2 * k + 1] != 0;
    if (l) left += outs[k];
    if (r) right += outs[k];
    if (l || r) any += outs[k];
  }
  const int vl = master_left_;
  const int vr = master_right_;
  int mid = 0;
  int side = 0;
  // Ratio 3 leaves the PSG part out; it also has no entry in the divisor table.
  if ((psg_ratio_ & 3) != 3) {
    static constexpr int kRatioDiv[3] = {4, 2, 1};
    const int d = kRatioDiv[psg_ratio_ & 3];
    // One channel at 15 on both sides, with both master volumes at 7 and ratio 2, gives 14 * 15 /
    // 7 = 30, hence 18000. The scaling by 600 comes after the divisions, so fractions are dropped
    // before it.
    mid = ((vl + vr) * any / 7 / d) * 600;
    side = ((left * vl - right * vr) / 7 / d) * 600;
  }

  // DirectSound.
  int raw_a = 0, raw_b = 0;
  if (include_direct) {
    const uint32_t slot = position & 15;
    raw_a = fifo_a_.slots[slot];
    raw_b = fifo_b_.slots[slot];
    // Full volume doubles the half-volume gain. A sample of 127 at full volume on both sides gives
    // 508 each, so mid is 508 * 48 = 24384 and side is 0; on the left alone mid and side are both
    // 12192.
    const int a = raw_a * (direct_[kAFull] ? 4 : 2);
    const int b = raw_b * (direct_[kBFull] ? 4 : 2);
    const int dl = (direct_[kALeft] ? a : 0) + (direct_[kBLeft] ? b : 0);
    const int dr = (direct_[kARight] ? a : 0) + (direct_[kBRight] ? b : 0);
    mid += ((dl + dr) >> 1) * 48;
    side += ((dl - dr) >> 1) * 48;
  }

  // Clamping waits until PSG and DirectSound are added, as loud channels together can pass 16
  // bits.
  mid = clamp16(mid);
  side = clamp16(side);
  if (side_out) *side_out = static_cast<int16_t>(side);
  // The tap takes the channel values before panning, master volume and scaling, and the raw FIFO
  // bytes.
  if (tap) {
    tap->ch1 = static_cast<int16_t>(c1);
    tap->ch2 = static_cast<int16_t>(c2);
    tap->ch3 = static_cast<int16_t>(c3);
    tap->ch4 = static_cast<int16_t>(c4);
    tap->direct_a = static_cast<int16_t>(include_direct ? raw_a : 0);
    tap->direct_b = static_cast<int16_t>(include_direct ? raw_b : 0);
  }
  return static_cast<int16_t>(mid);
}

void GbaAudio::configure_shadow(const std::vector<Mp2kSig>& signatures, const uint8_t* rom,
                                uint64_t rom_size, const uint8_t* ewram, uint64_t ewram_size,
                                const uint8_t* iwram, uint64_t iwram_size, bool default_on) {
  // shadow_render passes this view on with later samples, so the memory given here has to stay
  // valid while the shadow is armed.
  shadow_view_ = MemView{rom, rom_size, ewram, ewram_size, iwram, iwram_size};
  shadow_->init(signatures);
  shadow_samples_ = 0;
  shadow_since_hook_ = 0;
  // One driver frame (a 60th of a second) of output samples.
  shadow_hook_interval_ = cycles_per_sample_ > 279620 ? 1097 : (kCpuHz / cycles_per_sample_) / 60;
  bool on = default_on;
  // When the variable is set it overrides default_on either way. Without any signature address the
  // shadow stays disarmed regardless.
  if (const char* v = std::getenv("VELANTRIC_AUDIO_SHADOW")) on = std::strcmp(v, "0") != 0;
  shadow_armed_ = on && shadow_->address_count() > 0;
  if (shadow_armed_) {
    std::fprintf(stderr,
                 "[audio] MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware mix "
                 "on divergence)\n");
  }
}

bool GbaAudio::shadow_render(uint32_t position, float& left, float& right) {
  const uint32_t slot = position & 15;
  // The shadow renders even when its result will not be used, with the same FIFO slots as the
  // hardware mix, so that it keeps step with the output. The return value says whether its output
  // may replace the DirectSound part.
  shadow_->render(shadow_view_, fifo_a_.slots[slot], fifo_b_.slots[slot], left, right,
                  shadow_message_);
  if (!shadow_message_.empty()) {
    std::fprintf(stderr, "[audio] MP2K shadow DEGRADED: %s\n", shadow_message_.c_str());
  }
  ++shadow_samples_;
  if (++shadow_since_hook_ >= shadow_hook_interval_) {
    shadow_->frame_hook(shadow_view_, shadow_samples_, shadow_->address(0));
    shadow_since_hook_ = 0;
  }
  return shadow_->live();
}

int16_t GbaAudio::mix_output_sample(uint32_t position, ChannelTap* tap, int16_t* side_out) {
  bool shadow_used = false;
  float sl = 0.0f, sr = 0.0f;
  // The shadow has to run first, because its answer decides whether mix_one_sample includes
  // DirectSound. The two are never added together, and the PSG part comes from the hardware mix in
  // both cases.
  if (shadow_armed_) shadow_used = shadow_render(position, sl, sr);
  int16_t side = 0;
  int mid = mix_one_sample(position, !shadow_used, tap, &side);
  int side_wide = side;
  if (shadow_used) {
    // The shadow's left and right become mid and side: 1.0 on the left alone adds 12000 to both,
    // 1.0 on both sides adds 24000 to mid only.
    mid = clamp16(mid + static_cast<int>((sl + sr) * 0.5f * 24000.0f));
    side_wide = clamp16(side_wide + static_cast<int>((sl - sr) * 0.5f * 24000.0f));
  }
  *side_out = static_cast<int16_t>(side_wide);
  return static_cast<int16_t>(mid);
}

void GbaAudio::run_sample_event() {
  const uint32_t n = samples_per_event();
  if (!master_enable_ && !shadow_armed_) {
    // Sound switched off and no driver shadow: every sample still to come in
    // this event is silence, and so is every source the capture records.
    // Samples staged earlier in the event go out as they were; the stage
    // itself is not written (it is empty again after the event).
    const uint32_t staged = std::min(staged_count_, n);
    for (uint32_t pos = 0; pos < staged; ++pos) {
      // The capture entry must go in before ring_push: cap_push takes its place from
      // samples_generated_, which ring_push then advances.
      cap_push(CapSample{});
      ring_push(staged_mid_[pos], staged_side_[pos], staged_rate_[pos]);
    }
    push_silence(n - staged, rate_code());
    finish_sample_event(n);
    return;
  }
  // Samples staged before the event were mixed without a tap, so their capture entries stay zero.
  // Only the samples mixed below fill theirs.
  CapSample local[16] = {};
  for (uint32_t pos = staged_count_; pos < n; ++pos) {
    ChannelTap tap;
    int16_t side_wide = 0;
    const int16_t mid = mix_output_sample(pos, &tap, &side_wide);
    staged_mid_[pos] = mid;
    staged_side_[pos] = side_wide;
    staged_rate_[pos] = rate_code();
    local[pos] = CapSample{mid, tap.ch1, tap.ch2, tap.ch3, tap.ch4, tap.direct_a, tap.direct_b};
    ++staged_count_;
  }
  // The whole event is pushed in order only now, early and late samples alike, so the ring never
  // holds half an event.
  for (uint32_t pos = 0; pos < n; ++pos) {
    cap_push(local[pos]);
    ring_push(staged_mid_[pos], staged_side_[pos], staged_rate_[pos]);
  }
  finish_sample_event(n);
}

namespace {

// Every slot takes the value of slot n - 1, in two eight-byte stores of the
// byte repeated (a fill of this size would be a library call per FIFO and
// sample event).
void hold_last_slot(int8_t (&slots)[16], uint32_t n) {
  // The cast to unsigned keeps a negative sample from spreading its sign: -2 is 0xFE and fills
  // every byte with 0xFE. n must be at least 1.
  const uint64_t repeated = uint64_t{static_cast<uint8_t>(slots[n - 1])} * 0x0101010101010101ull;
  std::memcpy(slots, &repeated, 8);
  std::memcpy(slots + 8, &repeated, 8);
}

}  // namespace

void GbaAudio::finish_sample_event(uint32_t n) {
  staged_count_ = 0;
  // A FIFO that does not step during the next event keeps its last sample.
  hold_last_slot(fifo_a_.slots, n);
  hold_last_slot(fifo_b_.slots, n);
}



void GbaAudio::ring_push(int16_t mid, int16_t side, uint8_t code) {
  const uint64_t w = ring_write_;
  ring_mid_[w] = mid;
  ring_side_[w] = side;
  ring_rate_[w] = code;
  ring_write_ = (w + 1) % kRingSize;
  // Equal indices mean an empty ring, so one place always stays free. When the writer catches up
  // with the reader, the reader skips ahead by one and the oldest sample is lost.
  if (ring_write_ == ring_read_) ring_read_ = (w + 2) % kRingSize;
  ++samples_generated_;
}

void GbaAudio::push_silence(uint32_t count, uint8_t code) {
  // ring_push and cap_push for each sample, with the ring's and the
  // capture's places kept in locals across the loop.
  int16_t* const mid = ring_mid_.data();
  int16_t* const side = ring_side_.data();
  uint8_t* const rate = ring_rate_.data();
  CapSample* const capture = capture_.data();
  uint64_t w = ring_write_;
  uint64_t r = ring_read_;
  uint64_t made = samples_generated_;
  for (uint32_t i = 0; i < count; ++i) {
    // The capture place comes from the count before it is advanced, the same order as cap_push
    // followed by ring_push. A change to either of those must be repeated here.
    capture[made % kCaptureSize] = CapSample{};
    mid[w] = 0;
    side[w] = 0;
    rate[w] = code;
    const uint64_t next = (w + 1) % kRingSize;
    if (next == r) r = (w + 2) % kRingSize;
    w = next;
    ++made;
  }
  ring_write_ = w;
  ring_read_ = r;
  samples_generated_ = made;
}

void GbaAudio::cap_push(const CapSample& sample) {
  capture_[samples_generated_ % kCaptureSize] = sample;
}

// ---------------------------------------------------------------------------
// Scheduler side

void GbaAudio::run_sample_events(uint32_t cycles) {
  // Summed in 64 bits, so a large cycle count cannot overflow. A total of two and a half events
  // runs two and leaves half an event in the accumulator.
  uint64_t total = uint64_t{cycle_accumulator_} + cycles;
  if (total < kEventCycles) {
    cycle_accumulator_ = static_cast<uint32_t>(total);
    return;
  }
  if (sample_events_silent()) {
    // The events of a silent unit are silence alone once the samples staged
    // in the first have gone out (see run_sample_event), and a FIFO slot that
    // holds its last byte after one event holds it after every other.
    if (staged_count_ != 0) {
      total -= kEventCycles;
      cycle_accumulator_ = static_cast<uint32_t>(total);
      run_sample_event();
    }
    if (const uint64_t events = total / kEventCycles; events != 0) {
      const uint32_t n = samples_per_event();
      push_silence(static_cast<uint32_t>(events * n), rate_code());
      finish_sample_event(n);
    }
    cycle_accumulator_ = static_cast<uint32_t>(total % kEventCycles);
    return;
  }
  while (total >= kEventCycles) {
    total -= kEventCycles;
    // The accumulator is brought up to date before each event, so code called from the event sees
    // only the cycles still left over.
    cycle_accumulator_ = static_cast<uint32_t>(total);
    run_sample_event();
  }
  cycle_accumulator_ = static_cast<uint32_t>(total);
}

// ---------------------------------------------------------------------------
// DirectSound FIFOs

void GbaAudio::fifo_push_word(DirectFifo& f, uint32_t word) {
  // In a full queue the write index has come round to the oldest word, so this store replaces it
  // and the read index must move on with it.
  f.words[f.write_index & 7] = word;
  f.write_index = static_cast<uint8_t>((f.write_index + 1) & 7);
  if (f.count < 8) {
    ++f.count;
  } else {
    f.read_index = static_cast<uint8_t>((f.read_index + 1) & 7);  // oldest word lost
  }
}

void GbaAudio::fifo_clear_queue(DirectFifo& f) {
  // Only the waiting words go. The word already being played stays in current_word and its
  // remaining bytes are still output.
  f.write_index = 0;
  f.read_index = 0;
  f.count = 0;
}

void GbaAudio::fifo_timer_step(DirectFifo& f, uint8_t which) {
  // A new word is taken only once the four bytes of the last are used up. The bytes play lowest
  // first, as the word is shifted right by eight after each step.
  if (f.bytes_left == 0 && f.count > 0) {
    f.current_word = f.words[f.read_index & 7];
    f.read_index = static_cast<uint8_t>((f.read_index + 1) & 7);
    --f.count;
    f.bytes_left = 4;
  }
  // An underrun (empty queue, word used up) leaves a zero word: silence.
  const int8_t s = static_cast<int8_t>(f.current_word & 0xFF);
  const uint32_t until = cycles_until_next_sample();
  // Rounds up the output samples left in the event. With 700 cycles to go at 512 per sample k is
  // 2, so in an event of four samples slots 2 and 3 take the new byte. Earlier slots keep the
  // older one, and a later step overwrites the tail again.
  const uint32_t k = (until + cycles_per_sample_ - 1) / cycles_per_sample_;
  const uint32_t n = samples_per_event();
  const uint32_t start = k < n ? n - k : 0;
  for (uint32_t i = start; i < n; ++i) f.slots[i] = s;

  if (fifo_trace_switch()) {
    // The trace memory is allocated at the first traced step, so a process without the switch
    // never pays for it.
    if (!trace_) trace_ = std::make_unique<FifoTrace[]>(kTraceSize);
    FifoTrace& t = trace_[trace_write_];
    t.base = samples_generated_;
    t.fifo = which;
    t.until = until;
    t.start = start;
    t.slots = n;
    t.count = f.count;
    t.remaining = f.bytes_left;
    t.sample = s;
    trace_write_ = static_cast<uint32_t>((trace_write_ + 1) % kTraceSize);
    if (trace_count_ < kTraceSize) ++trace_count_;
  }

  if (f.bytes_left > 0) {
    f.current_word >>= 8;
    --f.bytes_left;
  }
}

void GbaAudio::timer_overflow(uint32_t timer) {
  // Both FIFOs may follow the same timer, so the two tests are independent and one overflow can
  // step both.
  if (direct_[kATimer] == timer) fifo_timer_step(fifo_a_, 0);
  if (direct_[kBTimer] == timer) fifo_timer_step(fifo_b_, 1);
}

bool GbaAudio::fifo_needs_dma(uint32_t fifo) const {
  // Asks for data when fewer than four of the eight words are left. The four words of a sound DMA
  // transfer then fit without pushing out an old one.
  return (fifo == 0 ? fifo_a_ : fifo_b_).count < 4;
}

// ---------------------------------------------------------------------------
// Output side

size_t GbaAudio::drain_sample_block(int16_t* out, size_t max, uint32_t& rate_hz) {
  if (ring_read_ == ring_write_) return 0;
  // Rate code 0 marks samples without a known rate, such as those restored from a snapshot; they
  // are dropped here.
  while (ring_read_ != ring_write_ && ring_rate_[ring_read_] == 0)
    ring_read_ = (ring_read_ + 1) % kRingSize;
  if (ring_read_ == ring_write_ || max == 0) return 0;
  const uint8_t code = ring_rate_[ring_read_];
  // Code 1 stands for 32768 Hz and each further code doubles it, so code 3 gives 131072.
  rate_hz = 32768u << (code - 1);
  size_t n = 0;
  // A block ends where the rate changes, so a caller has to call again for the rest. rate_hz is
  // written only when samples are returned.
  while (ring_read_ != ring_write_ && ring_rate_[ring_read_] == code && n < max) {
    out[n++] = ring_mid_[ring_read_];
    ring_read_ = (ring_read_ + 1) % kRingSize;
  }
  return n;
}

size_t GbaAudio::drain_sample_block_stereo(int16_t* out, size_t max, uint32_t& rate_hz) {
  // Works like drain_sample_block, but max counts stereo frames, so out needs room for twice as
  // many values. Both methods move the same read index, and a sample taken by one is gone for the
  // other.
  if (ring_read_ == ring_write_) return 0;
  while (ring_read_ != ring_write_ && ring_rate_[ring_read_] == 0)
    ring_read_ = (ring_read_ + 1) % kRingSize;
  if (ring_read_ == ring_write_ || max == 0) return 0;
  const uint8_t code = ring_rate_[ring_read_];
  rate_hz = 32768u << (code - 1);
  size_t n = 0;
  while (ring_read_ != ring_write_ && ring_rate_[ring_read_] == code && n < max) {
    const int mid = ring_mid_[ring_read_];
    const int side = ring_side_[ring_read_];
    // Left is mid plus side and right is mid minus side: 12192 and 12192 give 24384 and 0. The sum
    // of two 16-bit values can pass the range, hence the clamp.
    out[2 * n] = static_cast<int16_t>(clamp16(mid + side));
    out[2 * n + 1] = static_cast<int16_t>(clamp16(mid - side));
    ++n;
    ring_read_ = (ring_read_ + 1) % kRingSize;
  }
  return n;
}

size_t GbaAudio::drain_samples(int16_t* out, size_t max) {
  size_t n = 0;
  // Ignores the rate codes, so it also returns restored samples and may mix rates in one block.
  // Only mid is output.
  while (ring_read_ != ring_write_ && n < max) {
    out[n++] = ring_mid_[ring_read_];
    ring_read_ = (ring_read_ + 1) % kRingSize;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Diagnostics

size_t GbaAudio::query_capture(uint64_t start, size_t max, CapSample* out, uint64_t& first) const {
  if (max == 0 || capture_.empty()) {
    first = start;
    return 0;
  }
  // Only the last kCaptureSize samples still exist. With 100 more than that generated, a request
  // from 20 starts at 100, and first tells the caller so. A start beyond the newest sample returns
  // 0.
  const uint64_t oldest = samples_generated_ > kCaptureSize ? samples_generated_ - kCaptureSize : 0;
  const uint64_t s = std::max(start, oldest);
  first = s;
  if (samples_generated_ <= s) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(max, samples_generated_ - s));
  for (size_t i = 0; i < count; ++i) out[i] = capture_[(s + i) % kCaptureSize];
  return count;
}

GbaAudio::FifoDebugState GbaAudio::debug_fifo_state(uint32_t fifo) const {
  const DirectFifo& f = fifo == 0 ? fifo_a_ : fifo_b_;
  FifoDebugState d;
  d.write_index = f.write_index;
  d.read_index = f.read_index;
  d.count = f.count;
  d.current_word = f.current_word;
  d.bytes_left = f.bytes_left;
  std::memcpy(d.slots, f.slots, sizeof(d.slots));
  return d;
}

bool GbaAudio::debug_fifo_trace_enabled() const {
  return fifo_trace_switch();
}

GbaAudio::FifoTrace GbaAudio::debug_trace_entry(size_t i) const {
  if (!trace_ || i >= trace_count_) return FifoTrace{};
  // Entry 0 is the oldest one kept. Adding kTraceSize before the subtraction keeps the unsigned
  // value from wrapping below zero.
  const size_t oldest = (trace_write_ + kTraceSize - trace_count_) % kTraceSize;
  return trace_[(oldest + i) % kTraceSize];
}

// ---------------------------------------------------------------------------
// Snapshot

namespace {

constexpr size_t kTone1Image = 36;
constexpr size_t kTone2Image = 28;
constexpr size_t kFifoImage = 60;

}  // namespace

// Field order and widths must match deserialize exactly, since the data carries no field names.
// The capture, the FIFO trace and the shadow are not stored.
void GbaAudio::serialize(velantric::debug::SnapshotWriter& w) const {
  auto tone_image = [&w](const ToneChannel& c, size_t size) {
    // The image starts as zeros, so the gaps between fields have fixed contents. Channel 2 writes
    // just the first 28 bytes, which ends before the sweep fields at offset 28.
    uint8_t img[kTone1Image] = {};
    img[0] = c.active;
    img[1] = c.duty;
    img[2] = c.length;
    img[3] = c.length_enable;
    img[4] = c.env_initial;
    img[5] = c.env_increase;
    img[6] = c.env_step;
    img[7] = c.volume;
    put16(img + 8, c.frequency);
    put32(img + 12, c.phase);
    img[16] = c.duty_pos;
    put32(img + 20, c.env_timer);
    put32(img + 24, c.length_timer);
    img[28] = c.sweep_shift;
    img[29] = c.sweep_decrease;
    img[30] = c.sweep_period;
    put32(img + 32, c.sweep_timer);
    w.bytes(img, size);
  };
  tone_image(ch1_, kTone1Image);
  tone_image(ch2_, kTone2Image);

  w.byte(master_enable_);
  w.byte(master_left_);
  w.byte(master_right_);
  // Only the flags of channels 1 and 2 go here; those of channels 3 and 4 are in the trailing
  // block.
  for (int i = kPan1L; i <= kPan2R; ++i) w.byte(pan_[i]);
  w.byte(psg_ratio_);

  for (const DirectFifo* f : {&fifo_a_, &fifo_b_}) {
    uint8_t img[kFifoImage] = {};
    for (int i = 0; i < 8; ++i) put32(img + 4 * i, f->words[i]);
    img[32] = f->write_index;
    img[33] = f->read_index;
    img[34] = f->count;
    put32(img + 36, f->current_word);
    img[40] = f->bytes_left;
    std::memcpy(img + 41, f->slots, 16);
    w.bytes(img, kFifoImage);
  }

  for (uint8_t v : direct_) w.byte(v);
  w.byte(static_cast<uint8_t>(soundbias_ & 0xFF));
  w.byte(static_cast<uint8_t>(soundbias_ >> 8));
  w.u32(cycles_per_sample_);
  w.u32(cycle_accumulator_);

  // The capacity goes ahead of the samples, so a reader with another ring size knows how much to
  // take and skip. Side values and rate codes are not stored.
  w.u32(static_cast<uint32_t>(ring_mid_.size()));
  for (int16_t v : ring_mid_) w.u16(static_cast<uint16_t>(v));
  w.u64(ring_write_);
  w.u64(ring_read_);
  w.u64(samples_generated_);
  for (int16_t v : staged_mid_) w.u16(static_cast<uint16_t>(v));
  w.u32(staged_count_);

  // Trailing block: the wave and noise channels, their pan flags and the
  // wave RAM. Readers of older snapshots stop before it.
  w.byte(ch3_.active);
  w.byte(ch3_.playback);
  w.byte(ch3_.two_bank);
  w.byte(ch3_.bank_select);
  w.u16(ch3_.length);
  w.byte(ch3_.length_enable);
  w.byte(ch3_.volume_code);
  w.byte(ch3_.force75);
  w.u16(ch3_.frequency);
  w.u32(ch3_.phase);
  w.byte(ch3_.position);
  w.u32(ch3_.length_timer);
  w.bytes(ch3_.ram, sizeof(ch3_.ram));
  w.byte(ch4_.active);
  w.byte(ch4_.length);
  w.byte(ch4_.length_enable);
  w.byte(ch4_.env_initial);
  w.byte(ch4_.env_increase);
  w.byte(ch4_.env_step);
  w.byte(ch4_.volume);
  w.byte(ch4_.divisor);
  w.byte(ch4_.width7);
  w.byte(ch4_.shift);
  w.u16(ch4_.lfsr);
  w.u32(ch4_.phase);
  w.u32(ch4_.env_timer);
  w.u32(ch4_.length_timer);
  for (int i = kPan3L; i <= kPan4R; ++i) w.byte(pan_[i]);
}

void GbaAudio::deserialize(velantric::debug::SnapshotReader& r) {
  auto tone_image = [&r](ToneChannel& c, size_t size) {
    uint8_t img[kTone1Image] = {};
    r.bytes(img, size);
    c.active = img[0];
    c.duty = img[1];
    c.length = img[2];
    c.length_enable = img[3];
    c.env_initial = img[4];
    c.env_increase = img[5];
    c.env_step = img[6];
    c.volume = img[7];
    c.frequency = get16(img + 8);
    c.phase = get32(img + 12);
    c.duty_pos = img[16];
    c.env_timer = get32(img + 20);
    c.length_timer = get32(img + 24);
    if (size == kTone1Image) {
      c.sweep_shift = img[28];
      c.sweep_decrease = img[29];
      c.sweep_period = img[30];
      c.sweep_timer = get32(img + 32);
    }
  };
  tone_image(ch1_, kTone1Image);
  tone_image(ch2_, kTone2Image);

  // The wave and noise channels come back silent unless the trailing block
  // below carries them; their pan flags keep their current values.
  ch3_ = WaveChannel{};
  ch4_ = NoiseChannel{};

  master_enable_ = flag(r.byte());
  master_left_ = r.byte();
  master_right_ = r.byte();
  for (int i = kPan1L; i <= kPan2R; ++i) pan_[i] = flag(r.byte());
  psg_ratio_ = r.byte();

  for (DirectFifo* f : {&fifo_a_, &fifo_b_}) {
    uint8_t img[kFifoImage] = {};
    r.bytes(img, kFifoImage);
    for (int i = 0; i < 8; ++i) f->words[i] = get32(img + 4 * i);
    f->write_index = img[32];
    f->read_index = img[33];
    f->count = img[34];
    f->current_word = get32(img + 36);
    f->bytes_left = img[40];
    std::memcpy(f->slots, img + 41, 16);
  }

  for (uint8_t& v : direct_) v = flag(r.byte());
  // The two bytes are read in separate statements because the order of two calls inside one
  // expression is not fixed.
  const uint8_t bias_lo = r.byte();
  const uint8_t bias_hi = r.byte();
  soundbias_ = static_cast<uint16_t>(bias_lo | (bias_hi << 8));
  (void)r.u32();  // cycles per sample: derived from SOUNDBIAS below
  cycle_accumulator_ = r.u32();

  // The ring keeps its fixed capacity: at most that many stored samples are
  // taken, the rest are skipped.
  const uint32_t stored = r.u32();
  std::fill(ring_mid_.begin(), ring_mid_.end(), 0);
  std::fill(ring_side_.begin(), ring_side_.end(), 0);
  // The snapshot has no side values or rate codes, so restored samples have side 0 and code 0:
  // drain_samples returns them, the block drains skip them.
  std::fill(ring_rate_.begin(), ring_rate_.end(), 0);
  const size_t take = std::min<size_t>(stored, kRingSize);
  for (size_t i = 0; i < take; ++i) ring_mid_[i] = static_cast<int16_t>(r.u16());
  // The surplus in bytes, two per sample, computed in size_t so that a large stored count does not
  // overflow 32 bits.
  const size_t extra = (size_t{stored} - take) * 2;
  if (extra > 0) {
    if (r.remaining() >= extra) {
      r.skip(extra);
    } else {
      r.skip(extra);          // fails: marks the reader short
      r.skip(r.remaining());  // nothing after a broken ring can be trusted
    }
  }
  ring_write_ = r.u64();
  ring_read_ = r.u64();
  samples_generated_ = r.u64();
  for (int16_t& v : staged_mid_) v = static_cast<int16_t>(r.u16());
  staged_count_ = r.u32();
  std::memset(staged_side_, 0, sizeof(staged_side_));
  std::memset(staged_rate_, 0, sizeof(staged_rate_));

  // An older snapshot ends here, which leaves the two channels in the cleared state set above.
  if (r.remaining() > 0) {
    ch3_.active = r.byte();
    ch3_.playback = r.byte();
    ch3_.two_bank = r.byte();
    ch3_.bank_select = r.byte();
    ch3_.length = r.u16();
    ch3_.length_enable = r.byte();
    ch3_.volume_code = r.byte();
    ch3_.force75 = r.byte();
    ch3_.frequency = r.u16();
    ch3_.phase = r.u32();
    ch3_.position = r.byte();
    ch3_.length_timer = r.u32();
    r.bytes(ch3_.ram, sizeof(ch3_.ram));
    ch4_.active = r.byte();
    ch4_.length = r.byte();
    ch4_.length_enable = r.byte();
    ch4_.env_initial = r.byte();
    ch4_.env_increase = r.byte();
    ch4_.env_step = r.byte();
    ch4_.volume = r.byte();
    ch4_.divisor = r.byte();
    ch4_.width7 = r.byte();
    ch4_.shift = r.byte();
    ch4_.lfsr = r.u16();
    ch4_.phase = r.u32();
    ch4_.env_timer = r.u32();
    ch4_.length_timer = r.u32();
    for (int i = kPan3L; i <= kPan4R; ++i) pan_[i] = flag(r.byte());
  }

  sanitize_after_restore();
}

// Brings restored values into the ranges that the mixer relies on for its table indices, shifts
// and divisions, whatever the snapshot contained.
void GbaAudio::sanitize_after_restore() {
  const uint32_t rate = kCpuHz / (512u >> (soundbias_ >> 14));
  // Seven is the largest envelope step, so no running timer needs to exceed seven clocks at this
  // rate; the sweep bound follows the same rule.
  const uint32_t env_max = (rate >> 6) * 7;
  const uint32_t len_max = rate >> 8;
  const uint32_t sweep_max = (rate >> 7) * 7;

  for (ToneChannel* c : {&ch1_, &ch2_}) {
    c->active = flag(c->active);
    c->duty &= 3;
    c->length = std::min<uint8_t>(c->length, 64);
    c->length_enable = flag(c->length_enable);
    c->env_initial &= 15;
    c->env_increase = flag(c->env_increase);
    c->env_step &= 7;
    c->volume &= 15;
    c->frequency &= 0x7FF;
    // The frequency has to be masked first, as the period is derived from it. The remainder keeps
    // the phase inside one period.
    c->phase %= tone_period(c->frequency);
    c->duty_pos &= 7;
    c->env_timer = std::min(c->env_timer, env_max);
    c->length_timer = std::min(c->length_timer, len_max);
    c->sweep_shift &= 7;
    c->sweep_decrease = flag(c->sweep_decrease);
    c->sweep_period &= 7;
    c->sweep_timer = std::min(c->sweep_timer, sweep_max);
  }

  ch3_.active = flag(ch3_.active);
  ch3_.playback = flag(ch3_.playback);
  ch3_.two_bank = flag(ch3_.two_bank);
  ch3_.bank_select = flag(ch3_.bank_select);
  ch3_.length = std::min<uint16_t>(ch3_.length, 256);
  ch3_.length_enable = flag(ch3_.length_enable);
  ch3_.volume_code &= 3;
  ch3_.force75 = flag(ch3_.force75);
  ch3_.frequency &= 0x7FF;
  ch3_.phase %= wave_period(ch3_.frequency);
  // Depends on two_bank having been reduced to a flag above: 64 positions with two banks, 32 with
  // one.
  ch3_.position &= ch3_.two_bank ? 63 : 31;
  ch3_.length_timer = std::min(ch3_.length_timer, len_max);

  ch4_.active = flag(ch4_.active);
  ch4_.length = std::min<uint8_t>(ch4_.length, 64);
  ch4_.length_enable = flag(ch4_.length_enable);
  ch4_.env_initial &= 15;
  ch4_.env_increase = flag(ch4_.env_increase);
  ch4_.env_step &= 7;
  ch4_.volume &= 15;
  ch4_.divisor &= 7;
  ch4_.width7 = flag(ch4_.width7);
  ch4_.shift &= 15;
  ch4_.lfsr &= 0x7FFF;
  ch4_.phase %= noise_period(ch4_.divisor, ch4_.shift);
  ch4_.env_timer = std::min(ch4_.env_timer, env_max);
  ch4_.length_timer = std::min(ch4_.length_timer, len_max);

  master_left_ &= 7;
  master_right_ &= 7;
  psg_ratio_ &= 3;

  for (DirectFifo* f : {&fifo_a_, &fifo_b_}) {
    f->write_index &= 7;
    f->read_index &= 7;
    // The queue holds eight words, and a larger count would make fifo_timer_step replay old ones
    // as new.
    f->count = std::min<uint8_t>(f->count, 8);
    f->bytes_left = std::min<uint8_t>(f->bytes_left, 4);
  }

  // Recomputes the cycles per sample from the bias, so the two agree even if the stored copy,
  // which deserialize skips, did not.
  update_soundbias(soundbias_);
  // At most one full event may be pending, the same amount that reset() starts with; more would
  // make the next call run a burst of events.
  cycle_accumulator_ = std::min(cycle_accumulator_, kEventCycles);
  ring_write_ %= kRingSize;
  ring_read_ %= kRingSize;
  // The staging arrays are indexed up to this count, so it must not pass their 16 places.
  staged_count_ = std::min<uint32_t>(staged_count_, 16);
}

}  // namespace gba
