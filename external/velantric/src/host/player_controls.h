// The player-controls interface: what the game's controls menu and the
// launcher step call to read and change the two players' controls while a
// window is open. Each function reaches the open window's InputBackend
// through g_controls_backend and does nothing (or returns its default) when
// no window is open. Main thread only, between pumps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/controls.h"

namespace velantric {

controls::Settings player_controls();
void set_player_controls(const controls::Settings& settings);
const controls::Names* player_control_names();
std::vector<controls::ConnectedController> connected_controllers();
int32_t player_controller(int player);
bool player_waiting_for_controller(int player);
void begin_device_claim(int player);
void begin_binding_capture(int player, int button, bool from_controller);
bool binding_capture_active();
int32_t device_claim_player();
bool take_device_notice(int* player, bool* connected);
// Player two's bindings as key and controller names (either list or entry
// may be null, read as ""), kept for windows opened later and applied to the
// open one.
void set_player_two_controls(const char* const keys[10], const char* const pads[10]);
// A rumble of the device itself (not a controller) on the open window.
void host_haptic_pulse(int ms, float strength);

// The bindings set_player_two_controls stored, one entry per console button.
struct LegacyPlayerTwo {
  bool set = false;
  std::string keys[controls::kButtonCount];
  std::string pads[controls::kButtonCount];
};
extern LegacyPlayerTwo g_legacy_two;

}  // namespace velantric
