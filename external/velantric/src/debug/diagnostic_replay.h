// Diagnostic replays: a windowed session records itself so that a bug
// report carries everything needed to reproduce it. The session owns one
// DiagnosticReplay and calls it at every frame boundary; the recorder writes
// each frame's input before the frame runs and hashes of the machine's memory
// after it, takes a machine checkpoint at every segment start (600 frames)
// and after the state was replaced, and keeps at most 360 live segments and
// a byte budget of checkpoints, evicting the oldest segment first. All disk
// work is done by debug::ReplayWriter on its own thread; when its ring is
// full the recorder counts a gap and resumes with a fresh segment, and any
// other failure stops recording while the game keeps running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velantric {

namespace debug {
class ReplayWriter;
}

struct DiagnosticReplayConfig {
  std::string directory;        // empty: "diagnostics/replays"
  std::string session_name;     // file name stem; empty: "velantric"
  std::string rom_identity;     // the ROM line; "unknown" when empty
  std::string engine_revision;  // BUILD words, each "unknown" when empty
  std::string executable_hash;
  std::string build_name;
  std::vector<std::pair<std::string, std::string>> copied_sidecars;   // (source path, suffix)
  std::vector<std::pair<std::string, std::string>> written_sidecars;  // (text, suffix)
  std::uint64_t checkpoint_budget = std::uint64_t{256} << 20;
};

// One frame's input as the machine saw it; the defaults mean nothing
// pressed, no sensors, no clock offset and the unwidened view.
struct DiagnosticFrameInput {
  std::uint16_t keyinput = 0x3FF;
  std::int32_t gyro = 0;
  std::int32_t solar = -1;
  std::int64_t rtc_offset = INT64_MIN;
  std::uint16_t width = 240;
  std::uint16_t height = 160;
  std::uint16_t margin_left = 0;
  std::uint16_t margin_right = 0;
  std::uint16_t margin_top = 0;
  std::uint16_t margin_bottom = 0;
};

// One fingerprinted memory region. A bookkeeping region is host state, not
// machine state: a mismatch there is noted on playback, not a divergence.
struct DiagnosticRegion {
  const char* name = "";
  const void* data = nullptr;
  std::uint64_t size = 0;
  bool bookkeeping = false;
};

// What the recorder needs of the session. Required callbacks are always
// called; the optional ones (adopt_natives, active_natives, capture_stopped,
// apply_natives) may be empty.
struct DiagnosticReplayHost {
  std::function<std::uint64_t()> frame_counter;
  std::function<std::uint64_t()> state_epoch;
  std::function<bool(std::vector<std::uint8_t>& out, std::string& error)> save_checkpoint;
  std::function<bool(const std::vector<std::uint8_t>& in, std::string& error)> load_checkpoint;
  std::function<std::string()> timing_text;
  std::function<bool(const std::string& text)> restore_timing;
  // Replaces the contents of `regions` with this frame's regions.
  std::function<void(std::vector<DiagnosticRegion>& regions)> fingerprint_regions;
  std::function<void(std::vector<std::uint8_t>& out)> save_memory;
  std::function<std::uint64_t()> save_generation;
  std::function<void(DiagnosticFrameInput& input)> capture_input;
  std::function<void(const DiagnosticFrameInput& input)> inject_input;
  std::function<void()> request_unwind;
  std::function<std::string()> adopt_natives;
  std::function<std::string()> active_natives;
  std::function<void()> capture_stopped;
  std::function<bool(const std::string& keys, std::string& error)> apply_natives;
};

// The I record of frame `frame`: "I <frame> <keyinput %04x> <gyro> <solar>
// <rtc_offset> <width> <height> <margins l r t b> <where>", with a line feed.
std::string format_diagnostic_input(std::uint64_t frame, const DiagnosticFrameInput& input, char where);

class DiagnosticReplay {
 public:
  static constexpr std::uint32_t kFramesPerSegment = 600;
  static constexpr std::uint32_t kLiveSegments = 360;
  static constexpr std::uint64_t kMaxCheckpoint = std::uint64_t{16} << 20;

  DiagnosticReplay();
  ~DiagnosticReplay();
  DiagnosticReplay(const DiagnosticReplay&) = delete;
  DiagnosticReplay& operator=(const DiagnosticReplay&) = delete;

  // Prepares recording into the configured folder (or a temporary folder
  // when that is not writable); the first frame_begin opens segment 1.
  bool start_recording(const DiagnosticReplayConfig& config, const DiagnosticReplayHost& host);
  // Stops recording for good with `reason` (printed once).
  void stop_recording(const char* reason);

  // Plays the recorded session back from the segment file `path`
  // ("<stem>-NNNNNN.replay"). False when the path is malformed or the
  // segment cannot be opened (a missing file is refused without a message).
  bool start_playback(const std::string& path, const DiagnosticReplayConfig& config,
                      const DiagnosticReplayHost& host);

  // The frame-boundary calls: the session calls frame_end() then
  // frame_begin(where) wherever its frame counter has advanced ('h' in the
  // present hook, 'l' in the runner loop).
  void frame_begin(char where);
  void frame_end();
  // Whether the frame counter is unchanged since the last frame_begin.
  bool repeated_boundary() const;

  // Writes the final records, drains and joins the writer and reports.
  void shutdown();

  // The session prefix of this recording ("" before start_recording).
  const std::string& session_prefix() const { return prefix_; }

  bool recording = false;
  bool playing = false;
  bool finished = false;
  bool failed = false;
  // The failure was a damaged recording (a record that cannot be read, a
  // file cut short), not a divergence of the machine.
  bool damaged = false;
  std::uint64_t matched_frames = 0;

 private:
  bool start_segment();
  bool write_checkpoint(char tag);
  bool evict_oldest();
  void note_writer_failure();
  void stop(const std::string& reason);
  std::string segment_path(std::uint32_t number) const;
  bool queue_final(const std::string& text);
  void record_frame_begin(char where);
  void record_frame_end();
  void dump_frame_state();

  struct Playback;
  bool playback_open_segment(std::uint32_t number);
  bool playback_checkpoint(const std::string& line);
  void fail_playback(const std::string& reason);
  void fail_damaged(const std::string& reason);
  void playback_matched(const char* how);
  void playback_begin(char where);
  bool playback_input(const std::string& line, char where);
  void playback_end();
  void playback_fingerprint(const std::string& line);

  DiagnosticReplayConfig config_;
  std::unique_ptr<Playback> playback_;
  std::uint64_t notes_ = 0;
  DiagnosticReplayHost host_;
  std::unique_ptr<debug::ReplayWriter> writer_;
  std::string directory_;
  std::string prefix_;

  bool segment_open_ = false;
  bool frame_open_ = false;
  bool resync_needed_ = false;
  bool gap_pending_ = false;
  bool checkpoint_since_fingerprint_ = true;
  bool boundary_seen_ = false;
  bool skip_next_boundary_ = false;

  std::uint32_t segment_ = 0;
  std::uint32_t oldest_ = 1;
  std::uint32_t frames_in_segment_ = 0;
  std::uint64_t last_counter_ = 0;
  std::uint64_t frame_epoch_ = 0;
  std::uint64_t last_save_generation_ = 0;
  std::uint64_t gaps_ = 0;

  std::uint64_t segment_checkpoint_bytes_ = 0;
  std::uint64_t live_checkpoint_bytes_ = 0;
  std::vector<std::uint64_t> checkpoint_table_ = std::vector<std::uint64_t>(kLiveSegments, 0);

  std::vector<std::uint8_t> checkpoint_;
  std::vector<std::uint8_t> save_;
  // The fingerprinted regions of the frame being recorded, kept between
  // frames so that recording allocates nothing per frame.
  std::vector<DiagnosticRegion> regions_;
};

}  // namespace velantric
