#include "host/stop_signals.h"

#include <csignal>

namespace velantric {

namespace {

volatile std::sig_atomic_t s_stop_requested = 0;
struct sigaction s_previous_int {};
struct sigaction s_previous_term {};
bool s_installed = false;

// Only async-signal-safe work: set the flag, or on the second signal fall
// back to the default action and deliver the signal again.
extern "C" void on_stop_signal(int sig) {
  if (s_stop_requested != 0) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  s_stop_requested = 1;
}

}  // namespace

void install_stop_signals() {
  s_stop_requested = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &s_previous_int);
  sigaction(SIGTERM, &action, &s_previous_term);
  s_installed = true;
}

void remove_stop_signals() {
  if (!s_installed) return;
  sigaction(SIGINT, &s_previous_int, nullptr);
  sigaction(SIGTERM, &s_previous_term, nullptr);
  s_installed = false;
}

bool stop_requested() { return s_stop_requested != 0; }

}  // namespace velantric
