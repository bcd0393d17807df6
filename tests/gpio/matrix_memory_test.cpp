// The large-ROM mapper over a sparse 33 MiB image: only the header letter
// and a few marked pages carry data.
#include "gba/matrix_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "gba/snapshot.h"

namespace {

constexpr uint64_t kMiB = 1u << 20;
constexpr uint64_t kImageSize = 33 * kMiB;

const std::vector<uint8_t>& big_image() {
  static const std::vector<uint8_t> image = [] {
    std::vector<uint8_t> v(kImageSize, 0);
    v[0xAC] = 'M';
    return v;
  }();
  return image;
}

struct Mapper {
  gba::GbaMatrixMemory m;
  Mapper() { m.configure(big_image().data(), kImageSize); }
  // A whole remap as the game programs it, through 32-bit register writes.
  void map(uint32_t paddr, uint32_t vaddr, uint32_t size_reg, uint32_t command = 1) {
    m.write32(0x08800104, paddr);
    m.write32(0x08800108, vaddr);
    m.write32(0x0880010C, size_reg);
    m.write32(0x08800100, command);
  }
  uint64_t at(uint64_t offset, uint64_t length = 2) const {
    uint64_t out = 0;
    return m.translate(offset, length, &out) ? out : ~uint64_t{0};
  }
};

constexpr uint64_t kFail = ~uint64_t{0};

TEST(MatrixMemory, SwitchedOnOnlyForLargeImagesWithTheMapperCode) {
  std::vector<uint8_t> other(0x200, 0);
  other[0xAC] = 'B';
  const struct {
    const uint8_t* data;
    uint64_t size;
    bool enabled;
  } cases[] = {{big_image().data(), kImageSize, true},
               {big_image().data(), 32 * kMiB, false},
               {big_image().data(), 32 * kMiB + 1, true},
               {other.data(), kImageSize, false},
               {nullptr, kImageSize, false}};
  for (const auto& c : cases) {
    gba::GbaMatrixMemory m;
    m.configure(c.data, c.size);
    EXPECT_EQ(m.enabled, c.enabled) << c.size;
    EXPECT_EQ(m.rom_size, c.size);
    if (!c.enabled) {
      // A pure bounds check: offsets map to themselves, writes change nothing.
      m.write32(0x08800104, 0x100000);
      m.write32(0x0880010C, 1);
      m.write32(0x08800100, 1);
      EXPECT_EQ(m.paddr, 0u);
      EXPECT_EQ(m.size, 0x1000u);
      uint64_t out = 0;
      EXPECT_TRUE(m.translate(0x1000, 4, &out));
      EXPECT_EQ(out, 0x1000u);
      EXPECT_FALSE(m.translate(c.size - 3, 4, &out));
    }
  }
}

TEST(MatrixMemory, InitialMapping) {
  Mapper mp;
  const struct {
    uint64_t offset, image;
  } cases[] = {{0x0000, 0x0000}, {0x0FFF, 0x0FFF}, {0x1000, 0x0200}, {0x11FF, 0x03FF},
               {0x1E00, 0x1000}, {0x1FFF, 0x11FF}, {0x2000, 0x2000}, {0x1FFFFFF, 0x1FFFFFF}};
  for (const auto& c : cases) EXPECT_EQ(mp.at(c.offset, 1), c.image) << std::hex << c.offset;
  EXPECT_EQ(mp.m.paddr, 0x200u);
  EXPECT_EQ(mp.m.vaddr, 0x1000u);
  EXPECT_EQ(mp.m.size, 0x1000u);
  EXPECT_EQ(mp.m.mapped_end, 0x1200u);
  EXPECT_EQ(mp.m.remap_count, 0u);
}

TEST(MatrixMemory, RemapShowsTheImageBeyond32MiB) {
  Mapper mp;
  mp.map(0x2000000, 0, 2);
  EXPECT_EQ(mp.m.remap_count, 1u);
  EXPECT_EQ(mp.m.mapped_end, 0x2000400u);
  EXPECT_EQ(mp.at(0x000), 0x2000000u);
  EXPECT_EQ(mp.at(0x3FE), 0x20003FEu);
  EXPECT_EQ(mp.at(0x400), 0x400u) << "slot 2 untouched";
  EXPECT_EQ(mp.at(0x1FE, 4), 0x20001FEu) << "a read across a slot edge reads on in the image";

  // The last page of the image: the slot's end is the image's end.
  mp.map(0x20FFE00, 0x800, 1);
  EXPECT_EQ(mp.at(0x9FE, 2), 0x20FFFFEu);
  EXPECT_EQ(mp.at(0x9FF, 2), kFail);
  EXPECT_EQ(mp.at(0x9FF, 1), 0x20FFFFFu);

  // Pointing a slot past the image makes its reads fail instead of reading outside.
  mp.map(0x3FFFE00, 0xE00, 1);
  EXPECT_EQ(mp.m.slots[7], 0x3FFFE00u);
  EXPECT_EQ(mp.at(0xE00), kFail);
  EXPECT_EQ(mp.m.remap_count, 3u);
  EXPECT_EQ(mp.m.mapped_end, 0x4000000u);
}

TEST(MatrixMemory, InvalidRemapsChangeNothing) {
  const struct {
    uint32_t vaddr, size_reg, command;
    bool applied;
  } cases[] = {
      {0x1F00, 1, 1, false},                             // not a multiple of 512
      {0x1E00, 2, 1, false},                             // would end past 8 KiB
      {0x1E00, 1, 1, true},                              // slot 15 alone
      {0x0200, 0x10, 1, false},                          // 8 KiB is beyond the size field's range
      {0x0000, 0xF, 0x11, true}, {0x0000, 1, 2, false},  // not a remap command
      {0x2000, 1, 1, false},
  };
  for (const auto& c : cases) {
    Mapper mp;
    uint32_t before[16];
    std::memcpy(before, mp.m.slots, sizeof(before));
    mp.map(0x2000000, c.vaddr, c.size_reg, c.command);
    EXPECT_EQ(mp.m.remap_count, c.applied ? 1u : 0u) << std::hex << c.vaddr << " " << c.size_reg;
    EXPECT_EQ(std::memcmp(before, mp.m.slots, sizeof(before)) != 0, c.applied);
    EXPECT_EQ(mp.m.cmd, c.command);
    if (c.vaddr == 0x1E00 && c.applied) {
      EXPECT_EQ(mp.m.slots[15], 0x2000000u);
      EXPECT_EQ(mp.at(0x1E10), 0x2000010u);
    }
  }
  // A zero size write keeps the previous size.
  Mapper mp;
  mp.m.write32(0x0880010C, 3);
  mp.m.write32(0x0880010C, 0);
  EXPECT_EQ(mp.m.size, 0x600u);
}

TEST(MatrixMemory, RegisterAddressesAndHalfWordWrites) {
  const struct {
    uint32_t address;
    bool reg;
  } addresses[] = {{0x08800100, true},  {0x088001FF, true},  {0x0A800100, true},
                   {0x0C8001FC, true},  {0x088000FF, false}, {0x08800200, false},
                   {0x08000100, false}, {0x09800100, false}};
  for (const auto& a : addresses) {
    EXPECT_EQ(gba::GbaMatrixMemory::is_register_address(a.address), a.reg) << std::hex << a.address;
  }

  Mapper mp;
  mp.m.write32(0x08800104, 0x2000000);
  mp.m.write16(0x08800104, 0x0400);  // the low half only
  EXPECT_EQ(mp.m.paddr, 0x2000400u);
  mp.m.write16(0x08800108, 0x0C00);
  mp.m.write16(0x0880010C, 1);
  mp.m.write16(0x08800102, 0x0001);  // bit 1 ignored: the command register
  EXPECT_EQ(mp.m.remap_count, 1u);
  EXPECT_EQ(mp.at(0xC00), 0x2000400u);
  mp.m.write16(0x0A800148, 0x0200);  // an alias of the window-offset register
  EXPECT_EQ(mp.m.vaddr, 0x200u);
  mp.m.write32(0x08800110, 0xFFFF);  // no such register
  mp.m.write32(0x08800104, 0xFFFFFFFF);
  mp.m.write32(0x08800108, 0xFFFFFFFF);
  EXPECT_EQ(mp.m.paddr, 0x3FFFFFFu);
  EXPECT_EQ(mp.m.vaddr, 0x7FFFFFu);
  mp.m.write32(0x08000104, 0);  // not a register address
  EXPECT_EQ(mp.m.paddr, 0x3FFFFFFu);
}

TEST(MatrixMemory, TranslateRejectsEmptyAndOverflowingRanges) {
  Mapper mp;
  uint64_t out = 5;
  EXPECT_FALSE(mp.m.translate(0x10, 0, &out));
  EXPECT_FALSE(mp.m.translate(0x10, 2, nullptr));
  EXPECT_FALSE(mp.m.translate(std::numeric_limits<uint64_t>::max() - 1, 4, &out));
  EXPECT_FALSE(mp.m.translate(0x3000, std::numeric_limits<uint64_t>::max(), &out));
  EXPECT_EQ(out, 5u);
  EXPECT_TRUE(mp.m.translate(0, kImageSize - 0x2000, &out));
}

TEST(MatrixMemory, SnapshotsRoundTripOnlyForTheSameImage) {
  Mapper mp;
  mp.map(0x2000000, 0x400, 3);
  velantric::debug::SnapshotWriter w;
  mp.m.serialize(w);
  ASSERT_EQ(w.buffer.size(), 1u + 8 + 22 * 4);

  Mapper same;
  velantric::debug::SnapshotReader r(w.buffer);
  ASSERT_TRUE(same.m.deserialize(r));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_TRUE(same.m.enabled);
  EXPECT_EQ(std::memcmp(same.m.slots, mp.m.slots, sizeof(mp.m.slots)), 0);
  EXPECT_EQ(same.m.remap_count, 1u);
  EXPECT_EQ(same.m.mapped_end, 0x2000600u);
  EXPECT_EQ(same.at(0x600), 0x2000200u);

  // Another image size: the saved mapping does not apply.
  gba::GbaMatrixMemory bigger;
  bigger.configure(big_image().data(), kImageSize - 0x200);
  velantric::debug::SnapshotReader r2(w.buffer);
  ASSERT_TRUE(bigger.deserialize(r2));
  EXPECT_FALSE(bigger.enabled);
  EXPECT_EQ(bigger.rom_size, kImageSize - 0x200);
  EXPECT_EQ(bigger.size, 0x1000u);
  EXPECT_EQ(bigger.slots[2], 0u);
  EXPECT_EQ(bigger.paddr, 0u);

  // A saved mapper that was off switches the current one off.
  gba::GbaMatrixMemory off;
  velantric::debug::SnapshotWriter w_off;
  off.serialize(w_off);
  Mapper on;
  velantric::debug::SnapshotReader r3(w_off.buffer);
  ASSERT_TRUE(on.m.deserialize(r3));
  EXPECT_FALSE(on.m.enabled);
  EXPECT_EQ(on.at(0x1000), 0x1000u);

  // A short section is refused and leaves the mapping as it was.
  for (size_t cut : {size_t{0}, size_t{9}, w.buffer.size() - 1}) {
    Mapper target;
    velantric::debug::SnapshotReader shortr(w.buffer.data(), cut);
    EXPECT_FALSE(target.m.deserialize(shortr)) << cut;
    EXPECT_TRUE(target.m.enabled);
    EXPECT_EQ(target.at(0x1000), 0x200u);
  }
}

}  // namespace
