// A machine made active for the runtime so that the BIOS services read and
// write guest memory and charge cycles the way the game's own code does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/bios_hle.h"
#include "gba/gba_bus.h"
#include "gba/machine.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/bios_services.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"

namespace bios_test {

class BiosTest : public ::testing::Test {
 protected:
  gba::Machine machine;
  gba::GbaBus* const bus = &machine.bus();

  void SetUp() override {
    velantric::set_active_machine(&machine);
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = velantric::cpu::kModeSupervisor;
    g_cpu.R[15] = 0x08000100;
  }
  void TearDown() override {
    velantric::set_active_machine(nullptr);
  }

  // Runs one SWI through the dispatcher; returns the cycles it charged.
  uint64_t swi(uint8_t number) {
    const uint64_t before = g_runtime_cycles;
    EXPECT_EQ(velantric::bios_hle_dispatch(number), 1) << "SWI " << int{number};
    return g_runtime_cycles - before;
  }

  void poke(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
      bus_write_u8(address + static_cast<uint32_t>(i), bytes[i]);
  }
  std::vector<uint8_t> peek(uint32_t address, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
      out[i] = static_cast<uint8_t>(bus_read_u8(address + static_cast<uint32_t>(i)));
    return out;
  }
  // VRAM takes no byte writes; fill and read it by halfwords.
  void fill_vram(uint32_t address, size_t n, uint8_t value) {
    for (size_t i = 0; i < n; i += 2)
      bus_write_u16(address + static_cast<uint32_t>(i), value | (value << 8));
  }
  void fill(uint32_t address, size_t n, uint8_t value) {
    for (size_t i = 0; i < n; ++i) bus_write_u8(address + static_cast<uint32_t>(i), value);
  }
};

inline std::vector<uint8_t> bytes_of(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<uint8_t>(*p));
  return out;
}

}  // namespace bios_test
