// Writing the cartridge's save memory to the save file.
//
// Games write save memory a byte or a word at a time, so the session waits
// until the memory has been quiet for 60 frames before writing, but never
// lets a change stay unwritten for more than 600 frames. The file is always
// replaced through a complete temporary file, and a save that would shrink
// the file first keeps the larger version once under "<save>.prev-size.bak".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gba {
class GbaSave;
}

namespace velantric {

// Frames of quiet after the last change before a write.
inline constexpr uint64_t kSaveQuietFrames = 60;
// Frames a change may stay unwritten at most.
inline constexpr uint64_t kSaveMaxDelayFrames = 600;

// Timing of the change not yet written.
struct SaveFlushState {
  bool tracking = false;
  uint64_t first_change = 0;
  uint64_t last_change = 0;
  uint64_t seen_generation = 0;
};

// Results of the save writer.
enum SaveWriteResult : int {
  kSaveNothingToWrite = 0,
  kSaveWritten = 1,
  kSaveWriteFailed = 2,
};

// The state at start-up (after the save file was loaded, so loading is not a
// change).
SaveFlushState save_flush_start(uint64_t frame, uint64_t generation);

// One look at save memory at frame `frame`: `dirty` and `generation` are the
// memory's dirty flag and write counter. Calls `write` when a write is due and
// returns its result; kSaveNothingToWrite when nothing was due.
int save_flush_policy(SaveFlushState& state, uint64_t frame, bool dirty, uint64_t generation,
                      const std::function<int()>& write);

// Creates the parent folders, then writes `bytes` to `path` (truncating).
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Writes the configured save memory to `path` when it is dirty; clears the
// dirty flag after a successful write. Prints the outcome ("save_flushed",
// unless quiet) or the failure on standard error.
int write_save_file(gba::GbaSave& save, const std::string& path, bool quiet);

}  // namespace velantric
