// Translated code of a guest loop whose every iteration jumps from one
// translated function to another (once through dispatch, once directly) runs
// in constant host stack: ten million iterations on a 256 KiB thread stack,
// with every function entered at the same host stack depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "runtime/arm_cpu.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/guest_thread.h"

namespace {

constexpr uint32_t kBaseReturn = 0x0800FFF0;
constexpr uint32_t kLoopHead = 0x08000100;
constexpr uint32_t kOtherHalf = 0x08000200;
constexpr size_t kThreadStack = 256 * 1024;

// Host stack depths at which each loop half was entered (each function has
// its own frame size, so depths are compared per function).
struct EntryDepths {
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  uint64_t entries = 0;
};
EntryDepths g_depths[2];  // loop head, other half

void note_entry(uint32_t entry) {
  if (entry != kLoopHead && entry != kOtherHalf) return;
  EntryDepths& d = g_depths[entry == kLoopHead ? 0 : 1];
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here < d.low) d.low = here;
  if (here > d.high) d.high = here;
  ++d.entries;
}

TEST(TranslatedJumpLoop, TenMillionJumpsInConstantHostStack) {
  constexpr uint32_t kIterations = 10'000'000;
  g_depths[0] = g_depths[1] = {};
  bool ran = velantric::run_with_stack(kThreadStack, [] {
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = 0x1F;
    g_cpu.R[0] = kIterations + 1;  // the loop head runs once more to leave
    g_cpu.R[2] = kOtherHalf;
    g_cpu.R[14] = kBaseReturn;
    runtime_call_stack_restore(nullptr, 0);
    runtime_call_push_return(kBaseReturn);
    g_runtime_fn_entry_hook = note_entry;
    runtime_dispatch(kLoopHead);
    g_runtime_fn_entry_hook = nullptr;
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(g_cpu.R[1], kIterations) << "the other half ran once per iteration";
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_EQ(g_cpu.R[15], kBaseReturn);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  for (const EntryDepths& d : g_depths) {
    EXPECT_GE(d.entries, uint64_t{kIterations});
    EXPECT_EQ(d.low, d.high) << "a translated function was entered at host stack depths "
                             << (d.high - d.low) << " bytes apart";
  }
}

}  // namespace
