// The "Controls" section of the in-game settings menu: which device each of
// the two players uses, claiming a device by pressing it, swapping the
// players, rebinding every console button on the keyboard and on the
// controller, the stick dead zone, and resets. All state is the host layer's
// two-player controls model; every change is made on a copy and handed back.
//
// A second service: player two's bindings from the local co-op feature's
// options, applied when that feature is activated.
//
// The callbacks reach the controls model through `ControlsAccess`, the host
// layer's player-controls functions unless a test puts its own in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/controls.h"
#include "session/run_options.h"

namespace vask {

// Builds the item list and the device labels and stores them, with the get,
// set, action and text callbacks, in the run options' menu members.
void controlsMenuRegister(velantric::RunOptions& options);

// Player two's bindings from the "local-coop" options "p2-key-<button>" and
// "p2-pad-<button>", else the classic defaults.
void controlsApplyOldPlayerTwo();

// The part of the host layer's player-controls interface the menu uses.
struct ControlsAccess {
  velantric::controls::Settings (*settings)();
  void (*setSettings)(const velantric::controls::Settings&);
  const velantric::controls::Names* (*names)();
  std::vector<velantric::controls::ConnectedController> (*connected)();
  int32_t (*playerController)(int player);
  bool (*waitingForController)(int player);
  void (*beginDeviceClaim)(int player);
  void (*beginBindingCapture)(int player, int button, bool fromController);
  void (*setPlayerTwo)(const char* const keys[10], const char* const pads[10]);
};
// Null puts the host layer's functions back.
void setControlsAccess(const ControlsAccess* access);
// The one in use (the co-op caption reads player two's controls through it).
const ControlsAccess& controlsAccess();

}  // namespace vask
