// One console's memory map: the memories, the devices reached by address and
// the routing of every guest access to them, with mirroring, open-bus values,
// the BIOS read latch and the access timing of the wait table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "armv4t/bus.h"
#include "gba/audio_shadow.h"
#include "gba/gba_bios.h"
#include "gba/gba_io.h"
#include "gba/gba_save.h"
#include "gba/gpio.h"
#include "gba/matrix_memory.h"
#include "gba/picture_memory_marks.h"
#include "gba/snapshot.h"
#include "gba/solar_gyro.h"
#include "gba/wait_states.h"
#include "gba/work_ram_code_marks.h"

namespace gba {

class LineRenderWorker;

enum class Region : uint8_t {
  BIOS = 0,
  EWRAM = 1,
  IWRAM = 2,
  IO = 3,
  PAL = 4,
  VRAM = 5,
  OAM = 6,
  ROM = 7,
  SAVE = 8,
  HOSTRAM = 9,
  OPENBUS = 10,
  UNKNOWN = 11,
};

// "BIOS", "EWRAM", ...; "??" for values above 11.
const char* region_name(Region region);
// The region an address falls into, decided by its top byte.
Region classify(uint32_t address);
// The offset of an address inside its region (mirrors folded).
uint64_t resolve_offset(Region region, uint32_t address);

// The interpreter's memory interface plus the unmapped-access report.
class MemoryBus : public armv4t::Bus {
 public:
  virtual void log_unmapped(uint32_t address, uint32_t value, bool write, uint32_t width) = 0;
};

// Memory a write observer is told about.
enum ObserverKind : uint8_t {
  kObserveEwram = 0,
  kObserveIwram = 1,
  kObservePalette = 2,
  kObserveVram = 3,
  kObserveOam = 4,
  kObserveOther = 5,
};

// Optional debugging seam: sees every write (and may drop it) and every I/O read.
class BusObserver {
 public:
  virtual ~BusObserver() = default;
  virtual bool on_write(uint8_t kind, uint32_t offset, uint32_t address, uint8_t width,
                        uint32_t old_value, uint32_t new_value) = 0;
  virtual void on_io_read(uint32_t address) = 0;
};

// Cartridge-read hooks: return nonzero to replace `value` with *result.
using RomRead16Override = int (*)(uint32_t address, uint16_t value, uint16_t* result);
using RomRead32Override = int (*)(uint32_t address, uint32_t value, uint32_t* result);
extern RomRead16Override g_rom_read16_override;
extern RomRead32Override g_rom_read32_override;

class GbaBus : public MemoryBus {
 public:
  static constexpr size_t kEwramSize = 0x40000;
  static constexpr size_t kIwramSize = 0x8000;
  static constexpr size_t kPaletteSize = 0x400;
  static constexpr size_t kVramSize = 0x18000;
  static constexpr size_t kOamSize = 0x400;
  static constexpr size_t kDefaultHostRamMiB = 64;
  static constexpr size_t kMaxHostRamMiB = 224;
  static constexpr uint32_t kMemctlPowerOn = 0x0D000020;

  GbaBios* bios = nullptr;
  const uint8_t* rom_data = nullptr;
  uint64_t rom_size = 0;
  bool bios_readable = true;
  bool audio_shadow_default = false;
  uint32_t bios_open_bus = 0;
  uint32_t access_pc = 0;
  bool access_thumb = false;
  RuntimeWaitTable own_waits{};
  RuntimeWaitTable* waits = &own_waits;
  uint32_t memctl = kMemctlPowerOn;
  uint8_t ewram[kEwramSize] = {};
  uint8_t iwram[kIwramSize] = {};
  uint8_t palette[kPaletteSize] = {};
  uint8_t vram[kVramSize] = {};
  uint8_t oam[kOamSize] = {};
  // Cleared by every write to palette and OAM; whoever writes the arrays
  // directly calls picture_memory_replaced().
  PictureMemoryMarks picture_marks{oam, palette, nullptr, nullptr};
  // Told of every write to EWRAM and IWRAM; whoever writes the arrays
  // directly tells it too (range_written, or work_ram_replaced()).
  WorkRamCodeMarks code_marks;
  // The picture unit's line worker while it draws lines from these
  // memories (see Machine::draw_lines_on_worker): told of every store into
  // palette, VRAM and OAM. Null otherwise.
  LineRenderWorker* picture_log = nullptr;
  std::unique_ptr<uint8_t, void (*)(void*)> host_ram;
  size_t host_ram_size = 0;
  uint64_t host_ram_used = 0;
  GbaIo io;
  GbaAudio audio;
  GbaSave save;
  GbaMatrixMemory matrix;
  GbaRtc rtc;
  GbaGyro gyro;
  GpioPort gpio;
  GbaSolarSensor solar;
  bool solar_enabled = false;
  uint32_t bios_last_read = 0;
  uint64_t unmapped_count = 0;
  BusObserver* observer = nullptr;

  GbaBus();
  ~GbaBus() override;
  GbaBus(const GbaBus&) = delete;
  GbaBus& operator=(const GbaBus&) = delete;

  // Installs the cartridge image (kept alive by the caller) and configures
  // the cartridge-dependent devices.
  void set_rom(const uint8_t* data, uint64_t size);

  // Whoever wrote palette, VRAM or OAM behind the bus's back (block loads,
  // pokes) calls this afterwards.
  void picture_memory_replaced();
  // The same for EWRAM and IWRAM as a whole.
  void work_ram_replaced() { code_marks.memory_replaced(); }

  uint8_t read8(uint32_t address) override;
  uint16_t read16(uint32_t address) override;
  uint32_t read32(uint32_t address) override;
  void write8(uint32_t address, uint8_t value) override;
  void write16(uint32_t address, uint16_t value) override;
  void write32(uint32_t address, uint32_t value) override;

  uint32_t access_cycles(uint32_t address, uint32_t width, bool sequential) const override;
  uint32_t code_wait(uint32_t address, bool thumb, bool sequential) const override;
  int32_t prefetch_stall(int32_t cycles, uint32_t pc, bool thumb) override;
  void prefetch_flush() override { waits_prefetch_cartridge_data(*waits); }
  uint32_t fetch_wait(uint32_t pc, bool thumb, uint32_t plain) override {
    return waits_fetch_after(*waits, pc, thumb, plain);
  }
  uint32_t refill_wait(uint32_t target, bool thumb) override {
    return waits_refill(*waits, target, thumb);
  }
  void log_unmapped(uint32_t address, uint32_t value, bool write, uint32_t width) override;

  // Re-applies WAITCNT from the I/O file and the EWRAM wait already in the table.
  void refresh_waitstates();
  // Hands the global table to this bus (non-null) or takes it back (null).
  RuntimeWaitTable* bind_wait_table(RuntimeWaitTable* table);
  static GbaBus* wait_table_owner();

  uint32_t memctl_read(uint32_t offset, uint32_t width) const;
  void memctl_write(uint32_t offset, uint32_t value, uint32_t width);
  // Called after an I/O write; applies WAITCNT when the write covered it.
  void note_io_write(uint32_t offset, uint32_t width);

  // Open-bus value of the instruction at `pc`.
  uint32_t prefetch_word(uint32_t pc, bool thumb) const;
  bool observe_write(Region region, uint64_t offset, uint32_t address, uint32_t width,
                     uint32_t value);

  // Block copy between work RAM and host RAM; false (nothing copied) unless
  // both ranges are inside one memory each, without wrap or overlap.
  bool dma_copy_ram(uint32_t source, uint32_t destination, uint32_t length);
  // A DMA run of `units` units of `width` bytes (2 or 4) from work RAM into
  // palette RAM, VRAM or OAM, both addresses counting up from aligned
  // starts: copied in one piece, leaving the memories, their marks and the
  // line worker exactly as the unit stores would, with the last unit's value
  // in *last. False, with nothing done, unless the source and the
  // destination each lie in one stretch of their memory (no mirror crossed,
  // no VRAM store past its 96 KiB) and no write observer needs every unit.
  bool copy_work_ram_to_picture(uint32_t source, uint32_t destination, uint32_t units,
                                uint32_t width, uint32_t* last);
  // Host pointer to `length` guest code bytes, or null.
  const uint8_t* native_code_view(uint32_t address, uint32_t length);

  void serialize(velantric::debug::SnapshotWriter& w) const;
  // Restores the bus. Refused (reader failed, bus untouched) when the memory
  // blocks, the counters or the host RAM bytes are incomplete, or a field is
  // cut in the middle.
  bool deserialize(velantric::debug::SnapshotReader& r);

 private:
  template <int Width>
  uint32_t read(uint32_t address);
  template <int Width>
  void write(uint32_t address, uint32_t value);
  template <int Width>
  uint32_t read_rom(uint32_t address, uint32_t offset);
  template <int Width>
  void write_rom(uint32_t address, uint32_t offset, uint32_t value);
  uint8_t* memory_of(Region region, uint32_t* mask);
  void apply_waitcnt_rule();
};

}  // namespace gba
