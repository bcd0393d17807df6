// Memory control, WAITCNT through the bus, and the ownership of the one
// global wait table when several buses exist.
#include <gtest/gtest.h>

#include <cstring>

#include "bus_fixture.h"
#include "gba/gba_bus.h"

namespace {

using bus_test::make_bus;

bool same_table(const RuntimeWaitTable& a, const RuntimeWaitTable& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(BusTiming, MemoryControlRegisterAndItsMirrors) {
  auto bus = make_bus();
  EXPECT_EQ(bus->read32(0x04000800), 0x0D000020u);
  EXPECT_EQ(bus->read32(0x04010800), 0x0D000020u);
  EXPECT_EQ(bus->read16(0x04000802), 0x0D00u);
  EXPECT_EQ(bus->read8(0x04000803), 0x0Du);
  EXPECT_EQ(bus->read8(0x04FF0800), 0x20u);

  bus->write32(0x04010800, 0x0E000020);  // a mirror writes the same register
  EXPECT_EQ(bus->memctl, 0x0E000020u);
  EXPECT_EQ(bus->waits->n16[2], 1u);
  EXPECT_EQ(bus->waits->n32[2], 3u);
  EXPECT_EQ(bus->access_cycles(0x02000000, 4, false), 4u);

  bus->write8(0x04000803, 0x0F);  // field 15: the register changes, the timing does not
  EXPECT_EQ(bus->memctl, 0x0F000020u);
  EXPECT_EQ(bus->waits->n16[2], 1u);

  bus->write16(0x04000802, 0x0B00);  // a halfword reaching bit 24 applies
  EXPECT_EQ(bus->memctl, 0x0B000020u);
  EXPECT_EQ(bus->waits->n16[2], 4u);

  bus->write16(0x04000800, 0x0E21);  // the low half leaves the timing alone
  EXPECT_EQ(bus->memctl, 0x0B000E21u);
  EXPECT_EQ(bus->waits->n16[2], 4u);

  bus->write16(0x04000803, 0xFF0C);  // byte 3 and nothing beyond the register
  EXPECT_EQ(bus->memctl, 0x0C000E21u);
  EXPECT_EQ(bus->waits->n16[2], 3u);

  EXPECT_EQ(bus->memctl_read(0x801, 2), 0x000Eu);
  EXPECT_EQ(bus->memctl_read(0x803, 4), 0x0Cu);
  bus->memctl_write(0x802, 0x0D00, 2);
  EXPECT_EQ(bus->memctl, 0x0D000E21u);
  EXPECT_EQ(bus->waits->n16[2], 2u);
  EXPECT_EQ(bus->unmapped_count, 0u);
  EXPECT_EQ(bus->io.io_unhandled, 0u);
}

TEST(BusTiming, WaitcntWritesRebuildTheTable) {
  struct Row {
    const char* what;
    void (*write)(gba::GbaBus&);
    uint16_t stored;
    uint32_t ws0_n16, ws0_s16, sram_n16, prefetch;
  };
  const Row rows[] = {
      {"16-bit, bits 13 and 15 are not kept", [](gba::GbaBus& b) { b.write16(0x04000204, 0xC000); },
       0x4000, 4, 2, 4, 1},
      {"16-bit", [](gba::GbaBus& b) { b.write16(0x04000204, 0x4317); }, 0x4317, 3, 1, 8, 1},
      {"two bytes",
       [](gba::GbaBus& b) {
         b.write8(0x04000204, 0x17);
         b.write8(0x04000205, 0x63);  // bit 13 dropped on the way
       },
       0x4317, 3, 1, 8, 1},
      {"32-bit at WAITCNT", [](gba::GbaBus& b) { b.write32(0x04000204, 0x00004014); }, 0x4014, 3, 1,
       4, 1},
      {"32-bit covering IF and WAITCNT", [](gba::GbaBus& b) { b.write32(0x04000202, 0x40140000); },
       0x4014, 3, 1, 4, 1},
      {"written by another path and reported to the bus",
       [](gba::GbaBus& b) {
         b.io.write16(0x204, 0xA014);
         b.note_io_write(0x204, 2);
       },
       0x0014, 3, 1, 4, 0},
      {"16-bit at 0x203 reaching the low byte",
       [](gba::GbaBus& b) { b.write16(0x04000203, 0x0300); }, 0x0003, 4, 2, 8, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto bus = make_bus();
    row.write(*bus);
    EXPECT_EQ(bus->read16(0x04000204), row.stored);
    EXPECT_EQ(bus->waits->n16[8], row.ws0_n16);
    EXPECT_EQ(bus->waits->s16[8], row.ws0_s16);
    EXPECT_EQ(bus->waits->n16[0xE], row.sram_n16);
    EXPECT_EQ(bus->waits->prefetch_enabled, row.prefetch);
    EXPECT_EQ(bus->waits->n16[2], 2u);  // EWRAM untouched
  }
  // A write next to WAITCNT that does not cover it changes nothing.
  auto bus = make_bus();
  bus->io.regs[0x204] = 0x03;  // stored but not yet applied
  bus->write16(0x04000206, 0xFFFF);
  bus->write8(0x04000203, 0);
  EXPECT_EQ(bus->waits->n16[0xE], 4u);
  bus->write8(0x04000205, 0);
  EXPECT_EQ(bus->waits->n16[0xE], 8u);
}

TEST(BusTiming, RefreshReappliesWaitcntAndKeepsEwram) {
  auto bus = make_bus();
  bus->write32(0x04000800, 0x0E000020);  // EWRAM 1 wait
  bus->io.regs[0x204] = 0x14;            // as a restored register file leaves it
  bus->io.regs[0x205] = 0x40;
  bus->refresh_waitstates();
  EXPECT_EQ(bus->waits->n16[8], 3u);
  EXPECT_EQ(bus->waits->prefetch_enabled, 1u);
  EXPECT_EQ(bus->waits->n16[2], 1u);
  EXPECT_EQ(bus->waits->n32[2], 3u);
  EXPECT_EQ(bus->code_wait(0x08000000, true, true), 1u);
  EXPECT_EQ(bus->access_cycles(0x08000000, 4, false), 6u);
}

TEST(BusTiming, PrefetchBufferUsesTheBusTable) {
  auto bus = make_bus();
  bus->write16(0x04000204, 0x4000);  // power-on WS0 (N = 4, S = 2 waits), buffer on
  EXPECT_EQ(bus->prefetch_stall(5, 0x03000000, false), 5);
  EXPECT_EQ(bus->waits->prefetch_head, 0u) << "work RAM code leaves the buffer alone";
  // A 7-cycle data phase: two halfwords read (3 cycles each), the third begun.
  EXPECT_EQ(bus->prefetch_stall(7, 0x08000100, true), 7);
  EXPECT_EQ(bus->waits->prefetch_head, 0x0800010Au);
  EXPECT_EQ(bus->fetch_wait(0x08000100, true, 4), 0u) << "held: one cycle";
  bus->prefetch_flush();
  EXPECT_EQ(bus->fetch_wait(0x08000102, true, 4), 4u);
}

class WaitTableOwnership : public testing::Test {
 protected:
  void TearDown() override {
    // Leave the process-wide state as a fresh program has it.
    gba::g_wait_table_owner = nullptr;
    gba::waits_reset(g_runtime_waits);
  }
};

TEST_F(WaitTableOwnership, BindingMovesTheGlobalAndEveryBusKeepsItsTiming) {
  auto a = make_bus();
  auto b = make_bus();
  a->write16(0x04000204, 0x4317);
  b->write16(0x04000204, 0x0014);
  const RuntimeWaitTable a_timing = *a->waits;
  const RuntimeWaitTable b_timing = *b->waits;

  EXPECT_EQ(a->bind_wait_table(&g_runtime_waits), &a->own_waits);
  EXPECT_EQ(a->waits, &g_runtime_waits);
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), a.get());
  EXPECT_TRUE(same_table(g_runtime_waits, a_timing));
  // Binding the same table again changes nothing.
  EXPECT_EQ(a->bind_wait_table(&g_runtime_waits), &g_runtime_waits);

  // The owner's changes land in the global table.
  a->write32(0x04000800, 0x0E000020);
  EXPECT_EQ(g_runtime_waits.n16[2], 1u);
  const RuntimeWaitTable a_now = g_runtime_waits;

  EXPECT_EQ(b->bind_wait_table(&g_runtime_waits), &b->own_waits);
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), b.get());
  EXPECT_EQ(a->waits, &a->own_waits);
  EXPECT_TRUE(same_table(a->own_waits, a_now));
  EXPECT_TRUE(same_table(g_runtime_waits, b_timing));

  // A's writes now stay private.
  a->write16(0x04000204, 0x0000);
  EXPECT_TRUE(same_table(g_runtime_waits, b_timing));
  EXPECT_EQ(a->own_waits.n16[8], 4u);

  b->write16(0x04000204, 0x0003);
  const RuntimeWaitTable b_now = g_runtime_waits;
  EXPECT_EQ(b->bind_wait_table(nullptr), &b->own_waits);
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), nullptr);
  EXPECT_EQ(b->waits, &b->own_waits);
  EXPECT_TRUE(same_table(g_runtime_waits, b_now));
  EXPECT_TRUE(same_table(b->own_waits, b_now));

  // Unbinding a bus that does not own the global leaves the owner alone.
  EXPECT_EQ(b->bind_wait_table(&g_runtime_waits), &b->own_waits);
  EXPECT_EQ(a->bind_wait_table(nullptr), &a->own_waits);
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), b.get());
  EXPECT_EQ(b->waits, &g_runtime_waits);
}

TEST_F(WaitTableOwnership, DestroyingTheOwnerReleasesTheGlobal) {
  auto a = make_bus();
  auto b = make_bus();
  a->bind_wait_table(&g_runtime_waits);
  b.reset();
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), a.get());
  a.reset();
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), nullptr);
  // A new bus can take it over afterwards.
  auto c = make_bus();
  c->bind_wait_table(&g_runtime_waits);
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), c.get());
}

}  // namespace
