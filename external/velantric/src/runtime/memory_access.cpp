#include "runtime/memory_access.h"

#include <bit>
#include <cstring>

#include "armv4t/bus.h"
#include "gba/gba_bus.h"
#include "gba/wait_states.h"
#include "runtime/arm_cpu.h"
#include "runtime/sched_seams.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"

extern "C" {

RuntimeRamCodeView g_runtime_ram_code_view = nullptr;
RuntimeBusReadOverride g_runtime_bus_read_override = nullptr;
uint32_t g_last_mmio_read_pc = 0;
uint32_t g_last_mmio_read_addr = 0;
uint32_t g_last_mmio_read_width = 0;
uint64_t g_idle_disturb_epoch = 0;

// The halt flag the inline yield check reads when no machine is active.
static const uint8_t kNotHalted = 0;
const uint8_t* g_runtime_halted_flag = &kNotHalted;

}  // extern "C"

namespace velantric {

gba::GbaBus* g_active_bus = nullptr;
gba::GbaPpu* g_active_ppu = nullptr;

namespace {

constexpr bool is_io(uint32_t address) {
  return (address >> 24) == 0x04;
}

// Plain memory: work RAM, the BIOS and the cartridge outside its GPIO window.
// Reads of anything else may observe a device, so they count as disturbances.
constexpr bool is_plain_memory(uint32_t address) {
  if (address >= 0x02000000 && address <= 0x03FFFFFF) return true;
  if (address < 0x4000) return true;
  if (address >= 0x08000000 && address <= 0x0DFFFFFF) {
    const uint32_t offset = address & 0x01FFFFFC;
    return offset < 0xC0 || offset > 0xCB;
  }
  return false;
}

inline void catch_up() {
  catch_up_pending();
}

// DISPSTAT and VCOUNT (0x004-0x007) only change at picture-unit events, and
// an event budget above 1 says no device event lies inside the cycles still
// pending (a budget set below that is held at 1, so 1 proves nothing) but
// for the events that end no budget: silent sample events, which neither
// register shows, and HBlanks and line ends nothing hears, which DISPSTAT
// and VCOUNT do show (so a read of either catches up once the pending cycles
// reach the beam's next event). Short of that, the picture unit's line, its
// HBlank flag and VCOUNT already stand where a catch-up would leave them.
// Games poll VCOUNT in tight loops, so those reads leave device time alone
// unless something outside the event plan may change the registers
// meanwhile: a link device (its timing is its own), a paused or deferred DMA
// run (it may write DISPSTAT when it goes on) or the device loop itself
// running.
bool read_sees_event_state(uint32_t address) {
  if (address - 0x04000004u >= 4u || g_event_budget <= 1 || g_in_device_tick) return false;
  if (g_pending_cycles >= g_active_ppu->cycles_until_next_event()) return false;
  const gba::GbaIo& io = g_active_bus->io;
  return io.serial == nullptr && io.dma_deferred == 0 && !io.dma_run_paused();
}

// The catch-up before an I/O read. A read that needs none still counts as
// the disturbance the catch-up would have been, so idle-loop detection sees
// the same counts either way.
inline void catch_up_for_read(uint32_t address) {
  if (g_pending_cycles == 0 || !g_active_bus || !g_active_ppu || !local_device_timing()) return;
  if (read_sees_event_state(address)) {
    if (pending_beyond_deferred_tail()) ++g_idle_disturb_epoch;
    return;
  }
  catch_up();
}

template <int Width>
[[gnu::noinline]] uint32_t apply_read_override(uint32_t pc, uint32_t address, uint32_t value) {
  uint32_t replaced = value;
  if (g_runtime_bus_read_override(pc, address, Width, value, &replaced) != 0) {
    if constexpr (Width == 1) value = replaced & 0xFF;
    if constexpr (Width == 2) value = replaced & 0xFFFF;
    if constexpr (Width == 4) value = replaced;
  }
  return value;
}

// Work RAM and the plain cartridge image are plain memory (no catch-up, no
// disturbance): the bus's own value without its region dispatch.
template <int Width>
bool plain_load(gba::GbaBus* bus, uint32_t address, uint32_t* value) {
  if (!is_work_ram(address)) return plain_rom_load<Width>(bus, address, value);
  *value = work_ram_load<Width>(bus, address);
  return true;
}

}  // namespace

// Any read through the bus: the catch-up before an I/O read (when it needs
// one), the disturbance count, the region dispatch, the read hook and the
// trace.
template <int Width>
uint32_t read_through_bus(uint32_t address) {
  const bool io = is_io(address);
  if (io) catch_up_for_read(address);
  if (!is_plain_memory(address)) ++g_idle_disturb_epoch;
  const uint32_t pc = g_cpu.R[15];
  if (io) {
    g_last_mmio_read_addr = address;
    g_last_mmio_read_width = Width;
    g_last_mmio_read_pc = pc;
  }
  uint32_t value = 0;
  if (gba::GbaBus* bus = g_active_bus) {
    note_bus_reader(bus);
    if (is_work_ram(address)) {
      value = work_ram_load<Width>(bus, address);
    } else {
      if constexpr (Width == 1) value = bus->read8(address);
      if constexpr (Width == 2) value = bus->read16(address);
      if constexpr (Width == 4) value = bus->read32(address);
    }
  }
  if (g_runtime_bus_read_override) value = apply_read_override<Width>(pc, address, value);
  if (address >= 0x0E000000 && g_runtime_trace_enabled) trace_unmapped_read(address, value, Width);
  return value;
}

template <int Width>
uint32_t read_through_bus_checked(uint32_t address) {
  gba::GbaBus* const bus = g_active_bus;
  uint32_t value = 0;
  if (bus == nullptr || !plain_load<Width>(bus, address, &value)) {
    return read_through_bus<Width>(address);
  }
  note_bus_reader(bus);
  if (g_runtime_bus_read_override == nullptr) return value;
  return apply_read_override<Width>(g_cpu.R[15], address, value);
}

template <int Width>
void write_through_bus(uint32_t address, uint32_t value) {
  const bool io = is_io(address);
  if (io) catch_up();
  if (gba::GbaBus* bus = g_active_bus) {
    // A write observer sees every write, so work RAM goes the direct way only
    // without one.
    if (is_work_ram(address) && bus->observer == nullptr) {
      work_ram_store<Width>(bus, address, value);
    } else {
      if constexpr (Width == 1) bus->write8(address, static_cast<uint8_t>(value));
      if constexpr (Width == 2) bus->write16(address, static_cast<uint16_t>(value));
      if constexpr (Width == 4) bus->write32(address, value);
    }
  }
  ++g_idle_disturb_epoch;
  if (io) runtime_resync_horizon();
}

template uint32_t read_through_bus<1>(uint32_t address);
template uint32_t read_through_bus<2>(uint32_t address);
template uint32_t read_through_bus<4>(uint32_t address);
template uint32_t read_through_bus_checked<1>(uint32_t address);
template uint32_t read_through_bus_checked<2>(uint32_t address);
template uint32_t read_through_bus_checked<4>(uint32_t address);
template void write_through_bus<1>(uint32_t address, uint32_t value);
template void write_through_bus<2>(uint32_t address, uint32_t value);
template void write_through_bus<4>(uint32_t address, uint32_t value);

bool local_device_timing() {
  if (g_session_execution && !g_local_chunk) return false;
  return g_runtime_shadow_tick == 0;
}

const uint8_t* ram_code_view(uint32_t address, uint32_t length) {
  gba::GbaBus* bus = g_active_bus;
  if (!bus) return nullptr;
  if (length != 0 && address >= 0x02000000 && address <= 0x03FFFFFF) {
    const bool ewram = (address >> 24) == 0x02;
    const uint32_t mask = ewram ? 0x3FFFF : 0x7FFF;
    const uint32_t offset = address & mask;
    if (length <= mask - offset + 1) return (ewram ? bus->ewram : bus->iwram) + offset;
  }
  return bus->native_code_view(address, length);
}

void set_active_bus(gba::GbaBus* bus) {
  g_active_bus = bus;
  g_runtime_halted_flag = bus ? &bus->io.halted : &kNotHalted;
  runtime_update_tick_io();
  g_runtime_ram_code_view = &ram_code_view;
  if (bus) {
    // The cycle clock now drives this machine: its register writes take
    // effect with the console's latencies.
    bus->io.clocked = true;
    runtime_bind_native_ram_guard_views(bus->ewram, bus->iwram);
    runtime_bind_native_ram_code_marks(&bus->code_marks);
    bus->bind_wait_table(&g_runtime_waits);
  } else {
    runtime_bind_native_ram_guard_views(nullptr, nullptr);
    if (gba::GbaBus* owner = gba::GbaBus::wait_table_owner()) {
      owner->bind_wait_table(nullptr);
      gba::waits_reset(g_runtime_waits);
    }
  }
  start_sampler();
}

void set_active_ppu(gba::GbaPpu* ppu) {
  g_active_ppu = ppu;
  runtime_update_tick_io();
}

gba::GbaBus* active_bus() {
  return g_active_bus;
}

gba::GbaPpu* active_ppu() {
  return g_active_ppu;
}

gba::GbaBus* sync_bios_access() {
  gba::GbaBus* bus = g_active_bus;
  if (bus) {
    bus->bios_readable = g_cpu.R[15] < 0x4000;
    bus->access_pc = g_cpu.R[15];
    bus->access_thumb = (g_cpu.cpsr & cpu::kFlagT) != 0;
  }
  return bus;
}

bool should_trace_unmapped_read(uint32_t address) {
  return address > 0x0DFFFFFF;
}

void trace_unmapped_read(uint32_t address, uint32_t value, uint32_t width) {
  if (!should_trace_unmapped_read(address) || !g_runtime_trace_enabled) return;
  runtime_trace_event(8, g_cpu.R[15], address, value, width);
}

}  // namespace velantric

using velantric::g_active_bus;
using velantric::g_active_ppu;

extern "C" {

int32_t runtime_prefetch_stall_delta(int32_t stall, uint32_t pc, int thumb) {
  if (pc < 0x08000000 || pc > 0x0DFFFFFF || g_runtime_waits.prefetch_enabled == 0) return 0;
  if (g_runtime_shadow_tick != 0) {
    // Shadow execution must leave the machine as it was: price the access on
    // a copy so the prefetch head stays put.
    RuntimeWaitTable copy = g_runtime_waits;
    return gba::waits_prefetch_stall(copy, stall, pc, thumb != 0) - stall;
  }
  return gba::waits_prefetch_stall(g_runtime_waits, stall, pc, thumb != 0) - stall;
}

uint32_t runtime_prefetch_fetch_after(uint32_t pc, uint32_t thumb, uint32_t plain) {
  if (g_runtime_shadow_tick != 0) {
    RuntimeWaitTable copy = g_runtime_waits;
    return gba::waits_fetch_after(copy, pc, thumb != 0, plain);
  }
  return gba::waits_fetch_after(g_runtime_waits, pc, thumb != 0, plain);
}

void runtime_mmio_catch_up(void) {
  velantric::catch_up();
}

void runtime_resync_horizon(void) {
  if (!g_active_bus || !g_active_ppu || !velantric::local_device_timing()) return;
  velantric::cyc_probe("resync", 0);
  velantric::drain_dma_steal(g_active_bus, g_active_ppu);
  velantric::recompute_event_budget(g_active_bus, g_active_ppu);
}

}  // extern "C"
