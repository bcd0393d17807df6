// A machine for the bridge tests: a real bus with a cartridge image that the
// tests fill with hand-encoded guest code, registered as the active machine,
// and the CPU reset the way a session starts it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gba/gba_bus.h"
#include "gba/machine.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/bridge_seams.h"
#include "runtime/call_stack.h"
#include "runtime/memory_access.h"
#include "runtime/miss_registry.h"

namespace bridge_test {

// ARM encodings (condition always).
inline uint32_t arm_mov_imm(uint32_t rd, uint32_t imm8) {
  return 0xE3A00000u | (rd << 12) | imm8;
}
inline uint32_t arm_add_imm(uint32_t rd, uint32_t rn, uint32_t imm8) {
  return 0xE2800000u | (rn << 16) | (rd << 12) | imm8;
}
inline uint32_t arm_branch(uint32_t at, uint32_t target, bool link = false) {
  return (link ? 0xEB000000u : 0xEA000000u) | (((target - at - 8) >> 2) & 0x00FFFFFFu);
}
inline uint32_t arm_mov_reg(uint32_t rd, uint32_t rm) {
  return 0xE1A00000u | (rd << 12) | rm;
}
inline uint32_t arm_bx(uint32_t rm) {
  return 0xE12FFF10u | rm;
}
inline uint32_t arm_swi(uint32_t comment) {
  return 0xEF000000u | comment;
}
inline constexpr uint32_t kArmSubsPcLr4 = 0xE25EF004u;
inline constexpr uint32_t kArmUndefined = 0xE7F000F0u;
// strb r1, [r0]
inline constexpr uint32_t kArmStrbR1R0 = 0xE5C01000u;
// ldr r1, [r0]
inline constexpr uint32_t kArmLdrR1R0 = 0xE5901000u;

class Machine {
 public:
  static constexpr uint32_t kRomBytes = 0x42000;

  Machine() : Machine(std::vector<uint8_t>(kRomBytes, 0)) {}
  explicit Machine(std::vector<uint8_t> cartridge)
      : rom(std::move(cartridge)) {
    bios->loaded = true;
    bus->set_rom(rom.data(), rom.size());
    velantric::set_active_machine(&console);
    reset_cpu(0x08000000);
    runtime_call_stack_restore(nullptr, 0);
    g_call_return_floor = 0;
    g_irq_nest_depth = 0;
    velantric::self_heal_reset();
  }
  ~Machine() {
    velantric::set_active_machine(nullptr);
    runtime_call_stack_restore(nullptr, 0);
    g_call_return_floor = 0;
    g_irq_nest_depth = 0;
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Registers zero, the stacks of user/system, IRQ and supervisor mode, and
  // execution in system mode from `entry` (the state the BIOS hands over).
  static void reset_cpu(uint32_t entry, uint32_t cpsr = 0x1F) {
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.R[13] = 0x03007F00;
    g_cpu.banked_r13[0] = 0x03007F00;
    g_cpu.banked_r13[2] = 0x03007FA0;
    g_cpu.banked_r13[3] = 0x03007FE0;
    g_cpu.cpsr = cpsr;
    if ((cpsr & 0x1F) == 0x13) g_cpu.R[13] = 0x03007FE0;
    if ((cpsr & 0x1F) == 0x12) g_cpu.R[13] = 0x03007FA0;
    g_cpu.R[15] = entry;
  }

  // Guest words written at a BIOS, work-RAM or cartridge address.
  void put(uint32_t address, const std::vector<uint32_t>& words) {
    for (uint32_t w : words) {
      uint8_t* at = locate(address);
      std::memcpy(at, &w, 4);
      address += 4;
    }
  }
  void put16(uint32_t address, const std::vector<uint16_t>& halves) {
    for (uint16_t h : halves) {
      std::memcpy(locate(address), &h, 2);
      address += 2;
    }
  }

  // an empty image unless a test fills it
  std::unique_ptr<gba::GbaBios> bios = std::make_unique<gba::GbaBios>();
  gba::Machine console{bios.get()};
  gba::GbaBus* const bus = &console.bus();
  gba::GbaPpu& ppu = console.ppu();
  std::vector<uint8_t> rom;

 private:
  uint8_t* locate(uint32_t address) {
    switch (address >> 24) {
      case 0x00: return &bios->image[address & 0x3FFF];
      case 0x02: return &bus->ewram[address & 0x3FFFF];
      case 0x03: return &bus->iwram[address & 0x7FFF];
      default: return &rom[address & 0x01FFFFFF];
    }
  }
};

}  // namespace bridge_test
