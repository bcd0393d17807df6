// Guest memory access for translated code, the interpreter and the exception
// entries: loads and stores on the active machine's bus, the cost of data
// accesses, multiplies and the cartridge prefetch buffer, and the active
// machine itself (bus and picture unit).
//
// Device time is lazy (see scheduler.h). An access to the I/O region first
// runs the devices over the cycles charged so far, so that a read of a timer,
// VCOUNT or IF sees the exact current state; an I/O write then re-plans the
// next device event, since it may have started a timer, a DMA or a transfer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "armv4t/bus.h"
#include "armv4t/multiply_cycles.h"
#include "cpu/hot_inline.h"
#include "gba/gba_bus.h"
#include "gba/wait_states.h"
#include "runtime/arm_cpu.h"

namespace gba {
class GbaPpu;
}  // namespace gba

extern "C" {

// Halfword and word accesses may name any byte: the helpers align the
// address for every memory but the 8-bit save bus (see armv4t::bus_address).
// bus_read_u8 ... bus_write_u32 are inline below: plain memory is read and
// written right there, everything else goes through the bus.

// Cycles of one data access of `width` bytes (1 without an active bus):
// runtime_mem_cycles, inline below.
// Adjustment to an instruction's charge for the cartridge prefetch buffer
// filling while the instruction at `pc` makes a data access of `stall` cycles
// that keeps off the cartridge bus.
int32_t runtime_prefetch_stall_delta(int32_t stall, uint32_t pc, int thumb);
// Wait states of the opcode fetch after the cartridge code at `pc` while the
// prefetch buffer is ahead of the CPU (g_runtime_waits.prefetch_head != 0):
// the buffer's, or `plain` when it does not serve it (see
// gba::waits_fetch_after).
uint32_t runtime_prefetch_fetch_after(uint32_t pc, uint32_t thumb, uint32_t plain);

// Runs the devices over the pending cycles (the catch-up before an I/O access).
void runtime_mmio_catch_up(void);
// Re-plans the next device event after an I/O write.
void runtime_resync_horizon(void);

// Live guest code bytes for dispatch and the work-RAM template matcher.
typedef const uint8_t* (*RuntimeRamCodeView)(uint32_t address, uint32_t length);
extern RuntimeRamCodeView g_runtime_ram_code_view;

// Optional read override: a nonzero result replaces the value with *out.
typedef int (*RuntimeBusReadOverride)(uint32_t pc, uint32_t address, uint32_t width, uint32_t value,
                                      uint32_t* out);
extern RuntimeBusReadOverride g_runtime_bus_read_override;

// The most recent guest read of the I/O region.
extern uint32_t g_last_mmio_read_pc;
extern uint32_t g_last_mmio_read_addr;
extern uint32_t g_last_mmio_read_width;

// Moves whenever something may have changed what an idle loop would observe:
// every guest write, every read outside plain memory, every device run.
extern uint64_t g_idle_disturb_epoch;

}  // extern "C"

namespace velantric {

extern gba::GbaBus* g_active_bus;
extern gba::GbaPpu* g_active_ppu;

// Makes `bus` (or none) the machine the memory functions work on; hands it
// the global wait table and points the code views at its work RAM.
void set_active_bus(gba::GbaBus* bus);
void set_active_ppu(gba::GbaPpu* ppu);
gba::GbaBus* active_bus();
gba::GbaPpu* active_ppu();

// Refreshes the active bus's view of the executing instruction (BIOS
// readability, PC, Thumb state) and returns the bus (null when none).
gba::GbaBus* sync_bios_access();

bool should_trace_unmapped_read(uint32_t address);
void trace_unmapped_read(uint32_t address, uint32_t value, uint32_t width);

// True unless a multi-machine slice or the shadow-tick mode owns the clock;
// only then do accesses move device time.
bool local_device_timing();

// The code-view hook set_active_bus installs.
const uint8_t* ram_code_view(uint32_t address, uint32_t length);

using armv4t::multiply_internal_cycles;

}  // namespace velantric

extern "C" {
// Internal cycles of a multiply by `rs` plus `extra` (inline: translated
// multiplies call it every time).
VELANTRIC_HOT_INLINE uint32_t runtime_mul_cycles(uint32_t rs, int signed_form,
                                                          uint32_t extra) {
  return velantric::multiply_internal_cycles(rs, signed_form != 0) + extra;
}
}  // extern "C"

namespace velantric {

// Work RAM (0x02 and 0x03 regions, mirrored): the bus's own little-endian
// byte access with the same wrap, without its region dispatch.
constexpr bool is_work_ram(uint32_t address) {
  return (address >> 25) == 1;
}

VELANTRIC_HOT_INLINE uint8_t* work_ram_bytes(gba::GbaBus* bus, uint32_t address, uint32_t* mask) {
  if ((address >> 24) == 0x02) {
    *mask = gba::GbaBus::kEwramSize - 1;
    return bus->ewram;
  }
  *mask = gba::GbaBus::kIwramSize - 1;
  return bus->iwram;
}

// Little-endian value of Width bytes at p.
template <int Width>
VELANTRIC_HOT_INLINE uint32_t load_le(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (Width == 1) return p[0];
    if constexpr (Width == 2) {
      uint16_t v = 0;
      std::memcpy(&v, p, 2);
      return v;
    }
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    uint32_t v = 0;
    for (int i = 0; i < Width; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
  }
}

template <int Width>
VELANTRIC_HOT_INLINE uint32_t work_ram_load(gba::GbaBus* bus, uint32_t address) {
  uint32_t mask = 0;
  const uint8_t* memory = work_ram_bytes(bus, address, &mask);
  // An aligned access cannot run past the end of the memory.
  if ((address & (Width - 1)) == 0) return load_le<Width>(memory + (address & mask));
  uint32_t v = 0;
  for (int i = 0; i < Width; ++i)
    v |= uint32_t{memory[(address + static_cast<uint32_t>(i)) & mask]} << (8 * i);
  return v;
}

// A read of the cartridge image that the bus would answer straight from the
// image: wait-state areas 0-2 below the EEPROM window, outside the GPIO
// registers, inside the image, with no mapper and no read hook. False leaves
// the read to the bus.
template <int Width>
VELANTRIC_HOT_INLINE bool plain_rom_load(const gba::GbaBus* bus, uint32_t address, uint32_t* value) {
  const uint32_t top = address >> 24;
  if (top < 0x08 || top > 0x0C) return false;
  const uint32_t offset = address & 0x01FFFFFF;
  if (offset - 0xC0u < 0x0Cu) return false;
  if (bus->rom_data == nullptr || bus->matrix.enabled) return false;
  if (uint64_t{offset} + Width > bus->matrix.rom_size) return false;
  if constexpr (Width == 2) {
    if (gba::g_rom_read16_override) return false;
  } else if constexpr (Width == 4) {
    if (gba::g_rom_read32_override) return false;
  }
  *value = load_le<Width>(bus->rom_data + offset);
  return true;
}

// The bus learns which instruction reads (BIOS protection, open bus).
VELANTRIC_HOT_INLINE void note_bus_reader_at(gba::GbaBus* bus, uint32_t pc, bool thumb) {
  bus->bios_readable = pc < 0x4000;
  bus->access_pc = pc;
  bus->access_thumb = thumb;
}
// The same for the instruction at R15 in the CPU's state.
VELANTRIC_HOT_INLINE void note_bus_reader(gba::GbaBus* bus) {
  note_bus_reader_at(bus, g_cpu.R[15], (g_cpu.cpsr & cpu::kFlagT) != 0);
}

}  // namespace velantric

extern "C" {
// Cycles of one data access of `width` bytes (1 without an active bus): the
// bus's own pricing, inline because translated code prices every load and
// store with it (always: the straight-run tests of large translated
// functions price several loads at once). A block transfer's sequential word
// at the start of a 128 KiB cartridge block is priced as non-sequential.
[[gnu::always_inline]] inline uint32_t runtime_mem_cycles(uint32_t address, uint32_t width,
                                                          int sequential) {
  const gba::GbaBus* bus = velantric::g_active_bus;
  if (!bus) return 1;
  const bool burst = sequential != 0 && !armv4t::cartridge_block_start(address);
  return gba::waits_access_cycles(*bus->waits, address, width, burst);
}
// runtime_mem_cycles(address, width, 0) for a work-RAM address, as a
// translated straight run prices its loads (the run's test lets a load in
// only at a work-RAM address): the active bus prices from g_runtime_waits,
// which it owns while it is active, and work RAM needs none of the region
// tests. A run's test may add it up before the address check and then drops
// the sum, so any address gives some value without harm.
VELANTRIC_HOT_INLINE uint32_t runtime_run_load_cycles(uint32_t address, uint32_t width) {
  const uint8_t* const waits = width == 4u ? g_runtime_waits.n32 : g_runtime_waits.n16;
  return 1u + waits[(address >> 24) & 15u];
}
}  // extern "C"

namespace velantric {

// The bus way of the memory functions, for whatever the inline paths below
// do not take: I/O, VRAM, palette, OAM, the BIOS, save memory, the
// cartridge's extras, a write observer. `read_through_bus_checked` is the
// read for no active bus or a read override, which still takes plain memory
// the direct way before the override sees the value.
template <int Width>
uint32_t read_through_bus(uint32_t address);
template <int Width>
uint32_t read_through_bus_checked(uint32_t address);
template <int Width>
void write_through_bus(uint32_t address, uint32_t value);

template <int Width>
VELANTRIC_HOT_INLINE void store_le(uint8_t* p, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (Width == 1) p[0] = static_cast<uint8_t>(value);
    if constexpr (Width == 2) {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(p, &v, 2);
    }
    if constexpr (Width == 4) std::memcpy(p, &value, 4);
  } else {
    for (int i = 0; i < Width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Every store tells the work-RAM code marks (see gba/work_ram_code_marks.h).
template <int Width>
VELANTRIC_HOT_INLINE void work_ram_store(gba::GbaBus* bus, uint32_t address, uint32_t value) {
  uint32_t mask = 0;
  uint8_t* memory = work_ram_bytes(bus, address, &mask);
  // An aligned access cannot run past the end of the memory or its block.
  if ((address & (Width - 1)) == 0) {
    store_le<Width>(memory + (address & mask), value);
    bus->code_marks.written(gba::WorkRamCodeMarks::block_of(address));
    return;
  }
  for (int i = 0; i < Width; ++i)
    memory[(address + static_cast<uint32_t>(i)) & mask] = static_cast<uint8_t>(value >> (8 * i));
  bus->code_marks.range_written(address, Width);
}

// A read of work RAM or of the plain cartridge image (no catch-up, no
// disturbance) without a read observer: the bus's own value without its
// region dispatch, and the bus learns the reading instruction as always.
template <int Width>
VELANTRIC_HOT_INLINE uint32_t read_memory(uint32_t address) {
  gba::GbaBus* const bus = g_active_bus;
  if (__builtin_expect(bus == nullptr || g_runtime_bus_read_override != nullptr, 0))
    return read_through_bus_checked<Width>(address);
  uint32_t value = 0;
  if (is_work_ram(address)) {
    value = work_ram_load<Width>(bus, address);
  } else if (!plain_rom_load<Width>(bus, address, &value)) {
    return read_through_bus<Width>(address);
  }
  note_bus_reader(bus);
  return value;
}

// A write of work RAM with no write observer (one sees every write) is
// stored right there; every write counts as a disturbance of idle loops.
template <int Width>
VELANTRIC_HOT_INLINE void write_memory(uint32_t address, uint32_t value) {
  gba::GbaBus* const bus = g_active_bus;
  if (__builtin_expect(bus != nullptr && is_work_ram(address) && bus->observer == nullptr, 1)) {
    work_ram_store<Width>(bus, address, value);
    ++g_idle_disturb_epoch;
    return;
  }
  write_through_bus<Width>(address, value);
}

}  // namespace velantric

extern "C" {
// Translated code and the interpreter make every load and store through
// these, so the plain-memory cases are inline.
VELANTRIC_HOT_INLINE uint32_t bus_read_u8(uint32_t address) {
  return velantric::read_memory<1>(address);
}
VELANTRIC_HOT_INLINE uint32_t bus_read_u16(uint32_t address) {
  return velantric::read_memory<2>(armv4t::bus_address(address, 2));
}
VELANTRIC_HOT_INLINE uint32_t bus_read_u32(uint32_t address) {
  return velantric::read_memory<4>(armv4t::bus_address(address, 4));
}
VELANTRIC_HOT_INLINE void bus_write_u8(uint32_t address, uint32_t value) {
  velantric::write_memory<1>(address, value);
}
VELANTRIC_HOT_INLINE void bus_write_u16(uint32_t address, uint32_t value) {
  velantric::write_memory<2>(armv4t::bus_address(address, 2), value);
}
VELANTRIC_HOT_INLINE void bus_write_u32(uint32_t address, uint32_t value) {
  velantric::write_memory<4>(armv4t::bus_address(address, 4), value);
}
}  // extern "C"
