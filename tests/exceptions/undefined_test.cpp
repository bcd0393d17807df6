// The undefined-instruction exception in interpreted code: Undefined mode,
// R14 and SPSR set, the run going on at the vector instead of ending the
// process.
#include "harness.h"
#include "runtime/interp_bridge.h"

namespace exfix {
namespace {

constexpr uint32_t kUndefinedVector = 0x00000004;
constexpr uint32_t kModeUndefined = 0x1B;
constexpr uint32_t kUndefinedBank = 5;
constexpr uint32_t kUndSp = 0x03007F80;

class UndefinedTest : public ExceptionTest {};

TEST_F(UndefinedTest, InterpretedUndefinedInstructionEntersTheGuestHandler) {
  struct Case {
    const char* name;
    bool thumb;
    uint32_t old_psr;
    uint32_t address;
    bool bridged;  // through the dispatch-miss bridge, else a forced step
  };
  const Case cases[] = {
      {"arm, forced step", false, 0x1F | kFlagN | kFlagF, 0x03000100, false},
      {"thumb, forced step", true, 0x10 | kFlagT | kFlagC, 0x03000200, false},
      {"arm, bridged miss", false, 0x1F | kFlagC, 0x03000300, true},
      {"thumb, bridged miss", true, 0x1F | kFlagT, 0x03000400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clean();
    g_cpu.banked_r13[kUndefinedBank] = kUndSp;
    if (c.thumb) {
      machine_.bus().write16(c.address, 0xB100);  // the unallocated miscellaneous space
    } else {
      machine_.bus().write32(c.address, 0xE7F000F0);  // the architecturally undefined space
    }
    g_cpu.cpsr = c.old_psr;
    g_cpu.R[13] = kUserSp;
    g_cpu.R[14] = 0x12345678;
    g_cpu.R[15] = c.address;
    if (c.bridged) {
      runtime_bridge_interpret(c.address, c.thumb, kUndefinedVector, 1);
    } else {
      runtime_force_interp_step();
    }
    EXPECT_EQ(g_cpu.R[15], kUndefinedVector);
    EXPECT_EQ(g_cpu.cpsr & 0x1F, kModeUndefined);
    EXPECT_EQ(g_cpu.cpsr & kFlagT, 0u);
    EXPECT_NE(g_cpu.cpsr & kFlagI, 0u);
    EXPECT_EQ(g_cpu.R[14], c.address + (c.thumb ? 2u : 4u));
    EXPECT_EQ(g_cpu.spsr[kUndefinedBank], c.old_psr);
    EXPECT_EQ(g_cpu.R[13], kUndSp);  // the mode's own stack
  }
}

}  // namespace
}  // namespace exfix
