/*
 * Checks the byte layout that the snapshot writer produces and how the reader takes it back.
 * Values are written in sequence without tags, so a reader must ask for the same types in the same
 * order. Reading past the end gives zeros and clears ok for good.
 */
#include "gba/snapshot.h"

#include <gtest/gtest.h>

using velantric::debug::SnapshotReader;
using velantric::debug::SnapshotWriter;

namespace {

TEST(Snapshot, WriterIsLittleEndian) {
  SnapshotWriter w;
  w.u32(0x12345678);
  // The low word is 2 and the high word 1, so the bytes are 2 0 0 0 1 0 0 0.
  w.u64((uint64_t{1} << 32) + 2);
  w.u16(0xBEEF);
  w.byte(0x7F);
  const uint8_t block[] = {1, 2, 3};
  w.bytes(block, 3);
  w.bytes(nullptr, 0);
  const std::vector<uint8_t> want = {0x78, 0x56, 0x34, 0x12, 2, 0, 0, 0, 1, 0, 0, 0,
                                     0xEF, 0xBE, 0x7F, 1,    2, 3};
  EXPECT_EQ(w.buffer, want);
}

TEST(Snapshot, RoundTrip) {
  SnapshotWriter w;
  w.byte(0xAB);
  w.u16(0xCDEF);
  w.u32(0xDEADBEEF);
  w.u64(0x0123456789ABCDEFull);
  const char text[] = "block";
  // The size is 6 with the terminating zero, which the string comparison below needs.
  w.bytes(text, sizeof text);

  SnapshotReader r(w.buffer);
  EXPECT_EQ(r.byte(), 0xAB);
  EXPECT_EQ(r.u16(), 0xCDEF);
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.u64(), 0x0123456789ABCDEFull);
  char back[sizeof text];
  r.bytes(back, sizeof back);
  EXPECT_STREQ(back, text);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(Snapshot, ShortReadsYieldZerosAndStickyFailure) {
  const uint8_t one[] = {0xAB};
  {
    SnapshotReader r(one, 1);
    // The one byte present becomes the low half and the absent high half counts as zero.
    EXPECT_EQ(r.u16(), 0x00ABu);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
  }
  {
    SnapshotReader r;  // empty range
    EXPECT_EQ(r.byte(), 0u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.u16(), 0u);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_EQ(r.u64(), 0u);
  }
  const uint8_t three[] = {1, 2, 3};
  {
    SnapshotReader r(three, 3);
    // Filled with nines so that the zeroing is visible.
    uint8_t dest[4] = {9, 9, 9, 9};
    r.bytes(dest, 4);
    EXPECT_EQ(dest[0] | dest[1] | dest[2] | dest[3], 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.remaining(), 3u) << "a failed block read moves nothing";
    EXPECT_EQ(r.byte(), 1u) << "the bytes stay readable";
    EXPECT_FALSE(r.ok) << "ok never comes back";
  }
  {
    const uint8_t two[] = {0x34, 0x12};
    SnapshotReader r(two, 2);
    EXPECT_EQ(r.u32(), 0x1234u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
  }
  const uint8_t four[] = {1, 2, 3, 4};
  {
    SnapshotReader r(four, 4);
    // A skip past the end moves nothing, like a failed block read.
    r.skip(5);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.remaining(), 4u);
    SnapshotReader r2(four, 4);
    r2.skip(3);
    EXPECT_TRUE(r2.ok);
    EXPECT_EQ(r2.byte(), 4u);
  }
}

}  // namespace
