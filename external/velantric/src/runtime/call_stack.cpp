/*
 * Keeps guest return addresses in a fixed array with three marks: depth is the end, floor hides
 * the entries below it, and hostless ends the part without host frames. A push adds an entry, a
 * matched return cuts the stack back to its entry, and a cancel removes a matching top entry.
 * Pushes and lookups clear bit 0, so a Thumb return address compares equal with or without it.
 * When the array is full, a push evicts host-less entries or ends the program.
 */
#include "runtime/call_stack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/arm_cpu.h"
#include "runtime/dispatch.h"
#include "runtime/fatal_exit.h"
#include "runtime/trace.h"

using velantric::call_stack::kCapacity;

extern "C" {
uint32_t g_call_return_stack[1024];
uint32_t g_call_return_depth = 0;
uint32_t g_call_return_floor = 0;
uint32_t g_call_return_hostless = 0;
uint64_t g_runtime_call_return_evictions = 0;
}

namespace {

// Event codes carried in the aux field of "call" trace records.
enum CallEvent : uint32_t {
  kPush = 1,
  kReturnTop = 2,
  kNoMatch = 3,
  kCancel = 4,
  kReturnBelowTop = 5,
  kEvict = 6,
};

void trace_call(uint32_t pc, uint32_t target, uint32_t value, CallEvent event) {
  if (g_runtime_trace_enabled) runtime_trace_event(RUNTIME_TRACE_CALL, pc, target, value, event);
}

[[noreturn]] void overflow(uint32_t ret) {
  std::fprintf(stderr, "runtime_arm: generated call-return stack overflow at return_pc=0x%08X\n",
               ret);
  runtime_trace_dump_recent(96);
  velantric::runtime_fatal_exit(g_cpu.R[15]);
}

// Drops the older, larger half of the host-less entries above the floor to
// make room; only entries without a waiting host frame may be forgotten.
void evict(uint32_t ret) {
  const uint32_t floor = g_call_return_floor;
  // Rounding up drops at least one entry. With floor 0 and hostless and depth both 1024, n is 512:
  // entries 512 to 1023 move to 0 and both marks become 512.
  const uint32_t n = (g_call_return_hostless - floor + 1) / 2;
  // Entries with host frames move down too and keep their order; the ranges can overlap, hence
  // memmove.
  std::memmove(&g_call_return_stack[floor], &g_call_return_stack[floor + n],
               (g_call_return_depth - floor - n) * sizeof(uint32_t));
  g_call_return_depth -= n;
  g_call_return_hostless -= n;
  const uint64_t count = ++g_runtime_call_return_evictions;
  // True for counts 1, 2, 4, 8 and so on, which keeps repeated evictions from flooding the output.
  if ((count & (count - 1)) == 0) {
    std::fprintf(stderr,
                 "runtime_arm: evicted %u host-less call-return entries at return_pc=0x%08X "
                 "(eviction #%llu)\n",
                 n, ret, static_cast<unsigned long long>(count));
  }
  trace_call(ret, n, g_call_return_depth, kEvict);
}

}  // namespace

extern "C" {

void runtime_call_push_return(uint32_t return_pc) {
  const uint32_t ret = return_pc & ~1u;
  if (g_call_return_depth >= kCapacity) {
    // No host-less entry lies above the floor, so nothing may be dropped.
    if (g_call_return_hostless <= g_call_return_floor) overflow(ret);
    evict(ret);
    if (g_call_return_depth >= kCapacity) overflow(ret);
  }
  g_call_return_stack[g_call_return_depth++] = ret;
  trace_call(ret, ret, g_call_return_depth, kPush);
}

int runtime_call_should_return(uint32_t target) {
  const uint32_t t = target & ~1u;
  const uint32_t depth = g_call_return_depth;
  // Searches from the newest entry down, so the innermost of several equal addresses wins. A match
  // at index 2 with depth 5 sets the depth to 2, dropping the match and the two entries above it.
  for (uint32_t i = depth; i > g_call_return_floor; --i) {
    if (g_call_return_stack[i - 1] != t) continue;
    const uint32_t index = i - 1;
    trace_call(t, t, depth, index + 1 == depth ? kReturnTop : kReturnBelowTop);
    g_call_return_depth = index;
    // The host-less mark must not exceed the depth, or later pushes would be taken for entries
    // without a frame.
    if (g_call_return_hostless > index) g_call_return_hostless = index;
    return 1;
  }
  trace_call(t, depth > 0 ? g_call_return_stack[depth - 1] : 0xFFFFFFFFu, depth, kNoMatch);
  return 0;
}

void runtime_call_cancel_return(uint32_t return_pc) {
  if (velantric::runtime_dispatch_suspended()) return;  // R15 was reset to the suspension point
  const uint32_t ret = return_pc & ~1u;
  const uint32_t depth = g_call_return_depth;
  // If the address is not on top above the floor, the stack stays unchanged.
  if (depth > g_call_return_floor && g_call_return_stack[depth - 1] == ret) {
    trace_call(ret, ret, depth, kCancel);
    g_call_return_depth = depth - 1;
    if (g_call_return_hostless > g_call_return_depth) g_call_return_hostless = g_call_return_depth;
  }
}

uint32_t runtime_call_stack_depth(void) {
  return g_call_return_depth;
}
uint32_t runtime_call_stack_floor(void) {
  return g_call_return_floor;
}
const uint32_t* runtime_call_stack_data(void) {
  return g_call_return_stack;
}

uint32_t runtime_call_stack_restore(const uint32_t* entries, uint32_t count) {
  // Excess entries are cut from the end: a count of 1500 keeps the first 1024.
  const uint32_t depth = count < kCapacity ? count : kCapacity;
  if (depth > 0) std::memcpy(g_call_return_stack, entries, depth * sizeof(uint32_t));
  g_call_return_depth = depth;
  // No host frame waits for a restored entry, so all of them become evictable above the floor,
  // which this call leaves alone.
  g_call_return_hostless = depth;
  return depth;
}

}  // extern "C"
