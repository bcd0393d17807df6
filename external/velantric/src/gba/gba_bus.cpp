/*
 * Routes byte, halfword and word accesses by address to the console's memories, I/O registers,
 * cartridge and save hardware, and to an extra host RAM. Each access goes through classify, then
 * resolve_offset, then a switch on the region; writes may first be taken over by an observer.
 * Stores also leave notes for others: code marks for work RAM, picture marks and the line worker's
 * log for picture memory, and the wait table for timing registers. The block copies are shortcuts
 * that refuse whatever they cannot do in one piece. Snapshots are checked completely before the
 * first byte of the bus changes.
 */
#include "gba/gba_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "gba/audio_shadow.h"
#include "gba/line_render_worker.h"

namespace gba {

uint64_t g_work_ram_code_epoch = 1;
RomRead16Override g_rom_read16_override = nullptr;
RomRead32Override g_rom_read32_override = nullptr;

namespace {

constexpr const char* kRegionNames[12] = {"BIOS", "EWRAM",   "IWRAM",   "IO",
                                          "PAL",  "VRAM",    "OAM",     "ROM",
                                          "SAVE", "HOSTRAM", "OPENBUS", "UNKNOWN"};

// Host RAM occupies addresses from 0x12000000 up to but not including 0x20000000. The allocation
// has a size of its own, so accesses test host_ram_size as well as the region.
constexpr uint32_t kHostRamBase = 0x12000000;
constexpr uint32_t kHostRamEnd = 0x20000000;

// Little-endian load/store of Width bytes; every byte index is folded with
// `mask`, so an access at the last bytes of a mirrored memory wraps inside it
// instead of running past the host array.
template <int Width>
uint32_t load(const uint8_t* memory, uint32_t offset, uint32_t mask) {
  // The mask must be a power of two minus one. With the EWRAM mask 0x3FFFF, a word at offset
  // 0x3FFFE takes its bytes from 0x3FFFE, 0x3FFFF, 0 and 1.
  uint32_t v = 0;
  for (int i = 0; i < Width; ++i)
    v |= uint32_t{memory[(offset + static_cast<uint32_t>(i)) & mask]} << (8 * i);
  return v;
}

template <int Width>
void store(uint8_t* memory, uint32_t offset, uint32_t mask, uint32_t value) {
  for (int i = 0; i < Width; ++i)
    memory[(offset + static_cast<uint32_t>(i)) & mask] = static_cast<uint8_t>(value >> (8 * i));
}

// Tells the line worker what a store left in a picture memory: the bytes
// read back, so that mirrors and wrapped offsets are exactly the bus's.
template <int Width>
void log_picture_store(LineRenderWorker* log, LineRenderWorker::Memory kind, const uint8_t* memory,
                       uint32_t offset, uint32_t mask) {
  // Must run after the store, because the logged value is read back from the memory itself.
  log->stored(kind, offset, Width, load<Width>(memory, offset, mask));
}

// Unlike load, this does no folding: the caller must already know that all width bytes lie inside
// the buffer.
uint32_t load_le(const uint8_t* p, uint32_t width) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// The value's byte or halfword selected by the address's low bits.
template <int Width>
uint32_t lane_of(uint32_t word, uint32_t address) {
  // For the word 0x11223344, a byte access at an address ending in binary 01 gives 0x33 and a
  // halfword access at one ending in 10 gives 0x1122. Bit 0 is ignored for halfwords, and words
  // are returned whole.
  if constexpr (Width == 1) return (word >> (8 * (address & 3))) & 0xFF;
  if constexpr (Width == 2) return (word >> (8 * (address & 2))) & 0xFFFF;
  return word;
}

// Highest cartridge offset of a GPIO register access of this width.
template <int Width>
constexpr uint32_t gpio_last_offset() {
  // The register window ends at byte 0xC9, so this is the last start whose access still fits: a
  // word at 0xC6 covers 0xC6 to 0xC9.
  return Width == 1 ? 0xC9 : (Width == 2 ? 0xC8 : 0xC6);
}

bool in_eeprom_window(uint32_t address) {
  return address >= 0x0D000000 && address <= 0x0DFFFFFF;
}

size_t host_ram_bytes_from_environment() {
  size_t mib = GbaBus::kDefaultHostRamMiB;
  if (const char* text = std::getenv("VELANTRIC_HOST_RAM_MB")) {
    // Text that does not start with a number parses as 0, which the range test turns into the
    // warning and the default size.
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    if (value >= 1 && value <= GbaBus::kMaxHostRamMiB) {
      mib = static_cast<size_t>(value);
    } else {
      std::fprintf(stderr, "[gba:bus] VELANTRIC_HOST_RAM_MB=%s out of range, using %zu MiB\n", text,
                   GbaBus::kDefaultHostRamMiB);
    }
  }
  // Converts MiB to bytes: 64 would become 0x4000000.
  return mib << 20;
}

}  // namespace

const char* region_name(Region region) {
  const auto index = static_cast<unsigned>(region);
  return index < 12 ? kRegionNames[index] : "??";
}

Region classify(uint32_t address) {
  switch (address >> 24) {
    // The BIOS is not mirrored: from 0x4000 to the end of this 16 MiB block the address is open
    // bus.
    case 0x00: return address < 0x4000 ? Region::BIOS : Region::OPENBUS;
    case 0x01: return Region::OPENBUS;
    case 0x02: return Region::EWRAM;
    case 0x03: return Region::IWRAM;
    case 0x04: return Region::IO;
    case 0x05: return Region::PAL;
    case 0x06: return Region::VRAM;
    case 0x07: return Region::OAM;
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D: return Region::ROM;
    case 0x0E:
    case 0x0F: return Region::SAVE;
    default:
      // Of the addresses with a top byte of 0x10 or more, those below 0x12000000 or from
      // 0x20000000 up are open bus.
      return (address >= kHostRamBase && address < kHostRamEnd) ? Region::HOSTRAM : Region::OPENBUS;
  }
}

// Masks fold mirrors onto one offset: EWRAM 0x02040010 gives 0x10, and ROM 0x0A000100 gives 0x100
// just like 0x08000100. BIOS, IO, SAVE and host RAM keep their full distance from the region's
// base, so those offsets can exceed the memory behind them and their users must check or decode
// them.
uint64_t resolve_offset(Region region, uint32_t address) {
  switch (region) {
    case Region::BIOS: return address;
    case Region::EWRAM: return address & 0x3FFFF;
    case Region::IWRAM: return address & 0x7FFF;
    case Region::IO: return address - 0x04000000u;
    case Region::PAL: return address & 0x3FF;
    case Region::VRAM: return address & 0x1FFFF;
    case Region::OAM: return address & 0x3FF;
    case Region::ROM: return address & 0x1FFFFFF;
    case Region::SAVE: return address - 0x0E000000u;
    case Region::HOSTRAM: return address - kHostRamBase;
    default: return 0;
  }
}

// ---- Construction ------------------------------------------------------------

GbaBus::GbaBus() : host_ram(nullptr, std::free) {
  // The size is fixed here for the life of the bus, and the bounds checks on host RAM rely on it
  // matching the allocation.
  host_ram_size = host_ram_bytes_from_environment();
  // calloc keeps the large, mostly untouched buffer lazily zeroed.
  host_ram.reset(static_cast<uint8_t*>(std::calloc(host_ram_size, 1)));
  if (!host_ram) throw std::bad_alloc();
  io.audio = &audio;
  waits_reset(own_waits);
}

GbaBus::~GbaBus() {
  // Without this, wait_table_owner and a later bind_wait_table on another bus would follow a
  // pointer to a destroyed object.
  if (g_wait_table_owner == this) g_wait_table_owner = nullptr;
}

void GbaBus::set_rom(const uint8_t* data, uint64_t size) {
  // The bus keeps the pointer and does not copy the image, so the buffer must outlive its use here
  // and in later reads.
  rom_data = data;
  rom_size = size;
  matrix.configure(data, size);
  rtc.configure(data, size);
  gpio.attach(&rtc);
  gyro.configure(data, size);
  gpio.attach(&gyro);
  solar.configure(solar_enabled);
  gpio.attach(&solar);
  audio.configure_shadow(mp2k_detect(data, size), data, size, ewram, kEwramSize, iwram, kIwramSize,
                         audio_shadow_default);
}

// ---- Reads -------------------------------------------------------------------

template <int Width>
uint32_t GbaBus::read_rom(uint32_t address, uint32_t offset) {
  // The registers overlay cartridge bytes 0xC4 to 0xC9. They answer reads while read_enable is
  // set; otherwise the access falls through to the image.
  if (gpio.active() && offset >= 0xC4 && offset <= gpio_last_offset<Width>() && gpio.read_enable) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < Width; ++i) v |= uint32_t{gpio.read(offset + i)} << (8 * i);
    return v;
  }
  // With EEPROM enabled the whole 0x0D window belongs to the chip, so this test has to come before
  // the image lookup.
  if (in_eeprom_window(address) && save.eeprom_enabled) return save.eeprom_read_bit();
  uint64_t image_offset = 0;
  // Translation applies to all image reads. When it fails, or no image is set, the access falls
  // through to the undriven-bus value below.
  if (rom_data && matrix.translate(offset, Width, &image_offset)) {
    uint32_t v = load_le(rom_data + image_offset, Width);
    if constexpr (Width == 2) {
      uint16_t replaced = 0;
      // The hook sees the address as accessed and the image's own value, and replaces the result
      // by returning true. Byte reads do not consult either hook.
      if (g_rom_read16_override &&
          g_rom_read16_override(address, static_cast<uint16_t>(v), &replaced))
        v = replaced;
    } else if constexpr (Width == 4) {
      uint32_t replaced = 0;
      if (g_rom_read32_override && g_rom_read32_override(address, v, &replaced)) v = replaced;
    }
    return v;
  }
  // Nothing drives the data lines: the cartridge bus returns the halfword
  // address it was last given.
  const uint32_t half = offset >> 1;
  if constexpr (Width == 1) return ((half & 0xFFFF) >> (8 * (offset & 1))) & 0xFF;
  if constexpr (Width == 2) return half & 0xFFFF;
  return (half & 0xFFFF) | (((half + 1) & 0xFFFF) << 16);
}

template <int Width>
uint32_t GbaBus::read(uint32_t address) {
  const Region region = classify(address);
  const auto offset = static_cast<uint32_t>(resolve_offset(region, address));
  switch (region) {
    case Region::BIOS:
      // While the BIOS is unreadable or absent, the read returns the matching lane of
      // bios_open_bus and not the image's bytes.
      if (bios && bios_readable) {
        if constexpr (Width == 1) return bios->read8(offset);
        if constexpr (Width == 2) return bios->read16(offset);
        bios_last_read = bios->read32(offset);
        return bios_last_read;
      }
      return lane_of<Width>(bios_open_bus, address);
    case Region::EWRAM: return load<Width>(ewram, offset, kEwramSize - 1);
    case Region::IWRAM: return load<Width>(iwram, offset, kIwramSize - 1);
    case Region::PAL: return load<Width>(palette, offset, kPaletteSize - 1);
    case Region::OAM: return load<Width>(oam, offset, kOamSize - 1);
    case Region::VRAM:
      // 96 KiB; the rest of the 128 KiB window holds nothing.
      if (offset + Width - 1 < kVramSize) return load<Width>(vram, offset, 0x1FFFF);
      return 0;
    case Region::IO:
      // The observer hears of the read before the register is accessed. Reads of other regions are
      // not reported to it.
      if (observer) observer->on_io_read(address);
      // Memory control is decoded from the low 16 address bits, so it repeats every 64 KiB:
      // 0x04000800 and 0x04010800 reach the same register. It must be caught before io, which does
      // not hold this value.
      if ((offset & 0xFFFC) == 0x800) {
        const uint32_t v = memctl >> (8 * (offset & 3));
        if constexpr (Width == 1) return v & 0xFF;
        if constexpr (Width == 2) return v & 0xFFFF;
        return v;
      }
      if constexpr (Width == 1) return io.read8(offset);
      if constexpr (Width == 2) return io.read16(offset);
      return io.read32(offset);
    case Region::ROM: return read_rom<Width>(address, offset);
    case Region::SAVE: {
      uint32_t byte = 0;
      if (save.sram_enabled) {
        byte = save.sram_read(offset);
      } else if (save.flash_enabled) {
        byte = save.flash_read(offset);
      } else {
        // No backup chip: the save bus floats high.
        log_unmapped(address, 0, false, Width);
        byte = 0xFF;
      }
      // The 8-bit save bus returns the byte the whole address names and
      // repeats it on every lane.
      if constexpr (Width == 1) return byte;
      // Multiplying by 0x101 or 0x01010101 copies the byte to every lane: 0x5A becomes 0x5A5A or
      // 0x5A5A5A5A.
      if constexpr (Width == 2) return byte * 0x101u;
      return byte * 0x01010101u;
    }
    case Region::HOSTRAM:
      // The sum is formed in 64 bits so that the offset plus the width cannot wrap.
      if (uint64_t{offset} + Width <= host_ram_size) return load_le(host_ram.get() + offset, Width);
      log_unmapped(address, 0, false, Width);
      return 0;
    default: {
      // An open-bus read returns the opcode the CPU would have prefetched, so access_pc and
      // access_thumb must describe the instruction making the access.
      const uint32_t v = prefetch_word(access_pc, access_thumb);
      log_unmapped(address, v, false, Width);
      return lane_of<Width>(v, address);
    }
  }
}

uint8_t GbaBus::read8(uint32_t address) {
  return static_cast<uint8_t>(read<1>(address));
}
uint16_t GbaBus::read16(uint32_t address) {
  return static_cast<uint16_t>(read<2>(address));
}
uint32_t GbaBus::read32(uint32_t address) {
  return read<4>(address);
}

// ---- Writes ------------------------------------------------------------------

template <int Width>
void GbaBus::write_rom(uint32_t address, uint32_t offset, uint32_t value) {
  // The matrix registers come first, so a write to them does not reach GPIO or EEPROM. They take
  // halfwords and words; a byte write is logged and dropped.
  if (matrix.enabled && GbaMatrixMemory::is_register_address(address)) {
    if constexpr (Width == 1) {
      log_unmapped(address, value, true, Width);
    } else if constexpr (Width == 2) {
      matrix.write16(address, static_cast<uint16_t>(value));
    } else {
      matrix.write32(address, value);
    }
    return;
  }
  // Unlike reads, writes here do not depend on read_enable. Of a wider value, the low byte is what
  // reaches the register.
  if (gpio.active() && offset >= 0xC4 && offset <= gpio_last_offset<Width>()) {
    gpio.write(offset, static_cast<uint8_t>(value));  // only the addressed register
    return;
  }
  if (in_eeprom_window(address) && save.eeprom_enabled) {
    save.eeprom_write_bit(static_cast<uint16_t>(value));
    return;
  }
  log_unmapped(address, value, true, Width);
}

// For bulk changes that bypass write, such as a snapshot load: both the marks and the line
// worker's log have to learn that their earlier knowledge is void.
void GbaBus::picture_memory_replaced() {
  picture_marks.memory_replaced();
  if (picture_log) picture_log->memory_replaced();
}

template <int Width>
void GbaBus::write(uint32_t address, uint32_t value) {
  const Region region = classify(address);
  const uint64_t offset64 = resolve_offset(region, address);
  const auto offset = static_cast<uint32_t>(offset64);
  // This runs before the store so the observer can still be given the old value. If it returns
  // true, the write ends here and memory, marks and logs stay untouched.
  if (observer && observe_write(region, offset64, address, Width, value)) return;
  switch (region) {
    case Region::BIOS: return;
    case Region::EWRAM:
      store<Width>(ewram, offset, kEwramSize - 1, value);
      // The offset is already folded, so a store through any mirror marks the same base address:
      // 0x02040010 is marked as 0x02000010.
      code_marks.range_written(0x02000000u | offset, Width);
      return;
    case Region::IWRAM:
      store<Width>(iwram, offset, kIwramSize - 1, value);
      code_marks.range_written(0x03000000u | offset, Width);
      return;
    case Region::PAL:
      picture_marks.palette_written();
      store<Width>(palette, offset, kPaletteSize - 1, value);
      // The log call follows the store because it reads the stored bytes back.
      if (picture_log) {
        log_picture_store<Width>(picture_log, LineRenderWorker::kPalette, palette, offset,
                                 kPaletteSize - 1);
      }
      return;
    case Region::OAM:
      picture_marks.oam_written();
      store<Width>(oam, offset, kOamSize - 1, value);
      if (picture_log) {
        log_picture_store<Width>(picture_log, LineRenderWorker::kOam, oam, offset, kOamSize - 1);
      }
      return;
    case Region::VRAM:
      // A store whose last byte passes 96 KiB is dropped whole, in line with the reads that return
      // 0 there.
      if (offset + Width - 1 < kVramSize) {
        store<Width>(vram, offset, 0x1FFFF, value);
        if (picture_log)
          log_picture_store<Width>(picture_log, LineRenderWorker::kVram, vram, offset, 0x1FFFF);
      }
      return;
    case Region::IO:
      if ((offset & 0xFFFC) == 0x800) {
        // A word write replaces the whole register whatever its alignment.
        memctl_write(Width == 4 ? 0 : offset, value, Width);
        return;
      }
      if constexpr (Width == 1) io.write8(offset, static_cast<uint8_t>(value));
      if constexpr (Width == 2) io.write16(offset, static_cast<uint16_t>(value));
      if constexpr (Width == 4) io.write32(offset, value);
      // Must follow the io write, because the WAITCNT rule reads the register back from io.
      note_io_write(offset, Width);
      return;
    case Region::ROM: write_rom<Width>(address, offset, value); return;
    case Region::SAVE: {
      // The save bus is 8 bits wide and sees the whole address: a halfword
      // or word store leaves there the byte of the value its address names
      // (a halfword is repeated on both halves of the data bus).
      const auto byte = static_cast<uint8_t>(value >> (8 * (address & (Width - 1))));
      if (save.sram_enabled) {
        save.sram_write(offset, byte);
      } else if (save.flash_enabled) {
        save.flash_write(offset, byte);
      } else {
        log_unmapped(address, value, true, Width);
      }
      return;
    }
    case Region::HOSTRAM:
      if (uint64_t{offset} + Width <= host_ram_size) {
        store<Width>(host_ram.get(), offset, 0xFFFFFFFFu, value);
        // Keeps the highest end offset written so far. Snapshots save just this much, so a path
        // that writes host RAM without raising it would lose data.
        host_ram_used = std::max<uint64_t>(host_ram_used, uint64_t{offset} + Width);
      } else {
        log_unmapped(address, value, true, Width);
      }
      return;
    default: log_unmapped(address, value, true, Width); return;
  }
}

namespace {

// The offset of the range of `length` bytes from `address` inside its
// region, when the whole range maps to one stretch of it.
bool contiguous_offset(Region region, uint32_t address, uint32_t length, uint32_t* offset) {
  // Length must be at least 1. EWRAM 0x0203FFF0 with length 0x20 is refused: the last byte,
  // 0x0204000F, folds to offset 0xF where 0x4000F would be needed. The first test catches ranges
  // that wrap past the 32-bit address space.
  const uint32_t last = address + (length - 1);
  if (last < address || classify(last) != region) return false;
  const uint64_t first = resolve_offset(region, address);
  if (resolve_offset(region, last) != first + (length - 1)) return false;
  *offset = static_cast<uint32_t>(first);
  return true;
}

}  // namespace

// Fast path for copying EWRAM or IWRAM to palette, OAM or VRAM in one memcpy. A false result means
// nothing was copied or marked, so the caller can still do the transfer unit by unit. An observer
// rules it out, since it must see each write and may suppress it.
bool GbaBus::copy_work_ram_to_picture(uint32_t source, uint32_t destination, uint32_t units,
                                      uint32_t width, uint32_t* last) {
  if (observer != nullptr || units == 0 || units > 0x10000 || (width != 2 && width != 4)) {
    return false;
  }
  if (((source | destination) & (width - 1)) != 0) return false;
  // The cap on units keeps this product at or below 0x40000, so it cannot overflow.
  const uint32_t length = units * width;
  const Region from = classify(source);
  const Region to = classify(destination);
  uint32_t from_offset = 0;
  uint32_t to_offset = 0;
  if ((from != Region::EWRAM && from != Region::IWRAM) ||
      !contiguous_offset(from, source, length, &from_offset) ||
      !contiguous_offset(to, destination, length, &to_offset)) {
    return false;
  }
  uint8_t* memory = nullptr;
  LineRenderWorker::Memory kind = LineRenderWorker::kVram;
  switch (to) {
    case Region::PAL:
      memory = palette, kind = LineRenderWorker::kPalette;
      picture_marks.palette_written();
      break;
    case Region::OAM:
      memory = oam, kind = LineRenderWorker::kOam;
      picture_marks.oam_written();
      break;
    case Region::VRAM:
      // The region's window is 128 KiB but the array holds 96 KiB, so a range that is contiguous
      // by address can still run past the memory.
      if (to_offset + length > kVramSize) return false;
      memory = vram;
      break;
    default: return false;
  }
  const uint8_t* bytes = (from == Region::EWRAM ? ewram : iwram) + from_offset;
  // After the copy, last receives the final unit transferred: for 8 units of 4 bytes, the word at
  // byte 28 of the block.
  std::memcpy(memory + to_offset, bytes, length);
  *last = load_le(memory + to_offset + length - width, width);
  // The worker is handed the bytes from the destination, so this has to follow the memcpy.
  if (picture_log) picture_log->stored_block(kind, to_offset, memory + to_offset, length);
  return true;
}

void GbaBus::write8(uint32_t address, uint8_t value) {
  write<1>(address, value);
}
void GbaBus::write16(uint32_t address, uint16_t value) {
  write<2>(address, value);
}
void GbaBus::write32(uint32_t address, uint32_t value) {
  write<4>(address, value);
}

// Reports a pending write with the value it would replace, and returns the observer's verdict:
// true cancels the write. Regions without a plain array here are reported as kObserveOther with an
// old value of 0.
bool GbaBus::observe_write(Region region, uint64_t offset, uint32_t address, uint32_t width,
                           uint32_t value) {
  if (!observer) return false;
  uint8_t kind = kObserveOther;
  const uint8_t* memory = nullptr;
  size_t size = 0;
  switch (region) {
    case Region::EWRAM: kind = kObserveEwram, memory = ewram, size = kEwramSize; break;
    case Region::IWRAM: kind = kObserveIwram, memory = iwram, size = kIwramSize; break;
    case Region::PAL: kind = kObservePalette, memory = palette, size = kPaletteSize; break;
    case Region::VRAM: kind = kObserveVram, memory = vram, size = kVramSize; break;
    case Region::OAM: kind = kObserveOam, memory = oam, size = kOamSize; break;
    default: break;
  }
  uint32_t old_value = 0;
  // An access that runs past the array's end, such as one to the unused top of the VRAM window,
  // also reports 0.
  if (memory && offset + width <= size) old_value = load_le(memory + offset, width);
  return observer->on_write(kind, static_cast<uint32_t>(offset), address,
                            static_cast<uint8_t>(width), old_value, value);
}

// ---- Memory control and WAITCNT ----------------------------------------------

uint32_t GbaBus::memctl_read(uint32_t offset, uint32_t width) const {
  const uint32_t v = memctl >> (8 * (offset & 3));
  if (width == 1) return v & 0xFF;
  if (width == 2) return v & 0xFFFF;
  return v;
}

// Merges the written bytes into memctl one at a time and leaves the others as they were. Bytes
// that would fall beyond the register's fourth are dropped: a halfword at offset 3 changes the top
// byte alone.
void GbaBus::memctl_write(uint32_t offset, uint32_t value, uint32_t width) {
  const uint32_t first = offset & 3;
  const uint32_t count = width == 1 ? 1 : (width == 2 ? 2 : 4);
  bool reaches_top_byte = false;
  for (uint32_t i = 0; i < count && first + i < 4; ++i) {
    const uint32_t shift = 8 * (first + i);
    memctl = (memctl & ~(0xFFu << shift)) | (((value >> (8 * i)) & 0xFF) << shift);
    if (first + i == 3) reaches_top_byte = true;
  }
  // Timing follows the register's top byte, so a halfword written at offset 0 changes memctl but
  // leaves the wait table alone.
  if (reaches_top_byte) waits_apply_memctl(*waits, memctl);
}

void GbaBus::note_io_write(uint32_t offset, uint32_t width) {
  // True when the write touches byte 0x204 or 0x205. A word at 0x202 qualifies because it ends at
  // 0x205; a word at 0x200 ends at 0x203 and does not.
  if (offset < 0x206 && uint64_t{offset} + width > 0x204) apply_waitcnt_rule();
}

void GbaBus::apply_waitcnt_rule() {
  // Bit 15 (cartridge type) is read-only and bit 13 unused: neither is kept.
  const uint16_t stored = io.read16(0x204);
  // A stored 0xE317 becomes 0x4317. The write back goes straight to io, not through write, so it
  // does not trigger this rule again.
  const auto cleaned = static_cast<uint16_t>(stored & 0x5FFF);
  if (cleaned != stored) io.write16(0x204, cleaned);
  waits_apply_waitcnt(*waits, cleaned);
}

void GbaBus::refresh_waitstates() {
  waits_apply_waitcnt(*waits, io.read16(0x204));
  // The EWRAM setting is recovered from the table itself and not from memctl. The register nibble
  // is 15 minus the wait count, so a count of 2 gives 13 and is applied as 0x0D000000.
  const uint32_t w = waits->n16[2];
  waits_apply_memctl(*waits, ((~w) & 0xF) << 24);
}

// ---- Timing ------------------------------------------------------------------

uint32_t GbaBus::access_cycles(uint32_t address, uint32_t width, bool sequential) const {
  return waits_access_cycles(*waits, address, width, sequential);
}

uint32_t GbaBus::code_wait(uint32_t address, bool thumb, bool sequential) const {
  return waits_code(*waits, address, thumb, sequential);
}

int32_t GbaBus::prefetch_stall(int32_t cycles, uint32_t pc, bool thumb) {
  return waits_prefetch_stall(*waits, cycles, pc, thumb);
}

// Moves this bus's timing into a table supplied by the caller, or back into its private copy when
// table is null. Values move along with the pointer, so the timing in force does not change. A
// bound table has to stay alive until the bus is moved off it; binding returns the table used
// before.
RuntimeWaitTable* GbaBus::bind_wait_table(RuntimeWaitTable* table) {
  if (!table) {
    if (waits != &own_waits) {
      // Copy before switching, or the timing changes made while bound would be lost.
      own_waits = *waits;
      waits = &own_waits;
    }
    if (g_wait_table_owner == this) g_wait_table_owner = nullptr;
    return &own_waits;
  }
  // Another bus may still be using the very table that is about to be overwritten, so its values
  // have to be saved first.
  GbaBus* previous_owner = g_wait_table_owner;
  if (previous_owner && previous_owner != this &&
      previous_owner->waits != &previous_owner->own_waits) {
    // The previous owner keeps its timing in its private copy.
    previous_owner->own_waits = *previous_owner->waits;
    previous_owner->waits = &previous_owner->own_waits;
  }
  RuntimeWaitTable* old = waits;
  if (table != old) {
    *table = *old;
    waits = table;
  }
  g_wait_table_owner = this;
  return old;
}

GbaBus* GbaBus::wait_table_owner() {
  return g_wait_table_owner;
}

// ---- Open bus and unmapped accesses ------------------------------------------

uint32_t GbaBus::prefetch_word(uint32_t pc, bool thumb) const {
  const uint32_t width = thumb ? 2 : 4;
  // The prefetch runs two instructions ahead: 4 bytes in Thumb, 8 in ARM. The 64-bit sum keeps a
  // pc near the top of the address space from wrapping into the BIOS range.
  const uint64_t at = uint64_t{pc} + (thumb ? 4 : 8);
  uint32_t v = 0;
  if (at + width <= 0x4000) {
    if (bios)
      v = thumb ? bios->read16(static_cast<uint32_t>(at)) : bios->read32(static_cast<uint32_t>(at));
  } else if (at >= 0x08000000 && at <= 0x0DFFFFFF && rom_data) {
    uint64_t image_offset = 0;
    if (matrix.translate(at & 0x1FFFFFF, width, &image_offset))
      v = load_le(rom_data + image_offset, width);
  }
  // Thumb fetches one halfword, which is repeated on both halves: 0x46C0 becomes 0x46C046C0.
  // Addresses outside the BIOS and cartridge ranges give 0.
  return thumb ? v * 0x10001u : v;
}

void GbaBus::log_unmapped(uint32_t address, uint32_t value, bool write, uint32_t width) {
  // Counts each unmapped access whether or not logging is on; the count is part of the snapshot.
  ++unmapped_count;
  if (std::getenv("VELANTRIC_LOG_UNMAPPED"))
    std::fprintf(stderr, "[gba:bus] UNMAPPED %s%u @ 0x%08x = 0x%x\n", write ? "W" : "R", width,
                 address, value);
}

// ---- Host views and block copies ---------------------------------------------

uint8_t* GbaBus::memory_of(Region region, uint32_t* mask) {
  // The mask is written for the two work RAMs alone. For other regions the result is null and the
  // caller's mask is unchanged.
  switch (region) {
    case Region::EWRAM: *mask = kEwramSize - 1; return ewram;
    case Region::IWRAM: *mask = kIwramSize - 1; return iwram;
    default: return nullptr;
  }
}

// Copies between work RAM and host RAM in one memcpy. A false result leaves memory untouched, and
// the caller can fall back to single accesses. An observer rules this path out because it has to
// see the individual writes.
bool GbaBus::dma_copy_ram(uint32_t source, uint32_t destination, uint32_t length) {
  if (length == 0 || observer) return false;
  // A range is usable when it lies inside work RAM or host RAM without
  // wrapping around the memory's end.
  auto locate = [&](uint32_t address, bool* in_host_ram, uint64_t* host_offset) -> uint8_t* {
    *in_host_ram = false;
    const uint32_t top = address >> 24;
    if (top == 0x02 || top == 0x03) {
      uint32_t mask = 0;
      uint8_t* memory = memory_of(top == 0x02 ? Region::EWRAM : Region::IWRAM, &mask);
      const uint32_t offset = address & mask;
      // The bytes left up to the memory's end must cover the length: from EWRAM offset 0x3FFF0 at
      // most 16 bytes can be copied.
      if (mask + 1 - offset < length) return nullptr;
      return memory + offset;
    }
    if (address >= kHostRamBase) {
      const uint64_t offset = address - kHostRamBase;
      // Testing the offset first keeps the subtraction from going below zero.
      if (offset >= host_ram_size || host_ram_size - offset < length) return nullptr;
      *in_host_ram = true;
      *host_offset = offset;
      return host_ram.get() + offset;
    }
    return nullptr;
  };
  bool source_host = false;
  bool destination_host = false;
  uint64_t source_offset = 0;
  uint64_t destination_offset = 0;
  uint8_t* from = locate(source, &source_host, &source_offset);
  uint8_t* to = locate(destination, &destination_host, &destination_offset);
  if (!from || !to) return false;
  // The two pointers may belong to different arrays, where the built-in less-than gives no
  // dependable order; std::less does.
  const std::less<const uint8_t*> before;
  // Overlapping ranges are refused because memcpy does not allow them, and because a unit-by-unit
  // copy would read back bytes it had just written.
  if (before(from, to + length) && before(to, from + length)) return false;  // overlap
  std::memcpy(to, from, length);
  if (!destination_host) code_marks.range_written(destination, length);
  if (destination_host)
    host_ram_used = std::max<uint64_t>(host_ram_used, destination_offset + length);
  return true;
}

// Returns a host pointer to the guest bytes, or null when there is no such view. It points into
// live memory where the range is contiguous and otherwise to a per-thread scratch copy, which the
// next scratch-using call on that thread overwrites. A scratch view does not follow later stores.
const uint8_t* GbaBus::native_code_view(uint32_t address, uint32_t length) {
  thread_local uint8_t scratch[64];
  if (length == 0) return nullptr;
  const uint64_t last = uint64_t{address} + length - 1;
  // The range must stay within one 16 MiB block, so both ends are in the same region and the
  // 32-bit address does not wrap.
  if (last > 0xFFFFFFFFu || (last >> 24) != (address >> 24)) return nullptr;
  if (address >= kHostRamBase && address < kHostRamEnd) {
    const uint64_t offset = address - kHostRamBase;
    if (offset + length <= host_ram_size) return host_ram.get() + offset;
    return nullptr;
  }
  const uint32_t top = address >> 24;
  if (top == 0x02 || top == 0x03) {
    uint32_t mask = 0;
    const uint8_t* memory = memory_of(top == 0x02 ? Region::EWRAM : Region::IWRAM, &mask);
    const uint32_t start = address & mask;
    if (uint64_t{start} + length <= uint64_t{mask} + 1) return memory + start;
    if (length > sizeof scratch) return nullptr;
    // The range wraps past the end of work RAM, so its bytes are gathered through the mask into
    // one run.
    for (uint32_t i = 0; i < length; ++i) scratch[i] = memory[(start + i) & mask];
    return scratch;
  }
  if (top >= 0x08 && top <= 0x0D) {
    const uint32_t offset = address & 0x1FFFFFF;
    // Cartridge addresses get a view just for the first 0x2000 bytes, and just while the matrix is
    // enabled.
    if (!matrix.enabled || !rom_data || offset >= 0x2000) return nullptr;
    const uint32_t end = offset + length - 1;
    uint64_t first_image = 0;
    uint64_t last_image = 0;
    if (!matrix.translate(offset, 1, &first_image) || !matrix.translate(end, 1, &last_image))
      return nullptr;
    // Mapping is taken in 512-byte blocks, so a range inside one block is contiguous in the image.
    if (offset / 512 == end / 512) return rom_data + first_image;
    // A range of up to 512 bytes touches at most two blocks. If its ends lie exactly length - 1
    // apart in the image, the blocks are adjacent there and no copy is needed.
    if (length <= 512 && last_image >= first_image && last_image - first_image == length - 1)
      return rom_data + first_image;
    if (length > sizeof scratch) return nullptr;
    // The blocks lie apart in the image, so each byte is translated on its own.
    for (uint32_t i = 0; i < length; ++i) {
      uint64_t image_offset = 0;
      if (!matrix.translate(offset + i, 1, &image_offset)) return nullptr;
      scratch[i] = rom_data[image_offset];
    }
    return scratch;
  }
  return nullptr;
}

// ---- Snapshot ----------------------------------------------------------------

void GbaBus::serialize(velantric::debug::SnapshotWriter& w) const {
  // The order and widths here are the format: deserialize reads the same sequence, and a new field
  // has to go at the end for older snapshots to remain readable.
  w.bytes(ewram, kEwramSize);
  w.bytes(iwram, kIwramSize);
  w.bytes(palette, kPaletteSize);
  w.bytes(vram, kVramSize);
  w.bytes(oam, kOamSize);
  w.u32(bios_last_read);
  w.byte(bios_readable ? 1 : 0);
  w.u64(unmapped_count);
  rtc.serialize(w);
  matrix.serialize(w);
  w.u32(memctl);
  w.u32(waits->n16[2]);
  w.u32(waits->prefetch_head);
  // Only the used part of host RAM is stored; what lies above it was not written through the bus
  // and still holds zeros.
  w.u64(host_ram_used);
  w.bytes(host_ram.get(), static_cast<size_t>(host_ram_used));
  // Added after the host RAM, so older snapshots end before it.
  w.u32(waits->prefetch_fill);
}

bool GbaBus::deserialize(velantric::debug::SnapshotReader& r) {
  constexpr size_t kMemoryBytes = kEwramSize + kIwramSize + kPaletteSize + kVramSize + kOamSize;
  // Everything is read from a copy of the reader into staging first, so a
  // refused snapshot leaves the bus exactly as it was. An older snapshot may
  // end after any whole part following the counters; the missing parts then
  // take their power-on values.
  velantric::debug::SnapshotReader in = r;
  if (in.remaining() < kMemoryBytes) {
    r.ok = false;
    r.refused = true;
    return false;
  }
  // Points into the reader's buffer with no copy made, so that buffer must remain valid until the
  // commit below.
  const uint8_t* memories = in.cursor;
  in.skip(kMemoryBytes);
  const uint32_t new_bios_last_read = in.u32();
  const bool new_bios_readable = in.byte() != 0;
  const uint64_t new_unmapped_count = in.u64();
  // These start as copies of the live objects, so a snapshot that ends here leaves both as they
  // are.
  GbaRtc new_rtc = rtc;
  GbaMatrixMemory new_matrix = matrix;
  if (in.remaining() > 0) new_rtc.deserialize(in);
  if (in.remaining() > 0) new_matrix.deserialize(in);
  uint32_t new_memctl = kMemctlPowerOn;
  uint32_t ewram_wait = 0;
  uint32_t prefetch_head = 0;
  if (in.remaining() > 0) {
    new_memctl = in.u32();
    ewram_wait = in.u32();
    prefetch_head = in.u32();
  }
  const uint8_t* host_bytes = nullptr;
  uint64_t host_length = 0;
  if (in.remaining() > 0) {
    const uint64_t saved = in.u64();
    if (in.remaining() < saved) {
      r.ok = false;  // the length does not match the bytes that follow
      r.refused = true;
      return false;
    }
    // Too little host RAM is not a refusal: the warning is printed, the saved bytes are skipped
    // and the rest of the snapshot loads, with host RAM left zeroed.
    if (saved > host_ram_size) {
      std::fprintf(stderr,
                   "[gba:bus] snapshot needs %llu bytes of host RAM, have %zu; raise "
                   "VELANTRIC_HOST_RAM_MB\n",
                   static_cast<unsigned long long>(saved), host_ram_size);
    } else {
      host_bytes = in.cursor;
      host_length = saved;
    }
    in.skip(static_cast<size_t>(saved));
  }
  // What the prefetch buffer holds; a snapshot without it had the buffer in
  // step with the CPU or kept only where it stood.
  uint32_t prefetch_fill = 0;
  if (in.remaining() > 0) prefetch_fill = in.u32();

  // A field cut in the middle means the snapshot is damaged, not older.
  if (!in.ok) {
    r.ok = false;
    r.refused = true;
    return false;
  }

  // Commit.
  const uint8_t* p = memories;
  std::memcpy(ewram, p, kEwramSize), p += kEwramSize;
  std::memcpy(iwram, p, kIwramSize), p += kIwramSize;
  std::memcpy(palette, p, kPaletteSize), p += kPaletteSize;
  std::memcpy(vram, p, kVramSize), p += kVramSize;
  std::memcpy(oam, p, kOamSize);
  // The memories changed behind write's back, so cached knowledge about pictures and about code in
  // work RAM has to be dropped.
  picture_memory_replaced();
  work_ram_replaced();
  bios_last_read = new_bios_last_read;
  bios_readable = new_bios_readable;
  unmapped_count = new_unmapped_count;
  rtc = new_rtc;
  matrix = new_matrix;
  waits_reset(*waits);
  memctl = new_memctl;
  // The saved wait count is turned back into register form: 2 becomes 13 << 24, or 0x0D000000. A
  // snapshot without the field leaves 0 here, which keeps the reset timing.
  if (ewram_wait >= 1 && ewram_wait <= 15) waits_apply_memctl(*waits, (15 - ewram_wait) << 24);
  waits->prefetch_head = prefetch_head;
  waits->prefetch_fill = prefetch_fill;
  // Clearing up to the old mark restores the rule that everything above host_ram_used is zero,
  // even when the new snapshot uses less.
  std::memset(host_ram.get(), 0, static_cast<size_t>(host_ram_used));
  host_ram_used = 0;
  if (host_bytes) {
    std::memcpy(host_ram.get(), host_bytes, static_cast<size_t>(host_length));
    host_ram_used = host_length;
  }
  // Needs the EWRAM count set above, since it reads that back from the table, and takes WAITCNT as
  // io holds it at this moment.
  refresh_waitstates();
  // The caller's reader moves forward only now, after everything has been accepted.
  r = in;
  return r.ok;
}

}  // namespace gba
