// Cartridge reads the game layer answers with other values, so that the
// game's own code finds tables the game layer moved to host RAM without the
// cartridge image changing.
//
// Two kinds: literal-pool words that hold the addresses of the three
// per-actor tables (redirected while the actor pools are enlarged), and the
// legacy item tables: copies in host RAM of the item-type table and of the
// 192-entry arrays it points at, each extended to 256 entries, redirected by
// value. `pcRomLiterals` is the machine's 32-bit cartridge read override.
#pragma once

#include <cstdint>

namespace vask {

// The item-type table in the cartridge: 15 records of 40 bytes.
inline constexpr uint32_t kItemTypeTable = 0x08068F50;
inline constexpr uint32_t kItemTypeTableBytes = 600;

int pcRomLiterals(uint32_t address, uint32_t value, uint32_t* out);

// Bytes the legacy item tables take in host RAM.
uint32_t legacyItemTablesSize();
// Builds the tables at `base` through the guest bus and the redirect map.
void legacyItemTablesWrite(uint32_t base);
bool legacyItemTablesPresent(uint32_t base);
// Guest address of the copied item-type table.
uint32_t legacyItemTablesInfos(uint32_t base);
bool legacyItemTablesRedirect(uint32_t value, uint32_t* out);
void legacyItemTablesReset();

}  // namespace vask
