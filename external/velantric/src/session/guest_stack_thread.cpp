/*
 * Creates POSIX threads with a chosen stack size, in a blocking form that waits for the body and a
 * member form that is joined later. Both share one creation helper and hand the body over by
 * pointer, so the body must stay in place until the join.
 */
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

// An exception leaving a thread's entry function would end the process, so it is stored for the
// waiting thread to rethrow.
void* thread_entry(void* arg) {
  auto* call = static_cast<ThreadCall*>(arg);
  try {
    (*call->body)();
  } catch (...) {
    call->failure = std::current_exception();
  }
  return nullptr;
}

// Starts `entry(arg)` on a new thread whose stack holds at least
// `stack_bytes` (rounded up to whole pages, never below the system minimum).
bool start_with_stack(size_t stack_bytes, void* (*entry)(void*), void* arg, pthread_t* thread) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t page_size = page > 0 ? static_cast<size_t>(page) : 4096;
  size_t size = stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN)
                    ? static_cast<size_t>(PTHREAD_STACK_MIN)
                    : stack_bytes;
  // With 4096-byte pages, a request of 100000 bytes becomes 25 pages, 102400 bytes.
  size = (size + page_size - 1) / page_size * page_size;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool started =
      pthread_attr_setstacksize(&attr, size) == 0 && pthread_create(thread, &attr, entry, arg) == 0;
  // The attributes matter during creation only; destroying them does not affect the running
  // thread.
  pthread_attr_destroy(&attr);
  return started;
}

void* stack_thread_entry(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  ThreadCall call;
  call.body = &body;
  pthread_t thread;
  if (!start_with_stack(stack_bytes, thread_entry, &call, &thread)) return false;
  // The call record lives on this stack frame, so the join must come before any return or rethrow.
  pthread_join(thread, nullptr);
  if (call.failure) std::rethrow_exception(call.failure);
  return true;
}

bool StackThread::start(size_t stack_bytes, std::function<void()> body) {
  if (started_) return false;
  // Moved into the member before creation, because the new thread reads it from there.
  body_ = std::move(body);
  pthread_t thread;
  if (!start_with_stack(stack_bytes, stack_thread_entry, &body_, &thread)) return false;
  static_assert(sizeof(pthread_t) <= sizeof thread_, "pthread_t fits the handle");
  thread_ = static_cast<unsigned long>(thread);
  started_ = true;
  return true;
}

void StackThread::join() {
  // Makes repeated joins harmless, including the destructor's after an explicit one.
  if (!started_) return;
  pthread_join(static_cast<pthread_t>(thread_), nullptr);
  started_ = false;
}

}  // namespace velantric
