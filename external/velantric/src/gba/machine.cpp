#include "gba/machine.h"

namespace gba {

Machine::Machine(GbaBios* bios)
    : bios_(bios), bus_(std::make_unique<GbaBus>()), ppu_(std::make_unique<GbaPpu>()) {
  wire();
}

void Machine::wire() {
  bus_->bios = bios_;
  bus_->io.ppu = ppu_.get();  // DISPSTAT and VCOUNT read the beam
  bus_->io.bus = bus_.get();  // DMA goes through the bus
}

void Machine::reset() {
  // The old parts go first, so a bus never shares the wait table with its
  // successor.
  ppu_.reset();
  bus_.reset();
  bus_ = std::make_unique<GbaBus>();
  ppu_ = std::make_unique<GbaPpu>();
  wire();
}

void Machine::serialize(Part part, velantric::debug::SnapshotWriter& writer) const {
  switch (part) {
    case Part::kBus: bus_->serialize(writer); return;
    case Part::kIo: bus_->io.serialize(writer); return;
    case Part::kAudio: bus_->audio.serialize(writer); return;
    case Part::kSave: bus_->save.serialize(writer); return;
    case Part::kPpu: ppu_->serialize(writer); return;
  }
}

void Machine::deserialize(Part part, velantric::debug::SnapshotReader& reader) {
  switch (part) {
    case Part::kBus: bus_->deserialize(reader); return;
    case Part::kIo:
      bus_->io.deserialize(reader);
      bus_->refresh_waitstates();
      return;
    case Part::kAudio: bus_->audio.deserialize(reader); return;
    case Part::kSave: bus_->save.deserialize(reader); return;
    case Part::kPpu: ppu_->deserialize(reader); return;
  }
}

}  // namespace gba
