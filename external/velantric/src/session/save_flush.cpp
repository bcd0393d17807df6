/*
 * Decides when changed save memory goes to disk, and writes it while keeping a copy of an older,
 * larger save. save_flush_policy looks at the dirty flag and the write counter, and runs its write
 * callback once the memory has settled or has waited too long. write_save_file clears the dirty
 * flag only on success, so after a failure the memory still counts as changed and the policy keeps
 * tracking it.
 */
#include "session/save_flush.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "debug/file_replace.h"
#include "gba/gba_save.h"

namespace velantric {

SaveFlushState save_flush_start(uint64_t frame, uint64_t generation) {
  SaveFlushState state;
  state.first_change = frame;
  state.last_change = frame;
  state.seen_generation = generation;
  return state;
}

int save_flush_policy(SaveFlushState& state, uint64_t frame, bool dirty, uint64_t generation,
                      const std::function<int()>& write) {
  if (!dirty) {
    // Drops the timing, so the next change starts a fresh period instead of inheriting old frame
    // numbers.
    state.tracking = false;
    return kSaveNothingToWrite;
  }
  if (!state.tracking) {
    state.tracking = true;
    state.first_change = frame;
    state.last_change = frame;
  }
  bool due = false;
  // A change restarts the quiet period, so only the 600-frame cap can make a write due here:
  // memory written at every frame from 100 on is saved at frame 700.
  if (generation != state.seen_generation) {
    state.seen_generation = generation;
    state.last_change = frame;
    due = frame - state.first_change >= kSaveMaxDelayFrames;
  } else {
    // With one change at frame 100 and none after it, the write falls due at frame 160.
    due = frame - state.last_change >= kSaveQuietFrames ||
          frame - state.first_change >= kSaveMaxDelayFrames;
  }
  if (!due) return kSaveNothingToWrite;
  const int result = write ? write() : kSaveNothingToWrite;
  // The timing restarts whatever the outcome, so a failing disk is retried
  // at the pace of the quiet period instead of at every frame.
  state.first_change = frame;
  state.last_change = frame;
  return result;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      if (error)
        *error = "could not create save directory " + parent.string() + ": " + ec.message();
      return false;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (error) *error = "could not open save file for write " + path;
    return false;
  }
  if (!bytes.empty()) {
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out now, so that a full disk shows in the stream state before success
    // is reported.
    out.flush();
    if (!out) {
      if (error) *error = "could not write save file " + path;
      return false;
    }
  }
  return true;
}

int write_save_file(gba::GbaSave& save, const std::string& path, bool quiet) {
  const bool configured = save.sram_enabled || save.flash_enabled || save.eeprom_enabled;
  if (!configured || path.empty() || !save.dirty) return kSaveNothingToWrite;
  const std::vector<uint8_t> bytes = save.sram_enabled    ? save.sram_bytes()
                                     : save.flash_enabled ? save.flash_bytes()
                                                          : save.eeprom_bytes();

  std::error_code ec;
  const uintmax_t current = std::filesystem::file_size(path, ec);
  // A missing file sets ec and skips the backup. A 131072-byte file about to become 65536 bytes is
  // copied first, and the save is abandoned if that copy fails.
  if (!ec && bytes.size() < current) {
    const std::string backup = path + ".prev-size.bak";
    std::error_code exists_ec;
    // An existing backup is kept, so a later shrinking save does not overwrite the first one.
    if (!std::filesystem::exists(backup, exists_ec)) {
      std::error_code copy_ec;
      std::filesystem::copy_file(path, backup, copy_ec);
      if (copy_ec) {
        std::fprintf(stderr,
                     "[velantric:runtime] save not written: could not back up %s before shrinking "
                     "it (%s)\n",
                     path.c_str(), copy_ec.message().c_str());
        return kSaveWriteFailed;
      }
    }
  }

  std::string error;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code dir_ec;
    std::filesystem::create_directories(parent, dir_ec);
    if (dir_ec) {
      std::fprintf(stderr, "[velantric:runtime] could not create save directory %s: %s\n",
                   parent.string().c_str(), dir_ec.message().c_str());
      return kSaveWriteFailed;
    }
  }
  const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!debug::write_file_replacing(path, contents, &error)) {
    std::fprintf(stderr, "[velantric:runtime] save %s\n", error.c_str());
    return kSaveWriteFailed;
  }
  // Cleared last: each failure return above leaves the flag set, so the data still counts as
  // unsaved.
  save.dirty = false;
  if (!quiet) {
    std::printf("save_flushed path=\"%s\" size=%zu\n", path.c_str(), bytes.size());
    std::fflush(stdout);
  }
  return kSaveWritten;
}

}  // namespace velantric
