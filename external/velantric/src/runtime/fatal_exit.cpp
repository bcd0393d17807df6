#include "runtime/fatal_exit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace velantric {
namespace {

struct Registered {
  RuntimeFatalShutdown shutdown = nullptr;
  void* context = nullptr;
};
Registered g_registered;
// Set by the first fault: a fault inside the shutdown it runs aborts.
std::atomic<bool> g_ending{false};

}  // namespace

void runtime_set_fatal_shutdown(RuntimeFatalShutdown shutdown, void* context) {
  g_registered = Registered{shutdown, context};
}

void runtime_fatal_exit(uint32_t pc) {
  std::fflush(stderr);
  const Registered r = g_registered;
  if (r.shutdown == nullptr || g_ending.exchange(true)) std::abort();
  g_registered = Registered{};
  r.shutdown(r.context, pc);
  std::fflush(nullptr);
  // Not exit(): other threads and the unwound guest step still hold state
  // that static destructors would tear down under them.
  std::_Exit(1);
}

}  // namespace velantric
