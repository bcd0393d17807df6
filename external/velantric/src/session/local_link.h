// The parts of the local two-console co-op session that do not need the
// window: the player-two save file next to the player's own, the one-time
// backup of the player's save before co-op first runs, the chunk length of
// the two-console scheduler, the side-by-side picture and its fade-in, the
// mix of the partner console's sound into the first console's, and the
// optional sound recording.
//
// The frame loop that joins them to the window, pacer, overlay and the
// game's co-op hooks lives with the multi-machine session, a layer above
// this one: the present hook reaches it through the driver installed below,
// handing it the running session's parts as a Context.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "host/host_input.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace velantric {
class FramePacer;
class HostOverlay;
class HostWindow;
struct FrameDumpSettings;
struct RunOptions;
}  // namespace velantric

namespace velantric::local_link {

// What the co-op session uses of the game window; HostWindowLink forwards
// to the real one, tests supply their own.
class Window {
 public:
  virtual ~Window() = default;
  virtual bool is_open() const = 0;
  virtual HostInput pump() = 0;
  virtual uint16_t player_two_buttons() const = 0;
  virtual void set_host_overlay(void (*overlay)(HostOverlay*)) = 0;
  virtual bool set_surface_size(int width, int height) = 0;
  virtual void set_view_margins(unsigned left, unsigned right, unsigned top, unsigned bottom) = 0;
  virtual void fit_window_to_surface() = 0;
  virtual void present(const uint8_t* rgb, unsigned width, unsigned height) = 0;
  virtual void push_audio_block_stereo(const int16_t* frames, uint64_t count, uint32_t rate) = 0;
};

class HostWindowLink final : public Window {
 public:
  explicit HostWindowLink(HostWindow& window) : window_(window) {}
  bool is_open() const override;
  HostInput pump() override;
  uint16_t player_two_buttons() const override;
  void set_host_overlay(void (*overlay)(HostOverlay*)) override;
  bool set_surface_size(int width, int height) override;
  void set_view_margins(unsigned left, unsigned right, unsigned top, unsigned bottom) override;
  void fit_window_to_surface() override;
  void present(const uint8_t* rgb, unsigned width, unsigned height) override;
  void push_audio_block_stereo(const int16_t* frames, uint64_t count, uint32_t rate) override;

 private:
  HostWindow& window_;
};

// A headless session's stand-in: never open, no keys held, shows and plays
// nothing (the frame dumps still see every shown frame).
class ClosedWindow final : public Window {
 public:
  bool is_open() const override { return false; }
  HostInput pump() override { return HostInput{}; }
  uint16_t player_two_buttons() const override { return 0; }
  void set_host_overlay(void (*)(HostOverlay*)) override {}
  bool set_surface_size(int, int) override { return false; }
  void set_view_margins(unsigned, unsigned, unsigned, unsigned) override {}
  void fit_window_to_surface() override {}
  void present(const uint8_t*, unsigned, unsigned) override {}
  void push_audio_block_stereo(const int16_t*, uint64_t, uint32_t) override {}
};

// The running single-console session, as the co-op session reads and
// changes it: the game's options, the main machine (frozen during co-op but
// for its save memory), the window and pacer, the frame dump series and the
// quit flag, which a window close sets.
struct Context {
  const RunOptions& options;
  gba::GbaBus& bus;
  gba::GbaPpu& ppu;
  Window& window;
  FramePacer* pacer;  // null: unpaced
  FrameDumpSettings& dumps;
  bool& quit;
  std::string save_path;  // --save, empty when none
  std::string rom_sha1;   // the cartridge image's, lower-case hex
  // Where the session's state slots are (the single-console slot names of
  // slot_state_path); the co-op slots are beside them.
  std::string rom_path;
  std::string state_dir;
};

// Runs one whole co-op session. Null until the layer that holds the
// multi-machine session installs it; the present hook then does nothing.
using Driver = void (*)(Context& context);
void set_driver(Driver driver);
Driver driver();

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
