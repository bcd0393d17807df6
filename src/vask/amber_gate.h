// The earlier game's cartridge and save, and the data block imported from them. Not part of the
// game yet: every entry point does nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vask {

// Looks for the earlier game's cartridge and save before the session starts.
void amberGateFind(const std::vector<std::string>& args);
// Bytes of the imported data block; 0 when there is none.
uint32_t amberGateBlockSize();
// Whether the block is already written at `base`.
bool amberGatePresent(uint32_t base);
// Writes the block at `base` through the guest bus.
void amberGateWrite(uint32_t base);

}  // namespace vask
