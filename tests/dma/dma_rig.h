// A machine for DMA tests: a bus with a patterned cartridge image, wired to
// its register file, and helpers to program a channel and run a frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/gba_bus.h"
#include "gba/machine.h"

namespace dma_test {

constexpr uint32_t kEwram = 0x02000000;
constexpr uint32_t kIwram = 0x03000000;
constexpr uint32_t kRom = 0x08000000;

constexpr uint32_t channel_base(unsigned n) {
  return 0x040000B0 + 12 * n;
}

// Control word fields.
constexpr uint16_t dst_ctl(unsigned c) {
  return static_cast<uint16_t>(c << 5);
}
constexpr uint16_t src_ctl(unsigned c) {
  return static_cast<uint16_t>(c << 7);
}
constexpr uint16_t timing(unsigned t) {
  return static_cast<uint16_t>(t << 12);
}
constexpr uint16_t kRepeat = 0x0200;
constexpr uint16_t kWord = 0x0400;
constexpr uint16_t kIrq = 0x4000;
constexpr uint16_t kEnable = 0x8000;

struct Rig {
  std::vector<uint8_t> rom;
  gba::Machine machine;
  gba::GbaBus* const bus = &machine.bus();
  gba::GbaIo& io = bus->io;

  Rig() : rom(0x10000) {
    for (size_t i = 0; i < rom.size(); i += 2) {
      const auto v = static_cast<uint16_t>((i / 2) ^ 0xA5A5);
      rom[i] = static_cast<uint8_t>(v);
      rom[i + 1] = static_cast<uint8_t>(v >> 8);
    }
    bus->set_rom(rom.data(), rom.size());
  }

  uint16_t rom_half(uint32_t offset) const {
    return static_cast<uint16_t>(rom[offset] | (rom[offset + 1] << 8));
  }

  // Fills `count` halfwords at `address` with base, base + 1, ...
  void fill16(uint32_t address, uint32_t count, uint16_t base) {
    for (uint32_t i = 0; i < count; ++i)
      bus->write16(address + 2 * i, static_cast<uint16_t>(base + i));
  }

  // Programs SAD, DAD and CNT_L, then writes CNT_H (which may start it).
  void program(unsigned n, uint32_t sad, uint32_t dad, uint16_t count, uint16_t control) {
    bus->write32(channel_base(n), sad);
    bus->write32(channel_base(n) + 4, dad);
    bus->write16(channel_base(n) + 8, count);
    bus->write16(channel_base(n) + 10, control);
  }

  uint16_t cnt_h(unsigned n) { return bus->read16(channel_base(n) + 10); }

  // One frame of timed runs in the order the scheduler makes them: at the
  // start of each line VBlank (line 160) and then DMA 3's video capture, and
  // the HBlank of each visible line. Returns how many times the channel's
  // interrupt was raised (acknowledged after each run).
  int run_frame(unsigned irq_channel = 0) {
    int raised = 0;
    const uint16_t bit = static_cast<uint16_t>(0x0100u << irq_channel);
    for (uint16_t line = 0; line < 228; ++line) {
      if (line == 160) io.run_timed_dma(1);
      io.start_line_dma(line);
      if (line < 160) io.run_timed_dma(2);
      if (io.if_reg() & bit) {
        ++raised;
        io.write16(0x202, bit);
      }
    }
    return raised;
  }
};

}  // namespace dma_test
