// One console's machine model: the bus with everything behind it (I/O
// registers, timers, DMA, the sound unit, save memory, cartridge extras) and
// the picture unit, wired to each other: the I/O registers read the beam
// from the picture unit and run DMA through the bus, and the sound unit is
// the one the I/O registers drive. The session and the test rigs build a
// machine this way instead of wiring the parts by hand; the runtime makes it
// the active one (set_active_machine in runtime/memory_access.h), and the
// save-state container reaches its parts through serialize/deserialize.
#pragma once

#include <cstdint>
#include <memory>

#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/snapshot.h"

namespace gba {

class Machine {
 public:
  // The parts a machine state is made of, each saved and restored on its own.
  enum class Part : uint8_t { kBus, kIo, kAudio, kSave, kPpu };

  // `bios` (may be null: no image) must outlive the machine.
  explicit Machine(GbaBios* bios = nullptr);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  GbaBus& bus() { return *bus_; }
  GbaPpu& ppu() { return *ppu_; }
  const GbaBus& bus() const { return *bus_; }
  const GbaPpu& ppu() const { return *ppu_; }
  GbaBios* bios() const { return bios_; }

  // Power-on: every part is replaced by a fresh one wired the same way, with
  // the same BIOS and no cartridge. The bus observer and the serial device
  // stay plugged in; the presentation observer stays and is told of the new
  // picture unit. References to the parts taken before are no longer valid;
  // a machine that is the runtime's active one must be made active again.
  void reset();

  // Lines drawn on a worker thread (on) or on the emulation thread (off,
  // the default); every picture is the same either way (see
  // GbaPpu::draw_lines_on_worker). Kept through reset().
  void draw_lines_on_worker(bool on);
  bool draws_lines_on_worker() const { return lines_on_worker_; }

  // Writes one part's state.
  void serialize(Part part, velantric::debug::SnapshotWriter& writer) const;
  // Restores one part's state. Restoring the I/O registers re-applies the
  // bus wait-state tables, so they match the restored WAITCNT and memory
  // control. A refused payload is reported through the reader.
  void deserialize(Part part, velantric::debug::SnapshotReader& reader);

 private:
  void wire();
  // The picture unit's line worker, told of the bus's picture-memory stores.
  void attach_line_worker();

  GbaBios* bios_ = nullptr;
  bool lines_on_worker_ = false;
  std::unique_ptr<GbaBus> bus_;
  std::unique_ptr<GbaPpu> ppu_;
};

}  // namespace gba
