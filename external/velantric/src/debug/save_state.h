// The "GBAS" save-state container: the whole machine (CPU registers and the
// shadow call-return stack, every memory and device, the session counters and
// mod data) in one self-describing byte container. The same bytes serve save
// slots, rewind, the suspend file, the load/dump options, the debug server's
// savestate commands and replay checkpoints.
//
// Layout (little-endian throughout):
//   0   "GBAS"
//   4   u32 version (2 written; 1 and 2 read)
//   8   40 bytes ROM SHA-1 text, zero-padded
//   48  u32 section count
//   52  sections back to back: u32 tag, u32 payload length, payload
//
// The container writes the CPU ("CPU0") and counter ("META") sections itself.
// The device sections ("BUS0", "IO_0", "AUD0", "SAV0", "PPU0") come from a
// table of handlers the session fills from its machine, and the mod section
// ("MODS") from the mod state registry. A load is validated completely before
// anything in the machine changes; every failure leaves the machine as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gba/snapshot.h"

namespace velantric::debug {

// Four ASCII characters, the first in the lowest byte.
constexpr uint32_t snapshot_tag(const char (&text)[5]) {
  return uint32_t{static_cast<uint8_t>(text[0])} | uint32_t{static_cast<uint8_t>(text[1])} << 8 |
         uint32_t{static_cast<uint8_t>(text[2])} << 16 |
         uint32_t{static_cast<uint8_t>(text[3])} << 24;
}

inline constexpr uint32_t kMagic = snapshot_tag("GBAS");
inline constexpr uint32_t kSnapshotVersion = 2;
inline constexpr size_t kSnapshotHeaderSize = 52;

inline constexpr uint32_t kTagCpu = snapshot_tag("CPU0");
inline constexpr uint32_t kTagBus = snapshot_tag("BUS0");
inline constexpr uint32_t kTagIo = snapshot_tag("IO_0");
inline constexpr uint32_t kTagAudio = snapshot_tag("AUD0");
inline constexpr uint32_t kTagSave = snapshot_tag("SAV0");
inline constexpr uint32_t kTagPpu = snapshot_tag("PPU0");
inline constexpr uint32_t kTagMeta = snapshot_tag("META");
inline constexpr uint32_t kTagMods = snapshot_tag("MODS");

// One machine component's section: how its payload is written and restored.
// A payload shorter than the device expects reads as zeros past its end. A
// device that rejects its payload as impossible sets the reader's `refused`
// and applies none of it; the load then fails with the section's name and the
// machine is put back as it was before the load.
struct SnapshotSection {
  uint32_t tag = 0;
  std::function<void(SnapshotWriter&)> serialize;
  std::function<void(SnapshotReader&)> deserialize;
};

// The machine as the container sees it. `devices` must hold one handler with
// both callbacks for each of "BUS0", "IO_0", "AUD0", "SAV0" and "PPU0" (in any
// order; they are written and restored in that order). The "IO_0" restore is
// expected to re-apply the bus wait-state tables after the registers, so they
// match the restored WAITCNT and memory control. The call-stack accessors reach
// the runtime's shadow call-return stack. snapshot_machine
// (debug/machine_snapshot.h) wires one for a gba::Machine.
struct SnapshotMachine {
  std::vector<SnapshotSection> devices;
  uint32_t (*call_stack_depth)() = nullptr;
  const uint32_t* (*call_stack_data)() = nullptr;
  uint32_t (*call_stack_restore)(const uint32_t* entries, uint32_t count) = nullptr;
  // Brings the devices up to the CPU's time before the parts are written, so
  // that no charged cycle is left out of the state (may be empty).
  std::function<void()> settle;
};

// What the container needs of the mod state registry. Its messages begin
// "mod state: " and are passed through unchanged.
class ModStateSection {
 public:
  virtual ~ModStateSection() = default;
  virtual bool has_providers() const = 0;
  // Writes the whole "MODS" payload.
  virtual bool serialize(SnapshotWriter& writer, std::string* error) const = 0;
  // Checks a payload without applying anything.
  virtual bool preflight(SnapshotReader& reader, std::string* error) const = 0;
  // Hands each provider its data.
  virtual bool restore(SnapshotReader& reader, std::string* error) const = 0;
};

// Filled by the caller for each call; nothing of it is kept.
struct SnapshotContext {
  const SnapshotMachine* machine = nullptr;  // required
  // Lower-case hexadecimal SHA-1 of the running cartridge image; null or empty
  // writes a zero field and skips the comparison on load.
  const char* rom_sha1 = nullptr;
  uint64_t* steps = nullptr;        // guest steps run; may be null
  uint64_t* cycles = nullptr;       // CPU cycles run; may be null
  uint64_t* frames = nullptr;       // frame counter; may be null
  ModStateSection* mods = nullptr;  // may be null
};

// Builds a version-2 container and, on success, replaces the contents of *out.
bool save_state_bytes(std::vector<uint8_t>* out, const SnapshotContext& ctx, std::string* error);
// save_state_bytes, then writes a unique temporary beside `path` and moves it
// over `path` (write_file_replacing: a non-regular target is refused).
bool save_state(const char* path, const SnapshotContext& ctx, std::string* error);
// Validates a container completely, then restores it into the machine. Every
// section must hold exactly what its part reads, with possible values; a
// state that fails anywhere is refused whole, the message naming the section
// ("snapshot: SAV0 section cannot be applied ..."), and the machine is left
// as it was.
bool load_state_bytes(const uint8_t* data, uint64_t size, const SnapshotContext& ctx,
                      std::string* error);
// The largest state file read: the machine's memories, the largest host RAM
// the bus allows and room for the mod section.
inline constexpr uint64_t kMaxStateFileBytes = 512ull << 20;

// Reads the file and calls load_state_bytes. Only a regular file is opened
// (a FIFO or device is refused without blocking), its magic is checked before
// the rest is read, and a file above kMaxStateFileBytes is refused unread.
bool load_state(const char* path, const SnapshotContext& ctx, std::string* error);

}  // namespace velantric::debug
