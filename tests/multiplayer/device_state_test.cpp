// The console device blob: its size, a round trip of flash in its upper
// bank, and the consoles and blobs it refuses.
#include "link/device_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/multiplayer_session.h"

namespace {

using Blob = std::vector<uint8_t>;

constexpr size_t kFixedBytes = 635487;
constexpr size_t kMemoryBytes = 395264;  // the five fixed memories
constexpr size_t kLatchBytes = 23;
constexpr size_t kIoBytes = 1114;  // with the shared timer divider
constexpr size_t kTailBytes = 62 + 4 + 230447;  // clock, GPIO port, picture unit

std::unique_ptr<velantric::GbaInstance> console() {
  return std::make_unique<velantric::GbaInstance>(velantric::GbaMachineDescriptor{
      0, "device-state", std::string(40, 'c'), velantric::GbaBootSource::cartridge});
}

// What the reader says of a blob: "" when it takes it whole.
std::string read_error(const Blob& blob) {
  auto m = console();
  try {
    gba::SimulationArchive<true> a(blob);
    gba::SimulationStateCodec::visit(a, m->bus, m->ppu);
    return a.remaining() == 0 ? "" : "bytes left over";
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

uint64_t host_ram_used(const Blob& blob) {
  uint64_t used = 0;
  std::memcpy(&used, &blob[kMemoryBytes], 8);
  return used;
}

TEST(DeviceState, BlobHoldsTheFixedFieldsAndWhatIsInUse) {
  auto m = console();
  const size_t host = std::min<size_t>(m->bus.host_ram_size, 4096);
  m->bus.host_ram_used = host;
  if (host != 0) m->bus.host_ram.get()[host - 1] = 0x5A;
  m->bus.save.configure_sram(32768);
  m->bus.save.sram[100] = 0x42;
  m->bus.ewram[7] = 0x11;
  const Blob blob = gba::save_device_state(m->bus, m->ppu);
  EXPECT_EQ(blob.size(), kFixedBytes + host + 32768);
  EXPECT_EQ(host_ram_used(blob), host);

  auto copy = console();
  ASSERT_TRUE(gba::load_device_state(copy->bus, copy->ppu, blob));
  EXPECT_EQ(copy->bus.ewram[7], 0x11);
  EXPECT_EQ(copy->bus.save.sram.at(100), 0x42);
  EXPECT_EQ(gba::save_device_state(copy->bus, copy->ppu), blob);
}

TEST(DeviceState, FlashOfTwoBanksKeepsItsUpperBank) {
  auto m = console();
  m->bus.save.configure_flash(0x20000);
  ASSERT_EQ(m->bus.save.flash_banks, 2u);
  m->bus.save.flash_bank = 1;
  m->bus.save.flash[0x1FFFF] = 0x77;
  const Blob blob = gba::save_device_state(m->bus, m->ppu);
  EXPECT_EQ(blob.size(), kFixedBytes + 0x20000);

  auto copy = console();
  ASSERT_TRUE(gba::load_device_state(copy->bus, copy->ppu, blob));
  EXPECT_EQ(copy->bus.save.flash_bank, 1);
  EXPECT_EQ(copy->bus.save.flash.at(0x1FFFF), 0x77);

  // The bank byte sits just before the flash contents: bank 2 of 2.
  Blob bad = blob;
  bad[bad.size() - kTailBytes - (4 + 0x20000) - 1] = 2;
  EXPECT_EQ(read_error(bad), "invalid cartridge save state");
}

TEST(DeviceState, ConsolesASessionCannotModelAreNotSaved) {
  const struct {
    const char* name;
    std::function<void(velantric::GbaInstance&)> change;
    const char* message;
  } cases[] = {
      {"widened view", [](velantric::GbaInstance& m) { m.ppu.set_view_margins(8, 8, 0, 0); },
       "expanded view is not qualified for multiplayer"},
      {"gyro sensor", [](velantric::GbaInstance& m) { m.bus.gyro.active = true; },
       "cartridge peripheral is not qualified for multiplayer"},
      {"wall clock", [](velantric::GbaInstance& m) { m.bus.rtc.emulated = false; },
       "invalid emulated RTC state"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto m = console();
    k.change(*m);
    try {
      gba::save_device_state(m->bus, m->ppu);
      ADD_FAILURE() << "saved";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
  }
}

TEST(DeviceState, BrokenBlobsAreRefused) {
  auto m = console();
  const Blob good = gba::save_device_state(m->bus, m->ppu);
  const size_t used = static_cast<size_t>(host_ram_used(good));
  const size_t latches = kMemoryBytes + 8 + used;
  const size_t audio = latches + kLatchBytes + kIoBytes;
  const struct {
    const char* name;
    std::function<void(Blob&)> change;
    const char* message;
  } cases[] = {
      {"as saved", [](Blob&) {}, ""},
      {"EWRAM wait 0", [&](Blob& b) { b[latches + 18] = 0; }, "invalid EWRAM wait state"},
      {"host RAM longer than the buffer",
       [&](Blob& b) {
         const uint64_t too_long = m->bus.host_ram_size + 1;
         std::memcpy(&b[kMemoryBytes], &too_long, 8);
       },
       "invalid host RAM state"},
      {"cut inside EWRAM", [](Blob& b) { b.resize(1000); }, "truncated state region"},
      {"cut inside the audio fields", [&](Blob& b) { b.resize(audio + 10); },
       "truncated simulation state"},
      {"duty 4", [&](Blob& b) { b[audio + 1] = 4; }, "invalid audio channel state"},
      {"bool 2", [&](Blob& b) { b[audio] = 2; }, "invalid state boolean"},
      {"one trailing byte", [](Blob& b) { b.push_back(0); }, "bytes left over"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Blob blob = good;
    k.change(blob);
    EXPECT_EQ(read_error(blob), k.message);
    auto target = console();
    EXPECT_EQ(gba::load_device_state(target->bus, target->ppu, blob),
              std::string(k.message).empty());
  }
}

}  // namespace
