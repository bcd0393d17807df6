// SIGINT and SIGTERM during a session: the first asks for the normal
// shutdown, a second ends the process at once.
#include "host/stop_signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

namespace {

TEST(StopSignals, FirstSignalOnlyRequestsTheStop) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    velantric::install_stop_signals();
    EXPECT_FALSE(velantric::stop_requested());
    std::raise(sig);
    EXPECT_TRUE(velantric::stop_requested());  // and the process is still here
    velantric::remove_stop_signals();
  }
  // A new session starts without the old request.
  velantric::install_stop_signals();
  EXPECT_FALSE(velantric::stop_requested());
  velantric::remove_stop_signals();
}

TEST(StopSignalsDeathTest, SecondSignalEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int sig : {SIGINT, SIGTERM}) {
    EXPECT_EXIT(
        {
          velantric::install_stop_signals();
          std::raise(sig);
          std::raise(sig);
          _exit(0);
        },
        ::testing::KilledBySignal(sig), "");
  }
}

}  // namespace
