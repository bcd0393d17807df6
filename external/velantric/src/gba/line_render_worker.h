// Draws a picture unit's lines on a thread of their own while the emulation
// runs on. The picture unit hands every line it would draw to the worker
// instead (the line's DISPCNT and register image as the unit prepared them,
// and the target row); the bus hands it every store into VRAM, OAM and
// palette RAM as the bytes ended up there. Both travel, in order, through
// one single-producer single-consumer ring, so the worker applies the stores
// to copies of its own and draws each line from memories exactly as they
// stood when the line was handed over: the bus arrays change under it while
// the game runs on and are never read by it.
//
// A line whose register image is the one the line before it brought sends
// none (the worker keeps the last), and a DMA into one of the memories comes
// as one block of bytes instead of a store per unit.
//
// Everything but the worker's own loop runs on the emulation thread: the
// stores, the lines, the drains and the block replacements. Whoever reads or
// writes the rows the worker draws into drains it first (the picture unit
// does so for all of its own entry points); a reader of the latched picture
// only waits for the lines up to the latch (drain_latched), so the latch
// itself never waits and the worker may lag behind by more than a frame.
// The thread is started at the first line and joined by the destructor. A
// worker with nothing left to do sleeps at once; the emulation thread wakes
// it once kWakeLines lines wait for it (and at every latch), so it draws
// lines in batches and costs no CPU time between them, and a wake is rare
// next to the lines. A drain that finds it asleep draws the rest itself
// rather than wait for it to be scheduled; one that finds it drawing spins
// a little and then sleeps until the worker reaches its mark.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gba/picture_memory_marks.h"

namespace gba {

class LineRenderWorker {
 public:
  enum Memory : uint8_t { kVram = 0, kOam = 1, kPalette = 2 };

  static constexpr uint32_t kVramBytes = 0x18000;
  static constexpr uint32_t kOamBytes = 0x400;
  static constexpr uint32_t kPaletteBytes = 0x400;
  static constexpr uint32_t kRegisterBytes = 0x60;

  // `vram`, `oam` and `palette` are the console memories the lines are drawn
  // from (the bus arrays); they are copied now and whenever they are
  // replaced in one piece, on the emulation thread.
  LineRenderWorker(const uint8_t* vram, const uint8_t* oam, const uint8_t* palette);
  ~LineRenderWorker();
  LineRenderWorker(const LineRenderWorker&) = delete;
  LineRenderWorker& operator=(const LineRenderWorker&) = delete;

  // A store of `width` bytes at `offset` into one of the memories; `value`
  // holds the bytes as they now stand there, low byte first (palette and OAM
  // offsets wrap inside the memory as the bus's do).
  void stored(Memory memory, uint32_t offset, uint32_t width, uint32_t value) {
    Slot& slot = reserve(1);
    slot.kind = kStoreRecord;
    slot.memory = memory;
    slot.small = static_cast<uint16_t>(width);
    slot.offset = offset;
    slot.value = value;
    // Published with the next line: no line before it needs the store.
  }

  // `length` bytes stored at `offset` into one of the memories, which now
  // holds them at `bytes` (the bus array itself); the range lies inside the
  // memory. Copied now, in pieces of at most kBlockBytes.
  void stored_block(Memory memory, uint32_t offset, const uint8_t* bytes, uint32_t length);

  // Whether lines drawn from these memories can be drawn here.
  bool draws_from(const uint8_t* vram, const uint8_t* oam, const uint8_t* palette) const {
    return vram == source_vram_ && oam == source_oam_ && palette == source_palette_;
  }

  // Draws `line` (0..159) into the 240-pixel row at frame + line * 720, with
  // `registers` (kRegisterBytes) and, when not null, `oam_copy` (kOamBytes)
  // in place of the worker's OAM. Both are copied now. `as_last_line` says
  // the registers are the ones of the line handed over before, known to the
  // caller without comparing them.
  void submit_line(uint8_t* frame, uint32_t line, uint16_t dispcnt, const uint8_t* registers,
                   const uint8_t* oam_copy, bool as_last_line = false);

  // Returns once everything handed over so far is applied and drawn.
  void drain();
  // The picture unit latched a frame: every line handed over so far belongs
  // to it, and a sleeping worker is woken to draw them. The worker is not
  // waited for; drain_latched() does that.
  void mark_latch() {
    latch_mark_ = head_local_;
    wake();
  }
  // Returns once everything handed over before the last mark_latch() is
  // applied and drawn; the lines after it may still be drawing.
  void drain_latched();
  // The memories were written behind the bus's back: drains, then copies
  // them again.
  void memory_replaced();

  // When not null, the worker adds the nanoseconds it spends drawing each
  // line there.
  void set_time_sink(std::atomic<uint64_t>* sink) { time_sink_.store(sink); }

  // Records in the ring; the producer waits when it is full.
  static constexpr uint32_t kSlots = 1u << 15;
  // The largest piece of a block record.
  static constexpr uint32_t kBlockBytes = 0x1000;
  // Lines handed over to a sleeping worker before it is woken.
  static constexpr uint32_t kWakeLines = 32;

 private:
  enum Kind : uint8_t { kStoreRecord = 0, kLineRecord = 1, kBlockRecord = 2 };
  // What a line header's `memory` holds.
  static constexpr uint8_t kLineOwnOam = 1;
  static constexpr uint8_t kLineRegisters = 2;
  // One ring entry. A store is one slot; a block is a header slot and its
  // bytes in the slots after it; a line is a header slot, the register image
  // (unless it is the last line's) in the slots after it and, when the line
  // brings its own OAM, that in the slots after those.
  struct Slot {
    uint8_t kind;
    uint8_t memory;   // a store's or block's memory; a line's kLine* flags
    uint16_t small;   // a store's width; a line's DISPCNT
    uint32_t offset;  // a store's or block's offset; a line's number
    uint64_t value;   // a store's bytes; a block's length; a line's frame
  };
  static_assert(sizeof(Slot) == 16);
  static constexpr uint32_t kRegisterSlots = kRegisterBytes / sizeof(Slot);
  static constexpr uint32_t kOamSlots = kOamBytes / sizeof(Slot);
  static constexpr uint32_t slots_for(uint32_t bytes) {
    return (bytes + sizeof(Slot) - 1) / sizeof(Slot);
  }

  // Room for `count` more slots; returns the first. The slots are the
  // caller's until it publishes head_.
  Slot& reserve(uint32_t count) {
    if (head_local_ + count > room_until_) make_room(count);
    Slot& first = ring_[head_local_ & (kSlots - 1)];
    head_local_ += count;
    return first;
  }
  void make_room(uint32_t count);
  void copy_into_ring(uint64_t at, const uint8_t* bytes, uint32_t length);
  void copy_from_ring(uint64_t at, uint8_t* bytes, uint32_t length) const;
  void start();
  void wake();
  void nudge();
  bool apply_here_if_asleep();
  void apply_all_here();
  void await_tail(uint64_t until);
  void copy_sources();

  // The worker thread (apply also on the emulation thread, see
  // apply_here_if_asleep).
  // Returns once every record before `mark` (at most head_local_) is
  // applied and drawn.
  void drain_to(uint64_t mark);
  void run();
  void idle();
  void answer_drain(uint64_t tail);
  uint64_t apply(uint64_t tail);
  uint8_t* written_memory(uint8_t memory, uint32_t* mask);

  const uint8_t* source_vram_;
  const uint8_t* source_oam_;
  const uint8_t* source_palette_;
  // Emulation thread only.
  uint64_t head_local_ = 0;
  uint64_t room_until_ = kSlots / 2;
  // head_local_ at the last mark_latch().
  uint64_t latch_mark_ = 0;
  // Lines handed over since the worker was last woken or found awake.
  uint32_t lines_unwoken_ = 0;
  bool started_ = false;
  // The register image of the last line handed over, and whether there was one.
  bool sent_registers_valid_ = false;
  uint8_t sent_registers_[kRegisterBytes] = {};

  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
  alignas(64) std::atomic<bool> sleeping_{false};
  // The mark a drain sleeps for (0: none); the worker wakes it there.
  std::atomic<uint64_t> drain_mark_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<std::atomic<uint64_t>*> time_sink_{nullptr};
  std::mutex mutex_;
  std::condition_variable wake_up_;
  std::condition_variable drained_;
  std::thread thread_;

  // The worker's own memories and their change marks, for its renderer.
  alignas(64) uint8_t vram_[kVramBytes];
  uint8_t oam_[kOamBytes];
  uint8_t palette_[kPaletteBytes];
  PictureMemoryMarks marks_{oam_, palette_, nullptr, nullptr};
  // The register image of the last line applied.
  uint8_t line_registers_[kRegisterBytes] = {};
  Slot ring_[kSlots];
};

}  // namespace gba
