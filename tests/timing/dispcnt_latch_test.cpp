// When DISPCNT changes reach the picture: a background or the objects
// switched on, and the end of a forced blank, show from the third line after
// the one the write came in; switching off, the windows and starting a forced
// blank show on the next line drawn. The register itself reads back at once.
#include <gtest/gtest.h>

#include <cstdint>

#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/machine.h"

namespace {

// Moves the beam to the HBlank of `line` (where lines are drawn).
void beam_to(gba::GbaPpu& ppu, uint32_t line) {
  const uint32_t target = line * gba::kDotsPerLine + gba::kHBlankDot;
  const uint32_t now = ppu.line * gba::kDotsPerLine + ppu.dot;
  const uint32_t frame = gba::kLinesPerFrame * gba::kDotsPerLine;
  ppu.tick(((target + frame - now) % frame) * gba::kCyclesPerDot, 0xFF);
}

TEST(DispcntLatch, EnablesAndTheEndOfAForcedBlankLagByTwoLines) {
  struct Case {
    const char* name;
    uint16_t before, after;
    // DISPCNT the lines after the write are drawn with.
    uint16_t next, second, third;
  };
  const Case cases[] = {
      {"BG0 on", 0x0000, 0x0100, 0x0000, 0x0000, 0x0100},
      {"BG3 and objects on", 0x0100, 0x1900, 0x0100, 0x0100, 0x1900},
      {"window 0 on", 0x1100, 0x3100, 0x3100, 0x3100, 0x3100},
      {"object window and BG2 on", 0x1100, 0x9500, 0x9100, 0x9100, 0x9500},
      {"BG0 off", 0x0100, 0x0000, 0x0000, 0x0000, 0x0000},
      {"objects off, BG1 on", 0x1000, 0x0200, 0x0000, 0x0000, 0x0200},
      {"forced blank on", 0x0100, 0x0180, 0x0180, 0x0180, 0x0180},
      {"forced blank off", 0x0180, 0x0100, 0x0180, 0x0180, 0x0100},
      {"mode change", 0x0100, 0x0103, 0x0103, 0x0103, 0x0103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gba::Machine machine;
    gba::GbaBus& bus = machine.bus();
    gba::GbaPpu& ppu = machine.ppu();
    bus.io.write16(0x000, c.before);
    beam_to(ppu, 40);  // long after the first write
    EXPECT_EQ(ppu.line_dispcnt(bus.io.read16(0)), c.before);
    bus.io.write16(0x000, c.after);
    EXPECT_EQ(bus.io.read16(0), c.after) << "the register reads back at once";
    beam_to(ppu, 41);
    EXPECT_EQ(ppu.line_dispcnt(bus.io.read16(0)), c.next);
    beam_to(ppu, 42);
    EXPECT_EQ(ppu.line_dispcnt(bus.io.read16(0)), c.second);
    beam_to(ppu, 43);
    EXPECT_EQ(ppu.line_dispcnt(bus.io.read16(0)), c.third);
  }
}

TEST(DispcntLatch, ByteWritesAndTheFrameWrapCount) {
  // A byte write to the high half switches BG2 on; the lag runs on across
  // the end of the frame.
  gba::Machine machine;
  gba::GbaBus& bus = machine.bus();
  gba::GbaPpu& ppu = machine.ppu();
  beam_to(ppu, 226);
  bus.io.write8(0x001, 0x04);
  beam_to(ppu, 227);
  EXPECT_EQ(ppu.line_dispcnt(bus.io.read16(0)), 0x0000u);
  beam_to(ppu, 0);
  EXPECT_EQ(ppu.line_dispcnt(bus.io.read16(0)), 0x0000u);
  beam_to(ppu, 1);
  EXPECT_EQ(ppu.line_dispcnt(bus.io.read16(0)), 0x0400u);
  // Switching the same bit on again while it is on changes nothing.
  bus.io.write16(0x000, 0x0400);
  EXPECT_EQ(ppu.line_dispcnt(bus.io.read16(0)), 0x0400u);
}

}  // namespace
