// The save-state container's view of a console: one section per machine part
// and the runtime's shadow call-return stack. The session saves and loads
// states through it; the machine must outlive the view.
#pragma once

#include "debug/save_state.h"
#include "gba/machine.h"

namespace velantric::debug {

SnapshotMachine snapshot_machine(gba::Machine& machine);

}  // namespace velantric::debug
