// The complete device state of one console of a multi-machine session as one
// byte blob in the simulation archive format: memories, bus latches, the I/O
// register file with timers, DMA and the built-in serial port, the sound
// unit, cartridge save memory, real-time clock, GPIO port and picture unit.
//
// Unlike the machine model's own snapshot it reads and writes the devices'
// fields directly, with range checks on every field that indexes or bounds
// something, and it refuses consoles with hardware a session does not model
// deterministically (motion and light sensors, the large-ROM mapper, the
// widened view, the sound-driver shadow). The visitors are written once for
// both directions: the writer visits const devices and appends, the reader
// visits the live devices and assigns as it goes, so a failed read leaves
// the devices partly restored (the session only loads into staging
// consoles it discards on failure).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gba/gba_audio.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "link/simulation_archive.h"

namespace gba {

class SimulationStateCodec {
 public:
  template <bool Reading, class Bus, class Ppu>
  static void visit(SimulationArchive<Reading>& a, Bus& bus, Ppu& ppu);
  template <bool Reading, class Audio>
  static void audio(SimulationArchive<Reading>& a, Audio& unit);
  template <bool Reading, class Fifo>
  static void fifo(SimulationArchive<Reading>& a, Fifo& f);
  template <bool Reading, class Save>
  static void save(SimulationArchive<Reading>& a, Save& s);
  template <bool Reading, class Rtc>
  static void rtc(SimulationArchive<Reading>& a, Rtc& r);
};

// Throws std::invalid_argument for a console that cannot be saved.
std::vector<uint8_t> save_device_state(const GbaBus& bus, const GbaPpu& ppu);
// False for a blob the reader refuses or one with bytes left over.
bool load_device_state(GbaBus& bus, GbaPpu& ppu, std::span<const uint8_t> blob);

}  // namespace gba
