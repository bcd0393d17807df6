/*
 * Spaces frames by keeping one absolute deadline and moving it a period at a time. Advancing from
 * the old deadline rather than from the wake-up time keeps small sleep errors from adding up;
 * larger delays restart the schedule from now.
 */
#include "session/frame_pacer.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace velantric {

namespace {

constexpr int64_t kConsolePeriodNs = 16742706;
constexpr int64_t kOversleepRebaseNs = 1500000;

class SteadyPacerClock final : public PacerClock {
 public:
  int64_t now_ns() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // std::chrono::steady_clock is CLOCK_MONOTONIC here, so its time points are
  // the timer's absolute times.
  bool sleep_until(int64_t deadline_ns) override {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
    int rc;
    do {
      rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    } while (rc == EINTR);
    return rc == 0;
  }
  void sleep_for(int64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
};

}  // namespace

PacerClock& steady_pacer_clock() {
  static SteadyPacerClock clock;
  return clock;
}

int64_t frame_period_ns(double fps) {
  // Written as a negated comparison so that NaN also gets the console period.
  if (!(fps > 0.0)) return kConsolePeriodNs;
  return static_cast<int64_t>(1e9 / fps + 0.5);
}

FramePacer::FramePacer(double fps, PacerClock* clock)
    : clock_(clock != nullptr ? *clock : steady_pacer_clock()),
      period_(frame_period_ns(fps)),
      deadline_(clock_.now_ns() + period_) {}

int64_t FramePacer::wait_for_next_frame() {
  int64_t now = clock_.now_ns();
  if (unpaced) {
    // Keeps the deadline current, so that pacing switched on later does not start with a stale
    // one.
    deadline_ = now;
    return deadline_;
  }
  // More than a full period late: returns without sleeping and drops the missed frames.
  if (deadline_ + period_ < now) {
    deadline_ = now + period_;
    return deadline_;
  }
  if (now < deadline_ && !clock_.sleep_until(deadline_)) {
    // Without the timer: relative sleeps up to the deadline (never a spin).
    for (now = clock_.now_ns(); now < deadline_; now = clock_.now_ns()) {
      clock_.sleep_for(deadline_ - now);
    }
  }
  now = clock_.now_ns();
  // Waking 1 ms late keeps the old schedule; waking 2 ms late exceeds the 1.5 ms limit and starts
  // a new one.
  deadline_ = now - deadline_ > kOversleepRebaseNs ? now + period_ : deadline_ + period_;
  return deadline_;
}

void FramePacer::reset() {
  deadline_ = clock_.now_ns() + period_;
}

}  // namespace velantric
