// Save states of a session: the machine as the save-state container sees
// it, the steps after every successful load, the slot and suspend file
// names, and the rewind history.
//
// All state files are the "GBAS" container (debug/save_state.h); this file
// only names them, calls save and load, and does the session's own steps
// around a load (the key word, the frame counter, the runtime's timing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "debug/save_state.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace velantric {

// After a successful load: with `reset_mod_audio` (every load but a rewind
// step) stops mod sound; re-applies the restored key word; points the
// context's frame counter at the picture unit's frame count; restarts the
// runtime's cycle count, its device plan (nothing pending, the event budget
// from the loaded devices) and fingerprints and moves the state epoch on.
void after_state_load(gba::GbaBus& bus, gba::GbaPpu& ppu, const debug::SnapshotContext& ctx,
                      bool reset_mod_audio);

// load_state, then after_state_load with mod audio reset. `ctx.frames`
// must point at the picture unit's frame count.
bool load_state_file(const std::string& path, gba::GbaBus& bus, gba::GbaPpu& ppu,
                     const debug::SnapshotContext& ctx, std::string* error);

// Slot N: "state<N>" inside `state_dir` when that is set, else the
// cartridge path with its extension replaced by ".state<N>".
std::string slot_state_path(const std::string& rom_path, const std::string& state_dir, int slot);
// The cartridge path with its extension replaced by ".suspend.state".
std::string suspend_state_path(const std::string& rom_path);
// The cartridge path with its extension replaced by ".suspend.pending".
std::string suspend_marker_path(const std::string& rom_path);
// Writes the marker (the frame count and a newline) through a temporary
// file; false when it could not be written.
bool write_suspend_marker(const std::string& path, uint64_t frame);
// Deletes the marker, ignoring any error.
void remove_suspend_marker(const std::string& path);

// Counts occurrences of one failure and says when to report it: at the 1st,
// 2nd, 4th, 8th ... occurrence, so a failure repeating every frame stays
// visible without flooding standard error.
class OccurrenceReport {
 public:
  bool next() {
    ++count_;
    return (count_ & (count_ - 1)) == 0;
  }
  uint64_t count() const { return count_; }

 private:
  uint64_t count_ = 0;
};

// The rewind history: whole in-memory states taken every `interval` frames,
// oldest first, at most `capacity` of them (0 = rewind off).
class RewindHistory {
 public:
  struct Point {
    uint64_t frame = 0;
    std::vector<uint8_t> state;
  };

  // `interval` 0 counts as 1. `first_capture` is the frame count when the
  // window opens.
  RewindHistory(size_t capacity, int interval, uint64_t first_capture);

  // Takes a point at frame `frame` when one is due (and the history is on).
  // Prints "rewind capture failed" when the state cannot be built.
  void capture(uint64_t frame, const debug::SnapshotContext& ctx);

  // The newest point at least 60 frames before `frame` (at frame 0 for the
  // first second), or null.
  const Point* target(uint64_t frame) const;
  // Drops every point newer than `point` (which stays the newest) and
  // schedules the next capture one interval after `frame`.
  void rewound_to(const Point* point, uint64_t frame);
  // A slot load: frees every point and captures again at once.
  void clear(uint64_t frame);

  size_t size() const { return points_.size(); }
  size_t capacity() const { return capacity_; }
  uint64_t next_capture_frame() const { return next_capture_; }
  const std::deque<Point>& points() const { return points_; }

 private:
  size_t capacity_;
  uint64_t interval_;
  uint64_t next_capture_;
  std::deque<Point> points_;
};

// Frames a rewind step goes back.
inline constexpr uint64_t kRewindStepFrames = 60;

}  // namespace velantric
