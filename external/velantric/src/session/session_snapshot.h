// The machine as the save-state container sees it: the bus, the I/O
// registers (whose load also refreshes the wait states), the sound unit,
// the save memory and the picture unit, plus the runtime's call stack.
// Every session state save and load, and every replay checkpoint, goes
// through this one description.
#pragma once

#include "debug/save_state.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace velantric {

debug::SnapshotMachine session_snapshot_machine(gba::GbaBus& bus, gba::GbaPpu& ppu);

}  // namespace velantric
