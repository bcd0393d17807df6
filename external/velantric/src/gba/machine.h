// One console's machine model: the bus with everything behind it (I/O
// registers, timers, DMA, the sound unit, save memory, cartridge extras) and
// the picture unit, wired to each other: the I/O registers read the beam
// from the picture unit and run DMA through the bus. The session and the
// test rigs build a machine this way instead of wiring the parts by hand;
// the runtime makes it the active one (runtime/memory_access.h).
#pragma once

#include <memory>

#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"

namespace gba {

class Machine {
 public:
  // `bios` (may be null: no image) must outlive the machine.
  explicit Machine(GbaBios* bios = nullptr)
      : bus_(std::make_unique<GbaBus>()), ppu_(std::make_unique<GbaPpu>()) {
    bus_->bios = bios;
    bus_->io.ppu = ppu_.get();
    bus_->io.bus = bus_.get();
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  GbaBus& bus() { return *bus_; }
  GbaPpu& ppu() { return *ppu_; }
  const GbaBus& bus() const { return *bus_; }
  const GbaPpu& ppu() const { return *ppu_; }

 private:
  std::unique_ptr<GbaBus> bus_;
  std::unique_ptr<GbaPpu> ppu_;
};

}  // namespace gba
