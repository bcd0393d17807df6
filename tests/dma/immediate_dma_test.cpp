// Immediate DMA: unit counts, address controls and normalisation, the cost
// charged as stolen cycles, the observer, completion (interrupt, enable bit)
// and the enable rules of the control register.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dma_rig.h"
#include "gba/dma.h"

namespace {

using namespace dma_test;

struct ObservedRun {
  int channel;
  unsigned source, destination, bytes;
};
std::vector<ObservedRun> g_observed;
void observe(int channel, unsigned source, unsigned destination, unsigned bytes) {
  g_observed.push_back({channel, source, destination, bytes});
}

// Installs the observer for one test and always takes it away again.
struct ObserverScope {
  ObserverScope() {
    g_observed.clear();
    g_dma_observer = observe;
  }
  ~ObserverScope() { g_dma_observer = nullptr; }
};

// The beam reaches blank `mode` as the scheduler's device loop would have
// it: a run of lower priority still holding the bus keeps the blank's
// channels waiting until their first read, which the devices then go on to.
// Returns the cycles the channels waited.
uint32_t blank_comes(Rig& rig, int mode) {
  rig.io.run_timed_dma(mode);
  const uint32_t hold = rig.io.dma_blank_countdown;
  if (hold != 0) rig.io.tick_timers(hold);
  return hold;
}

TEST(ImmediateDma, UnitCountZeroMeansTheChannelMaximum) {
  struct Row {
    unsigned channel;
    uint16_t cnt_l;
    uint64_t units;
  };
  const Row rows[] = {{0, 0, 0x4000},  {1, 0, 0x4000},      {2, 0, 0x4000},
                      {3, 0, 0x10000}, {0, 0x8000, 0x8000}, {3, 0x0001, 1}};
  for (const Row& row : rows) {
    Rig rig;
    // Fixed source and destination so that any count stays inside EWRAM.
    rig.program(row.channel, kEwram, kEwram + 0x100, row.cnt_l, kEnable | src_ctl(2) | dst_ctl(2));
    EXPECT_EQ(rig.io.dma_units[row.channel], row.units) << "channel " << row.channel;
    EXPECT_EQ(rig.io.dma_transfers[row.channel], 1u);
  }
}

TEST(ImmediateDma, AddressControls) {
  // Four halfwords 0x10..0x13 at the source middle; the destination starts in
  // the middle of a cleared area so decrementing stays inside it.
  struct Row {
    unsigned src, dst;
    // Halfwords read at destination offsets -6, -4, ..., +6 from the start.
    uint16_t expected[7];
  };
  const Row rows[] = {
      {0, 0, {0, 0, 0, 0x10, 0x11, 0x12, 0x13}},
      {3, 3, {0, 0, 0, 0x10, 0x11, 0x12, 0x13}},  // immediate: 3 counts up too
      {1, 0, {0, 0, 0, 0x10, 0x0F, 0x0E, 0x0D}},  // source counts down
      {0, 1, {0x13, 0x12, 0x11, 0x10, 0, 0, 0}},  // destination counts down
      {2, 0, {0, 0, 0, 0x10, 0x10, 0x10, 0x10}},  // source fixed
      {0, 2, {0, 0, 0, 0x13, 0, 0, 0}},           // destination fixed: last wins
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "src " << row.src << " dst " << row.dst);
    Rig rig;
    rig.fill16(kEwram, 0x20, 0);  // halfword k holds k
    const uint32_t source = kEwram + 2 * 0x10;
    const uint32_t destination = kIwram + 0x100;
    rig.program(0, source, destination, 4, kEnable | src_ctl(row.src) | dst_ctl(row.dst));
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(rig.bus->read16(destination - 6 + 2 * k), row.expected[k]) << "slot " << k;
    // An immediate run leaves the registers and the latched addresses alone.
    EXPECT_EQ(rig.bus->read32(channel_base(0)), source);
    EXPECT_EQ(rig.bus->read32(channel_base(0) + 4), destination);
    EXPECT_EQ(rig.io.dma_src[0], source);
    EXPECT_EQ(rig.io.dma_dst[0], destination);
  }
}

TEST(ImmediateDma, AddressesAreNormalisedAndAligned) {
  Rig rig;
  // An odd cartridge address reads from the even one below it.
  rig.program(3, kRom + 0x41, kEwram, 2, kEnable);
  EXPECT_EQ(rig.bus->read16(kEwram), rig.rom_half(0x40));
  EXPECT_EQ(rig.bus->read16(kEwram + 2), rig.rom_half(0x42));

  // The top four bits are dropped outside the host RAM window...
  rig.program(3, 0xF8000000u + 0x80, kEwram + 0x10, 1, kEnable);
  EXPECT_EQ(rig.bus->read16(kEwram + 0x10), rig.rom_half(0x80));

  // ...but a host RAM address is used whole, only aligned.
  rig.bus->write32(0x12000004, 0xCAFEF00D);
  rig.program(3, 0x12000006, kEwram + 0x20, 1, kEnable | kWord);
  EXPECT_EQ(rig.bus->read32(kEwram + 0x20), 0xCAFEF00Du);
  rig.program(3, kEwram + 0x20, 0x12000102, 1, kEnable | kWord);
  EXPECT_EQ(rig.bus->read32(0x12000100), 0xCAFEF00Du);
}

TEST(ImmediateDma, CostIsChargedOnceFromTheStartAddresses) {
  ObserverScope scope;
  Rig rig;
  const armv4t::Bus& bus = *rig.bus;
  const uint32_t n_rom = bus.access_cycles(kRom, 2, false);
  const uint32_t s_rom = bus.access_cycles(kRom, 2, true);
  const uint32_t n_ew = bus.access_cycles(kEwram, 2, false);
  const uint32_t s_ew = bus.access_cycles(kEwram, 2, true);
  ASSERT_NE(n_rom, s_rom) << "the rig should tell the two access kinds apart";
  const uint32_t expected = n_rom + n_ew + 7 * (s_rom + s_ew) + 2;

  rig.program(1, kRom, kEwram, 8, kEnable);
  EXPECT_EQ(rig.io.dma_pending_cycles, expected);
  EXPECT_EQ(rig.io.dma_transfer_cost(kRom, kEwram, false, 8), expected);
  ASSERT_EQ(g_observed.size(), 1u);
  EXPECT_EQ(g_observed[0].channel, 1);
  EXPECT_EQ(g_observed[0].source, kRom);
  EXPECT_EQ(g_observed[0].destination, kEwram);
  EXPECT_EQ(g_observed[0].bytes, 16u);

  // A decrementing run costs the same: only the start addresses count.
  rig.io.dma_pending_cycles = 0;
  rig.program(1, kRom + 14, kEwram + 14, 8, kEnable | src_ctl(1) | dst_ctl(1));
  EXPECT_EQ(rig.io.dma_pending_cycles, expected);
  // Costs pile up until the runtime takes them.
  rig.program(1, kRom, kEwram, 8, kEnable);
  EXPECT_EQ(rig.io.dma_pending_cycles, 2 * expected);

  EXPECT_EQ(rig.io.dma_transfer_cost(kRom, kEwram, false, 0), 0u);

  // A run that reads and writes the cartridge area takes four internal
  // cycles instead of two, wherever in that area its ends lie.
  const uint32_t rom_to_rom = 2 * n_rom + 7 * (2 * s_rom) + 4;
  EXPECT_EQ(rig.io.dma_transfer_cost(kRom, kRom + 0x100, false, 8), rom_to_rom);
  EXPECT_EQ(rig.io.dma_transfer_cost(0x0DFFFF00, 0x0E000000, false, 1),
            bus.access_cycles(0x0DFFFF00, 2, false) + bus.access_cycles(0x0E000000, 2, false) + 4);
  EXPECT_EQ(rig.io.dma_transfer_cost(kEwram, kRom, false, 1), n_ew + n_rom + 2)
      << "one end outside the cartridge area";
  gba::GbaIo lone;
  EXPECT_EQ(lone.dma_transfer_cost(kRom, kEwram, false, 8), 0u);
}

// The cartridge keeps its own read address, moved on by every read whatever
// the source control says; a read that finds it at the first halfword of a
// 128 KiB block starts a new burst. The fixed source at a block's last word
// is the console-measured case: every unit then pays the non-sequential read.
TEST(ImmediateDma, CartridgeReadsRestartTheBurstAtABlockStart) {
  struct Row {
    const char* what;
    uint32_t source;
    unsigned src_control;
    bool word;
    uint16_t units;
    uint32_t restarts;
  };
  const Row rows[] = {
      {"counting up across a block start", 0x0801FFF8, 0, false, 8, 1},
      {"counting up within a block", 0x08000000, 0, true, 32, 0},
      {"fixed at a block's last word", 0x0801FFFC, 2, true, 32, 31},
      {"fixed four words before a block start", 0x0801FFF0, 2, true, 9, 2},
      {"counting down from a block's last word", 0x0801FFFC, 1, true, 4, 2},
      {"fixed in work RAM", 0x0203FFFC, 2, true, 8, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    const armv4t::Bus& bus = *rig.bus;
    const uint32_t w = row.word ? 4 : 2;
    const uint32_t n_src = bus.access_cycles(row.source, w, false);
    const uint32_t s_src = bus.access_cycles(row.source, w, true);
    const uint32_t n_dst = bus.access_cycles(kIwram, w, false);
    const uint32_t s_dst = bus.access_cycles(kIwram, w, true);
    const uint32_t expected =
        n_src + n_dst + (row.units - 1u) * (s_src + s_dst) + row.restarts * (n_src - s_src) + 2;
    rig.program(1, row.source, kIwram, row.units,
                static_cast<uint16_t>(kEnable | src_ctl(row.src_control) | (row.word ? kWord : 0)));
    EXPECT_EQ(rig.io.dma_pending_cycles, expected);
    EXPECT_EQ(rig.io.dma_transfer_cost(row.source, kIwram, row.word, row.units, row.src_control),
              expected);
  }
}

TEST(ImmediateDma, CompletionPerChannel) {
  for (unsigned n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    Rig rig;
    const uint16_t once = kEnable | kIrq | kWord;
    rig.program(n, kEwram, kIwram, 1, once);
    EXPECT_EQ(rig.io.if_reg(), 0x0100u << n);
    EXPECT_EQ(rig.cnt_h(n), once & 0x7FFF) << "switched off";

    rig.io.write16(0x202, 0xFFFF);
    rig.io.write16(channel_base(n) - 0x04000000 + 10, 0);
    const uint16_t repeating = kEnable | kRepeat;
    rig.program(n, kEwram, kIwram, 1, repeating);
    EXPECT_EQ(rig.cnt_h(n), repeating) << "stays enabled";
    EXPECT_EQ(rig.io.if_reg(), 0u) << "no interrupt asked for";
    EXPECT_EQ(rig.io.dma_transfers[n], 2u);
  }
}

TEST(ImmediateDma, OnlyTheEnablingEdgeStartsARun) {
  Rig rig;
  const uint32_t cnt_h = channel_base(0) - 0x04000000 + 10;
  rig.program(0, kEwram, kIwram, 1, kEnable | kRepeat);
  ASSERT_EQ(rig.io.dma_transfers[0], 1u);
  rig.io.write16(cnt_h, kEnable | kRepeat | kWord);  // already enabled
  EXPECT_EQ(rig.io.dma_transfers[0], 1u);
  rig.io.write16(cnt_h, 0);
  rig.io.write8(cnt_h + 1, 0x80);  // byte writes never enable
  EXPECT_EQ(rig.io.dma_transfers[0], 1u);
  EXPECT_EQ(rig.cnt_h(0), 0x8000u);
  rig.io.write16(cnt_h, 0);
  rig.io.write32(cnt_h - 2, 0x80000001u);  // count and control in one word
  EXPECT_EQ(rig.io.dma_transfers[0], 2u);
  EXPECT_EQ(rig.io.dma_units[0], 2u);
}

TEST(ImmediateDma, NothingHappensWithoutABus) {
  gba::GbaIo io;
  io.write16(0x0B8, 4);
  io.write16(0x0BA, kEnable);
  EXPECT_EQ(io.dma_transfers[0], 0u);
  EXPECT_EQ(io.dma_pending_cycles, 0u);
  EXPECT_EQ(io.read16(0x0BA), kEnable);
}

TEST(ImmediateDma, SelfRestartingChannelIsBoundedAndResumedLater) {
  // Channel 0 copies two halfwords onto its own control register: the first
  // switches it off, the second on again, which starts it once more from
  // inside its own write. The nesting stops at a fixed depth; the start that
  // would go deeper waits for the next timer step.
  Rig rig;
  const uint32_t cnt_h = channel_base(0) + 10;
  rig.bus->write16(kEwram, 0x0000);
  rig.bus->write16(kEwram + 2, kEnable | src_ctl(0) | dst_ctl(2));
  rig.program(0, kEwram, cnt_h, 2, kEnable | src_ctl(0) | dst_ctl(2));
  const uint64_t depth = gba::GbaIo::kMaxDmaNesting;
  EXPECT_EQ(rig.io.dma_transfers[0], depth);
  EXPECT_EQ(rig.io.dma_deferred, 1u);
  EXPECT_EQ(rig.io.dma_nesting, 0);
  EXPECT_EQ(rig.io.cycles_until_next_timer_event(), 1u);

  rig.io.tick_timers(1);
  EXPECT_EQ(rig.io.dma_transfers[0], 2 * depth);

  // A deferred channel that was switched off in between does not run.
  rig.io.write16(0x0BA, 0);
  rig.io.tick_timers(1);
  EXPECT_EQ(rig.io.dma_transfers[0], 2 * depth);
  EXPECT_EQ(rig.io.dma_deferred, 0u);
  EXPECT_EQ(rig.io.cycles_until_next_timer_event(), 0xFFFFFFFFu);
}

TEST(ImmediateDma, ChainedChannelsWithinTheDepthRunAtOnce) {
  // Channel 0 enables channel 1, which enables channel 2, which enables 3.
  Rig rig;
  for (unsigned n = 1; n < 4; ++n) {
    rig.bus->write32(channel_base(n), kEwram + 0x100 * n);
    rig.bus->write32(channel_base(n) + 4, n < 3 ? channel_base(n + 1) + 10 : kIwram);
    rig.bus->write16(channel_base(n) + 8, 1);
    rig.bus->write16(kEwram + 0x100 * (n - 1), kEnable);
  }
  rig.bus->write16(kEwram + 0x300, 0x5A5A);
  rig.program(0, kEwram, channel_base(1) + 10, 1, kEnable);
  for (unsigned n = 0; n < 4; ++n) EXPECT_EQ(rig.io.dma_transfers[n], 1u) << n;
  EXPECT_EQ(rig.bus->read16(kIwram), 0x5A5Au);
  EXPECT_EQ(rig.io.dma_deferred, 0u);
}

TEST(ImmediateDma, BackEndName) {
  EXPECT_STREQ(gba::dma_ram_implementation(), "LLE (per-unit DMA bus service)");
}

// Clocked runs of 64 halfwords from EWRAM to IWRAM (4 cycles a unit) that
// start 100 cycles before a blank, with a one-unit blank channel copying the
// run's last destination halfword: a higher-priority channel waiting for
// that blank takes the bus after the 25 units begun by then and before the
// rest, and only then does the run end (switch off, raise its interrupt).
TEST(ImmediateDma, HigherPriorityBlankChannelInterruptsARun) {
  struct Row {
    const char* name;
    unsigned blank_channel, run_channel;
    unsigned timing;  // of the blank channel: 1 VBlank, 2 HBlank
    uint16_t vcount;
    uint32_t dot;
    uint32_t units_first;  // units moved before the blank
  };
  const Row rows[] = {
      {"HBlank of a visible line", 0, 3, 2, 10, gba::kHBlankDot - 25, 25},
      {"VBlank", 1, 2, 1, 159, gba::kDotsPerLine - 25, 25},
      {"HBlank of line 159 already past", 0, 3, 2, 159, gba::kDotsPerLine - 25, 64},
      {"lower-priority HBlank channel", 3, 1, 2, 10, gba::kHBlankDot - 25, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    ASSERT_EQ(rig.io.ppu, &rig.machine.ppu());
    rig.io.clocked = true;
    gba::GbaPpu& ppu = rig.machine.ppu();
    ppu.vcount = row.vcount;
    ppu.dot = row.dot;
    ppu.cycle_remainder = 0;
    rig.fill16(kEwram, 64, 1);
    rig.program(row.blank_channel, kIwram + 2 * 63, kIwram + 0x200, 1,
                kEnable | timing(row.timing));
    rig.program(row.run_channel, kEwram, kIwram, 64, kEnable | kIrq);
    rig.io.start_dma_delays(0);
    rig.io.tick_timers(gba::GbaIo::kDmaStartDelay);  // the run starts 2 cycles closer

    const uint32_t unit = rig.bus->access_cycles(kEwram, 2, true) + 1;
    ASSERT_EQ(unit, 4u);
    const uint16_t run_irq = static_cast<uint16_t>(0x0100u << row.run_channel);
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * (row.units_first - 1)), row.units_first);
    if (row.units_first == 64) {
      EXPECT_EQ(rig.cnt_h(row.run_channel) & kEnable, 0u);
      EXPECT_EQ(rig.io.if_reg(), run_irq);
      continue;
    }
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * row.units_first), 0u);
    // The blank channel's first read (work RAM, one cycle) follows the
    // units without a gap for the CPU.
    EXPECT_EQ(rig.io.dma_pending_cycles, row.units_first * unit + 1);
    EXPECT_EQ(rig.cnt_h(row.run_channel) & kEnable, kEnable);
    EXPECT_EQ(rig.io.if_reg(), 0u);

    rig.io.run_timed_dma(static_cast<int>(row.timing));
    // The blank comes 98 cycles into the run; the 25th unit ends at 100 and
    // the blank channel has read a cycle later.
    EXPECT_EQ(rig.io.dma_blank_countdown, 3u);
    EXPECT_EQ(rig.bus->read16(kIwram + 0x200), 0u);
    rig.io.tick_timers(3);
    EXPECT_EQ(rig.bus->read16(kIwram + 0x200), 0u) << "the blank channel ran first";
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * 63), 64u);
    EXPECT_EQ(rig.cnt_h(row.run_channel) & kEnable, 0u);
    EXPECT_EQ(rig.io.if_reg(), run_irq);
    EXPECT_EQ(rig.io.dma_pending_cycles,
              rig.io.dma_transfer_cost(kEwram, kIwram, false, 64) +
                  rig.io.dma_transfer_cost(kIwram + 2 * 63, kIwram + 0x200, false, 1));
  }
}

// Where a blank's channel gets the bus from a run of work RAM halfwords
// (2 cycles a unit, the run's internal cycles after its last): it asks as
// its own first read (one cycle) would begin, the unit under way ends first,
// and a run whose last unit has begun ends before it. The channel copies the
// run's last destination halfword, so it shows whether it came first.
TEST(ImmediateDma, BlankChannelTakesTheBusWhereTheRunLetsIt) {
  struct Row {
    const char* name;
    uint32_t remainder;  // the beam's cycles into its dot: the blank 98 - this into the run
    uint16_t count;
    uint16_t moved;     // units moved before the blank channel
    uint32_t hold;      // cycles from the blank until the channel has read
  };
  const Row rows[] = {
      {"asked between units: no wait", 1, 50, 48, 0},
      {"asked during a unit: it ends first", 0, 50, 49, 1},
      {"asked as the last unit begins: the run ends first", 1, 49, 49, 4},
      {"asked in the run's internal cycles", 1, 48, 48, 2},
      {"asked after the run's end", 1, 47, 47, 0},
  };
  constexpr uint32_t kSource = kIwram + 0x1000;
  constexpr uint32_t kCopy = kIwram + 0x200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.io.clocked = true;
    gba::GbaPpu& ppu = rig.machine.ppu();
    ppu.vcount = 10;
    ppu.dot = gba::kHBlankDot - 25;
    ppu.cycle_remainder = row.remainder;
    ASSERT_EQ(ppu.cycles_until_visible_hblank(), 100u - row.remainder);
    rig.fill16(kSource, row.count, 1);
    const uint32_t last = kIwram + 2 * (row.count - 1);
    rig.program(0, last, kCopy, 1, kEnable | timing(2));
    rig.program(3, kSource, kIwram, row.count, kEnable);
    rig.io.start_dma_delays(0);
    rig.io.tick_timers(gba::GbaIo::kDmaStartDelay);
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * (row.moved - 1)), row.moved);
    if (row.moved < row.count) {
      EXPECT_EQ(rig.bus->read16(kIwram + 2 * row.moved), 0u);
    }

    rig.io.run_timed_dma(2);
    EXPECT_EQ(rig.io.dma_blank_countdown, row.hold);
    if (row.hold != 0) {
      EXPECT_EQ(rig.bus->read16(kCopy), 0u) << "the channel waits for the bus";
      rig.io.tick_timers(row.hold);
    }
    EXPECT_EQ(rig.bus->read16(kCopy), row.moved == row.count ? row.count : 0u);
    EXPECT_EQ(rig.bus->read16(last), row.count);
    EXPECT_EQ(rig.cnt_h(3) & kEnable, 0u);
    EXPECT_EQ(rig.io.dma_pending_cycles,
              rig.io.dma_transfer_cost(kSource, kIwram, false, row.count) +
                  rig.io.dma_transfer_cost(last, kCopy, false, 1));
  }
}

TEST(ImmediateDma, HigherPrioritySoundFifoBurstInterruptsARun) {
  // A 64-halfword run from EWRAM into IWRAM (4 cycles a unit) starts 100
  // cycles before the overflow of the timer that clocks a FIFO. The burst
  // copies the run's last word (to a plain address, so that it can be seen)
  // before the run gets there.
  struct Row {
    const char* name;
    unsigned fifo_channel, run_channel;
    bool fifo_full;
    uint32_t units_first;  // units moved before the burst
  };
  const Row rows[] = {
      {"FIFO A on timer 0, DMA 3 run", 1, 3, false, 25},
      {"FIFO B on timer 1, DMA 3 run", 2, 3, false, 25},
      {"FIFO A, DMA 2 run", 1, 2, false, 25},
      {"FIFO B does not outrank DMA 1", 2, 1, false, 64},
      {"a full FIFO asks for nothing", 1, 3, true, 64},
  };
  constexpr uint32_t kBurstDestination = kIwram + 0x200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.fill16(kEwram, 64, 1);
    const unsigned fifo = row.fifo_channel - 1;
    const unsigned timer = fifo;
    rig.bus->write16(0x04000084, 0x0080);  // sound on
    rig.bus->write16(0x04000082, fifo == 0 ? 0x0B00 : 0xB000 | 0x4000);
    if (row.fifo_full)
      for (int i = 0; i < 4; ++i) rig.bus->write32(0x040000A0 + 4 * fifo, 0x01010101);
    rig.io.timer_counter[timer] = 0x10000 - 102;
    rig.io.timer_control[timer] = 0x0080;
    rig.io.clocked = true;
    rig.program(row.fifo_channel, kIwram + 2 * 62, kBurstDestination, 4,
                kEnable | kRepeat | kWord | timing(3) | dst_ctl(2));
    rig.program(row.run_channel, kEwram, kIwram, 64, kEnable | kIrq);
    rig.io.start_dma_delays(0);
    rig.io.tick_timers(gba::GbaIo::kDmaStartDelay);  // the timer is 100 cycles from overflow

    const uint32_t run_cost = rig.io.dma_transfer_cost(kEwram, kIwram, false, 64);
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * (row.units_first - 1)), row.units_first);
    if (row.units_first == 64) {
      EXPECT_EQ(rig.cnt_h(row.run_channel) & kEnable, 0u);
      EXPECT_EQ(rig.io.dma_pending_cycles, run_cost);
      continue;
    }
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * row.units_first), 0u);
    EXPECT_EQ(rig.io.dma_pending_cycles, row.units_first * 4);
    EXPECT_EQ(rig.cnt_h(row.run_channel) & kEnable, kEnable);

    rig.io.tick_timers(100);
    EXPECT_EQ(rig.io.dma_transfers[row.fifo_channel], 1u);
    EXPECT_EQ(rig.bus->read32(kBurstDestination), 0u) << "the burst came first";
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * 63), 64u);
    EXPECT_EQ(rig.cnt_h(row.run_channel) & kEnable, 0u);
    EXPECT_EQ(rig.io.if_reg(), static_cast<uint16_t>(0x0100u << row.run_channel));
    // The whole run and the burst, each charged once.
    EXPECT_EQ(rig.io.dma_pending_cycles,
              run_cost + rig.io.dma_transfer_cost(kIwram + 2 * 62, kBurstDestination, true, 4));
  }
}

TEST(ImmediateDma, InterruptedRunEndsWithoutItsBlank) {
  // Should the blank not come (the beam moved by other means), the run goes
  // on by itself a line's time after its charged units.
  Rig rig;
  rig.io.clocked = true;
  gba::GbaPpu& ppu = rig.machine.ppu();
  ppu.vcount = 10;
  ppu.dot = gba::kHBlankDot - 25;
  ppu.cycle_remainder = 0;
  rig.fill16(kEwram, 64, 1);
  rig.program(0, kIwram + 0x300, kIwram + 0x200, 1, kEnable | timing(2));
  rig.program(3, kEwram, kIwram, 64, kEnable);
  rig.io.start_dma_delays(0);
  rig.io.tick_timers(gba::GbaIo::kDmaStartDelay);
  ASSERT_EQ(rig.bus->read16(kIwram + 2 * 63), 0u);
  rig.io.tick_timers(100 + gba::GbaIo::kPausedRunGrace);
  EXPECT_EQ(rig.bus->read16(kIwram + 2 * 63), 64u);
  EXPECT_EQ(rig.cnt_h(3) & kEnable, 0u);

  // A run no blank channel outranks moves all its units at once.
  rig.program(0, kIwram + 0x300, kIwram + 0x200, 1, 0);
  rig.program(3, kEwram, kIwram + 0x100, 64, kEnable);
  rig.io.start_dma_delays(0);
  rig.io.tick_timers(gba::GbaIo::kDmaStartDelay);
  EXPECT_EQ(rig.bus->read16(kIwram + 0x100 + 2 * 63), 64u);
}

// A clocked rig's beam 100 cycles before the HBlank of `line`, and
// halfwords 1 to 64 in EWRAM for a DMA 3 run to copy.
gba::GbaPpu& beam_before_hblank(Rig& rig, uint16_t line) {
  rig.io.clocked = true;
  gba::GbaPpu& ppu = rig.machine.ppu();
  ppu.vcount = line;
  ppu.dot = gba::kHBlankDot - 25;
  ppu.cycle_remainder = 0;
  rig.fill16(kEwram, 64, 1);
  return ppu;
}

// What the runtime does with the stolen cycles: adds them to the CPU's
// time (here `charged`) before the devices go on.
void drain(Rig& rig, uint64_t* charged) {
  *charged += rig.io.dma_pending_cycles;
  rig.io.dma_pending_cycles = 0;
}

// Pauses nest: a DMA 3 run paused at an HBlank by DMA 2, whose HBlank run a
// higher channel pauses in turn (a FIFO A burst of DMA 1, or DMA 0 at the
// VBlank that follows line 159's HBlank). Each run takes the units the runs
// above it left: DMA 2 copies DMA 3's destination while DMA 3 waits, and the
// top channel copies DMA 2's tail before DMA 2 gets there. The paused runs
// then end highest first, each charged once.
TEST(ImmediateDma, PausedRunsNestAndEndHighestFirst) {
  struct Row {
    const char* name;
    unsigned top_channel;
    unsigned top_timing;  // 1 VBlank, 3 sound FIFO
    uint16_t vcount;
  };
  const Row rows[] = {
      {"FIFO A burst 40 cycles into the HBlank run", 1, 3, 10},
      {"VBlank during the HBlank run of line 159", 0, 1, 159},
  };
  constexpr uint32_t kDma2Destination = kIwram + 0x400;
  constexpr uint32_t kTopDestination = kIwram + 0x800;
  constexpr uint16_t kDma2Units = 200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    gba::GbaPpu& ppu = beam_before_hblank(rig, row.vcount);
    if (row.top_timing == 3) {
      rig.bus->write16(0x04000084, 0x0080);  // sound on, FIFO A on timer 0
      rig.bus->write16(0x04000082, 0x0B00);
      rig.io.timer_counter[0] = 0x10000 - 140;  // 40 cycles past the HBlank
      rig.io.timer_control[0] = 0x0080;
    }
    const uint16_t top_control = static_cast<uint16_t>(
        kEnable | kIrq | kWord | dst_ctl(2) | timing(row.top_timing) |
        (row.top_timing == 3 ? kRepeat : 0));
    rig.program(row.top_channel, kDma2Destination + 2 * (kDma2Units - 8), kTopDestination, 4,
                top_control);
    rig.program(2, kIwram, kDma2Destination, kDma2Units, kEnable | kIrq | timing(2));
    rig.program(3, kEwram, kIwram, 64, kEnable | kIrq);
    ASSERT_EQ(rig.bus->access_cycles(kIwram, 2, true), 1u);
    uint64_t charged = 0;

    rig.io.start_dma_delays(0);
    rig.io.tick_timers(gba::GbaIo::kDmaStartDelay);
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * 24), 25u);
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * 25), 0u);
    drain(rig, &charged);
    rig.io.tick_timers(98);
    ppu.dot = gba::kHBlankDot;
    // DMA 2 (2 cycles a unit) moves the units it begins before the request.
    // DMA 2 waits for DMA 3's 25th unit and starts 3 cycles after the blank.
    ASSERT_EQ(blank_comes(rig, 2), 3u);
    // A blank's channel asks for the bus as its first read (one cycle)
    // would begin; the FIFO as its timer overflows.
    const uint64_t asks = row.top_timing == 3 ? 40 - 3 : ppu.cycles_until_vblank() - 1;
    const auto n = static_cast<uint32_t>(asks / 2 + 1);
    ASSERT_LT(n, kDma2Units - 8u);
    // DMA 2 waits above DMA 3, each with the units it took so far (less
    // DMA 2's first read, charged with DMA 3's units; with the top channel's
    // when a blank's channel follows).
    EXPECT_EQ(rig.io.dma_pending_cycles, 2 * n - (row.top_timing == 3 ? 1 : 0));
    drain(rig, &charged);
    EXPECT_EQ(rig.io.dma_paused_depth, 2u);
    EXPECT_EQ(rig.bus->read16(kDma2Destination + 2 * (n - 1)), n < 25 ? n : 0u);
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * 25), 0u) << "DMA 3 still waits";
    EXPECT_EQ(rig.cnt_h(2) & kEnable, kEnable);
    EXPECT_EQ(rig.cnt_h(3) & kEnable, kEnable);
    rig.bus->write16(kDma2Destination + 2 * (kDma2Units - 1), 0xBEEF);

    if (row.top_timing == 3) {
      rig.io.tick_timers(40 - 3);
    } else {
      ppu.vcount = 160;
      ppu.dot = 0;
      blank_comes(rig, 1);
    }
    drain(rig, &charged);
    EXPECT_EQ(rig.io.dma_paused_depth, 0u);
    EXPECT_EQ(rig.bus->read32(kTopDestination), 0xBEEF0000u)
        << "the top channel ran before DMA 2 reached its tail";
    EXPECT_EQ(rig.bus->read16(kDma2Destination + 2 * 24), 25u);
    EXPECT_EQ(rig.bus->read16(kDma2Destination + 2 * 25), 0u)
        << "DMA 2 ended before DMA 3 went on";
    EXPECT_EQ(rig.bus->read16(kDma2Destination + 2 * (kDma2Units - 1)), 0u);
    EXPECT_EQ(rig.bus->read16(kIwram + 2 * 63), 64u);
    EXPECT_EQ(rig.cnt_h(2) & kEnable, 0u);
    EXPECT_EQ(rig.cnt_h(3) & kEnable, 0u);
    EXPECT_EQ(rig.io.if_reg(), static_cast<uint16_t>((0x0100u << row.top_channel) | 0x0C00u));
    EXPECT_EQ(charged,
              rig.io.dma_transfer_cost(kEwram, kIwram, false, 64) +
                  rig.io.dma_transfer_cost(kIwram, kDma2Destination, false, kDma2Units) +
                  rig.io.dma_transfer_cost(kDma2Destination + 2 * (kDma2Units - 8),
                                           kTopDestination, true, 4));
  }
}

// All four channels stacked: DMA 3's run paused at line 159's HBlank by
// DMA 2, DMA 2's run paused by a FIFO A burst of DMA 1, and that burst paused
// a few cycles in by DMA 0 at the VBlank. DMA 0 copies the one word DMA 1
// writes to while the burst waits; then the burst, DMA 2 and DMA 3 end in
// that order.
TEST(ImmediateDma, PausesNestFourDeep) {
  constexpr uint32_t kDma2Destination = kIwram + 0x400;
  constexpr uint32_t kBurstDestination = kIwram + 0x800;
  constexpr uint32_t kDma0Destination = kIwram + 0xA00;
  constexpr uint16_t kDma2Units = 200;
  constexpr uint32_t kBurstSource = kDma2Destination + 2 * (kDma2Units - 8);
  Rig rig;
  gba::GbaPpu& ppu = beam_before_hblank(rig, 159);
  rig.bus->write16(0x04000084, 0x0080);  // sound on, FIFO A on timer 0
  rig.bus->write16(0x04000082, 0x0B00);
  rig.io.timer_counter[0] = 0x10000 - 203;  // 100 cycles past DMA 2's start
  rig.io.timer_control[0] = 0x0080;
  rig.program(0, kBurstDestination, kDma0Destination, 1, kEnable | kIrq | kWord | timing(1));
  rig.program(1, kBurstSource, kBurstDestination, 4,
              kEnable | kIrq | kWord | kRepeat | dst_ctl(2) | timing(3));
  rig.program(2, kIwram, kDma2Destination, kDma2Units, kEnable | kIrq | timing(2));
  rig.program(3, kEwram, kIwram, 64, kEnable | kIrq);
  uint64_t charged = 0;

  rig.io.start_dma_delays(0);
  rig.io.tick_timers(gba::GbaIo::kDmaStartDelay);
  drain(rig, &charged);
  rig.io.tick_timers(98);
  ppu.dot = gba::kHBlankDot;
  ASSERT_EQ(blank_comes(rig, 2), 3u) << "DMA 2 waits for DMA 3's 25th unit";
  EXPECT_EQ(rig.io.dma_pending_cycles, 99u)
      << "DMA 2's 50 units before the burst, less its first read charged with DMA 3's";
  drain(rig, &charged);
  ASSERT_EQ(rig.io.dma_paused_depth, 2u);
  const uint32_t words[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  for (uint32_t i = 0; i < 4; ++i) rig.bus->write32(kBurstSource + 4 * i, words[i]);

  // The beam stands 4 cycles before the VBlank as the burst begins, and
  // DMA 0 asks for the bus a cycle before that: the burst's first unit
  // (2 cycles) and the one begun at cycle 2 move.
  ppu.dot = gba::kDotsPerLine - 1;
  ppu.cycle_remainder = 0;
  ASSERT_EQ(ppu.cycles_until_vblank(), 4u);
  rig.io.tick_timers(100);
  drain(rig, &charged);
  ASSERT_EQ(rig.io.dma_paused_depth, 3u);
  EXPECT_EQ(rig.bus->read32(kBurstDestination), words[1]);

  ppu.vcount = 160;
  ppu.dot = 0;
  ppu.cycle_remainder = 0;
  EXPECT_EQ(blank_comes(rig, 1), 1u) << "the burst's second unit ends a cycle after the VBlank";
  drain(rig, &charged);
  EXPECT_EQ(rig.io.dma_paused_depth, 0u);
  EXPECT_EQ(rig.bus->read32(kDma0Destination), words[1]) << "DMA 0 ran inside the burst";
  EXPECT_EQ(rig.bus->read32(kBurstDestination), words[3]) << "the burst ended";
  EXPECT_EQ(rig.bus->read16(kDma2Destination + 2 * (kDma2Units - 1)), 0u) << "DMA 2 ended";
  EXPECT_EQ(rig.bus->read16(kDma2Destination + 2 * 25), 0u) << "before DMA 3 went on";
  EXPECT_EQ(rig.bus->read16(kIwram + 2 * 63), 64u);
  for (unsigned n : {0u, 2u, 3u}) EXPECT_EQ(rig.cnt_h(n) & kEnable, 0u) << "DMA " << n;
  EXPECT_EQ(rig.io.if_reg(), 0x0F00u);
  EXPECT_EQ(charged, rig.io.dma_transfer_cost(kEwram, kIwram, false, 64) +
                         rig.io.dma_transfer_cost(kIwram, kDma2Destination, false, kDma2Units) +
                         rig.io.dma_transfer_cost(kBurstSource, kBurstDestination, true, 4) +
                         rig.io.dma_transfer_cost(kBurstDestination, kDma0Destination, true, 1));
}

}  // namespace
