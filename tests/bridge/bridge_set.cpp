#include "bridge_set.h"

#include "runtime/arm_cpu.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"
#include "runtime/guest_symbols.h"
#include "runtime/interp_bridge.h"

namespace bridge_set {

uint32_t g_covered_hits = 0;
uint32_t g_expected_idle = 0;
bool g_idle_reached = false;

namespace {

// A covered function that only counts its calls; R15 stays where dispatch
// found it.
void covered_fn() {
  ++g_covered_hits;
}

// The one-instruction idle loop a test cartridge ends in: nothing more to run.
void idle_fn() {
  if (g_cpu.R[15] == g_expected_idle) {
    g_idle_reached = true;
    return;
  }
  runtime_bridge_interpret(g_cpu.R[15], (g_cpu.cpsr & velantric::cpu::kFlagT) != 0, 0, 0);
}

}  // namespace
}  // namespace bridge_set

extern "C" {

extern const DispatchEntry kBiosDispatchTable[1] = {};
extern const uint32_t kBiosDispatchTableLen = 0;

// Sorted by pc. The idle loops: fuzzarm (all five), jsmolka nes, memory,
// thumb and arm.
extern const DispatchEntry kDispatchTable[] = {
    {0x080000F0, 0, 0, bridge_set::idle_fn},
    {0x0800035C, 0, 0, bridge_set::idle_fn},
    {0x080004C8, 0, 0, bridge_set::idle_fn},
    {0x08000AAC, 0, 0, bridge_set::idle_fn},
    {0x08001EC4, 0, 0, bridge_set::idle_fn},
    {bridge_set::kCoveredArm, 0, 0, bridge_set::covered_fn},
    {bridge_set::kCoveredThumb, 1, 0, bridge_set::covered_fn},
};
extern const uint32_t kDispatchTableLen = sizeof kDispatchTable / sizeof(DispatchEntry);

extern const GbaSymbol kGbaSymbolMap[] = {
    {bridge_set::kNamedStart, bridge_set::kNamedSize, "named_fn"},
};
extern const uint32_t kGbaSymbolMapLen = 1;

}  // extern "C"

namespace {

const bool g_registered = [] {
  runtime_register_native_ram_templates(nullptr, 0, nullptr, 0);
  gba_symbol_register_cart(kGbaSymbolMap, kGbaSymbolMapLen);
  return true;
}();

}  // namespace
