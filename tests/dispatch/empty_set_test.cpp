// A program linked with the empty generated set: no table rows, no symbols,
// so every address falls through to the miss path and nothing runs natively.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/arm_cpu.h"
#include "runtime/dispatch.h"
#include "runtime/guest_symbols.h"

namespace {

TEST(EmptyGeneratedSet, HasNoTranslatedCode) {
  EXPECT_EQ(kDispatchTableLen, 0u);
  EXPECT_EQ(kBiosDispatchTableLen, 0u);
  EXPECT_EQ(kGbaSymbolMapLen, 0u);
  for (uint32_t addr : {0x00000000u, 0x00000008u, 0x03000000u, 0x08000000u, 0x09FFFFFEu}) {
    EXPECT_EQ(runtime_has_static_entry(addr, 0), 0) << std::hex << addr;
    EXPECT_EQ(runtime_has_static_entry(addr, 1), 0) << std::hex << addr;
    EXPECT_EQ(gba_symbol_lookup(addr, nullptr), nullptr);
  }
}

TEST(EmptyGeneratedSet, DispatchRunsNothing) {
  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.cpsr = 0x1F;
  g_cpu.R[15] = 0x08000000;
  g_runtime_resume_pc = 0;
  // Every address is a miss, which the interpreter bridge takes; without a
  // machine it stops the program.
  EXPECT_DEATH(runtime_dispatch(0x08000000),
               "bridge interpret for pc=0x08000000 with no active bus");
  EXPECT_DEATH(runtime_dispatch_with_exchange(0x08000001),
               "bridge interpret for pc=0x08000000 with no active bus");
  EXPECT_EQ(g_cpu.R[15], 0x08000000u);
  EXPECT_EQ(g_runtime_resume_pc, 0u);
}

}  // namespace
