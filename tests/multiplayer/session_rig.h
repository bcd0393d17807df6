// Two-console sessions for the tests: the configuration, and a fixture whose
// consoles boot the link_cable cartridge with the open BIOS or run a few
// hand-encoded instructions, all interpreted (the cartridges have no
// translation). The fixture owns the images its consoles use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../idle/spin_machine.h"  // load_file
#include "../sched/sched_rig.h"
#include "guest_paths.h"
#include "link/multiplayer_session.h"
#include "runtime/dispatch.h"

namespace session_rig {

using velantric::GbaMultiplayerSession;
using velantric::GbaSessionConfig;

inline GbaSessionConfig two_consoles() {
  const std::string sha1(40, 'a');
  GbaSessionConfig c;
  c.machines = {{0, "link_cable", sha1, velantric::GbaBootSource::cartridge},
                {1, "link_cable", sha1, velantric::GbaBootSource::cartridge}};
  c.links = {{velantric::GbaLinkMedium::cable, {0, 1}}};
  c.seats = {0, 1};
  return c;
}

// A session whose cartridges have no translation: every entry is
// interpreted. Owns the images its consoles use.
class SessionFixture : public ::testing::Test {
 protected:
  std::unique_ptr<GbaMultiplayerSession> session;
  std::vector<std::unique_ptr<gba::GbaBios>> bioses;
  std::vector<uint8_t> rom;

  void SetUp() override {
    sched_test::reset_runtime_state();
    g_session_interpreter = 1;
    session = std::make_unique<GbaMultiplayerSession>(two_consoles());
  }
  void TearDown() override {
    session.reset();
    g_session_interpreter = -1;
    sched_test::reset_runtime_state();
  }

  // Both consoles boot the link_cable cartridge through the open BIOS.
  void boot_link_cable() { boot_link_cable(*session); }
  void boot_link_cable(GbaMultiplayerSession& s) {
    if (rom.empty()) rom = idle_test::load_file(velantric::guestkit::guest_cart_path("link_cable"));
    ASSERT_FALSE(rom.empty());
    for (size_t i = 0; i < 2; ++i) {
      auto bios = std::make_unique<gba::GbaBios>();
      std::string error;
      ASSERT_TRUE(bios->load_from_file(velantric::guestkit::guest_bios_path(), "", &error))
          << error;
      velantric::GbaInstance& m = s.machine_at(i);
      m.bus.bios = bios.get();
      m.bus.set_rom(rom.data(), rom.size());
      m.bus.save.configure_sram(32768);
      bioses.push_back(std::move(bios));
    }
  }

  // Both consoles spin on `b .` in cartridge space, in system mode.
  void spin() { run_code({0xEAFFFFFEu}); }
  // Both count R0 up in a loop of seven adds.
  void count_up() {
    std::vector<uint32_t> code(7, 0xE2800001u);  // add r0, r0, #1
    code.push_back(0xEAFFFFF7u);                 // b back to the first add
    run_code(code);
  }
  void run_code(const std::vector<uint32_t>& code) {
    rom.assign(0x100, 0);
    std::memcpy(rom.data(), code.data(), code.size() * 4);
    for (size_t i = 0; i < 2; ++i) {
      velantric::GbaInstance& m = session->machine_at(i);
      m.bus.set_rom(rom.data(), rom.size());
      m.exec.cpu.cpsr = 0x1F;
      m.exec.cpu.R[15] = 0x08000000;
    }
  }
};

}  // namespace session_rig
