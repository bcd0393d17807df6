// The spin cartridge on a machine whose code runs on the interpreter one
// instruction at a time, reporting every taken backward branch to the idle
// elision the way translated code does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../sched/sched_rig.h"
#include "guest_paths.h"
#include "kit_record.h"
#include "runtime/active_machine.h"
#include "runtime/idle_elision.h"
#include "runtime/interp_bridge.h"

namespace idle_test {

inline std::vector<uint8_t> load_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// name -> address from a cartridge's .sym list.
inline std::map<std::string, uint32_t> load_symbols(const std::string& path) {
  std::map<std::string, uint32_t> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string address, size, mode, name;
    if (in >> address >> size >> mode >> name)
      out[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  }
  return out;
}

class SpinMachine {
 public:
  std::unique_ptr<gba::GbaBios> bios = std::make_unique<gba::GbaBios>();
  gba::Machine console{bios.get()};
  gba::GbaBus* const bus = &console.bus();
  gba::GbaPpu& ppu = console.ppu();
  std::vector<uint8_t> rom;
  std::map<std::string, uint32_t> symbols;
  uint64_t steps = 0;

  // False (with a message) when the images are missing.
  bool load(std::string* error) {
    rom = load_file(velantric::guestkit::guest_cart_path("spin"));
    symbols = load_symbols(velantric::guestkit::guest_cart_path("spin", ".sym"));
    if (rom.empty() || !symbols.count("kit_halt")) {
      *error = "spin cartridge not built";
      return false;
    }
    if (!bios->load_from_file(velantric::guestkit::guest_bios_path(), "", error)) return false;
    sched_test::reset_runtime_state();
    bus->set_rom(rom.data(), rom.size());
    velantric::set_active_machine(&console);
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.R[13] = 0x03007F00;
    g_cpu.banked_r13[0] = 0x03007F00;
    g_cpu.banked_r13[2] = 0x03007FA0;
    g_cpu.banked_r13[3] = 0x03007FE0;
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000000;
    g_pending_cycles = 0;
    velantric::recompute_event_budget(bus, &ppu);
    return true;
  }
  ~SpinMachine() {
    velantric::set_active_machine(nullptr);
    sched_test::reset_runtime_state();
  }

  // One instruction; a taken backward branch reports its target.
  void step() {
    const uint32_t pc = g_cpu.R[15];
    const uint32_t mode = g_cpu.cpsr & 0x1F;
    runtime_force_interp_step();
    ++steps;
    const uint32_t now = g_cpu.R[15];
    if (now < pc && (g_cpu.cpsr & 0x1F) == mode && (now >> 24) == (pc >> 24))
      runtime_idle_backedge(now);
  }

  // Runs until the cartridge reaches kit_halt or the clock passes `limit`.
  bool run_to_halt(uint64_t limit) {
    const uint32_t halt = symbols.at("kit_halt");
    while (g_cpu.R[15] != halt) {
      if (g_runtime_cycles > limit) return false;
      step();
    }
    return true;
  }

  velantric::guestkit::KitRecord record() const {
    return velantric::guestkit::read_kit_record(bus->iwram, sizeof bus->iwram);
  }
};

}  // namespace idle_test
