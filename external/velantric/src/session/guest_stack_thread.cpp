#include "session/guest_stack_thread.h"

#include <pthread.h>
#include <unistd.h>

#include <exception>

namespace velantric {

namespace {

struct ThreadCall {
  const std::function<void()>* body = nullptr;
  std::exception_ptr failure;
};

void* thread_entry(void* arg) {
  auto* call = static_cast<ThreadCall*>(arg);
  try {
    (*call->body)();
  } catch (...) {
    call->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t page_size = page > 0 ? static_cast<size_t>(page) : 4096;
  size_t size = stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN)
                    ? static_cast<size_t>(PTHREAD_STACK_MIN)
                    : stack_bytes;
  size = (size + page_size - 1) / page_size * page_size;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  ThreadCall call;
  call.body = &body;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, size) == 0 &&
                       pthread_create(&thread, &attr, thread_entry, &call) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  if (call.failure) std::rethrow_exception(call.failure);
  return true;
}

}  // namespace velantric
