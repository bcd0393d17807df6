// A machine made active for the runtime, with a link device on the serial
// port that counts every cycle it is run over, and helpers that put the
// runtime's process-wide timing and yield state back to rest between tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "gba/machine.h"
#include "gba/serial_device.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/memory_access.h"
#include "runtime/sched_seams.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

namespace sched_test {

// Stands for any device with its own events: it answers reads of SIODATA32
// with the cycles it has been run over, and a write of SIOCNT bit 7 starts an
// event `transfer_cycles` away (re-armed every `period` cycles when nonzero).
class CountingLink : public gba::GbaSerialDevice {
 public:
  uint64_t ticked = 0;
  uint32_t until = 0xFFFFFFFFu;
  uint32_t transfer_cycles = 300;
  uint32_t period = 0;
  uint32_t events = 0;
  uint32_t overshoots = 0;  // steps that ran past the announced event
  std::vector<uint32_t> steps;
  // When set: the picture unit must not have moved ahead of this device
  // when the device is run (the serial port steps before the picture unit).
  const gba::GbaPpu* watch = nullptr;
  uint32_t order_errors = 0;

  uint16_t read16(uint32_t offset) const override {
    if (offset == 0x120) return static_cast<uint16_t>(ticked);
    if (offset == 0x122) return static_cast<uint16_t>(ticked >> 16);
    return 0;
  }
  void write16(uint32_t offset, uint16_t value, uint16_t /*mask*/) override {
    if (offset == 0x128 && (value & 0x80)) until = transfer_cycles;
  }
  void tick(uint32_t cycles) override {
    if (watch) {
      const uint64_t ppu_time = watch->frame_counter * 228 * 1232 + uint64_t{watch->line} * 1232 +
                                uint64_t{watch->dot} * 4 + watch->cycle_remainder;
      if (ppu_time != ticked) ++order_errors;
    }
    ticked += cycles;
    steps.push_back(cycles);
    if (until == 0xFFFFFFFFu) return;
    if (cycles > until) ++overshoots;
    if (cycles >= until) {
      ++events;
      until = period ? period : 0xFFFFFFFFu;
    } else {
      until -= cycles;
    }
  }
  uint32_t cycles_until_event() const override { return until; }
};

inline void reset_runtime_state() {
  g_runtime_cycles = 0;
  g_pending_cycles = 0;
  velantric::forget_deferred_tail();  // the tail is part of the pending cycles
  g_event_budget = 0;
  g_overclock_remainder = 0;
  g_runtime_vblank_starts = 0;
  g_in_device_tick = false;
  g_runtime_shadow_tick = 0;
  g_runtime_shadow_cycles = 0;
  g_runtime_irq_from_halt = 0;
  g_runtime_yielded_vblank_start = 0;
  g_runtime_break_pc = 0;
  g_runtime_bus_read_override = nullptr;
  g_runtime_force_interp_hook = nullptr;
  g_runtime_force_interp_step_active = false;
  g_irq_nest_depth = 0;
  g_present_stack_base = 0;
  velantric::g_session_execution = false;
  velantric::g_local_chunk = false;
  runtime_set_frame_present_hook({});
  runtime_set_frame_start_hook({});
  runtime_set_vblank_input_hook({});
  runtime_set_host_service_hook({});
  velantric::runtime_set_session_frame_start_hook(nullptr);
  g_present_scanline_hook = nullptr;
  runtime_call_stack_restore(nullptr, 0);
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = velantric::cpu::kModeSystem;
  g_cpu.R[15] = 0x08000100;
}

// A BIOS whose interrupt vector acknowledges every enabled request and
// returns, so a delivered interrupt enters and leaves the handler without
// guest code.
inline void install_acknowledging_irq_handler(gba::GbaBios& bios) {
  const uint32_t irq_handler[] = {
      0xE3A00301,  // mov r0, #0x04000000
      0xE2800C02,  // add r0, r0, #0x200
      0xE1D010B0,  // ldrh r1, [r0]        (IE)
      0xE1C010B2,  // strh r1, [r0, #2]    (IF: acknowledge)
      0xE25EF004,  // subs pc, lr, #4
  };
  std::memcpy(&bios.image[0x18], irq_handler, sizeof irq_handler);
  bios.loaded = true;
}

class MachineTest : public ::testing::Test {
 protected:
  std::unique_ptr<gba::GbaBios> bios = std::make_unique<gba::GbaBios>();
  gba::Machine console{bios.get()};
  gba::GbaBus* const bus = &console.bus();
  gba::GbaPpu& ppu = console.ppu();
  CountingLink link;

  void SetUp() override {
    reset_runtime_state();
    install_acknowledging_irq_handler(*bios);
    bus->io.set_serial_device(&link);
    velantric::set_active_machine(&console);
  }
  void TearDown() override {
    velantric::set_active_machine(nullptr);
    bus->io.set_serial_device(nullptr);
    reset_runtime_state();
  }

  // Leaves the scheduler with nothing pending and a budget far away, so
  // that charges only pile up.
  void park_budget(int64_t budget = 1'000'000) {
    g_pending_cycles = 0;
    velantric::forget_deferred_tail();
    g_event_budget = budget;
  }

  void set_io16(uint32_t offset, uint16_t value) {
    bus->io.regs[offset] = static_cast<uint8_t>(value);
    bus->io.regs[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  uint16_t io16(uint32_t offset) const {
    return static_cast<uint16_t>(bus->io.regs[offset] | (bus->io.regs[offset + 1] << 8));
  }
};

}  // namespace sched_test
