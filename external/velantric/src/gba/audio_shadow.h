// Host-side re-rendering of the cartridge's software sound driver.
//
// Games built on the common MP2K driver mix their PCM channels in software
// and stream 8-bit samples at the driver's own rate into the DirectSound
// FIFOs. The shadow reads the driver's state (its SoundInfo record and the
// twelve channel records) straight from guest RAM once per driver frame and
// renders the same voices on the host in floating point, with per-sample
// linear interpolation and envelopes interpolated across the frame.
//
// Alongside the smooth mix it keeps a canonical mix that models what the
// driver itself writes (sample-and-hold at the driver rate, envelopes stepped
// once per frame). A self-check compares the level envelope of that canonical
// mix with the FIFO stream the hardware actually plays; the sound unit only
// uses the smooth mix while the two agree and falls back to the hardware mix
// by itself when they stop agreeing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace armv4t {
class Bus;
}

namespace gba {

// One place in the cartridge image where the driver was recognised.
struct Mp2kSig {
  uint64_t sound_main_off = 0;  // byte offset of the hit in the image
  uint32_t sound_main_ram = 0;  // RAM address of the driver's main mixing routine
};

// Finds the sound driver in a cartridge image: 0-4 hits. The result of the
// last scanned image is cached (keyed by pointer and length); the cache is
// safe to use from several threads.
std::vector<Mp2kSig> mp2k_detect(const uint8_t* image, uint64_t length);

// Appends one JSON object with the driver's live state to `out`, read
// through the bus's ordinary guest reads.
void mp2k_dump_live(armv4t::Bus& bus, std::string& out);

// Read-only window onto the three guest memories the driver lives in.
struct MemView {
  const uint8_t* rom = nullptr;
  uint64_t rom_size = 0;
  const uint8_t* ewram = nullptr;
  uint64_t ewram_size = 0;
  const uint8_t* iwram = nullptr;
  uint64_t iwram_size = 0;

  // Pointer to `n` bytes at the guest address, or null when the memory the
  // address maps to does not hold them all.
  const uint8_t* slice(uint32_t address, uint64_t n) const;
  bool u8(uint32_t address, uint8_t& out) const;
  bool u32(uint32_t address, uint32_t& out) const;
};

// Level-envelope comparison of the hardware FIFO stream with the canonical mix.
class ShadowSelfCheck {
 public:
  static constexpr int kDecimation = 64;
  static constexpr size_t kWindow = 1024;

  // Feeds one output sample: FIFO A, FIFO B, canonical right, canonical left.
  // True when a window was complete and judged; then `correlation` and
  // `ratio` hold the measurement.
  bool push(float a, float b, float c, float d, float& correlation, float& ratio);

 private:
  float level_[4] = {};
  std::vector<float> history_[4];
  int decimation_ = 0;
};

// Decides from the self-check's measurements whether the shadow may be heard.
class ShadowVerifier : public ShadowSelfCheck {
 public:
  // 0: no judgement yet, 1: agree, 2: disagree.
  int judge(float a, float b, float c, float d);
  // The decision for one measurement (what `judge` does once the self-check
  // has produced one).
  int judge_measurement(float correlation, float ratio);
  // Takes the shadow off the air and queues `message` for the sound unit.
  void pause(const std::string& message);

  bool live() const { return live_; }
  bool calibrated() const { return calibrated_; }
  float output_gain() const { return output_gain_; }
  uint32_t required_run() const { return required_run_; }
  uint32_t failures() const { return failures_; }
  uint64_t pauses() const { return pauses_; }
  bool low_correlation() const { return low_correlation_; }
  float last_correlation() const { return last_correlation_; }
  float last_ratio() const { return last_ratio_; }
  bool has_message() const { return !pending_.empty(); }
  // Moves the pending message out (empty when none).
  std::string take_message();

 private:
  uint32_t failures_ = 0;
  float output_gain_ = 1.0f;
  bool calibrated_ = false;
  float calibration_[3] = {};
  uint32_t calibration_count_ = 0;
  bool live_ = false;
  uint32_t required_run_ = 1;
  uint32_t run_ = 0;
  uint64_t pauses_ = 0;
  std::string pending_;
  float last_correlation_ = 0.0f;
  float last_ratio_ = 0.0f;
  bool low_correlation_ = false;
};

class Mp2kShadow {
 public:
  static constexpr int kVoices = 12;
  static constexpr uint32_t kSoundInfoIdent = 0x68736D54;
  static constexpr size_t kReverbFrames = 16 * 1097;

  struct Voice {
    bool active = false;
    uint32_t data = 0;  // guest address of the first sample
    uint32_t size = 0;
    uint32_t loop_start = 0;
    bool loop = false;
    bool compressed = false;
    double position = 0.0;  // in source samples
    double step = 0.0;      // source samples per output sample
    float start_right = 0.0f, start_left = 0.0f;
    float end_right = 0.0f, end_left = 0.0f;
    uint32_t block = 0xFFFFFFFFu;  // decoded compressed block, all ones = none
    int8_t decoded[64] = {};
    float held = 0.0f;  // canonical mix: sample held for one driver sample
    double hold = 0.0;  // output samples left until the next driver sample
  };

  Mp2kShadow();
  ~Mp2kShadow();
  Mp2kShadow(const Mp2kShadow&) = delete;
  Mp2kShadow& operator=(const Mp2kShadow&) = delete;

  // Takes the driver addresses of up to the first four hits.
  void init(const std::vector<Mp2kSig>& signatures);

  // Re-reads the driver state; run once per driver frame. `shadow_samples`
  // is the number of samples rendered so far, `first_address` the driver
  // address of the first hit.
  void frame_hook(const MemView& view, uint64_t shadow_samples, uint32_t first_address);

  // Renders one output sample. `fifo_a`/`fifo_b` are the FIFO bytes the
  // hardware mix plays for the same sample. `message` is filled when the
  // verifier took the shadow off the air, else left empty.
  void render(const MemView& view, int8_t fifo_a, int8_t fifo_b, float& left, float& right,
              std::string& message);

  // Sets up a voice for a new note; false when the wave cannot be played.
  bool note_on(Voice& voice, const MemView& view, uint8_t type, uint32_t count, uint32_t wave);
  // The next interpolated source value of the voice, about -1 .. 1.
  float sample_voice(Voice& voice, const MemView& view);
  // Source sample `index` of the voice, -128 .. 127 (0 when unreadable).
  float fetch(Voice& voice, const MemView& view, uint32_t index);

  // The smooth mix may replace the hardware FIFO mix.
  bool live() const { return enabled_ && sound_info_seen_ && verifier_.live(); }

  bool enabled() const { return enabled_; }
  bool sound_info_seen() const { return sound_info_seen_; }
  uint32_t address_count() const { return address_count_; }
  uint32_t address(uint32_t i) const { return i < address_count_ ? addresses_[i] : 0; }
  uint64_t hooks() const { return hooks_; }
  uint64_t failed_hooks() const { return failed_hooks_; }
  uint64_t unsupported() const { return unsupported_; }
  const Voice& voice(int i) const { return voices_[static_cast<size_t>(i)]; }
  uint32_t frame_length() const { return frame_length_; }
  uint8_t reverb_level() const { return reverb_level_; }
  uint8_t dma_period() const { return dma_period_; }
  double output_per_driver_sample() const { return output_per_driver_; }
  bool alignment_mode() const { return alignment_mode_; }
  ShadowVerifier& verifier() { return verifier_; }
  const ShadowVerifier& verifier() const { return verifier_; }

 private:
  uint32_t addresses_[4] = {};
  uint32_t address_count_ = 0;
  bool enabled_ = true;
  bool sound_info_seen_ = false;
  uint64_t hooks_ = 0;
  uint64_t failed_hooks_ = 0;
  uint64_t unsupported_ = 0;
  std::array<Voice, kVoices> voices_{};
  uint32_t since_hook_ = 0;  // all ones stops counting
  uint32_t frame_length_ = 1097;
  uint64_t last_frame_update_ = 0;
  uint8_t reverb_level_ = 0;
  uint8_t dma_period_ = 7;
  std::vector<float> reverb_;  // interleaved right, left
  size_t reverb_write_ = 0;
  ShadowVerifier verifier_;
  bool alignment_mode_ = false;
  uint32_t alignment_divergence_ = 0;
  double output_per_driver_ = 65536.0 / 13379.0;
};

}  // namespace gba
