// The console's I/O register file: 1 KiB of registers at 0x04000000 with the
// interrupt request/enable registers, the keypad, the halt register, the
// serial port and its hand-off to a plugged-in link device, the hand-off of
// sound registers to the sound unit and of LCD status to the picture unit,
// and the register side of the four timers and four DMA channels.
#pragma once

#include <cstdint>
#include <cstring>

#include "armv4t/bus.h"
#include "gba/dma.h"
#include "gba/gba_audio.h"
#include "gba/gba_ppu.h"
#include "gba/serial_device.h"
#include "gba/snapshot.h"

namespace gba {

// Set while a 32-bit write is carried out as two 16-bit writes, so that the
// halves are not captured a second time.
extern bool g_mmio_split;

class GbaIo {
 public:
  static constexpr uint32_t kSize = 0x400;
  static constexpr uint32_t kSnapshotBytes = 1169;

  GbaSerialDevice* serial = nullptr;
  GbaPpu* ppu = nullptr;
  armv4t::Bus* bus = nullptr;
  GbaAudio* audio = nullptr;
  uint8_t regs[kSize] = {};
  uint8_t halted = 0;
  uint16_t key_physical = 0x03FF;
  uint16_t key_synthesized = 0x03FF;
  uint64_t io_unhandled = 0;
  uint64_t dma_transfers[4] = {};
  uint64_t dma_units[4] = {};
  uint16_t timer_reload[4] = {};
  uint16_t timer_counter[4] = {};
  uint16_t timer_control[4] = {};
  uint32_t timer_accum[4] = {};
  // The divider the prescalers share: CPU cycles counted since power-on
  // (only the low 10 bits matter). It runs whether or not a timer does, so a
  // timer started with a prescaler of 64, 256 or 1024 ticks on the
  // divider's phase, not a whole prescaler period after its start.
  uint32_t prescaler_clock = 0;
  uint32_t dma_src[4] = {};
  uint32_t dma_dst[4] = {};
  bool sio_active = false;
  uint32_t sio_remaining = 0;
  uint32_t dma_pending_cycles = 0;
  // Immediate DMA runs in progress on the host stack, and the channels whose
  // start came in deeper than kMaxDmaNesting (run at the next timer step).
  // Neither is part of the snapshot.
  int dma_nesting = 0;
  uint8_t dma_deferred = 0;
  // The runs a channel of higher priority has paused (an HBlank, a VBlank or
  // a sound FIFO's request fell inside them) and the runs that fell due
  // while a higher-priority one was paused, highest priority (lowest
  // channel) last: `dma_paused[dma_paused_depth - 1]` goes on first. Each
  // notes what it waits for (a blank's start timing, or kFifoWait) and the
  // cycles charged for its units so far; it is released when that comes
  // (or, should it not, once `deadline` cycles have passed) and goes on
  // when it is on top. Not part of the snapshot.
  struct DmaRun {
    static constexpr uint8_t kNone = 4;
    static constexpr uint8_t kFifoWait = 3;
    enum Kind : uint8_t { kImmediate, kTimed, kFifo };
    uint8_t channel = kNone;
    uint8_t wait_mode = 0;
    Kind kind = kImmediate;
    uint8_t timing = 0;  // a timed run's start timing (1, 2 or 3)
    uint8_t src_control = 0, dst_control = 0;
    bool released = false;
    uint16_t control = 0;
    uint32_t count = 0;
    uint32_t next = 0;  // the next unit to move
    uint32_t source = 0, destination = 0;
    uint32_t start_source = 0, start_destination = 0;
    uint32_t charged = 0;
    uint32_t deadline = 0;
  };
  DmaRun dma_paused[4];
  uint8_t dma_paused_depth = 0;
  bool dma_run_paused() const { return dma_paused_depth != 0; }
  // A blank that falls while a lower-priority run still holds the bus: its
  // start timing (0: none), the cycles from the blank until the channels it
  // starts have made their first read (the lower run first ends the unit
  // under way, or, in its last unit, the whole run), the cycles of that read
  // the lower run's charge already covers, and, once the blank has come,
  // the cycles left until those channels run. Not part of the snapshot.
  uint8_t dma_held_blank = 0;
  uint32_t dma_blank_hold = 0;
  uint32_t dma_blank_precharge = 0;
  uint32_t dma_blank_countdown = 0;

  // Set by the runtime while its cycle clock drives this register file. Timer
  // control writes and immediate DMA starts then take effect with the
  // console's latency (see timers.cpp and dma.cpp); a register file without a
  // clock has no time to delay them in and applies them inside the write.
  bool clocked = false;
  // Timer control writes still on their way: the value and the cycles until
  // it takes effect (0: none), and the cycles a just-started timer lets pass
  // before its first count. None of these is part of the snapshot.
  uint16_t timer_pending_control[4] = {};
  uint8_t timer_pending_cycles[4] = {};
  uint8_t timer_start_skip[4] = {};
  // What cycles_until_next_timer_event last answered from the timers alone,
  // less the cycles counted since (0: work it out afresh). Valid only while
  // no control write and no DMA start or deferred or paused run is on its
  // way; a control taking effect and a state load clear it. Not part of the
  // snapshot.
  mutable uint32_t timer_event_cache = 0;
  // Set by the runtime's device loop as it ends: the cycles from where the
  // devices stand to their next event (0: unknown). Only that loop moves the
  // devices, so the plan holds until something else changes what comes next:
  // every register write, a state load and a plugged link clear it, and it
  // is not used while anything is on its way (see nothing_on_its_way) or a
  // link is plugged in. Not part of the snapshot.
  uint32_t next_event_plan = 0;
  // Off: neither the timer distance nor the device loop's plan is kept, and
  // every query works the next event out afresh (tests compare machines run
  // so with ones that keep them).
  bool next_event_caching = true;
  // Immediate DMA starts waiting out their delay: channels enabled by the
  // instruction still executing (their delay counts from its end) and the
  // cycles left before each waiting channel runs (0: none waiting).
  uint8_t dma_armed = 0;
  uint32_t dma_start_countdown[4] = {};
  // The last value each channel read: a channel reading where DMA cannot
  // (the BIOS and the unused space below work RAM) moves this value again.
  // Not part of the snapshot.
  uint32_t dma_latch[4] = {};
  // While a DMA run moves its units: the cycles from the run's start to the
  // end of the unit being written, so that a register can tell when in the
  // run a unit lands.
  bool dma_clock_running = false;
  uint32_t dma_clock = 0;

  static constexpr int kMaxDmaNesting = 4;
  // The ppu_lag of run_immediate for a run no blank can interrupt, and the
  // cycles past its charged units a paused run waits at most.
  static constexpr uint32_t kNoPreemption = 0xFFFFFFFFu;
  static constexpr uint32_t kPausedRunGrace = 1232;
  static constexpr uint8_t kFifoWait = DmaRun::kFifoWait;
  // Cycles from the end of the instruction that enables an immediate DMA to
  // the channel's first bus access, and from a timer control write to its
  // effect (a start also lets one more cycle pass before the first count).
  static constexpr uint32_t kDmaStartDelay = 2;
  // The lines on which DMA 3's video capture runs: from VCOUNT 2 up to (not
  // including) VCOUNT 162, where it stops.
  static constexpr uint16_t kCaptureFirstLine = 2;
  static constexpr uint16_t kCaptureEndLine = 162;
  static constexpr uint8_t kTimerWriteDelay = 1;
  static constexpr uint8_t kTimerStartSkip = 1;
  static constexpr uint32_t kPrescale[4] = {1, 64, 256, 1024};
  static constexpr unsigned kPrescaleShift[4] = {0, 6, 8, 10};

  GbaIo();
  ~GbaIo();
  GbaIo(const GbaIo&) = delete;
  GbaIo& operator=(const GbaIo&) = delete;

  uint8_t read8(uint32_t offset);
  uint16_t read16(uint32_t offset);
  uint32_t read32(uint32_t offset);
  void write8(uint32_t offset, uint8_t value);
  void write16(uint32_t offset, uint16_t value);
  void write32(uint32_t offset, uint32_t value);

  void request_irq(uint16_t bits);
  uint16_t ie() const { return stored16(0x200); }
  uint16_t if_reg() const { return stored16(0x202); }
  bool ime() const { return (regs[0x208] & 1) != 0; }
  uint16_t dispstat() const { return stored16(0x004); }

  void set_keyinput(uint16_t keys);
  void set_synthesized_keyinput(uint16_t keys);

  // Counts an access the register file does not handle (and reports it when
  // VELANTRIC_VERBOSE_IO_WARNINGS asks for it).
  void warn_unhandled(uint32_t offset, uint32_t value, bool is_write, uint8_t width);

  // Digest of the register image, halt flag, timers and DMA addresses, and
  // the same state as one text line (returns the length stored in `buf`).
  uint64_t cosim_hash() const;
  int cosim_dump(char* buf, int size) const;

  void serialize(velantric::debug::SnapshotWriter& w) const;
  // Restores the register file; false (reader failed) on a short section.
  bool deserialize(velantric::debug::SnapshotReader& r);

  // Timers and serial timing. Most device steps end before the cached next
  // timer event with nothing on its way: then the running timers only count,
  // inline.
  void tick_timers(unsigned cycles) {
    const uint32_t cached = timer_event_cache;
    if (cached > cycles && nothing_on_its_way()) {
      count_without_overflow(cycles);
      prescaler_clock += cycles;
      if (cached != kNoTimerEvent) timer_event_cache = cached - cycles;
      return;
    }
    tick_timers_through(cycles);
  }
  // tick_timers in full: control writes landing, DMA starts, overflows.
  void tick_timers_through(unsigned cycles);
  // The cycles until the next timer event (a timer counting by itself
  // overflows, a control write lands, a DMA start falls due; kNoTimerEvent
  // when none will by itself). The device loop asks after every event, so
  // the answer is cached while only the timers' own counting moves it (the
  // cached answer is given inline).
  uint32_t cycles_until_next_timer_event() const {
    if (timer_event_cache != 0 && dma_deferred == 0 && !timer_write_or_dma_start_pending())
      return timer_event_cache;
    return work_out_next_timer_event();
  }
  // cycles_until_next_timer_event past its cached answer.
  uint32_t work_out_next_timer_event() const;
  // The same worked out afresh from the timers, without the cache.
  uint32_t timer_event_distance() const;
  // No timer control write, no DMA start and no deferred or paused DMA run
  // on its way: only the timers' own counting moves their next event.
  bool nothing_on_its_way() const {
    return !timer_write_or_dma_start_pending() && dma_deferred == 0 && !dma_run_paused();
  }
  // A timer control write or a DMA start still counting down to its cycle.
  bool timer_write_or_dma_start_pending() const {
    uint32_t writes = 0;
    std::memcpy(&writes, timer_pending_cycles, sizeof writes);
    return (writes | dma_start_countdown[0] | dma_start_countdown[1] | dma_start_countdown[2] |
            dma_start_countdown[3] | dma_blank_countdown) != 0;
  }
  static constexpr uint32_t kNoTimerEvent = 0xFFFFFFFFu;
  // Idle serial ports (nothing plugged in, no transfer running) are the
  // common case and are handled inline.
  void tick_sio(unsigned cycles) {
    if (serial == nullptr && !sio_active) return;
    run_sio(cycles);
  }
  uint32_t cycles_until_next_sio_event() const {
    if (serial) return serial->cycles_until_event();
    if (sio_active) return sio_remaining > 0 ? sio_remaining : 1;
    return 0xFFFFFFFFu;
  }

  // DMA runs.
  void run_immediate_dma(int channel);
  // The beam has reached a blank (`mode` 1: VBlank, 2: HBlank): the paused
  // runs waiting for it go on and the channels started by it run. With no
  // run paused and no enabled channel of that start timing (the common case)
  // nothing happens, inline.
  void run_timed_dma(int mode) {
    if (dma_paused_depth == 0 && !timed_channel_enabled(mode)) return;
    run_timed_channels(mode);
  }
  // One burst for the FIFO of channel 1 or 2; false when the channel is not
  // an enabled sound FIFO channel and nothing moved.
  bool run_sound_fifo_dma(int channel);
  // The beam has just begun `line`. DMA 3 with the special start timing
  // (video capture) runs at the start of lines kCaptureFirstLine to
  // kCaptureEndLine - 1 and switches itself off as kCaptureEndLine begins;
  // lines without an enabled capture channel are the common case, inline.
  void start_line_dma(uint16_t line) {
    if ((regs[0x0DF] & 0xB0) != 0xB0) return;  // CNT_H of DMA 3: enable and start timing 3
    run_video_capture(line);
  }
  // Starts the immediate runs that were deferred because they came in too
  // deeply nested; called at the start of every timer step.
  void run_deferred_dma();
  // The instruction that enabled the armed channels ends `cycles_to_end`
  // device cycles from now: their start delay counts from there.
  void start_dma_delays(uint64_t cycles_to_end);
  // Cycles of a run of `count` units; `src_control` (the source address
  // control, 0 = counting up) decides which cartridge reads start a new burst.
  uint32_t dma_transfer_cost(uint32_t source, uint32_t destination, bool word, uint32_t count,
                             unsigned src_control = 0) const;

  // Plugs a link device into the serial port (null unplugs).
  void set_serial_device(GbaSerialDevice* device);

 private:
  uint8_t sound_status(uint8_t stored);
  uint16_t stored16(uint32_t offset) const {
    return static_cast<uint16_t>(regs[offset] | (regs[offset + 1] << 8));
  }
  void store16(uint32_t offset, uint16_t value) {
    regs[offset] = static_cast<uint8_t>(value);
    regs[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  uint16_t dispstat_live() const;
  void capture(uint32_t offset, uint32_t value, uint32_t size);
  void note_affine(uint32_t offset);
  void before_affine_store(uint32_t offset);
  void write_timer_reload(unsigned n, uint16_t value);
  void write_timer_control(unsigned n, uint16_t value);
  // The control taking effect `clock` cycles of the shared divider after
  // power-on.
  void apply_timer_control(unsigned n, uint16_t value, uint32_t clock);
  void count_timer(unsigned n, uint32_t cycles, uint32_t upstream_overflows, uint32_t* overflows);
  uint32_t step_running_timer(unsigned n, uint16_t control, uint32_t cycles, uint32_t upstream);
  void count_running_timers(uint32_t cycles);
  void count_timers_with_writes(uint32_t cycles);
  // The counting of the running timers over a step in which none overflows:
  // the counters of those counting cycles move (a just-started one first
  // lets its uncounted cycle pass), every running timer's counter register
  // is stored.
  void count_without_overflow(uint32_t cycles) {
    for (unsigned n = 0; n < 4; ++n) {
      const uint16_t control = timer_control[n];
      if (!(control & 0x80)) continue;
      if (n > 0 && (control & 0x04)) {
        // Counts up: nothing overflowed before it.
      } else if (timer_start_skip[n] != 0) {
        uint32_t overflows = 0;
        count_timer(n, cycles, 0, &overflows);
      } else {
        const unsigned shift = kPrescaleShift[control & 3];
        const uint64_t acc = uint64_t{timer_accum[n]} + cycles;
        timer_accum[n] = static_cast<uint32_t>(acc & ((uint64_t{1} << shift) - 1));
        timer_counter[n] = static_cast<uint16_t>(timer_counter[n] + (acc >> shift));
      }
      store16(0x100 + 4 * n, timer_counter[n]);
    }
  }
  void run_started_dma(uint32_t cycles);
  // One immediate run of `channel`. Started `ppu_lag` cycles ahead of the
  // picture unit's beam, it lets an HBlank or VBlank channel of higher
  // priority interrupt it (kNoPreemption: nothing does).
  void run_immediate(int channel, uint32_t ppu_lag);
  // What comes for the bus while a run's units move.
  struct Handover {
    uint32_t units = 0;  // the units that move before the bus changes hands
    uint8_t mode = 0;    // what the run then waits for (0: it ends first)
    uint8_t blank = 0;   // the start timing of a blank that comes meanwhile (0: none)
    uint64_t at = 0;     // cycles from the units' start to that blank
    uint32_t read = 0;   // cycles of the first read of the blank's channel
  };
  // How many of a run's `count` units (the first taking `first` cycles, the
  // others `next`) move before a higher-priority blank or sound FIFO channel
  // takes the bus, and what the run then waits for (the blank's start
  // timing, or kFifoWait); all of them when nothing comes. A blank's
  // channel asks for the bus as its first read would begin: the units begun
  // by then move, and the last unit, once its start has come, takes the
  // whole run with it. The beam stands `ppu_lag` cycles before the first
  // unit, the timers `timer_lag`.
  Handover preempting_request(unsigned n, uint32_t first, uint32_t next, uint32_t count,
                              uint32_t ppu_lag, uint32_t timer_lag) const;
  // Cycles of the first read of the highest-priority channel above n that
  // blank `mode` starts.
  uint32_t blank_first_read(unsigned n, uint8_t mode) const;
  // The bus stays with the run that saw `h` until `bus_free` cycles from
  // its units' start: the blank's channels wait for it (see dma_held_blank).
  void hold_blank(const Handover& h, uint64_t bus_free);
  // The held blank has come: true when its channels wait out the hold.
  bool wait_out_hold(int mode);
  void run_held_blank(uint32_t cycles);
  // Cycles until the FIFO of a sound channel outranking channel n asks for
  // a burst (UINT64_MAX: none will by itself).
  uint64_t cycles_until_fifo_request(unsigned n) const;
  // Cycles until timer n overflows by its own counting; UINT64_MAX when it
  // is stopped, counts up from its neighbour or has a control write on its
  // way.
  uint64_t cycles_until_overflow(unsigned n) const;
  void move_units(DmaRun& run, uint32_t stop);
  // Some channel is enabled with start timing `mode` (CNT_H bit 15 and bits
  // 12-13, the high byte of each channel's control halfword).
  bool timed_channel_enabled(int mode) const {
    const uint8_t want = static_cast<uint8_t>(0x80 | (mode << 4));
    return (regs[0x0BB] & 0xB0) == want || (regs[0x0C7] & 0xB0) == want ||
           (regs[0x0D3] & 0xB0) == want || (regs[0x0DF] & 0xB0) == want;
  }
  void run_timed_channels(int mode);
  // One blank-timed or video-capture run of channel n with its control word.
  void run_timed_channel(unsigned n, uint16_t control, int mode);
  void run_video_capture(uint16_t line);
  // Moves a run's units from `run.next` on until a higher-priority channel
  // falls due (the run then waits on the paused stack) or the run ends.
  // The picture unit's beam stands `ppu_lag` cycles before the units start,
  // the timers `timer_lag` cycles.
  void continue_run(DmaRun run, uint32_t ppu_lag, uint32_t timer_lag);
  // Starts a run now, or, while a channel of higher priority is paused,
  // puts it on the stack below that channel. The lags are continue_run's.
  void start_or_queue(const DmaRun& run, uint32_t ppu_lag, uint32_t timer_lag);
  // The beam's lag for a run that starts or goes on inside an event: the
  // DMA cycles charged but not yet run (kNoPreemption without a clock).
  uint32_t queued_run_lag() const;
  void finish_run(const DmaRun& run);
  // Index of channel n's run on the paused stack, or -1.
  int paused_index(unsigned n) const;
  void push_paused(const DmaRun& run);
  void release_paused(uint8_t wait_mode);
  // Goes on with the released runs on top of the stack, highest first.
  void resume_released();
  // Ends at once the paused runs down to channel n's (a control write to n).
  void finish_paused_through(unsigned n);
  void count_down_paused_dma(uint32_t cycles);
  void write_dma_control(unsigned n, uint16_t value);
  void write_siocnt(uint16_t value);
  void run_sio(unsigned cycles);
  void timer_overflow_sound(unsigned n);
  uint32_t dma_unit_count(unsigned n) const;
  uint32_t dma_read(unsigned n, uint32_t source, uint32_t destination, bool word);
};

}  // namespace gba
