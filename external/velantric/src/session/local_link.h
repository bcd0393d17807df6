// The parts of the local two-console co-op session that do not need the
// window: the player-two save file next to the player's own, the one-time
// backup of the player's save before co-op first runs, the chunk length of
// the two-console scheduler, the side-by-side picture and its fade-in, the
// mix of the partner console's sound into the first console's, and the
// optional sound recording.
//
// The frame loop that joins them to the window, pacer, overlay and the
// game's co-op hooks is the session driver's.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace velantric::local_link {

// VELANTRIC_LOCAL_LINK_CHUNK as a decimal number, else 1232 (one line);
// 0 selects cycle lock-step.
uint32_t chunk_cycles();

// saves/x.sav gives saves/x.player2.sav.
std::string partner_save_path(const std::string& save_path);

// Copies an existing save file to "<save>.before-link", once per process
// (the first call that gets a path decides; errors are ignored). True when
// this call made the attempt.
bool back_up_save_once(const std::string& save_path);

// Player two's save for a session. `path` empty: nothing is written for
// player two at the end. `bytes` empty: player two plays on a copy of
// player one's save.
struct PartnerSave {
  std::string path;
  std::vector<uint8_t> bytes;
};
// The partner file is used when the game keeps a partner save and there is
// a save path. An unreadable file or one larger than player one's save is
// reported on standard error, not used and not written later.
PartnerSave read_partner_save(const std::string& save_path, bool partner_keeps_save,
                              size_t player_one_bytes);
// Writes through "<path>.tmp" and reports the outcome on standard error.
bool write_partner_save(const std::string& path, std::span<const uint8_t> bytes);

// One row after another of the shown consoles' RGB888 frames, side by side,
// console 0 on the left. All frames are width x height.
std::vector<uint8_t> compose_side_by_side(std::span<const uint8_t* const> frames, uint32_t width,
                                          uint32_t height);

// Frame k of a fade-in counting down from 20: every byte times (21 - k) / 20.
uint8_t faded(uint8_t byte, uint32_t k);
void fade(std::span<uint8_t> rgb, uint32_t k);

// Console 1's stereo output, newest 16,384 bytes, of one sample rate.
class PartnerAudio {
 public:
  static constexpr size_t kMaxSamples = 16384 / 2;
  void push(std::span<const int16_t> samples, uint32_t rate);
  // Adds what is queued at the block's rate into it, with saturation.
  void mix_into(std::span<int16_t> block, uint32_t rate);
  size_t queued() const { return samples_.size(); }

 private:
  std::deque<int16_t> samples_;
  uint32_t rate_ = 0;
};

// The 44-byte header of a 16-bit stereo PCM file of `frames` frames.
std::array<uint8_t, 44> wav_header(uint32_t rate, uint64_t frames);

// VELANTRIC_LINK_AUDIO_WAV: the first block fixes the rate; later blocks of
// another rate are not written. Closing writes the final header.
class WavRecorder {
 public:
  explicit WavRecorder(const std::string& path);
  ~WavRecorder();
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;
  bool is_open() const { return file_ != nullptr; }
  void write(std::span<const int16_t> stereo, uint32_t rate);
  void close();

 private:
  std::FILE* file_ = nullptr;
  uint32_t rate_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace velantric::local_link
