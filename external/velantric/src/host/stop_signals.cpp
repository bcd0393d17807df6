#include "host/stop_signals.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace velantric {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

volatile std::sig_atomic_t s_stop_requested = 0;
struct sigaction s_previous[kSignalCount] = {};
bool s_installed = false;
int s_wake_fd = -1;  // eventfd, made once and kept for the process

// Only async-signal-safe work: set the flag and wake the descriptor, or on
// the second signal fall back to the default action and deliver the signal
// again.
extern "C" void on_stop_signal(int sig) {
  if (s_stop_requested != 0) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  s_stop_requested = 1;
  if (s_wake_fd >= 0) {
    const int saved = errno;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s_wake_fd, &one, sizeof one);
    errno = saved;
  }
}

}  // namespace

void install_stop_signals() {
  if (s_wake_fd < 0) s_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s_wake_fd >= 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(s_wake_fd, &count, sizeof count);
  }
  s_stop_requested = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &s_previous[i]);
  s_installed = true;
}

void remove_stop_signals() {
  if (!s_installed) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &s_previous[i], nullptr);
  s_installed = false;
}

bool stop_requested() { return s_stop_requested != 0; }

int stop_signal_descriptor() { return s_wake_fd; }

}  // namespace velantric
