// Stand-ins for machine devices that the bus and the I/O register file talk
// to but that are not built yet. Each class carries exactly the members the
// bus and the register file use, with the names and types of the real
// device, so the real class replaces its stand-in without touching callers.
// Bodies do the least that keeps the machine coherent (no image loaded, no
// backup memory, no cartridge extras, a silent sound unit).
#pragma once

#include <cstdint>
#include <vector>

#include "debug/snapshot.h"
#include "gba/gba_bios.h"

namespace gba {

// ---- Cartridge GPIO port and its devices ----------------------------------

class GpioDevice {
 public:
  virtual ~GpioDevice() = default;
  virtual bool gpio_active() const = 0;
  virtual void gpio_write(uint8_t pins) = 0;
  virtual int32_t gpio_drive(uint8_t pin) const = 0;
};

class GpioPort {
 public:
  uint8_t data = 0;
  uint8_t driven = 0;
  uint8_t direction = 0;
  uint8_t read_enable = 0;
  GpioDevice* devices[4] = {};
  int32_t device_count = 0;

  void attach(GpioDevice* device) {
    if (!device || device_count >= 4) return;
    for (int32_t i = 0; i < device_count; ++i)
      if (devices[i] == device) return;
    devices[device_count++] = device;
  }
  bool active() const {
    for (int32_t i = 0; i < device_count; ++i)
      if (devices[i]->gpio_active()) return true;
    return false;
  }
  uint8_t read(uint32_t offset) const {
    if (!read_enable) return 0;
    switch (offset) {
      case 0xC4: return read_data();
      case 0xC6: return direction;
      case 0xC8: return 1;
      default: return 0;
    }
  }
  void write(uint32_t offset, uint8_t value) {
    switch (offset) {
      case 0xC4: data = value & 0xF; break;
      case 0xC6: direction = value & 0xF; break;
      case 0xC8: read_enable = value & 1; break;
      default: break;
    }
  }
  uint8_t read_data() const {
    return static_cast<uint8_t>((data & direction) | (driven & ~direction & 0xF));
  }
};

class GbaRtc : public GpioDevice {
 public:
  bool enabled = false;

  void configure(const uint8_t* /*data*/, uint64_t /*size*/) { enabled = false; }
  bool gpio_active() const override { return enabled; }
  void gpio_write(uint8_t /*pins*/) override {}
  int32_t gpio_drive(uint8_t /*pin*/) const override { return -1; }
  void serialize(velantric::debug::SnapshotWriter& /*w*/) const {}
  void deserialize(velantric::debug::SnapshotReader& /*r*/) {}
};

class GbaGyro : public GpioDevice {
 public:
  bool active = false;

  void configure(const uint8_t* /*data*/, uint64_t /*size*/) { active = false; }
  bool gpio_active() const override { return active; }
  void gpio_write(uint8_t /*pins*/) override {}
  int32_t gpio_drive(uint8_t /*pin*/) const override { return -1; }
};

class GbaSolarSensor : public GpioDevice {
 public:
  bool active = false;
  int32_t override_level = -1;

  void configure(bool /*requested*/) { active = false; }
  bool gpio_active() const override { return active; }
  void gpio_write(uint8_t /*pins*/) override {}
  int32_t gpio_drive(uint8_t /*pin*/) const override { return -1; }
};

// ---- Large-ROM mapper -----------------------------------------------------
// Off for every cartridge; it still bounds every read of the image.

class GbaMatrixMemory {
 public:
  bool enabled = false;
  uint64_t rom_size = 0;
  uint32_t cmd = 0;
  uint32_t paddr = 0;
  uint32_t vaddr = 0;
  uint32_t size = 0x1000;
  uint32_t remap_count = 0;
  uint32_t mapped_end = 0;
  uint32_t slots[16] = {};

  void configure(const uint8_t* /*data*/, uint64_t image_size) {
    *this = GbaMatrixMemory{};
    rom_size = image_size;
  }
  static bool is_register_address(uint32_t address) { return (address & 0x1FFFF00u) == 0x800100u; }
  void write16(uint32_t /*address*/, uint16_t /*value*/) {}
  void write32(uint32_t /*address*/, uint32_t /*value*/) {}
  bool translate(uint64_t offset, uint64_t length, uint64_t* out) const {
    if (length == 0 || !out) return false;
    if (offset + length > rom_size) return false;
    *out = offset;
    return true;
  }
  void serialize(velantric::debug::SnapshotWriter& /*w*/) const {}
  void deserialize(velantric::debug::SnapshotReader& /*r*/) {}
};

// ---- Sound unit -----------------------------------------------------------

struct Mp2kSig {
  uint64_t sound_main_off = 0;
  uint32_t sound_main_ram = 0;
};

inline std::vector<Mp2kSig> mp2k_detect(const uint8_t* /*image*/, uint64_t /*length*/) {
  return {};
}

class GbaAudio;

// The sound-driver shadow renderer is not built yet: configuring it does nothing.
inline void configure_audio_shadow(GbaAudio& /*audio*/, const std::vector<Mp2kSig>& /*signatures*/,
                                   const uint8_t* /*rom*/, uint64_t /*rom_size*/,
                                   const uint8_t* /*ewram*/, uint64_t /*ewram_size*/,
                                   const uint8_t* /*iwram*/, uint64_t /*iwram_size*/,
                                   bool /*default_on*/) {}

// ---- Picture unit ---------------------------------------------------------
// The register file reads the beam position directly. The beam timing is the
// console's (4 cycles a dot, 308 dots a line, HBlank at dot 252, 228 lines);
// rendering only offers each line to the presentation hook and the latch only
// records that a frame was completed.

// Bits of the value returned by GbaPpu::tick.
using PpuEvents = uint32_t;

using PresentScanlineHook = void (*)(unsigned line, uint8_t* registers, uint8_t* oam);
inline PresentScanlineHook g_present_scanline_hook = nullptr;

class GbaPpu {
 public:
  uint32_t line = 0;
  uint32_t dot = 0;
  uint32_t cycle_remainder = 0;
  uint16_t vcount = 0;
  uint64_t frame_counter = 0;
  bool framebuffer_latched = false;

  void note_affine_reference_write(uint32_t /*bg*/, bool /*is_y*/) {}

  PpuEvents tick(uint32_t cycles, uint16_t vcount_setting) {
    uint64_t left = uint64_t{cycle_remainder} + cycles;
    PpuEvents events = 0;
    while (left >= 4) {
      left -= 4;
      ++dot;
      if (dot == 252) events |= 1u << 8;
      if (dot < 308) continue;
      dot = 0;
      if (++line == 228) {
        line = 0;
        ++frame_counter;
        events |= 1u << 24;
      } else if (line == 160) {
        events |= 1u << 0;
      }
      vcount = static_cast<uint16_t>(line);
      if (vcount == vcount_setting) events |= 1u << 16;
    }
    cycle_remainder = static_cast<uint32_t>(left);
    return events;
  }
  uint32_t cycles_until_next_event() const {
    const uint32_t target = dot < 252 ? 252 : 308;
    const uint32_t d = (target - dot) * 4;
    return d > cycle_remainder ? d - cycle_remainder : 1;
  }
  void render_scanline(uint32_t line_number, uint16_t /*dispcnt*/, const uint8_t* io,
                       const uint8_t* /*vram*/, const uint8_t* oam, const uint8_t* /*palette*/) {
    if (!g_present_scanline_hook) return;
    uint8_t registers[0x60];
    uint8_t oam_copy[0x400];
    for (uint32_t i = 0; i < sizeof registers; ++i) registers[i] = io[i];
    for (uint32_t i = 0; i < sizeof oam_copy; ++i) oam_copy[i] = oam[i];
    g_present_scanline_hook(line_number, registers, oam_copy);
  }
  void mark_framebuffer_latched() { framebuffer_latched = true; }
};

}  // namespace gba
