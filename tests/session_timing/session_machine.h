// Machines of a multi-machine session for the tests: each a bus, a picture
// unit, hand-encoded cartridge code, its own execution and timing contexts,
// with guest code run by the interpreter one instruction at a time until the
// span suspends dispatch.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../sched/sched_rig.h"
#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "gba/machine.h"
#include "runtime/active_machine.h"
#include "runtime/dispatch.h"
#include "runtime/exec_context.h"
#include "runtime/interp_bridge.h"
#include "runtime/session_timing.h"

namespace session_test {

// Supplies the machines and the fixture for tests that run several consoles on one set of runtime
// globals. A machine keeps its processor and timing state in its own contexts; enter loads them
// into the globals, dispatch steps the interpreter, and leave stores them back. A span must be
// begun between enter and dispatch, and leave must come before another machine enters. The fixture
// resets the shared state around each test, and the encoders build the small ARM programs.
class Machine {
 public:
  std::unique_ptr<gba::GbaBios> bios = std::make_unique<gba::GbaBios>();
  // Members are built in the order declared: the console needs the BIOS above it, and the two
  // references below need the console.
  gba::Machine console{bios.get()};
  gba::GbaBus* const bus = &console.bus();
  gba::GbaPpu& ppu = console.ppu();
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x1000, 0);
  velantric::RuntimeArmContext exec;
  velantric::RuntimeTimingContext timing;
  uint64_t spans = 0;

  Machine() {
    bios->loaded = true;
    bus->set_rom(rom.data(), rom.size());
    // System mode in ARM state with IRQs enabled; the stack pointers below are the customary GBA
    // ones.
    exec.cpu.cpsr = 0x1F;
    exec.cpu.R[13] = 0x03007F00;
    exec.cpu.banked_r13[0] = 0x03007F00;
    exec.cpu.banked_r13[2] = 0x03007FA0;
    exec.cpu.banked_r13[3] = 0x03007FE0;
    exec.cpu.R[15] = 0x08000000;
  }

  void put(uint32_t address, const std::vector<uint32_t>& words) {
    for (uint32_t w : words) {
      // There is no bounds check: code must lie within the 0x1000 bytes that start at 0x08000000.
      std::memcpy(&rom[address - 0x08000000], &w, 4);
      address += 4;
    }
    bus->set_rom(rom.data(), rom.size());
  }
  void put16(uint32_t address, const std::vector<uint16_t>& halves) {
    for (uint16_t h : halves) {
      std::memcpy(&rom[address - 0x08000000], &h, 2);
      address += 2;
    }
    bus->set_rom(rom.data(), rom.size());
  }

  // Makes this machine the runtime's machine.
  void enter() {
    velantric::runtime_restore_arm_context(exec);
    velantric::runtime_restore_timing_values(timing);
    velantric::set_active_machine(&console);
    velantric::runtime_set_resumable_context(&exec);
    velantric::runtime_set_return_yield(true);
  }
  // Runs the begun span until it suspends; false when it never did.
  bool dispatch(uint64_t max_steps = 10'000'000) {
    // Counted even if the span never suspends, so a test can compare the number of turns taken.
    ++spans;
    for (uint64_t i = 0; i < max_steps; ++i) {
      // The step comes before the check, so each call runs at least one step. The step limit turns
      // a span that never ends into a failed assertion instead of a hang.
      runtime_force_interp_step();
      if (g_dispatch_suspended) return true;
    }
    return false;
  }
  void leave() {
    // The suspension ends before the state is captured. The active machine and the return-yield
    // setting stay as they are until the next enter or TearDown.
    velantric::runtime_end_dispatch_suspension();
    velantric::runtime_capture_arm_context(exec);
    velantric::runtime_capture_timing_context(timing);
    velantric::runtime_set_resumable_context(nullptr);
  }
};

class SessionTest : public ::testing::Test {
 protected:
  // Timing state taken right after the reset; tests that build new machines in a loop restore it
  // between rounds.
  velantric::RuntimeTimingContext outer;
  void SetUp() override {
    sched_test::reset_runtime_state();
    velantric::runtime_capture_timing_context(outer);
    velantric::runtime_clear_session_idle_loops();
    velantric::runtime_session_execution(true);
  }
  void TearDown() override {
    velantric::runtime_session_execution(false);
    velantric::runtime_session_end_local_chunk();
    velantric::runtime_clear_session_idle_loops();
    velantric::runtime_end_dispatch_suspension();
    velantric::runtime_set_resumable_context(nullptr);
    velantric::runtime_set_return_yield(false);
    velantric::set_active_machine(nullptr);
    velantric::runtime_restore_timing_context(outer);
    sched_test::reset_runtime_state();
  }
};

// ARM encodings.
inline uint32_t mov_imm(uint32_t rd, uint32_t imm8) {
  // The immediate must fit in 8 bits, as higher bits would spill into the rotate field. mov_imm(1,
  // 2) gives 0xE3A01002.
  return 0xE3A00000u | (rd << 12) | imm8;
}
inline uint32_t add_imm(uint32_t rd, uint32_t rn, uint32_t imm8) {
  return 0xE2800000u | (rn << 16) | (rd << 12) | imm8;
}
inline uint32_t branch(uint32_t at, uint32_t target) {
  // An ARM branch counts words from its own address plus 8. From 0x08000004 to 0x08000000 that is
  // -12 bytes or -3 words, giving 0xEAFFFFFD.
  return 0xEA000000u | (((target - at - 8) >> 2) & 0x00FFFFFFu);
}
inline constexpr uint32_t kLdrhR2R1 = 0xE1D120B0u;  // ldrh r2, [r1]
// The immediate is 1 rotated right by 6, which sets bit 26.
inline constexpr uint32_t kMovR1Io = 0xE3A01301u;   // mov r1, #0x04000000

}  // namespace session_test
