// The session's touch policy: what a game that supplies a touch handler gets.
//
// Start-up hands the touch hub the game's claims and, until a window says
// otherwise, a presentation of the view at four times its size, then
// installs the vertical-blank input hook. At every vertical blank the hook
// drains the hub for the frame, asks the game's touch handler for the keys
// its touches stand for, sets them as the I/O unit's synthesized key input
// and logs the sample in the hub. While a key-input replay runs or the
// in-game menu is open the handler is skipped and the synthesized keys are
// all released. Runs on the guest thread, inside the frame.
#pragma once

#include <cstdint>
#include <functional>

#include "session/run_options.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace velantric {

class HostWindow;

// What the hook reads each vertical blank. `window` gives the open window
// (null without one); it is asked again every frame.
struct TouchPolicyState {
  const RunOptions& options;
  gba::GbaBus& bus;
  gba::GbaPpu& ppu;
  const ViewGeometry& view;
  std::function<HostWindow*()> window;
  std::function<bool()> menu_open;
};

// VELANTRIC_INPUT_REPLAY names a key-input replay.
bool input_replay_active();

// The view at four times its size, 16 pixels per millimetre.
void set_default_touch_presentation(const ViewGeometry& view);

// One vertical blank's touch work.
void run_touch_vblank(const TouchPolicyState& state, bool replay_active);

// Start-up's touch step; nothing without a touch handler.
void install_touch_policy(const TouchPolicyState& state, bool quiet);

}  // namespace velantric
