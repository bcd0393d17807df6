// How the runtime ends the process when a host-side invariant breaks while
// guest code runs (an operation neither the translation nor the interpreter
// can execute, the call-return stack or the interrupt nesting out of
// bounds). Such a fault cannot be recovered: the guest step that hit it is
// half done. But the player's save must not be lost with it, so a session
// registers its normal shutdown here; the runtime prints its message naming
// the guest address, runs that shutdown once (the save and the reports are
// written) and exits with status 1. Without a registered shutdown (tools and
// unit tests) the process aborts, as it always did.
#pragma once

#include <cstdint>

namespace velantric {

// The session's shutdown for a fault at guest address pc; null removes it.
using RuntimeFatalShutdown = void (*)(void* context, uint32_t pc);
void runtime_set_fatal_shutdown(RuntimeFatalShutdown shutdown, void* context);

// Ends the process after a host-side fault at guest address pc, once the
// caller printed what broke: the registered shutdown, then exit status 1;
// abort() without one, or when the shutdown itself faults.
[[noreturn]] void runtime_fatal_exit(uint32_t pc);

}  // namespace velantric
