// The register-file digest and state line used to compare two runs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "gba/snapshot.h"
#include "gba/gba_io.h"

namespace {

using gba::GbaIo;

// Checks the two ways of comparing machine states: cosim_hash, which condenses a GbaIo into one
// number, and cosim_dump, which prints its main registers, timers and DMA addresses as one line of
// text. The hash tests separate state that must affect the digest from bookkeeping that must not,
// and confirm that a snapshot carries over everything the digest sees. The dump tests share a
// fixture that prepares a known state and the exact line expected for it.
TEST(CosimHash, ChangesExactlyWhenTheComparedStateChanges) {
  struct Row {
    const char* name;
    std::function<void(GbaIo&)> change;
    // True if the change must alter the digest; false for counters and for plain reads, which must
    // leave the compared state alone.
    bool counts;
  };
  const Row rows[] = {
      {"register byte", [](GbaIo& io) { io.write16(0x050, 0x0001); }, true},
      {"last register byte", [](GbaIo& io) { io.regs[0x3FF] = 1; }, true},
      {"interrupt request", [](GbaIo& io) { io.request_irq(0x0001); }, true},
      {"halt", [](GbaIo& io) { io.halted = 1; }, true},
      {"timer reload", [](GbaIo& io) { io.timer_reload[3] = 1; }, true},
      {"timer counter", [](GbaIo& io) { io.timer_counter[0] = 0x100; }, true},
      {"timer control", [](GbaIo& io) { io.timer_control[2] = 0x80; }, true},
      {"timer remainder high byte", [](GbaIo& io) { io.timer_accum[1] = 0x01000000; }, true},
      {"DMA source", [](GbaIo& io) { io.dma_src[2] = 0x02000000; }, true},
      {"DMA destination", [](GbaIo& io) { io.dma_dst[3] = 0x80000000; }, true},
      {"unhandled count", [](GbaIo& io) { io.io_unhandled = 5; }, false},
      {"DMA statistics", [](GbaIo& io) { io.dma_units[0] = 9; }, false},
      {"pending DMA cycles", [](GbaIo& io) { io.dma_pending_cycles = 7; }, false},
      {"reads", [](GbaIo& io) { (void)io.read32(0x100); }, false},
  };
  for (const Row& row : rows) {
    GbaIo io;
    const uint64_t before = io.cosim_hash();
    row.change(io);
    EXPECT_EQ(io.cosim_hash() != before, row.counts) << row.name;
  }
}

TEST(CosimHash, EqualStatesDigestEqually) {
  GbaIo a;
  a.write16(0x102, 0x00C1);
  a.write32(0x0B0, 0x02000000);
  a.timer_accum[0] = 33;
  velantric::debug::SnapshotWriter w;
  a.serialize(w);
  GbaIo b;
  // Shows that the two differ before the load, so the equality checked afterwards comes from the
  // restored state.
  EXPECT_NE(a.cosim_hash(), b.cosim_hash());
  velantric::debug::SnapshotReader r(w.buffer);
  ASSERT_TRUE(b.deserialize(r));
  EXPECT_EQ(a.cosim_hash(), b.cosim_hash());
  // Swapping two timers' values is a different state, not the same bytes.
  GbaIo c, d;
  // The same value sits in different timers, so a digest that merely summed its inputs would
  // wrongly match.
  c.timer_counter[0] = 1;
  d.timer_counter[1] = 1;
  EXPECT_NE(c.cosim_hash(), d.cosim_hash());
}

class CosimDump : public testing::Test {
 protected:
  // Timer and DMA fields are set directly rather than through their registers, so no start or
  // latch rule alters them before the dump.
  void SetUp() override {
    io.write16(0x200, 0x2001);
    io.request_irq(0x0008);
    io.write16(0x208, 1);
    io.write16(0x004, 0x1238);
    io.write16(0x204, 0x4317);
    io.halted = 1;
    io.timer_counter[1] = 0xFFF0;
    io.timer_reload[1] = 0xFF00;
    io.timer_control[1] = 0x00C3;
    io.timer_accum[1] = 0x3FF;
    io.dma_src[3] = 0x08001234;
    io.dma_dst[3] = 0x0D000000;
  }
  GbaIo io;
  // Numbers are lowercase hex padded to the field's width, so a remainder of 0x3FF prints as
  // 000003ff; the newline is part of the line and of its length.
  const std::string full =
      "ie 2001 if 0008 ime 1 dispstat 1238 waitcnt 4317 halted 1"
      " t0_cnt 0000 t0_rld 0000 t0_ctl 0000 t0_acc 00000000"
      " t1_cnt fff0 t1_rld ff00 t1_ctl 00c3 t1_acc 000003ff"
      " t2_cnt 0000 t2_rld 0000 t2_ctl 0000 t2_acc 00000000"
      " t3_cnt 0000 t3_rld 0000 t3_ctl 0000 t3_acc 00000000"
      " d0_src 00000000 d0_dst 00000000 d1_src 00000000 d1_dst 00000000"
      " d2_src 00000000 d2_dst 00000000 d3_src 08001234 d3_dst 0d000000\n";
};

TEST_F(CosimDump, WholeLine) {
  char buf[1024];
  const int len = io.cosim_dump(buf, sizeof buf);
  EXPECT_EQ(std::string(buf), full);
  EXPECT_EQ(len, static_cast<int>(full.size()));
}

TEST_F(CosimDump, ShortBuffersHoldAPrefixAndNothingPastTheirEnd) {
  // Every size from 0 to past the whole line: the text is the longest prefix
  // that fits, terminated, and the bytes behind the buffer stay untouched.
  char area[1100];
  // The terminator takes one byte. A size equal to the line's length therefore loses the newline,
  // and one more byte is the first size that holds everything.
  for (int size = 0; size <= static_cast<int>(full.size()) + 2; ++size) {
    // The filler byte is a character that the line does not contain, so a stray write past the
    // buffer is visible.
    std::memset(area, 0x7E, sizeof area);
    const int len = io.cosim_dump(area, size);
    const int expected = size == 0 ? 0 : std::min(size - 1, static_cast<int>(full.size()));
    ASSERT_EQ(len, expected) << "size " << size;
    if (size > 0) {
      ASSERT_EQ(std::string(area, static_cast<size_t>(len)), full.substr(0, len)) << size;
      ASSERT_EQ(area[len], '\0') << size;
    }
    for (size_t i = static_cast<size_t>(size); i < sizeof area; ++i)
      ASSERT_EQ(area[i], 0x7E) << "size " << size << " wrote at " << i;
  }
  // A null buffer or a negative size must yield 0.
  EXPECT_EQ(io.cosim_dump(nullptr, 16), 0);
  EXPECT_EQ(io.cosim_dump(area, -5), 0);
}

}  // namespace
