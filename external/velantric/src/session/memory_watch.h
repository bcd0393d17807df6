// Developer aids that watch or patch guest memory: the write trace of
// chosen memory areas (VELANTRIC_WRAM_TRACE, JSON lines of every byte that
// changed between two frames), cheats written into work RAM at every frame
// start (VELANTRIC_CHEATS) and the dump of captured I/O register writes at
// the end of a session (VELANTRIC_MMIO_DUMP).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gba {
class GbaBus;
struct WorkRamCodeMarks;
}

namespace velantric {

// One watched area: the live bytes and their copy from the last comparison.
struct TraceRegion {
  uint32_t base = 0;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  std::vector<uint8_t> shadow;
};

// Bound of VELANTRIC_WRAM_TRACE_LO/HI: decimal, 0x hexadecimal or leading-0
// octal; a value above 32 bits saturates to 0xFFFFFFFF; `fallback` when
// the text gives no number.
uint32_t parse_trace_bound(const char* text, uint32_t fallback);

class MemoryTrace {
 public:
  MemoryTrace() = default;
  ~MemoryTrace();
  MemoryTrace(const MemoryTrace&) = delete;
  MemoryTrace& operator=(const MemoryTrace&) = delete;

  // Opens `path` (truncating; a failed open traces nothing) and watches the
  // areas of `bus` that overlap [lo, hi].
  void start(const std::string& path, uint32_t lo, uint32_t hi, gba::GbaBus& bus);
  // One comparison: writes a line for every changed byte inside [lo, hi]
  // (nothing at the first comparison, which only fills the copies).
  void frame();

  bool active() const { return file_ != nullptr; }
  const std::vector<TraceRegion>& regions() const { return regions_; }

 private:
  std::FILE* file_ = nullptr;
  uint32_t lo_ = 0;
  uint32_t hi_ = 0xFFFFFFFF;
  bool primed_ = false;
  uint64_t trace_frame_ = 0;
  std::vector<TraceRegion> regions_;
};

// One cheat: `size` bytes of `value`, least significant first, at `target`
// (the guest address `address` of the machine whose code marks are `marks`).
struct Cheat {
  uint8_t* target = nullptr;
  uint32_t size = 0;
  uint32_t value = 0;
  uint32_t address = 0;
  gba::WorkRamCodeMarks* marks = nullptr;
};

// Parses "<hex address>:<bits>:<hex value>;..." into cheats on `bus`'s work
// RAM, printing on standard error why each refused part is ignored and the
// count of valid cheats.
std::vector<Cheat> parse_cheats(const std::string& text, gba::GbaBus& bus);
// Writes every cheat's value (the frame-start step).
void apply_cheats(const std::vector<Cheat>& cheats);

// Writes the captured I/O writes as CSV to `path`; false (and nothing
// printed) when the file cannot be opened.
bool write_mmio_dump(const std::string& path);

}  // namespace velantric
