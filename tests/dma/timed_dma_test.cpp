// Blank-timed DMA over one frame (run counts, reloads, interrupts, address
// controls), sound-FIFO bursts, the EEPROM size observation of DMA 3 and the
// destination watch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dma_rig.h"
#include "gba/dma.h"

namespace {

using namespace dma_test;

// One call of the DMA observer, kept in the argument order of the callback so that it can be
// brace-initialised from it.
struct ObservedRun {
  int channel;
  unsigned source, destination, bytes;
};
// The observer is a bare function pointer with no context argument, so its records have to live at
// file scope. Whoever hooks it clears this list first.
std::vector<ObservedRun> g_observed;
void observe(int channel, unsigned source, unsigned destination, unsigned bytes) {
  g_observed.push_back({channel, source, destination, bytes});
}

// Channel 0 is programmed once per row and taken through one frame; the working addresses,
// counters and enable bit left behind tell how often it ran and what was reloaded.
TEST(TimedDma, OneFrameOfEachStartTiming) {
  struct Row {
    const char* name;
    uint16_t control;
    int runs;            // runs (and interrupts) in one frame
    uint32_t final_src;  // dma_src after the frame
    uint32_t final_dst;  // dma_dst after the frame
    bool enabled_after;
  };
  constexpr uint32_t src = kEwram;
  constexpr uint32_t dst = kIwram;
  constexpr uint32_t bytes = 4 * 2;  // 4 halfwords per run
  // A run moves 8 bytes, so 160 HBlank runs carry a continuing address 160 * 8 = 1280 bytes on,
  // while a reloaded or fixed one ends where it began. Without repeat a single run happens and the
  // enable bit drops. The special-timing row keeps its enable bit because it never gets to run.
  const Row rows[] = {
      {"HBlank, repeat, destination reload", timing(2) | kRepeat | dst_ctl(3), 160,
       src + 160 * bytes, dst, true},
      {"HBlank, repeat, both continue", timing(2) | kRepeat | dst_ctl(0), 160, src + 160 * bytes,
       dst + 160 * bytes, true},
      {"HBlank, repeat, fixed source via control 3", timing(2) | kRepeat | src_ctl(3) | dst_ctl(3),
       160, src, dst, true},
      {"HBlank once", timing(2), 1, src + bytes, dst + bytes, false},
      {"VBlank, repeat, destination reload", timing(1) | kRepeat | dst_ctl(3), 1, src + bytes, dst,
       true},
      {"VBlank once, decrementing", timing(1) | src_ctl(1) | dst_ctl(1), 1, src - bytes,
       dst - bytes, false},
      {"special timing on channel 0 never runs", timing(3) | kRepeat, 0, src, dst, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    g_observed.clear();
    g_dma_observer = observe;
    rig.program(0, src, dst, 4, static_cast<uint16_t>(kEnable | kIrq | row.control));
    EXPECT_EQ(rig.io.dma_transfers[0], 0u) << "enabling alone does not run it";
    EXPECT_EQ(rig.run_frame(0), row.runs);
    // Unhooked before the checks: the ASSERT below can leave the test early, and a hook still in
    // place would go on recording runs of later tests.
    g_dma_observer = nullptr;
    EXPECT_EQ(rig.io.dma_transfers[0], static_cast<uint64_t>(row.runs));
    EXPECT_EQ(rig.io.dma_units[0], 4u * static_cast<uint64_t>(row.runs));
    EXPECT_EQ(rig.io.dma_src[0], row.final_src);
    EXPECT_EQ(rig.io.dma_dst[0], row.final_dst);
    EXPECT_EQ((rig.cnt_h(0) & kEnable) != 0, row.enabled_after);
    // Fatal, since the checks after it index the first record. The size also shows that the
    // observer is called once per run, not once per unit.
    ASSERT_EQ(g_observed.size(), static_cast<size_t>(row.runs));
    if (row.runs > 0) {
      // The observer reports the addresses a run starts from. dma_src and dma_dst above hold the
      // ones it ended with.
      EXPECT_EQ(g_observed[0].source, src);
      EXPECT_EQ(g_observed[0].destination, dst);
      EXPECT_EQ(g_observed[0].bytes, bytes);
    }
  }
}

TEST(TimedDma, ReloadingHBlankChannelFeedsOneRegisterPerLine) {
  // The classic per-line scroll table: 160 halfwords copied one per HBlank
  // into a fixed destination that is reloaded before every line.
  Rig rig;
  // fill16 counts upwards from its last argument, so halfword n holds 0x100 + n and the value seen
  // identifies the line that copied it.
  rig.fill16(kEwram, 160, 0x100);
  rig.program(3, kEwram, kIwram, 1, kEnable | timing(2) | kRepeat | dst_ctl(3));
  std::vector<uint16_t> seen;
  for (int line = 0; line < 160; ++line) {
    rig.io.run_timed_dma(2);
    seen.push_back(rig.bus->read16(kIwram));
    // A destination that went on instead of being reloaded would put the second line's halfword
    // here.
    EXPECT_EQ(rig.bus->read16(kIwram + 2), 0u) << "the destination never moved on";
  }
  for (int line = 0; line < 160; ++line) ASSERT_EQ(seen[line], 0x100 + line) << line;
}

// The first run moves 2 halfwords and the second 5: 7 units in all, and 7 * 2 = 14 bytes of
// source.
TEST(TimedDma, CountIsReadAgainForEveryRun) {
  Rig rig;
  rig.program(1, kEwram, kIwram, 2, kEnable | timing(1) | kRepeat);
  rig.io.run_timed_dma(1);
  // Offset 8 is the count register. The control register at offset 10 is left alone, so the
  // channel stays enabled and its source goes on from where the first run stopped.
  rig.bus->write16(channel_base(1) + 8, 5);
  rig.io.run_timed_dma(1);
  EXPECT_EQ(rig.io.dma_units[1], 7u);
  EXPECT_EQ(rig.io.dma_src[1], kEwram + 14);
}

TEST(TimedDma, AddressesAreLatchedAtEnable) {
  Rig rig;
  rig.fill16(kEwram, 4, 0x10);
  rig.fill16(kEwram + 0x100, 4, 0x20);
  rig.program(2, kEwram, kIwram, 1, kEnable | timing(1) | kRepeat | dst_ctl(2));
  // The channel is already on, so this changes the source register but not the working address;
  // the next run still copies 0x10 from kEwram.
  rig.bus->write32(channel_base(2), kEwram + 0x100);  // too late for this enable
  rig.io.run_timed_dma(1);
  EXPECT_EQ(rig.bus->read16(kIwram), 0x10u);
  // Disabling and enabling again picks up the new source.
  rig.bus->write16(channel_base(2) + 10, 0);
  // The zero written just before makes this a change of the enable bit from 0 to 1, which is what
  // latches the addresses. Rewriting the control with the bit still set would not do.
  rig.bus->write16(channel_base(2) + 10, kEnable | timing(1) | kRepeat | dst_ctl(2));
  rig.io.run_timed_dma(1);
  EXPECT_EQ(rig.bus->read16(kIwram), 0x20u);
}

TEST(TimedDma, ChannelsRunInIndexOrderAndChargeTheirCost) {
  // Channels 1 and 2 both write the same word at VBlank: channel 2 runs last.
  Rig rig;
  rig.bus->write32(kEwram, 0x11111111);
  rig.bus->write32(kEwram + 4, 0x22222222);
  // Channel 2 is enabled before channel 1 on purpose: running in order of enabling would leave
  // 0x11111111 in the shared word.
  rig.program(2, kEwram + 4, kIwram, 1, kEnable | timing(1) | kWord);
  rig.program(1, kEwram, kIwram, 1, kEnable | timing(1) | kWord);
  rig.program(0, kEwram, kIwram + 8, 1, kEnable | timing(2) | kWord);  // not at VBlank
  rig.io.run_timed_dma(1);
  EXPECT_EQ(rig.bus->read32(kIwram), 0x22222222u);
  EXPECT_EQ(rig.io.dma_transfers[0], 0u);
  // The two costs add up in one pending total, and channel 0, which waits for HBlank, contributes
  // nothing.
  EXPECT_EQ(rig.io.dma_pending_cycles, rig.io.dma_transfer_cost(kEwram, kIwram, true, 1) +
                                           rig.io.dma_transfer_cost(kEwram + 4, kIwram, true, 1));
}

TEST(VideoCaptureDma, DmaThreeRunsAtTheStartOfLinesTwoTo161) {
  struct Row {
    const char* name;
    uint16_t control;
    uint16_t enable_line;  // programmed just before this line starts
    int first_line, last_line;
    uint16_t cnt_h_after;  // control bits left once the frame is over
  };
  const uint16_t capture = kEnable | kIrq | timing(3);
  const Row rows[] = {
      {"repeat, enabled in VBlank", static_cast<uint16_t>(capture | kRepeat), 0, 2, 161,
       static_cast<uint16_t>((capture | kRepeat) & ~kEnable)},
      {"repeat, enabled during line 100", static_cast<uint16_t>(capture | kRepeat), 101, 101, 161,
       static_cast<uint16_t>((capture | kRepeat) & ~kEnable)},
      {"without repeat: line 2 only", capture, 0, 2, 2, static_cast<uint16_t>(capture & ~kEnable)},
  };
  constexpr uint32_t src = kEwram;
  constexpr uint32_t dst = kIwram;
  constexpr uint32_t units = 3;  // halfwords per line
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    // 0x400 halfwords is more than the 160 * 3 = 480 the longest row copies, so one halfword too
    // many would arrive as a nonzero value and be caught by the last check.
    rig.fill16(src, 0x400, 0x100);
    std::vector<int> run_lines;
    int raised = 0;
    for (int frame = 0; frame < 2; ++frame) {
      for (uint16_t line = 0; line < 228; ++line) {
        if (frame == 0 && line == row.enable_line) rig.program(3, src, dst, units, row.control);
        const uint64_t before = rig.io.dma_transfers[3];
        rig.io.start_line_dma(line);
        if (rig.io.dma_transfers[3] != before) run_lines.push_back(line + 228 * frame);
        // Bit 11 is DMA 3's interrupt flag, and writing a 1 to it at 0x202 clears it. Left set, it
        // would be counted again at every later line.
        if (rig.io.if_reg() & 0x0800) {
          ++raised;
          rig.io.write16(0x202, 0x0800);
        }
        if (line == 161 && frame == 0 && row.last_line == 161) {
          EXPECT_NE(rig.cnt_h(3) & kEnable, 0) << "still on during line 161";
        }
      }
    }
    const int runs = row.last_line - row.first_line + 1;
    ASSERT_EQ(run_lines.size(), static_cast<size_t>(runs)) << "the second frame starts nothing";
    EXPECT_EQ(run_lines.front(), row.first_line);
    EXPECT_EQ(run_lines.back(), row.last_line);
    EXPECT_EQ(raised, runs);
    EXPECT_EQ(rig.io.dma_units[3], units * static_cast<uint64_t>(runs));
    EXPECT_EQ(rig.cnt_h(3), row.cnt_h_after);
    // Source and destination go on from line to line.
    EXPECT_EQ(rig.io.dma_dst[3], dst + 2 * units * static_cast<uint32_t>(runs));
    // Address of the last halfword written. For 160 runs it is dst + 960 - 2 and holds 0x100 + 480
    // - 1 = 0x2DF.
    const uint32_t last = dst + 2 * units * static_cast<uint32_t>(runs) - 2;
    EXPECT_EQ(rig.bus->read16(last), 0x100 + units * static_cast<uint32_t>(runs) - 1);
    EXPECT_EQ(rig.bus->read16(last + 2), 0);
  }
}

TEST(VideoCaptureDma, OnlyDmaThreeCaptures) {
  // The special timing of DMA 0 never starts; that of DMA 1 and 2 waits for
  // the sound FIFOs. Line starts move none of them.
  for (unsigned n = 0; n < 3; ++n) {
    Rig rig;
    rig.program(n, kEwram, kIwram, 1, kEnable | kRepeat | kWord | timing(3));
    rig.run_frame(n);
    EXPECT_EQ(rig.io.dma_transfers[n], 0u) << "channel " << n;
    // Still being enabled tells a channel that waits from one that ran and switched off.
    EXPECT_NE(rig.cnt_h(n) & kEnable, 0) << "channel " << n;
  }
}

TEST(SoundFifoDma, BurstOfFourWordsIntoAFixedFifo) {
  Rig rig;
  // Eight different words, enough for two bursts of four.
  for (uint32_t i = 0; i < 8; ++i) rig.bus->write32(kEwram + 4 * i, 0x01010101u * (i + 1));
  rig.bus->write16(0x04000084, 0x0080);  // sound on
  // Count 0 and an incrementing destination are set deliberately: the burst has to move four words
  // and stay on the FIFO address regardless.
  rig.program(1, kEwram, 0x040000A0, 0, kEnable | timing(3) | kWord | kRepeat | kIrq);
  rig.io.dma_src[1] = 0;  // as after a state that never ran: start from SAD
  rig.io.run_sound_fifo_dma(1);
  EXPECT_EQ(rig.io.dma_src[1], kEwram + 16);
  EXPECT_EQ(rig.io.dma_dst[1], 0x040000A0u);
  EXPECT_EQ(rig.io.dma_units[1], 4u);
  EXPECT_EQ(rig.bus->audio.debug_fifo_state(0).count, 4u);
  EXPECT_EQ(rig.io.dma_pending_cycles, rig.io.dma_transfer_cost(kEwram, 0x040000A0, true, 4));
  // DMA channel n raises interrupt bit 8 + n, which is 0x0200 for channel 1.
  EXPECT_EQ(rig.io.if_reg(), 0x0200u);
  EXPECT_EQ(rig.cnt_h(1) & kEnable, kEnable) << "a burst never switches the channel off";
  // The second burst continues from the working source, now nonzero, instead of going back to SAD.
  // Nothing drains the FIFO in between, so its count reaches 8.
  rig.io.run_sound_fifo_dma(1);
  EXPECT_EQ(rig.io.dma_src[1], kEwram + 32);
  EXPECT_EQ(rig.bus->audio.debug_fifo_state(0).count, 8u);
}

TEST(SoundFifoDma, BurstIgnoresUnitSizeAndCount) {
  // A channel set up for 16-bit units and a count of 1 still moves four
  // words per burst.
  Rig rig;
  for (uint32_t i = 0; i < 4; ++i) rig.bus->write32(kEwram + 4 * i, 0x11111111u * (i + 1));
  rig.bus->write16(0x04000084, 0x0080);  // sound on
  rig.program(2, kEwram, 0x040000A4, 1, kEnable | timing(3) | kRepeat);
  rig.io.run_sound_fifo_dma(2);
  EXPECT_EQ(rig.io.dma_src[2], kEwram + 16);
  EXPECT_EQ(rig.io.dma_units[2], 4u);
  EXPECT_EQ(rig.bus->audio.debug_fifo_state(1).count, 4u);
  // The cost too is that of four 32-bit units, not of the one halfword programmed.
  EXPECT_EQ(rig.io.dma_pending_cycles, rig.io.dma_transfer_cost(kEwram, 0x040000A4, true, 4));
}

TEST(SoundFifoDma, OnlyEnabledSpecialChannelsOneAndTwo) {
  struct Row {
    const char* name;
    unsigned channel;
    uint16_t control;
  };
  // Each row breaks one condition for a burst: a channel other than 1 or 2, a timing other than 3,
  // or a clear enable bit. A refused call must charge no cycles either.
  const Row rows[] = {
      {"channel 0", 0, kEnable | timing(3) | kWord | kRepeat},
      {"channel 3", 3, kEnable | timing(3) | kWord | kRepeat},
      {"VBlank timing", 2, kEnable | timing(1) | kWord | kRepeat},
      {"disabled", 2, timing(3) | kWord | kRepeat},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.program(row.channel, kEwram, 0x040000A4, 0, row.control);
    rig.io.run_sound_fifo_dma(static_cast<int>(row.channel));
    EXPECT_EQ(rig.io.dma_transfers[row.channel], 0u) << row.name;
    EXPECT_EQ(rig.io.dma_pending_cycles, 0u) << row.name;
  }
}

TEST(EepromObservation, RequestLengthSizesTheEepromOnce) {
  Rig rig;
  // Starting from the large size makes the switch to 512 visible.
  rig.bus->save.configure_eeprom(8192);
  rig.fill16(kEwram, 17, 1);
  // The capture spans both requests, because immediate transfers run inside program(). Expecting
  // exactly one message shows that the repeated request is silent.
  testing::internal::CaptureStderr();
  rig.program(3, kEwram, 0x0D000000, 9, kEnable);  // a 6-bit-address read request
  rig.program(3, kEwram, 0x0D000000, 9, kEnable);
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rig.bus->save.eeprom_size, 512u);
  EXPECT_EQ(first,
            "[velantric:save] EEPROM part taken from the game's requests: 4 Kbit (9-bit request, "
            "512 bytes)\n");

  // A timed channel 3 run with a 14-bit-address request switches it back; the
  // other channels are never observed.
  testing::internal::CaptureStderr();
  rig.program(0, kEwram, 0x0D000000, 9, kEnable);
  // The request lengths are the address width plus 3: 6 + 3 = 9 and 14 + 3 = 17. With VBlank
  // timing nothing is copied until run_timed_dma.
  rig.program(3, kEwram, 0x0D000000, 17, kEnable | timing(1));
  rig.io.run_timed_dma(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[velantric:save] EEPROM part taken from the game's requests: 64 Kbit (17-bit "
            "request, 8192 bytes)\n");
  EXPECT_EQ(rig.bus->save.eeprom_size, 8192u);
}

// The watch switch is read once per process, so each case runs in a fresh
// child process.
class DmaWatch : public testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for the child. A plain fork would inherit a
  // switch value that an earlier test had already caused to be read.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// With halfword units from 0x03000000, the watched 0x03000004 is unit 2 counted from 0. Its source
// is kEwram + 4 and its value 0x40 + 2 = 0x42.
TEST_F(DmaWatch, ImmediateRunReportsTheWatchedUnit) {
  EXPECT_EXIT(
      {
        setenv("VELANTRIC_DMA_WATCH_ADDR", "0x03000004", 1);
        Rig rig;
        rig.fill16(kEwram, 4, 0x40);
        rig.program(3, kEwram, kIwram, 4, kEnable);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[dma-watch\\] ch=3 dad=0x03000000 \\(hit 0x03000004\\) src=0x02000004 val=0x00000042 "
      "size=2 word=2/4 cnt_h=0x8000\n");
}

// The control value is enable 0x8000, timing 2 as 0x2000 and the word flag 0x0400, together
// 0xA400.
TEST_F(DmaWatch, TimedRunReportsInOctalToo) {
  // 0300000004 is 0x03000004 in octal.
  EXPECT_EXIT(
      {
        setenv("VELANTRIC_DMA_WATCH_ADDR", "0300000004", 1);
        Rig rig;
        rig.bus->write32(kEwram, 0xDEADBEEF);
        rig.program(0, kEwram, kIwram + 4, 1, kEnable | timing(2) | kWord);
        rig.io.run_timed_dma(2);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "\\[dma-watch:timed\\] mode=2 ch=0 dad=0x03000004 src=0x02000000 val=0xDEADBEEF size=4 "
      "word=0/1 cnt_h=0xA400\n");
}

// The transfer goes to address 0, so text parsed as 0 would produce a report. The pattern is
// anchored at both ends to reject any output besides "done".
TEST_F(DmaWatch, UnparsableAddressLeavesTheWatchOff) {
  EXPECT_EXIT(
      {
        setenv("VELANTRIC_DMA_WATCH_ADDR", "nowhere", 1);
        Rig rig;
        rig.program(3, kEwram, 0, 4, kEnable);  // "nowhere" must not mean 0
        std::fputs("done\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^done\n$");
}

}  // namespace
