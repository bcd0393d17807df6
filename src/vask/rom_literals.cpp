/*
 * Replaces a word read from the cartridge with a host RAM address when it is a known literal, an
 * address inside the item-type table or the start of an array that table names. The literals
 * depend on g_layout alone. The item tables redirect nothing until legacyItemTablesWrite has laid
 * out the copies, pointed the copied records at them and published the map with its bounds.
 * legacyItemTablesReset drops the redirects but leaves the copied bytes where they are.
 */
#include "rom_literals.h"

#include <map>

#include "host_ram_layout.h"
#include "runtime/memory_access.h"

namespace vask {

namespace {

// Literal words of the game's code that name a per-actor table: the ROM
// offset, the value the cartridge holds there and the layout field that
// replaces it.
struct Literal {
  uint32_t offset;
  uint32_t stored;
  uint32_t HostRamLayout::*field;
};
constexpr Literal kLiterals[] = {
    {0x0874, 0x030015E8, &HostRamLayout::listC},
    {0x096C, 0x030015E8, &HostRamLayout::listC},
    {0x17B0, 0x030015E8, &HostRamLayout::listC},
    {0x0968, 0x03002830, &HostRamLayout::renderQueue},
    {0x09DC, 0x03002830, &HostRamLayout::renderQueue},
    {0x2278, 0x03002830, &HostRamLayout::renderQueue},
    {0xE2A8, 0x03002830, &HostRamLayout::renderQueue},
    {0x2120, 0x03002430, &HostRamLayout::listA},
    {0xD0D0, 0x03002430, &HostRamLayout::listA},
    {0xD1BC, 0x03002430, &HostRamLayout::listA},
};
// Reads at or past this offset hold no literal of the table.
constexpr uint32_t kLiteralWindowEnd = 0xE2A9;

// The pointer fields of an item-type record: offset in the record and the
// size of one entry of the 192-entry array it names.
struct ItemField {
  uint32_t offset;
  uint32_t entryBytes;
};
constexpr ItemField kFields[] = {{0, 12}, {8, 12}, {12, 4}, {20, 12}, {24, 4}, {28, 28}, {32, 8}};
constexpr uint32_t kItemRecords = 15;
constexpr uint32_t kItemRecordBytes = 40;
constexpr uint32_t kCartEntries = 192;
constexpr uint32_t kHostEntries = 256;
constexpr uint32_t kReservedBytes = 4096;
// Room for the case where no two cells share an array: 4096 reserved, 600 rounded up to 608 for
// the table, and 15 records x 80 entry bytes x 256 entries = 307200, together 311904.
constexpr uint32_t kLegacyTablesBytes = 311904;

std::map<uint32_t, uint32_t> g_redirect;  // cartridge array start -> host copy
uint32_t g_infos = 0;
// Low above high stands for no tables; the few small values that still pass the range test then
// miss in the empty map.
uint32_t g_low = 1;
uint32_t g_high = 0;
bool g_reading = false;

constexpr uint32_t align16(uint32_t address) {
  return (address + 15u) & ~15u;
}

bool inCartridge(uint32_t address) {
  return address >= 0x08000000 && address <= 0x09FFFFFF;
}

void copyBytes(uint32_t from, uint32_t to, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) bus_write_u8(to + i, bus_read_u8(from + i));
}

void zeroBytes(uint32_t to, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) bus_write_u8(to + i, 0);
}

}  // namespace

int pcRomLiterals(uint32_t address, uint32_t value, uint32_t* out) {
  const uint32_t offset = address & 0x01FFFFFF;
  if (g_layout.poolsEnlarged && offset < kLiteralWindowEnd) {
    for (const Literal& literal : kLiterals) {
      // Inside the window the low 16 bits are the whole offset. The stored value must match too,
      // so a word that differs there is not replaced.
      if (literal.offset == (address & 0xFFFF) && literal.stored == value) {
        *out = g_layout.*literal.field;
        return 1;
      }
    }
  }
  return legacyItemTablesRedirect(value, out) ? 1 : 0;
}

uint32_t legacyItemTablesSize() {
  return kLegacyTablesBytes;
}

uint32_t legacyItemTablesInfos(uint32_t base) {
  return base + kReservedBytes;
}

bool legacyItemTablesPresent(uint32_t base) {
  // A zero first word means the memory no longer holds the copy, even if g_infos still matches.
  return g_infos == legacyItemTablesInfos(base) && bus_read_u32(g_infos) != 0;
}

void legacyItemTablesReset() {
  g_redirect.clear();
  g_infos = 0;
  g_low = 1;
  g_high = 0;
}

bool legacyItemTablesRedirect(uint32_t value, uint32_t* out) {
  // The table size is added because g_high is a start address, and the sum is 64-bit so that it
  // cannot wrap.
  if (g_reading || value < g_low || uint64_t{value} > uint64_t{g_high} + kItemTypeTableBytes) {
    return false;
  }
  // Addresses within the table keep their distance from its start: 0x08068F78, record 1, becomes
  // g_infos + 40. Arrays are matched by their start only.
  if (value >= kItemTypeTable && value < kItemTypeTable + kItemTypeTableBytes) {
    *out = value - kItemTypeTable + g_infos;
    return true;
  }
  const auto found = g_redirect.find(value);
  if (found == g_redirect.end()) return false;
  *out = found->second;
  return true;
}

void legacyItemTablesWrite(uint32_t base) {
  legacyItemTablesReset();
  // The cartridge is read as it is while the copies are made.
  g_reading = true;
  zeroBytes(base, kReservedBytes);
  g_infos = legacyItemTablesInfos(base);
  uint32_t next = align16(g_infos + kItemTypeTableBytes);
  for (uint32_t i = 0; i < kItemTypeTableBytes; i += 4) {
    bus_write_u32(g_infos + i, bus_read_u32(kItemTypeTable + i));
  }
  std::map<uint32_t, uint32_t> copies;
  for (uint32_t record = 0; record < kItemRecords; ++record) {
    for (const ItemField& field : kFields) {
      const uint32_t cell = g_infos + kItemRecordBytes * record + field.offset;
      const uint32_t pointer = bus_read_u32(cell);
      // Null and other pointers outside the cartridge stay in the copied record unchanged.
      if (!inCartridge(pointer)) continue;
      const auto known = copies.find(pointer);
      // Cells naming the same array must go on sharing one copy.
      if (known != copies.end()) {
        bus_write_u32(cell, known->second);
        continue;
      }
      copies[pointer] = next;
      // For 28-byte entries this copies 5376 bytes, clears the next 1792 and moves on by 7168.
      copyBytes(pointer, next, field.entryBytes * kCartEntries);
      zeroBytes(next + field.entryBytes * kCartEntries,
                field.entryBytes * (kHostEntries - kCartEntries));
      bus_write_u32(cell, next);
      next = align16(next + field.entryBytes * kHostEntries);
    }
  }
  g_reading = false;
  g_redirect = std::move(copies);
  // Added so that the bounds below take in the table itself.
  g_redirect[kItemTypeTable] = g_infos;
  g_low = g_redirect.begin()->first;
  g_high = g_redirect.rbegin()->first;
}

}  // namespace vask
