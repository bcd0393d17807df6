// Shared pieces of the game-layer tests: a scoped environment, the game
// package's committed options, and a machine whose bus the game layer's
// guest accesses reach.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gba/gba_bus.h"
#include "mods/runtime.h"
#include "runtime/memory_access.h"

namespace vask_test {

// Sets and unsets variables for one test and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const char* value) {
    remember(name);
    if (value == nullptr) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value, 1);
    }
  }
  void unset(const std::string& name) { set(name, nullptr); }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* now = std::getenv(name.c_str());
    saved_[name] = now != nullptr ? std::optional<std::string>(now) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Every variable the engine settings read, unset.
inline void clearEngineVariables(ScopedEnv& env) {
  for (const char* name : {"VASK_PC_HEAP_MB", "VASK_PC_ACTORS", "VASK_PC_OVERLAY_ACTORS",
                           "VASK_PC_MAX_SPRITES", "VASK_PC_EXTRA_OBJECTS", "VASK_PC_OAM_LIMIT",
                           "VASK_PC_RENDER_SORT", "VELANTRIC_HOST_RAM_MB", "VASK_PC_STRESS_SPAWN",
                           "VELANTRIC_CPU_OVERCLOCK", "VELANTRIC_AUDIO_STEREO"}) {
    env.unset(name);
  }
}

// The committed options of package "vask.pc".
inline void setOption(const char* feature, const char* option, const char* value) {
  velantric::mods::runtime().option_values["vask.pc"][feature][option] = value;
}
inline void clearOptions() {
  velantric::mods::runtime().option_values.erase("vask.pc");
}

// A bus with a cartridge image, active while the object lives.
class ActiveBus {
 public:
  explicit ActiveBus(std::vector<uint8_t> cartridge = std::vector<uint8_t>(0x1000, 0))
      : bus_(std::make_unique<gba::GbaBus>()), rom_(std::move(cartridge)) {
    bus_->set_rom(rom_.data(), rom_.size());
    velantric::set_active_bus(bus_.get());
  }
  ActiveBus(const ActiveBus&) = delete;
  ActiveBus& operator=(const ActiveBus&) = delete;
  ~ActiveBus() { velantric::set_active_bus(nullptr); }
  gba::GbaBus& bus() { return *bus_; }
  void replaceRom(std::vector<uint8_t> cartridge) {
    rom_ = std::move(cartridge);
    bus_->set_rom(rom_.data(), rom_.size());
  }

 private:
  std::unique_ptr<gba::GbaBus> bus_;
  std::vector<uint8_t> rom_;
};

}  // namespace vask_test
