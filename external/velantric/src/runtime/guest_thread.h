// Threads with a stack of a chosen size, for running guest code whose host
// stack depth follows the guest's own calls, and the stack bounds of the
// calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velantric {

struct StackBounds {
  uintptr_t low = 0;   // lowest usable address
  uintptr_t high = 0;  // one past the highest address
};

// The calling thread's stack; false when the platform cannot tell.
bool current_thread_stack_bounds(StackBounds* out);

// Runs `body` on a new thread with a stack of `stack_bytes` (rounded up to
// the platform's minimum and page size) and waits for it. An exception thrown
// by `body` is rethrown here. False when the thread could not be created.
bool run_with_stack(size_t stack_bytes, const std::function<void()>& body);

}  // namespace velantric
