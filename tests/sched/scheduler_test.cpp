// The lazy device scheduler: pending cycles and the event budget, event-sized
// device steps, the per-line and per-frame work, stolen DMA cycles, halt and
// interrupt delivery, and the clock modes that bypass the devices.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sched_rig.h"

namespace sched_test {
namespace {

using Scheduler = MachineTest;

constexpr uint32_t kLine = 1232;
constexpr uint32_t kFrame = 228 * kLine;

// What the frame hooks and the per-line render saw, in order.
std::vector<std::string>* g_log = nullptr;

void log_render(unsigned line, uint8_t*, uint8_t*) {
  g_log->push_back("render " + std::to_string(line));
}

TEST_F(Scheduler, ChargesPileUpUntilTheBudgetIsSpent) {
  park_budget(1000);
  runtime_tick(999);
  EXPECT_EQ(g_pending_cycles, 999u);
  EXPECT_EQ(link.ticked, 0u);
  EXPECT_EQ(ppu.dot, 0u);
  runtime_tick(1);
  EXPECT_EQ(link.ticked, 1000u);
  EXPECT_EQ(ppu.dot, 250u);
  EXPECT_EQ(g_pending_cycles, 0u);
  EXPECT_EQ(g_runtime_cycles, 1000u);
  // Next: the HBlank at dot 252, 8 cycles away (sound is 24 away).
  EXPECT_EQ(g_event_budget, 8);

  // The very first charge after start-up (budget 0) runs the devices.
  reset_runtime_state();
  runtime_tick(1);
  EXPECT_EQ(g_pending_cycles, 0u);
  EXPECT_GE(g_event_budget, 1);
}

TEST_F(Scheduler, DeviceStepsNeverCrossAnEvent) {
  link.transfer_cycles = 300;
  link.period = 300;
  link.watch = &ppu;
  bus_write_u16(0x04000128, 0x80);
  velantric::tick_devices(bus, &ppu, 5000);
  EXPECT_EQ(link.order_errors, 0u);
  EXPECT_EQ(link.ticked, 5000u);
  EXPECT_EQ(link.events, 16u);
  EXPECT_EQ(link.overshoots, 0u);
  // 5000 cycles = 4 lines and 72 cycles: line 4, dot 18.
  EXPECT_EQ(ppu.line, 4u);
  EXPECT_EQ(ppu.dot, 18u);
  EXPECT_EQ(ppu.cycle_remainder, 0u);
}

TEST_F(Scheduler, BudgetIsTheNearestEventAndNeverBelowOne) {
  velantric::tick_devices(bus, &ppu, 2);  // past the sound unit's first sample
  link.until = 40;
  velantric::recompute_event_budget(bus, &ppu);
  EXPECT_EQ(g_event_budget, 40);
  link.until = 0;
  velantric::recompute_event_budget(bus, &ppu);
  EXPECT_EQ(g_event_budget, 1);
  link.until = 0xFFFFFFFFu;
  velantric::recompute_event_budget(bus, &ppu);
  EXPECT_EQ(g_event_budget, 1008 - 2);  // HBlank of line 0
}

TEST_F(Scheduler, AFrameRendersEachVisibleLineOnceThenLatchesAndWraps) {
  std::vector<std::string> log;
  g_log = &log;
  g_present_scanline_hook = log_render;
  runtime_set_vblank_input_hook([&] { log.push_back("vblank"); });
  runtime_set_frame_start_hook([&] { log.push_back("frame start"); });
  set_io16(0x004, 0x0000);

  for (uint32_t done = 0; done < kFrame; done += 97) runtime_tick(97);

  std::vector<std::string> expected;
  for (unsigned line = 0; line < 160; ++line) expected.push_back("render " + std::to_string(line));
  expected.push_back("vblank");
  expected.push_back("frame start");
  EXPECT_EQ(log, expected);
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
  EXPECT_TRUE(ppu.framebuffer_latched);
  EXPECT_EQ(ppu.frame_counter, 1u);
  EXPECT_EQ(io16(0x202), 0u) << "no display interrupt is enabled in DISPSTAT";
  g_log = nullptr;
}

TEST_F(Scheduler, DisplayInterruptsAreRequestedOnlyWhenDispstatEnablesThem) {
  struct Case {
    const char* what;
    uint32_t run_to;  // cycles from the start of the frame
    uint16_t dispstat;
    uint16_t expected_if;
  };
  const Case cases[] = {
      {"VBlank enabled", 160 * kLine + 4, 0x0008, 0x0001},
      {"VBlank disabled", 160 * kLine + 4, 0x0000, 0x0000},
      {"HBlank of line 200", 200 * kLine + 1008, 0x0010, 0x0002},
      {"VCOUNT 200 match", 200 * kLine + 4, 0xC820, 0x0004},
      {"VCOUNT 0 match at the wrap", kFrame + 4, 0x0020, 0x0004},
      {"VCOUNT setting 200 is not line 201", 201 * kLine + 4, 0xC820, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ppu.reset();
    std::vector<std::string> log;
    g_log = &log;
    g_present_scanline_hook = log_render;
    set_io16(0x004, 0x0000);
    // Run to just before the event, acknowledge everything, then cross it
    // with the enables in place.
    const uint32_t before = c.run_to - 8;
    velantric::tick_devices(bus, &ppu, before);
    set_io16(0x202, 0);
    log.clear();
    set_io16(0x004, c.dispstat);
    velantric::tick_devices(bus, &ppu, 8);
    EXPECT_EQ(io16(0x202), c.expected_if);
    EXPECT_TRUE(log.empty()) << "lines 160-227 are never rendered";
    g_log = nullptr;
  }
}

TEST_F(Scheduler, StolenDmaCyclesAdvanceTheClockAndTheDevices) {
  park_budget();
  runtime_tick(10);
  bus->io.dma_pending_cycles = 50;
  runtime_tick(1);
  EXPECT_EQ(bus->io.dma_pending_cycles, 0u);
  EXPECT_EQ(g_runtime_cycles, 61u);
  EXPECT_EQ(link.ticked, 61u) << "pending cycles, then the stolen ones, went through the devices";
  EXPECT_EQ(g_pending_cycles, 0u);
  EXPECT_GE(g_event_budget, 1);
}

TEST_F(Scheduler, CyclesStolenWhileTheDevicesRunStayPending) {
  // A VBlank hook starts a transfer that takes 40 cycles from the CPU.
  runtime_set_vblank_input_hook([&] {
    bus->io.dma_pending_cycles = 40;
    velantric::drain_dma_steal(bus, &ppu);
  });
  park_budget(160 * kLine);
  runtime_tick(160 * kLine);
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
  EXPECT_EQ(g_runtime_cycles, 160u * kLine + 40);
  EXPECT_EQ(g_pending_cycles, 40u);
  EXPECT_EQ(link.ticked, 160u * kLine);
  // The budget counts what the devices still owe: the next event comes 40
  // CPU cycles sooner than the devices alone would say.
  const int64_t next = velantric::cycles_until_next_device_event(bus, &ppu);
  ASSERT_GT(next, 40);
  EXPECT_EQ(g_event_budget, next - 40);
  runtime_tick(static_cast<uint32_t>(next - 40));
  EXPECT_EQ(link.ticked, 160u * kLine + static_cast<uint64_t>(next));
  EXPECT_EQ(g_pending_cycles, 0u);
}

TEST_F(Scheduler, HaltcntHaltsTheCpuAndTheYieldCheckStops) {
  bus_write_u8(0x04000301, 0);
  EXPECT_EQ(bus->io.halted, 1);
  EXPECT_TRUE(runtime_should_yield());
  park_budget();
  runtime_tick(100);  // nothing requested: still halted
  EXPECT_EQ(bus->io.halted, 1);
  // An interrupt that IE does not enable does not end the halt.
  set_io16(0x200, 0x0002);
  bus->io.request_irq(1);
  runtime_tick(1);
  EXPECT_EQ(bus->io.halted, 1);
}

TEST_F(Scheduler, ARequestedInterruptEndsAHaltAndIsTakenOnlyWhenEnabled) {
  struct Case {
    bool halted, ime, cpsr_i;
    bool delivered;
  };
  const Case cases[] = {
      {true, false, false, false},  // wakes even with IME clear
      {true, true, true, false},    // wakes even with CPSR.I set
      {true, true, false, true},   {false, true, false, true}, {false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "halted=" << c.halted << " ime=" << c.ime << " I=" << c.cpsr_i);
    reset_runtime_state();
    link.ticked = 0;
    park_budget();
    bus->io.halted = c.halted ? 1 : 0;
    set_io16(0x200, 0x0001);
    set_io16(0x202, 0x0001);
    bus->io.regs[0x208] = c.ime ? 1 : 0;
    if (c.cpsr_i) g_cpu.cpsr |= velantric::cpu::kFlagI;
    g_runtime_irq_from_halt = 99;
    const uint64_t entries = g_runtime_irq_entries;

    runtime_tick(3);
    // A running CPU takes the exception one instruction after it saw it.
    if (c.delivered && !c.halted) runtime_tick(1);

    EXPECT_EQ(bus->io.halted, 0);
    const uint32_t wake = c.halted ? velantric::kIrqWakeCycles : 0;
    if (c.delivered) {
      // Interrupt entry charges its own cycles on top of these.
      EXPECT_GE(g_runtime_cycles, 3u + wake);
      EXPECT_GE(link.ticked, c.halted ? 3u + wake : 0u);
    } else {
      EXPECT_EQ(g_runtime_cycles, 3u + wake);
      EXPECT_EQ(link.ticked, c.halted ? 3u + wake : 0u)
          << "the wake-up runs the devices over the pending and the wake cycles";
    }
    EXPECT_EQ(g_runtime_irq_entries - entries, c.delivered ? 1u : 0u);
    EXPECT_EQ(g_runtime_irq_from_halt, c.delivered ? (c.halted ? 1u : 0u) : 99u);
    EXPECT_EQ(runtime_should_yield(), false);
  }
}

TEST_F(Scheduler, DeviceTimeWhileHaltedEndsAtTheVBlankInterrupt) {
  bus->io.halted = 1;
  set_io16(0x004, 0x0008);
  set_io16(0x200, 0x0001);
  bus->io.regs[0x208] = 1;
  const uint64_t entries = g_runtime_irq_entries;
  for (int i = 0; i < 159; ++i) runtime_tick_device_time(kLine);
  EXPECT_EQ(bus->io.halted, 1);
  EXPECT_EQ(g_runtime_irq_entries, entries);
  runtime_tick_device_time(kLine);
  EXPECT_EQ(bus->io.halted, 0);
  EXPECT_EQ(g_runtime_irq_entries - entries, 1u);
  EXPECT_EQ(g_runtime_irq_from_halt, 1u);
  // The wake-up cycles come first; the handler charges its own after them.
  EXPECT_GE(g_runtime_cycles, 160u * kLine + velantric::kIrqWakeCycles);
  EXPECT_LT(g_runtime_cycles, 160u * kLine + velantric::kIrqWakeCycles + 100);
}

TEST_F(Scheduler, SliceAndShadowChargesOnlyCount) {
  park_budget(500);
  set_io16(0x200, 1);
  set_io16(0x202, 1);
  bus->io.regs[0x208] = 1;
  const uint64_t entries = g_runtime_irq_entries;

  velantric::g_session_execution = true;
  runtime_tick(1000);
  velantric::g_session_execution = false;
  EXPECT_EQ(g_runtime_cycles, 1000u);
  EXPECT_EQ(g_pending_cycles, 0u);
  EXPECT_EQ(g_event_budget, 500);
  EXPECT_EQ(g_runtime_irq_entries, entries) << "no delivery inside a slice";

  g_runtime_shadow_tick = 1;
  runtime_tick(1000);
  g_runtime_shadow_tick = 0;
  EXPECT_EQ(g_runtime_shadow_cycles, 1000u);
  EXPECT_EQ(g_runtime_cycles, 1000u);
  EXPECT_EQ(link.ticked, 0u);
  EXPECT_EQ(g_runtime_irq_entries, entries);

  // Without a picture unit nothing moves at all.
  velantric::set_active_ppu(nullptr);
  runtime_tick(10);
  EXPECT_EQ(g_runtime_cycles, 1000u);
}

TEST_F(Scheduler, LocalChunkUsesTheSessionFrameStartHookInstead) {
  static int session_starts;
  session_starts = 0;
  int frame_starts = 0, vblank_inputs = 0;
  runtime_set_frame_start_hook([&] { ++frame_starts; });
  runtime_set_vblank_input_hook([&] { ++vblank_inputs; });
  velantric::runtime_set_session_frame_start_hook([] { ++session_starts; });
  velantric::g_session_execution = true;
  velantric::g_local_chunk = true;
  for (uint32_t done = 0; done < kFrame; done += 1000) runtime_tick(1000);
  velantric::g_session_execution = false;
  velantric::g_local_chunk = false;
  EXPECT_EQ(session_starts, 1);
  EXPECT_EQ(frame_starts, 0);
  EXPECT_EQ(vblank_inputs, 0);
  EXPECT_EQ(g_runtime_vblank_starts, 1u);
}

TEST(Overclock, SettingIsAPowerOfTwoUpToSixteen) {
  struct Case {
    const char* text;
    uint32_t shift;
    const char* message;
  };
  const Case cases[] = {
      {nullptr, 0, ""},
      {"1", 0, ""},
      {"2", 1, "[runtime] CPU overclock x2\n"},
      {"4", 2, "[runtime] CPU overclock x4\n"},
      {"16", 4, "[runtime] CPU overclock x16\n"},
      {"3", 0, "[runtime] VELANTRIC_CPU_OVERCLOCK=3 ignored (use 1/2/4/8/16)\n"},
      {"0", 0, "[runtime] VELANTRIC_CPU_OVERCLOCK=0 ignored (use 1/2/4/8/16)\n"},
      {"32", 0, "[runtime] VELANTRIC_CPU_OVERCLOCK=32 ignored (use 1/2/4/8/16)\n"},
      {"fast", 0, "[runtime] VELANTRIC_CPU_OVERCLOCK=fast ignored (use 1/2/4/8/16)\n"},
  };
  for (const Case& c : cases) {
    const velantric::OverclockSetting s = velantric::parse_cpu_overclock(c.text);
    EXPECT_EQ(s.shift, c.shift) << (c.text ? c.text : "unset");
    EXPECT_EQ(s.message, c.message) << (c.text ? c.text : "unset");
  }
}

TEST(Overclock, ChargesCarryTheRemainderBelowOneDeviceCycle) {
  uint32_t remainder = 0;
  const uint32_t expected_cycles[] = {0, 1, 1, 1};
  const uint32_t expected_remainder[] = {3, 2, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(velantric::overclock_scale(3, 2, &remainder), expected_cycles[i]) << i;
    EXPECT_EQ(remainder, expected_remainder[i]) << i;
  }
  remainder = 15;
  EXPECT_EQ(velantric::overclock_scale(0xFFFFFFFFu, 4, &remainder), 0x10000000u);
  EXPECT_EQ(remainder, 14u);
}

// The host service is looked at where a charge spends the event budget
// (charges keep the short path of runtime_tick), on every eighth such
// charge, and runs at most every 8 ms.
TEST_F(Scheduler, HostServiceRunsAtMostEveryEightMilliseconds) {
  int calls = 0;
  const uint32_t extras = g_runtime_tick_extras;
  runtime_set_host_service_hook([&] { ++calls; });
  EXPECT_EQ(g_runtime_tick_extras, extras) << "a host service keeps the short path of a charge";
  const auto spend = [&](int times) {
    for (int i = 0; i < times; ++i) {
      g_event_budget = 0;
      runtime_tick(1);
    }
  };
  park_budget(1'000'000'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 16384; ++i) runtime_tick(1);
  EXPECT_EQ(calls, 0) << "charges within the budget never look";
  spend(8);
  EXPECT_EQ(calls, 0) << "the first look at the clock only records the time";
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  spend(7);
  EXPECT_EQ(calls, 0) << "the clock is read only every eighth spent budget";
  spend(1);
  EXPECT_EQ(calls, 1);
  spend(8);
  EXPECT_EQ(calls, 1) << "at most every 8 ms";
  velantric::g_session_execution = true;
  velantric::g_local_chunk = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  spend(16);
  velantric::g_session_execution = false;
  velantric::g_local_chunk = false;
  EXPECT_EQ(calls, 1) << "not inside a multi-machine session";
}

// The device loop plans the next event itself when a run ends; whatever the
// machine holds, that plan must be what the devices say when asked afresh.
TEST_F(Scheduler, ARunReturnsTheNextEventTheDevicesName) {
  struct Case {
    const char* what;
    void (*setup)(gba::GbaIo& io);
  };
  const Case cases[] = {
      {"beam and sound only", [](gba::GbaIo&) {}},
      {"timer 0 at prescale 1 near its overflow",
       [](gba::GbaIo& io) {
         io.write16(0x100, 0xFF00);
         io.write16(0x102, 0x0080);
       }},
      {"timer 1 at prescale 64 counting timer 0's overflows into timer 2",
       [](gba::GbaIo& io) {
         io.write16(0x104, 0xFFF0);
         io.write16(0x106, 0x0081);
         io.write16(0x108, 0xFFFE);
         io.write16(0x10A, 0x0084);
       }},
      {"a DMA start counting down",
       [](gba::GbaIo& io) { io.dma_start_countdown[3] = 700; }},
      {"an immediate DMA start armed by the instruction still running",
       [](gba::GbaIo& io) {
         io.write16(0x0D4, 0x0000);
         io.write16(0x0D6, 0x0200);  // from EWRAM
         io.write16(0x0D8, 0x0000);
         io.write16(0x0DA, 0x0300);  // to IWRAM
         io.write16(0x0DC, 4);
         io.write16(0x0DE, 0x8000);
       }},
      {"a serial transfer without a partner",
       [](gba::GbaIo& io) { io.write16(0x128, 0x0081); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gba::Machine fresh;
    gba::GbaBus* const bus = &fresh.bus();
    gba::GbaPpu* const ppu = &fresh.ppu();
    velantric::set_active_machine(&fresh);
    velantric::tick_devices(bus, ppu, 2);  // past the sound unit's first sample
    c.setup(bus->io);
    // Runs of every length class: shorter than any event, up to one, across
    // several.
    for (const uint64_t run : {1u, 3u, 37u, 250u, 1007u, 1500u, 5000u, 70000u}) {
      const uint32_t planned = velantric::run_devices(bus, ppu, run);
      EXPECT_EQ(planned, velantric::cycles_until_next_device_event(bus, ppu))
          << "after a run of " << run;
    }
    velantric::set_active_machine(&console);
  }
}

// An event run steps the devices through the due events only; the rest of
// the charge that reached them stays pending as the deferred tail. Running
// that tail whenever the devices are looked at ends where one whole run over
// the same cycles ends, and a catch-up over the tail alone counts no
// disturbance (it would not have been a run of its own).
TEST_F(Scheduler, EventRunsDeferTheRestOfTheirChargeAndEndWhereOneWholeRunEnds) {
  bus->io.set_serial_device(nullptr);
  runtime_resync_horizon();
  auto reference_bios = std::make_unique<gba::GbaBios>();
  gba::Machine reference{reference_bios.get()};
  uint32_t seed = 777;
  uint64_t tails = 0;
  uint64_t tail_only_catch_ups = 0;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint64_t before = g_pending_cycles;
    const int64_t budget = g_event_budget;
    const uint32_t n = 1 + (seed >> 16) % 61;
    runtime_tick(n);
    if (g_pending_cycles != 0 && g_pending_cycles < before + n) ++tails;
    if (i % 97 == 0) {
      // A catch-up over the tail alone is no disturbance; one over cycles
      // charged since (or with no tail at all) is one. Everything pending
      // after a charge that spent the budget is the tail of its event run
      // (all of it, when the events it reached were only silent sample
      // events and the devices were left where they stood).
      const uint64_t epoch = g_idle_disturb_epoch;
      const bool tail_only = g_pending_cycles != 0 && budget <= int64_t{n};
      const bool charged = g_pending_cycles != 0 && !tail_only;
      tail_only_catch_ups += tail_only ? 1 : 0;
      velantric::catch_up_pending();
      EXPECT_EQ(g_idle_disturb_epoch - epoch, charged ? 1u : 0u) << "charge " << i;
    }
    if (i % 89 == 0) velantric::run_deferred_tail();
  }
  EXPECT_GT(tails, 100u) << "event runs leave their tails pending";
  EXPECT_GT(tail_only_catch_ups, 0u);
  EXPECT_LT(g_event_budget + static_cast<int64_t>(g_pending_cycles), int64_t{kLine});

  const uint64_t total = g_runtime_cycles;
  const uint64_t vblanks = g_runtime_vblank_starts;
  velantric::run_deferred_tail();
  velantric::catch_up_pending();
  EXPECT_EQ(g_pending_cycles, 0u);
  const uint32_t next = velantric::cycles_until_next_device_event(bus, &ppu);
  velantric::tick_devices(&reference.bus(), &reference.ppu(), total);
  EXPECT_EQ(g_runtime_vblank_starts - vblanks, vblanks) << "both ran the same frames";
  EXPECT_EQ(reference.ppu().line, ppu.line);
  EXPECT_EQ(reference.ppu().dot, ppu.dot);
  EXPECT_EQ(reference.ppu().cycle_remainder, ppu.cycle_remainder);
  EXPECT_EQ(reference.ppu().frame_counter, ppu.frame_counter);
  EXPECT_EQ(reference.bus().audio.cycle_accumulator(), bus->audio.cycle_accumulator());
  EXPECT_EQ(reference.bus().audio.samples_generated(), bus->audio.samples_generated());
  EXPECT_EQ(velantric::cycles_until_next_device_event(&reference.bus(), &reference.ppu()), next);
}

}  // namespace
}  // namespace sched_test
