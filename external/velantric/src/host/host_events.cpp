// The window's event pump and background suspension.
//
// host_handle_event is the one place an SDL event of a pump is routed, in
// stages: the input side's claim or capture (which may consume it), the touch
// guard of a menu opened by touch, Dear ImGui (which consumes nothing), the
// in-game menu while one is attached, the touch routing (fingers to the pad,
// the toggle or the touch hub; the emulated mouse's buttons and the Back
// keys to the hub), then the input side's general handling (quit, close
// button, background, controllers, hotkeys). The input side
// samples the held keys after the last event; an open menu hides them from
// the game.
#include <cstdio>
#include <stdexcept>

#include "host/controllers.h"
#include "host/host_audio.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/imgui_shim.h"
#include "host/runtime_ui.h"
#include "host/touch_hub.h"
#include "host/x_display_errors.h"

namespace velantric {

void host_handle_event(Backend& b, InputBackend& controls, const SDL_Event& event,
                       HostInput& input) {
  if (controls.capture_event(event)) return;
  if (menu_guard_stage(b, event, SDL_GetTicks())) return;
  if (b.imgui_ready) {
    imgui_select(b.imgui);
    imgui_process_event(&event);
  }
  if (menu_stage(b, event)) return;
  if (touch_stage(b, event)) return;
  controls.general_event(event, input);
}

bool touch_stage(Backend& b, const SDL_Event& event) {
  switch (event.type) {
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      route_finger_event(b, event, tarsel_runtime_ui_is_open(b.runtime_ui) != 0);
      return true;
    case SDL_MOUSEBUTTONDOWN: route_touch_mouse_button(b, event.button); return false;
    case SDL_KEYDOWN: return route_touch_back_key(b, event.key);
    default: return false;
  }
}

HostInput HostWindow::pump() {
  HostInput input;
  if (!open_) {
    input.quit = true;
    return input;
  }
  // The display refused the window: a failure of the presentation, which the
  // window session ends through its normal shutdown.
  if (const char* lost = x_display_error(); *lost != '\0') throw std::runtime_error(lost);
  InputBackend& controls = *input_;
  controls.begin_pump(SDL_GetTicks());
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) host_handle_event(*backend_, controls, event, input);
  const uint32_t now = SDL_GetTicks();
  controls.finish_pump(now, input);
  Backend& b = *backend_;
  if (touch_routing_on(b)) {
    TouchHub& hub = TouchHub::instance();
    hub.advance(touch_clock_ms());
    if (!hub.take_host_actions().empty()) open_menu_from_touch(b, now);
  }
  if (take_settings_menu_request()) open_menu_from_touch(b, now);
  if (b.touch_enabled) input.keys = static_cast<uint16_t>(input.keys & ~active_touch_buttons(b));
  if (tarsel_runtime_ui_is_open(b.runtime_ui)) input.keys = 0x03FF;
  if (touch_routing_on(b)) {
    input.mouse_drag = false;
    input.mouse_dx = 0;
  }
  return input;
}

void HostWindow::service_events() {
  if (open_) SDL_PumpEvents();
}

bool HostWindow::wait_for_foreground() {
  if (!open_) return false;
  std::fprintf(stderr, "host_window: background \xE2\x80\x94 emulation suspended\n");
  audio_->pause_for_background();
  TouchHub::instance().cancel_all(touch_clock_ms());
  clear_touch_slots(*backend_);
  SDL_Event event;
  for (;;) {
    if (SDL_WaitEvent(&event) == 0 || event.type == SDL_QUIT || event.type == SDL_APP_TERMINATING) {
      input_->background_pending = false;
      std::fprintf(stderr, "host_window: %s\n", "terminated while suspended");
      return false;
    }
    if (event.type == SDL_APP_WILLENTERFOREGROUND || event.type == SDL_APP_DIDENTERFOREGROUND) {
      input_->background_pending = false;
      audio_->resume_from_foreground();
      std::fprintf(stderr, "host_window: %s\n", "foreground \xE2\x80\x94 emulation resumed");
      return true;
    }
  }
}

void HostWindow::load_input_config(const char* directory, bool assist_tools, int32_t multiplier) {
  if (open_) input_->load_input_config(directory, assist_tools, multiplier);
}

uint16_t HostWindow::player_two_buttons() const {
  return open_ ? input_->player_held(1) : 0;
}

void HostWindow::rumble(int player, uint16_t low, uint16_t high, uint32_t ms) {
  if (open_) input_->rumble(player, low, high, ms);
}

void HostWindow::haptic_pulse(int ms, float strength) {
  if (open_) input_->haptic_pulse(ms, strength);
}

}  // namespace velantric
