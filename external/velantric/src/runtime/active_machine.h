// Which console the runtime drives: the session, the multi-machine session
// and the test rigs hand it a whole machine instead of its bus and picture
// unit one by one.
#pragma once

#include "gba/machine.h"

namespace velantric {

// Makes the machine's bus and picture unit the active ones (set_active_bus,
// then set_active_ppu); null makes none active (the picture unit first).
void set_active_machine(gba::Machine* machine);

}  // namespace velantric
