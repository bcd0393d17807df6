/*
 * Brings the runtime back in step after a machine state is loaded, derives state and suspend file
 * paths from the ROM path, and keeps rewind points in memory. A file load restores the snapshot
 * first and runs the follow-up steps only if that succeeded. Rewinding takes a point from target,
 * and rewound_to then trims the history to it.
 */
#include "session/session_states.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "debug/file_replace.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "mods/gba_mod.h"
#include "runtime/call_stack.h"
#include "runtime/scheduler.h"
#include "runtime/session_timing.h"
#include "runtime/trace.h"

namespace velantric {

void after_state_load(gba::GbaBus& bus, gba::GbaPpu& ppu, const debug::SnapshotContext& ctx,
                      bool reset_mod_audio) {
  if (reset_mod_audio) gba_mod_audio_on_savestate_load();
  // Joins the two restored register bytes, low byte first: 0xFF and 0x03 give 0x03FF.
  bus.io.set_keyinput(static_cast<uint16_t>(bus.io.regs[0x130] | bus.io.regs[0x131] << 8));
  if (ctx.frames != nullptr) *ctx.frames = ppu.frame_counter;
  g_runtime_cycles = 0;
  restart_device_plan(&bus, &ppu);
  runtime_fp_reset();
  // The frame-start hook hands this count to the widescreen callback, so a changed value marks a
  // replaced state.
  ++g_runtime_state_epoch;
}

bool load_state_file(const std::string& path, gba::GbaBus& bus, gba::GbaPpu& ppu,
                     const debug::SnapshotContext& ctx, std::string* error) {
  if (!debug::load_state(path.c_str(), ctx, error)) return false;
  after_state_load(bus, ppu, ctx, true);
  return true;
}

namespace {

std::string with_extension(const std::string& rom_path, const std::string& extension) {
  std::filesystem::path p(rom_path);
  // Only the last extension is swapped: "game.v1.gba" with ".state3" becomes "game.v1.state3".
  p.replace_extension(extension);
  return p.string();
}

}  // namespace

std::string slot_state_path(const std::string& rom_path, const std::string& state_dir, int slot) {
  const std::string name = "state" + std::to_string(slot);
  if (!state_dir.empty()) return (std::filesystem::path(state_dir) / name).string();
  return with_extension(rom_path, "." + name);
}

std::string suspend_state_path(const std::string& rom_path) {
  return with_extension(rom_path, ".suspend.state");
}

std::string suspend_marker_path(const std::string& rom_path) {
  return with_extension(rom_path, ".suspend.pending");
}

bool write_suspend_marker(const std::string& path, uint64_t frame) {
  std::string error;
  return debug::write_file_replacing(path, std::to_string(frame) + "\n", &error);
}

void remove_suspend_marker(const std::string& path) {
  // The error code overload keeps a failed removal from throwing.
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

RewindHistory::RewindHistory(size_t capacity, int interval, uint64_t first_capture)
    : capacity_(capacity),
      interval_(interval > 0 ? static_cast<uint64_t>(interval) : 1),
      next_capture_(first_capture) {}

void RewindHistory::capture(uint64_t frame, const debug::SnapshotContext& ctx) {
  if (capacity_ == 0 || frame < next_capture_) return;
  std::vector<uint8_t> bytes;
  std::string error;
  if (debug::save_state_bytes(&bytes, ctx, &error)) {
    points_.push_back(Point{frame, std::move(bytes)});
    while (points_.size() > capacity_) points_.pop_front();
  } else {
    std::fprintf(stderr, "[velantric:runtime] rewind capture failed: %s\n", error.c_str());
  }
  // Also moves on after a failed save, so the next try waits a full interval.
  next_capture_ = frame + interval_;
}

const RewindHistory::Point* RewindHistory::target(uint64_t frame) const {
  // Clamps at 0, since the unsigned subtraction would wrap in the first frames.
  const uint64_t want = frame < kRewindStepFrames ? 0 : frame - kRewindStepFrames;
  for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
    if (it->frame <= want) return &*it;
  }
  return nullptr;
}

// Drops the points newer than the restored one, which keeps frames ascending for target's backward
// search. A null point empties the history.
void RewindHistory::rewound_to(const Point* point, uint64_t frame) {
  while (!points_.empty() && &points_.back() != point) points_.pop_back();
  next_capture_ = frame + interval_;
}

void RewindHistory::clear(uint64_t frame) {
  points_.clear();
  next_capture_ = frame;
}

}  // namespace velantric
