// DirectSound FIFOs: the word queue, timer-driven consumption, the DMA
// request, the sample slots of an event, and the FIFO trace.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sound_rig.h"

namespace sound_test {
namespace {

// The FIFO trace switch is read once per process: this program runs with it
// on, before any sound unit exists.
const bool kTraceSwitch = [] {
  setenv("VELANTRIC_AUDIO_FIFO_TRACE", "1", 1);
  return true;
}();

int8_t latched(const gba::GbaAudio& audio, int fifo) {
  const auto st = audio.debug_fifo_state(fifo);
  return st.slots[audio.samples_per_event() - 1];
}

TEST(SoundFifo, QueuePlaysBytesLowFirstDropsOldestWhenFullAndUnderrunsToSilence) {
  SoundRig rig;
  for (uint32_t w = 0; w < 9; ++w) rig.audio.write_io32(0xA0, 0x04030201u + w * 0x10101010u);
  auto st = rig.audio.debug_fifo_state(0);
  EXPECT_EQ(st.count, 8);
  EXPECT_EQ(st.write_index, 1);
  EXPECT_EQ(st.read_index, 1);  // the first word was lost
  std::vector<int> bytes;
  for (int i = 0; i < 36; ++i) {
    rig.audio.timer_overflow(0);
    bytes.push_back(latched(rig.audio, 0));
  }
  std::vector<int> expect;
  for (uint32_t w = 1; w < 9; ++w)
    for (int b = 1; b <= 4; ++b) expect.push_back(static_cast<int8_t>(b + w * 0x10));
  for (int i = 0; i < 4; ++i) expect.push_back(0);  // underrun
  EXPECT_EQ(bytes, expect);
  st = rig.audio.debug_fifo_state(0);
  EXPECT_EQ(st.count, 0);
  EXPECT_EQ(st.bytes_left, 0);
}

TEST(SoundFifo, NeedsDmaBelowFourWords) {
  SoundRig rig;
  for (int words = 0; words <= 8; ++words) {
    EXPECT_EQ(rig.audio.fifo_needs_dma(0), words < 4) << words << " words";
    EXPECT_TRUE(rig.audio.fifo_needs_dma(1));
    rig.audio.write_io32(0xA0, 0);
  }
  for (int words = 0; words < 4; ++words) rig.audio.write_io32(0xA4, 0);
  EXPECT_FALSE(rig.audio.fifo_needs_dma(1));
  EXPECT_FALSE(rig.audio.fifo_needs_dma(7));  // any value but 0 means B
}

TEST(SoundFifo, OnlyWordWritesReachTheFifosAndOtherWordWritesSplit) {
  SoundRig rig;
  rig.audio.write_io8(0xA0, 0x11);
  rig.audio.write_io16(0xA4, 0x2222);
  rig.audio.write_io8(0xA7, 0x33);
  EXPECT_EQ(rig.audio.debug_fifo_state(0).count, 0);
  EXPECT_EQ(rig.audio.debug_fifo_state(1).count, 0);
  // A word write to SOUNDCNT_L/H reaches both registers: B on timer 1, A on 0.
  rig.audio.write_io32(0x80, 0x4B0E0000u);
  rig.audio.write_io32(0xA0, 0x0000007F);
  rig.audio.write_io32(0xA4, 0x00000040);
  rig.audio.timer_overflow(1);
  EXPECT_EQ(latched(rig.audio, 0), 0);
  EXPECT_EQ(latched(rig.audio, 1), 0x40);
  rig.audio.timer_overflow(0);
  EXPECT_EQ(latched(rig.audio, 0), 0x7F);
}

TEST(SoundFifo, BothFifosOnOneTimerStepTogetherAFirst) {
  SoundRig rig;
  rig.w16(0x82, 0x0000);  // both on timer 0
  rig.audio.write_io32(0xA0, 0x0A0A0A0A);
  rig.audio.write_io32(0xA4, 0x0B0B0B0B);
  ASSERT_TRUE(rig.audio.debug_fifo_trace_enabled());
  rig.audio.timer_overflow(0);
  EXPECT_EQ(latched(rig.audio, 0), 0x0A);
  EXPECT_EQ(latched(rig.audio, 1), 0x0B);
  const auto first = rig.audio.debug_trace_entry(0);
  const auto second = rig.audio.debug_trace_entry(1);
  EXPECT_EQ(first.fifo, 0);
  EXPECT_EQ(second.fifo, 1);
  EXPECT_EQ(first.sample, 0x0A);
  EXPECT_EQ(second.sample, 0x0B);
}

TEST(SoundFifo, ClearBitsEmptyTheQueue) {
  SoundRig rig;
  for (int i = 0; i < 5; ++i) {
    rig.audio.write_io32(0xA0, 0x01010101);
    rig.audio.write_io32(0xA4, 0x02020202);
  }
  rig.w8(0x83, 0x08);  // reset A only
  auto a = rig.audio.debug_fifo_state(0);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.write_index, 0);
  EXPECT_EQ(a.read_index, 0);
  EXPECT_EQ(rig.audio.debug_fifo_state(1).count, 5);
  rig.w8(0x83, 0x80);  // reset B
  EXPECT_EQ(rig.audio.debug_fifo_state(1).count, 0);
}

struct SlotCase {
  int resolution;
  uint32_t at;     // cycles into the event when the timer overflows
  uint32_t start;  // first slot that takes the new byte
};

TEST(SoundFifo, OverflowFillsSlotsFromItsWindowToTheEndOfTheEvent) {
  const SlotCase cases[] = {
      {3, 300, 4}, {0, 600, 1}, {0, 0, 0}, {2, 1000, 7}, {3, 1023, 15}, {1, 256, 1}, {1, 255, 0},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "resolution " << c.resolution << " at " << c.at);
    SoundRig rig;
    power_on(rig, c.resolution);
    rig.w8(0x83, 0x40);  // FIFO B on timer 1: only A steps below
    rig.audio.write_io32(0xA0, 0x00002211);
    rig.audio.timer_overflow(0);  // 0x11 everywhere
    rig.audio.tick(c.at);
    rig.audio.timer_overflow(0);
    const uint32_t n = rig.audio.samples_per_event();
    auto st = rig.audio.debug_fifo_state(0);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(st.slots[i], i < c.start ? 0x11 : 0x22) << i;
    const auto t = rig.audio.debug_trace_entry(1);
    EXPECT_EQ(t.start, c.start);
    EXPECT_EQ(t.until, 1024 - c.at);
    EXPECT_EQ(t.slots, n);
    EXPECT_EQ(t.remaining, 3);
    EXPECT_EQ(t.count, 0);
    // The event's end spreads the last value over every slot.
    rig.audio.tick(1024 - c.at);
    st = rig.audio.debug_fifo_state(0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(st.slots[i], 0x22) << i;
  }
}

// A whole stream: timer 0 drives FIFO A at 8,192 Hz, timer 1 drives FIFO B at
// 13,107 Hz, the DMA refills four words whenever a FIFO asks. Every byte must
// be heard once and in order, without the queue ever running dry.
TEST(SoundFifo, TimerDrivenStreamWithDmaRefillPlaysEveryByteInOrder) {
  SoundRig rig;
  power_on(rig, 1);       // 65,536 Hz: several output samples per FIFO byte
  rig.w16(0x82, 0x7B0E);  // A on timer 0, B on timer 1, both full volume and panned
  rig.fifo_timer_of[0] = 0;
  rig.fifo_timer_of[1] = 1;
  int next_a = 0, next_b = 100;
  rig.fifo_source[0] = [&] { return static_cast<int8_t>(next_a++ & 0x7F); };
  rig.fifo_source[1] = [&] { return static_cast<int8_t>(-(next_b++ & 0x7F)); };
  rig.dma_refill(0);  // the game primes both FIFOs before starting the timers
  rig.dma_refill(1);
  const uint64_t first = rig.audio.samples_generated();
  rig.start_timer(0, 2048);
  rig.start_timer(1, 1280);
  rig.run(uint64_t{2048} * 3000);
  const auto caps = rig.capture_from(first);
  for (int fifo = 0; fifo < 2; ++fifo) {
    SCOPED_TRACE(fifo == 0 ? "FIFO A" : "FIFO B");
    const std::vector<int> v = column(caps, 5 + fifo);
    std::vector<int> heard;
    for (size_t i = 0; i < v.size(); ++i)
      if (i == 0 || v[i] != v[i - 1]) heard.push_back(v[i]);
    // Drop the first value (heard before the first overflow) and the last (cut).
    ASSERT_GT(heard.size(), 100u);
    for (size_t i = 2; i + 1 < heard.size(); ++i) {
      const int step = fifo == 0 ? 1 : -1;
      const int prev = heard[i - 1], cur = heard[i];
      const bool wraps = fifo == 0 ? (prev == 127 && cur == 0) : (prev == -127 && cur == 0);
      ASSERT_TRUE(cur == prev + step || wraps) << "byte " << i << ": " << prev << " -> " << cur;
    }
    EXPECT_LE(rig.max_fifo_count[fifo], 7u);  // refilled from 3 words: never overfilled
    EXPECT_GE(rig.dma_requests[fifo], 10u);
  }
  // Overflows consumed about 3000 and 4800 bytes; each DMA delivers 16.
  EXPECT_NEAR(static_cast<double>(rig.dma_requests[0]), 3000.0 / 16 + 1, 2.0);
  EXPECT_NEAR(static_cast<double>(rig.dma_requests[1]), 4800.0 / 16 + 1, 2.0);
}

TEST(SoundFifo, TraceHoldsTheNewestThousandTwentyFourStepsOldestFirst) {
  SoundRig rig;
  EXPECT_EQ(rig.audio.debug_trace_entry(0).until, 0u);  // nothing traced yet
  rig.w8(0x83, 0x40);                                   // FIFO B on timer 1: only A steps below
  for (uint32_t i = 0; i < 1100; ++i) {
    rig.audio.write_io32(0xA0, i & 0xFF);
    rig.audio.timer_overflow(0);
    // Use the rest of the word up so every step latches a fresh word.
    for (int k = 0; k < 3; ++k) rig.audio.timer_overflow(0);
  }
  // 4400 steps; the oldest held record is step 4400 - 1024 = 3376.
  const auto oldest = rig.audio.debug_trace_entry(0);
  const auto newest = rig.audio.debug_trace_entry(1023);
  EXPECT_EQ(oldest.remaining, 4);
  EXPECT_EQ(static_cast<uint8_t>(oldest.sample), (3376 / 4) & 0xFF);
  EXPECT_EQ(newest.remaining, 1);
  EXPECT_EQ(newest.sample, 0);
  EXPECT_EQ(rig.audio.debug_trace_entry(1024).until, 0u);
  EXPECT_EQ(rig.audio.debug_trace_entry(1024).base, 0u);
}

}  // namespace
}  // namespace sound_test
