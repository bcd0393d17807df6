// The mod system's function-entry check as it stands in a program without
// the mod system: no hook is registered, so nothing is handled. (The
// self-heal overlay loader lives in selfheal/overlay_loader.cpp.)
#include "runtime/neighbour_services.h"

extern "C" {

// Weak, so a test program can stand in for the hook registry with its own.
__attribute__((weak)) int gba_mod_function_entry(uint32_t, int, ArmCpuState*) {
  return 0;
}

}  // extern "C"
