#include "runtime/guest_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <exception>

namespace velantric {

bool current_thread_stack_bounds(StackBounds* out) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* address = nullptr;
  size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &address, &size) == 0 && address && size;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  out->low = reinterpret_cast<uintptr_t>(address);
  out->high = out->low + size;
  return true;
}

namespace {

struct ThreadStart {
  const std::function<void()>* body;
  std::exception_ptr error;
};

void* thread_main(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  try {
    (*start->body)();
  } catch (...) {
    start->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool run_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  const long page_size = sysconf(_SC_PAGESIZE);
  const size_t page = page_size > 0 ? static_cast<size_t>(page_size) : 4096;
  size_t size =
      stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : stack_bytes;
  size = (size + page - 1) / page * page;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  ThreadStart start{&body, nullptr};
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attr, size) == 0 &&
                       pthread_create(&thread, &attr, thread_main, &start) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return false;
  pthread_join(thread, nullptr);
  if (start.error) std::rethrow_exception(start.error);
  return true;
}

}  // namespace velantric
