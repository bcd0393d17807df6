// Guest loads and stores on the active machine: device catch-up and
// re-planning around I/O accesses, the disturbance counter, the bus view of
// the executing instruction, access pricing and the code views.
#include <cstring>
#include <vector>

#include "gba/wait_states.h"
#include "sched_rig.h"

namespace sched_test {
namespace {

using MemoryAccess = MachineTest;

TEST_F(MemoryAccess, IoReadsSeeTheDevicesCaughtUpToTheExactCycle) {
  park_budget();
  runtime_tick(100);
  runtime_tick(37);
  EXPECT_EQ(link.ticked, 0u) << "charges below the budget must not run the devices";
  EXPECT_EQ(g_pending_cycles, 137u);

  // Plain memory leaves device time alone.
  bus_read_u32(0x02000000);
  bus_write_u16(0x03000000, 1);
  EXPECT_EQ(link.ticked, 0u);

  EXPECT_EQ(bus_read_u16(0x04000120), 137u) << "the device saw every charged cycle";
  EXPECT_EQ(g_pending_cycles, 0u);

  // Three lines later VCOUNT reads 3, and the HBlank flag is set while the
  // beam is past dot 252 of the line.
  runtime_tick(3 * 1232 - 137);
  EXPECT_EQ(bus_read_u16(0x04000006), 3u);
  EXPECT_EQ(bus_read_u16(0x04000004) & 2, 0u);
  runtime_tick(1010);
  EXPECT_EQ(bus_read_u8(0x04000004) & 2, 2u);
  EXPECT_EQ(g_runtime_cycles, 3u * 1232 + 1010);
  EXPECT_EQ(link.ticked, g_runtime_cycles);
}

TEST_F(MemoryAccess, IoWritesReplanTheNextDeviceEvent) {
  park_budget();
  runtime_tick(100);
  bus_write_u32(0x02000000, 0x80);  // not I/O: nothing re-planned
  EXPECT_EQ(g_event_budget, 1'000'000 - 100);

  // Starting the transfer puts an event 300 cycles ahead, nearer than the
  // picture unit's HBlank (908 away) and the next sound sample.
  bus_write_u16(0x04000128, 0x80);
  EXPECT_EQ(link.ticked, 100u);
  EXPECT_EQ(g_event_budget, 300);

  runtime_tick(299);
  EXPECT_EQ(link.events, 0u);
  runtime_tick(1);
  EXPECT_EQ(link.events, 1u) << "the event ran on the charge that spent the budget";
  EXPECT_EQ(link.overshoots, 0u);
}

// DISPSTAT and VCOUNT change only at picture-unit events, so while the event
// budget shows no event inside the pending cycles their reads leave those
// cycles pending; they still read what the beam shows at the exact cycle.
TEST_F(MemoryAccess, EventTimedReadsNeedNoCatchUpYetSeeTheExactBeam) {
  bus->io.set_serial_device(nullptr);
  runtime_resync_horizon();
  set_io16(0x004, 37 << 8);  // VCOUNT setting: line 37
  uint32_t seed = 12345;
  uint64_t left_pending = 0;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    runtime_tick(1 + (seed >> 16) % 97);
    const uint64_t t = g_runtime_cycles;
    const uint32_t line = static_cast<uint32_t>(t / 1232 % 228);
    const bool hblank = t % 1232 >= 1008;
    const uint16_t want = static_cast<uint16_t>((line >= 160 && line <= 227 ? 1 : 0) |
                                                (hblank ? 2 : 0) | (line == 37 ? 4 : 0));
    SCOPED_TRACE(::testing::Message() << "cycle " << t);
    const uint64_t pending = g_pending_cycles;
    ASSERT_EQ(bus_read_u16(0x04000006), line);
    ASSERT_EQ(bus_read_u16(0x04000004), want | 37 << 8);
    ASSERT_EQ(bus_read_u8(0x04000004) & 7, want);
    ASSERT_EQ(bus_read_u32(0x04000004), (want | 37u << 8) | line << 16);
    if (pending != 0 && g_pending_cycles == pending) ++left_pending;
  }
  EXPECT_GT(left_pending, 3000u) << "most reads between events leave device time alone";

  // A register that moves between events still catches the devices up.
  runtime_tick(50);
  bus_read_u16(0x04000100);
  EXPECT_EQ(g_pending_cycles, 0u);
}

TEST_F(MemoryAccess, EventTimedReadsCatchUpWhenTheEventPlanCannotVouchForThem) {
  struct Case {
    const char* what;
    void (*arrange)(gba::GbaIo&, CountingLink&);
  };
  const Case cases[] = {
      {"a link device is plugged in", [](gba::GbaIo& io, CountingLink& l) {
         io.set_serial_device(&l);
       }},
      {"a DMA start is deferred", [](gba::GbaIo& io, CountingLink&) { io.dma_deferred = 1; }},
      {"an immediate DMA run is paused",
       [](gba::GbaIo& io, CountingLink&) { io.dma_paused_depth = 1; }},
      {"the budget was held at 1", [](gba::GbaIo&, CountingLink&) { g_event_budget = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bus->io.set_serial_device(nullptr);
    runtime_resync_horizon();
    runtime_tick(8);  // past the sound unit's first sample
    runtime_tick(40);
    ASSERT_NE(g_pending_cycles, 0u);
    c.arrange(bus->io, link);
    const uint64_t epoch = g_idle_disturb_epoch;
    bus_read_u16(0x04000006);
    EXPECT_EQ(g_pending_cycles, 0u);
    EXPECT_EQ(g_idle_disturb_epoch - epoch, 2u) << "the catch-up and the read both count";
    bus->io.dma_deferred = 0;
    bus->io.dma_paused_depth = 0;
  }
  // A read that needs no catch-up counts as the same two disturbances.
  bus->io.set_serial_device(nullptr);
  runtime_resync_horizon();
  runtime_tick(8);
  runtime_tick(40);
  const uint64_t pending = g_pending_cycles;
  ASSERT_NE(pending, 0u);
  const uint64_t epoch = g_idle_disturb_epoch;
  bus_read_u16(0x04000006);
  EXPECT_EQ(g_pending_cycles, pending);
  EXPECT_EQ(g_idle_disturb_epoch - epoch, 2u);
}

TEST_F(MemoryAccess, DeviceTimeMovesOnlyUnderLocalTiming) {
  struct Case {
    bool session, local_chunk;
    uint32_t shadow;
    bool moves;
  };
  const Case cases[] = {
      {false, false, 0, true},   // a single machine
      {true, false, 0, false},   // a multi-machine slice owns the clock
      {true, true, 0, true},     // a local chunk runs with ordinary timing
      {false, false, 1, false},  // shadow execution moves nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "session=" << c.session << " chunk=" << c.local_chunk
                                      << " shadow=" << c.shadow);
    link.ticked = 0;
    link.until = 0xFFFFFFFFu;
    g_pending_cycles = 50;
    g_event_budget = 12345;
    velantric::g_session_execution = c.session;
    velantric::g_local_chunk = c.local_chunk;
    g_runtime_shadow_tick = c.shadow;
    bus_read_u16(0x04000130);
    bus_write_u16(0x04000128, 0x80);
    velantric::g_session_execution = false;
    velantric::g_local_chunk = false;
    g_runtime_shadow_tick = 0;
    if (c.moves) {
      EXPECT_EQ(link.ticked, 50u);
      EXPECT_EQ(g_pending_cycles, 0u);
      EXPECT_EQ(g_event_budget, 300);
    } else {
      EXPECT_EQ(link.ticked, 0u);
      EXPECT_EQ(g_pending_cycles, 50u);
      EXPECT_EQ(g_event_budget, 12345);
    }
  }
}

TEST_F(MemoryAccess, ReadsOutsidePlainMemoryAndEveryWriteCountAsDisturbances) {
  struct Case {
    uint32_t address;
    bool counts;
  };
  const Case reads[] = {
      {0x00000100, false}, {0x02000000, false}, {0x0203FFFC, false}, {0x03001000, false},
      {0x08001234, false}, {0x080000CC, false}, {0x080000BC, false}, {0x0DFFFFFC, false},
      {0x080000C4, true},  {0x080000C8, true},  {0x0A0000C0, true},  {0x04000006, true},
      {0x05000000, true},  {0x06000000, true},  {0x07000000, true},  {0x0E000000, true},
      {0x00004000, true},  {0x10000000, true},
  };
  park_budget();
  for (const Case& c : reads) {
    SCOPED_TRACE(::testing::Message() << std::hex << "read 0x" << c.address);
    const uint64_t before = g_idle_disturb_epoch;
    bus_read_u16(c.address);
    EXPECT_EQ(g_idle_disturb_epoch - before, c.counts ? 1u : 0u);
  }
  for (uint32_t address : {0x02000000u, 0x03000000u, 0x04000200u, 0x06000000u}) {
    const uint64_t before = g_idle_disturb_epoch;
    bus_write_u8(address, 0);
    EXPECT_EQ(g_idle_disturb_epoch - before, 1u) << std::hex << address;
  }

  // Without a machine reads give 0 and still count by address.
  velantric::set_active_bus(nullptr);
  const uint64_t before = g_idle_disturb_epoch;
  EXPECT_EQ(bus_read_u8(0x05000000), 0u);
  EXPECT_EQ(bus_read_u32(0x02000000), 0u);
  EXPECT_EQ(g_idle_disturb_epoch - before, 1u);
  bus_write_u32(0x02000000, 7);  // dropped, still counted
  EXPECT_EQ(g_idle_disturb_epoch - before, 2u);
}

TEST_F(MemoryAccess, IoReadsAreRecordedWithTheReadingInstruction) {
  g_cpu.R[15] = 0x08000456;
  bus_read_u8(0x04000006);
  bus_read_u32(0x02000000);  // not I/O: the record stays
  EXPECT_EQ(g_last_mmio_read_pc, 0x08000456u);
  EXPECT_EQ(g_last_mmio_read_addr, 0x04000006u);
  EXPECT_EQ(g_last_mmio_read_width, 1u);
  bus_read_u32(0x04000200);
  EXPECT_EQ(g_last_mmio_read_width, 4u);
}

TEST_F(MemoryAccess, ReadsShowTheBusTheExecutingInstruction) {
  auto bios_owner = std::make_unique<gba::GbaBios>();
  gba::GbaBios& bios = *bios_owner;
  bios.loaded = true;
  for (uint32_t i = 0; i < 0x4000; ++i) bios.image[i] = static_cast<uint8_t>(i * 7);
  bus->bios = bios_owner.get();
  uint32_t word = 0;
  std::memcpy(&word, bios.image + 0x40, 4);

  g_cpu.R[15] = 0x00000200;  // inside the BIOS: readable
  g_cpu.cpsr = velantric::cpu::kModeSupervisor | velantric::cpu::kFlagT;
  EXPECT_EQ(bus_read_u32(0x40), word);
  EXPECT_TRUE(bus->bios_readable);
  EXPECT_EQ(bus->access_pc, 0x200u);
  EXPECT_TRUE(bus->access_thumb);

  bus->bios_open_bus = 0xE129F000;
  g_cpu.R[15] = 0x08000000;  // from the cartridge the BIOS is locked
  g_cpu.cpsr = velantric::cpu::kModeSystem;
  EXPECT_EQ(bus_read_u32(0x40), 0xE129F000u);
  EXPECT_FALSE(bus->bios_readable);
  EXPECT_FALSE(bus->access_thumb);
  bus->bios = nullptr;
}

// The plain-memory paths of the load and store functions answer as the bus
// does: work RAM with its mirrors and last words, the cartridge image and
// what lies past it, the GPIO registers; a write observer still sees every
// work-RAM store.
TEST_F(MemoryAccess, PlainMemoryAnswersAsTheBusDoes) {
  std::vector<uint8_t> rom(0x400);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13 + 5);
  const uint8_t* const old_rom = bus->rom_data;
  const uint64_t old_size = bus->rom_size;
  bus->set_rom(rom.data(), rom.size());
  for (uint32_t i = 0; i < gba::GbaBus::kEwramSize; i += 97)
    bus->ewram[i] = static_cast<uint8_t>(i);
  for (uint32_t i = 0; i < gba::GbaBus::kIwramSize; i += 31)
    bus->iwram[i] = static_cast<uint8_t>(i);
  const uint32_t reads[] = {0x02000000, 0x0203FFFC, 0x0203FFFE, 0x0207FFFD, 0x02FC0061,
                            0x03000000, 0x03007FFC, 0x03FF8003, 0x08000000, 0x080003FC,
                            0x080003FE, 0x08000400, 0x0A000010, 0x0C0001F1, 0x080000C4};
  for (const uint32_t a : reads) {
    SCOPED_TRACE(::testing::Message() << std::hex << "read 0x" << a);
    EXPECT_EQ(bus_read_u8(a), bus->read8(a));
    EXPECT_EQ(bus_read_u16(a), bus->read16(a & ~1u));
    EXPECT_EQ(bus_read_u32(a), bus->read32(a & ~3u));
  }

  struct Store {
    uint32_t address;
    uint32_t width;
    uint32_t value;
  };
  const Store stores[] = {{0x0203FFFC, 4, 0xA1B2C3D4}, {0x0207FFFE, 2, 0xBEEF},
                          {0x03007FFF, 1, 0x5A},       {0x03FFFFFE, 4, 0x01020304},
                          {0x02000001, 2, 0x1234},     {0x03000002, 4, 0xCAFEF00D}};
  for (const Store& st : stores) {
    SCOPED_TRACE(::testing::Message() << std::hex << "store 0x" << st.address);
    if (st.width == 1) bus_write_u8(st.address, st.value);
    if (st.width == 2) bus_write_u16(st.address, st.value);
    if (st.width == 4) bus_write_u32(st.address, st.value);
    const uint32_t at = st.address & ~(st.width - 1);
    const uint32_t back = st.width == 1   ? bus->read8(at)
                          : st.width == 2 ? bus->read16(at)
                                          : bus->read32(at);
    EXPECT_EQ(back, st.value);
  }

  struct Watch : gba::BusObserver {
    std::vector<uint32_t> seen;
    bool on_write(uint8_t, uint32_t, uint32_t address, uint8_t, uint32_t, uint32_t) override {
      seen.push_back(address);
      return true;
    }
    void on_io_read(uint32_t) override {}
  } watch;
  bus->observer = &watch;
  bus_write_u32(0x02000100, 1);
  bus_write_u16(0x03000200, 2);
  bus_write_u8(0x03000301, 3);
  bus->observer = nullptr;
  EXPECT_EQ(watch.seen, (std::vector<uint32_t>{0x02000100, 0x03000200, 0x03000301}));
  bus->set_rom(old_rom, old_size);
}

TEST_F(MemoryAccess, ReadOverrideReplacesTheValueWithinTheAccessWidth) {
  bus->ewram[0] = 0x11;
  static uint32_t seen_width;
  g_runtime_bus_read_override = [](uint32_t, uint32_t address, uint32_t width, uint32_t value,
                                   uint32_t* out) -> int {
    seen_width = width;
    if (address != 0x02000000) return 0;
    *out = 0xABCDEF00u | value;
    return 1;
  };
  EXPECT_EQ(bus_read_u8(0x02000000), 0x11u);
  EXPECT_EQ(seen_width, 1u);
  EXPECT_EQ(bus_read_u16(0x02000000), 0xEF11u);
  EXPECT_EQ(bus_read_u32(0x02000000), 0xABCDEF11u);
  EXPECT_EQ(bus_read_u32(0x02000004), 0u) << "a zero answer keeps the bus value";
}

TEST_F(MemoryAccess, AccessPricingFollowsTheActiveWaitTable) {
  // Power-on timing: EWRAM 2 waits per halfword, cartridge 4/2 waits.
  EXPECT_EQ(runtime_mem_cycles(0x02000000, 2, 0), 3u);
  EXPECT_EQ(runtime_mem_cycles(0x02000000, 4, 0), 6u);
  EXPECT_EQ(runtime_mem_cycles(0x03000000, 4, 1), 1u);
  EXPECT_EQ(runtime_mem_cycles(0x08000000, 2, 0), 5u);
  EXPECT_EQ(runtime_mem_cycles(0x08000100, 2, 1), 3u);
  // A burst reaching the start of a 128 KiB cartridge block starts anew.
  EXPECT_EQ(runtime_mem_cycles(0x08020000, 2, 1), 5u);
  EXPECT_EQ(runtime_mem_cycles(0x08020000, 4, 1), 8u);
  EXPECT_EQ(runtime_mem_cycles(0x0801FFFC, 4, 1), 6u);
  EXPECT_EQ(runtime_mem_cycles(0x0A040000, 2, 1), 5u);
  EXPECT_EQ(runtime_mem_cycles(0x02020000, 2, 1), 3u);
  // WAITCNT written by the guest changes the price at once (ROM 3/1).
  bus_write_u16(0x04000204, 0x0014);
  EXPECT_EQ(runtime_mem_cycles(0x08000000, 2, 0), 4u);
  EXPECT_EQ(runtime_mem_cycles(0x08000100, 2, 1), 2u);
  velantric::set_active_bus(nullptr);
  EXPECT_EQ(runtime_mem_cycles(0x08000000, 2, 0), 1u);
}

// A straight run's loads are priced without the region tests: at every
// work-RAM address (mirrors included) and width the price is the bus's own,
// also after the guest changed the external work RAM's waits.
TEST_F(MemoryAccess, RunLoadPricingMatchesTheBusInWorkRam) {
  const uint32_t addresses[] = {0x02000000, 0x0203FFFE, 0x02FFFFFC, 0x03000000,
                                0x03007FFC, 0x03FFFFFF, 0x02100001};
  std::vector<uint32_t> word_prices;
  for (const uint32_t memctl : {0x0D000020u, 0x0E000020u, 0x00000020u}) {
    bus_write_u32(0x04000800, memctl);
    word_prices.push_back(runtime_run_load_cycles(0x02000000, 4));
    for (const uint32_t a : addresses) {
      for (const uint32_t width : {1u, 2u, 4u}) {
        EXPECT_EQ(runtime_run_load_cycles(a, width), runtime_mem_cycles(a, width, 0))
            << std::hex << a << " width " << width << " memctl " << memctl;
      }
    }
  }
  EXPECT_NE(word_prices[0], word_prices[1]) << "the waits setting must reach the price";
  EXPECT_NE(word_prices[1], word_prices[2]);
}

TEST(MultiplyCycles, CountsTheSignificantBytesOfTheOperand) {
  struct Case {
    uint32_t rs;
    int signed_form;
    uint32_t extra, expected;
  };
  const Case cases[] = {
      {0x000000FF, 0, 0, 1}, {0x00000100, 0, 0, 2}, {0x0000FFFF, 0, 0, 2}, {0x00010000, 0, 0, 3},
      {0x00FFFFFF, 0, 0, 3}, {0x01000000, 0, 0, 4}, {0xFFFFFFFF, 0, 0, 4}, {0xFFFFFFFF, 1, 0, 1},
      {0xFFFFFF00, 1, 0, 1}, {0xFFFF8000, 1, 0, 2}, {0x0000FF00, 1, 0, 2}, {0xFF800000, 1, 0, 3},
      {0x00800000, 1, 0, 3}, {0x80000000, 1, 0, 4}, {0x12345678, 1, 0, 4}, {0x00000001, 1, 2, 3},
      {0x01000000, 0, 1, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runtime_mul_cycles(c.rs, c.signed_form, c.extra), c.expected)
        << std::hex << c.rs << " signed=" << c.signed_form;
  // Every byte boundary and its neighbours, against the count spelled out.
  const auto counted = [](uint32_t rs, bool signed_form) {
    uint32_t n = 4;
    for (uint32_t bytes = 3; bytes >= 1; --bytes) {
      const uint32_t top = rs >> (8 * bytes);
      const uint32_t ones = 0xFFFFFFFFu >> (8 * bytes);
      if (top == 0 || (signed_form && top == ones)) n = bytes;
    }
    return n;
  };
  for (const uint32_t edge : {0x100u, 0x10000u, 0x1000000u, 0x80000000u}) {
    for (const uint32_t base : {edge, 0u - edge}) {
      for (uint32_t d = 0; d < 3; ++d) {
        for (const bool signed_form : {false, true}) {
          const uint32_t rs = base - 1 + d;
          EXPECT_EQ(velantric::multiply_internal_cycles(rs, signed_form), counted(rs, signed_form))
              << std::hex << rs << " signed=" << signed_form;
        }
      }
    }
  }
}

TEST_F(MemoryAccess, PrefetchBufferFillsDuringADataAccessAndServesTheNextFetch) {
  g_runtime_waits.s16[8] = 1;
  g_runtime_waits.n16[8] = 3;
  g_runtime_waits.prefetch_enabled = 1;
  const uint32_t pc = 0x08000100;

  EXPECT_EQ(runtime_prefetch_stall_delta(7, 0x03000100, 1), 0) << "not cartridge code";
  EXPECT_EQ(g_runtime_waits.prefetch_head, 0u);

  // Shadow execution leaves the buffer where it was.
  g_runtime_shadow_tick = 1;
  EXPECT_EQ(runtime_prefetch_stall_delta(7, pc, 1), 0);
  EXPECT_EQ(g_runtime_waits.prefetch_head, 0u);
  g_runtime_shadow_tick = 0;

  // The access itself is never shortened; the buffer reads three halfwords
  // meanwhile, and the fetch after the instruction takes one in a cycle.
  EXPECT_EQ(runtime_prefetch_stall_delta(7, pc, 1), 0);
  EXPECT_EQ(g_runtime_waits.prefetch_head, pc + 12);
  EXPECT_EQ(runtime_prefetch_fetch_after(pc, 1, 3), 0u);

  g_runtime_waits.prefetch_enabled = 0;
  EXPECT_EQ(runtime_prefetch_stall_delta(7, pc, 1), 0);
  g_runtime_waits.prefetch_head = 0;
}

TEST_F(MemoryAccess, RamCodeViewPointsIntoWorkRamUnlessTheRunWraps) {
  ASSERT_EQ(g_runtime_ram_code_view, &velantric::ram_code_view);
  struct Case {
    uint32_t address, length;
    const uint8_t* expected;
  };
  const Case cases[] = {
      {0x0203FFFE, 2, bus->ewram + 0x3FFFE},
      {0x02840010, 4, bus->ewram + 0x10},  // mirror
      {0x03007FFC, 4, bus->iwram + 0x7FFC},
      {0x03FF8000, 8, bus->iwram},
      {0x0203FFFE, 4, bus->native_code_view(0x0203FFFE, 4)},
      {0x03007FFE, 4, bus->native_code_view(0x03007FFE, 4)},
      {0x02000000, 0, bus->native_code_view(0x02000000, 0)},
      {0x08000000, 4, bus->native_code_view(0x08000000, 4)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(g_runtime_ram_code_view(c.address, c.length), c.expected)
        << std::hex << c.address << "+" << c.length;
  velantric::set_active_bus(nullptr);
  EXPECT_EQ(g_runtime_ram_code_view(0x02000000, 4), nullptr);
}

TEST_F(MemoryAccess, TheActiveBusOwnsTheGlobalWaitTableUntilReleased) {
  EXPECT_EQ(bus->waits, &g_runtime_waits);
  bus_write_u16(0x04000204, 0x4014);  // ROM 3/1, prefetch on
  EXPECT_EQ(g_runtime_waits.prefetch_enabled, 1u);

  velantric::set_active_bus(nullptr);
  RuntimeWaitTable reset{};
  gba::waits_reset(reset);
  EXPECT_EQ(std::memcmp(&g_runtime_waits, &reset, sizeof reset), 0);
  EXPECT_EQ(gba::GbaBus::wait_table_owner(), nullptr);
  EXPECT_EQ(bus->waits, &bus->own_waits);
  EXPECT_EQ(bus->own_waits.prefetch_enabled, 1u) << "the bus keeps its own timing";

  velantric::set_active_bus(bus);
  EXPECT_EQ(g_runtime_waits.prefetch_enabled, 1u);
}

}  // namespace
}  // namespace sched_test
