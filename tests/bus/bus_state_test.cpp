/*
 * Tests the bus operations that work on whole ranges or on the whole state instead of single
 * accesses. In the snapshot tests fill gives one bus recognisable contents, snapshot_of turns it
 * into bytes, and a second bus reads those bytes back whole, shortened or edited. The expected
 * sizes and cut positions are sums over the serialized fields, so a change to their order or width
 * must be followed here. The host RAM size is fixed when a bus is constructed, so a test that
 * varies it has to set the environment variable before building the bus.
 */
#include <algorithm>
// Host RAM sizing, block copies between work RAM and host RAM, host views of
// guest code, and the bus snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bus_fixture.h"
#include "gba/gba_bus.h"

namespace {

using bus_test::make_bus;

// EWRAM, IWRAM, palette, VRAM and OAM, as the snapshot stores them.
constexpr size_t kMemoryBytes = 0x40000 + 0x8000 + 0x400 + 0x18000 + 0x400;

// The size is read once, when the bus is built: each case runs in a child
// process of its own so the environment of the others stays untouched.
void expect_host_ram_size_for(const char* value, size_t mib, bool warns) {
  // EXPECT_EXIT treats this as a regular expression, which is why the square brackets are escaped.
  const std::string warning =
      std::string("\\[gba:bus\\] VELANTRIC_HOST_RAM_MB=") + value + " out of range, using 64 MiB";
  // The child writes the last host RAM byte and reads it back, then reads one byte further, which
  // must be the first unmapped access. The result travels in the exit code. Quiet cases use ^$, so
  // any output on stderr fails them.
  EXPECT_EXIT(
      {
        setenv("VELANTRIC_HOST_RAM_MB", value, 1);
        gba::GbaBus bus;
        const uint32_t last = 0x12000000u + static_cast<uint32_t>(bus.host_ram_size) - 1;
        bus.write8(last, 0x77);
        const bool ok = bus.host_ram_size == (mib << 20) && bus.read8(last) == 0x77 &&
                        bus.host_ram_used == bus.host_ram_size && bus.unmapped_count == 0 &&
                        (bus.read8(last + 1), bus.unmapped_count == 1);
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), warns ? warning : std::string("^$"))
      << "VELANTRIC_HOST_RAM_MB=" << value;
}

TEST(BusHostRamDeathTest, SizeFromTheEnvironment) {
  // In this style the test binary is started anew for the child instead of carrying on from the
  // forked process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 224 MiB is the largest size that fits the window: 0x12000000 + 0x0E000000 = 0x20000000, where
  // open bus begins. 0 and 225 lie just outside the accepted range, and the last two values are
  // not numbers.
  expect_host_ram_size_for("224", 224, false);
  expect_host_ram_size_for("1", 1, false);
  expect_host_ram_size_for("0", 64, true);
  expect_host_ram_size_for("225", 64, true);
  expect_host_ram_size_for("abc", 64, true);
  expect_host_ram_size_for("", 64, true);
}

TEST(BusBlockCopy, RangesMustLieInsideOneMemoryEach) {
  struct Row {
    const char* what;
    uint32_t source, destination, length;
    bool ok;
  };
  // Mirrors are folded before the ranges are compared: 0x02040000 is offset 0 of EWRAM, so 0x20
  // bytes from there overlap a destination at 0x10. A range may end exactly at the end of its
  // memory, as 0x7FE0 + 0x20 = 0x8000 does, but 0x7FF0 + 0x20 is refused rather than wrapped.
  const Row rows[] = {
      {"IWRAM to EWRAM", 0x03000100, 0x02000200, 0x20, true},
      {"EWRAM mirror to IWRAM mirror", 0x02FC0000, 0x03FF8000, 0x8000, true},
      {"to the end of IWRAM", 0x03007FE0, 0x02000000, 0x20, true},
      {"IWRAM into host RAM", 0x03000000, 0x12000000, 0x40, true},
      {"host RAM into EWRAM", 0x12000100, 0x0203FF00, 0x100, true},
      {"within host RAM", 0x12000000, 0x12001000, 0x1000, true},
      {"wrapping the end of IWRAM", 0x03007FF0, 0x02000000, 0x20, false},
      {"wrapping the end of EWRAM", 0x02000000, 0x0203FFF0, 0x20, false},
      {"overlapping EWRAM ranges", 0x02000000, 0x02000010, 0x20, false},
      {"overlap through a mirror", 0x02040000, 0x02000010, 0x20, false},
      {"zero length", 0x02000000, 0x03000000, 0, false},
      {"from the cartridge", 0x08000000, 0x02000000, 0x10, false},
      {"to VRAM", 0x02000000, 0x06000000, 0x10, false},
      {"past the end of host RAM", 0x15FFFFF0, 0x02000000, 0x20, false},
      {"beyond host RAM", 0x16000000, 0x02000000, 0x10, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto bus = make_bus();
    for (uint32_t i = 0; i < 0x40000; ++i) bus->ewram[i] = static_cast<uint8_t>(i * 3);
    for (uint32_t i = 0; i < 0x8000; ++i) bus->iwram[i] = static_cast<uint8_t>(i * 5 + 1);
    for (uint32_t i = 0; i < 0x2000; ++i)
      bus->write8(0x12000000 + i, static_cast<uint8_t>(i ^ 0x5A));
    // Filling the source bytes left this at 0x2000. Resetting it lets the check at the end see the
    // effect of the copy alone.
    bus->host_ram_used = 0;
    std::vector<uint8_t> expected(row.length);
    // Collected byte by byte through the bus before the copy, so mirrored sources are resolved by
    // the ordinary read path and serve as an independent reference.
    for (uint32_t i = 0; i < row.length; ++i) expected[i] = bus->read8(row.source + i);
    const std::vector<uint8_t> destination_before = [&] {
      std::vector<uint8_t> v(row.length);
      for (uint32_t i = 0; i < row.length; ++i) v[i] = bus->read8(row.destination + i);
      return v;
    }();
    EXPECT_EQ(bus->dma_copy_ram(row.source, row.destination, row.length), row.ok);
    std::vector<uint8_t> after(row.length);
    for (uint32_t i = 0; i < row.length; ++i) after[i] = bus->read8(row.destination + i);
    // A refused copy must leave the destination exactly as it was, with no part of the range
    // moved.
    EXPECT_EQ(after, row.ok ? expected : destination_before);
    if (row.ok && row.destination >= 0x12000000) {
      // The copy has to raise the used length as ordinary writes do, or a snapshot would leave the
      // copied bytes out. Within host RAM, 0x1000 + 0x1000 gives 0x2000.
      EXPECT_EQ(bus->host_ram_used, row.destination - 0x12000000u + row.length);
    }
  }
}

class NullObserver : public gba::BusObserver {
 public:
  bool on_write(uint8_t, uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) override { return false; }
  void on_io_read(uint32_t) override {}
};

// The presence of an observer alone causes the refusal: this one drops nothing and records
// nothing, and the same copy succeeds once the pointer is cleared.
TEST(BusBlockCopy, RefusedWhileAnObserverWatches) {
  auto bus = make_bus();
  NullObserver observer;
  bus->observer = &observer;
  EXPECT_FALSE(bus->dma_copy_ram(0x03000000, 0x02000000, 4));
  bus->observer = nullptr;
  EXPECT_TRUE(bus->dma_copy_ram(0x03000000, 0x02000000, 4));
}

TEST(BusCodeView, DirectPointersScratchCopiesAndRefusals) {
  auto bus = make_bus();
  for (uint32_t i = 0; i < 0x8000; ++i) bus->iwram[i] = static_cast<uint8_t>(i);
  // Offset 0x7FF8 plus 16 passes the end of IWRAM at 0x8000, so the view joins the last eight
  // bytes to the first eight. No pointer into the array could show that, so the bytes come from a
  // copy.
  const uint8_t* view = bus->native_code_view(0x03007FF8, 16);
  ASSERT_NE(view, nullptr);
  const uint8_t wrapped[16] = {0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
                               0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  EXPECT_EQ(std::memcmp(view, wrapped, 16), 0);
  EXPECT_TRUE(view < bus->iwram || view >= bus->iwram + sizeof bus->iwram);  // a copy

  // A range that ends exactly at the end of the memory needs no copy, and direct pointers are not
  // held to the 64-byte limit of wrapped views, as the 0x100-byte view below shows.
  EXPECT_EQ(bus->native_code_view(0x03007FF8, 8), bus->iwram + 0x7FF8);
  EXPECT_EQ(bus->native_code_view(0x03008010, 0x100), bus->iwram + 0x10);
  EXPECT_EQ(bus->native_code_view(0x0203FFF0, 0x10), bus->ewram + 0x3FFF0);
  EXPECT_NE(bus->native_code_view(0x0203FFF0, 64), nullptr);
  // One byte more than a wrapped view may have.
  EXPECT_EQ(bus->native_code_view(0x03007FF8, 65), nullptr);
  EXPECT_EQ(bus->native_code_view(0x02FFFFF0, 0x20), nullptr);  // crosses 16 MiB
  // The end overflows 32 bits and comes out as 0x10, so a plain comparison of start and end would
  // be misleading.
  EXPECT_EQ(bus->native_code_view(0xFFFFFFF0, 0x20), nullptr);
  EXPECT_EQ(bus->native_code_view(0x03000000, 0), nullptr);
  EXPECT_EQ(bus->native_code_view(0x12000040, 0x100), bus->host_ram.get() + 0x40);
  const uint32_t host_end = 0x12000000u + static_cast<uint32_t>(bus->host_ram_size);
  EXPECT_EQ(bus->native_code_view(host_end - 4, 4), bus->host_ram.get() + bus->host_ram_size - 4);
  // Host RAM does not wrap: four of the eight bytes would lie past its end, and no copy is made.
  EXPECT_EQ(bus->native_code_view(host_end - 4, 8), nullptr);
  // Cartridge code is translated ahead of time; with the mapper off there is no view.
  const auto image = bus_test::patterned_image(0x4000);
  bus->set_rom(image.data(), image.size());
  EXPECT_EQ(bus->native_code_view(0x08000000, 4), nullptr);
  EXPECT_EQ(bus->native_code_view(0x00000000, 4), nullptr);
  EXPECT_EQ(bus->native_code_view(0x06000000, 4), nullptr);
}

// A bus with every saved field away from its power-on value.
void fill(gba::GbaBus& bus) {
  // Each memory gets its own multiplier and start value, so memories restored in the wrong order
  // or shifted by a byte do not compare equal.
  for (uint32_t i = 0; i < 0x40000; ++i) bus.ewram[i] = static_cast<uint8_t>(i * 13 + 1);
  for (uint32_t i = 0; i < 0x8000; ++i) bus.iwram[i] = static_cast<uint8_t>(i * 7 + 2);
  for (uint32_t i = 0; i < 0x400; ++i) bus.palette[i] = static_cast<uint8_t>(i + 3);
  for (uint32_t i = 0; i < 0x18000; ++i) bus.vram[i] = static_cast<uint8_t>(i * 11 + 4);
  for (uint32_t i = 0; i < 0x400; ++i) bus.oam[i] = static_cast<uint8_t>(i * 5 + 5);
  bus.bios_last_read = 0xE129F000;
  bus.bios_readable = false;
  // Wider than 32 bits, so a counter saved in a 32-bit field would come back as 2.
  bus.unmapped_count = 0x100000002ull;
  bus.write32(0x04000800, 0x0E000020);
  bus.waits->prefetch_head = 0x08000ABC;
  bus.waits->prefetch_fill = 0x0203;  // two halfwords held, two cycles left of the read
  for (uint32_t i = 0; i < 300; ++i) bus.write8(0x12000000 + i, static_cast<uint8_t>(i + 9));
}

void expect_same_state(const gba::GbaBus& a, const gba::GbaBus& b) {
  EXPECT_EQ(std::memcmp(a.ewram, b.ewram, sizeof a.ewram), 0);
  EXPECT_EQ(std::memcmp(a.iwram, b.iwram, sizeof a.iwram), 0);
  EXPECT_EQ(std::memcmp(a.palette, b.palette, sizeof a.palette), 0);
  EXPECT_EQ(std::memcmp(a.vram, b.vram, sizeof a.vram), 0);
  EXPECT_EQ(std::memcmp(a.oam, b.oam, sizeof a.oam), 0);
  EXPECT_EQ(a.bios_last_read, b.bios_last_read);
  EXPECT_EQ(a.bios_readable, b.bios_readable);
  EXPECT_EQ(a.unmapped_count, b.unmapped_count);
  EXPECT_EQ(a.memctl, b.memctl);
  // Compares the whole table through the pointer, including the prefetch head and fill, wherever
  // the bus keeps it.
  EXPECT_EQ(std::memcmp(a.waits, b.waits, sizeof *a.waits), 0);
  EXPECT_EQ(a.host_ram_used, b.host_ram_used);
  EXPECT_EQ(std::memcmp(a.host_ram.get(), b.host_ram.get(), static_cast<size_t>(a.host_ram_used)),
            0);
}

std::vector<uint8_t> snapshot_of(const gba::GbaBus& bus) {
  velantric::debug::SnapshotWriter w;
  bus.serialize(w);
  return w.buffer;
}

TEST(BusSnapshot, RoundTripRestoresMemoriesTimingAndHostRam) {
  auto source = make_bus();
  fill(*source);
  source->write16(0x04000204, 0x4014);
  source->rtc.pinned = true;  // keep the clock's time still between the two snapshots
  source->rtc.pinned_seconds = 1000000;
  const std::vector<uint8_t> bytes = snapshot_of(*source);
  // The clock and the matrix are serialized separately just to learn their length, so the sum
  // below does not fix their formats.
  velantric::debug::SnapshotWriter devices;
  source->rtc.serialize(devices);
  source->matrix.serialize(devices);
  // ... memctl, EWRAM wait and prefetch head, host RAM length and bytes, and
  // the prefetch buffer's fill.
  EXPECT_EQ(bytes.size(), kMemoryBytes + 13 + devices.buffer.size() + 12 + 8 + 300 + 4);

  auto target = make_bus();
  // WAITCNT is not part of the bus snapshot and has to be in place before deserialize, which
  // rebuilds the cartridge timing from it.
  target->io.write16(0x204, 0x4014);  // the register file is restored on its own
  for (uint32_t i = 0; i < 1000; ++i) target->write8(0x12000000 + i, 0xEE);  // older, longer use
  velantric::debug::SnapshotReader reader(bytes);
  EXPECT_TRUE(target->deserialize(reader));
  EXPECT_TRUE(reader.ok);
  EXPECT_EQ(reader.remaining(), 0u);
  expect_same_state(*source, *target);
  EXPECT_EQ(target->read8(0x12000000 + 500), 0u);  // beyond the saved prefix: cleared
  EXPECT_EQ(target->waits->n16[8], 3u);            // rebuilt from WAITCNT
  EXPECT_EQ(target->waits->n16[2], 1u);
  target->rtc.pinned = true;
  target->rtc.pinned_seconds = 1000000;
  const std::vector<uint8_t> again = snapshot_of(*target);
  // std::mismatch takes its bounds from the first range only, so unequal sizes would make it read
  // past the end of the second.
  ASSERT_EQ(again.size(), bytes.size());
  const auto diff = std::mismatch(again.begin(), again.end(), bytes.begin());
  EXPECT_TRUE(diff.first == again.end()) << "first difference at byte " << (diff.first - again.begin());
}

TEST(BusSnapshot, ShortOrInconsistentSnapshotsAreRefusedWhole) {
  auto source = make_bus();
  fill(*source);
  const std::vector<uint8_t> bytes = snapshot_of(*source);
  const size_t memories = kMemoryBytes;
  struct Row {
    const char* what;
    size_t keep;
  };
  const Row rows[] = {
      {"empty", 0},
      {"cut inside EWRAM", 0x1000},
      {"cut inside OAM", memories - 1},
      {"memories only", memories},
      {"cut inside the counters", memories + 12},
      {"cut inside the timing words", memories + 13 + 6},
      {"cut inside the host RAM length", memories + 13 + 12 + 3},
      {"host RAM bytes missing", bytes.size() - 1},
      {"host RAM length and no bytes", bytes.size() - 300},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto target = make_bus();
    // These values differ from those in the snapshot, so a load that stored anything before
    // finding the data too short would be noticed. The checks below expect them untouched, down to
    // the 4 bytes of used host RAM and the 3 EWRAM waits that 0x0C selects (15 - 12).
    target->write32(0x02000000, 0x600DF00D);
    target->write32(0x12000000, 0x12345678);
    target->write32(0x04000800, 0x0C000020);
    velantric::debug::SnapshotReader reader(bytes.data(), row.keep);
    EXPECT_FALSE(target->deserialize(reader));
    EXPECT_FALSE(reader.ok);
    EXPECT_EQ(target->read32(0x02000000), 0x600DF00Du);
    EXPECT_EQ(target->read32(0x12000000), 0x12345678u);
    EXPECT_EQ(target->host_ram_used, 4u);
    EXPECT_EQ(target->memctl, 0x0C000020u);
    EXPECT_EQ(target->waits->n16[2], 3u);
  }
}

TEST(BusSnapshot, OlderSnapshotWithoutTheTailTakesDefaults) {
  auto source = make_bus();
  fill(*source);
  const std::vector<uint8_t> bytes = snapshot_of(*source);
  auto target = make_bus();
  target->write32(0x04000800, 0x0C000020);
  target->write32(0x12000000, 0x12345678);
  // Memories and the three counters only.
  velantric::debug::SnapshotReader reader(bytes.data(), kMemoryBytes + 13);
  // Ending right after the counters is accepted, while one byte less is refused in the test above.
  // The missing fields take power-on values instead of keeping the target's: memctl goes from
  // 0x0C000020 to 0x0D000020, and the host RAM is emptied.
  EXPECT_TRUE(target->deserialize(reader));
  EXPECT_TRUE(reader.ok);
  EXPECT_EQ(std::memcmp(target->vram, source->vram, sizeof target->vram), 0);
  EXPECT_EQ(target->unmapped_count, source->unmapped_count);
  EXPECT_EQ(target->memctl, 0x0D000020u);
  EXPECT_EQ(target->waits->n16[2], 2u);
  EXPECT_EQ(target->waits->prefetch_head, 0u);
  EXPECT_EQ(target->host_ram_used, 0u);
  EXPECT_EQ(target->read32(0x12000000), 0u);
}

TEST(BusSnapshot, EwramWaitOutsideOneToFifteenIsNotTaken) {
  auto source = make_bus();
  std::vector<uint8_t> bytes = snapshot_of(*source);
  // The EWRAM wait word follows memctl, 20 bytes before the end of this
  // snapshot (no host RAM used): wait, prefetch head, 64-bit length, fill.
  const size_t wait_at = bytes.size() - 20;
  // Confirms that the offset really hits the wait word; if the layout moved, the test stops before
  // it damages another field.
  ASSERT_EQ(bytes[wait_at], 2);
  bytes[wait_at] = 0;
  auto target = make_bus();
  // Gives the target 1 wait, so the expected 2 can be neither the 0 from the snapshot nor the
  // value left from before.
  target->write32(0x04000800, 0x0E000020);
  velantric::debug::SnapshotReader reader(bytes);
  EXPECT_TRUE(target->deserialize(reader));
  EXPECT_EQ(target->waits->n16[2], 2u);  // power-on value
}

TEST(BusSnapshot, HostRamLargerThanOursIsSkippedAndTheRestLoads) {
  auto source = make_bus();
  fill(*source);
  // One byte at the very end is enough: the used length becomes 2097152, and the snapshot carries
  // all of it.
  source->write8(0x12000000 + (2u << 20) - 1, 1);  // 2 MiB of host RAM in use
  const std::vector<uint8_t> bytes = snapshot_of(*source);

  // Set only while the bus is built, so that buses in later tests get the default size again.
  setenv("VELANTRIC_HOST_RAM_MB", "1", 1);
  auto target = make_bus();
  unsetenv("VELANTRIC_HOST_RAM_MB");
  ASSERT_EQ(target->host_ram_size, size_t{1} << 20);
  target->write8(0x12000010, 0x99);
  testing::internal::CaptureStderr();
  velantric::debug::SnapshotReader reader(bytes);
  EXPECT_TRUE(target->deserialize(reader));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log,
            "[gba:bus] snapshot needs 2097152 bytes of host RAM, have 1048576; raise "
            "VELANTRIC_HOST_RAM_MB\n");
  // The 2 MiB that do not fit are still consumed, which keeps the reader in step for the field
  // after them. The target's own host RAM is cleared rather than left as a mix of two states.
  EXPECT_EQ(reader.remaining(), 0u);
  EXPECT_EQ(target->host_ram_used, 0u);
  EXPECT_EQ(target->read8(0x12000010), 0u);
  EXPECT_EQ(std::memcmp(target->ewram, source->ewram, sizeof target->ewram), 0);
  EXPECT_EQ(target->memctl, source->memctl);
  EXPECT_EQ(target->waits->prefetch_head, 0x08000ABCu);
}

}  // namespace
