// Forced interpretation run back to back (force_interp_run) against the same
// program taken one forced step at a time: the run leaves out the checks
// that an instruction reaching no bus cannot change, so both must end in the
// same machine after the same steps, through stores that enable interrupts,
// a timer whose interrupts arrive between ALU instructions, the BIOS handler
// they enter and the store that halts the CPU.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/interp_bridge.h"
#include "runtime/miss_registry.h"
#include "runtime/neighbour_services.h"
#include "sched_rig.h"

namespace {

using namespace sched_test;

constexpr uint32_t kStart = 0x03000000;

// ARM: IE = timer 0, IME = 1, timer 0 counting 64 cycles with its
// interrupt on. The work-RAM programs below start with it.
const uint32_t kTimerSetup[] = {
    0xE3A00301,  // mov r0, #0x04000000
    0xE2802C02,  // add r2, r0, #0x200      (IE)
    0xE3A01008,  // mov r1, #8
    0xE1C210B0,  // strh r1, [r2]
    0xE3A03001,  // mov r3, #1
    0xE2824008,  // add r4, r2, #8          (IME)
    0xE1C430B0,  // strh r3, [r4]
    0xE2805C01,  // add r5, r0, #0x100      (TM0CNT_L)
    0xE3E0603F,  // mvn r6, #0x3F
    0xE1C560B0,  // strh r6, [r5]
    0xE3A070C0,  // mov r7, #0xC0
    0xE1C570B2,  // strh r7, [r5, #2]       (TM0CNT_H: on, interrupt)
};

// ARM, in work RAM after the timer setup: a loop of ALU instructions and a
// multiply 512 times; then IE cleared for a short loop while the timer's
// request stays pending, IE set again (the interrupt is due at that store)
// and a HALTCNT store.
const uint32_t kProgram[] = {
    0xE2888001,  // loop: add r8, r8, #1
    0xE0999008,  // adds r9, r9, r8
    0xE00A0998,  // mul r10, r8, r9
    0xE3580C02,  // cmp r8, #0x200
    0xBAFFFFFA,  // blt loop
    0xE3A0C000,  // mov r12, #0
    0xE1C2C0B0,  // strh r12, [r2]          (IE = 0: the timer only requests)
    0xE3A08000,  // mov r8, #0
    0xE2888001,  // wait: add r8, r8, #1
    0xE3580040,  // cmp r8, #0x40
    0xBAFFFFFC,  // blt wait
    0xE1C210B0,  // strh r1, [r2]           (IE = timer 0: taken at this store)
    0xE282BC01,  // add r11, r2, #0x100
    0xE5CB3001,  // strb r3, [r11, #1]      (HALTCNT)
    0xEAFFFFFE,  // b .
};

// Thumb, in the cartridge, across a 4 KiB page: a loop of ALU
// instructions with a load of a literal from the cartridge, 200 times; then
// a HALTCNT store.
constexpr uint32_t kCartStart = 0x08000FF0;
const uint16_t kCartProgram[] = {
    0x2000,  // movs r0, #0
    0x2100,  // movs r1, #0
    0x3001,  // loop: adds r0, #1
    0x00C2,  // lsls r2, r0, #3
    0x1889,  // adds r1, r1, r2
    0x404B,  // eors r3, r1
    0x4C04,  // ldr r4, [pc, #16]       (0x12345678, across the page)
    0x1B1B,  // subs r3, r3, r4
    0x28C8,  // cmp r0, #200
    0xDBF7,  // blt loop
    0x4D03,  // ldr r5, [pc, #12]       (HALTCNT)
    0x2600,  // movs r6, #0
    0x702E,  // strb r6, [r5]
    0xE7FE,  // b .
    0x0000, 0x0000,
    0x5678, 0x1234,  // literal 0x12345678
    0x0301, 0x0400,  // literal 0x04000301
};

// ARM, in work RAM after the timer setup: a loop that stores to and loads
// from work RAM and pushes and pops, 256 times; then a store that rewrites
// an instruction two ahead of it, and a HALTCNT store.
constexpr uint32_t kRamDataStart = 0x03000200;
const uint32_t kRamDataProgram[] = {
    0xE3A09403,  // mov r9, #0x03000000
    0xE2899B01,  // add r9, r9, #0x400
    0xE3A0D403,  // mov sp, #0x03000000
    0xE28DDC7F,  // add sp, sp, #0x7F00
    0xE3A08000,  // mov r8, #0
    0xE2888001,  // loop: add r8, r8, #1
    0xE7898108,  // str r8, [r9, r8, lsl #2]
    0xE799A108,  // ldr r10, [r9, r8, lsl #2]
    0xE92D0500,  // push {r8, r10}
    0xE8BD0500,  // pop {r8, r10}
    0xE08BB00A,  // add r11, r11, r10
    0xE3580C01,  // cmp r8, #0x100
    0xBAFFFFF7,  // blt loop
    0xE59FC018,  // ldr r12, [pc, #24]      (mov r7, #2)
    0xE58FC004,  // str r12, [pc, #4]       (over the mov r7, #1 below)
    0xE3A07000,  // mov r7, #0
    0xE3A07000,  // mov r7, #0
    0xE3A07001,  // mov r7, #1
    0xE282BC01,  // add r11, r2, #0x100
    0xE5CB3001,  // strb r3, [r11, #1]      (HALTCNT)
    0xEAFFFFFE,  // b .
    0xE3A07002,  // literal: mov r7, #2
};

// ARM and Thumb in turn, in work RAM: a loop that enters Thumb code by BX
// and comes back by BX PC, 100 times; then a HALTCNT store.
constexpr uint32_t kStateSwitchStart = 0x03000300;
const uint32_t kStateSwitchProgram[] = {
    0xE3A00000,  // mov r0, #0
    0xE3A02000,  // mov r2, #0
    0xE2800001,  // loop: add r0, r0, #1
    0xE28F1001,  // add r1, pc, #1          (the Thumb code below)
    0xE12FFF11,  // bx r1
    0x46C03203,  // adds r2, #3; nop        (Thumb)
    0x46C04778,  // bx pc; nop              (Thumb, back to ARM below)
    0xE3500064,  // cmp r0, #100
    0xBAFFFFF8,  // blt loop
    0xE3A0C301,  // mov r12, #0x04000000
    0xE28CBC03,  // add r11, r12, #0x300
    0xE3A03000,  // mov r3, #0
    0xE5CB3001,  // strb r3, [r11, #1]      (HALTCNT)
    0xEAFFFFFE,  // b .
};

struct Program {
  const char* name;
  uint32_t start;
  bool thumb;
};

struct End {
  ArmCpuState cpu;
  uint64_t cycles;
  uint64_t insns;
  uint64_t steps;
  bool halted;
  std::vector<uint8_t> io;
  std::vector<uint8_t> iwram;
};

constexpr uint64_t kStepLimit = 20000;

const Program kWorkRamArm{"work RAM, ARM", kStart, false};
const Program kCartThumb{"cartridge, Thumb", kCartStart, true};
const Program kRamData{"work RAM data, ARM", kRamDataStart, false};
const Program kStateSwitch{"work RAM, ARM and Thumb", kStateSwitchStart, false};

// A program on a fresh machine, stepped one forced step at a time or in
// runs, until it halts; with `offers`, each step first offers its address to
// the function-entry hooks (none of which takes it), as when mods are loaded.
End run_program(const Program& program, bool back_to_back, bool offers = true) {
  reset_runtime_state();
  auto bios = std::make_unique<gba::GbaBios>();
  install_acknowledging_irq_handler(*bios);
  gba::Machine console{bios.get()};
  gba::GbaBus* bus = &console.bus();
  velantric::set_active_machine(&console);
  const auto place_after_setup = [bus](uint32_t start, const uint32_t* words, size_t bytes) {
    uint8_t* at = bus->iwram + (start & 0x7FFF);
    std::memcpy(at, kTimerSetup, sizeof kTimerSetup);
    std::memcpy(at + sizeof kTimerSetup, words, bytes);
  };
  place_after_setup(kStart, kProgram, sizeof kProgram);
  place_after_setup(kRamDataStart, kRamDataProgram, sizeof kRamDataProgram);
  std::memcpy(bus->iwram + (kStateSwitchStart & 0x7FFF), kStateSwitchProgram,
              sizeof kStateSwitchProgram);
  std::vector<uint8_t> rom(0x1400);
  std::memcpy(rom.data() + (kCartStart & 0x1FFF), kCartProgram, sizeof kCartProgram);
  bus->set_rom(rom.data(), rom.size());
  g_cpu.R[15] = program.start;
  if (program.thumb) g_cpu.cpsr |= velantric::cpu::kFlagT;
  g_interp_insns = 0;
  g_force_interp = 1;
  const int offers_before = velantric::g_function_entry_offers.exchange(offers ? 1 : 0);

  uint64_t steps = 0;
  if (back_to_back) {
    const velantric::ForcedRunWatch watch{&console.ppu().frame_counter, &bus->save.write_count,
                                          &bus->save.dirty};
    uint32_t last_cycles = 0;
    while (steps < kStepLimit && bus->io.halted == 0) {
      velantric::force_interp_run(kStepLimit - steps, watch, &steps, &last_cycles);
    }
  } else {
    while (steps < kStepLimit && bus->io.halted == 0) {
      runtime_force_interp_step();
      ++steps;
    }
  }
  End e{g_cpu, g_runtime_cycles, g_interp_insns, steps, bus->io.halted != 0, {}, {}};
  e.io.assign(bus->io.regs, bus->io.regs + sizeof bus->io.regs);
  e.iwram.assign(bus->iwram, bus->iwram + gba::GbaBus::kIwramSize);
  g_force_interp = 0;
  velantric::g_function_entry_offers.store(offers_before);
  velantric::set_active_machine(nullptr);
  reset_runtime_state();
  return e;
}

void expect_same_end(const End& runs, const End& single) {
  EXPECT_TRUE(runs.halted);
  EXPECT_EQ(runs.steps, single.steps);
  EXPECT_EQ(runs.insns, single.insns);
  EXPECT_EQ(runs.cycles, single.cycles);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(runs.cpu.R[r], single.cpu.R[r]) << "R" << r;
  EXPECT_EQ(runs.cpu.cpsr, single.cpu.cpsr);
  EXPECT_EQ(std::memcmp(&runs.cpu, &single.cpu, sizeof single.cpu), 0) << "banked registers";
  EXPECT_EQ(runs.io, single.io);
  EXPECT_TRUE(runs.iwram == single.iwram) << "work RAM";
}

TEST(ForcedRun, BackToBackEndsAsSingleSteps) {
  const End single = run_program(kWorkRamArm, false);
  ASSERT_TRUE(single.halted) << "the program reaches its halt";
  ASSERT_EQ(single.cpu.R[8], 0x40u) << "both loops ran to their ends";
  // Each interrupt runs the BIOS handler inside the charge that delivers it.
  ASSERT_GT(single.insns, single.steps + 300) << "the timer's interrupts were taken";
  expect_same_end(run_program(kWorkRamArm, true), single);
  expect_same_end(run_program(kWorkRamArm, true, false), single);
}

// Straight stretches of cartridge code run from one page into the next, and
// each load of a literal between them reaches the bus.
TEST(ForcedRun, CartridgeThumbBackToBackEndsAsSingleSteps) {
  const End single = run_program(kCartThumb, false);
  ASSERT_TRUE(single.halted) << "the program reaches its halt";
  ASSERT_EQ(single.cpu.R[0], 200u) << "the loop ran to its end";
  ASSERT_EQ(single.cpu.R[4], 0x12345678u) << "the literal came from the cartridge";
  expect_same_end(run_program(kCartThumb, true), single);
  expect_same_end(run_program(kCartThumb, true, false), single);
}

// Loads, stores and block transfers of work RAM between the ALU
// instructions of a run, and a store that rewrites code the run is about to
// reach.
TEST(ForcedRun, WorkRamDataBackToBackEndsAsSingleSteps) {
  const End single = run_program(kRamData, false);
  ASSERT_TRUE(single.halted) << "the program reaches its halt";
  ASSERT_EQ(single.cpu.R[8], 0x100u) << "the loop ran to its end";
  ASSERT_EQ(single.cpu.R[10], 0x100u) << "the last load read the last store";
  ASSERT_EQ(single.cpu.R[7], 2u) << "the rewritten instruction ran";
  ASSERT_GT(single.insns, single.steps + 300) << "the timer's interrupts were taken";
  expect_same_end(run_program(kRamData, true), single);
  expect_same_end(run_program(kRamData, true, false), single);
}

// Runs that change between the ARM and the Thumb state at every turn.
TEST(ForcedRun, StateChangesBackToBackEndAsSingleSteps) {
  const End single = run_program(kStateSwitch, false);
  ASSERT_TRUE(single.halted) << "the program reaches its halt";
  ASSERT_EQ(single.cpu.R[0], 100u) << "the loop ran to its end";
  ASSERT_EQ(single.cpu.R[2], 300u) << "the Thumb part ran every time";
  expect_same_end(run_program(kStateSwitch, true), single);
  expect_same_end(run_program(kStateSwitch, true, false), single);
}

}  // namespace
