#include "gba/machine.h"

#include "gba/serial_device.h"

namespace gba {

Machine::Machine(GbaBios* bios)
    : bios_(bios), bus_(std::make_unique<GbaBus>()), ppu_(std::make_unique<GbaPpu>()) {
  wire();
}

void Machine::wire() {
  bus_->bios = bios_;
  bus_->io.ppu = ppu_.get();  // DISPSTAT and VCOUNT read the beam
  ppu_->picture_marks = &bus_->picture_marks;  // lines skip comparing OAM and palette
  bus_->io.bus = bus_.get();  // DMA goes through the bus
  if (lines_on_worker_) attach_line_worker();
}

void Machine::attach_line_worker() {
  bus_->picture_log = ppu_->draw_lines_on_worker(bus_->vram, bus_->oam, bus_->palette);
}

void Machine::draw_lines_on_worker(bool on) {
  if (on == lines_on_worker_) return;
  lines_on_worker_ = on;
  if (on) {
    attach_line_worker();
    return;
  }
  bus_->picture_log = nullptr;
  ppu_->draw_lines_here();
}

void Machine::reset() {
  // What is plugged in from outside stays plugged in: the debugging
  // observer, the link on the serial port and whoever watches the picture.
  BusObserver* const observer = bus_->observer;
  GbaSerialDevice* const serial = bus_->io.serial;
  GbaPresentationObserver* const presentation = ppu_->presentation_observer;
  // The old parts go first, so a bus never shares the wait table with its
  // successor and the link is free to be plugged in again.
  ppu_.reset();
  bus_.reset();
  bus_ = std::make_unique<GbaBus>();
  ppu_ = std::make_unique<GbaPpu>();
  wire();
  bus_->observer = observer;
  bus_->io.set_serial_device(serial);
  ppu_->presentation_observer = presentation;
  if (presentation != nullptr) presentation->machine_replaced(*ppu_);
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
  // Whatever part is loaded, the device loop's plan is not the loaded one.
  bus_->io.next_event_plan = 0;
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
