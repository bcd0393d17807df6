// Inert stand-ins for the runtime services declared in sched_seams.h that no
// unit provides yet.
#include "runtime/sched_seams.h"

extern "C" {

void runtime_bind_native_ram_guard_views(const uint8_t* /*ewram*/, const uint8_t* /*iwram*/) {}

uint64_t g_vcount_spin_progress = 0;

}  // extern "C"

namespace velantric {

bool g_session_execution = false;
bool g_local_chunk = false;

void start_sampler() {}
void dump_hang_state(const char* /*reason*/) {}

}  // namespace velantric
