#include "gba/gba_io.h"

#include <stdexcept>

namespace gba {

bool g_mmio_split = false;

namespace {

constexpr uint32_t kSioCycles[4] = {512, 64, 2048, 256};
// An internally clocked transfer's shift clock starts this many cycles after
// the write that sets the start bit: the bit reads set 517 cycles after the
// write of an 8-bit transfer at 256 KHz and clear one cycle later.
constexpr uint32_t kSioStartCycles = 6;

// Offsets the serial device owns while plugged in: SIODATA32/SIOMULTI0-3,
// SIOCNT, SIODATA8/SIOMLT_SEND and RCNT.
constexpr bool in_serial_range(uint32_t offset) {
  return (offset >= 0x120 && offset <= 0x12B) || offset == 0x134 || offset == 0x135;
}

constexpr bool in_sound_range(uint32_t offset) {
  return offset >= 0x060 && offset <= 0x0AF;
}

constexpr bool is_timer_reload(uint32_t offset) {
  return offset >= 0x100 && offset <= 0x10C && (offset & 3) == 0;
}
constexpr bool is_timer_control(uint32_t offset) {
  return offset >= 0x102 && offset <= 0x10E && (offset & 3) == 2;
}

// DMA control halfwords: 0x0BA, 0x0C6, 0x0D2, 0x0DE.
constexpr int dma_control_channel(uint32_t offset) {
  if (offset < 0x0BA || offset > 0x0DE || (offset - 0x0BA) % 12 != 0) return -1;
  return static_cast<int>((offset - 0x0BA) / 12);
}

}  // namespace

GbaIo::GbaIo() {
  store16(0x130, 0x03FF);  // KEYINPUT: no key pressed
  store16(0x088, 0x0200);  // SOUNDBIAS
}

GbaIo::~GbaIo() {
  set_serial_device(nullptr);
}

// ---- Reads -----------------------------------------------------------------

uint16_t GbaIo::dispstat_live() const {
  uint16_t status = 0;
  if (ppu->line >= 160 && ppu->line <= 227) status |= 1;
  if (ppu->dot >= 252) status |= 2;
  if (ppu->vcount == regs[0x005]) status |= 4;
  return status;
}

// SOUNDCNT_X: the master enable as written, the four channel-on flags live.
uint8_t GbaIo::sound_status(uint8_t stored) {
  const uint8_t flags = audio ? audio->channel_status() : 0;
  return static_cast<uint8_t>((stored & 0x80) | (flags & 0x0F));
}

uint8_t GbaIo::read8(uint32_t offset) {
  if (serial && in_serial_range(offset)) {
    const uint16_t v = serial->read16(offset & ~1u);
    return static_cast<uint8_t>((offset & 1) ? (v >> 8) : v);
  }
  if (offset >= kSize) {
    warn_unhandled(offset, 0, false, 1);
    return 0;
  }
  if (offset == 0x004 && ppu) return static_cast<uint8_t>((regs[0x004] & 0xF8) | dispstat_live());
  if (offset == 0x006 && ppu) return static_cast<uint8_t>(ppu->vcount);
  if (offset == 0x300) return regs[0x300] & 1;
  if (offset == 0x084) return sound_status(regs[0x084]);
  return regs[offset];
}

uint16_t GbaIo::read16(uint32_t offset) {
  if (serial && in_serial_range(offset)) return serial->read16(offset);
  if (offset >= kSize - 1) {
    warn_unhandled(offset, 0, false, 2);
    return 0;
  }
  if (offset == 0x004 && ppu)
    return static_cast<uint16_t>((regs[0x004] & 0xF8) | (regs[0x005] << 8) | dispstat_live());
  if (offset == 0x006) return ppu ? ppu->vcount : 0;
  if (is_timer_reload(offset)) return timer_counter[(offset - 0x100) / 4];
  if (offset == 0x084) return static_cast<uint16_t>(sound_status(regs[0x084]) | regs[0x085] << 8);
  return stored16(offset);
}

uint32_t GbaIo::read32(uint32_t offset) {
  if (offset > kSize - 4) {
    warn_unhandled(offset, 0, false, 4);
    return 0;
  }
  const uint32_t lo = read16(offset);
  return lo | (uint32_t{read16(offset + 2)} << 16);
}

// ---- Writes ----------------------------------------------------------------

void GbaIo::note_affine(uint32_t offset) {
  if (!ppu) return;
  if (offset >= 0x028 && offset <= 0x02F) ppu->note_affine_reference_write(2, offset >= 0x02C);
  if (offset >= 0x038 && offset <= 0x03F) ppu->note_affine_reference_write(3, offset >= 0x03C);
}

// A DMA unit landing in a reference-point register later in its run may land
// after the next line has taken its reference points.
void GbaIo::before_affine_store(uint32_t offset) {
  if (!dma_clock_running || !ppu) return;
  if ((offset >= 0x028 && offset <= 0x02F) || (offset >= 0x038 && offset <= 0x03F))
    ppu->hold_line_start_references(regs, dma_clock);
}

void GbaIo::write8(uint32_t offset, uint8_t value) {
  next_event_plan = 0;
  if (serial && in_serial_range(offset)) {
    const unsigned shift = (offset & 1) ? 8 : 0;
    serial->write16(offset & ~1u, static_cast<uint16_t>(value << shift),
                    static_cast<uint16_t>(0xFF << shift));
    return;
  }
  if (offset == 0x410) {  // the BIOS's harmless post-boot write
    capture(offset, value, 1);
    return;
  }
  if (offset >= kSize) {
    warn_unhandled(offset, value, true, 1);
    return;
  }
  capture(offset, value, 1);
  if (audio && in_sound_range(offset)) audio->write_io8(offset, value);
  if (const uint32_t half = offset & ~1u; is_timer_reload(half) || is_timer_control(half)) {
    // A byte store to a timer acts as a halfword store with that byte
    // replaced: it sets part of the reload value, or starts and stops the
    // timer like any control write.
    const unsigned n = (half - 0x100) / 4;
    const unsigned shift = (offset & 1) ? 8 : 0;
    const uint16_t old = is_timer_reload(half) ? timer_reload[n] : stored16(half);
    const auto merged = static_cast<uint16_t>((old & ~(0xFFu << shift)) | (value << shift));
    if (is_timer_reload(half)) {
      write_timer_reload(n, merged);
    } else {
      write_timer_control(n, merged);
    }
    return;
  }
  switch (offset) {
    case 0x130:
    case 0x131:  // KEYINPUT is read-only
      return;
    case 0x202:
    case 0x203:  // IF: writing a one acknowledges the request
      regs[offset] = static_cast<uint8_t>(regs[offset] & ~value);
      return;
    case 0x300:  // POSTFLG
      regs[offset] = value & 1;
      return;
    case 0x301:  // HALTCNT: halt and stop alike halt the CPU
      halted = 1;
      regs[offset] = value;
      return;
    case 0x128:
    case 0x129: {  // SIOCNT: a byte store sets the start bit as a halfword does
      const unsigned shift = (offset & 1) ? 8 : 0;
      const uint16_t kept = static_cast<uint16_t>(stored16(0x128) & ~(0xFFu << shift));
      write_siocnt(static_cast<uint16_t>(kept | (value << shift)));
      return;
    }
    default:
      before_affine_store(offset);
      if (offset < 2 && ppu) {
        const uint16_t old = stored16(0);
        const uint16_t now = offset == 0 ? static_cast<uint16_t>((old & 0xFF00) | value)
                                         : static_cast<uint16_t>((old & 0x00FF) | (value << 8));
        ppu->note_dispcnt_write(old, now);
      }
      regs[offset] = value;
      note_affine(offset);
      return;
  }
}

void GbaIo::write16(uint32_t offset, uint16_t value) {
  next_event_plan = 0;
  if (serial && in_serial_range(offset)) {
    serial->write16(offset, value, 0xFFFF);
    return;
  }
  if (offset >= kSize - 1) {
    warn_unhandled(offset, value, true, 2);
    return;
  }
  if (!g_mmio_split) capture(offset, value, 2);
  if (audio && in_sound_range(offset)) audio->write_io16(offset, value);
  if (is_timer_reload(offset)) {
    write_timer_reload((offset - 0x100) / 4, value);
    return;
  }
  if (is_timer_control(offset)) {
    write_timer_control((offset - 0x102) / 4, value);
    return;
  }
  if (const int channel = dma_control_channel(offset); channel >= 0) {
    write_dma_control(static_cast<unsigned>(channel), value);
    return;
  }
  switch (offset) {
    case 0x004:  // DISPSTAT: bits 0-2 are status, read-only
      store16(offset, static_cast<uint16_t>((value & 0xFFF8) | (regs[0x004] & 7)));
      return;
    case 0x006:  // VCOUNT is read-only
      return;
    case 0x082:  // SOUNDCNT_H: the FIFO reset bits are strobes, not storage
      store16(offset, value & 0x77FF);
      return;
    case 0x128: write_siocnt(value); return;
    case 0x130: return;
    case 0x202: store16(offset, static_cast<uint16_t>(stored16(offset) & ~value)); return;
    default:
      before_affine_store(offset);
      if (offset == 0 && ppu) ppu->note_dispcnt_write(stored16(0), value);
      store16(offset, value);
      note_affine(offset);
      return;
  }
}

void GbaIo::write32(uint32_t offset, uint32_t value) {
  next_event_plan = 0;
  if (offset > kSize - 4) {
    warn_unhandled(offset, value, true, 4);
    return;
  }
  capture(offset, value, 4);
  if (audio && in_sound_range(offset)) {
    audio->write_io32(offset, value);
    if (offset == 0x080) {
      store16(0x080, static_cast<uint16_t>(value));
      store16(0x082, static_cast<uint16_t>((value >> 16) & 0x77FF));
    } else {
      for (uint32_t i = 0; i < 4; ++i) regs[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return;
  }
  const bool was_split = g_mmio_split;
  g_mmio_split = true;
  write16(offset, static_cast<uint16_t>(value));
  write16(offset + 2, static_cast<uint16_t>(value >> 16));
  g_mmio_split = was_split;
}

void GbaIo::write_timer_reload(unsigned n, uint16_t value) {
  timer_reload[n] = value;
  store16(0x100 + 4 * n, value);
}

void GbaIo::write_timer_control(unsigned n, uint16_t value) {
  store16(0x102 + 4 * n, value);
  if (clocked) {
    // The timer sees the new control one cycle after the write; a later write
    // in that cycle replaces the one still on its way.
    timer_pending_control[n] = value;
    timer_pending_cycles[n] = kTimerWriteDelay;
    return;
  }
  apply_timer_control(n, value, prescaler_clock);
}

void GbaIo::apply_timer_control(unsigned n, uint16_t value, uint32_t clock) {
  const uint16_t old = timer_control[n];
  timer_control[n] = value;
  timer_event_cache = 0;
  const uint32_t phase_mask = kPrescale[value & 3] - 1;
  if ((value & 0x80) && !(old & 0x80)) {  // the timer starts from its reload value
    // A timer stopped at 0xFFFF still counts once as it starts: that tick
    // overflows, and raises the interrupt, before the reload takes over.
    const bool counts_cycles = n == 0 || !(value & 0x04);
    if (timer_counter[n] == 0xFFFF && (value & 3) == 0 && counts_cycles && (value & 0x40)) {
      request_irq(static_cast<uint16_t>(0x0008u << n));
    }
    timer_counter[n] = timer_reload[n];
    timer_start_skip[n] = clocked ? kTimerStartSkip : 0;
    // Its first tick comes at the shared divider's next edge after the
    // cycle it lets pass uncounted.
    timer_accum[n] = (clock + timer_start_skip[n]) & phase_mask;
    store16(0x100 + 4 * n, timer_reload[n]);
  } else if ((value & 0x80) && ((value ^ old) & 0x07) != 0) {
    // A running timer given another prescaler counts that one's edges.
    timer_accum[n] = (clock + timer_start_skip[n]) & phase_mask;
  }
}

// SIOCNT as stored with nothing plugged in. Bit 15 always reads 0. In
// normal mode bit 2 shows the partner's SO line, which with nobody there is
// high, and bits 4-6 read 0; in multi-player mode bits 2-6 (terminals, ID,
// error) and in UART mode bits 4-6 (the FIFO and error flags) belong to the
// port, so a write leaves them as they were.
static uint16_t siocnt_after_write(uint16_t old, uint16_t value) {
  switch (value & 0x3000) {
    case 0x2000: return static_cast<uint16_t>((value & 0x7F83) | (old & 0x007C));
    case 0x3000: return static_cast<uint16_t>((value & 0x7F8F) | (old & 0x0070));
    default: return static_cast<uint16_t>((value & 0x7F8B) | 0x0004);
  }
}

void GbaIo::write_siocnt(uint16_t value) {
  const uint16_t old = stored16(0x128);
  const uint8_t old_low = static_cast<uint8_t>(old);
  value = siocnt_after_write(old, value);
  store16(0x128, value);
  // Start with the internal clock; without a partner the transfer simply
  // runs for its time and completes as if nobody answered. In UART mode bit
  // 7 is the data length, not a start bit.
  const bool uart = (value & 0x3000) == 0x3000;
  if (!uart && (value & 0x80) && (value & 0x01) && !(old_low & 0x80) && !sio_active) {
    sio_remaining = kSioStartCycles + kSioCycles[((value >> 1) & 1) + 2 * ((value >> 12) & 1)];
    sio_active = true;
  }
}

// ---- Interrupts and keypad ---------------------------------------------------

void GbaIo::request_irq(uint16_t bits) {
  store16(0x202, static_cast<uint16_t>(if_reg() | bits));
}

void GbaIo::set_keyinput(uint16_t keys) {
  key_physical = keys & 0x03FF;
  store16(0x130, static_cast<uint16_t>(key_physical & key_synthesized));
}

void GbaIo::set_synthesized_keyinput(uint16_t keys) {
  key_synthesized = keys & 0x03FF;
  store16(0x130, static_cast<uint16_t>(key_synthesized & key_physical));
}

// ---- Diagnostics hooks -------------------------------------------------------
// (warn_unhandled, capture, cosim_hash and cosim_dump are in io_diagnostics.cpp.)

// ---- Snapshot ----------------------------------------------------------------

void GbaIo::serialize(velantric::debug::SnapshotWriter& w) const {
  w.bytes(regs, kSize);
  w.byte(halted);
  w.u64(io_unhandled);
  for (uint64_t v : dma_transfers) w.u64(v);
  for (uint64_t v : dma_units) w.u64(v);
  for (uint16_t v : timer_reload) w.u16(v);
  for (uint16_t v : timer_counter) w.u16(v);
  for (uint16_t v : timer_control) w.u16(v);
  for (uint32_t v : timer_accum) w.u32(v);
  for (uint32_t v : dma_src) w.u32(v);
  for (uint32_t v : dma_dst) w.u32(v);
  w.u32(prescaler_clock);
}

bool GbaIo::deserialize(velantric::debug::SnapshotReader& r) {
  // A short section is refused whole rather than half applied.
  if (r.remaining() < kSnapshotBytes) {
    r.ok = false;
    return false;
  }
  r.bytes(regs, kSize);
  halted = r.byte() != 0 ? 1 : 0;
  io_unhandled = r.u64();
  for (uint64_t& v : dma_transfers) v = r.u64();
  for (uint64_t& v : dma_units) v = r.u64();
  for (uint16_t& v : timer_reload) v = r.u16();
  for (uint16_t& v : timer_counter) v = r.u16();
  for (uint16_t& v : timer_control) v = r.u16();
  for (uint32_t& v : timer_accum) v = r.u32();
  for (uint32_t& v : dma_src) v = r.u32();
  for (uint32_t& v : dma_dst) v = r.u32();
  // A state saved before the shared divider was kept ends here; its timers
  // then count on from where their remainders stand, from phase 0.
  prescaler_clock = r.remaining() >= 4 ? r.u32() : 0;
  // Writes and starts still on their way belong to the state left behind.
  for (unsigned n = 0; n < 4; ++n) {
    timer_pending_cycles[n] = 0;
    timer_start_skip[n] = 0;
    dma_start_countdown[n] = 0;
  }
  dma_armed = 0;
  dma_paused_depth = 0;
  dma_held_blank = 0;
  dma_blank_countdown = 0;
  dma_blank_precharge = 0;
  timer_event_cache = 0;
  next_event_plan = 0;
  return r.ok;
}

// ---- Serial timing -----------------------------------------------------------
// (The timers are in timers.cpp, the DMA channels in dma.cpp.)

namespace {

// A normal-mode transfer with nobody at the other end: every bit time
// shifts the data register one bit up (the outgoing bits leave at the top,
// MSB first) and a 1 in at the bottom. `before` and `after` are the cycles
// the transfer had left around a step; the last bit lands with the end of
// the transfer, which writes the all-ones answer itself.
void shift_in_ones(uint8_t* regs, uint32_t before, uint32_t after) {
  const uint8_t control = regs[0x128];
  const uint8_t high = regs[0x129];
  if (high & 0x20) return;  // multi-player: the answer comes at the end
  const bool wide = (high & 0x10) != 0;
  const uint32_t total = kSioCycles[((control >> 1) & 1) + (wide ? 2 : 0)];
  const uint32_t bit_cycles = (control & 0x02) ? 8 : 64;
  const auto bits_done = [&](uint32_t left) {
    return left < total ? (total - left) / bit_cycles : 0;
  };
  const uint32_t bits = bits_done(after) - bits_done(before);
  if (bits == 0) return;
  const uint32_t ones = (1u << bits) - 1;
  if (!wide) {
    regs[0x12A] = static_cast<uint8_t>((regs[0x12A] << bits) | ones);
    return;
  }
  uint32_t data = 0;
  for (uint32_t i = 0; i < 4; ++i) data |= uint32_t{regs[0x120 + i]} << (8 * i);
  data = (data << bits) | ones;
  for (uint32_t i = 0; i < 4; ++i) regs[0x120 + i] = static_cast<uint8_t>(data >> (8 * i));
}

}  // namespace

void GbaIo::run_sio(unsigned cycles) {
  if (serial) {
    serial->tick(cycles);
    return;
  }
  if (!sio_active) return;
  if (sio_remaining > cycles) {
    const uint32_t before = sio_remaining;
    sio_remaining -= cycles;
    shift_in_ones(regs, before, sio_remaining);
    return;
  }
  sio_active = false;
  sio_remaining = 0;
  regs[0x128] &= 0x7F;
  // Nobody answered: the received bits are all ones. An 8-bit normal-mode
  // transfer (SIOCNT bits 12-13 clear) shifts them into the low byte of
  // SIODATA8 and leaves SIODATA32 alone; the other modes fill offset 0x120.
  if ((regs[0x129] & 0x30) == 0) {
    regs[0x12A] = 0xFF;
  } else {
    for (uint32_t i = 0; i < 4; ++i) regs[0x120 + i] = 0xFF;
  }
  if (regs[0x129] & 0x40) request_irq(0x0080);
}

// ---- Serial device -----------------------------------------------------------

void GbaIo::set_serial_device(GbaSerialDevice* device) {
  if (device == serial) return;
  next_event_plan = 0;
  if (device && device->owner) throw std::logic_error("serial device already belongs to a GBA");
  if (GbaSerialDevice* previous = serial) {
    serial = nullptr;
    previous->owner = nullptr;
    previous->connection_changed();
  }
  sio_active = false;
  sio_remaining = 0;
  if (!device) return;
  serial = device;
  device->owner = this;
  device->connection_changed();
}

GbaSerialDevice::~GbaSerialDevice() {
  if (!owner) return;
  if (owner->serial == this) {
    owner->set_serial_device(nullptr);
  } else {
    owner = nullptr;
  }
}

void GbaSerialDevice::request_irq() {
  if (owner) owner->request_irq(0x0080);
}

}  // namespace gba
