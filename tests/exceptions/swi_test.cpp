// Software interrupts: Supervisor entry, charges, the high-level services
// taking or declining a call, and the round trip through the BIOS.
#include <algorithm>
#include <string>

#include "harness.h"

namespace exfix {
namespace {

// Checks software interrupts by calling runtime_swi directly or by running guest wrappers, and
// comparing registers, logged steps and cycle charges. A call is offered first to g_bios_hle_hook,
// if one is set; when the hook returns 0, or there is none, the CPU enters Supervisor mode at
// vector 8 and the fixture BIOS returns from there. The wait tables are indexed by the top address
// byte, and SetUp fills in values that make the charges traceable. Since clean() restores the
// power-on waits and removes the hook, loops must call SetUp() again and install the hook after
// it.
class SwiTest : public ExceptionTest {
 protected:
  void SetUp() override {
    ExceptionTest::SetUp();
    // Distinct waits per region so a charge shows which entry it used.
    g_runtime_waits.s16[8] = 5;
    g_runtime_waits.n16[8] = 2;
    g_runtime_waits.s32[8] = 7;
    g_runtime_waits.n32[8] = 4;
    g_runtime_waits.s32[3] = 1;
    g_runtime_waits.n32[3] = 1;
    g_runtime_waits.s16[2] = 3;
    g_runtime_waits.n16[2] = 6;
  }
};

// Offers of the high-level hook, and the one number it takes.
std::vector<uint32_t> g_offered;
// 0x100 does not fit the hook's uint8_t argument, so until a test sets another value every call is
// declined.
uint32_t g_taken = 0x100;
// Records the offer before deciding, so declined calls show up in g_offered too. Returning 1 means
// the service is done and the BIOS is skipped.
int hle_hook(uint8_t number) {
  g_offered.push_back(number);
  if (number != g_taken) return 0;
  g_cpu.R[0] = 0x42;  // the service's result
  return 1;
}

TEST_F(SwiTest, EntersSupervisorModeAndReturnsThroughTheBios) {
  struct Case {
    const char* name;
    uint32_t old_psr;
    uint32_t live_sp;
    uint32_t pc;  // address after the SWI
    uint32_t comment;
    uint32_t entry_charge;  // fetch wait of the SWI instruction + 3
    uint32_t total_charge;  // + vector branch 3, ADD 1, MOVS 4 and the refill at pc
  };
  // In the first row the SWI fetches 0x08004004 in sequence, so entry costs s16[8] + 3 = 8; the
  // return refills with n16[8] + s16[8] = 7, giving 8 + 3 + 1 + 4 + 7 = 23. In the block rows
  // 0x0801FFFC + 4 = 0x08020000 and 0x0803FFFE + 2 = 0x08040000 start a 128 KiB block, so the n
  // entry replaces the s entry. An address beyond the bus adds no wait.
  const Case cases[] = {
      {"user thumb, F and flags kept", 0x10 | kFlagT | kFlagF | kFlagN | kFlagC, kUserSp,
       0x08004002, 0x0B, 5 + 3, 8 + 3 + 1 + 4 + (2 + 5)},
      {"system arm", 0x1F, kUserSp, 0x08005004, 0x060000, 7 + 3, 10 + 3 + 1 + 4 + (4 + 7)},
      {"supervisor arm in iwram", 0x13 | kFlagI, kSvcSp - 0x20, 0x03000104, 0x0B0000, 1 + 3,
       4 + 3 + 1 + 4 + (1 + 1)},
      {"irq thumb in ewram", 0x92 | kFlagT, kIrqSp - 0x18, 0x02000102, 0x0B, 3 + 3,
       6 + 3 + 1 + 4 + (6 + 3)},
      {"beyond the bus", 0x1F, kUserSp, 0x10000004, 0, 3, 3 + 3 + 1 + 4},
      // The opcode the SWI fetches starts a 128 KiB block: that fetch is
      // non-sequential, and so is the return's second fetch.
      {"arm, fetching a block's first word", 0x1F, kUserSp, 0x0801FFFC, 0x060000, 4 + 3,
       7 + 3 + 1 + 4 + (4 + 4)},
      {"thumb, fetching a block's first halfword", 0x1F | kFlagT, kUserSp, 0x0803FFFE, 0x0B, 2 + 3,
       5 + 3 + 1 + 4 + (2 + 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clean();
    SetUp();
    const uint32_t old_mode = c.old_psr & 0x1F;
    const bool from_svc = old_mode == 0x13;
    g_cpu.cpsr = c.old_psr;
    g_cpu.R[13] = c.live_sp;
    g_cpu.R[14] = 0x0800ABCD;
    g_cpu.R[15] = c.pc;
    g_cpu.R[0] = 5;
    const unsigned old_bank = velantric::cpu::bank_of(old_mode);
    // A marker in the Supervisor bank's R14 slot: an entry from Supervisor mode switches no bank,
    // so the marker must still be there afterwards.
    const uint32_t stale_svc_lr = g_cpu.banked_r14[3] = 0x5151;
    const uint64_t c0 = g_runtime_cycles;

    runtime_swi(c.comment);

    ASSERT_EQ(g_state.swi_entries.size(), 1u);
    const Entry& e = g_state.swi_entries[0];
    EXPECT_EQ(e.cpu.cpsr, (c.old_psr & ~0xBFu) | 0x93u);
    EXPECT_EQ(e.cpu.spsr[3], c.old_psr);
    EXPECT_EQ(e.cpu.R[14], c.pc);
    EXPECT_EQ(e.cpu.R[15], 8u);
    EXPECT_EQ(e.cycles - c0, c.entry_charge);
    if (from_svc) {
      EXPECT_EQ(e.cpu.R[13], c.live_sp);             // R13 stays live
      EXPECT_EQ(e.cpu.banked_r14[3], stale_svc_lr);  // R14 overwritten, not saved
    } else {
      EXPECT_EQ(e.cpu.R[13], kSvcSp);
      EXPECT_EQ(e.cpu.banked_r13[old_bank], c.live_sp);
      EXPECT_EQ(e.cpu.banked_r14[old_bank], 0x0800ABCDu);
    }

    EXPECT_EQ(executed(), (Log{0x00000008, 0x00000140, 0x00000144}));
    EXPECT_EQ(g_cpu.cpsr, c.old_psr);
    EXPECT_EQ(g_cpu.R[15], c.pc);
    EXPECT_EQ(g_cpu.R[0], 0x105u);
    EXPECT_EQ(g_cpu.R[13], c.live_sp);
    // From Supervisor mode the entry overwrites the live R14 and nothing brings it back, so the
    // caller's value is lost. Other modes get theirs back from their bank.
    EXPECT_EQ(g_cpu.R[14], from_svc ? c.pc : 0x0800ABCDu);
    EXPECT_EQ(g_runtime_cycles - c0, c.total_charge);
  }
}

// The number offered is the low byte of the comment in Thumb state and bits 16 to 23 in ARM state:
// 0x1FF gives 0xFF, and 0x06ABCD gives 6. A handled call changes R0 and the clock but neither mode
// nor R14; a declined one reaches the BIOS, which turns 5 into 0x105.
TEST_F(SwiTest, HighLevelServicesTakeOrDeclineTheCall) {
  struct Case {
    const char* name;
    bool thumb;
    uint32_t pc;
    uint32_t comment;
    uint32_t taken;
    uint32_t offered;
    bool handled;
    uint32_t charge;  // when handled: fetch wait + 1
  };
  const Case cases[] = {
      {"thumb 0x0B taken", true, 0x08004002, 0x0B, 0x0B, 0x0B, true, 5 + 1},
      {"arm 0x060000 offers 6", false, 0x08005004, 0x060000, 6, 6, true, 7 + 1},
      {"arm low comment bits ignored", false, 0x08005004, 0x06ABCD, 6, 6, true, 7 + 1},
      {"thumb comment is the byte", true, 0x02000102, 0x1FF, 0xFF, 0xFF, true, 3 + 1},
      {"arm, fetching a block's first word", false, 0x0801FFFC, 0x060000, 6, 6, true, 4 + 1},
      {"declined goes to the bios", false, 0x08005004, 0x0B0000, 6, 0x0B, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clean();
    SetUp();
    g_offered.clear();
    g_taken = c.taken;
    g_bios_hle_hook = hle_hook;
    const uint32_t old = 0x1F | (c.thumb ? kFlagT : 0);
    g_cpu.cpsr = old;
    g_cpu.R[14] = 0x0800ABCD;
    g_cpu.R[15] = c.pc;
    g_cpu.R[0] = 5;
    const uint64_t c0 = g_runtime_cycles;

    runtime_swi(c.comment);

    EXPECT_EQ(g_offered, (std::vector<uint32_t>{c.offered}));
    EXPECT_EQ(g_state.swi_entries.size(), c.handled ? 0u : 1u);
    EXPECT_EQ(g_cpu.cpsr, old);
    EXPECT_EQ(g_cpu.R[13], kUserSp);
    EXPECT_EQ(g_cpu.R[14], 0x0800ABCDu);
    EXPECT_EQ(g_cpu.R[15], c.pc);
    EXPECT_EQ(g_cpu.R[0], c.handled ? 0x42u : 0x105u);
    if (c.handled) {
      EXPECT_EQ(g_runtime_cycles - c0, c.charge);
    }
  }
}

// The first run ends at the address after the SWI with the return entry still on the shadow stack;
// a second dispatch from R15 finishes the wrapper and uses that entry up. Through the BIOS R1
// becomes 7 + 0x100 = 0x107; through the hook no BIOS address is logged and R1 is 0x42.
TEST_F(SwiTest, GameWrappersContinueAtTheNextEntry) {
  // Thumb wrapper through the BIOS, ARM wrapper through the high-level hook.
  g_cpu.R[0] = 7;
  run_from(0x08004000, true);
  EXPECT_EQ(g_cpu.R[15], 0x08004002u);
  EXPECT_EQ(g_cpu.cpsr, 0x1Fu | kFlagT);
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(executed(),
            (Log{0x08004000, 0x00000008, 0x00000140, 0x00000144, 0x08004002, 0x08004004}));
  EXPECT_EQ(g_cpu.R[1], 0x107u);
  EXPECT_EQ(runtime_call_stack_depth(), 0u);

  reset();
  g_offered.clear();
  g_taken = 6;
  g_bios_hle_hook = hle_hook;
  run_from(0x08005000, false);
  EXPECT_EQ(g_cpu.R[15], 0x08005004u);
  runtime_dispatch(g_cpu.R[15]);
  EXPECT_EQ(executed(), (Log{0x08005000, 0x08005004, 0x08005008}));
  EXPECT_EQ(g_offered, (std::vector<uint32_t>{6}));
  EXPECT_EQ(g_cpu.R[1], 0x42u);
  EXPECT_TRUE(g_state.swi_entries.empty());
}

// The record keeps the address after the SWI, the comment as passed in, and the CPSR from before
// the switch to Supervisor mode, here 0x3F.
TEST_F(SwiTest, TraceRecordsTheCall) {
  g_runtime_trace_enabled = 1;
  g_cpu.cpsr = 0x1F | kFlagT;
  g_cpu.R[15] = 0x08004002;
  runtime_swi(0x0B);
  RuntimeTraceEntry records[64];
  const uint32_t n = runtime_trace_copy_recent(records, 64);
  const RuntimeTraceEntry* swi = std::find_if(
      records, records + n, [](const RuntimeTraceEntry& e) { return e.kind == RUNTIME_TRACE_SWI; });
  ASSERT_NE(swi, records + n);
  EXPECT_EQ(swi->pc, 0x08004002u);
  EXPECT_EQ(swi->target, 0x0Bu);
  EXPECT_EQ(swi->value, 0x1Fu | kFlagT);
}

}  // namespace
}  // namespace exfix
