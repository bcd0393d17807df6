// Names of guest functions and data objects, so diagnostics can print a guest
// address as name plus offset. The tables are constant generated data handed
// over once at program start.
#pragma once

#include <cstdint>

// One symbol row; every table is sorted by `address`, strictly ascending.
struct GbaSymbol {
  uint32_t address;  // first guest address (bit 0 clear for code)
  uint32_t size;     // length in bytes, 0 when not known
  const char* name;  // NUL-terminated, or null
};

extern "C" {

// The generated map of translated functions, registered at program start.
extern const GbaSymbol kGbaSymbolMap[];
extern const uint32_t kGbaSymbolMapLen;

// Each call replaces the table; the rows must stay valid for the rest of the
// program.
void gba_symbol_register_cart(const GbaSymbol* rows, uint32_t count);
void gba_symbol_register_bios(const GbaSymbol* rows, uint32_t count);
void gba_data_symbol_register_cart(const GbaSymbol* rows, uint32_t count);

// Name of the code symbol containing addr, or null. offset_out (may be null)
// is 0 unless a symbol is found, then addr minus the symbol's address.
const char* gba_symbol_lookup(uint32_t addr, uint32_t* offset_out);

// Name of the data symbol containing addr (a size of 0 covers 32 bytes), or null.
const char* gba_data_symbol_lookup(uint32_t addr, uint32_t* offset_out);

}  // extern "C"
