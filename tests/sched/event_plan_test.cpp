// The event plan against machines that plan nothing ahead: the cached
// distance to the next timer event and the device loop's own plan must leave
// every run as it is without them, and a state loaded mid-frame must run on
// exactly as the run that saved it (the same charges meet the same events at
// the same cycles).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "debug/debug_commands.h"
#include "debug/machine_snapshot.h"
#include "sched_rig.h"
#include "session/session_states.h"

namespace sched_test {
namespace {

// Random guest activity between charges: timer reloads and controls
// (prescalers, timer 3 counting up, interrupts, starts and stops), immediate and
// HBlank DMA runs, sound FIFO refills clocked by timer 0, serial transfers,
// interrupt acknowledgements and register reads that make the devices catch
// up. A guest that lets the device loop fold events keeps the sound and the
// HBlank interrupt mostly off and switches them on and off now and then;
// without `vcount_irq` the VCount interrupt stays off, so that the device
// loop also folds line ends.
class RandomGuest {
 public:
  explicit RandomGuest(uint32_t seed, bool folding = false, bool vcount_irq = true)
      : seed_(seed), folding_(folding), vcount_irq_(vcount_irq) {}

  // Sound on with FIFO A clocked by timer 0 and refilled by DMA 1; the
  // display, timer and DMA interrupts requested (IME stays off, so the
  // requests only pile up in IF). With `folding`, the sound and the HBlank
  // interrupt start off.
  static void set_up(bool folding = false, bool vcount_irq = true) {
    if (!folding) bus_write_u16(0x04000084, 0x0080);
    bus_write_u16(0x04000082, 0x0B0C);
    bus_write_u32(0x040000BC, 0x02000400);
    bus_write_u32(0x040000C0, 0x040000A0);
    bus_write_u16(0x040000C6, 0xB640);
    bus_write_u16(0x04000004, dispstat(folding ? 0x0008 : 0x0018, vcount_irq));
    bus_write_u16(0x04000200, 0x3FFF);
  }

  // What the last register read gave.
  uint32_t last_read() const { return last_read_; }

  void step() {
    const uint32_t r = next();
    const uint32_t what = r % 100;
    const uint32_t v = next();
    if (what < 72) {
      runtime_tick(1 + v % 97);
    } else if (what < 78) {
      bus_write_u16(0x04000100 + 4 * (v & 3), static_cast<uint16_t>(0xFF00 | (v >> 8)));
    } else if (what < 85) {
      const uint32_t n = v & 3;
      uint16_t control = static_cast<uint16_t>((v >> 2) & 3);
      // Timer 3 always counts timer 2's overflows: a timer switched between
      // counting up and counting cycles while it runs would take a start
      // skip the state does not hold into its cycle counting.
      if (n == 3) control |= 0x04;
      if (v & 0x20) control |= 0x40;          // overflow interrupt
      if ((v & 0x1C0) != 0) control |= 0x80;  // mostly running
      bus_write_u16(0x04000102 + 4 * n, control);
    } else if (what < 89) {
      // An immediate run of a few units from work RAM to work RAM.
      const uint32_t n = (v & 1) ? 3 : 0;
      const uint32_t base = 0x040000B0 + 12 * n;
      bus_write_u32(base, 0x02000000 + (v & 0x3FC));
      bus_write_u32(base + 4, 0x03000000 + ((v >> 10) & 0x3FC));
      bus_write_u16(base + 8, static_cast<uint16_t>(1 + (v >> 20) % 8));
      bus_write_u16(base + 10, static_cast<uint16_t>(0x8000 | (v & 0x0400)));
    } else if (what < 91) {
      // DMA 2 at every HBlank, or stopped.
      bus_write_u32(0x040000C8, 0x02000800);
      bus_write_u32(0x040000CC, 0x03000800);
      bus_write_u16(0x040000D0, 4);
      bus_write_u16(0x040000D2, (v & 1) ? 0xA200 : 0x0000);
    } else if (what < 93) {
      bus_write_u16(0x04000202, static_cast<uint16_t>(v));
    } else if (what < 94) {
      // A serial transfer without a partner: an event of its own.
      bus_write_u16(0x04000128, static_cast<uint16_t>(0x0081 | (v & 2)));
    } else if (folding_ && v % 9 == 0) {
      // Mostly off: the sound or the HBlank interrupt stays on for a few
      // charges at a time.
      const bool on = (v & 0x70) == 0;
      if (v & 0x100) {
        bus_write_u16(0x04000004, dispstat(on ? 0x0018 : 0x0008, vcount_irq_));
      } else {
        bus_write_u16(0x04000084, on ? 0x0080 : 0x0000);
      }
    } else {
      const uint32_t reads[] = {0x04000100, 0x04000104, 0x04000108,
                                0x0400010C, 0x04000006, 0x04000004};
      last_read_ = bus_read_u16(reads[v % 6]);
    }
  }

 private:
  // DISPSTAT with the VCount setting 100 and its interrupt on or off.
  static uint16_t dispstat(uint16_t irqs, bool vcount_irq) {
    return static_cast<uint16_t>(irqs | (vcount_irq ? 0x0020 : 0) | 100 << 8);
  }
  uint32_t next() {
    seed_ = seed_ * 1103515245u + 12345u;
    return seed_ >> 8;
  }
  uint32_t seed_;
  bool folding_;
  bool vcount_irq_;
  uint32_t last_read_ = 0;
};

// What a run shows after each step: the clock, the device time still owed
// and the plan, the beam, the timers, the requests, the DMA work done, the
// sound samples made and the disturbances idle-loop detection counted.
// The clock, the VBlank count and the disturbance count are the session's:
// they count from a base.
struct Base {
  uint64_t clock = 0;
  uint64_t vblanks = 0;
  uint64_t disturbances = 0;
};

std::string observe(const gba::Machine& m, const Base& base) {
  const gba::GbaIo& io = m.bus().io;
  const gba::GbaPpu& ppu = m.ppu();
  uint64_t units = 0;
  for (uint64_t u : io.dma_units) units += u;
  char line[320];
  std::snprintf(
      line, sizeof line,
      "clk %llu pend %llu budget %lld vbl %llu line %u dot %u rem %u if %04x "
      "t %04x %04x %04x %04x dma %llu snd %llu %u dist %llu",
      static_cast<unsigned long long>(g_runtime_cycles - base.clock),
      static_cast<unsigned long long>(g_pending_cycles), static_cast<long long>(g_event_budget),
      static_cast<unsigned long long>(g_runtime_vblank_starts - base.vblanks), unsigned{ppu.line},
      unsigned{ppu.dot}, unsigned{ppu.cycle_remainder}, unsigned{io.if_reg()},
      unsigned{io.timer_counter[0]}, unsigned{io.timer_counter[1]}, unsigned{io.timer_counter[2]},
      unsigned{io.timer_counter[3]}, static_cast<unsigned long long>(units),
      static_cast<unsigned long long>(m.bus().audio.samples_generated()),
      unsigned{m.bus().audio.cycle_accumulator()},
      static_cast<unsigned long long>(g_idle_disturb_epoch - base.disturbances));
  return line;
}

// The part of a run's state that is the same whether or not the devices
// have been run over the deferred tail yet: the clock, the budget, the
// frames, the requests and the disturbance count.
std::string observe_timing(const gba::Machine& m, const Base& base) {
  char line[160];
  std::snprintf(line, sizeof line, "clk %llu budget %lld vbl %llu if %04x dist %llu",
                static_cast<unsigned long long>(g_runtime_cycles - base.clock),
                static_cast<long long>(g_event_budget),
                static_cast<unsigned long long>(g_runtime_vblank_starts - base.vblanks),
                unsigned{m.bus().io.if_reg()},
                static_cast<unsigned long long>(g_idle_disturb_epoch - base.disturbances));
  return line;
}

class EventPlan : public ::testing::Test {
 protected:
  void SetUp() override { reset_runtime_state(); }
  void TearDown() override {
    velantric::set_active_machine(nullptr);
    reset_runtime_state();
  }
};

struct CachedRun {
  std::vector<std::string> trace;
  uint64_t cached_answers = 0;  // steps after which the cache held the distance
  uint64_t plans = 0;           // steps after which the device loop's plan held
  uint64_t timer_irqs = 0;
  uint64_t fifo_bursts = 0;
  uint64_t tails_with_samples = 0;  // settled tails that held sample events
  uint64_t tails_with_hblanks = 0;  // settled tails that held an HBlank
  uint64_t tails_with_lines = 0;    // settled tails that held a visible line's end
};

// With `settle_every` set, the guest lets the device loop fold events (see
// RandomGuest) and every `settle_every` steps the deferred tail runs, as
// when anything outside translated code looks at the devices: the whole
// state is compared there, the timing after every step.
CachedRun run_guest(bool cache_on, uint32_t seed, int steps, int settle_every = 0,
                    bool vcount_irq = true) {
  reset_runtime_state();
  gba::Machine m;
  m.bus().io.next_event_caching = cache_on;
  velantric::set_active_machine(&m);
  const bool folding = settle_every != 0;
  RandomGuest::set_up(folding, vcount_irq);
  RandomGuest guest(seed, folding, vcount_irq);
  const Base base{0, 0, g_idle_disturb_epoch};
  CachedRun run;
  for (int i = 0; i < steps; ++i) {
    guest.step();
    gba::GbaIo& io = m.bus().io;
    const bool settle = folding && i % settle_every == 0;
    if (settle) {
      const uint64_t samples = m.bus().audio.samples_generated();
      const gba::GbaPpu& ppu = m.ppu();
      const uint32_t line = ppu.line;
      const bool before_hblank = ppu.dot < gba::kHBlankDot;
      velantric::run_deferred_tail();
      if (m.bus().audio.samples_generated() != samples) ++run.tails_with_samples;
      if (ppu.line != line || (before_hblank && ppu.dot >= gba::kHBlankDot))
        ++run.tails_with_hblanks;
      if (ppu.line != line && line < gba::kVBlankLine - 1) ++run.tails_with_lines;
    }
    run.timer_irqs += (io.if_reg() & 0x0078) != 0 ? 1 : 0;
    if (io.timer_event_cache != 0) ++run.cached_answers;
    if (io.next_event_plan != 0) ++run.plans;
    EXPECT_EQ(io.cycles_until_next_timer_event(), io.timer_event_distance()) << "step " << i;
    const std::string state = folding && !settle ? observe_timing(m, base) : observe(m, base);
    run.trace.push_back(state + " read " + std::to_string(guest.last_read()));
  }
  run.fifo_bursts = m.bus().io.dma_transfers[1];
  velantric::set_active_machine(nullptr);
  return run;
}

TEST_F(EventPlan, CachedNextEventRunsAsWithoutTheCache) {
  for (const uint32_t seed : {1u, 4242u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const CachedRun cached = run_guest(true, seed, 8000);
    const CachedRun plain = run_guest(false, seed, 8000);
    ASSERT_EQ(cached.trace.size(), plain.trace.size());
    for (size_t i = 0; i < cached.trace.size(); ++i)
      ASSERT_EQ(cached.trace[i], plain.trace[i]) << "first difference after step " << i;
    EXPECT_GT(cached.cached_answers, cached.trace.size() / 4) << "the cache was used";
    EXPECT_GT(cached.plans, cached.trace.size() / 4) << "the plan was used";
    EXPECT_EQ(plain.cached_answers + plain.plans, 0u);
    EXPECT_GT(cached.timer_irqs, 0u);
    EXPECT_GT(cached.fifo_bursts, 0u);
  }
}

// Sample events with the sound off, HBlanks inside the vertical blank with
// the HBlank interrupt off and the ends of visible lines with the VCount
// interrupt off are run as part of the device steps around them, and none
// ends an event budget: the samples, the beam, the budget,
// the clock, what the guest reads and the counts of idle-loop detection stay
// exactly as when every such event ends a device step of its own, whether
// the devices are looked at after every charge or seldom.
TEST_F(EventPlan, FoldedEventsRunAsWithoutFolding) {
  for (const bool vcount_irq : {true, false}) {
    for (const int settle_every : {1, 16}) {
      for (const uint32_t seed : {3u, 1234u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", settled every " << settle_every
                                        << (vcount_irq ? "" : ", VCount interrupt off"));
        const CachedRun folded = run_guest(true, seed, 12000, settle_every, vcount_irq);
        const CachedRun plain = run_guest(false, seed, 12000, settle_every, vcount_irq);
        ASSERT_EQ(folded.trace.size(), plain.trace.size());
        for (size_t i = 0; i < folded.trace.size(); ++i)
          ASSERT_EQ(folded.trace[i], plain.trace[i]) << "first difference after step " << i;
        EXPECT_GT(folded.tails_with_samples, 0u) << "sample events were left pending";
        EXPECT_GT(folded.tails_with_hblanks, 0u) << "HBlanks were left pending";
        EXPECT_EQ(plain.tails_with_samples + plain.tails_with_hblanks, 0u);
        if (!vcount_irq) {
          EXPECT_GT(folded.tails_with_lines, 0u) << "line ends were left pending";
        }
        EXPECT_GT(folded.fifo_bursts, 0u);
      }
    }
  }
}

// What a guest heard and read, and how often a charge left silent sample
// events pending (they end no event budget, nor do HBlanks nothing hears).
struct HeardRun {
  std::vector<int16_t> samples;
  std::vector<uint32_t> reads;
  uint64_t silent_events_pending = 0;
};

// The sound on: channel 3 playing a constant at full volume (its registers
// take writes only while the sound is on).
void play_constant_wave() {
  bus_write_u16(0x04000084, 0x0080);
  bus_write_u16(0x04000080, 0x4477);
  bus_write_u16(0x04000070, 0x0040);
  for (uint32_t i = 0; i < 16; i += 2) bus_write_u16(0x04000090 + i, 0xF0F0);
  bus_write_u16(0x04000070, 0x0080);
  bus_write_u16(0x04000072, 0x2000);
  bus_write_u16(0x04000074, 0x8000 | 1800);
}

// The folding guest, with the sound also switched on for 24 of every 64
// steps and off again, so that what the unit makes while it is on can be
// told from silence. With `current` the devices run over every charge at
// once.
HeardRun run_heard(uint32_t seed, bool current, bool vcount_irq) {
  reset_runtime_state();
  gba::Machine m;
  velantric::set_active_machine(&m);
  RandomGuest::set_up(true, vcount_irq);
  RandomGuest guest(seed, true, vcount_irq);
  HeardRun run;
  gba::GbaAudio& audio = m.bus().audio;
  int16_t block[512];
  for (int i = 0; i < 12000; ++i) {
    if (i % 64 == 0) play_constant_wave();
    if (i % 64 == 24) bus_write_u16(0x04000084, 0x0000);
    guest.step();
    if (current) velantric::catch_up_pending();
    if (audio.sample_events_silent() && g_pending_cycles > audio.cycles_until_next_sample())
      ++run.silent_events_pending;
    while (const size_t got = audio.drain_samples(block, 512))
      run.samples.insert(run.samples.end(), block, block + got);
    run.reads.push_back(guest.last_read());
  }
  velantric::catch_up_pending();
  while (const size_t got = audio.drain_samples(block, 512))
    run.samples.insert(run.samples.end(), block, block + got);
  velantric::set_active_machine(nullptr);
  return run;
}

// Silent sample events, unheard HBlanks and unheard line ends left pending
// across charges run, once the devices run for another reason (a sound
// register write or a DISPSTAT or VCOUNT read among them), with exactly the samples and the
// register values of devices that were kept current after every charge.
TEST_F(EventPlan, EventsEndingNoBudgetRunAsOnDevicesKeptCurrent) {
  for (const bool vcount_irq : {true, false}) {
    for (const uint32_t seed : {5u, 777u}) {
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << (vcount_irq ? "" : ", VCount interrupt off"));
      const HeardRun lazy = run_heard(seed, false, vcount_irq);
      const HeardRun current = run_heard(seed, true, vcount_irq);
      EXPECT_EQ(lazy.reads, current.reads);
      ASSERT_EQ(lazy.samples.size(), current.samples.size());
      for (size_t i = 0; i < lazy.samples.size(); ++i)
        ASSERT_EQ(lazy.samples[i], current.samples[i]) << "first difference at sample " << i;
      const auto loud =
          std::count_if(lazy.samples.begin(), lazy.samples.end(), [](int16_t v) { return v != 0; });
      EXPECT_GT(loud, 0) << "the sound was on now and then";
      EXPECT_LT(static_cast<size_t>(loud), lazy.samples.size()) << "and off now and then";
      EXPECT_GT(lazy.silent_events_pending, 0u) << "silent events were left pending";
      EXPECT_EQ(current.silent_events_pending, 0u);
    }
  }
}

// Saved at a random point inside a frame with charges pending, timers, HBlank
// DMA and sound running, then loaded over the machine after it ran on:
// the loaded machine goes through the same steps exactly as the saving one.
TEST_F(EventPlan, AStateLoadedMidFrameRunsOnAsTheSavingRun) {
  auto bios = std::make_unique<gba::GbaBios>();
  install_acknowledging_irq_handler(*bios);
  gba::Machine m{bios.get()};
  velantric::set_active_machine(&m);
  const velantric::debug::SnapshotMachine view = velantric::debug::snapshot_machine(m);
  velantric::debug::SnapshotContext ctx;
  ctx.machine = &view;
  RandomGuest::set_up();
  for (const uint32_t seed : {7u, 31337u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    RandomGuest lead_in(seed);
    for (int i = 0; i < 5000; ++i) lead_in.step();
    // The state holds no timer write or DMA start still on its way (they
    // belong to the instruction that made them): a few charges let them land.
    const gba::GbaIo& io = m.bus().io;
    const auto in_flight = [&io] {
      uint32_t any = io.dma_armed;
      for (unsigned n = 0; n < 4; ++n) {
        // A count-up timer keeps its start skip until it counts by itself.
        const bool counts_cycles =
            (io.timer_control[n] & 0x80) && !(n > 0 && (io.timer_control[n] & 4));
        any |= io.timer_pending_cycles[n] | io.dma_start_countdown[n] |
               (counts_cycles ? io.timer_start_skip[n] : 0u);
      }
      return any != 0;
    };
    for (int i = 0; i < 16 && (i == 0 || in_flight()); ++i) {
      runtime_tick(1);
      velantric::catch_up_pending();
    }
    ASSERT_FALSE(in_flight());
    for (int i = 0; i < 64 && g_pending_cycles == 0; ++i) runtime_tick(2);
    ASSERT_GT(g_pending_cycles, 0u) << "saved with device time owed";
    ASSERT_GT(m.ppu().line, 0u);
    ASSERT_LT(m.ppu().line, 227u);

    std::vector<uint8_t> state;
    std::string error;
    ASSERT_TRUE(velantric::debug::save_state_bytes(&state, ctx, &error)) << error;
    const Base saved_at{g_runtime_cycles, g_runtime_vblank_starts, g_idle_disturb_epoch};
    std::vector<std::string> original;
    RandomGuest after_save(seed ^ 0x5A5A5A5Au);
    for (int i = 0; i < 4000; ++i) {
      after_save.step();
      original.push_back(observe(m, saved_at));
    }

    ASSERT_TRUE(velantric::debug::load_state_bytes(state.data(), state.size(), ctx, &error))
        << error;
    velantric::after_state_load(m.bus(), m.ppu(), ctx, false);
    const Base loaded_at{g_runtime_cycles, g_runtime_vblank_starts, g_idle_disturb_epoch};
    RandomGuest after_load(seed ^ 0x5A5A5A5Au);
    for (size_t i = 0; i < original.size(); ++i) {
      after_load.step();
      ASSERT_EQ(observe(m, loaded_at), original[i]) << "first difference after step " << i;
    }
  }
}

// Line ends nothing hears stay in the pending cycles, so the picture unit's
// own VCOUNT lags the beam until something looks: the debugger's picture
// state shows the beam where a guest read finds it.
TEST_F(EventPlan, TheDebuggersPictureStateSeesLineEndsLeftPending) {
  gba::Machine m;
  velantric::set_active_machine(&m);
  RandomGuest::set_up(/*folding=*/true, /*vcount_irq=*/false);
  for (int i = 0; i < 100; ++i) runtime_tick(30);  // into line 2
  ASSERT_LT(m.ppu().vcount, 2u) << "a line end was left pending";
  velantric::debug::TcpDebugServer::Context ctx;
  ctx.bus = &m.bus();
  ctx.ppu = &m.ppu();
  std::string reply;
  bool quit = false;
  velantric::debug::dispatch_command(ctx, R"({"cmd":"ppu_state"})", reply, quit);
  EXPECT_NE(reply.find("\"vcount\":2,"), std::string::npos) << reply;
  EXPECT_EQ(bus_read_u16(0x04000006), 2u);
  velantric::set_active_machine(nullptr);
}

}  // namespace
}  // namespace sched_test
