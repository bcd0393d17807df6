// Holds a windowed session's presentation to the console's frame rate.
//
// The session creates one pacer when the window opens and calls
// wait_for_next_frame before every present, on the guest thread (which is
// also the thread that presents). The wait sleeps on an absolute monotonic
// timer and falls back to relative sleeps when that fails; it never spins. Lost frames are never caught up: more than one
// period late, or overslept by more than 1.5 ms, the next deadline is
// re-based on now.
//
// The clock is injectable so the pacing rules can be tested without waiting.
#pragma once

#include <cstdint>

namespace velantric {

class PacerClock {
 public:
  virtual ~PacerClock() = default;
  virtual int64_t now_ns() = 0;
  // Sleeps until the absolute time; false when the timer cannot be used.
  virtual bool sleep_until(int64_t deadline_ns) = 0;
  virtual void sleep_for(int64_t ns) = 0;
};

// The monotonic clock of the process.
PacerClock& steady_pacer_clock();

// 16,777,216 / 280,896: the console's frame rate.
inline constexpr double kConsoleFps = 16777216.0 / 280896.0;

class FramePacer {
 public:
  explicit FramePacer(double fps, PacerClock* clock = nullptr);

  // Waits for the deadline (nothing when unpaced) and returns the next one.
  int64_t wait_for_next_frame();
  // After a pause: the next deadline is one period from now.
  void reset();

  int64_t period_ns() const { return period_; }
  int64_t deadline_ns() const { return deadline_; }
  bool unpaced = false;

 private:
  PacerClock& clock_;
  int64_t period_;
  int64_t deadline_;
};

// The frame period in nanoseconds: 16,742,706 when fps <= 0, else 1e9 / fps
// rounded.
int64_t frame_period_ns(double fps);

}  // namespace velantric
