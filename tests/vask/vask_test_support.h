// Shared pieces of the game-layer tests: the engine settings' variables,
// the game package's committed options, and a machine whose bus the game layer's
// guest accesses reach.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "../support/env_override.h"
#include "gba/gba_bus.h"
#include "gba/machine.h"
#include "mods/runtime.h"
#include "runtime/active_machine.h"
#include "runtime/memory_access.h"

namespace vask_test {

// Every variable the engine settings read, unset.
inline void clearEngineVariables(test_support::EnvOverride& env) {
  for (const char* name : {"VASK_PC_HEAP_MB", "VASK_PC_ACTORS", "VASK_PC_OVERLAY_ACTORS",
                           "VASK_PC_MAX_SPRITES", "VASK_PC_EXTRA_OBJECTS", "VASK_PC_OAM_LIMIT",
                           "VASK_PC_RENDER_SORT", "VELANTRIC_HOST_RAM_MB", "VASK_PC_STRESS_SPAWN",
                           "VELANTRIC_CPU_OVERCLOCK", "VELANTRIC_AUDIO_STEREO"}) {
    env.set(name, nullptr);
  }
}

// The committed options of package "vask.pc".
inline void setOption(const char* feature, const char* option, const char* value) {
  velantric::mods::runtime().option_values["vask.pc"][feature][option] = value;
}
inline void clearOptions() {
  velantric::mods::runtime().option_values.erase("vask.pc");
}

// A block of the display registers (I/O offsets from 0x04000000), as the
// picture unit hands a line's copy to its hooks.
struct IoBlock {
  uint8_t bytes[1024] = {};
  void set(uint32_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  uint16_t half(uint32_t offset) const {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
  }
};

// A machine (gba::Machine) with a cartridge image, the active one while the
// object lives.
class ActiveBus {
 public:
  explicit ActiveBus(std::vector<uint8_t> cartridge = std::vector<uint8_t>(0x1000, 0))
      : rom_(std::move(cartridge)) {
    machine_.bus().set_rom(rom_.data(), rom_.size());
    velantric::set_active_machine(&machine_);
  }
  ActiveBus(const ActiveBus&) = delete;
  ActiveBus& operator=(const ActiveBus&) = delete;
  ~ActiveBus() { velantric::set_active_machine(nullptr); }
  gba::GbaBus& bus() { return machine_.bus(); }
  void replaceRom(std::vector<uint8_t> cartridge) {
    rom_ = std::move(cartridge);
    machine_.bus().set_rom(rom_.data(), rom_.size());
  }

 private:
  gba::Machine machine_;
  std::vector<uint8_t> rom_;
};

}  // namespace vask_test
