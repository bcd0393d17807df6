/*
 * Thin free functions that hand each request to the backend behind g_controls_backend, testing the
 * pointer on every call because it is null while no window is open. The state kept here is
 * g_legacy_two, which is not tied to a window: set_player_two_controls fills it whether or not a
 * backend exists to apply it at once.
 */
#include "host/player_controls.h"

#include "host/controllers.h"

namespace velantric {

LegacyPlayerTwo g_legacy_two;

controls::Settings player_controls() {
  return g_controls_backend ? g_controls_backend->settings()
                            : controls::defaults(sdl_control_names());
}

void set_player_controls(const controls::Settings& settings) {
  if (g_controls_backend) g_controls_backend->set_settings(settings);
}

const controls::Names* player_control_names() {
  return &sdl_control_names();
}

std::vector<controls::ConnectedController> connected_controllers() {
  return g_controls_backend ? g_controls_backend->connected_controllers()
                            : std::vector<controls::ConnectedController>{};
}

int32_t player_controller(int player) {
  return g_controls_backend ? g_controls_backend->player_controller(player) : -1;
}

bool player_waiting_for_controller(int player) {
  return g_controls_backend && g_controls_backend->player_waiting_for_controller(player);
}

void begin_device_claim(int player) {
  if (g_controls_backend) g_controls_backend->begin_device_claim(player, SDL_GetTicks());
}

void begin_binding_capture(int player, int button, bool from_controller) {
  if (g_controls_backend)
    g_controls_backend->begin_binding_capture(player, button, from_controller, SDL_GetTicks());
}

bool binding_capture_active() {
  return g_controls_backend && g_controls_backend->binding_capture_active();
}

int32_t device_claim_player() {
  return g_controls_backend ? g_controls_backend->device_claim_player() : -1;
}

bool take_device_notice(int* player, bool* connected) {
  // Without a backend the short circuit leaves *player and *connected unwritten, so read them only
  // after a true result.
  return g_controls_backend && g_controls_backend->take_device_notice(player, connected);
}

void set_player_two_controls(const char* const keys[10], const char* const pads[10]) {
  // The [10] in the parameters does not bind the caller; each non-null array must really hold
  // kButtonCount entries.
  for (int i = 0; i < controls::kButtonCount; ++i) {
    g_legacy_two.keys[i] = keys && keys[i] ? keys[i] : "";
    g_legacy_two.pads[i] = pads && pads[i] ? pads[i] : "";
  }
  g_legacy_two.set = true;
  // The call carries no bindings, so g_legacy_two has to be complete and marked set first.
  if (g_controls_backend) g_controls_backend->apply_legacy_player_two();
}

void host_haptic_pulse(int ms, float strength) {
  if (g_controls_backend) g_controls_backend->haptic_pulse(ms, strength);
}

}  // namespace velantric
