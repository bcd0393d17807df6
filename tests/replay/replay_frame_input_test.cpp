// The session's replay host over a bare machine: the frame input it records
// and injects (keys, sensors, clock, view) and the memory regions it
// fingerprints.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "runtime/arm_cpu.h"
#include "session/session_replay.h"

namespace {

using velantric::DiagnosticFrameInput;
using velantric::ViewGeometry;

constexpr int64_t kNoClock = std::numeric_limits<int64_t>::min();

uint16_t keyinput_register(const gba::GbaBus& bus) {
  return static_cast<uint16_t>(bus.io.regs[0x130] | (bus.io.regs[0x131] << 8));
}

// A bus with a gyro, a solar sensor and a clock reading 1005 seconds
// (pinned at 1000 plus the game's offset of 5) from a base of 900.
std::unique_ptr<gba::GbaBus> bus_with_devices() {
  auto bus = std::make_unique<gba::GbaBus>();
  bus->gyro.active = true;
  bus->solar.active = true;
  bus->rtc.enabled = true;
  bus->rtc.pinned = true;
  bus->rtc.pinned_seconds = 1000;
  bus->rtc.offset = 5;
  bus->rtc.base_seconds = 900;
  return bus;
}

TEST(ReplayFrameInput, RecordedInputIsWhatTheMachineSeesOnPlayback) {
  auto recorded = bus_with_devices();
  recorded->io.set_keyinput(0x3F0);
  recorded->io.set_synthesized_keyinput(0x3FE);  // touch adds A
  recorded->gyro.set_sample_offset(-300);
  recorded->solar.override_level = 77;
  ViewGeometry view;
  view.width = 300;
  view.margin_left = 30;
  view.margin_right = 30;
  view.height = 172;
  view.margin_top = 4;
  view.margin_bottom = 8;
  DiagnosticFrameInput input;
  velantric::capture_frame_input(*recorded, view, input);
  EXPECT_EQ(input.keyinput, 0x3F0 & 0x3FE);
  EXPECT_EQ(input.gyro, -300);
  EXPECT_EQ(input.solar, 77);
  EXPECT_EQ(input.rtc_offset, 105);
  EXPECT_EQ(input.width, 300);
  EXPECT_EQ(input.height, 172);
  EXPECT_EQ(input.margin_left, 30);
  EXPECT_EQ(input.margin_right, 30);
  EXPECT_EQ(input.margin_top, 4);
  EXPECT_EQ(input.margin_bottom, 8);

  // Another machine whose own sources disagree sees exactly the recording.
  auto played = bus_with_devices();
  played->io.set_synthesized_keyinput(0x3FD);
  played->rtc.pinned = false;
  played->rtc.offset = 7;
  velantric::inject_frame_input(*played, input);
  EXPECT_EQ(keyinput_register(*played), 0x3F0 & 0x3FE);
  EXPECT_EQ(played->io.key_synthesized, 0x3FF);
  EXPECT_EQ(played->gyro.sample_offset, -300);
  EXPECT_EQ(played->solar.diagnostic_brightness(), 77);
  EXPECT_EQ(played->rtc.current_seconds(), 1005);
  EXPECT_EQ(played->rtc.offset, 7);
}

TEST(ReplayFrameInput, AbsentDevicesAndTheNoClockValue) {
  gba::GbaBus bare;
  DiagnosticFrameInput input;
  velantric::capture_frame_input(bare, ViewGeometry{}, input);
  EXPECT_EQ(input.keyinput, 0x3FF);
  EXPECT_EQ(input.gyro, 0);
  EXPECT_EQ(input.solar, -1);
  EXPECT_EQ(input.rtc_offset, kNoClock);
  EXPECT_EQ(input.width, 240);
  EXPECT_EQ(input.height, 160);

  // A recording without a clock value leaves the cartridge's clock alone.
  auto played = bus_with_devices();
  played->rtc.pinned = false;
  input.rtc_offset = kNoClock;
  velantric::inject_frame_input(*played, input);
  EXPECT_FALSE(played->rtc.pinned);
  EXPECT_EQ(played->rtc.offset, 5);
}

TEST(ReplayFrameInput, FingerprintRegionsCoverTheMachineInFileOrder) {
  gba::GbaBus bus;
  gba::GbaPpu ppu;
  bus.host_ram_used = 12;
  velantric::SessionReplayMachine m;
  m.bus = &bus;
  m.ppu = &ppu;
  const velantric::DiagnosticReplayHost host = velantric::session_replay_host(m);
  std::vector<velantric::DiagnosticRegion> regions = {{"stale", nullptr, 1, false}};
  host.fingerprint_regions(regions);
  struct Want {
    const char* name;
    const void* data;
    uint64_t size;
  } want[] = {{"EWRAM", bus.ewram, 262144},
              {"IWRAM", bus.iwram, 32768},
              {"HostRAM", bus.host_ram.get(), 12},
              {"CPU", &g_cpu, sizeof g_cpu},
              {"IO", bus.io.regs, 1024},
              {"call-stack", nullptr, 0},
              {"VRAM", bus.vram, 98304},
              {"palette", bus.palette, 1024},
              {"OAM", bus.oam, 1024}};
  ASSERT_EQ(regions.size(), std::size(want));
  for (std::size_t i = 0; i < regions.size(); ++i) {
    EXPECT_EQ(std::string(regions[i].name), want[i].name);
    EXPECT_EQ(regions[i].bookkeeping, std::string(want[i].name) == "call-stack") << want[i].name;
    if (want[i].data == nullptr) continue;
    EXPECT_EQ(regions[i].data, want[i].data) << want[i].name;
    EXPECT_EQ(regions[i].size, want[i].size) << want[i].name;
  }
  // The save memory is the recorder's last part: flash, EEPROM or SRAM.
  std::vector<uint8_t> save = {1, 2, 3};
  host.save_memory(save);
  EXPECT_TRUE(save.empty());
  bus.save.configure_sram(32768);
  bus.save.sram[5] = 0xA5;
  host.save_memory(save);
  ASSERT_EQ(save.size(), 32768u);
  EXPECT_EQ(save[5], 0xA5);
}

}  // namespace
