// A machine whose lines are drawn on the worker thread must show, row for
// row, what the same machine shows with every line drawn on the emulation
// thread, however the game writes VRAM, OAM and palette RAM between lines:
// every width, every mirror, DMA, long DMA runs that fill the worker's ring,
// state loads and the debugger's pokes. Readers of the working picture see
// every line handed over so far, readers of the latched picture the frame
// latched last (the latch itself does not wait for the worker), and a
// machine goes away cleanly with lines still queued. A worker waiting for
// lines sleeps.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_commands.h"
#include "debug/frame_picture.h"
#include "gba/gba_ppu.h"
#include "gba/high_resolution_frame.h"
#include "gba/line_render_worker.h"
#include "gba/machine.h"
#include "gba/scanline_renderer.h"
#include "link/device_state.h"

namespace {

constexpr uint32_t kEwram = 0x02000000;
constexpr uint32_t kPalette = 0x05000000;
constexpr uint32_t kVram = 0x06000000;
constexpr uint32_t kOam = 0x07000000;

// Passes every write on. A bus with a write observer stores each DMA unit on
// its own, as it did before runs into the picture memories went in blocks.
class PassingObserver : public gba::BusObserver {
 public:
  bool on_write(uint8_t, uint32_t, uint32_t, uint8_t, uint32_t, uint32_t) override { return false; }
  void on_io_read(uint32_t) override {}
};

// A scanline hook that changes nothing: with one installed, every line's
// register image is made afresh from the registers.
void keep_line(unsigned, uint8_t*, uint8_t*) {}

// The same console twice: lines drawn on the worker and here. Every change
// goes to both alike. The one drawing here makes every register image
// afresh and stores every DMA unit on its own.
struct Pair {
  PassingObserver unit_stores;
  gba::Machine worker;
  gba::Machine here;

  Pair() {
    worker.draw_lines_on_worker(true);
    here.bus().observer = &unit_stores;
    // The clock chip's time, part of the bus state, the same in both.
    both([](gba::Machine& m) { m.bus().rtc.set_emulated_clock(0, 0); });
  }

  template <typename F>
  void both(F change) {
    change(worker);
    change(here);
  }

  void draw(uint32_t line) {
    both([&](gba::Machine& m) { draw_on(m, line); });
  }
  void draw_on(gba::Machine& m, uint32_t line) {
    auto* const hook = g_present_scanline_hook;
    gba::GbaBus& bus = m.bus();
    gba::GbaPpu& ppu = m.ppu();
    if (&m == &here && hook == nullptr) g_present_scanline_hook = &keep_line;
    // DISPCNT as written: the beam stands still here, so the delay of a
    // layer switched on would keep every layer off.
    ppu.render_scanline(line, bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
    g_present_scanline_hook = hook;
  }
  void latch() {
    both([](gba::Machine& m) { m.ppu().mark_framebuffer_latched(); });
  }

  static std::vector<uint8_t> working(gba::Machine& m) {
    std::vector<uint8_t> picture(gba::kSnapshotPictureBytes);
    m.ppu().copy_working_picture(picture.data());
    return picture;
  }
  static std::vector<uint8_t> latched(const gba::Machine& m) {
    const std::vector<uint8_t>& frame = m.ppu().latched_picture();
    return {frame.begin(), frame.begin() + gba::kSnapshotPictureBytes};
  }
};

// The first row where two pictures differ, or -1.
int first_different_row(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (uint32_t y = 0; y < gba::kNativeHeight; ++y) {
    const size_t at = size_t{y} * gba::kNativeRowBytes;
    if (std::memcmp(a.data() + at, b.data() + at, gba::kNativeRowBytes) != 0) {
      return static_cast<int>(y);
    }
  }
  return -1;
}

void dma3_run(gba::GbaBus& bus, uint32_t source, uint32_t destination, uint32_t units,
              uint16_t control) {
  bus.write32(0x040000D4, source);
  bus.write32(0x040000D8, destination);
  bus.write16(0x040000DC, static_cast<uint16_t>(units));
  bus.write16(0x040000DE, control);
}

void dma3(gba::GbaBus& bus, uint32_t source, uint32_t destination, uint32_t units, bool words) {
  dma3_run(bus, source, destination, units, words ? 0x8400 : 0x8000);  // enable, immediate
}

// Random scenes and random writes between lines, from one seed.
class SceneMaker {
 public:
  explicit SceneMaker(uint32_t seed) : random_(seed) {}

  uint32_t below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

  // Display registers: any mode but mostly visible, the rest at random.
  void registers(gba::Machine& m) {
    gba::GbaBus& bus = m.bus();
    const uint16_t mode = static_cast<uint16_t>(below(6));
    uint16_t dispcnt = static_cast<uint16_t>((random_() & 0xFF70) | mode);
    if (below(8) != 0) dispcnt &= ~0x80u;  // forced blank now and then
    bus.write16(0x04000000, dispcnt);
    for (uint32_t offset = 0x08; offset < 0x56; offset += 2) {
      bus.write16(0x04000000 + offset, static_cast<uint16_t>(random_()));
    }
  }

  // Everything the picture reads, at random; EWRAM too, as a DMA source.
  void memories(std::vector<uint8_t>& ewram, std::vector<uint8_t>& vram, std::vector<uint8_t>& oam,
                std::vector<uint8_t>& palette) {
    for (auto* block : {&ewram, &vram, &oam, &palette}) {
      for (uint8_t& byte : *block) byte = static_cast<uint8_t>(random_());
    }
    // Sparser objects, so that lines are not all covered.
    for (size_t n = 0; n < oam.size(); n += 8) {
      if (below(3) != 0) oam[n + 1] |= 0x02;  // hidden
    }
  }

  // One write between lines, described to apply to both machines alike.
  struct Write {
    uint32_t address;
    uint32_t value;
    uint32_t width;
  };
  // One display register write between lines: the affine parameters and
  // reference points more often than the rest.
  Write register_write() {
    static constexpr uint32_t kAffine[] = {0x20, 0x22, 0x26, 0x28, 0x2C,
                                           0x30, 0x32, 0x36, 0x38, 0x3C};
    if (below(2) == 0) {
      const uint32_t offset = kAffine[below(std::size(kAffine))];
      return {0x04000000 + offset, static_cast<uint32_t>(random_()), offset % 4 == 0 ? 4u : 2u};
    }
    return {0x04000000 + 0x08 + 2 * below(0x27), static_cast<uint32_t>(random_()), 2};
  }

  Write write() {
    // Palette, VRAM (with the mirror past 96 KiB) and OAM, through any of
    // their mirrors.
    static constexpr uint32_t kAreas[][2] = {
        {kPalette, 0x400}, {kPalette + 0x400, 0x400}, {0x05FFFC00, 0x400},
        {kVram, 0x18000},  {kVram + 0x18000, 0x8000}, {kVram + 0x20000, 0x18000},
        {kOam, 0x400},     {kOam + 0xC00, 0x400}};
    const auto& area = kAreas[below(std::size(kAreas))];
    const uint32_t widths[] = {1, 2, 4};
    const uint32_t width = widths[below(3)];
    return {area[0] + below(area[1]), static_cast<uint32_t>(random_()), width};
  }

 private:
  std::mt19937 random_;
};

void apply(gba::Machine& m, const SceneMaker::Write& w) {
  gba::GbaBus& bus = m.bus();
  if (w.width == 1) bus.write8(w.address, static_cast<uint8_t>(w.value));
  if (w.width == 2) bus.write16(w.address, static_cast<uint16_t>(w.value));
  if (w.width == 4) bus.write32(w.address, w.value);
}

void fill(gba::Machine& m, uint32_t base, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + i, 4);
    m.bus().write32(base + static_cast<uint32_t>(i), word);
  }
}

// Random picture memories (and EWRAM, as a DMA source), the same in both
// machines of the pair, written through the bus.
void random_memories(SceneMaker& maker, Pair& pair) {
  std::vector<uint8_t> ewram(0x20000), vram(0x18000), oam(0x400), palette(0x400);
  maker.memories(ewram, vram, oam, palette);
  pair.both([&](gba::Machine& m) {
    fill(m, kEwram, ewram);
    fill(m, kVram, vram);
    fill(m, kOam, oam);
    fill(m, kPalette, palette);
  });
}

std::vector<uint8_t> saved_bus(const gba::Machine& m) {
  velantric::debug::SnapshotWriter w;
  m.serialize(gba::Machine::Part::kBus, w);
  return w.buffer;
}

void load_bus(gba::Machine& m, const std::vector<uint8_t>& state) {
  velantric::debug::SnapshotReader r(state.data(), state.size());
  m.deserialize(gba::Machine::Part::kBus, r);
  ASSERT_TRUE(r.ok);
}

void poke(gba::Machine& m, const std::string& command) {
  velantric::debug::TcpDebugServer::Context ctx;
  ctx.bus = &m.bus();
  ctx.ppu = &m.ppu();
  std::string reply;
  bool quit = false;
  velantric::debug::dispatch_command(ctx, command, reply, quit);
  ASSERT_EQ(reply.rfind(R"({"ok":true)", 0), 0u) << reply;
}

// A hook moving every object of the line's private OAM copy one column on.
void shift_objects(unsigned, uint8_t*, uint8_t* oam) {
  for (uint32_t n = 0; n < 128; ++n) ++oam[n * 8 + 2];
}

TEST(LineWorker, EveryFrameMatchesTheLinesDrawnHereWhateverWritesThePictureMemories) {
  constexpr uint32_t kSeeds = 6;
  constexpr uint32_t kFrames = 4;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SceneMaker maker(seed);
    Pair pair;
    random_memories(maker, pair);
    std::vector<uint8_t> state;       // a bus state taken in the first frame
    std::vector<uint16_t> registers;  // display registers put back later
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      g_present_scanline_hook = frame == 2 ? &shift_objects : nullptr;
      pair.both([&, regs_seed = seed * 100 + frame](gba::Machine& m) {
        SceneMaker registers(regs_seed);
        registers.registers(m);
      });
      for (uint32_t line = 0; line < gba::kLinesPerFrame; ++line) {
        if (line < gba::kNativeHeight) pair.draw(line);
        if (line == gba::kVBlankLine) pair.latch();
        // A handful of writes between most lines, and now and then a block.
        for (uint32_t n = maker.below(6); n > 0; --n) {
          const SceneMaker::Write w = maker.write();
          pair.both([&](gba::Machine& m) { apply(m, w); });
        }
        switch (maker.below(40)) {
          case 0: {  // DMA from EWRAM into one of the memories
            const uint32_t targets[] = {kPalette, kVram + 0x4000, kOam};
            const uint32_t to = targets[maker.below(3)];
            const uint32_t from = kEwram + maker.below(0x1000) * 4;
            const bool words = maker.below(2) != 0;
            pair.both([&](gba::Machine& m) { dma3(m.bus(), from, to, 0x80, words); });
            break;
          }
          case 1:  // all of VRAM by halfwords: more stores than the ring holds
            if (maker.below(4) == 0) {
              pair.both([](gba::Machine& m) { dma3(m.bus(), kEwram, kVram, 0xC000, false); });
            }
            break;
          case 2:
            if (state.empty()) {
              state = saved_bus(pair.here);
            } else {
              pair.both([&](gba::Machine& m) { load_bus(m, state); });
            }
            break;
          case 4:
          case 5:
          case 6: {
            const SceneMaker::Write w = maker.register_write();
            pair.both([&](gba::Machine& m) { apply(m, w); });
            break;
          }
          case 7:  // registers as an earlier line had them: short records in between
            if (registers.empty()) {
              for (uint32_t offset = 0x08; offset < 0x56; offset += 2) {
                registers.push_back(pair.here.bus().io.read16(offset));
              }
              break;
            }
            pair.both([&](gba::Machine& m) {
              for (uint32_t n = 0; n < registers.size(); ++n) {
                m.bus().write16(0x04000008 + 2 * static_cast<uint32_t>(n), registers[n]);
              }
            });
            if (maker.below(2) == 0) registers.clear();
            break;
          case 3: {
            const std::string command = R"({"cmd":"write_mem","addr":")" +
                                        std::to_string(kOam + maker.below(0x3F0)) +
                                        R"(","hex":"00a1b2c3d4e5f607"})";
            pair.both([&](gba::Machine& m) { poke(m, command); });
            break;
          }
          default: break;
        }
      }
      ASSERT_EQ(first_different_row(Pair::working(pair.worker), Pair::working(pair.here)), -1);
      ASSERT_EQ(first_different_row(Pair::latched(pair.worker), Pair::latched(pair.here)), -1);
      ASSERT_EQ(saved_bus(pair.worker), saved_bus(pair.here));
    }
    g_present_scanline_hook = nullptr;
  }
}

// A hook scrolling BG0 in the line's register image.
void scroll_line(unsigned, uint8_t* registers, uint8_t*) { registers[0x10] += 5; }

// Every line is drawn from its own registers, whether it brings them or they
// are the ones of the line before: registers going back and forth between
// two images, three lines each, and a scanline hook changing them for part
// of the frame (the first line after it reuses the registers as made before
// the hook changed them, not the ones the worker was handed last).
TEST(LineWorker, EveryLineIsDrawnFromItsOwnRegisters) {
  struct Case {
    const char* name;
    void (*before)(Pair&, uint32_t line);
  };
  const Case cases[] = {
      {"back and forth",
       [](Pair& pair, uint32_t line) {
         const auto scroll = static_cast<uint16_t>((line / 3) % 2 != 0 ? 37 : 0);
         pair.both([&](gba::Machine& m) { m.bus().write16(0x04000010, scroll); });  // BG0HOFS
       }},
      {"changed by a hook",
       [](Pair&, uint32_t line) {
         g_present_scanline_hook = (line / 40) % 2 == 0 ? &scroll_line : nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneMaker maker(29);
    Pair pair;
    random_memories(maker, pair);
    pair.both([](gba::Machine& m) { m.bus().write16(0x04000000, 0x1F41); });
    for (uint32_t line = 0; line < 160; ++line) {
      c.before(pair, line);
      pair.draw(line);
    }
    g_present_scanline_hook = nullptr;
    EXPECT_EQ(first_different_row(Pair::working(pair.worker), Pair::working(pair.here)), -1);
  }
}

// DMA runs into palette RAM, VRAM and OAM leave the console and the picture
// exactly as storing each unit on its own does: runs from work RAM that
// count up go in one block, and the rest (a mirror crossed, stores past
// VRAM's 96 KiB, other sources, other directions) unit by unit.
TEST(LineWorker, DmaRunsIntoThePictureMemoriesLeaveWhatTheirUnitStoresWould) {
  constexpr uint32_t kIwram = 0x03000000;
  constexpr uint16_t kWords = 0x8400;
  constexpr uint16_t kHalves = 0x8000;
  struct Run {
    const char* name;
    uint32_t source;
    uint32_t destination;
    uint32_t units;
    uint16_t control;
  };
  const Run runs[] = {
      {"words from EWRAM to OAM", kEwram + 0x100, kOam, 0x100, kWords},
      {"halfwords from IWRAM to palette RAM", kIwram + 0x40, kPalette + 0x02, 0xFF, kHalves},
      {"words over all of VRAM", kEwram, kVram, 0x6000, kWords},
      {"halfwords into a VRAM mirror", kEwram + 0x2002, kVram + 0x21000, 0x801, kHalves},
      {"an EWRAM mirror as the source", kEwram + 0x40000 + 0x80, kOam, 0x40, kWords},
      {"OAM's end crossed", kEwram, kOam + 0x3F0, 0x20, kWords},
      {"palette RAM's end crossed by halfwords", kEwram, kPalette + 0x3FC, 0x10, kHalves},
      {"past VRAM's 96 KiB", kEwram, kVram + 0x17F80, 0x40, kWords},
      {"EWRAM's end crossed", kEwram + 0x3FFF0, kPalette, 0x10, kWords},
      {"VRAM as the source", kVram + 0x100, kOam, 0x40, kWords},
      {"destination counting down", kEwram + 0x400, kVram + 0x800, 0x40, kWords | 0x0020},
      {"destination fixed", kEwram + 0x400, kPalette + 0x20, 0x40, kHalves | 0x0040},
      {"source counting down", kEwram + 0x400, kOam + 0x100, 0x40, kWords | 0x0080},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    SceneMaker maker(23);
    Pair pair;
    random_memories(maker, pair);
    std::vector<uint8_t> iwram(0x400);
    for (uint8_t& byte : iwram) byte = static_cast<uint8_t>(maker.below(256));
    pair.both([&](gba::Machine& m) {
      fill(m, kIwram, iwram);
      m.bus().write16(0x04000000, 0x1F40);
    });
    for (uint32_t line = 0; line < 80; ++line) pair.draw(line);
    pair.both([&](gba::Machine& m) {
      dma3_run(m.bus(), run.source, run.destination, run.units, run.control);
      // A run from the BIOS, out of the DMA's reach, stores what the channel
      // read last.
      dma3_run(m.bus(), 0x00000000, kEwram + 0x30000, 4, kWords);
    });
    for (uint32_t line = 80; line < 120; ++line) pair.draw(line);
    // Mode 4 shows every colour of the background palette.
    pair.both([](gba::Machine& m) { m.bus().write16(0x04000000, 0x1404); });
    for (uint32_t line = 120; line < 160; ++line) pair.draw(line);
    pair.latch();
    EXPECT_EQ(saved_bus(pair.worker), saved_bus(pair.here));
    EXPECT_EQ(first_different_row(Pair::latched(pair.worker), Pair::latched(pair.here)), -1);
  }
}

// Half a frame handed to the worker; every way of reading the picture or
// the machine then finds those lines drawn.
TEST(LineWorker, ReadersOfTheWorkingPictureSeeEveryLineHandedOver) {
  struct Reader {
    const char* name;
    std::vector<uint8_t> (*read)(gba::Machine&);
  };
  const Reader readers[] = {
      {"copy of the working picture", &Pair::working},
      {"settled working picture",
       [](gba::Machine& m) {
         m.ppu().settle_working_framebuffer();
         const std::vector<uint8_t>& f = m.ppu().working_framebuffer;
         return std::vector<uint8_t>(f.begin(), f.begin() + gba::kSnapshotPictureBytes);
       }},
      {"link device state",
       [](gba::Machine& m) {
         m.bus().rtc.set_emulated_clock(0, 0);
         return gba::save_device_state(m.bus(), m.ppu());
       }},
      {"frame latch",
       [](gba::Machine& m) {
         m.ppu().mark_framebuffer_latched();
         return Pair::latched(m);
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    SceneMaker maker(7);
    Pair pair;
    random_memories(maker, pair);
    pair.both([](gba::Machine& m) { m.bus().write16(0x04000000, 0x1F00); });  // every layer
    pair.latch();  // the working rows now read from the other buffer
    for (uint32_t line = 0; line < 80; ++line) pair.draw(line);
    EXPECT_EQ(reader.read(pair.worker), reader.read(pair.here));
  }
}

// The latch hands the worker a mark and goes on. Frames latched back to back
// on the machine drawing on the worker alone (so the worker falls behind by
// several, and lines bringing their own OAM fill the ring so that the
// producer waits for room), and at random moments every reader of the
// latched picture finds the frame latched last, whatever the worker has
// drawn of the frames after it: right after the latch, in the vertical
// blank, with lines of the next frame handed over, after a state load and
// with the worker asleep. The machine drawing here then goes through the
// same frames and must read the same.
using Reading = std::vector<uint8_t> (*)(gba::Machine&);

std::vector<std::vector<uint8_t>> latched_readings(Pair& pair, gba::Machine& m, uint32_t seed,
                                                   const std::vector<uint8_t>& state) {
  static const Reading kReaders[] = {
      [](gba::Machine& m) { return Pair::latched(m); },
      [](gba::Machine& m) { return velantric::debug::current_picture(m.bus(), m.ppu()); },
      [](gba::Machine& m) {  // the picture unit's part of a save state
        velantric::debug::SnapshotWriter w;
        m.serialize(gba::Machine::Part::kPpu, w);
        return w.buffer;
      },
  };
  enum Moment { kAfterLatch, kInVBlank, kNextFrameBegun, kAfterStateLoad, kWorkerAsleep, kMoments };
  constexpr uint32_t kFrames = 12;
  SceneMaker maker(seed);
  std::vector<std::vector<uint8_t>> readings;
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    // Every other frame's lines bring their own OAM: 71 slots a line.
    g_present_scanline_hook = frame % 2 == 0 ? &shift_objects : nullptr;
    SceneMaker(seed * 100 + frame).registers(m);
    for (uint32_t line = 0; line < gba::kNativeHeight; ++line) {
      if (maker.below(4) == 0) apply(m, maker.register_write());
      pair.draw_on(m, line);
    }
    m.ppu().mark_framebuffer_latched();
    g_present_scanline_hook = nullptr;
    if (maker.below(3) != 0) continue;  // latched back to back, read later
    switch (static_cast<Moment>(maker.below(kMoments))) {
      case kInVBlank:
        for (uint32_t n = 0; n < 50; ++n) apply(m, maker.write());
        break;
      case kNextFrameBegun:
        for (uint32_t line = 0, end = 1 + maker.below(159); line < end; ++line) {
          pair.draw_on(m, line);
        }
        break;
      case kAfterStateLoad: load_bus(m, state); break;
      case kWorkerAsleep:
        // Stores the asleep worker is not woken for, then a whole frame
        // latched before it is scheduled again (or one latched with no line
        // drawn: every row from the frame before).
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (uint32_t n = 0; n < 20; ++n) apply(m, maker.write());
        if (maker.below(2) == 0) {
          for (uint32_t line = 0; line < gba::kNativeHeight; ++line) pair.draw_on(m, line);
        }
        m.ppu().mark_framebuffer_latched();
        break;
      default: break;
    }
    readings.push_back(kReaders[maker.below(std::size(kReaders))](m));
  }
  readings.push_back(Pair::latched(m));
  readings.push_back(Pair::working(m));
  return readings;
}

TEST(LineWorker, ReadersOfTheLatchedPictureSeeTheFrameLatchedLast) {
  for (uint32_t seed = 41; seed <= 44; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SceneMaker maker(seed);
    Pair pair;
    random_memories(maker, pair);
    const std::vector<uint8_t> state = saved_bus(pair.here);
    const auto on_worker = latched_readings(pair, pair.worker, seed, state);
    const auto here = latched_readings(pair, pair.here, seed, state);
    ASSERT_EQ(on_worker.size(), here.size());
    for (size_t n = 0; n < here.size(); ++n) EXPECT_TRUE(on_worker[n] == here[n]) << "reading " << n;
  }
}

// A worker idle for a while sleeps; what is handed over meanwhile (stores
// need no wake-up of their own) is applied by the next drain on the
// emulation thread, and the worker goes on from there when woken.
TEST(LineWorker, ADrainFindingTheWorkerAsleepAppliesTheRestItself) {
  SceneMaker maker(17);
  Pair pair;
  random_memories(maker, pair);
  pair.both([](gba::Machine& m) { m.bus().write16(0x04000000, 0x1F40); });
  for (uint32_t part = 0; part < 4; ++part) {
    SCOPED_TRACE("part " + std::to_string(part));
    for (uint32_t line = part * 40; line < part * 40 + 40; ++line) pair.draw(line);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (uint32_t n = 0; n < 200; ++n) {
      const SceneMaker::Write w = maker.write();
      pair.both([&](gba::Machine& m) { apply(m, w); });
    }
    pair.worker.ppu().settle_lines();
  }
  EXPECT_EQ(first_different_row(Pair::working(pair.worker), Pair::working(pair.here)), -1);
}

// Lines handed over at an uncapped session's pace, with the emulation
// thread between them somewhere else (asleep here): the worker waits for
// them asleep, not spinning, so the process uses a small share of the time
// they take (a spinning worker uses all of it), and the frames are the same.
TEST(LineWorker, AWorkerWaitingForLinesUsesNoCpuTime) {
  SceneMaker maker(23);
  Pair pair;
  random_memories(maker, pair);
  pair.both([](gba::Machine& m) { m.bus().write16(0x04000000, 0x1F40); });
  const auto cpu_seconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  constexpr uint32_t kFrames = 4;
  const double cpu_before = cpu_seconds();
  const auto wall_before = std::chrono::steady_clock::now();
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    for (uint32_t line = 0; line < gba::kNativeHeight; ++line) {
      pair.draw_on(pair.worker, line);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pair.worker.ppu().mark_framebuffer_latched();
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double cpu = cpu_seconds() - cpu_before;
  EXPECT_LT(cpu, 0.5 * wall) << cpu << " s of CPU time over " << wall << " s";
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    for (uint32_t line = 0; line < gba::kNativeHeight; ++line) pair.draw_on(pair.here, line);
    pair.here.ppu().mark_framebuffer_latched();
  }
  EXPECT_EQ(first_different_row(Pair::latched(pair.worker), Pair::latched(pair.here)), -1);
}

// What the worker cannot draw as the emulation thread does is drawn there,
// after the lines already handed over: switched on halfway through a frame,
// the wide view and a higher internal resolution leave the frame and the
// next (and the high-resolution picture) as a machine without the worker
// draws them.
TEST(LineWorker, LinesTheWorkerCannotDrawAreDrawnHere) {
  struct Case {
    const char* name;
    void (*set)(gba::GbaPpu&);
  };
  const Case cases[] = {
      {"margins", [](gba::GbaPpu& ppu) { ppu.set_view_margins(40, 40, 8, 8); }},
      {"internal resolution 2", [](gba::GbaPpu& ppu) { ppu.set_internal_resolution(2, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneMaker maker(13);
    Pair pair;
    random_memories(maker, pair);
    pair.both([](gba::Machine& m) { m.bus().write16(0x04000000, 0x1F40); });
    for (uint32_t line = 0; line < 80; ++line) pair.draw(line);
    pair.both([&](gba::Machine& m) { c.set(m.ppu()); });
    for (uint32_t line = 80; line < 160; ++line) pair.draw(line);
    pair.latch();
    for (uint32_t line = 0; line < 160; ++line) pair.draw(line);  // a whole frame
    pair.latch();
    const gba::GbaPpu& a = pair.worker.ppu();
    const gba::GbaPpu& b = pair.here.ppu();
    const size_t bytes = size_t{a.width()} * a.height() * 3;
    EXPECT_EQ(std::memcmp(a.latched_picture().data(), b.latched_framebuffer.data(), bytes), 0);
    ASSERT_EQ(a.high_resolution_frame != nullptr, b.high_resolution_frame != nullptr);
    if (a.high_resolution_frame) {
      const gba::GbaHighResolutionFrame& ha = *a.high_resolution_frame;
      const size_t hd_bytes = size_t{ha.width()} * ha.height() * 3;
      EXPECT_EQ(std::memcmp(ha.latched_frame(), b.high_resolution_frame->latched_frame(), hd_bytes),
                0);
    }
  }
}

TEST(LineWorker, MachinesGoAwayCleanlyWithLinesQueued) {
  // Many at once, each with lines it may not have drawn yet, destroyed,
  // reset and switched back and forth.
  std::vector<std::unique_ptr<gba::Machine>> machines;
  for (uint32_t i = 0; i < 12; ++i) {
    machines.push_back(std::make_unique<gba::Machine>());
    gba::Machine& m = *machines.back();
    m.draw_lines_on_worker(true);
    m.bus().write16(0x04000000, 0x1F00);
    for (uint32_t line = 0; line < 160; ++line) {
      m.bus().write32(kVram + line * 4, line);
      m.ppu().render_scanline(line, 0x1F00, m.bus().io.regs, m.bus().vram, m.bus().oam,
                              m.bus().palette);
    }
    if (i % 3 == 1) m.reset();
    if (i % 3 == 2) m.draw_lines_on_worker(false);
  }
  machines.clear();

  // After a reset, and when switched off or on in the middle of a frame,
  // the picture is still the one the emulation thread draws.
  SceneMaker maker(11);
  Pair pair;
  for (uint32_t round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round == 1) pair.worker.reset(), pair.here.reset();
    random_memories(maker, pair);
    pair.both([](gba::Machine& m) { m.bus().write16(0x04000000, 0x1F00); });
    for (uint32_t line = 0; line < 80; ++line) pair.draw(line);
    if (round >= 2) pair.worker.draw_lines_on_worker(round == 3);
    EXPECT_EQ(pair.worker.draws_lines_on_worker(), round != 2);
    for (uint32_t line = 80; line < 160; ++line) pair.draw(line);
    EXPECT_EQ(first_different_row(Pair::working(pair.worker), Pair::working(pair.here)), -1);
  }
}

}  // namespace
