// The frame pacer's rules on a fake clock: waiting, re-basing after a late
// call or an oversleep, and the unpaced mode.
#include "session/frame_pacer.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1000000;

// Time stands still here unless a test sets `now` or the pacer sleeps, so every wait is exact and
// repeatable.
class FakeClock final : public velantric::PacerClock {
 public:
  int64_t now_ns() override { return now; }
  bool sleep_until(int64_t deadline) override {
    ++sleeps;
    // Reports failure without moving `now`, yet the attempt is already counted: a pacer that falls
    // back to `sleep_for` adds two to `sleeps`.
    if (!timer_works) return false;
    now = deadline + oversleep;
    return true;
  }
  void sleep_for(int64_t ns) override {
    ++sleeps;
    now += ns;
  }
  int64_t now = 1000 * kMs;
  int64_t oversleep = 0;
  bool timer_works = true;
  int sleeps = 0;
};

// A rate of zero or below yields the console period; otherwise it is a billion nanoseconds over
// the rate, so 50 gives 20000000.
TEST(FramePacer, PeriodComesFromTheFrameRate) {
  EXPECT_EQ(velantric::frame_period_ns(0), 16742706);
  EXPECT_EQ(velantric::frame_period_ns(-5), 16742706);
  EXPECT_EQ(velantric::frame_period_ns(velantric::kConsoleFps), 16742706);
  EXPECT_EQ(velantric::frame_period_ns(50), 20000000);
}

TEST(FramePacer, LateCallsReturnAtOnceAndRebase) {
  struct Case {
    const char* what;
    int64_t late_ns;
    bool rebased;
  };
  const Case cases[] = {
      {"40 ms late: more than a period", 40 * kMs, true},
      {"2 ms late: past the oversleep margin", 2 * kMs, true},
      {"1 ms late: keeps the cadence", 1 * kMs, false},
  };
  for (const Case& c : cases) {
    // A fresh clock and pacer per case keep one case's sleeps and moved deadline out of the next.
    FakeClock clock;
    velantric::FramePacer pacer(velantric::kConsoleFps, &clock);
    const int64_t due = pacer.deadline_ns();
    clock.now = due + c.late_ns;
    const int64_t next = pacer.wait_for_next_frame();
    EXPECT_EQ(clock.sleeps, 0) << c.what;
    EXPECT_EQ(clock.now, due + c.late_ns) << c.what;
    // Re-basing counts the period from now and drops the lost time. At 1 ms late the next deadline
    // still counts from `due`, so the following wait is 1 ms shorter and the average rate holds.
    EXPECT_EQ(next, c.rebased ? clock.now + pacer.period_ns() : due + pacer.period_ns()) << c.what;
  }
}

TEST(FramePacer, EarlyCallsSleepToTheDeadline) {
  FakeClock clock;
  velantric::FramePacer pacer(velantric::kConsoleFps, &clock);
  const int64_t due = pacer.deadline_ns();
  EXPECT_EQ(pacer.wait_for_next_frame(), due + pacer.period_ns());
  EXPECT_EQ(clock.now, due);
  EXPECT_EQ(clock.sleeps, 1);
  // Without a working timer: a relative sleep instead.
  clock.timer_works = false;
  const int64_t due2 = pacer.deadline_ns();
  pacer.wait_for_next_frame();
  EXPECT_GE(clock.now, due2);
  // One sleep from the first wait, then a failed `sleep_until` and its `sleep_for` fallback: 1 + 2
  // = 3.
  EXPECT_EQ(clock.sleeps, 3);
  // An oversleep of more than 1.5 ms re-bases on now.
  clock.timer_works = true;
  clock.oversleep = 2 * kMs;
  // The sleep ends 2 ms past the deadline, so the returned deadline counts from that later time.
  const int64_t next = pacer.wait_for_next_frame();
  EXPECT_EQ(next, clock.now + pacer.period_ns());
}

TEST(FramePacer, UnpacedAndResetNeverWait) {
  FakeClock clock;
  velantric::FramePacer pacer(velantric::kConsoleFps, &clock);
  pacer.unpaced = true;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pacer.wait_for_next_frame(), clock.now);
  EXPECT_EQ(clock.sleeps, 0);
  // Moves time on after the last unpaced call, so only a deadline recomputed by `reset` can match.
  clock.now += 5 * kMs;
  pacer.reset();
  EXPECT_EQ(pacer.deadline_ns(), clock.now + pacer.period_ns());
}

}  // namespace
