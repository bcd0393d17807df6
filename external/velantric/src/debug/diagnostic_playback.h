// The open state of a diagnostic replay being played back: the recorded
// session's prefix, the open segment and checkpoint files and what was read
// from them since the last frame. Shared by the two halves of
// DiagnosticReplay (recording and playback).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/diagnostic_replay.h"

namespace velantric {

// Prints "[velantric:diagnostics] <text>" and a line feed on standard error.
void diagnostics_message(const std::string& text);

struct DiagnosticReplay::Playback {
  std::string prefix;
  std::uint32_t segment = 0;
  FILE* segment_file = nullptr;
  FILE* state_file = nullptr;
  bool first_checkpoint_required = true;
  bool resync = true;
  bool checkpoint_pending = false;
  char checkpoint_tag = 'C';
  std::vector<std::uint8_t> checkpoint;
  std::uint32_t last_checkpoint_segment = 0;
  std::uint64_t last_checkpoint_frame = 0;
  std::string timing;
  std::string natives;
  bool full_set = false;
  bool additions = false;
  bool frame_open = false;
  bool cut = false;  // the last line read ended the file without its line end

  ~Playback() { close(); }

  void close() {
    if (segment_file != nullptr) std::fclose(segment_file);
    if (state_file != nullptr) std::fclose(state_file);
    segment_file = nullptr;
    state_file = nullptr;
  }

  // One line without its line end; false at the end of the segment (an
  // empty line reads the same).
  bool next_line(std::string& line) {
    line.clear();
    cut = false;
    if (segment_file == nullptr) return false;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, segment_file) != nullptr) {
      line += chunk;
      if (!line.empty() && line.back() == '\n') break;
    }
    cut = !line.empty() && line.back() != '\n';
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return !line.empty();
  }

  bool read_error() const { return segment_file != nullptr && std::ferror(segment_file); }
};

}  // namespace velantric
