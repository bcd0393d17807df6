// The DMA channels' data latch: every unit a channel reads stays in its
// latch (a 16-bit unit in both halves), and a read the DMA cannot make — the
// BIOS and the unused space below work RAM — delivers the latch again, as a
// 16-bit unit the half the destination address selects. Each channel has a
// latch of its own.
#include <gtest/gtest.h>

#include <cstdint>

#include "gba/gba_bus.h"
#include "gba/machine.h"

namespace {

constexpr uint32_t kEwram = 0x02000000;

// Programs channel n for one unit from `source` to `destination` and starts
// it at once (no clock drives this register file).
void copy_one(gba::GbaBus& bus, unsigned n, uint32_t source, uint32_t destination, bool word) {
  const uint32_t base = 0x0B0 + 12 * n;
  bus.io.write32(base, source);
  bus.io.write32(base + 4, destination);
  bus.io.write16(base + 8, 1);
  bus.io.write16(base + 10, static_cast<uint16_t>(0x8000 | (word ? 0x0400 : 0)));
}

TEST(DmaLatch, UnreachableSourcesDeliverTheChannelsLastUnit) {
  struct Case {
    const char* name;
    unsigned fill_channel;  // channel that reads the value below first
    bool fill_word;
    uint32_t fill_value;
    unsigned read_channel;  // channel that then reads from an unreachable source
    uint32_t source;
    uint32_t destination;
    bool word;
    uint32_t expected;
  };
  const Case cases[] = {
      {"word latch, low half", 1, true, 0xDEADC0DE, 1, 0x00000000, kEwram + 0x100, false, 0xC0DE},
      {"word latch, high half", 1, true, 0xDEADC0DE, 1, 0x00000000, kEwram + 0x102, false, 0xDEAD},
      {"word latch, whole word", 3, true, 0x12345678, 3, 0x00000100, kEwram + 0x100, true,
       0x12345678},
      {"halfword fills both halves", 0, false, 0xBEEF, 0, 0x00000000, kEwram + 0x102, false,
       0xBEEF},
      {"halfword latch as a word", 2, false, 0x1357, 2, 0x00004000, kEwram + 0x100, true,
       0x13571357},
      {"unused space below work RAM", 3, true, 0xCAFEF00D, 3, 0x01000000, kEwram + 0x102, false,
       0xCAFE},
      {"another channel's latch is its own", 1, true, 0xDEADC0DE, 2, 0x00000000, kEwram + 0x100,
       false, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gba::Machine machine;
    gba::GbaBus& bus = machine.bus();
    bus.write32(kEwram, c.fill_value);
    copy_one(bus, c.fill_channel, kEwram, kEwram + 0x40, c.fill_word);
    bus.write32(kEwram + 0x100, 0xFFFFFFFF);
    copy_one(bus, c.read_channel, c.source, c.destination, c.word);
    const uint32_t got = c.word ? bus.read32(c.destination) : bus.read16(c.destination);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DmaLatch, ReachableSourcesAreReadAsTheyAre) {
  // Work RAM right at the edge of the latch range reads normally and
  // refreshes the latch.
  gba::Machine machine;
  gba::GbaBus& bus = machine.bus();
  bus.write16(kEwram, 0x4321);
  copy_one(bus, 0, kEwram, kEwram + 0x10, false);
  EXPECT_EQ(bus.read16(kEwram + 0x10), 0x4321u);
  EXPECT_EQ(bus.io.dma_latch[0], 0x43214321u);
}

}  // namespace
