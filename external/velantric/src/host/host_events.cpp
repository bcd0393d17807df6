// The window's event pump and background suspension.
//
// host_handle_event is the one place an SDL event of a pump is routed: the
// input side's capture stage sees it first and may consume it; every other
// event goes to the input side's general handling (quit, close button,
// background, controllers, hotkeys) and to Dear ImGui. The input side samples
// the held keys after the last event.
#include <cstdio>

#include "host/controllers.h"
#include "host/host_audio.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/imgui_shim.h"

namespace velantric {

void host_handle_event(Backend& b, InputBackend& controls, const SDL_Event& event,
                       HostInput& input) {
  // A claim or capture of the controls menu consumes the event before
  // anything else sees it. ImGui consumes nothing while no menu is attached,
  // so it gets every other event after the input side handled it.
  if (controls.handle_event(event, input)) return;
  if (b.imgui_ready) {
    imgui_select(b.imgui);
    imgui_process_event(&event);
  }
}

HostInput HostWindow::pump() {
  HostInput input;
  if (!open_) {
    input.quit = true;
    return input;
  }
  InputBackend& controls = *input_;
  controls.begin_pump(SDL_GetTicks());
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) host_handle_event(*backend_, controls, event, input);
  controls.finish_pump(SDL_GetTicks(), input);
  return input;
}

void HostWindow::service_events() {
  if (open_) SDL_PumpEvents();
}

bool HostWindow::wait_for_foreground() {
  if (!open_) return false;
  std::fprintf(stderr, "host_window: background \xE2\x80\x94 emulation suspended\n");
  audio_->pause_for_background();
  // Touches are cancelled here once the touch hub exists.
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
