// The co-op wait-loop predicates read the registers and work RAM and answer
// whether the CPU sits in the wait; they change nothing.
#include "runtime/coop_idle_loops.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../sched/sched_rig.h"

namespace {

// Each test builds one machine state per table row, from the processor mode, the registers and a
// few work-RAM values, then asks a wait-loop predicate for its answer. The helpers write straight
// into the bus's array, so no guest code runs. Rows that break a single condition of the waiting
// state show that this condition is checked.
class CoopIdle : public sched_test::MachineTest {
 protected:
  // The mask turns an address into an offset within the 32 KiB of IWRAM: 0x03006C08 becomes
  // 0x6C08. The copy does not wrap, so the whole value must fit below the end.
  void put32(uint32_t address, uint32_t v) { std::memcpy(&bus->iwram[address & 0x7FFF], &v, 4); }
  void put16(uint32_t address, uint16_t v) { std::memcpy(&bus->iwram[address & 0x7FFF], &v, 2); }
};

TEST_F(CoopIdle, VBlankWaitNeedsThumbTheLoopRegistersAndAClearFlag) {
  struct Case {
    const char* what;
    bool thumb;
    uint32_t r2, r3;
    uint16_t flag;
    bool idle;
  };
  // Flag 0x0002 still counts as clear and 0x0001 does not, so bit 0 decides.
  const Case cases[] = {
      {"waiting", true, 0x03001F10, 1, 0x0002, true},
      {"flag set", true, 0x03001F10, 1, 0x0001, false},
      {"arm state", false, 0x03001F10, 1, 0, false},
      {"other address", true, 0x03001F14, 1, 0, false},
      {"r3 not 1", true, 0x03001F10, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_cpu.cpsr = 0x1F | (c.thumb ? velantric::cpu::kFlagT : 0);
    g_cpu.R[2] = c.r2;
    g_cpu.R[3] = c.r3;
    put16(0x03001F10, c.flag);
    const ArmCpuState before = g_cpu;
    const uint64_t epoch = g_idle_disturb_epoch;
    EXPECT_EQ(waitVBlankSpins(), c.idle);
    EXPECT_EQ(std::memcmp(&before, &g_cpu, sizeof before), 0);
    EXPECT_EQ(g_idle_disturb_epoch, epoch);
  }
}

TEST_F(CoopIdle, MessageWaitNeedsStateTwoAndTimeLeft) {
  struct Case {
    const char* what;
    bool thumb;
    uint32_t r3, r7, r12;
    uint32_t state;
    uint32_t now, start;
    bool idle;
  };
  // The limit is 300 ticks: 1300 - 1000 still waits, 301 does not. With now 5 and start 10, a
  // plain unsigned difference would wrap to a huge number and look timed out. The state is bits 4
  // and 5, so 0xFFEF reads as 2.
  const Case cases[] = {
      {"waiting", true, 0x03006C08, 0x03006C08, 0x03006C0C, 0x20, 1300, 1000, true},
      {"timed out", true, 0x03006C08, 0x03006C08, 0x03006C0C, 0x20, 1301, 1000, false},
      {"clock behind start", true, 0x03006C08, 0x03006C08, 0x03006C0C, 0x20, 5, 10, true},
      {"state 1", true, 0x03006C08, 0x03006C08, 0x03006C0C, 0x10, 1000, 1000, false},
      {"state 3", true, 0x03006C08, 0x03006C08, 0x03006C0C, 0x30, 1000, 1000, false},
      {"other bits ignored", true, 0x03006C08, 0x03006C08, 0x03006C0C, 0xFFCF | 0x20, 1, 1, true},
      {"arm state", false, 0x03006C08, 0x03006C08, 0x03006C0C, 0x20, 1000, 1000, false},
      {"r7 differs", true, 0x03006C08, 0x03006C0C, 0x03006C0C, 0x20, 1000, 1000, false},
      {"r12 differs", true, 0x03006C08, 0x03006C08, 0x03006C08, 0x20, 1000, 1000, false},
  };
  // The clock is reached through this pointer, so it is set once and each row writes only the
  // time, at 0x0300501C.
  put32(0x030040B0, 0x03005000);  // the clock's owner; the clock sits at +0x1C
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_cpu.cpsr = 0x1F | (c.thumb ? velantric::cpu::kFlagT : 0);
    g_cpu.R[3] = c.r3;
    g_cpu.R[7] = c.r7;
    g_cpu.R[12] = c.r12;
    // The RAM addresses stay fixed even in rows with wrong registers, so those rows are refused
    // for the registers alone.
    put32(0x03006C08, c.state);
    put32(0x03005000 + 0x1C, c.now);
    put32(0x03006C0C, c.start);
    EXPECT_EQ(waitMessageSpins(), c.idle);
  }
}

}  // namespace
