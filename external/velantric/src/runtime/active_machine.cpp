/*
 * Switches the active bus and picture unit together, so after a call both belong to one machine.
 */
#include "runtime/active_machine.h"

#include "runtime/memory_access.h"

namespace velantric {

void set_active_machine(gba::Machine* machine) {
  if (machine == nullptr) {
    set_active_ppu(nullptr);
    set_active_bus(nullptr);
    return;
  }
  set_active_bus(&machine->bus());
  set_active_ppu(&machine->ppu());
}

}  // namespace velantric
