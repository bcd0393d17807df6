#include "gba/machine.h"

#include "gba/serial_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Part = gba::Machine::Part;
constexpr Part kParts[] = {Part::kBus, Part::kIo, Part::kAudio, Part::kSave, Part::kPpu};

std::vector<uint8_t> state_of(const gba::Machine& m, Part part) {
  velantric::debug::SnapshotWriter w;
  m.serialize(part, w);
  return w.buffer;
}

// Leaves a mark in every part: work RAM, WAITCNT, the sound unit, SRAM and
// the picture unit's frame counter.
void dirty(gba::Machine& m) {
  gba::GbaBus& bus = m.bus();
  bus.write32(0x02000010, 0xCAFEF00D);
  bus.write16(0x04000204, 0x4317);        // WAITCNT: other waits, prefetch on
  bus.write16(0x04000084, 0x0080);        // sound on
  bus.write16(0x04000080, 0x7777);        // SOUNDCNT_L
  bus.save.configure_sram(0x8000);
  bus.save.sram[5] = 0x5A;
  m.ppu().frame_counter = 1234;
}

TEST(Machine, PartsReachEachOther) {
  gba::GbaBios bios;
  gba::Machine m(&bios);
  EXPECT_EQ(m.bios(), &bios);
  EXPECT_EQ(m.bus().bios, &bios);
  // DMA 3, started by its register, runs through the machine's own bus.
  m.bus().write32(0x02000000, 0x11223344);
  m.bus().write32(0x040000D4, 0x02000000);
  m.bus().write32(0x040000D8, 0x03000000);
  m.bus().write32(0x040000DC, 0x84000001);  // one word, now
  EXPECT_EQ(m.bus().read32(0x03000000), 0x11223344u);
  // VCOUNT reads the machine's own picture unit.
  m.ppu().vcount = 77;
  EXPECT_EQ(m.bus().read16(0x04000006), 77u);
}

TEST(Machine, StateOfEveryPartRestoresIntoAnotherMachine) {
  gba::Machine from;
  dirty(from);
  gba::Machine to;
  for (const Part part : kParts) {
    const std::vector<uint8_t> saved = state_of(from, part);
    velantric::debug::SnapshotReader r;
    r.cursor = saved.data();
    r.end = saved.data() + saved.size();
    to.deserialize(part, r);
    EXPECT_TRUE(r.ok) << static_cast<int>(part);
    EXPECT_EQ(state_of(to, part), saved) << static_cast<int>(part);
  }
  EXPECT_EQ(to.bus().read32(0x02000010), 0xCAFEF00Du);
  // The restored WAITCNT is in force, not only stored.
  EXPECT_EQ(to.bus().access_cycles(0x08000000, 2, false),
            from.bus().access_cycles(0x08000000, 2, false));
  EXPECT_EQ(to.bus().waits->prefetch_enabled, 1u);
}

struct Watcher : gba::BusObserver, gba::GbaPresentationObserver {
  gba::GbaPpu* told = nullptr;
  bool on_write(uint8_t, uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) override { return true; }
  void on_io_read(uint32_t) override {}
  void machine_replaced(gba::GbaPpu& replacement) override { told = &replacement; }
};

struct Link : gba::GbaSerialDevice {
  uint16_t read16(uint32_t) const override { return 0; }
  void write16(uint32_t, uint16_t, uint16_t) override {}
  void tick(uint32_t) override {}
  uint32_t cycles_until_event() const override { return 0xFFFFFFFFu; }
};

TEST(Machine, ResetIsPowerOnWithTheSameBiosAndWhatIsPluggedIn) {
  gba::GbaBios bios;
  gba::Machine fresh(&bios);
  gba::Machine m(&bios);
  Watcher watcher;
  Link link;
  m.bus().observer = &watcher;
  m.bus().io.set_serial_device(&link);
  m.ppu().presentation_observer = &watcher;
  dirty(m);
  m.reset();
  EXPECT_EQ(m.bus().bios, &bios);
  EXPECT_EQ(m.bus().observer, &watcher);
  EXPECT_EQ(m.bus().io.serial, &link);
  EXPECT_EQ(link.owner, &m.bus().io);
  EXPECT_EQ(m.ppu().presentation_observer, &watcher);
  EXPECT_EQ(watcher.told, &m.ppu());
  m.bus().io.set_serial_device(nullptr);
  for (const Part part : kParts) {
    EXPECT_EQ(state_of(m, part), state_of(fresh, part)) << static_cast<int>(part);
  }
  // Still wired: VCOUNT comes from the new picture unit.
  m.ppu().vcount = 12;
  EXPECT_EQ(m.bus().read16(0x04000006), 12u);
}

}  // namespace
