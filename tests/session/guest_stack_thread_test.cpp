/*
 * Checks that a body handed to run_on_thread_with_stack runs on a different thread with at least
 * the requested stack, and has finished by the time the call returns, since the tests read its
 * results through captured references straight afterwards.
 */
#include "session/guest_stack_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace {

size_t current_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(GuestStackThread, BodyRunsOnAnotherThreadWithTheRequestedStack) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id runner;
  size_t stack = 0;
  ASSERT_TRUE(velantric::run_on_thread_with_stack(velantric::kGuestThreadStackBytes, [&] {
    runner = std::this_thread::get_id();
    stack = current_stack_size();
  }));
  EXPECT_NE(runner, caller);
  // At least, not equal: the system may round a stack size up, and a failed query leaves 0, which
  // fails here.
  EXPECT_GE(stack, velantric::kGuestThreadStackBytes);
}

TEST(GuestStackThread, TinyRequestsAreRaisedToThePlatformMinimum) {
  bool ran = false;
  EXPECT_TRUE(velantric::run_on_thread_with_stack(1, [&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(GuestStackThread, ExceptionsReachTheCaller) {
  EXPECT_THROW(velantric::run_on_thread_with_stack(
                   1 << 20, [] { throw std::runtime_error("guest failed"); }),
               std::runtime_error);
}

}  // namespace
