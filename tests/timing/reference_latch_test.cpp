// When the picture unit takes the affine backgrounds' reference points: each
// line starts from the BG2X/BG2Y/BG3X/BG3Y values written before the line
// began. An HBlank DMA that feeds a reference register runs past the line's
// end, so the next line starts from the unit that landed last before it; the
// units after that count for the line after.
#include <cstdint>
#include <vector>

#include "../sched/sched_rig.h"

namespace sched_test {
namespace {

constexpr uint32_t kLine = 1232;

// BG2X as each rendered line received it (line number, value).
std::vector<std::pair<unsigned, uint32_t>>* g_seen = nullptr;

void record_bg2x(unsigned line, uint8_t* regs, uint8_t*) {
  const uint32_t x = regs[0x28] | regs[0x29] << 8 | regs[0x2A] << 16 | uint32_t{regs[0x2B]} << 24;
  g_seen->emplace_back(line, x);
}

class ReferenceLatch : public MachineTest {
 protected:
  std::vector<std::pair<unsigned, uint32_t>> seen;
  void SetUp() override {
    MachineTest::SetUp();
    g_seen = &seen;
    g_present_scanline_hook = record_bg2x;
  }
  void TearDown() override {
    g_present_scanline_hook = nullptr;
    g_seen = nullptr;
    MachineTest::TearDown();
  }
  uint32_t bg2x_of_line(unsigned line) const {
    for (const auto& [l, x] : seen) {
      if (l == line) return x;
    }
    ADD_FAILURE() << "line " << line << " not rendered";
    return 0;
  }
};

TEST_F(ReferenceLatch, HBlankDmaIntoBg2xReachesTheNextLineUpToTheLinesStart) {
  struct Case {
    const char* name;
    uint32_t source;  // table of unit values k * 0x100 (low 16 bits)
    uint32_t units;
    uint32_t landed_last;  // the unit the next line starts from
  };
  // From HBlank (dot 252) to the line's end are 224 cycles; a unit lands
  // when its write ends.
  const Case cases[] = {
      // 1 + 1 cycles per unit: unit k lands 2 + 2k cycles in.
      {"from IWRAM", 0x03000000, 240, 110},
      // 3 + 1 cycles per unit: unit k lands 4 + 4k cycles in.
      {"from EWRAM", 0x02000000, 240, 54},
      // A short run ends well inside the blank.
      {"short run", 0x03000000, 50, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_runtime_state();
    ppu.reset();
    seen.clear();
    g_present_scanline_hook = record_bg2x;
    // The repeating channel's source runs on into the second half for line 1.
    for (uint32_t k = 0; k < 2 * c.units; ++k)
      bus->write16(c.source + 2 * k, static_cast<uint16_t>(k * 0x100));
    bus->io.write16(0x000, 0x0403);  // mode 3, BG2 on
    bus->io.write16(0x020, 0x0100);  // PA = 1.0, PB = PC = PD = 0
    bus->io.write32(0x028, 0);
    bus->io.write32(0x0B0, c.source);
    bus->io.write32(0x0B4, 0x04000028);
    bus->io.write16(0x0B8, static_cast<uint16_t>(c.units));
    bus->io.write16(0x0BA, 0x8000 | 0x2000 | 0x0200 | 0x0040);  // HBlank, repeat, fixed destination
    velantric::tick_devices(bus, &ppu, 3 * kLine);
    EXPECT_EQ(bg2x_of_line(0), 0u) << "line 0 starts from the register as it stood";
    EXPECT_EQ(bg2x_of_line(1), c.landed_last * 0x100);
    EXPECT_EQ(bg2x_of_line(2), ((c.units + c.landed_last) * 0x100) & 0xFFFF)
        << "every line the same way";
    bus->io.write16(0x0BA, 0);
  }
}

TEST_F(ReferenceLatch, CpuWritesBeforeTheLineEndStillReachTheNextLine) {
  // Without a DMA run nothing is held: a write in the blank counts for the
  // next line, and a line without writes advances by PB.
  bus->io.write16(0x000, 0x0403);
  bus->io.write16(0x022, 0x0010);  // PB
  bus->io.write32(0x028, 0x1000);
  velantric::tick_devices(bus, &ppu, kLine);  // line 0 rendered
  bus_write_u32(0x04000028, 0x5000);
  velantric::tick_devices(bus, &ppu, 2 * kLine);
  EXPECT_EQ(bg2x_of_line(0), 0x1000u);
  // The renderer's image carries reference - line * PB.
  EXPECT_EQ(bg2x_of_line(1), 0x5000u - 0x10u);
  EXPECT_EQ(bg2x_of_line(2), 0x5000u + 0x10u - 2 * 0x10u);
}

}  // namespace
}  // namespace sched_test
