// The four DMA channels. A run copies its units one by one through the bus's
// ordinary reads and writes (so save memory and I/O registers see every unit
// as the console's bus would deliver it; a run from work RAM into the picture
// memories, which see nothing of the order, goes in one block that leaves
// the same bytes) and charges its cost in CPU cycles, computed once from the
// bus's wait states, as stolen cycles the runtime picks up from
// `dma_pending_cycles`. Channel 0 outranks 1, 2 and 3: a run
// (immediate, blank-timed, video capture or sound FIFO burst) that an
// HBlank or VBlank or a sound FIFO request of a higher-priority channel
// falls into stops after the units begun by then and waits on the paused
// stack; the higher channel's run may be paused in turn, and the paused
// runs go on highest priority first as each ends. A blank's channel asks
// for the bus as its first read would begin: the unit under way ends first
// (a run in its last unit ends whole, internal cycles included), and the
// channel runs once it has made that read. DMA 3's special start
// timing is video capture: one run at the start of each line from 2 to 161,
// switched off as line 162 begins.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "gba/gba_bus.h"
#include "gba/gba_io.h"

extern "C" {
DmaObserverFn g_dma_observer = nullptr;
}

namespace gba {

namespace {

constexpr uint16_t kEnable = 0x8000;
constexpr uint16_t kIrq = 0x4000;
constexpr uint16_t kWord = 0x0400;
constexpr uint16_t kRepeat = 0x0200;
constexpr uint16_t kStartSpecial = 0x3000;

// Host RAM addresses stay whole; everything else keeps its low 28 bits.
constexpr uint32_t mask_address(uint32_t address) {
  return (address >= 0x12000000 && address <= 0x1FFFFFFF) ? address : (address & 0x0FFFFFFF);
}

// Step of an address per address control: 0 and 3 count up, 1 down, 2 stays.
// For timed runs a source control of 3 also stays.
constexpr uint32_t step_address(uint32_t address, unsigned control, uint32_t width) {
  switch (control) {
    case 1: return address - width;
    case 2: return address;
    default: return address + width;
  }
}

// The destination watch: VELANTRIC_DMA_WATCH_ADDR, read once per kind of run.
// -2 before the first use, -1 when off.
int64_t load_watch() {
  const char* text = std::getenv("VELANTRIC_DMA_WATCH_ADDR");
  if (!text || !*text) return -1;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  // Text that is not a number (or does not fit an address) leaves the watch off.
  if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFull) return -1;
  return static_cast<int64_t>(value);
}

int64_t watch_address(int64_t& dma_watch) {
  if (dma_watch == -2) dma_watch = load_watch();
  return dma_watch;
}

uint32_t read_unit(armv4t::Bus& bus, uint32_t address, bool word) {
  return word ? bus.read32(address) : bus.read16(address);
}

// Source units among units 1..i of a run that the cartridge reads
// non-sequentially. The cartridge keeps its own address: a non-sequential
// read loads it with the DMA's, each read moves it on by the unit, whatever
// the source control says, and a read finding it at the first halfword of a
// 128 KiB block is non-sequential. Counting up, that is every unit at a block
// start; a fixed or falling source restarts it at the DMA's address each time.
uint32_t cartridge_restarts(uint32_t source, uint32_t width, unsigned control, uint32_t i) {
  if (!armv4t::cartridge_code(source) || i == 0) return 0;
  constexpr uint32_t kBlock = 0x20000;
  if (control != 1 && control != 2) {
    return static_cast<uint32_t>(((uint64_t{source} + uint64_t{i} * width) / kBlock) -
                                 (source / kBlock));
  }
  uint32_t count = 0;
  uint32_t done = 0;  // the unit of the last restart
  uint32_t at = source;
  for (;;) {
    const uint32_t gap = (kBlock - (at & (kBlock - 1))) / width;
    if (gap == 0 || gap > i - done) return count;
    if (control == 2 && done == 0) return i / gap;  // a fixed source restarts evenly
    done += gap;
    ++count;
    at = source - done * width;
  }
}

// Where in a run each unit lands: the first unit's nonsequential read and
// write, then one sequential pair per further unit, but for source reads the
// cartridge makes non-sequential (the run's internal cycles come after its
// units).
struct UnitClock {
  uint32_t first;
  uint32_t next;
  uint32_t restart;  // extra cycles of a non-sequential source read
  uint32_t source;
  uint32_t width;
  unsigned control;
  UnitClock(armv4t::Bus& bus, uint32_t source, uint32_t destination, uint32_t width,
            unsigned src_control)
      : first(bus.access_cycles(source, width, false) +
              bus.access_cycles(destination, width, false)),
        next(bus.access_cycles(source, width, true) + bus.access_cycles(destination, width, true)),
        restart(bus.access_cycles(source, width, false) - bus.access_cycles(source, width, true)),
        source(source),
        width(width),
        control(src_control) {}
  // Cycles from the run's start to the end of unit i's write.
  uint32_t at(uint32_t i) const {
    return first + i * next + restart * cartridge_restarts(source, width, control, i);
  }
};

// The cartridge area: ROM in its three wait-state mirrors, EEPROM and SRAM.
constexpr bool in_cartridge_area(uint32_t address) {
  return address >= 0x08000000 && address <= 0x0FFFFFFF;
}

// A run's own processing time after its units: two cycles, four when both
// its source and its destination are in the cartridge area.
constexpr uint32_t dma_internal_cycles(uint32_t source, uint32_t destination) {
  return in_cartridge_area(source) && in_cartridge_area(destination) ? 4 : 2;
}

// The BIOS and the unused space up to work RAM are out of the DMA's reach.
constexpr bool dma_readable(uint32_t address) {
  return address >= 0x02000000;
}

void write_unit(armv4t::Bus& bus, uint32_t address, uint32_t value, bool word) {
  if (word) {
    bus.write32(address, value);
  } else {
    bus.write16(address, static_cast<uint16_t>(value));
  }
}

// DMA 3 sending its request into the EEPROM window tells the save memory how
// long the game's requests are, and so which part it expects.
// A run from work RAM into the picture memories goes in one block when the
// bus can take it so (see GbaBus::copy_work_ram_to_picture): only the bus
// itself, not a class built on it, and with both addresses counting up.
bool copy_in_one_block(armv4t::Bus* bus, const GbaIo::DmaRun& run, uint32_t units, uint32_t width,
                       uint32_t* last) {
  if (bus == nullptr || typeid(*bus) != typeid(GbaBus)) return false;
  if (step_address(0, run.src_control, width) != width) return false;
  if (step_address(0, run.dst_control, width) != width) return false;
  return static_cast<GbaBus*>(bus)->copy_work_ram_to_picture(run.source, run.destination, units,
                                                             width, last);
}

void observe_eeprom(armv4t::Bus* bus, unsigned n, uint32_t destination, uint32_t count) {
  if (n != 3 || (destination >> 24) != 0x0D) return;
  auto* machine = dynamic_cast<GbaBus*>(bus);
  if (!machine) return;
  if (!machine->save.eeprom_observe_request_length(count)) return;
  const size_t bytes = static_cast<size_t>(machine->save.eeprom_size);
  std::fprintf(stderr,
               "[velantric:save] EEPROM part taken from the game's requests: %s (%u-bit request, "
               "%zu bytes)\n",
               bytes == 512 ? "4 Kbit" : "64 Kbit", count, bytes);
}

}  // namespace

const char* dma_ram_implementation() {
  return "LLE (per-unit DMA bus service)";
}

// One unit read by channel n. A 16-bit read fills both halves of the
// channel's latch; a read the DMA cannot make delivers the latch instead, as
// a 16-bit unit the half the destination address selects.
uint32_t GbaIo::dma_read(unsigned n, uint32_t source, uint32_t destination, bool word) {
  if (!dma_readable(source)) {
    const uint32_t latch = dma_latch[n];
    if (word) return latch;
    return (destination & 2) ? latch >> 16 : latch & 0xFFFF;
  }
  const uint32_t value = read_unit(*bus, source, word);
  dma_latch[n] = word ? value : (value & 0xFFFF) * 0x10001u;
  return value;
}

uint32_t GbaIo::dma_unit_count(unsigned n) const {
  const uint16_t count = stored16(0x0B8 + 12 * n);
  if (count != 0) return count;
  return n == 3 ? 0x10000u : 0x4000u;
}

void GbaIo::write_dma_control(unsigned n, uint16_t value) {
  const uint32_t base = 0x0B0 + 12 * n;
  // A run waiting for a higher-priority channel ends before its control
  // changes.
  finish_paused_through(n);
  const uint8_t old_high = regs[base + 11];
  // A newer write to the control register supersedes a start still waiting.
  dma_deferred = static_cast<uint8_t>(dma_deferred & ~(1u << n));
  dma_armed = static_cast<uint8_t>(dma_armed & ~(1u << n));
  dma_start_countdown[n] = 0;
  store16(base + 10, value);
  if ((value & kEnable) && !(old_high & 0x80)) {  // the channel is being enabled
    const uint32_t sad = stored16(base) | (uint32_t{stored16(base + 2)} << 16);
    const uint32_t dad = stored16(base + 4) | (uint32_t{stored16(base + 6)} << 16);
    dma_src[n] = mask_address(sad);
    dma_dst[n] = dad;
    if (((value >> 12) & 3) != 0) return;
    if (!clocked) {
      run_immediate_dma(static_cast<int>(n));
      return;
    }
    // The channel takes the bus a short delay after the enabling instruction
    // ends; until then the CPU runs on.
    dma_armed = static_cast<uint8_t>(dma_armed | (1u << n));
    dma_start_countdown[n] = kDmaStartDelay;
  }
}

void GbaIo::start_dma_delays(uint64_t cycles_to_end) {
  const uint32_t extra = static_cast<uint32_t>(std::min<uint64_t>(cycles_to_end, 0xFFFFu));
  for (unsigned n = 0; n < 4; ++n) {
    if (dma_armed & (1u << n)) dma_start_countdown[n] = kDmaStartDelay + extra;
  }
  dma_armed = 0;
}

void GbaIo::run_started_dma(uint32_t cycles) {
  // Armed channels whose instruction end was never reported (no charge
  // follows, as in a multi-machine slice) count their delay from here.
  dma_armed = 0;
  for (unsigned n = 0; n < 4; ++n) {
    if (dma_start_countdown[n] == 0) continue;
    if (dma_start_countdown[n] > cycles) {
      dma_start_countdown[n] -= cycles;
      continue;
    }
    dma_start_countdown[n] = 0;
    // A control write since the enable has cancelled the start already;
    // check the channel is still an enabled immediate one all the same.
    const uint16_t control = stored16(0x0BA + 12 * n);
    // The beam has not yet moved over this step: it lags the run's start by it.
    if ((control & kEnable) && ((control >> 12) & 3) == 0)
      run_immediate(static_cast<int>(n), cycles);
  }
}

uint32_t GbaIo::dma_transfer_cost(uint32_t source, uint32_t destination, bool word,
                                  uint32_t count, unsigned src_control) const {
  if (count == 0 || !bus) return 0;
  const uint32_t w = word ? 4 : 2;
  const uint32_t src = source & ~(w - 1);
  const uint32_t dst = destination & ~(w - 1);
  return UnitClock(*bus, src, dst, w, src_control).at(count - 1) + dma_internal_cycles(src, dst);
}

void GbaIo::run_immediate_dma(int channel) {
  run_immediate(channel, kNoPreemption);
}

uint64_t GbaIo::cycles_until_fifo_request(unsigned n) const {
  if (!audio) return UINT64_MAX;
  const uint16_t soundcnt_h = stored16(0x082);
  uint64_t best = UINT64_MAX;
  for (unsigned m = 1; m < n && m <= 2; ++m) {
    const uint16_t control = stored16(0x0BA + 12 * m);
    if (!(control & kEnable) || (control & kStartSpecial) != kStartSpecial) continue;
    // FIFO A feeds channel 1, B channel 2; SOUNDCNT_H bits 10 and 14 name
    // their timers. The FIFO asks at that timer's overflow if it is low by
    // then, and nothing fills it while a run holds the bus.
    const unsigned fifo = m - 1;
    if (!audio->fifo_needs_dma(fifo)) continue;
    best = std::min(best, cycles_until_overflow((soundcnt_h >> (10 + 4 * fifo)) & 1));
  }
  return best;
}

namespace {

// The units of a run (the first taking `first` cycles, the others `next`)
// that have begun `t` cycles after its start; the first always has.
uint32_t units_begun_before(uint64_t t, uint32_t first, uint32_t next) {
  if (t <= first) return 1;
  return static_cast<uint32_t>(std::min<uint64_t>(1 + (t - first + next - 1) / next, 0xFFFFFFFFu));
}

}  // namespace

uint32_t GbaIo::blank_first_read(unsigned n, uint8_t mode) const {
  for (unsigned m = 0; m < n; ++m) {
    const uint16_t control = stored16(0x0BA + 12 * m);
    if (!(control & kEnable) || ((control >> 12) & 3) != mode) continue;
    const uint32_t width = (control & kWord) ? 4 : 2;
    return bus->access_cycles(dma_src[m] & ~(width - 1), width, false);
  }
  return 0;
}

GbaIo::Handover GbaIo::preempting_request(unsigned n, uint32_t first, uint32_t next,
                                          uint32_t count, uint32_t ppu_lag,
                                          uint32_t timer_lag) const {
  Handover h;
  h.units = count;
  if (ppu_lag == kNoPreemption || !ppu) return h;
  // The blank-timed channels that outrank channel n.
  bool hblank = false, vblank = false;
  for (unsigned m = 0; m < n; ++m) {
    const uint16_t control = stored16(0x0BA + 12 * m);
    if (!(control & kEnable)) continue;
    hblank = hblank || ((control >> 12) & 3) == 2;
    vblank = vblank || ((control >> 12) & 3) == 1;
  }
  uint64_t horizon = UINT64_MAX;
  uint8_t wait = 0;
  if (hblank || vblank) {
    // The beam stands `ppu_lag` cycles before the run's start.
    const uint64_t to_hblank = hblank ? ppu->cycles_until_visible_hblank() : UINT64_MAX;
    const uint64_t to_vblank = vblank ? ppu->cycles_until_vblank() : UINT64_MAX;
    const uint64_t to_blank = std::min(to_hblank, to_vblank);
    if (to_blank > ppu_lag) {
      horizon = to_blank - ppu_lag;
      wait = to_hblank <= to_vblank ? 2 : 1;
    }
  }
  const uint64_t to_fifo = cycles_until_fifo_request(n);
  if (to_fifo != UINT64_MAX && to_fifo > timer_lag && to_fifo - timer_lag < horizon) {
    // Units that began before the FIFO's request finish; the rest wait.
    const uint32_t started = units_begun_before(to_fifo - timer_lag, first, next);
    if (started < count) {
      h.units = started;
      h.mode = kFifoWait;
    }
    return h;
  }
  if (horizon == UINT64_MAX) return h;
  h.blank = wait;
  h.at = horizon;
  h.read = blank_first_read(n, wait);
  const uint64_t asks = horizon > h.read ? horizon - h.read : 0;
  uint32_t started = units_begun_before(asks, first, next);
  // The last unit goes on once its start has come, and the run ends with it.
  if (count >= 2 && started == count - 1 && asks >= first + uint64_t{count - 2} * next)
    started = count;
  if (started < count) {
    h.units = started;
    h.mode = wait;
  }
  return h;
}

void GbaIo::hold_blank(const Handover& h, uint64_t bus_free) {
  const uint64_t asks = h.at > h.read ? h.at - h.read : 0;
  if (h.blank == 0 || asks >= bus_free) return;
  // The channels' first read begins as the bus comes free; the run's charge
  // takes in that read so that no instruction runs between the two.
  dma_held_blank = h.blank;
  dma_blank_hold = static_cast<uint32_t>(std::min<uint64_t>(bus_free + h.read - h.at, 0xFFFFu));
  dma_blank_precharge = h.read;
  dma_pending_cycles += h.read;
}

bool GbaIo::wait_out_hold(int mode) {
  if (dma_held_blank != mode || dma_blank_countdown != 0) return false;
  if (dma_blank_hold == 0) {
    dma_held_blank = 0;
    return false;
  }
  dma_blank_countdown = dma_blank_hold;
  return true;
}

void GbaIo::run_held_blank(uint32_t cycles) {
  if (dma_blank_countdown > cycles) {
    dma_blank_countdown -= cycles;
    return;
  }
  const int mode = dma_held_blank;
  dma_held_blank = 0;
  dma_blank_countdown = 0;
  run_timed_channels(mode);
  // A channel switched off meanwhile leaves the read it was charged unused
  // (unless those runs were held in turn).
  if (dma_held_blank == 0) dma_blank_precharge = 0;
}

void GbaIo::move_units(DmaRun& run, uint32_t stop) {
  static int64_t dma_watch = -2;
  static int64_t timed_watch = -2;
  const unsigned n = run.channel;
  const bool word = (run.control & kWord) != 0;
  const uint32_t width = word ? 4 : 2;
  const int64_t watched =
      run.kind == DmaRun::kImmediate ? watch_address(dma_watch)
      : run.kind == DmaRun::kTimed   ? watch_address(timed_watch)
                                     : -1;
  // Only immediate runs can start one another from inside their writes.
  const int nesting = run.kind == DmaRun::kImmediate ? 1 : 0;
  dma_nesting += nesting;
  const bool outer_clock = dma_clock_running;
  const uint32_t outer_time = dma_clock;
  dma_clock_running = run.kind != DmaRun::kFifo;
  const UnitClock clock(*bus, run.start_source, run.start_destination, width, run.src_control);
  uint32_t last = 0;
  const uint32_t units = stop > run.next ? stop - run.next : 0;
  if (watched < 0 && units != 0 && copy_in_one_block(bus, run, units, width, &last)) {
    dma_latch[n] = word ? last : (last & 0xFFFF) * 0x10001u;
    run.source += units * width;
    run.destination += units * width;
    run.next = stop;
  }
  for (uint32_t i = run.next; i < stop; ++i) {
    dma_clock = clock.at(i);
    write_unit(*bus, run.destination, dma_read(n, run.source, run.destination, word), word);
    if (watched >= 0 && run.destination == static_cast<uint64_t>(watched)) {
      if (run.kind == DmaRun::kImmediate) {
        std::fprintf(stderr,
                     "[dma-watch] ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X size=%u "
                     "word=%u/%u cnt_h=0x%04X\n",
                     static_cast<int>(n), run.start_destination, run.destination, run.source,
                     read_unit(*bus, run.destination, word), width, i, run.count, run.control);
      } else {
        std::fprintf(stderr,
                     "[dma-watch:timed] mode=%d ch=%u dad=0x%08X src=0x%08X val=0x%08X size=%u "
                     "word=%u/%u cnt_h=0x%04X\n",
                     run.timing, n, run.destination, run.source,
                     read_unit(*bus, run.destination, word), width, i, run.count, run.control);
      }
    }
    run.source = step_address(run.source, run.src_control, width);
    run.destination = step_address(run.destination, run.dst_control, width);
  }
  run.next = stop;
  dma_clock_running = outer_clock;
  dma_clock = outer_time;
  dma_nesting -= nesting;
}

void GbaIo::finish_run(const DmaRun& run) {
  const unsigned n = run.channel;
  const uint32_t base = 0x0B0 + 12 * n;
  const bool word = (run.control & kWord) != 0;
  const uint32_t width = word ? 4 : 2;
  dma_pending_cycles +=
      dma_transfer_cost(run.start_source, run.start_destination, word, run.count,
                        run.src_control) -
      run.charged;
  switch (run.kind) {
    case DmaRun::kImmediate:
      if (g_dma_observer)
        g_dma_observer(static_cast<int>(n), run.start_source, run.start_destination,
                       run.count * width);
      // Without repeat the channel switches itself off; with repeat it stays
      // enabled but an immediate channel never runs again by itself.
      if (!(run.control & kRepeat)) store16(base + 10, run.control & 0x7DFF);
      break;
    case DmaRun::kTimed:
      dma_transfers[n] += 1;
      dma_units[n] += run.count;
      if (g_dma_observer)
        g_dma_observer(static_cast<int>(n), run.start_source, run.start_destination,
                       run.count * width);
      dma_src[n] = run.source;
      if (!(run.control & kRepeat)) {
        dma_dst[n] = run.destination;
        store16(base + 10, run.control & 0x7FFF);
      } else {
        const uint32_t dad = stored16(base + 4) | (uint32_t{stored16(base + 6)} << 16);
        dma_dst[n] = run.dst_control == 3 ? mask_address(dad) : run.destination;
      }
      break;
    case DmaRun::kFifo:
      dma_src[n] = run.source;
      dma_dst[n] = run.destination;
      break;
  }
  if (run.control & kIrq) request_irq(static_cast<uint16_t>(0x0100u << n));
}

void GbaIo::continue_run(DmaRun run, uint32_t ppu_lag, uint32_t timer_lag) {
  const uint32_t width = (run.control & kWord) ? 4 : 2;
  const UnitClock clock(*bus, run.start_source, run.start_destination, width, run.src_control);
  // The first unit of a run is nonsequential; a run going on after a pause
  // costs as if it had not stopped.
  const uint32_t first = run.next == 0 ? clock.first : clock.next;
  const Handover h =
      preempting_request(run.channel, first, clock.next, run.count - run.next, ppu_lag, timer_lag);
  move_units(run, run.next + h.units);
  // The bus comes free after the units moved, and after the run's internal
  // cycles when they were its last.
  const uint64_t moved_end = first + uint64_t{h.units - 1} * clock.next;
  hold_blank(h, run.next < run.count
                    ? moved_end
                    : moved_end + dma_internal_cycles(run.start_source, run.start_destination));
  if (run.next < run.count) {
    // A blank-timed or sound FIFO channel of higher priority takes the bus
    // first: the units so far are charged now, the rest after that
    // channel's run.
    const uint32_t charged = clock.at(run.next - 1);
    dma_pending_cycles += charged - run.charged;
    run.charged = charged;
    run.wait_mode = h.mode;
    run.released = false;
    run.deadline = charged + kPausedRunGrace;
    push_paused(run);
    return;
  }
  finish_run(run);
}

int GbaIo::paused_index(unsigned n) const {
  for (int i = 0; i < dma_paused_depth; ++i)
    if (dma_paused[i].channel == n) return i;
  return -1;
}

void GbaIo::push_paused(const DmaRun& run) {
  // Kept in priority order: a channel outranked by one on the stack goes
  // below it. A channel has at most one run, so four entries suffice; a
  // fifth would end at once.
  if (dma_paused_depth >= 4) {
    DmaRun rest = run;
    move_units(rest, rest.count);
    finish_run(rest);
    return;
  }
  int at = dma_paused_depth;
  while (at > 0 && dma_paused[at - 1].channel < run.channel) {
    dma_paused[at] = dma_paused[at - 1];
    --at;
  }
  dma_paused[at] = run;
  dma_paused_depth = static_cast<uint8_t>(dma_paused_depth + 1);
}

void GbaIo::release_paused(uint8_t wait_mode) {
  for (int i = 0; i < dma_paused_depth; ++i)
    if (dma_paused[i].wait_mode == wait_mode) dma_paused[i].released = true;
}

uint32_t GbaIo::queued_run_lag() const {
  // A run starting or going on now follows the runs charged but not yet run
  // by the clock; without a clock nothing interrupts it.
  return clocked ? dma_pending_cycles : kNoPreemption;
}

void GbaIo::resume_released() {
  while (dma_paused_depth != 0 && dma_paused[dma_paused_depth - 1].released) {
    dma_paused_depth = static_cast<uint8_t>(dma_paused_depth - 1);
    const DmaRun run = dma_paused[dma_paused_depth];
    continue_run(run, queued_run_lag(), dma_pending_cycles);
  }
}

void GbaIo::finish_paused_through(unsigned n) {
  while (paused_index(n) >= 0) {
    dma_paused_depth = static_cast<uint8_t>(dma_paused_depth - 1);
    DmaRun run = dma_paused[dma_paused_depth];
    move_units(run, run.count);
    finish_run(run);
  }
}

void GbaIo::start_or_queue(const DmaRun& run, uint32_t ppu_lag, uint32_t timer_lag) {
  finish_paused_through(run.channel);
  if (dma_paused_depth != 0 && dma_paused[dma_paused_depth - 1].channel < run.channel) {
    // A paused channel outranks this one: it goes first.
    DmaRun waiting = run;
    waiting.released = true;
    waiting.deadline = kPausedRunGrace;
    push_paused(waiting);
    return;
  }
  continue_run(run, ppu_lag, timer_lag);
}

void GbaIo::run_immediate(int channel, uint32_t ppu_lag) {
  if (!bus || channel < 0 || channel > 3) return;
  const auto n = static_cast<unsigned>(channel);
  // A run whose destination is a DMA control register can start another run
  // from inside its own write. Past a small depth the start waits for the
  // next timer step instead of growing the host stack.
  if (dma_nesting >= kMaxDmaNesting) {
    dma_deferred = static_cast<uint8_t>(dma_deferred | (1u << n));
    return;
  }
  const uint32_t base = 0x0B0 + 12 * n;
  const uint32_t sad = stored16(base) | (uint32_t{stored16(base + 2)} << 16);
  const uint32_t dad = stored16(base + 4) | (uint32_t{stored16(base + 6)} << 16);
  DmaRun run;
  run.channel = static_cast<uint8_t>(n);
  run.control = stored16(base + 10);
  run.count = dma_unit_count(n);
  run.dst_control = static_cast<uint8_t>((run.control >> 5) & 3);
  run.src_control = static_cast<uint8_t>((run.control >> 7) & 3);
  const uint32_t width = (run.control & kWord) ? 4 : 2;
  dma_transfers[n] += 1;
  dma_units[n] += run.count;
  observe_eeprom(bus, n, mask_address(dad) & ~1u, run.count);
  run.source = run.start_source = mask_address(sad) & ~(width - 1);
  run.destination = run.start_destination = mask_address(dad) & ~(width - 1);
  // The timers stand at the run's start.
  start_or_queue(run, ppu_lag, 0);
}

void GbaIo::count_down_paused_dma(uint32_t cycles) {
  for (int i = 0; i < dma_paused_depth; ++i) {
    DmaRun& run = dma_paused[i];
    if (run.deadline > cycles) {
      run.deadline -= cycles;
    } else {
      run.deadline = 0;
      run.released = true;
    }
  }
  resume_released();
}

void GbaIo::run_deferred_dma() {
  const uint8_t pending = dma_deferred;
  dma_deferred = 0;
  for (unsigned n = 0; n < 4; ++n) {
    if (!(pending & (1u << n))) continue;
    // The enclosing runs may have switched the channel off again as they
    // completed; a control write since then would have cancelled the start.
    const uint16_t control = stored16(0x0BA + 12 * n);
    if (((control >> 12) & 3) == 0) run_immediate_dma(static_cast<int>(n));
  }
}

void GbaIo::run_timed_channels(int mode) {
  if (!bus) return;
  // A lower-priority run still holds the bus: the channels go when it is free.
  if (wait_out_hold(mode)) return;
  release_paused(static_cast<uint8_t>(mode));
  for (unsigned n = 0; n < 4; ++n) {
    // A run this blank interrupted goes on in its priority slot.
    if (dma_paused_depth != 0) {
      const DmaRun& top = dma_paused[dma_paused_depth - 1];
      if (top.channel == n && top.released) {
        dma_paused_depth = static_cast<uint8_t>(dma_paused_depth - 1);
        continue_run(dma_paused[dma_paused_depth], queued_run_lag(), dma_pending_cycles);
      }
    }
    const uint16_t control = stored16(0x0BA + 12 * n);
    if (!(control & kEnable) || static_cast<int>((control >> 12) & 3) != mode) continue;
    run_timed_channel(n, control, mode);
  }
  resume_released();
}

void GbaIo::run_video_capture(uint16_t line) {
  if (!bus) return;
  const uint16_t control = stored16(0x0DE);
  if ((control & (kEnable | kStartSpecial)) != (kEnable | kStartSpecial)) return;
  // Line 162 ends the capture whatever the repeat bit says.
  if (line == kCaptureEndLine) {
    store16(0x0DE, control & 0x7FFF);
    return;
  }
  if (line >= kCaptureFirstLine && line < kCaptureEndLine) run_timed_channel(3, control, 3);
}

void GbaIo::run_timed_channel(unsigned n, uint16_t control, int mode) {
  DmaRun run;
  run.channel = static_cast<uint8_t>(n);
  run.kind = DmaRun::kTimed;
  run.timing = static_cast<uint8_t>(mode);
  run.control = control;
  run.dst_control = static_cast<uint8_t>((control >> 5) & 3);
  run.src_control = static_cast<uint8_t>((control >> 7) & 3);
  if (run.src_control == 3) run.src_control = 2;  // timed runs keep such a source fixed
  const uint32_t width = (control & kWord) ? 4 : 2;
  run.count = dma_unit_count(n);
  observe_eeprom(bus, n, dma_dst[n], run.count);
  run.source = run.start_source = dma_src[n] & ~(width - 1);
  run.destination = run.start_destination = dma_dst[n] & ~(width - 1);
  // After a hold the first read is in the held run's charge already.
  run.charged = dma_blank_precharge;
  dma_blank_precharge = 0;
  start_or_queue(run, queued_run_lag(), dma_pending_cycles);
}

bool GbaIo::run_sound_fifo_dma(int channel) {
  if (!bus || (channel != 1 && channel != 2)) return false;
  const auto n = static_cast<unsigned>(channel);
  const uint32_t base = 0x0B0 + 12 * n;
  const uint16_t control = stored16(base + 10);
  // The burst is four words whatever the unit size and count say.
  if (!(control & kEnable) || (control & kStartSpecial) != kStartSpecial) return false;
  const uint32_t sad = stored16(base) | (uint32_t{stored16(base + 2)} << 16);
  const uint32_t dad = stored16(base + 4) | (uint32_t{stored16(base + 6)} << 16);
  DmaRun run;
  run.channel = static_cast<uint8_t>(n);
  run.kind = DmaRun::kFifo;
  run.control = static_cast<uint16_t>(control | kWord);
  run.count = 4;
  // One burst of four words into the FIFO; the destination never moves.
  run.dst_control = 2;
  run.src_control = static_cast<uint8_t>((control >> 7) & 3);
  run.source = run.start_source = (dma_src[n] != 0 ? dma_src[n] : mask_address(sad)) & ~3u;
  run.destination = run.start_destination = (dma_dst[n] != 0 ? dma_dst[n] : dad) & ~3u;
  dma_transfers[n] += 1;
  dma_units[n] += 4;
  start_or_queue(run, queued_run_lag(), dma_pending_cycles);
  return true;
}

}  // namespace gba
