// Field order of the console device blob (see device_state.h). Every check
// runs right after the fields it tests.
#include "link/device_state.h"

#include <cstring>
#include <stdexcept>

#include "gba/wait_states.h"

namespace gba {

namespace {

// Walks a console's fields in one fixed order, and the same templates either append them to an
// archive or assign them from one, so the order of the calls is itself the blob format. Saving and
// loading both enter through SimulationStateCodec::visit, which turns away unsupported consoles
// before it goes through the devices one after another. A failed range check throws from here; the
// loader turns that into false, while the saver lets it reach its caller. Changing the order or
// width of a field in one place changes it for both directions.
[[noreturn]] void refuse(const char* message) {
  throw std::invalid_argument(message);
}

// A one-byte device flag kept in a wider or non-bool field.
template <bool Reading, class T>
void flag(SimulationArchive<Reading>& a, T& field) {
  // The value passes through a real bool, so a load leaves 0 or 1 in the field and a save treats
  // every nonzero value as true: a field holding 4 comes back as 1.
  if constexpr (Reading) {
    bool b = false;
    a.value(b);
    field = b;
  } else {
    const bool b = field != 0;
    a.value(b);
  }
}

template <bool Reading, class T, size_t N>
void each(SimulationArchive<Reading>& a, T (&values)[N]) {
  for (auto& v : values) a.value(v);
}

template <bool Reading, class T, size_t N>
void each_flag(SimulationArchive<Reading>& a, T (&values)[N]) {
  for (auto& v : values) flag(a, v);
}

template <bool Reading, class Byte>
void region(SimulationArchive<Reading>& a, Byte* data, size_t length) {
  a.blob(std::span(data, length), length);
}

// Holds what the first two channels have in common; the sweep fields, which the first one has in
// addition, are visited by audio() after both tones.
template <bool Reading, class Tone>
void tone(SimulationArchive<Reading>& a, Tone& ch) {
  flag(a, ch.active);
  a(ch.duty, ch.length);
  flag(a, ch.length_enable);
  a.value(ch.env_initial);
  flag(a, ch.env_increase);
  a(ch.env_step, ch.volume, ch.frequency, ch.phase, ch.duty_pos, ch.env_timer, ch.length_timer);
}

template <bool Reading, class Bus>
void memories(SimulationArchive<Reading>& a, Bus& bus) {
  region(a, bus.ewram, GbaBus::kEwramSize);
  region(a, bus.iwram, GbaBus::kIwramSize);
  region(a, bus.palette, GbaBus::kPaletteSize);
  region(a, bus.vram, GbaBus::kVramSize);
  region(a, bus.oam, GbaBus::kOamSize);
  if constexpr (Reading) {
    bus.picture_memory_replaced();
    bus.work_ram_replaced();
    uint64_t used = 0;
    a.value(used);
    // Must come before the region call, because used becomes a length into host_ram. A value equal
    // to host_ram_size is still accepted.
    if (used > bus.host_ram_size) refuse("invalid host RAM state");
    region(a, bus.host_ram.get(), static_cast<size_t>(used));
    // Clears what the console had in use beyond the restored length: with 100 bytes in use before
    // and 60 restored, bytes 60 to 99 become zero instead of keeping old contents.
    if (bus.host_ram_used > used) {
      std::memset(bus.host_ram.get() + used, 0, static_cast<size_t>(bus.host_ram_used - used));
    }
    bus.host_ram_used = used;
  } else {
    if (bus.host_ram_used > bus.host_ram_size) refuse("invalid host RAM state");
    a.value(bus.host_ram_used);
    region(a, bus.host_ram.get(), static_cast<size_t>(bus.host_ram_used));
  }
}

template <bool Reading, class Bus>
void latches(SimulationArchive<Reading>& a, Bus& bus) {
  a(bus.bios_last_read, bus.bios_readable, bus.bios_open_bus, bus.access_pc, bus.access_thumb,
    bus.memctl);
  // Only the wait count is stored, not the whole wait table. When reading, a.value replaces this
  // initial value with the one from the blob.
  uint8_t ewram_wait = static_cast<uint8_t>(bus.waits->n16[2]);
  a.value(ewram_wait);
  if (ewram_wait < 1 || ewram_wait > 15) refuse("invalid EWRAM wait state");
  a.value(bus.waits->prefetch_head);
  // The 1 to 15 check keeps 15 - ewram_wait between 0 and 14, so it fits the four bits from bit 24
  // up. A wait of 3 gives 12, thus 0x0C000000.
  if constexpr (Reading) waits_apply_memctl(*bus.waits, uint32_t{15u - ewram_wait} << 24);
}

template <bool Reading, class Io>
void io_fields(SimulationArchive<Reading>& a, Io& io) {
  region(a, io.regs, GbaIo::kSize);
  flag(a, io.halted);
  a(io.key_physical, io.key_synthesized);
  each(a, io.timer_reload);
  each(a, io.timer_counter);
  each(a, io.timer_control);
  each(a, io.timer_accum);
  a.value(io.prescaler_clock);
  each(a, io.dma_src);
  each(a, io.dma_dst);
  a(io.sio_active, io.sio_remaining, io.dma_pending_cycles);
}

template <bool Reading, class Gpio>
void gpio(SimulationArchive<Reading>& a, Gpio& port) {
  a(port.data, port.driven, port.direction);
  flag(a, port.read_enable);
  // Each of the three holds four pins, one bit a pin, so 15 is the largest value.
  if (port.data > 15 || port.driven > 15 || port.direction > 15) refuse("invalid GPIO state");
}

template <bool Reading, class Ppu>
void picture(SimulationArchive<Reading>& a, Ppu& ppu) {
  a(ppu.line, ppu.dot, ppu.cycle_remainder, ppu.vcount, ppu.frame_counter, ppu.framebuffer_latched);
  for (auto& ref : ppu.affine_reference) {
    a(ref.x, ref.y, ref.x_loaded, ref.y_loaded, ref.x_written, ref.y_written);
  }
  // A frame has 228 lines of 308 dots, and a dot lasts four cycles, so each limit is the last
  // value before the counter wraps.
  if (ppu.line > 227 || ppu.dot > 307 || ppu.cycle_remainder > 3 || ppu.vcount > 227) {
    refuse("invalid PPU phase");
  }
  if constexpr (Reading) {
    ppu.settle_working_framebuffer();
    a.blob(std::span(ppu.working_framebuffer), kSnapshotPictureBytes);
  } else {
    // The writer fetches the picture into a local buffer instead of settling the unit's own. Both
    // branches move kSnapshotPictureBytes, which keeps the two directions equally long.
    std::vector<uint8_t> working(kSnapshotPictureBytes);
    ppu.copy_working_picture(working.data());
    a.blob(std::span<const uint8_t>(working), kSnapshotPictureBytes);
  }
  a.blob(std::span(ppu.latched_framebuffer), kSnapshotPictureBytes);
}

}  // namespace

template <bool Reading, class Bus, class Ppu>
void SimulationStateCodec::visit(SimulationArchive<Reading>& a, Bus& bus, Ppu& ppu) {
  // None of these settings is in the blob, so a load tests the receiving console. Standing first,
  // the test refuses it before any of its memory is overwritten.
  if (bus.gyro.active || bus.solar.active || bus.solar_enabled || bus.matrix.enabled) {
    refuse("cartridge peripheral is not qualified for multiplayer");
  }
  if (ppu.has_margins()) refuse("expanded view is not qualified for multiplayer");
  memories(a, bus);
  latches(a, bus);
  io_fields(a, bus.io);
  audio(a, bus.audio);
  save(a, bus.save);
  rtc(a, bus.rtc);
  gpio(a, bus.gpio);
  picture(a, ppu);
}

template <bool Reading, class Audio>
void SimulationStateCodec::audio(SimulationArchive<Reading>& a, Audio& u) {
  // This refusal comes after memories, latches and I/O registers were visited, so on a load those
  // are already replaced when it throws.
  if (u.shadow_armed_) refuse("audio shadow is not qualified for multiplayer");
  tone(a, u.ch1_);
  tone(a, u.ch2_);
  a(u.ch1_.sweep_shift);
  flag(a, u.ch1_.sweep_decrease);
  a(u.ch1_.sweep_period, u.ch1_.sweep_timer);

  auto& w = u.ch3_;
  flag(a, w.active);
  flag(a, w.playback);
  flag(a, w.two_bank);
  a(w.bank_select, w.length);
  flag(a, w.length_enable);
  a.value(w.volume_code);
  flag(a, w.force75);
  a(w.frequency, w.phase, w.position, w.length_timer);
  each(a, w.ram);

  auto& n = u.ch4_;
  flag(a, n.active);
  a.value(n.length);
  flag(a, n.length_enable);
  a.value(n.env_initial);
  flag(a, n.env_increase);
  a(n.env_step, n.volume, n.divisor);
  flag(a, n.width7);
  a(n.shift, n.lfsr, n.phase, n.env_timer, n.length_timer);

  flag(a, u.master_enable_);
  a(u.master_left_, u.master_right_);
  each_flag(a, u.pan_);
  a.value(u.psg_ratio_);
  fifo(a, u.fifo_a_);
  fifo(a, u.fifo_b_);
  each_flag(a, u.direct_);
  a(u.soundbias_, u.cycles_per_sample_, u.cycle_accumulator_);
  each(a, u.staged_mid_);
  a.value(u.staged_count_);

  const uint32_t cps = u.cycles_per_sample_;
  const bool cps_ok = cps == 64 || cps == 128 || cps == 256 || cps == 512;
  // The limits are inclusive: frequency 2047 is the largest 11-bit value and passes, 2048 is
  // refused. The sample length must be one of the four listed above, not merely lie in their
  // range.
  if (u.ch1_.duty > 3 || u.ch2_.duty > 3 || u.ch1_.frequency > 2047 || u.ch2_.frequency > 2047 ||
      w.frequency > 2047 || u.ch1_.duty_pos > 7 || u.ch2_.duty_pos > 7 || w.bank_select > 1 ||
      w.position > 63 || n.divisor > 7 || n.shift > 15 || u.staged_count_ > 16 || !cps_ok ||
      u.cycle_accumulator_ > GbaAudio::kEventCycles) {
    refuse("invalid audio channel state");
  }
}

template <bool Reading, class Fifo>
void SimulationStateCodec::fifo(SimulationArchive<Reading>& a, Fifo& f) {
  each(a, f.words);
  a(f.write_index, f.read_index, f.count, f.current_word, f.bytes_left);
  each(a, f.slots);
  // The indices stop at 7 but count may reach 8, which tells a full queue from an empty one when
  // both indices are equal.
  if (f.write_index > 7 || f.read_index > 7 || f.count > 8 || f.bytes_left > 4) {
    refuse("invalid audio FIFO state");
  }
}

template <bool Reading, class Save>
void SimulationStateCodec::save(SimulationArchive<Reading>& a, Save& s) {
  a(s.sram_enabled, s.sram_size);
  a.vector(s.sram, GbaSave::kFlashMax);
  a(s.eeprom_enabled, s.dirty, s.eeprom_size, s.eeprom_addr_bits, s.eeprom_block_mask);
  region(a, s.eeprom.data(), GbaSave::kEepromCapacity);
  a.vector(s.eeprom_bits, 128);
  a(s.eeprom_reading, s.eeprom_read_addr, s.eeprom_read_pos, s.flash_enabled, s.flash_size,
    s.flash_banks, s.flash_maker, s.flash_device, s.flash_state, s.flash_id_mode, s.flash_bank);
  a.vector(s.flash, GbaSave::kFlashMax);
  // The sizes are stored apart from the vectors and must match them. Since flash_bank must be
  // below flash_banks, a bank count of 0 is refused whatever the bank.
  if (s.sram.size() != s.sram_size || s.flash.size() != s.flash_size ||
      s.eeprom_size > GbaSave::kEepromCapacity || s.eeprom_addr_bits > 14 ||
      s.eeprom_read_addr > GbaSave::kEepromCapacity || s.eeprom_read_pos > 68 ||
      s.flash_banks > 2 || s.flash_bank >= s.flash_banks || s.flash_state >= 8) {
    refuse("invalid cartridge save state");
  }
}

template <bool Reading, class Rtc>
void SimulationStateCodec::rtc(SimulationArchive<Reading>& a, Rtc& r) {
  a(r.enabled, r.last_sck, r.last_cs, r.sio_out);
  uint32_t phase = static_cast<uint32_t>(r.state);
  a.value(phase);
  if constexpr (Reading) r.state = static_cast<int32_t>(phase & 0x7FFFFFFFu);
  a(r.command, r.bit_index, r.byte_pos, r.byte_count);
  each(a, r.data);
  a(r.reg, r.lsb_first, r.status, r.offset, r.fixed_epoch, r.base_seconds, r.emulated,
    r.emulated_cycles);
  // The test uses the phase as it was read, before the mask: 0x80000001 would be stored as state 1
  // but is still refused here.
  if (!r.emulated || r.byte_pos > 7 || r.byte_count > 7 || r.bit_index > 8 || phase > 3) {
    refuse("invalid emulated RTC state");
  }
}

std::vector<uint8_t> save_device_state(const GbaBus& bus, const GbaPpu& ppu) {
  SimulationArchive<false> a;
  SimulationStateCodec::visit(a, bus, ppu);
  // The bytes are a member of a local object, which a plain return would copy.
  return std::move(a.bytes);
}

bool load_device_state(GbaBus& bus, GbaPpu& ppu, std::span<const uint8_t> blob) {
  try {
    SimulationArchive<true> a(blob);
    SimulationStateCodec::visit(a, bus, ppu);
    // Every field has been assigned by now, so a blob with extra bytes is refused only after the
    // console was overwritten.
    if (a.remaining() != 0) return false;
  } catch (const std::invalid_argument&) {
    return false;
  }
  // Runs only after a complete load; the failure paths leave without it.
  bus.refresh_waitstates();
  return true;
}

}  // namespace gba
