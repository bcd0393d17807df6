#include "debug/machine_snapshot.h"

#include <utility>

#include "runtime/call_stack.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"

namespace velantric::debug {

SnapshotMachine snapshot_machine(gba::Machine& machine) {
  using Part = gba::Machine::Part;
  constexpr std::pair<uint32_t, Part> kSections[] = {
      {kTagBus, Part::kBus}, {kTagIo, Part::kIo},   {kTagAudio, Part::kAudio},
      {kTagSave, Part::kSave}, {kTagPpu, Part::kPpu},
  };
  SnapshotMachine m;
  for (const auto& [tag, part] : kSections) {
    m.devices.push_back({tag, [&machine, part](SnapshotWriter& w) { machine.serialize(part, w); },
                         [&machine, part](SnapshotReader& r) { machine.deserialize(part, r); }});
  }
  m.call_stack_depth = runtime_call_stack_depth;
  m.call_stack_data = runtime_call_stack_data;
  m.call_stack_restore = runtime_call_stack_restore;
  // Cycles charged but not yet run through the devices belong to the state:
  // the loading run starts with nothing pending.
  m.settle = [&machine] {
    if (g_active_bus == &machine.bus()) settle_pending_for_save();
  };
  return m;
}

}  // namespace velantric::debug
