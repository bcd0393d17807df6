// The window's event pump and background suspension.
//
// host_handle_event is the one place an SDL event is routed; until the input
// controls exist it only turns a quit request or the window's close button
// into `quit`, hands the event to Dear ImGui and notes the application going
// to the background.
#include <cstdio>

#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/imgui_shim.h"

namespace velantric {

void host_handle_event(Backend& b, const SDL_Event& event, HostInput& input) {
  if (b.imgui_ready) {
    imgui_select(b.imgui);
    imgui_process_event(&event);
  }
  switch (event.type) {
    case SDL_QUIT: input.quit = true; break;
    case SDL_APP_TERMINATING:
      input.terminating = true;
      input.quit = true;
      break;
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND:
      if (!b.background_pending) {
        b.background_pending = true;
        input.backgrounded = true;
      }
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE &&
          event.window.windowID == SDL_GetWindowID(b.window)) {
        input.quit = true;
      }
      break;
    default: break;
  }
}

HostInput HostWindow::pump() {
  HostInput input;
  if (!open_) {
    input.quit = true;
    return input;
  }
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) host_handle_event(*backend_, event, input);
  return input;
}

void HostWindow::service_events() {
  if (open_) SDL_PumpEvents();
}

bool HostWindow::wait_for_foreground() {
  if (!open_) return false;
  Backend& b = *backend_;
  std::fprintf(stderr, "host_window: background \xE2\x80\x94 emulation suspended\n");
  host_audio_set_paused(b, true);
  // Touches are cancelled here once the touch hub exists.
  SDL_Event event;
  for (;;) {
    if (SDL_WaitEvent(&event) == 0 || event.type == SDL_QUIT || event.type == SDL_APP_TERMINATING) {
      b.background_pending = false;
      std::fprintf(stderr, "host_window: %s\n", "terminated while suspended");
      return false;
    }
    if (event.type == SDL_APP_WILLENTERFOREGROUND || event.type == SDL_APP_DIDENTERFOREGROUND) {
      b.background_pending = false;
      host_audio_set_paused(b, false);
      std::fprintf(stderr, "host_window: %s\n", "foreground \xE2\x80\x94 emulation resumed");
      return true;
    }
  }
}

}  // namespace velantric
