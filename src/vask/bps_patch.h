// Applies a patch in the BPS format ("BPS1", variable-length numbers, the
// four actions SourceRead, TargetRead, SourceCopy and TargetCopy, and a
// footer of three CRC-32 values) to a cartridge image in memory. The base
// program makes the expanded edition's image with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vask {

// Largest image a patch may make.
inline constexpr uint64_t kBpsMaxTarget = 0x4000000;

// The format's writers, for whoever makes patches: a variable-length
// number, and a little-endian 32-bit word (the footer's CRC-32 values).
void bpsPutNumber(std::vector<uint8_t>& out, uint64_t value);
void bpsPutLe32(std::vector<uint8_t>& out, uint32_t value);

// True with `target` holding the patched image; false with `*error` (when
// not null) naming the problem. `target` may hold partial output after a
// failure.
bool bpsApply(const std::vector<uint8_t>& source, const std::vector<uint8_t>& patch,
              std::vector<uint8_t>& target, std::string* error);

}  // namespace vask
