// The in-game settings menu's share of the window's event pump: which keys
// and controller buttons drive it, opening and closing it, the touch guard
// that keeps the fingers which opened it from also acting on it, and the
// process-wide request flag other threads use to open it.
#include <SDL.h>

#include <atomic>

#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/imgui_shim.h"
#include "host/runtime_ui.h"
#include "host/touch_hub.h"

namespace velantric {

namespace {

// Set by host_request_settings_menu on any thread, cleared by the pump.
std::atomic<bool> g_settings_menu_requested{false};

// How long mouse events stay held back after the last guarded finger left.
constexpr uint32_t kMouseSuppressMs = 250;

bool reached(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) >= 0;
}

bool is_finger_event(uint32_t type) {
  return type == SDL_FINGERDOWN || type == SDL_FINGERUP || type == SDL_FINGERMOTION;
}

bool is_mouse_event(uint32_t type) {
  return type == SDL_MOUSEMOTION || type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP;
}

bool is_key_or_button(uint32_t type) {
  return type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_CONTROLLERBUTTONDOWN ||
         type == SDL_CONTROLLERBUTTONUP;
}

// Events that end the session or send it away; they reach the general stage
// even while the menu takes text, so a closing window still flushes the save.
bool is_lifecycle_event(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
    case SDL_APP_TERMINATING:
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND: return true;
    case SDL_WINDOWEVENT: return event.window.event == SDL_WINDOWEVENT_CLOSE;
    default: return false;
  }
}

int menu_input_of_key(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_SPACE: return TARSEL_RUNTIME_UI_INPUT_ACCEPT;
    case SDL_SCANCODE_ESCAPE:
    case SDL_SCANCODE_AC_BACK: return TARSEL_RUNTIME_UI_INPUT_BACK;
    case SDL_SCANCODE_UP: return TARSEL_RUNTIME_UI_INPUT_UP;
    case SDL_SCANCODE_DOWN: return TARSEL_RUNTIME_UI_INPUT_DOWN;
    case SDL_SCANCODE_LEFT: return TARSEL_RUNTIME_UI_INPUT_LEFT;
    case SDL_SCANCODE_RIGHT: return TARSEL_RUNTIME_UI_INPUT_RIGHT;
    default: return -1;
  }
}

int menu_input_of_button(uint8_t button) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return TARSEL_RUNTIME_UI_INPUT_ACCEPT;
    case SDL_CONTROLLER_BUTTON_B: return TARSEL_RUNTIME_UI_INPUT_BACK;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return TARSEL_RUNTIME_UI_INPUT_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return TARSEL_RUNTIME_UI_INPUT_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return TARSEL_RUNTIME_UI_INPUT_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return TARSEL_RUNTIME_UI_INPUT_RIGHT;
    default: return -1;
  }
}

}  // namespace

bool host_request_settings_menu() {
  return g_settings_menu_requested.exchange(true);
}

bool take_settings_menu_request() {
  return g_settings_menu_requested.exchange(false);
}

int menu_input_of(const SDL_Event& event) {
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP)
    return menu_input_of_key(event.key.keysym.scancode);
  if (event.type == SDL_CONTROLLERBUTTONDOWN || event.type == SDL_CONTROLLERBUTTONUP)
    return menu_input_of_button(event.cbutton.button);
  return -1;
}

bool menu_guard_stage(Backend& b, const SDL_Event& event, uint32_t now) {
  const bool guarding = b.menu_guard_fingers > 0 ||
                        (b.mouse_suppress_until != 0 && !reached(now, b.mouse_suppress_until));
  if (!guarding) return false;
  if (event.type == SDL_FINGERDOWN) {
    ++b.menu_guard_fingers;
  } else if (event.type == SDL_FINGERUP) {
    if (--b.menu_guard_fingers <= 0) {
      b.menu_guard_fingers = 0;
      b.mouse_suppress_until = now + kMouseSuppressMs;
    }
  }
  return is_finger_event(event.type) || is_mouse_event(event.type);
}

bool menu_stage(Backend& b, const SDL_Event& event) {
  TarselRuntimeUi* ui = b.runtime_ui;
  if (ui == nullptr) return false;
  const bool open = tarsel_runtime_ui_is_open(ui) != 0;
  if (!open && event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) {
    tarsel_runtime_ui_open(ui);
    return true;
  }
  if (tarsel_runtime_ui_wants_text_input(ui)) {
    if (!is_lifecycle_event(event)) return true;
    ui->text_entry_active = 0;
    return false;
  }
  if (!is_key_or_button(event.type)) return false;
  const int input = menu_input_of(event);
  const bool pressed = event.type == SDL_KEYDOWN || event.type == SDL_CONTROLLERBUTTONDOWN;
  if (input >= 0) {
    if (!open && event.type != SDL_CONTROLLERBUTTONDOWN && event.type != SDL_CONTROLLERBUTTONUP &&
        event.key.keysym.scancode == SDL_SCANCODE_AC_BACK) {
      return false;  // the system's Back key is the touch hub's while the menu is closed
    }
    if (open) {
      const int repeat = event.type == SDL_KEYDOWN ? event.key.repeat : 0;
      tarsel_runtime_ui_handle_input(ui, static_cast<uint32_t>(input), pressed ? 1 : 0, repeat);
    }
    return true;
  }
  if (event.type == SDL_CONTROLLERBUTTONDOWN &&
      event.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
    if (open)
      tarsel_runtime_ui_close(ui);
    else
      tarsel_runtime_ui_open(ui);
    return true;
  }
  return open;
}

void open_menu_from_touch(Backend& b, uint32_t now) {
  TarselRuntimeUi* ui = b.runtime_ui;
  if (ui == nullptr || tarsel_runtime_ui_is_open(ui)) return;
  tarsel_runtime_ui_open(ui);
  // The fingers still down from the opening gesture are guarded until they
  // lift; with none down only SDL's mouse copies of it are held back.
  b.menu_guard_fingers = touch_slots_down(b);
  b.mouse_suppress_until = 0;
  if (b.menu_guard_fingers == 0) {
    b.mouse_suppress_until = now + kMouseSuppressMs;
    if (b.mouse_suppress_until == 0) b.mouse_suppress_until = 1;
  }
  if (b.imgui_ready) {
    imgui_select(b.imgui);
    imgui_clear_mouse();
  }
  TouchHub::instance().cancel_all(touch_clock_ms());
  clear_touch_slots(b);
}

}  // namespace velantric
