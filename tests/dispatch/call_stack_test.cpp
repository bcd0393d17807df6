// The shadow call-return stack on its own: matching, cancelling, the floor,
// host-less entries and their eviction, and the overflow end.
#include "runtime/call_stack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/arm_cpu.h"
#include "runtime/dispatch.h"
#include "runtime/trace.h"

namespace {

// Drives the shadow stack of guest return addresses by hand, without running guest code. A test
// pushes entries or restores a saved set, asks for returns or cancels, then reads back the
// surviving entries and the host-less mark. This state lives in globals, so the fixture resets it
// before and after each test. The eviction counter is not reset, so the eviction test measures
// from its value just before the push.
class CallStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_cpu, 0, sizeof g_cpu);
    runtime_call_stack_restore(nullptr, 0);
    g_call_return_floor = 0;
    g_call_return_hostless = 0;
    g_dispatch_suspended = false;
    g_runtime_trace_enabled = 0;
  }
  void TearDown() override { SetUp(); }

  // Copies the stack oldest entry first, so the last element is the top.
  static std::vector<uint32_t> entries() {
    const uint32_t* data = runtime_call_stack_data();
    return std::vector<uint32_t>(data, data + runtime_call_stack_depth());
  }
};

TEST_F(CallStackTest, ReturnToAnOuterEntryDropsEverythingAboveIt) {
  runtime_call_push_return(0x08000105);  // bit 0 is dropped
  runtime_call_push_return(0x08000205);
  EXPECT_EQ(entries(), (std::vector<uint32_t>{0x08000104, 0x08000204}));

  // The match is at index 0, so both entries go and the depth falls from 2 straight to 0.
  EXPECT_EQ(runtime_call_should_return(0x08000105), 1);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  // The frame of the inner call then finds its entry gone and cancels nothing.
  runtime_call_cancel_return(0x08000204);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
}

TEST_F(CallStackTest, UnknownTargetLeavesTheStackAlone) {
  runtime_call_push_return(0x08000104);
  runtime_call_push_return(0x08000204);
  EXPECT_EQ(runtime_call_should_return(0x08000304), 0);
  EXPECT_EQ(entries(), (std::vector<uint32_t>{0x08000104, 0x08000204}));
  runtime_call_cancel_return(0x08000104);  // not the top entry
  EXPECT_EQ(runtime_call_stack_depth(), 2u);
  // Bit 0 is dropped here too, so 0x08000205 matches the top entry 0x08000204.
  runtime_call_cancel_return(0x08000205);
  EXPECT_EQ(entries(), (std::vector<uint32_t>{0x08000104}));
}

TEST_F(CallStackTest, FloorHidesTheInterruptedCodesEntries) {
  const uint32_t saved[] = {0x100, 0x200, 0x300, 0x400};
  runtime_call_stack_restore(saved, 4);
  // With the floor at 3 only index 3 (0x400) can match; 0x200 at index 1 is present but hidden.
  g_call_return_floor = 3;
  EXPECT_EQ(runtime_call_should_return(0x200), 0);
  EXPECT_EQ(runtime_call_stack_depth(), 4u);
  EXPECT_EQ(runtime_call_should_return(0x400), 1);
  EXPECT_EQ(runtime_call_stack_depth(), 3u);
  // At the floor nothing can be cancelled, even the entry just below it.
  runtime_call_cancel_return(0x300);
  EXPECT_EQ(runtime_call_stack_depth(), 3u);
  EXPECT_EQ(runtime_call_should_return(0x300), 0);
}

// A restore sets the mark to the restored depth, a push leaves it alone, and a removal that goes
// below it pulls it down to the new depth. Returning to 0x200 at index 1 leaves depth 1 and mark
// 1, so pushing and cancelling 0x500 above that changes nothing.
TEST_F(CallStackTest, HostlessMarkOnlyMovesDown) {
  const uint32_t saved[] = {0x100, 0x200, 0x300};
  EXPECT_EQ(runtime_call_stack_restore(saved, 3), 3u);
  EXPECT_EQ(g_call_return_hostless, 3u);
  runtime_call_push_return(0x400);
  EXPECT_EQ(g_call_return_hostless, 3u);
  EXPECT_EQ(runtime_call_should_return(0x200), 1);
  EXPECT_EQ(g_call_return_hostless, 1u);
  runtime_call_push_return(0x500);
  runtime_call_cancel_return(0x500);
  EXPECT_EQ(g_call_return_hostless, 1u);
  runtime_call_cancel_return(0x100);
  EXPECT_EQ(g_call_return_hostless, 0u);
}

TEST_F(CallStackTest, RestoreKeepsAtMostTheCapacity) {
  std::vector<uint32_t> many(2000);
  for (uint32_t i = 0; i < many.size(); ++i) many[i] = 0x08000000 + 4 * i;
  // The first 1024 values, the bottom of the saved stack, are kept; the other 976 are dropped.
  EXPECT_EQ(runtime_call_stack_restore(many.data(), 2000), 1024u);
  EXPECT_EQ(entries(), std::vector<uint32_t>(many.begin(), many.begin() + 1024));
  EXPECT_EQ(g_call_return_hostless, 1024u);
}

// A push onto a full stack makes room by dropping the oldest host-less entries above the floor.
// Floor 100 with 600 restored gives 501 / 2 = 250, so indices 100 to 349 go and the mark falls to
// 350. The + 1 lets a single host-less entry be evicted: 2 / 2 = 1, where 1 / 2 would free
// nothing.
TEST_F(CallStackTest, FullStackEvictsTheOlderHalfOfTheHostlessEntries) {
  struct Case {
    uint32_t floor;
    uint32_t restored;
    uint32_t evicted;
  };
  // (hostless - floor + 1) / 2 entries above the floor go.
  const Case cases[] = {{0, 600, 300}, {100, 600, 250}, {0, 1, 1}, {10, 11, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "floor=" << c.floor << " restored=" << c.restored);
    std::vector<uint32_t> saved(c.restored);
    for (uint32_t i = 0; i < c.restored; ++i) saved[i] = 0x02000000 + 4 * i;
    runtime_call_stack_restore(saved.data(), c.restored);
    g_call_return_floor = c.floor;
    std::vector<uint32_t> expected = saved;
    // Fills the stack to exactly 1024, so the next push is the one that has to evict.
    for (uint32_t i = c.restored; i < 1024; ++i) {
      runtime_call_push_return(0x08000000 + 4 * i);
      expected.push_back(0x08000000 + 4 * i);
    }
    const uint64_t evictions = g_runtime_call_return_evictions;
    testing::internal::CaptureStderr();
    runtime_call_push_return(0x08FFFFF1);
    const std::string err = testing::internal::GetCapturedStderr();

    expected.erase(expected.begin() + c.floor, expected.begin() + c.floor + c.evicted);
    expected.push_back(0x08FFFFF0);
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(g_call_return_hostless, c.restored - c.evicted);
    EXPECT_EQ(g_runtime_call_return_evictions, evictions + 1);
    const uint64_t n = evictions + 1;
    // Only eviction numbers that are powers of two are reported: for 4, 4 & 3 is 0 and a line is
    // expected; for 3, 3 & 2 is 2 and stderr must stay empty.
    const bool reported = (n & (n - 1)) == 0;
    const std::string line = "runtime_arm: evicted " + std::to_string(c.evicted) +
                             " host-less call-return entries at return_pc=0x08FFFFF0 (eviction #" +
                             std::to_string(n) + ")\n";
    EXPECT_EQ(err, reported ? line : "");
  }
}

TEST_F(CallStackTest, OverflowWithoutHostlessEntriesEndsTheProgram) {
  // Each death statement runs in a child process, so the parent's stack is still empty when the
  // second one starts.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        for (uint32_t i = 0; i < 1024; ++i) runtime_call_push_return(0x08000000 + 4 * i);
        runtime_call_push_return(0x08001235);
      },
      "runtime_arm: generated call-return stack overflow at return_pc=0x08001234\n"
      "runtime_trace: last 0 event\\(s\\)");
  // Host-less entries below the floor cannot be evicted either.
  EXPECT_DEATH(
      {
        std::vector<uint32_t> saved(512, 0x02000000);
        runtime_call_stack_restore(saved.data(), 512);
        g_call_return_floor = 512;
        for (uint32_t i = 512; i < 1024; ++i) runtime_call_push_return(0x08000000 + 4 * i);
        runtime_call_push_return(0x08001234);
      },
      "call-return stack overflow at return_pc=0x08001234");
}

// In each record pc is the given address without bit 0, and value is the depth after a push but
// before a removal. A failed match names the top entry as target: 0x999 gives pc 0x998 and target
// 0x200.
TEST_F(CallStackTest, EventsAreTracedWithTheirCodes) {
  runtime_trace_reset();
  g_runtime_trace_enabled = 1;
  runtime_call_push_return(0x100);    // push: 1
  runtime_call_push_return(0x200);    // push: 1
  runtime_call_push_return(0x300);    // push: 1
  runtime_call_should_return(0x300);  // top: 2
  runtime_call_should_return(0x999);  // no match: 3
  runtime_call_cancel_return(0x200);  // cancel: 4
  runtime_call_push_return(0x200);
  runtime_call_should_return(0x100);  // below the top: 5
  runtime_call_should_return(0x100);  // empty: 3 with 0xFFFFFFFF
  RuntimeTraceEntry r[16];
  const uint32_t n = runtime_trace_copy_recent(r, 16);
  g_runtime_trace_enabled = 0;
  ASSERT_EQ(n, 9u);
  struct Expect {
    uint32_t pc, target, value, aux;
  };
  const Expect expected[] = {
      {0x100, 0x100, 1, 1}, {0x200, 0x200, 2, 1}, {0x300, 0x300, 3, 1},
      {0x300, 0x300, 3, 2}, {0x998, 0x200, 2, 3}, {0x200, 0x200, 2, 4},
      {0x200, 0x200, 2, 1}, {0x100, 0x100, 2, 5}, {0x100, 0xFFFFFFFF, 0, 3},
  };
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].kind, 7u);
    EXPECT_EQ(r[i].pc, expected[i].pc);
    EXPECT_EQ(r[i].target, expected[i].target);
    EXPECT_EQ(r[i].value, expected[i].value);
    EXPECT_EQ(r[i].aux, expected[i].aux);
  }
}

}  // namespace
