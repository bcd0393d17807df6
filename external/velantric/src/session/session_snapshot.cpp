/*
 * Pairs a save and a load function with a tag for each device, so the save-state code can walk the
 * machine without knowing its parts. Nothing is serialized here; the work happens when the
 * callbacks run.
 */
#include "session/session_snapshot.h"

#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "runtime/call_stack.h"

namespace velantric {

debug::SnapshotMachine session_snapshot_machine(gba::GbaBus& bus, gba::GbaPpu& ppu) {
  using debug::SnapshotReader;
  using debug::SnapshotWriter;
  // The callbacks hold references, so bus and ppu must outlive the returned description and its
  // copies.
  debug::SnapshotMachine m;
  m.devices.push_back({debug::kTagBus, [&bus](SnapshotWriter& w) { bus.serialize(w); },
                       [&bus](SnapshotReader& r) { bus.deserialize(r); }});
  m.devices.push_back({debug::kTagIo, [&bus](SnapshotWriter& w) { bus.io.serialize(w); },
                       [&bus](SnapshotReader& r) {
                         bus.io.deserialize(r);
                         // Must follow the register load, because the wait states are refreshed
                         // from the restored registers.
                         bus.refresh_waitstates();
                       }});
  m.devices.push_back({debug::kTagAudio, [&bus](SnapshotWriter& w) { bus.audio.serialize(w); },
                       [&bus](SnapshotReader& r) { bus.audio.deserialize(r); }});
  m.devices.push_back({debug::kTagSave, [&bus](SnapshotWriter& w) { bus.save.serialize(w); },
                       [&bus](SnapshotReader& r) { bus.save.deserialize(r); }});
  m.devices.push_back({debug::kTagPpu, [&ppu](SnapshotWriter& w) { ppu.serialize(w); },
                       [&ppu](SnapshotReader& r) { ppu.deserialize(r); }});
  m.call_stack_depth = runtime_call_stack_depth;
  m.call_stack_data = runtime_call_stack_data;
  m.call_stack_restore = runtime_call_stack_restore;
  return m;
}

}  // namespace velantric
