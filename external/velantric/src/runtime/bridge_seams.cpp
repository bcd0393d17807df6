/*
 * Provides the storage of one C-linkage counter, starting at zero.
 */
#include "runtime/bridge_seams.h"

extern "C" {
uint32_t g_bridge_seam_standin_calls = 0;
}
