// A machine made active for the widescreen probes, a clean environment for
// their variables, and small helpers to read their reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "debug/widescreen_probes.h"
#include "gba/machine.h"
#include "gba/wide_renderer.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/dispatch.h"

// Probe settings, hooks, CPU registers and the active machine are process-wide, so one test could
// affect the next. Both SetUp and TearDown clear the probe state and the variables, which covers
// leftovers from before the first test as well as from each one after it.
class WsProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    // Values inherited from the shell could otherwise arm a probe in a test that expects it to be
    // off.
    for (const char* name : kVariables) unsetenv(name);
    velantric::ws_probes_reset();
    g_runtime_fn_entry_hook = nullptr;
    gba::clear_wide_view_hooks();
    velantric::set_active_machine(&machine_);
    // Process id and test name together keep test processes running side by side out of each
    // other's reports.
    dir_ = std::filesystem::temp_directory_path() /
           ("ws_probe_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    velantric::ws_probes_reset();
    gba::clear_wide_view_hooks();
    g_runtime_ram_dispatch_hook = nullptr;
    // machine_ is destroyed with the fixture after TearDown, so the global pointer to it has to go
    // first.
    velantric::set_active_machine(nullptr);
    for (const char* name : kVariables) unsetenv(name);
    std::filesystem::remove_all(dir_);
  }

  void put_u16(uint8_t* base, uint32_t offset, uint16_t v) {
    base[offset] = static_cast<uint8_t>(v);
    base[offset + 1] = static_cast<uint8_t>(v >> 8);
  }
  void put_io(uint32_t offset, uint16_t v) { put_u16(machine_.bus().io.regs, offset, v); }
  // Stores the low halfword first: 0x08000411 becomes 0x0411, then 0x0800 two bytes later. The
  // address must lie in work RAM, since nothing here checks the offset.
  void put_iwram32(uint32_t address, uint32_t v) {
    put_u16(machine_.bus().iwram, address - 0x03000000u, static_cast<uint16_t>(v));
    put_u16(machine_.bus().iwram, address - 0x03000000u + 2, static_cast<uint16_t>(v >> 16));
  }

  // Calls the installed function-entry hook as translated code would at the
  // entry of a routine called with these registers.
  static void enter(uint32_t pc, uint32_t r1, uint32_t r2, uint32_t r3) {
    g_cpu.R[1] = r1;
    g_cpu.R[2] = r2;
    g_cpu.R[3] = r3;
    // A failed ASSERT returns from this helper alone; the calling test carries on.
    ASSERT_NE(g_runtime_fn_entry_hook, nullptr);
    g_runtime_fn_entry_hook(pc);
  }

  // Returns an empty string when the file cannot be opened, so a missing report shows up as failed
  // searches.
  static std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Both SetUp and TearDown walk this list; a variable that is not in it keeps its value between
  // tests.
  static constexpr const char* kVariables[] = {
      "VELANTRIC_WS_PROBE_BLOCKPAINT", "VELANTRIC_WS_PROBE_VIEWORIGIN",
      "VELANTRIC_WS_PROBE_CORESTATE",  "VELANTRIC_WS_PROBE_ROAMTICK",
      "VELANTRIC_WS_SIDECAR",          "VELANTRIC_WS_SC_BLOCKPAINT",
      "VELANTRIC_WS_SC_TILEMAP_PTRS",  "VELANTRIC_WS_SC_ZONEDESC",
      "VELANTRIC_WS_SC_CORESTATE",     "VELANTRIC_WS_SC_ROAMTICK",
      "VELANTRIC_WS_SC_ACTIVE",        "VELANTRIC_WS_SC_LOGBP",
      "VELANTRIC_WS_SC_CURCOORDS",     "VELANTRIC_WS_SC_CENTERX",
      "VELANTRIC_WS_SC_CENTERY",       "VELANTRIC_WS_SC_C2X",
      "VELANTRIC_WS_SC_C2Y"};

  gba::Machine machine_;
  std::filesystem::path dir_;
};
