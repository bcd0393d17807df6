// A kit cartridge run in process on the real machine (bus, picture unit,
// device scheduler, the open BIOS) from the BIOS reset vector, with every
// instruction interpreted. One machine at a time: it is the active one while
// it lives.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "gba/machine.h"
#include "guest_paths.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/exec_context.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"
#include "vask_program.h"

namespace carts_test {

class CartMachine {
 public:
  explicit CartMachine(const std::string& cart)
      : rom_(vask_program::read_bytes(velantric::guestkit::guest_cart_path(cart))) {
    std::string error;
    if (!bios_->load_from_file(velantric::guestkit::guest_bios_path(), "", &error)) return;
    bus().set_rom(rom_.data(), rom_.size());
    velantric::set_active_machine(&machine_);
    runtime_init(&bus());
    saved_force_interp_ = g_force_interp;
    g_force_interp = 1;
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = 0xD3;
    g_cpu.R[13] = 0x03007FE0;
    g_cpu.R[15] = 0;
    running_ = true;
  }
  ~CartMachine() {
    if (!running_) return;
    g_force_interp = saved_force_interp_;
    runtime_shutdown();
    velantric::set_active_machine(nullptr);
  }
  CartMachine(const CartMachine&) = delete;
  CartMachine& operator=(const CartMachine&) = delete;

  bool ok() const { return running_; }
  gba::GbaBus& bus() { return machine_.bus(); }
  gba::GbaPpu& ppu() { return machine_.ppu(); }
  gba::Machine& machine() { return machine_; }
  uint64_t frame() const { return machine_.ppu().frame_counter; }

  // One instruction, or 64 cycles of device time while the CPU is halted.
  void step() {
    if (bus().io.halted) {
      runtime_tick_device_time(64);
    } else {
      runtime_force_interp_step();
    }
  }
  // Steps until the picture unit starts the next frame.
  void run_frame() {
    const uint64_t start = frame();
    while (frame() == start) step();
  }

 private:
  std::vector<uint8_t> rom_;
  std::unique_ptr<gba::GbaBios> bios_ = std::make_unique<gba::GbaBios>();
  gba::Machine machine_{bios_.get()};
  int saved_force_interp_ = 0;
  bool running_ = false;
};

}  // namespace carts_test
