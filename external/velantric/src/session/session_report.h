// What a session tells about itself on the way out: the final status lines,
// the session diagnostics JSON, the per-frame timing phases as CSV and the
// exit-report files asked for through the environment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "session/run_options.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace velantric {

// The bounded-run line of a run with a frame limit.
struct BoundedRunReport {
  bool windowed = false;
  uint64_t start_frame = 0;
  uint64_t end_frame = 0;
  uint64_t presented = 0;
  uint32_t view_width = 240;
  bool uncapped = false;
  double seconds = 0.0;
};
std::string format_bounded_run(const BoundedRunReport& report);

// "final_pc=..." and "pal_nonzero=..." (with the mapper line when active).
struct FinalStatus {
  uint32_t pc = 0;
  uint64_t unmapped = 0;
  uint64_t io_unhandled = 0;
  uint64_t steps = 0;
  uint64_t cycles = 0;
  uint32_t vcount = 0;
  uint64_t ppu_frames = 0;
  int32_t frames_presented = 0;
  size_t palette_nonzero = 0;
  size_t vram_nonzero = 0;
  size_t oam_nonzero = 0;
  bool mapper_active = false;
  uint32_t mapper_maps = 0;
  uint32_t mapper_highest_end = 0;
};
FinalStatus collect_final_status(const gba::GbaBus& bus, const gba::GbaPpu& ppu, uint64_t steps,
                                 uint64_t cycles, int32_t presented);
std::string format_final_status(const FinalStatus& status);

// The cartridge's game code reduced to letters and digits, or "unknown".
std::string report_name_for_game_code(const std::string& game_code);

// Writes diagnostics/session-<time>-<frame>-<reason>.json when the game offers
// a diagnostics writer or a touch handler and VELANTRIC_SESSION_DIAGNOSTICS is
// on; keeps the 8 newest files. `folder` is where the files go.
void write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame,
                               const std::string& folder = "diagnostics");

// A ring of per-frame timing phases, active only when given a file name.
class FramePhaseRing {
 public:
  static constexpr size_t kCapacity = 16384;
  struct Entry {
    uint64_t frame = 0;
    uint32_t guest_us = 0, render_us = 0, present_us = 0, audio_us = 0, pump_us = 0, pacer_us = 0,
             compile_us = 0, interval_us = 0;
  };

  explicit FramePhaseRing(std::string path = {});
  bool active() const { return !path_.empty(); }
  // Steady-clock nanosecond time points of one presented frame.
  void record(uint64_t frame, int64_t t_start, int64_t t_render_end, int64_t t_audio_start,
              int64_t t_pump_start, int64_t t_after_pump, int64_t t_end, int64_t pacer_wait_ns,
              uint64_t compile_ns_total = 0);
  // Writes the CSV (the newest min(count, capacity) entries, oldest first).
  void dump() const;
  uint64_t count() const { return count_; }

 private:
  std::string path_;
  std::vector<Entry> entries_;
  uint64_t count_ = 0;
  int64_t prev_end_ = 0;
  int64_t prev_audio_start_ = 0;
  uint64_t prev_compile_ns_ = 0;
};

// Writes IWRAM to `path` and prints its status line (or the failure).
void dump_iwram(const gba::GbaBus& bus, const std::string& path);

}  // namespace velantric
