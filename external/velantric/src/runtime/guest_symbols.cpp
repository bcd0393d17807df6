#include "runtime/guest_symbols.h"

#include <algorithm>

namespace {

struct SymbolTable {
  const GbaSymbol* rows = nullptr;
  uint32_t count = 0;
};

SymbolTable g_cart_code;
SymbolTable g_bios_code;
SymbolTable g_cart_data;

// The last row whose address is at or below addr, or null.
const GbaSymbol* candidate(const SymbolTable& table, uint32_t addr) {
  if (table.rows == nullptr || table.count == 0) return nullptr;
  const GbaSymbol* end = table.rows + table.count;
  const GbaSymbol* above = std::upper_bound(
      table.rows, end, addr, [](uint32_t a, const GbaSymbol& row) { return a < row.address; });
  return above == table.rows ? nullptr : above - 1;
}

}  // namespace

extern "C" {

void gba_symbol_register_cart(const GbaSymbol* rows, uint32_t count) {
  g_cart_code = {rows, count};
}

void gba_symbol_register_bios(const GbaSymbol* rows, uint32_t count) {
  g_bios_code = {rows, count};
}

void gba_data_symbol_register_cart(const GbaSymbol* rows, uint32_t count) {
  g_cart_data = {rows, count};
}

const char* gba_symbol_lookup(uint32_t addr, uint32_t* offset_out) {
  if (offset_out != nullptr) *offset_out = 0;
  if (addr <= 0x3FFF) {
    if (const GbaSymbol* row = candidate(g_bios_code, addr)) {
      if (offset_out != nullptr) *offset_out = addr - row->address;
      if (row->name != nullptr) return row->name;
    }
  }
  const GbaSymbol* row = candidate(g_cart_code, addr);
  if (row == nullptr) return nullptr;
  if (offset_out != nullptr) *offset_out = addr - row->address;
  return row->name;
}

const char* gba_data_symbol_lookup(uint32_t addr, uint32_t* offset_out) {
  if (offset_out != nullptr) *offset_out = 0;
  const GbaSymbol* row = candidate(g_cart_data, addr);
  if (row == nullptr) return nullptr;
  const uint64_t extent = row->size != 0 ? row->size : 32;
  if (uint64_t{addr} >= uint64_t{row->address} + extent) return nullptr;
  if (offset_out != nullptr) *offset_out = addr - row->address;
  return row->name;
}

}  // extern "C"
