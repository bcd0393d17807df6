// The generated set of a program without translated code: every table is
// empty, so each guest address goes to the self-heal overlays and the
// interpreter. The BIOS table is in bios_tables.cpp, so that a program can
// carry a translated BIOS without a translated cartridge and the reverse.
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"
#include "runtime/guest_symbols.h"

extern "C" {
extern const DispatchEntry kDispatchTable[1] = {};
extern const uint32_t kDispatchTableLen = 0;
extern const GbaSymbol kGbaSymbolMap[1] = {};
extern const uint32_t kGbaSymbolMapLen = 0;
}

namespace {

const bool g_registered = [] {
  runtime_register_native_ram_templates(nullptr, 0, nullptr, 0);
  gba_symbol_register_cart(kGbaSymbolMap, kGbaSymbolMapLen);
  return true;
}();

}  // namespace
