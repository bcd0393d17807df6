// Runs a function on a thread of its own with a stack of a chosen size and
// waits for it. The guest runs this way: translated code nests host calls as
// deep as the guest's own calls go and presents frames from inside them, so
// it needs far more stack than the main thread is given.
#pragma once

#include <cstddef>
#include <functional>

namespace velantric {

inline constexpr size_t kGuestThreadStackBytes = size_t{64} << 20;

// False when the thread could not be created (the body did not run). An
// exception thrown by the body is passed on to the caller.
bool run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body);

// A thread with a stack of a chosen size that runs beside its creator until
// joined (the destructor joins). The body must not throw.
class StackThread {
 public:
  StackThread() = default;
  ~StackThread() { join(); }
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;

  // False when the thread could not be created (the body will not run).
  bool start(size_t stack_bytes, std::function<void()> body);
  bool joinable() const { return started_; }
  void join();

 private:
  std::function<void()> body_;
  unsigned long thread_ = 0;  // pthread_t
  bool started_ = false;
};

}  // namespace velantric
