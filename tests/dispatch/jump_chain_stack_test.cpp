// A long chain of guest jumps runs in constant host stack: ten million
// dispatches on a 256 KiB thread stack, whatever the build type.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>

#include "fixture/fixture_set.h"
#include "runtime/arm_cpu.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"

extern "C" void gf_afunc_08000100();

namespace {

constexpr uint32_t kBaseReturn = 0x0800FFF0;
constexpr size_t kThreadStack = 256 * 1024;

struct ChainRun {
  uint32_t loops;
  bool enter_directly;  // call the first function by hand, outside any dispatch
};

void* run_chain_thread(void* arg) {
  const ChainRun& run = *static_cast<const ChainRun*>(arg);
  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.cpsr = 0x1F;
  fixture::reset();
  fixture::g_state.log_enabled = false;
  runtime_call_stack_restore(nullptr, 0);
  runtime_call_push_return(kBaseReturn);
  g_cpu.R[14] = kBaseReturn;
  // chain_a counts r0 down and jumps to chain_b through dispatch; chain_b
  // tail-calls chain_a directly. r0 = loops + 1 makes `loops` dispatches.
  g_cpu.R[0] = run.loops + 1;
  if (run.enter_directly) {
    gf_afunc_08000100();
  } else {
    runtime_dispatch(0x08000100);
  }
  return nullptr;
}

void run_on_small_stack(const ChainRun& run) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kThreadStack), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run_chain_thread, const_cast<ChainRun*>(&run)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

TEST(JumpChainStack, TenMillionDispatchesInConstantStack) {
  const ChainRun run{10'000'000, false};
  run_on_small_stack(run);
  EXPECT_EQ(g_cpu.R[1], 10'000'000u) << "every loop dispatched chain_b once";
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_EQ(g_cpu.R[15], kBaseReturn);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_EQ(fixture::g_state.chain_frame_low, fixture::g_state.chain_frame_high)
      << "chain_b ran at one host stack depth every time";
}

TEST(JumpChainStack, TailTransfersOutsideDispatchStartTheirOwnChain) {
  const ChainRun run{1'000'000, true};
  run_on_small_stack(run);
  EXPECT_EQ(g_cpu.R[1], 1'000'000u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);
  EXPECT_EQ(fixture::g_state.chain_frame_low, fixture::g_state.chain_frame_high);
}

}  // namespace
