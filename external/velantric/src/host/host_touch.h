// The game window's touch side: the on-screen pad's geometry and hit test,
// the ten touch slots through which the pump routes each finger to the pad,
// to the show/hide toggle or to the touch hub, and the [Touch] section of
// config.ini that keeps the toggle's place and the pad's visibility.
//
// Only the window's own files (events, presentation, open) and tests use
// this; the session reaches touch through HostWindow. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_chrome.h"
#include "host/host_overlay.h"

namespace velantric {

struct Backend;

inline constexpr int kTouchSlotCount = 10;

// One finger's contact. A slot in use is exactly one of a pad touch, a
// toggle touch or a hub touch.
struct TouchSlot {
  int64_t finger = 0;
  float x = 0.0f, y = 0.0f;  // current position, drawable pixels
  uint16_t buttons = 0;      // pad buttons held, active-high key bits
  bool in_use = false;
  bool pad_touch = false;
  bool toggle_touch = false;
  bool toggle_dragging = false;
  float start_x = 0.0f, start_y = 0.0f;
  float grab_x = 0.0f, grab_y = 0.0f;  // toggle centre minus the touch-down point
  bool hub_touch = false;
};

// Where the toggle sits: its centre as fractions of the safe area, when the
// player has moved it.
struct TogglePlace {
  bool custom = false;
  float x = 0.0f, y = 0.0f;
};

// Everything the pad's geometry depends on.
struct PadGeometryInputs {
  int drawable_w = 0, drawable_h = 0;
  OverlayInsets insets;
  PresentationLayout picture;
  float px_per_mm = 0.0f;
  TogglePlace toggle;
};

PadLayout compute_pad_layout(const PadGeometryInputs& in);
PadLayout compute_pad_layout(const Backend& b);

// Pad buttons under (x, y); at most one D-pad direction.
uint16_t pad_buttons_at(const PadLayout& layout, float x, float y, float px_per_mm);

// OR of the buttons of every pad touch.
uint16_t active_touch_buttons(const Backend& b);
int touch_slots_down(const Backend& b);
void clear_touch_slots(Backend& b);

// Touch controls, the game's touch policy or touch emulation is on.
bool touch_routing_on(const Backend& b);

// The [Touch] settings as read from a config.ini.
struct TouchFileSettings {
  bool has_pad_visible = false;
  bool pad_visible = false;
  TogglePlace toggle;
};

TouchFileSettings read_touch_settings(const std::string& config_path);
// The new contents of config.ini: `lines` without their [Touch] section and
// trailing empty lines, then a fresh [Touch] section.
std::string touch_settings_text(const std::vector<std::string>& lines, bool visibility_saved,
                                bool pad_visible, const TogglePlace& toggle);
// Rewrites config.ini in the window's touch configuration folder; nothing
// without one. A file that cannot be replaced is left as it was.
void save_touch_settings(const Backend& b);

void apply_touch_settings(Backend& b, const TouchFileSettings& file);
void set_pad_visible(Backend& b, bool visible);

// Pump stage 5's touch cases: finger events, the emulated mouse's middle
// and right buttons, and the Back keys.
void route_finger_event(Backend& b, const SDL_Event& event, bool menu_open);
void route_touch_mouse_button(Backend& b, const SDL_MouseButtonEvent& button);
bool route_touch_back_key(const Backend& b, const SDL_KeyboardEvent& key);

// The touch hub's presentation of the window's current layout.
void publish_touch_presentation(const Backend& b);

}  // namespace velantric
