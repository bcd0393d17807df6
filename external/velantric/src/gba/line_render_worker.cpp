#include "gba/line_render_worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "gba/scanline_renderer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VASK_SPIN_PAUSE() _mm_pause()
#else
#define VASK_SPIN_PAUSE() ((void)0)
#endif

namespace gba {

static_assert(LineRenderWorker::kRegisterBytes == kRegisterImageBytes);

namespace {

using Clock = std::chrono::steady_clock;

// How long a drain spins for the worker before it sleeps until the worker
// reaches its mark: a few lines' time.
constexpr uint32_t kDrainSpins = 4096;
// A sleeping drain looks again this often in any case.
constexpr auto kDrainRecheck = std::chrono::milliseconds(1);

uint64_t elapsed_ns(Clock::time_point since) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count());
}

}  // namespace

LineRenderWorker::LineRenderWorker(const uint8_t* vram, const uint8_t* oam, const uint8_t* palette)
    : source_vram_(vram), source_oam_(oam), source_palette_(palette) {
  copy_sources();
}

LineRenderWorker::~LineRenderWorker() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_up_.notify_one();
  thread_.join();
}

void LineRenderWorker::copy_sources() {
  std::memcpy(vram_, source_vram_, kVramBytes);
  std::memcpy(oam_, source_oam_, kOamBytes);
  std::memcpy(palette_, source_palette_, kPaletteBytes);
  marks_.memory_replaced();
}

// ---- Emulation thread --------------------------------------------------------

void LineRenderWorker::start() {
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

// Publishes everything so far and wakes the worker if it sleeps. The worker
// sleeps only after announcing it in sleeping_ and looking at head_ once
// more; the producer publishes head_ before it looks at sleeping_. All four
// are sequentially consistent, so one of the two sees the other and a record
// is never left behind a sleeping worker. Everything the producer waits for
// (drains, room in the ring) wakes it this way.
void LineRenderWorker::wake() {
  lines_unwoken_ = 0;
  head_.store(head_local_, std::memory_order_seq_cst);
  if (!started_) {
    if (head_local_ != 0) start();
    return;
  }
  if (!sleeping_.load(std::memory_order_seq_cst)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  wake_up_.notify_one();
}

// A new line wakes a sleeping worker once kWakeLines lines wait for it,
// and more cheaply than wake(): a full barrier on every line would cost
// more than the rare batch that waits (when the worker's look crossed the
// publication) until the next line, latch or drain wakes it.
void LineRenderWorker::nudge() {
  if (!started_) {
    start();
    return;
  }
  if (!sleeping_.load(std::memory_order_relaxed)) {
    lines_unwoken_ = 0;
    return;
  }
  if (++lines_unwoken_ < kWakeLines) return;
  lines_unwoken_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  wake_up_.notify_one();
}

// Applies and draws everything handed over on this thread when the worker
// sleeps (or was never started): a sleeping worker waits for the lock held
// here before it looks at the ring again, and it changes sleeping_ only
// under that lock, so the ring, the memories and the marks are this
// thread's meanwhile. A drain then never waits for the worker to be woken
// and scheduled, which takes long on a busy host. False when it is awake.
bool LineRenderWorker::apply_here_if_asleep() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_ && !sleeping_.load(std::memory_order_relaxed)) return false;
  apply_all_here();
  return true;
}

// Applies everything handed over on this thread; the caller holds the lock
// and found the worker asleep (or never started).
void LineRenderWorker::apply_all_here() {
  // Published first: the worker never finds its tail past the head.
  head_.store(head_local_, std::memory_order_release);
  uint64_t tail = tail_.load(std::memory_order_relaxed);
  while (tail != head_local_) tail = apply(tail);
  tail_.store(tail, std::memory_order_release);
}

// Waits until the worker has applied the slots before `until`: a short
// spin, then asleep until the worker reaches the mark (it looks at
// drain_mark_ after every record and, under the lock, before it sleeps);
// a worker found asleep meanwhile has them applied here instead.
void LineRenderWorker::await_tail(uint64_t until) {
  for (uint32_t spins = 0; spins < kDrainSpins; ++spins) {
    if (tail_.load(std::memory_order_acquire) >= until) return;
    VASK_SPIN_PAUSE();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  drain_mark_.store(until, std::memory_order_seq_cst);
  while (tail_.load(std::memory_order_seq_cst) < until) {
    if (sleeping_.load(std::memory_order_relaxed)) {
      // Asleep with records left: the lock keeps it so while they are
      // applied here (see apply_here_if_asleep).
      apply_all_here();
      break;
    }
    drained_.wait_for(lock, kDrainRecheck);
  }
  drain_mark_.store(0, std::memory_order_relaxed);
}

// Past half the ring: the worker is woken (it may sleep while the stores of
// a long DMA pile up) and, when the ring has no room at all, awaited.
void LineRenderWorker::make_room(uint32_t count) {
  wake();  // starts the worker too: the ring holds records by now
  if (head_local_ + count - tail_.load(std::memory_order_acquire) > kSlots) {
    await_tail(head_local_ + count - kSlots);
  }
  const uint64_t tail = tail_.load(std::memory_order_acquire);
  // Checked again once the ring is half full, or when it would wrap.
  const uint64_t half = tail + kSlots / 2;
  room_until_ = head_local_ + count <= half ? half : tail + kSlots;
}

// Bytes into the slots from `at` on; the last slot may be filled in part.
void LineRenderWorker::copy_into_ring(uint64_t at, const uint8_t* bytes, uint32_t length) {
  for (uint32_t done = 0; done < length; done += sizeof(Slot), ++at) {
    std::memcpy(&ring_[at & (kSlots - 1)], bytes + done,
                std::min<uint32_t>(sizeof(Slot), length - done));
  }
}

void LineRenderWorker::copy_from_ring(uint64_t at, uint8_t* bytes, uint32_t length) const {
  for (uint32_t done = 0; done < length; done += sizeof(Slot), ++at) {
    std::memcpy(bytes + done, &ring_[at & (kSlots - 1)],
                std::min<uint32_t>(sizeof(Slot), length - done));
  }
}

void LineRenderWorker::stored_block(Memory memory, uint32_t offset, const uint8_t* bytes,
                                    uint32_t length) {
  while (length > 0) {
    const uint32_t piece = std::min(length, kBlockBytes);
    const uint32_t count = 1 + slots_for(piece);
    Slot& header = reserve(count);
    header.kind = kBlockRecord;
    header.memory = memory;
    header.small = 0;
    header.offset = offset;
    header.value = piece;
    copy_into_ring(head_local_ - count + 1, bytes, piece);
    offset += piece;
    bytes += piece;
    length -= piece;
  }
  // Published with the next line, as a store is.
}

void LineRenderWorker::submit_line(uint8_t* frame, uint32_t line, uint16_t dispcnt,
                                   const uint8_t* registers, const uint8_t* oam_copy,
                                   bool as_last_line) {
  // Most lines of a frame see the registers the line before them saw.
  const bool same_registers =
      sent_registers_valid_ && (as_last_line || same_register_image(registers, sent_registers_));
  if (!same_registers) {
    std::memcpy(sent_registers_, registers, kRegisterBytes);
    sent_registers_valid_ = true;
  }
  const uint32_t register_slots = same_registers ? 0 : kRegisterSlots;
  const uint32_t count = 1 + register_slots + (oam_copy != nullptr ? kOamSlots : 0);
  Slot& header = reserve(count);
  const uint64_t at = head_local_ - count;
  header.kind = kLineRecord;
  header.memory = static_cast<uint8_t>((oam_copy != nullptr ? kLineOwnOam : 0) |
                                       (same_registers ? 0 : kLineRegisters));
  header.small = dispcnt;
  header.offset = line;
  header.value = reinterpret_cast<uintptr_t>(frame);
  if (!same_registers) copy_into_ring(at + 1, registers, kRegisterBytes);
  if (oam_copy != nullptr) copy_into_ring(at + 1 + register_slots, oam_copy, kOamBytes);
  head_.store(head_local_, std::memory_order_release);
  nudge();
}

void LineRenderWorker::drain() {
  drain_to(head_local_);
}

void LineRenderWorker::drain_latched() {
  drain_to(latch_mark_);
}

void LineRenderWorker::drain_to(uint64_t mark) {
  if (tail_.load(std::memory_order_acquire) >= mark) return;
  if (apply_here_if_asleep()) return;
  wake();  // publishes every store handed over, those before the mark among them
  await_tail(mark);
}

void LineRenderWorker::memory_replaced() {
  drain();
  copy_sources();
}

// ---- Worker thread -----------------------------------------------------------

void LineRenderWorker::run() {
  uint64_t tail = tail_.load(std::memory_order_relaxed);
  while (!stopping_.load(std::memory_order_relaxed)) {
    const uint64_t head = head_.load(std::memory_order_acquire);
    if (head == tail) {
      idle();
      tail = tail_.load(std::memory_order_relaxed);  // moved on by a drain while asleep
      continue;
    }
    while (tail != head) {
      tail = apply(tail);
      tail_.store(tail, std::memory_order_release);
      answer_drain(tail);
    }
  }
}

// Wakes a drain asleep for a mark the worker has reached.
void LineRenderWorker::answer_drain(uint64_t tail) {
  const uint64_t mark = drain_mark_.load(std::memory_order_relaxed);
  if (mark == 0 || tail < mark) return;
  std::lock_guard<std::mutex> lock(mutex_);
  drained_.notify_one();
}

// Sleeps until records come (or the worker stops). A drain asleep for a
// mark already reached is answered under the lock first, where it cannot
// be missed.
void LineRenderWorker::idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t mark = drain_mark_.load(std::memory_order_relaxed);
  if (mark != 0 && tail_.load(std::memory_order_relaxed) >= mark) drained_.notify_one();
  sleeping_.store(true, std::memory_order_seq_cst);
  wake_up_.wait(lock, [&] {
    return head_.load(std::memory_order_seq_cst) != tail_.load(std::memory_order_relaxed) ||
           stopping_.load();
  });
  sleeping_.store(false, std::memory_order_relaxed);
}

// The worker's copy of one of the memories and the mask of its offsets;
// written OAM and palette RAM lose their marks.
uint8_t* LineRenderWorker::written_memory(uint8_t memory, uint32_t* mask) {
  switch (memory) {
    case kVram: *mask = 0x1FFFF; return vram_;
    case kOam: *mask = kOamBytes - 1, marks_.oam_written(); return oam_;
    default: *mask = kPaletteBytes - 1, marks_.palette_written(); return palette_;
  }
}

// Applies the record at `tail`; returns where the next one starts.
uint64_t LineRenderWorker::apply(uint64_t tail) {
  const Slot& slot = ring_[tail & (kSlots - 1)];
  if (slot.kind == kStoreRecord) {
    uint32_t mask = 0;
    uint8_t* memory = written_memory(slot.memory, &mask);
    for (uint32_t i = 0; i < slot.small; ++i) {
      memory[(slot.offset + i) & mask] = static_cast<uint8_t>(slot.value >> (8 * i));
    }
    return tail + 1;
  }
  if (slot.kind == kBlockRecord) {
    uint32_t mask = 0;
    uint8_t* memory = written_memory(slot.memory, &mask);
    const auto length = static_cast<uint32_t>(slot.value);
    copy_from_ring(tail + 1, memory + slot.offset, length);
    return tail + 1 + slots_for(length);
  }

  const bool own_oam = (slot.memory & kLineOwnOam) != 0;
  const uint32_t register_slots = (slot.memory & kLineRegisters) != 0 ? kRegisterSlots : 0;
  if (register_slots != 0) copy_from_ring(tail + 1, line_registers_, kRegisterBytes);
  alignas(16) uint8_t oam_copy[kOamBytes];
  if (own_oam) copy_from_ring(tail + 1 + register_slots, oam_copy, kOamBytes);
  std::atomic<uint64_t>* sink = time_sink_.load(std::memory_order_relaxed);
  const Clock::time_point since = sink != nullptr ? Clock::now() : Clock::time_point{};
  render_scanline_internal(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(slot.value)),
                           slot.offset, slot.small, line_registers_, vram_,
                           own_oam ? oam_copy : oam_, palette_, &marks_);
  if (sink != nullptr) sink->fetch_add(elapsed_ns(since), std::memory_order_relaxed);
  return tail + 1 + register_slots + (own_oam ? kOamSlots : 0);
}

}  // namespace gba
