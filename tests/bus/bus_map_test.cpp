// Address decoding, the memories with their mirrors and edges, the BIOS latch
// and open-bus values.
#include <gtest/gtest.h>

#include <cstring>

#include "bus_fixture.h"
#include "gba/gba_bus.h"

namespace {

using bus_test::make_bus;
using gba::Region;

// Region edges are checked from both sides: 0x3FFF is the last byte of the BIOS and 0x4000 is
// already open bus. The expected offset is the address folded by the region's mirror step, so
// 0x02FFFFFF in EWRAM becomes 0x3FFFF and 0x0A000002 folds by 32 MiB to 2.
TEST(BusMap, ClassifyAndResolve) {
  struct Row {
    uint32_t address;
    Region region;
    // The folded offset may lie beyond the memory behind the region: VRAM offsets reach 0x1FFFF
    // although it holds 96 KiB, and host RAM offsets reach 0x0DFFFFFF although the default size is
    // 64 MiB. Code that indexes with it needs its own bounds check.
    uint64_t offset;
  };
  const Row rows[] = {
      {0x00000000, Region::BIOS, 0},        {0x00003FFF, Region::BIOS, 0x3FFF},
      {0x00004000, Region::OPENBUS, 0},     {0x01FFFFFF, Region::OPENBUS, 0},
      {0x02000010, Region::EWRAM, 0x10},    {0x02040000, Region::EWRAM, 0},
      {0x02FFFFFF, Region::EWRAM, 0x3FFFF}, {0x03008000, Region::IWRAM, 0},
      {0x03FFFFFF, Region::IWRAM, 0x7FFF},  {0x04000204, Region::IO, 0x204},
      {0x04010800, Region::IO, 0x10800},    {0x05000400, Region::PAL, 0},
      {0x0601FFFF, Region::VRAM, 0x1FFFF},  {0x06020004, Region::VRAM, 4},
      {0x070007FF, Region::OAM, 0x3FF},     {0x08000000, Region::ROM, 0},
      {0x0A000002, Region::ROM, 2},         {0x0DFFFFFF, Region::ROM, 0x1FFFFFF},
      {0x0E000000, Region::SAVE, 0},        {0x0FFFFFFF, Region::SAVE, 0x1FFFFFF},
      {0x10000000, Region::OPENBUS, 0},     {0x11FFFFFF, Region::OPENBUS, 0},
      {0x12000000, Region::HOSTRAM, 0},     {0x1FFFFFFF, Region::HOSTRAM, 0x0DFFFFFF},
      {0x20000000, Region::OPENBUS, 0},     {0xFFFFFFFF, Region::OPENBUS, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(gba::classify(row.address), row.region) << std::hex << row.address;
    EXPECT_EQ(gba::resolve_offset(row.region, row.address), row.offset) << std::hex << row.address;
  }
  // The region argument decides, not the address: 0x12345678 lies in the host RAM window, yet
  // UNKNOWN gives 0.
  EXPECT_EQ(gba::resolve_offset(Region::UNKNOWN, 0x12345678), 0u);
  EXPECT_STREQ(gba::region_name(Region::BIOS), "BIOS");
  EXPECT_STREQ(gba::region_name(Region::HOSTRAM), "HOSTRAM");
  EXPECT_STREQ(gba::region_name(Region::UNKNOWN), "UNKNOWN");
  EXPECT_STREQ(gba::region_name(static_cast<Region>(12)), "??");
}

TEST(BusMap, MemoriesReadBackThroughMirrorsAtEveryWidth) {
  struct Row {
    const char* name;
    // The mirror is the base plus a multiple of the mirror step, so both fold to the same offset:
    // 0xFC0000 is 63 times EWRAM's 0x40000, and 0xFE0000 is 127 times VRAM's 0x20000.
    uint32_t base, mirror;
  };
  const Row rows[] = {
      {"EWRAM", 0x02000000, 0x02FC0000}, {"IWRAM", 0x03000000, 0x03FF8000},
      {"PAL", 0x05000000, 0x05000C00},   {"VRAM", 0x06000000, 0x06FE0000},
      {"OAM", 0x07000000, 0x07FFFC00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto bus = make_bus();
    bus->write32(row.base + 0x20, 0x11223344);
    EXPECT_EQ(bus->read32(row.mirror + 0x20), 0x11223344u);
    EXPECT_EQ(bus->read16(row.mirror + 0x22), 0x1122u);
    EXPECT_EQ(bus->read8(row.mirror + 0x20), 0x44u);
    EXPECT_EQ(bus->read8(row.mirror + 0x23), 0x11u);
    bus->write16(row.mirror + 0x40, 0xBEEF);
    bus->write8(row.mirror + 0x42, 0x7A);
    // A byte write changes a single byte, in palette, VRAM and OAM too. The bytes written are EF
    // BE 7A, and the one at 0x43 still holds the 0 of a new bus.
    EXPECT_EQ(bus->read32(row.base + 0x40), 0x007ABEEFu);
    EXPECT_EQ(bus->unmapped_count, 0u);
  }
}

// VRAM repeats every 128 KiB, but only the first 0x18000 bytes hold data. An access that touches
// the gap is refused as a whole and reads as 0, and it does not count as unmapped because the
// address still belongs to VRAM.
TEST(BusMap, VramAboveNinetySixKibHoldsNothing) {
  auto bus = make_bus();
  bus->write16(0x06017FFE, 0xCAFE);
  EXPECT_EQ(bus->read16(0x06017FFE), 0xCAFEu);
  EXPECT_EQ(bus->read32(0x06017FFE), 0u);  // its fourth byte lies above 0x17FFF
  EXPECT_EQ(bus->read32(0x06017FFC), 0xCAFE0000u);
  bus->write32(0x06017FFE, 0x12345678);  // would reach past the memory: ignored
  EXPECT_EQ(bus->read16(0x06017FFE), 0xCAFEu);
  bus->write8(0x06018000, 0x55);
  bus->write32(0x0601FFFC, 0x55555555);
  EXPECT_EQ(bus->read8(0x06018000), 0u);
  EXPECT_EQ(bus->read32(0x0601FFFC), 0u);
  // Nothing above the memory aliases its start.
  EXPECT_EQ(bus->read32(0x06000000), 0u);
  EXPECT_EQ(bus->unmapped_count, 0u);
}

TEST(BusMap, AccessesAtTheLastByteWrapInsideTheMemory) {
  struct Row {
    uint32_t last_byte;
    // A function rather than a pointer, because each row builds its own bus. The lambdas capture
    // nothing, so they convert to plain function pointers.
    uint8_t* (*memory)(gba::GbaBus&);
    uint32_t size;
    uint8_t* (*next)(gba::GbaBus&);  // the memory that follows in the bus, or null
  };
  const Row rows[] = {
      {0x0203FFFF, [](gba::GbaBus& b) { return b.ewram; }, 0x40000,
       [](gba::GbaBus& b) { return b.iwram; }},
      {0x03007FFF, [](gba::GbaBus& b) { return b.iwram; }, 0x8000,
       [](gba::GbaBus& b) { return b.palette; }},
      {0x050003FF, [](gba::GbaBus& b) { return b.palette; }, 0x400,
       [](gba::GbaBus& b) { return b.vram; }},
      {0x070003FF, [](gba::GbaBus& b) { return b.oam; }, 0x400, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.last_byte);
    auto bus = make_bus();
    uint8_t* memory = row.memory(*bus);
    // The address is not aligned down. In little-endian order 0x44 goes to the last byte, and
    // 0x33, 0x22 and 0x11 continue at offsets 0 to 2 of the same memory.
    bus->write32(row.last_byte, 0x11223344);
    EXPECT_EQ(memory[row.size - 1], 0x44);
    EXPECT_EQ(memory[0], 0x33);
    EXPECT_EQ(memory[1], 0x22);
    EXPECT_EQ(memory[2], 0x11);
    EXPECT_EQ(bus->read32(row.last_byte), 0x11223344u);
    EXPECT_EQ(bus->read16(row.last_byte), 0x3344u);
    if (row.next) {
      const uint8_t* next = row.next(*bus);
      // The OR is 0 only when all three bytes are 0, so a write that ran straight on into the
      // neighbouring array would show here.
      EXPECT_EQ(next[0] | next[1] | next[2], 0);
    }
  }
}

// Every region's last byte, at every width, read and written: under the
// sanitizers any access past a host buffer fails this test.
TEST(BusMap, LastBytesOfEveryRegionStayInsideHostBuffers) {
  auto bus = make_bus();
  gba::GbaBios bios;
  bios.loaded = true;
  for (uint32_t i = 0; i < 0x4000; ++i) bios.image[i] = static_cast<uint8_t>(i * 7);
  bus->bios = &bios;
  auto image = bus_test::patterned_image(0x1001);
  // patterned_image fills whole halfwords and leaves an odd last byte at 0, so this byte gets a
  // value that a real read can be told by.
  image[0x1000] = 0x9C;
  bus->set_rom(image.data(), image.size());
  const uint32_t host_last = 0x12000000u + static_cast<uint32_t>(bus->host_ram_size) - 1;
  const uint32_t addresses[] = {
      0x00003FFD, 0x00003FFE, 0x00003FFF,    0x0203FFFD, 0x0203FFFF, 0x02FFFFFF,
      0x03007FFF, 0x03FFFFFF, 0x040003FD,    0x040003FF, 0x04000803, 0x04FFFFFF,
      0x050003FF, 0x05FFFFFF, 0x06017FFD,    0x06017FFF, 0x0601FFFF, 0x06FFFFFF,
      0x070003FF, 0x07FFFFFF, 0x08000FFF,    0x08001000, 0x09FFFFFF, 0x0DFFFFFF,
      0x0E00FFFF, 0x0FFFFFFF, host_last - 2, host_last,  0x1FFFFFFF, 0xFFFFFFFF,
  };
  // Both settings run, so the BIOS image and the latch are each read at the edge addresses. The
  // byte write at host_last also raises host_ram_used to the full size, which the final check
  // relies on.
  for (bool readable : {true, false}) {
    bus->bios_readable = readable;
    for (uint32_t a : addresses) {
      bus->write8(a, 0xA1);
      bus->write16(a, 0xB2C3);
      bus->write32(a, 0xD4E5F607);
      (void)bus->read8(a);
      (void)bus->read16(a);
      (void)bus->read32(a);
    }
  }
  // The image's odd last byte: an 8-bit read sees it, wider reads do not fit.
  bus->bios_readable = true;
  EXPECT_EQ(bus->read8(0x08001000), image[0x1000]);
  // A halfword at offset 0x1000 would end one byte past the 0x1001-byte image. The read gives the
  // cartridge's open-bus value instead, the halfword index of the address: 0x1000 >> 1 = 0x0800.
  EXPECT_EQ(bus->read16(0x08001000), 0x1000u >> 1);
  EXPECT_EQ(bus->read8(0x00003FFF), bios.image[0x3FFF]);
  // The word would need bytes 0x3FFD to 0x4000, one more than the image has, so it reads as 0
  // without any partial bytes.
  EXPECT_EQ(bus->read32(0x00003FFD), 0u);
  EXPECT_LE(bus->host_ram_used, bus->host_ram_size);
  EXPECT_EQ(bus->host_ram_used, bus->host_ram_size);
}

TEST(BusMap, BiosReadsAndTheOpenBusLatch) {
  auto bus = make_bus();
  gba::GbaBios bios;
  bios.loaded = true;
  const uint8_t head[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(bios.image + 0x100, head, sizeof head);
  bus->bios_open_bus = 0xE3A02004;

  // No BIOS attached: the latch answers even while the CPU is inside the BIOS.
  EXPECT_EQ(bus->read32(0x00000100), 0xE3A02004u);
  bus->bios = &bios;
  struct Row {
    bool readable;
    uint32_t address;
    int width;
    uint32_t value;
  };
  // While the BIOS is not readable, the low address bits pick the part of the latch: 0xE3A02004 is
  // stored as 04 20 A0 E3, so 0x101 gives 0x20 and the halfword at 0x102 gives 0xE3A0. The
  // readable word at 0x102 is taken unaligned, without rotation, from 33 44 55 66.
  const Row rows[] = {
      {true, 0x100, 4, 0x44332211},   {true, 0x104, 2, 0x6655},      {true, 0x107, 1, 0x88},
      {true, 0x102, 4, 0x66554433},   {false, 0x100, 4, 0xE3A02004}, {false, 0x101, 1, 0x20},
      {false, 0x103, 1, 0xE3},        {false, 0x102, 2, 0xE3A0},     {false, 0x100, 2, 0x2004},
      {false, 0x3FFC, 4, 0xE3A02004},
  };
  for (const Row& row : rows) {
    bus->bios_readable = row.readable;
    uint32_t got = 0;
    if (row.width == 1) got = bus->read8(row.address);
    if (row.width == 2) got = bus->read16(row.address);
    if (row.width == 4) got = bus->read32(row.address);
    EXPECT_EQ(got, row.value) << std::hex << row.address << " readable " << row.readable;
  }
  // Only word reads made while readable update the last-read word.
  bus->bios_last_read = 0;
  bus->bios_readable = true;
  (void)bus->read16(0x100);
  EXPECT_EQ(bus->bios_last_read, 0u);
  (void)bus->read32(0x104);
  EXPECT_EQ(bus->bios_last_read, 0x88776655u);
  bus->bios_readable = false;
  (void)bus->read32(0x100);
  EXPECT_EQ(bus->bios_last_read, 0x88776655u);
  // Writes to the BIOS are ignored and not reported.
  bus->write32(0x100, 0);
  EXPECT_EQ(bios.image[0x100], 0x11);
  EXPECT_EQ(bus->unmapped_count, 0u);
}

TEST(BusMap, UnmappedReadsGiveTheExecutingInstructionsPrefetch) {
  auto bus = make_bus();
  const auto image = bus_test::patterned_image(0x400);
  bus->set_rom(image.data(), image.size());
  gba::GbaBios bios;
  bios.loaded = true;
  for (uint32_t i = 0; i < 0x4000; ++i) bios.image[i] = static_cast<uint8_t>(i);
  bus->bios = &bios;
  // The Thumb prefetch is the halfword at pc + 4, here 0x82 ^ 0xA5A5 = 0xA527, and it fills both
  // halves of the word: 0xA527A527. The ARM prefetch is the word at pc + 8, read below from 0x108
  // and 0x10A.
  const uint32_t rom_half = bus_test::image_half(image, 0x104);
  const uint32_t rom_word =
      bus_test::image_half(image, 0x108) | (uint32_t{bus_test::image_half(image, 0x10A)} << 16);
  struct Row {
    const char* what;
    uint32_t pc;
    bool thumb;
    uint32_t expected;
  };
  const Row rows[] = {
      {"Thumb in the cartridge", 0x08000100, true, rom_half * 0x10001u},
      {"ARM in the cartridge", 0x08000100, false, rom_word},
      {"ARM in a cartridge mirror", 0x0C000100, false, rom_word},
      {"ARM in the BIOS", 0x00000010, false, 0x1B1A1918},
      {"Thumb in the BIOS", 0x00000010, true, 0x15141514},
      {"running from IWRAM", 0x03000100, false, 0},
      {"running from EWRAM", 0x02000100, true, 0},
      {"past the image", 0x08000400, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bus->access_pc = row.pc;
    bus->access_thumb = row.thumb;
    EXPECT_EQ(bus->prefetch_word(row.pc, row.thumb), row.expected);
    // Taken after the direct prefetch_word call, so the difference below covers just the four bus
    // reads.
    const uint64_t before = bus->unmapped_count;
    EXPECT_EQ(bus->read32(0x00004000), row.expected);
    EXPECT_EQ(bus->read32(0x10000000), row.expected);
    // Narrow reads take their lane of the prefetch word by the low address bits: offset 2 gives
    // the upper half, offset 1 the second byte.
    EXPECT_EQ(bus->read16(0x20000002), row.expected >> 16);
    EXPECT_EQ(bus->read8(0x01000001), (row.expected >> 8) & 0xFF);
    EXPECT_EQ(bus->unmapped_count, before + 4);
  }
  // Writes there are dropped and counted.
  const uint64_t before = bus->unmapped_count;
  bus->write32(0x10000000, 1);
  bus->write8(0x00004000, 1);
  EXPECT_EQ(bus->unmapped_count, before + 2);
}

TEST(BusMap, UnmappedAccessLogLine) {
  auto bus = make_bus();
  setenv("VELANTRIC_LOG_UNMAPPED", "0", 1);  // any value switches the log on
  testing::internal::CaptureStderr();
  bus->write16(0x10000004, 0xBEEF);
  // Code running from IWRAM has a prefetch of 0, which fixes the value logged for the next read.
  bus->access_pc = 0x03000000;
  (void)bus->read8(0x00004001);
  std::string log = testing::internal::GetCapturedStderr();
  unsetenv("VELANTRIC_LOG_UNMAPPED");
  EXPECT_EQ(log,
            "[gba:bus] UNMAPPED W2 @ 0x10000004 = 0xbeef\n"
            "[gba:bus] UNMAPPED R1 @ 0x00004001 = 0x0\n");
  testing::internal::CaptureStderr();
  // The variable is looked up again after the bus was built and used, so removing it silences the
  // log at once. The counter goes on regardless: two writes and one read make 3.
  bus->write16(0x10000004, 0xBEEF);
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "");
  EXPECT_EQ(bus->unmapped_count, 3u);
}

TEST(BusMap, HostRamLimitsAndUsedPrefix) {
  auto bus = make_bus();
  // The addresses below assume the default size, so the test stops here if the environment has
  // chosen another one.
  ASSERT_EQ(bus->host_ram_size, size_t{64} << 20);
  const uint32_t last = 0x12000000u + (64u << 20) - 1;
  bus->write32(0x12000010, 0xAABBCCDD);
  EXPECT_EQ(bus->host_ram_used, 0x14u);
  EXPECT_EQ(bus->read32(0x12000010), 0xAABBCCDDu);
  EXPECT_EQ(bus->read8(0x12000013), 0xAAu);
  bus->write8(last, 0x5A);
  // host_ram_used is the end of the highest write, not a count of bytes written: a single byte at
  // the top makes the whole 64 MiB count as used.
  EXPECT_EQ(bus->host_ram_used, bus->host_ram_size);
  EXPECT_EQ(bus->read8(last), 0x5Au);
  EXPECT_EQ(bus->unmapped_count, 0u);
  // A wider access that would end past the buffer is unmapped.
  bus->write16(last, 0x1111);
  EXPECT_EQ(bus->read32(last - 2), 0u);
  EXPECT_EQ(bus->read8(last + 1), 0u);
  EXPECT_EQ(bus->unmapped_count, 3u);
  EXPECT_EQ(bus->read8(last), 0x5Au);
}

// Keeps every reported write, including those it then asks the bus to drop by returning true from
// on_write.
class RecordingObserver : public gba::BusObserver {
 public:
  struct Write {
    uint8_t kind;
    uint32_t offset, address;
    uint8_t width;
    uint32_t old_value, new_value;
  };
  std::vector<Write> writes;
  std::vector<uint32_t> io_reads;
  bool drop = false;

  bool on_write(uint8_t kind, uint32_t offset, uint32_t address, uint8_t width, uint32_t old_value,
                uint32_t new_value) override {
    writes.push_back({kind, offset, address, width, old_value, new_value});
    return drop;
  }
  void on_io_read(uint32_t address) override { io_reads.push_back(address); }
};

TEST(BusMap, ObserverSeesWritesWithOldValuesAndMayDropThem) {
  auto bus = make_bus();
  RecordingObserver observer;
  // Written before the observer is attached, so it is not recorded. It supplies the old values:
  // the bytes are 78 56 34 12, so the halfword at 0x102 is 0x1234.
  bus->write32(0x03000100, 0x12345678);
  bus->observer = &observer;
  bus->write16(0x03008102, 0xAAAA);
  bus->write8(0x06017FFF, 1);
  bus->write32(0x06017FFE, 2);  // outside VRAM: old value 0
  bus->write8(0x04000000, 3);
  observer.drop = true;
  bus->write32(0x03000100, 0);
  // Four writes that went on plus the dropped one. The indexing below needs them all, hence the
  // ASSERT.
  ASSERT_EQ(observer.writes.size(), 5u);
  EXPECT_EQ(observer.writes[0].kind, gba::kObserveIwram);
  EXPECT_EQ(observer.writes[0].offset, 0x102u);
  EXPECT_EQ(observer.writes[0].address, 0x03008102u);
  EXPECT_EQ(observer.writes[0].width, 2);
  EXPECT_EQ(observer.writes[0].old_value, 0x1234u);
  EXPECT_EQ(observer.writes[0].new_value, 0xAAAAu);
  EXPECT_EQ(observer.writes[1].kind, gba::kObserveVram);
  EXPECT_EQ(observer.writes[2].old_value, 0u);
  EXPECT_EQ(observer.writes[3].kind, gba::kObserveOther);
  EXPECT_EQ(bus->read32(0x03000100), 0xAAAA5678u);  // the dropped write left no trace
  (void)bus->read16(0x04000130);
  (void)bus->read8(0x04000800);
  EXPECT_EQ(observer.io_reads, (std::vector<uint32_t>{0x04000130, 0x04000800}));
  // The observer is declared after the bus and so is destroyed first; clearing the pointer keeps
  // the bus from holding a dangling one.
  bus->observer = nullptr;
}

}  // namespace
