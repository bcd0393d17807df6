// Inert stand-in for the work-RAM template code guards until that unit exists.
#include "runtime/sched_seams.h"

extern "C" {

void runtime_bind_native_ram_guard_views(const uint8_t* /*ewram*/, const uint8_t* /*iwram*/) {}

}  // extern "C"
