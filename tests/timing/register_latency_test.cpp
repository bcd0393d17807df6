// Cycle latencies of control writes as the CPU sees them through the memory
// functions and the cycle clock: a timer start lands one cycle after the
// write and lets one more cycle pass before its first count (a prescaled
// one counts on the shared divider's phase), a stop lands one
// cycle after the write, and an immediate DMA takes the bus two cycles after
// the instruction that enabled it has ended. A serial transfer with nothing
// plugged in ends its bits' time after the write that started it.
//
// Each case is a script of guest accesses at the start of an instruction
// (where the runtime performs them) and cycle charges (the instructions'
// lengths), the way interpreted and translated code drive the machine.
#include <cstdint>
#include <string>
#include <vector>

#include "../sched/sched_rig.h"
#include "runtime/exceptions.h"

namespace sched_test {
namespace {

class RegisterLatency : public MachineTest {};

constexpr uint32_t kTm0CntL = 0x04000100;
constexpr uint32_t kTm0CntH = 0x04000102;
constexpr uint32_t kDma3 = 0x040000D4;
constexpr uint32_t kEwram = 0x02000000;

// One step of a script: a 16-bit write, a 32-bit write, a charge of cycles,
// or a 16-bit read whose value is checked.
struct Step {
  enum Kind { kWrite16, kWrite32, kCharge, kExpect } kind;
  uint32_t address;
  uint32_t value;
};

Step w16(uint32_t address, uint32_t value) {
  return {Step::kWrite16, address, value};
}
Step w32(uint32_t address, uint32_t value) {
  return {Step::kWrite32, address, value};
}
Step tick(uint32_t cycles) {
  return {Step::kCharge, 0, cycles};
}
Step expect(uint32_t address, uint32_t value) {
  return {Step::kExpect, address, value};
}

struct Script {
  const char* name;
  std::vector<Step> steps;
};

void run_script(const Script& script) {
  SCOPED_TRACE(script.name);
  for (size_t i = 0; i < script.steps.size(); ++i) {
    const Step& s = script.steps[i];
    switch (s.kind) {
      case Step::kWrite16: bus_write_u16(s.address, s.value); break;
      case Step::kWrite32: bus_write_u32(s.address, s.value); break;
      case Step::kCharge: runtime_tick(s.value); break;
      case Step::kExpect:
        EXPECT_EQ(bus_read_u16(s.address), s.value) << "step " << i;
        break;
    }
  }
}

TEST_F(RegisterLatency, TimerStartAndStopLandAfterTheWrite) {
  const std::vector<Script> scripts = {
      // The first count comes two cycles after the starting write.
      {"read in the cycle after the start",
       {w16(kTm0CntL, 0), w16(kTm0CntH, 0x80), tick(1), expect(kTm0CntL, 0)}},
      {"read two cycles after the start",
       {w16(kTm0CntL, 0), w16(kTm0CntH, 0x80), tick(2), expect(kTm0CntL, 0)}},
      {"read three cycles after the start",
       {w16(kTm0CntL, 0), w16(kTm0CntH, 0x80), tick(3), expect(kTm0CntL, 1)}},
      // A store, three single-cycle instructions, then the load.
      {"start, three instructions, read",
       {w16(kTm0CntL, 0), w16(kTm0CntH, 0x80), tick(2), tick(1), tick(1), tick(1),
        expect(kTm0CntL, 3)}},
      // The stop lands one cycle after its write: one more count gets in.
      {"start, read, stop, read",
       {w16(kTm0CntL, 0), w16(kTm0CntH, 0x80), tick(2), tick(1), tick(1), tick(1),
        expect(kTm0CntL, 3), tick(3), tick(1), w16(kTm0CntH, 0), tick(2), tick(1), tick(1),
        tick(1), expect(kTm0CntL, 8), tick(500), expect(kTm0CntL, 8)}},
      // The prescaler divides the divider that runs from power-on, whatever
      // the start latency: started at the divider's phase 0, the timer
      // first counts at its 64th cycle, then every 64.
      {"prescaler 64 on the divider's phase",
       {w16(kTm0CntL, 0), w16(kTm0CntH, 0x81), tick(63), expect(kTm0CntL, 0), tick(1),
        expect(kTm0CntL, 1), tick(63), expect(kTm0CntL, 1), tick(1), expect(kTm0CntL, 2)}},
      // One word write sets the reload and starts from it.
      {"reload and start in one word",
       {w32(kTm0CntL, 0x0080FFF0u), tick(3), expect(kTm0CntL, 0xFFF1)}},
      // Until the start lands, the counter keeps its stopped value.
      {"counter before the start lands",
       {w16(kTm0CntL, 0x1234), w16(kTm0CntH, 0x80), tick(10), w16(kTm0CntH, 0), tick(5),
        w16(kTm0CntL, 0x4000), w16(kTm0CntH, 0x80), expect(kTm0CntL, 0x123D), tick(1),
        expect(kTm0CntL, 0x4000)}},
  };
  for (const Script& script : scripts) {
    bus_read_u16(kTm0CntL);     // the devices catch up with the cycles charged so far
    bus->io.prescaler_clock = 0;  // and the shared divider starts each script at phase 0
    bus->io.write16(0x102, 0);  // stop timer 0 outright between scripts
    bus->io.timer_pending_cycles[0] = 0;
    bus->io.timer_control[0] = 0;
    run_script(script);
  }
}

TEST_F(RegisterLatency, TimerOverflowAfterTheStartLatency) {
  // Reload 0xFFFF at prescaler 1: the overflow (and its interrupt request)
  // comes three cycles after the start, and the clock plans for it.
  bus_write_u16(kTm0CntL, 0xFFFF);
  bus_write_u16(kTm0CntH, 0xC0);
  runtime_tick(2);
  EXPECT_EQ(bus_read_u16(0x04000202) & 0x08, 0u);
  runtime_tick(1);
  EXPECT_EQ(bus_read_u16(0x04000202) & 0x08, 0x08u);
  EXPECT_EQ(bus_read_u16(kTm0CntL), 0xFFFFu);
}

// Programs DMA 3 for one 16-bit unit from `source` to EWRAM + 0x100 and
// enables it with the given write, so the unit lands when the channel runs.
void arm_dma3(uint32_t source) {
  bus_write_u32(kDma3, source);
  bus_write_u32(kDma3 + 4, kEwram + 0x100);
  bus_write_u16(kDma3 + 8, 1);
}

TEST_F(RegisterLatency, ImmediateDmaStartsTwoCyclesAfterTheEnablingInstruction) {
  struct Case {
    uint32_t instruction_cycles;  // length of the enabling store
  };
  const Case cases[] = {{1}, {2}, {6}, {19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instruction_cycles);
    bus->write16(kEwram, 0xBEEF);
    bus->write16(kEwram + 0x100, 0);
    arm_dma3(kEwram);
    bus_write_u16(kDma3 + 10, 0x8000);
    EXPECT_EQ(bus->read16(kEwram + 0x100), 0u) << "not inside the write";
    runtime_tick(c.instruction_cycles);
    EXPECT_EQ(bus->read16(kEwram + 0x100), 0u) << "not when the instruction ends";
    runtime_tick(1);
    EXPECT_EQ(bus->read16(kEwram + 0x100), 0u) << "not one cycle later";
    EXPECT_NE(bus_read_u16(kDma3 + 10) & 0x8000, 0u) << "still enabled while waiting";
    runtime_tick(1);
    EXPECT_EQ(bus->read16(kEwram + 0x100), 0xBEEFu) << "two cycles after the instruction";
    EXPECT_EQ(bus_read_u16(kDma3 + 10) & 0x8000, 0u) << "switched off after its run";
  }
}

TEST_F(RegisterLatency, DmaReadsATimerAtItsStartTime) {
  // A timer started 18 cycles before the store that enables a DMA reading
  // its counter: the store's 2 cycles and the 2-cycle delay make 22 cycles,
  // less the 2 the timer waits after its start.
  bus_write_u16(kTm0CntL, 0);
  bus_write_u16(kTm0CntH, 0x80);
  runtime_tick(18);
  arm_dma3(kTm0CntL);
  bus_write_u16(kDma3 + 10, 0x8000);
  runtime_tick(2);
  runtime_tick(3);
  EXPECT_EQ(bus->read16(kEwram + 0x100), 20u);
}

TEST_F(RegisterLatency, ControlWriteInsideTheDelayCancelsTheStart) {
  bus->write16(kEwram, 0x1234);
  bus->write16(kEwram + 0x100, 0);
  arm_dma3(kEwram);
  bus_write_u16(kDma3 + 10, 0x8000);
  runtime_tick(2);
  bus_write_u16(kDma3 + 10, 0);  // switched off before it took the bus
  runtime_tick(100);
  EXPECT_EQ(bus->read16(kEwram + 0x100), 0u);
  EXPECT_EQ(bus->io.dma_start_countdown[3], 0u);
}

TEST_F(RegisterLatency, InterruptIsTakenOneInstructionAfterItArises) {
  // Timer 0's interrupt is already requested and enabled; the store that
  // sets IME is followed by one more instruction before the exception, which
  // itself takes three cycles at the vector.
  struct Case {
    const char* name;
    uint32_t store_cycles;
    uint32_t next_cycles;
  };
  const Case cases[] = {{"fast code", 2, 3}, {"slow code", 7, 8}, {"long store", 20, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_runtime_state();
    park_budget();
    set_io16(0x200, 0x0008);
    set_io16(0x202, 0x0008);
    bus->io.regs[0x208] = 0;
    const uint64_t entries = g_runtime_irq_entries;
    bus_write_u16(0x04000208, 1);
    runtime_tick(c.store_cycles);
    EXPECT_EQ(g_runtime_irq_entries, entries) << "not after the store that enabled it";
    const uint64_t before = g_runtime_cycles;
    runtime_tick(c.next_cycles);
    EXPECT_EQ(g_runtime_irq_entries - entries, 1u) << "after the next instruction";
    // The test vector acknowledges and returns; its own instructions charge
    // nothing here beyond the entry.
    EXPECT_GE(g_runtime_cycles - before, c.next_cycles + 3u);
  }
}

TEST_F(RegisterLatency, MaskedOrAcknowledgedRequestsAreForgotten) {
  // A request seen once and then masked must wait a full instruction again
  // once unmasked.
  park_budget();
  set_io16(0x200, 0x0008);
  set_io16(0x202, 0x0008);
  bus->io.regs[0x208] = 1;
  const uint64_t entries = g_runtime_irq_entries;
  runtime_tick(1);  // seen
  bus_write_u16(0x04000208, 0);
  runtime_tick(1);  // masked: forgotten
  bus_write_u16(0x04000208, 1);
  runtime_tick(1);
  EXPECT_EQ(g_runtime_irq_entries, entries);
  runtime_tick(1);
  EXPECT_EQ(g_runtime_irq_entries - entries, 1u);
}

TEST_F(RegisterLatency, AStatusWriteMasksOnlyLaterRequests) {
  // A request seen at an instruction boundary with CPSR.I clear is taken at
  // the next one even when the instruction between sets CPSR.I with a status
  // write: the CPU decides on the mask the write replaces. An exception entry
  // masks at once, and a request not yet seen waits for CPSR.I to clear.
  enum class Between { kStatusWrite, kUndefinedEntry, kMaskedBeforeSeen };
  struct Case {
    const char* name;
    Between between;
    bool taken;
  };
  const Case cases[] = {
      {"status write sets I after the request was seen", Between::kStatusWrite, true},
      {"exception entry after the request was seen", Between::kUndefinedEntry, false},
      {"I set before the request was seen", Between::kMaskedBeforeSeen, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_runtime_state();
    park_budget();
    set_io16(0x200, 0x0008);
    set_io16(0x202, 0x0000);
    bus->io.regs[0x208] = 1;
    if (c.between == Between::kMaskedBeforeSeen) g_cpu.cpsr |= velantric::cpu::kFlagI;
    const uint64_t entries = g_runtime_irq_entries;
    set_io16(0x202, 0x0008);
    runtime_tick(1);  // the boundary that sees the request (or its mask)
    EXPECT_EQ(g_runtime_irq_entries, entries);
    if (c.between == Between::kUndefinedEntry) {
      runtime_undefined_enter(g_cpu.R[15]);
    } else {
      g_cpu.cpsr |= velantric::cpu::kFlagI;
      runtime_tick(1);
    }
    EXPECT_EQ(g_runtime_irq_entries - entries, c.taken ? 1u : 0u);
    runtime_tick(1);
    EXPECT_EQ(g_runtime_irq_entries - entries, c.taken ? 1u : 0u) << "CPSR.I is set from here";
  }
}

TEST_F(RegisterLatency, LoneSerialTransferEndsOnTimeAndInterruptsOneInstructionLater) {
  // Nothing plugged in: a normal-mode transfer on the internal clock ends 8
  // or 32 bits at 64 (256 KHz) or 8 (2 MHz) cycles a bit after its shift
  // clock starts, 6 cycles after the write; the start bit clears then, the
  // request comes with it and the CPU takes it one instruction later.
  bus->io.set_serial_device(nullptr);
  struct Case {
    uint16_t control;  // SIOCNT without the start bit
    uint32_t cycles;
  };
  const Case cases[] = {{0x4001, 6 + 512}, {0x4003, 6 + 64}, {0x5001, 6 + 2048}, {0x5003, 6 + 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycles);
    reset_runtime_state();
    park_budget();
    set_io16(0x200, 0x0080);
    set_io16(0x202, 0);
    bus->io.regs[0x208] = 1;
    bus_write_u16(0x04000128, c.control);
    bus_write_u16(0x04000128, c.control | 0x80);
    const uint64_t entries = g_runtime_irq_entries;
    runtime_tick(c.cycles - 1);
    EXPECT_EQ(bus_read_u16(0x04000128) & 0x80, 0x80u) << "a cycle before the end";
    EXPECT_EQ(io16(0x202) & 0x80, 0u);
    runtime_tick(1);
    EXPECT_EQ(io16(0x128) & 0x80, 0u) << "at the end";
    EXPECT_EQ(io16(0x202) & 0x80, 0x80u);
    EXPECT_EQ(g_runtime_irq_entries, entries) << "not in the instruction the transfer ended in";
    runtime_tick(1);
    EXPECT_EQ(g_runtime_irq_entries - entries, 1u) << "after the next instruction";
  }
}

TEST(RegisterLatencyUnclocked, WritesApplyAtOnceWithoutAClock) {
  // A register file no clock drives has no time to delay anything in.
  gba::Machine machine;
  gba::GbaBus& bus = machine.bus();
  bus.write16(0x02000000, 0x5555);
  bus.io.write32(0x0D4, 0x02000000);
  bus.io.write32(0x0D8, 0x02000010);
  bus.io.write16(0x0DC, 1);
  bus.io.write16(0x0DE, 0x8000);
  EXPECT_EQ(bus.read16(0x02000010), 0x5555u);
  bus.io.write16(0x102, 0x80);
  EXPECT_EQ(bus.io.timer_control[0], 0x80u);
  bus.io.tick_timers(5);
  EXPECT_EQ(bus.io.timer_counter[0], 5u);
}

}  // namespace
}  // namespace sched_test
