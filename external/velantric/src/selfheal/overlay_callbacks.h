// The table through which self-heal modules reach the runtime.
//
// A self-heal module (one dynamic library per healed guest function) never
// links against the program; the loader hands it one GbaOverlayCallbacks,
// filled here with the addresses of the live runtime globals and functions,
// and the module's header maps every runtime name onto it. The layout is
// the module header's own (runtime/overlay_runtime_arm.h), read here over
// the runtime's real ArmCpuState and RuntimeWaitTable, so both sides are
// held to the same words.
#pragma once

#include <cstdint>

#include "gba/wait_states.h"
#include "runtime/arm_cpu.h"

#define OVERLAY_RUNTIME_HOST_SIDE 1
#include "runtime/overlay_runtime_arm.h"

namespace velantric {

// Version of the table; every module's overlay_abi must answer it.
inline constexpr uint32_t kOverlayAbiVersion = OVERLAY_ABI_VERSION;

// Fills every slot. The loader calls it once, before the first module is
// loaded; the table holds no state of its own and never changes afterwards.
void fill_overlay_callbacks(GbaOverlayCallbacks& table);

}  // namespace velantric

extern "C" {
// The yield check as the table's should_yield slot gives it: 0 or 1.
int ovl_should_yield(void);
// The unimplemented-operation slot: "undefined" enters the guest's
// undefined-instruction exception (runtime_undefined_enter); any other
// operation ends the process as runtime_unimplemented_op does.
void ovl_unimplemented_op(const char* what, uint32_t pc);
}
