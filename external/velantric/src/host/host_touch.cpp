/*
 * Turns SDL finger events into held pad buttons, taps and drags of the pad's toggle, or touch
 * events for TouchHub, and keeps the pad's visibility and the toggle's place in the config file. A
 * finger going down takes a slot in the Backend and is given one role, tried in the order toggle,
 * pad, hub; it keeps that role until it lifts or the slots are cleared. The pad's geometry is not
 * stored but computed from the current output size, insets and picture rectangle, so hit testing
 * and drawing agree. The event pump feeds the route functions and then collects the held buttons
 * with active_touch_buttons.
 */
#include "host/host_touch.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/hotkeys.h"
#include "host/ini_file.h"
#include "host/presentation.h"
#include "host/touch_hub.h"

namespace velantric {

namespace {

// Pad part sizes, in millimetres at scale 1.
constexpr float kMarginMm = 4.0f;
constexpr float kReachMm = 11.5f;
constexpr float kArmMm = 9.0f;
constexpr float kFaceRadiusMm = 6.5f;
constexpr float kShoulderW = 18.0f, kShoulderH = 7.5f;
constexpr float kSmallW = 11.0f, kSmallH = 4.5f;
// The toggle keeps this size when a narrow portrait screen shrinks the rest of the pad.
constexpr float kToggleW = 8.0f, kToggleH = 5.76f;

// A toggle touch becomes a drag past this many millimetres; touches within
// this many millimetres of a rectangle still hit it.
constexpr float kDragMm = 2.5f;
constexpr float kGrowMm = 2.0f;

const char* const kConfigName = "config.ini";

// Edges count as inside, and grow widens the rectangle on all four sides.
bool in_rect(const PadRect& r, float x, float y, float grow) {
  return x >= r.x - grow && x <= r.x + r.width + grow && y >= r.y - grow &&
         y <= r.y + r.height + grow;
}

bool in_circle(float cx, float cy, float radius, float x, float y) {
  const float dx = x - cx;
  const float dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

// The lower bound wins when the range is empty.
float clamp_low_wins(float v, float low, float high) {
  // std::clamp requires low <= high, which fails when the insets leave less room than the toggle
  // needs. Here a low of 40 and a high of 30 give 40.
  return std::max(low, std::min(v, high));
}

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Places the toggle by its centre, by default 7 mm from the right and 5.88 mm from the bottom of
// the safe area. A custom place is a fraction of that area, so it carries over to another
// resolution or orientation.
PadRect toggle_rect(const PadGeometryInputs& in, float u) {
  const float L = static_cast<float>(in.insets.left);
  const float T = static_cast<float>(in.insets.top);
  const float X = static_cast<float>(in.drawable_w - in.insets.right);
  const float Y = static_cast<float>(in.drawable_h - in.insets.bottom);
  float cx = X - 7.0f * u;
  float cy = Y - 5.88f * u;
  if (in.toggle.custom) {
    cx = L + (X - L) * in.toggle.x;
    cy = T + (Y - T) * in.toggle.y;
  }
  // Limits the centre by half the toggle's size, so a stored fraction of 0 or 1 still leaves the
  // whole rectangle inside the insets when there is room for it.
  cx = clamp_low_wins(cx, L + 0.5f * kToggleW * u, X - 0.5f * kToggleW * u);
  cy = clamp_low_wins(cy, T + 0.5f * kToggleH * u, Y - 0.5f * kToggleH * u);
  return {cx - 0.5f * kToggleW * u, cy - 0.5f * kToggleH * u, kToggleW * u, kToggleH * u};
}

PadRect rect_at(float x, float y, float w, float h) {
  return {x, y, w, h};
}

float distance(float ax, float ay, float bx, float by) {
  return std::hypot(ax - bx, ay - by);
}

TouchSlot* slot_of(Backend& b, int64_t finger) {
  for (TouchSlot& s : b.touch_slots) {
    if (s.in_use && s.finger == finger) return &s;
  }
  return nullptr;
}

// A finger that already holds a slot gets the same one back, so a repeated down event does not
// occupy two. Null means that no slot is free.
TouchSlot* free_slot(Backend& b, int64_t finger) {
  if (TouchSlot* held = slot_of(b, finger)) return held;
  for (TouchSlot& s : b.touch_slots) {
    if (!s.in_use) return &s;
  }
  return nullptr;
}

// The event handed to the hub for a hub touch.
void submit_hub_event(const Backend& b, TouchPhase phase, int64_t finger, float x, float y,
                      bool mouse) {
  // The hub gets the point in drawable pixels and, through the picture rectangle, in view
  // coordinates. The 64-bit finger id is cut to its low 31 bits, which keeps the pointer
  // non-negative.
  TouchEvent e;
  e.t_ms = touch_clock_ms();
  e.pointer = static_cast<int32_t>(finger & 0x7FFFFFFF);
  e.phase = phase;
  e.source = mouse ? kTouchSourceMouse : kTouchSourceFinger;
  e.dx = x;
  e.dy = y;
  e.in_view = presentation_point_to_logical(b.layout, b.view_w, b.view_h, x, y, &e.vx, &e.vy);
  TouchHub::instance().submit(e);
}

bool pad_live(const Backend& b) {
  return b.pad_visible && b.touch_enabled;
}

// The toggle exists only under a game touch policy. Without one its rectangle does not catch
// touches, and they go on to the pad or the hub.
bool toggle_live(const Backend& b) {
  return b.game_touch_policy && (b.touch_enabled || b.touch_emulation);
}

// Decides the finger's role for the whole touch. The toggle is tested before the pad, so it wins
// where the two overlap, and a touch that hits no live button goes to the hub.
void finger_down(Backend& b, int64_t finger, float x, float y, bool mouse) {
  TouchSlot* slot = free_slot(b, finger);
  if (slot == nullptr) return;  // ten fingers down already
  *slot = TouchSlot{};
  slot->in_use = true;
  slot->finger = finger;
  slot->x = slot->start_x = x;
  slot->y = slot->start_y = y;
  const PadLayout layout = compute_pad_layout(b);
  const float d = b.touch_px_per_mm;
  const uint16_t mask = pad_live(b) ? pad_buttons_at(layout, x, y, d) : 0;
  if (toggle_live(b) && in_rect(layout.toggle, x, y, kGrowMm * d)) {
    slot->toggle_touch = true;
    // The offset from the finger to the toggle's centre, kept so that a drag does not make the
    // toggle jump. With the centre at 930 and the finger at 920 it is 10, and a finger moved to
    // 800 puts the centre at 810.
    slot->grab_x = layout.toggle.x + 0.5f * layout.toggle.width - x;
    slot->grab_y = layout.toggle.y + 0.5f * layout.toggle.height - y;
  } else if (mask != 0) {
    slot->pad_touch = true;
    slot->buttons = mask;
  } else {
    slot->hub_touch = true;
    submit_hub_event(b, TouchPhase::down, finger, x, y, mouse);
  }
}

// The inverse of the custom branch in toggle_rect: centre 810 in a safe area 1000 pixels wide from
// 0 is stored as 0.81. The minimum extent of 1 avoids dividing by zero.
void drag_toggle(Backend& b, const TouchSlot& slot) {
  const float L = static_cast<float>(b.insets.left);
  const float T = static_cast<float>(b.insets.top);
  const float w = std::max(static_cast<float>(b.drawable_w - b.insets.right) - L, 1.0f);
  const float h = std::max(static_cast<float>(b.drawable_h - b.insets.bottom) - T, 1.0f);
  b.toggle.custom = true;
  b.toggle.x = clamp01((slot.x + slot.grab_x - L) / w);
  b.toggle.y = clamp01((slot.y + slot.grab_y - T) / h);
}

// Handles both moves and lifts. The caller must already have written the new position into the
// slot.
void finger_moved(Backend& b, TouchSlot& slot, bool up, bool mouse) {
  const float d = b.touch_px_per_mm;
  if (slot.pad_touch) {
    // A finger left on a pad that was hidden under it presses nothing more.
    slot.buttons = pad_live(b) ? pad_buttons_at(compute_pad_layout(b), slot.x, slot.y, d) : 0;
  } else if (slot.hub_touch) {
    // A hub touch ends with an up event at its last position.
    submit_hub_event(b, up ? TouchPhase::up : TouchPhase::move, slot.finger, slot.x, slot.y, mouse);
  } else if (slot.toggle_touch) {
    // Past the threshold the touch stays a drag, even if it comes back to its start. At 10 pixels
    // per millimetre that takes more than 25 pixels.
    if (!slot.toggle_dragging &&
        distance(slot.x, slot.y, slot.start_x, slot.start_y) > kDragMm * d) {
      slot.toggle_dragging = true;
    }
    // The toggle follows each move, but the file is written only when the finger lifts.
    if (slot.toggle_dragging) {
      drag_toggle(b, slot);
      if (up) save_touch_settings(b);
    } else if (up && in_rect(compute_pad_layout(b).toggle, slot.x, slot.y, kGrowMm * d)) {
      // A tap flips the pad only if the finger lifts on the toggle or close to it; lifting
      // elsewhere without a drag changes nothing.
      set_pad_visible(b, !b.pad_visible);
    }
  }
  // Cleared last, because the steps above still read the slot's role and position.
  if (up) slot = TouchSlot{};
}

}  // namespace

// Computes all parts in drawable pixels from its arguments alone. Here u is pixels per millimetre,
// at least 1 so that it can divide, and mu is the same after the portrait shrink factor m.
PadLayout compute_pad_layout(const PadGeometryInputs& in) {
  const float u = std::max(in.px_per_mm, 1.0f);
  const float W = static_cast<float>(in.drawable_w);
  const float H = static_cast<float>(in.drawable_h);
  const float L = static_cast<float>(in.insets.left);
  const float T = static_cast<float>(in.insets.top);
  const float X = W - static_cast<float>(in.insets.right);
  const float Y = H - static_cast<float>(in.insets.bottom);
  const float P = static_cast<float>(in.picture.y + in.picture.height);
  const bool portrait = W < H;
  const float space = Y - P;
  float m = 1.0f;
  if (portrait) {
    // Full size needs 63.95 mm of safe width: 60 mm gives m = 0.938, and below about 41.6 mm it
    // stays at 0.65.
    m = std::clamp((X - L) / u / 63.95f, 0.65f, 1.0f);
    // A strip under the picture of at least 32.5 mm also limits the size, so that the 50 mm tall
    // pad fits into it: 40 mm gives at most 0.8. As 32.5 / 50 is 0.65, m does not fall below its
    // lower bound here either.
    if (space / u >= 32.5f) m = std::min(m, space / u / 50.0f);
  }
  const float mu = m * u;
  const float c = kMarginMm * mu;
  const float t = kFaceRadiusMm * mu;
  const float centre = 0.5f * (L + X);

  PadLayout p;
  p.dpad_reach = kReachMm * mu;
  p.dpad_arm = kArmMm * mu;
  p.a_radius = p.b_radius = t;
  if (portrait) {
    // The pad starts at the picture's lower edge when the strip can hold it. Otherwise it is
    // measured up from the safe bottom and overlaps the picture.
    const float top = space < 50.0f * mu ? Y - 50.0f * mu : P;
    p.l = rect_at(L + c, top, kShoulderW * mu, kShoulderH * mu);
    p.r = rect_at(X - c - kShoulderW * mu, top, kShoulderW * mu, kShoulderH * mu);
    const float e = Y - 0.75f * c - kSmallH * mu;
    p.select = rect_at(centre - kSmallW * mu - 3.0f * u, e, kSmallW * mu, kSmallH * mu);
    p.start = rect_at(centre + 3.0f * u, e, kSmallW * mu, kSmallH * mu);
    p.dpad_x = L + c + kReachMm * mu;
    // Centred between the bottom of the shoulder buttons and the top of the Select and Start row.
    p.dpad_y = 0.5f * (top + kShoulderH * mu + e);
    p.a_x = X - c - t;
  } else {
    // This branch also takes a square output. The shrink factor is still 1 here, so mu equals u
    // and the two can be mixed.
    p.l = rect_at(L + c, T + c, kShoulderW * mu, kShoulderH * mu);
    p.r = rect_at(X - c - kShoulderW * mu, T + c, kShoulderW * mu, kShoulderH * mu);
    const float e = Y - c - kSmallH * u;
    p.select = rect_at(centre - kSmallW * u - 3.0f * u, e, kSmallW * mu, kSmallH * mu);
    p.start = rect_at(centre + 3.0f * u, e, kSmallW * mu, kSmallH * mu);
    // The width of the free bar left of the picture, within the insets. From 31 mm on the D-pad is
    // centred in it; a narrower bar puts it 15.5 mm from the safe edge, over the picture if need
    // be. At 10 pixels per millimetre a 400 pixel bar gives 200 and a 200 pixel bar gives 155.
    const float lx = std::max(0.0f, static_cast<float>(in.picture.x) - L);
    p.dpad_x = lx >= 31.0f * u ? L + 0.5f * lx : L + 15.5f * u;
    p.dpad_y = Y - c - kReachMm * u - 6.0f * u;
    const float rx = std::max(0.0f, X - static_cast<float>(in.picture.x + in.picture.width));
    // The same choice for the A and B pair, where ax is the centre of the pair. Half its width is
    // 1.15 + 1 = 2.15 radii, or 13.975 mm.
    const float ax = rx >= 2.0f * (13.975f * u + c) ? X - 0.5f * rx : X - c - 13.975f * u;
    p.a_x = ax + 1.15f * t;
  }
  const float dy = p.dpad_y;
  // A sits up and to the right, B down and to the left of the pair's centre. Their centres are
  // about 2.92 radii apart, more than the two 1.3 radius hit circles together, so one touch cannot
  // press both.
  p.a_y = dy - 0.9f * t;
  p.b_x = p.a_x - 2.3f * t;
  p.b_y = dy + 0.9f * t;
  p.toggle = toggle_rect(in, u);
  return p;
}

PadLayout compute_pad_layout(const Backend& b) {
  PadGeometryInputs in;
  in.drawable_w = b.drawable_w;
  in.drawable_h = b.drawable_h;
  in.insets = b.insets;
  in.picture = b.layout;
  in.px_per_mm = b.touch_px_per_mm;
  in.toggle = b.toggle;
  return compute_pad_layout(in);
}

// Returns a mask in which set bits are pressed buttons. HostInput::keys is active-low, so the pump
// clears these bits there instead of setting them.
uint16_t pad_buttons_at(const PadLayout& layout, float x, float y, float px_per_mm) {
  uint16_t mask = 0;
  const float r = layout.dpad_reach;
  const float dx = x - layout.dpad_x;
  const float dy = y - layout.dpad_y;
  if (std::fabs(dx) <= 1.35f * r && std::fabs(dy) <= 1.35f * r) {
    // The longer axis alone decides, so one finger gives a single direction and no diagonal; equal
    // offsets count as vertical. With a reach of 115 the dead zone is 20.7: an offset of (60, 40)
    // presses Right, and (10, 5) presses nothing.
    const float dead = 0.18f * r;
    if (std::fabs(dx) > std::fabs(dy)) {
      if (dx > dead)
        mask |= kPadRight;
      else if (dx < -dead)
        mask |= kPadLeft;
    } else {
      if (dy > dead)
        mask |= kPadDown;
      else if (dy < -dead)
        mask |= kPadUp;
    }
  }
  if (in_circle(layout.a_x, layout.a_y, 1.3f * layout.a_radius, x, y)) mask |= kPadA;
  if (in_circle(layout.b_x, layout.b_y, 1.3f * layout.b_radius, x, y)) mask |= kPadB;
  const float g = kGrowMm * px_per_mm;
  if (in_rect(layout.select, x, y, g)) mask |= kPadSelect;
  if (in_rect(layout.start, x, y, g)) mask |= kPadStart;
  if (in_rect(layout.r, x, y, g)) mask |= kPadR;
  if (in_rect(layout.l, x, y, g)) mask |= kPadL;
  return mask;
}

// Joins the buttons of all pad fingers, so two fingers can hold a direction and a button together.
uint16_t active_touch_buttons(const Backend& b) {
  uint16_t mask = 0;
  for (const TouchSlot& s : b.touch_slots) {
    if (s.in_use && s.pad_touch) mask |= s.buttons;
  }
  return mask;
}

// Counts fingers in any role. open_menu_from_touch needs this number before it clears the slots.
int touch_slots_down(const Backend& b) {
  return static_cast<int>(std::count_if(b.touch_slots.begin(), b.touch_slots.end(),
                                        [](const TouchSlot& s) { return s.in_use; }));
}

// Sends nothing to the hub, so callers cancel the hub's touches themselves. Fingers still down
// have no slot afterwards, and their later moves and lifts are dropped.
void clear_touch_slots(Backend& b) {
  b.touch_slots.fill(TouchSlot{});
}

bool touch_routing_on(const Backend& b) {
  return b.touch_enabled || b.game_touch_policy || b.touch_emulation;
}

// A key that is absent leaves its default. Either toggle coordinate alone marks the place as
// custom, and values are clamped to 0..1.
TouchFileSettings read_touch_settings(const std::string& config_path) {
  TouchFileSettings out;
  read_config_section(config_path, "Touch",
                      [&](const std::string& key, const std::string& value, int) {
                        if (key == "pad_visible") {
                          out.has_pad_visible = true;
                          out.pad_visible = std::atoi(value.c_str()) != 0;
                        } else if (key == "toggle_x") {
                          out.toggle.custom = true;
                          out.toggle.x = clamp01(static_cast<float>(std::atof(value.c_str())));
                        } else if (key == "toggle_y") {
                          out.toggle.custom = true;
                          out.toggle.y = clamp01(static_cast<float>(std::atof(value.c_str())));
                        }
                      });
  return out;
}

// Builds the whole file anew: the other sections are kept line by line, and the old [Touch]
// section, including lines in it that are not written below, is replaced by one at the end.
std::string touch_settings_text(const std::vector<std::string>& lines, bool visibility_saved,
                                bool pad_visible, const TogglePlace& toggle) {
  std::vector<std::string> kept;
  bool dropping = false;
  for (const std::string& line : lines) {
    const size_t first = line.find_first_not_of(" \t");
    const std::string_view text =
        first == std::string::npos ? std::string_view{} : std::string_view(line).substr(first);
    // Each section header switches dropping on or off, so lines after the old [Touch] section are
    // kept once another section starts.
    if (!text.empty() && text[0] == '[') dropping = text.starts_with("[Touch]");
    if (!dropping) kept.push_back(line);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::ostringstream out;
  for (const std::string& line : kept) out << line << '\n';
  // Trailing blank lines were removed above and one is put back here, so repeated saves do not
  // make the file grow.
  if (!kept.empty()) out << '\n';
  out << "[Touch]\n";
  if (visibility_saved) out << "pad_visible = " << (pad_visible ? 1 : 0) << '\n';
  if (toggle.custom) {
    out << "toggle_x = " << toggle.x << '\n';
    out << "toggle_y = " << toggle.y << '\n';
  }
  return out.str();
}

void save_touch_settings(const Backend& b) {
  if (b.touch_config_dir.empty()) return;
  const std::string path = b.touch_config_dir + "/" + kConfigName;
  std::vector<std::string> lines;
  // Without the existing lines a rewrite would lose the other sections, so a failed read leaves
  // the file alone.
  if (!ini::read_lines(path, lines)) return;
  ini::replace_file_contents(
      path, touch_settings_text(lines, b.pad_visibility_saved, b.pad_visible, b.toggle));
}

// A visibility found in the file counts as the player's choice, which configure_touch then does
// not replace with its default. The pad still stays hidden while touch is off.
void apply_touch_settings(Backend& b, const TouchFileSettings& file) {
  if (file.has_pad_visible) {
    b.pad_visible = b.touch_enabled && file.pad_visible;
    b.pad_visibility_saved = true;
  }
  if (file.toggle.custom) b.toggle = file.toggle;
}

void set_pad_visible(Backend& b, bool visible) {
  const bool value = visible && b.touch_enabled;
  // A first explicit choice goes on even if it equals the current default, because it still has to
  // be marked as saved and written.
  if (value == b.pad_visible && b.pad_visibility_saved) return;
  b.pad_visible = value;
  b.pad_visibility_saved = true;
  // Releases buttons held on the pad at once; otherwise a finger resting on a pad that has just
  // been hidden would keep pressing until it moved.
  for (TouchSlot& s : b.touch_slots) {
    if (s.pad_touch) s.buttons = 0;
  }
  save_touch_settings(b);
  std::printf("host_window: touch pad %s\n", value ? "shown" : "hidden");
}

void route_finger_event(Backend& b, const SDL_Event& event, bool menu_open) {
  if (!touch_routing_on(b)) return;
  const SDL_TouchFingerEvent& f = event.tfinger;
  const int64_t finger = static_cast<int64_t>(f.fingerId);
  // While the menu is open, lifts still free their slots, so that a finger that went down earlier
  // does not occupy one for good. Downs and moves are ignored.
  if (menu_open) {
    if (event.type == SDL_FINGERUP) {
      if (TouchSlot* slot = slot_of(b, finger)) *slot = TouchSlot{};
    }
    return;
  }
  // SDL gives finger positions as fractions of the window, whereas the layout is in drawable
  // pixels.
  const float x = f.x * static_cast<float>(b.drawable_w);
  const float y = f.y * static_cast<float>(b.drawable_h);
  const bool mouse = f.touchId == SDL_MOUSE_TOUCHID;
  if (event.type == SDL_FINGERDOWN) {
    finger_down(b, finger, x, y, mouse);
    return;
  }
  TouchSlot* slot = slot_of(b, finger);
  // Such a finger went down while the menu was open, found no free slot, or lost its slot when
  // they were cleared.
  if (slot == nullptr) return;
  slot->x = x;
  slot->y = y;
  finger_moved(b, *slot, event.type == SDL_FINGERUP, mouse);
}

void route_touch_mouse_button(Backend& b, const SDL_MouseButtonEvent& button) {
  // Mouse events that SDL derives from real touches are skipped, since the fingers themselves are
  // already routed.
  if (!b.touch_emulation || button.which == SDL_TOUCH_MOUSEID) return;
  if (button.button != SDL_BUTTON_MIDDLE && button.button != SDL_BUTTON_RIGHT) return;
  int ww = 0, wh = 0;
  SDL_GetWindowSize(b.window, &ww, &wh);
  // Mouse positions are in window units: x = 100 in an 800 wide window with a 1600 pixel drawable
  // becomes 200.
  const float x = ww > 0 ? button.x * static_cast<float>(b.drawable_w) / ww : 0.0f;
  const float y = wh > 0 ? button.y * static_cast<float>(b.drawable_h) / wh : 0.0f;
  const bool three = button.button == SDL_BUTTON_MIDDLE;
  // A mouse cannot put down several fingers, so the finished gesture is submitted directly, with
  // the same point as its start and end.
  Gesture g;
  g.kind = three ? GestureKind::three_finger_tap : GestureKind::two_finger_tap;
  g.fingers = three ? 3 : 2;
  g.pointer = 0;
  g.t_ms = touch_clock_ms();
  g.source = kTouchSourceMouse;
  g.drawable_x = g.drawable_start_x = x;
  g.drawable_y = g.drawable_start_y = y;
  g.start_in_view = presentation_point_to_logical(b.layout, b.view_w, b.view_h, x, y, &g.x, &g.y);
  g.start_x = g.x;
  g.start_y = g.y;
  TouchHub::instance().submit_gesture(g);
}

// A held key yields one gesture, because repeats are passed on unconsumed. Backspace counts as
// Back only under touch emulation.
bool route_touch_back_key(const Backend& b, const SDL_KeyboardEvent& key) {
  if (key.repeat != 0) return false;
  const bool back =
      key.keysym.sym == SDLK_AC_BACK || (b.touch_emulation && key.keysym.sym == SDLK_BACKSPACE);
  if (!back) return false;
  Gesture g;
  g.kind = GestureKind::back;
  g.pointer = 0;
  g.fingers = 1;
  g.source = kTouchSourceFinger;
  g.t_ms = touch_clock_ms();
  TouchHub::instance().submit_gesture(g);
  return true;
}

void publish_touch_presentation(const Backend& b) {
  TouchPresentation p;
  p.drawable_w = b.drawable_w;
  p.drawable_h = b.drawable_h;
  p.layout_x = b.layout.x;
  p.layout_y = b.layout.y;
  p.layout_w = b.layout.width;
  p.layout_h = b.layout.height;
  p.integer_scale = b.layout.integer_scale;
  p.view_w = b.view_w;
  p.view_h = b.view_h;
  p.margin_left = b.margin_left;
  p.margin_right = b.margin_right;
  p.margin_top = b.margin_top;
  p.margin_bottom = b.margin_bottom;
  p.px_per_mm = b.touch_px_per_mm;
  p.inset_left = b.insets.left;
  p.inset_top = b.insets.top;
  p.inset_right = b.insets.right;
  p.inset_bottom = b.insets.bottom;
  TouchHub::instance().set_presentation(p);
}

void HostWindow::configure_touch(bool game_policy, uint32_t claims, int32_t pad_mode,
                                 bool emulation) {
  if (!open_) return;
  Backend& b = *backend_;
  b.game_touch_policy = game_policy;
  b.touch_claims = claims;
  b.touch_emulation = emulation;
  // The hint makes SDL produce finger events from the mouse, so clicks and drags take the same
  // path as real touches.
  if (emulation) {
    SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "1");
    b.touch_enabled = true;
  }
  // The mode sets only the default; a visibility that was loaded or chosen earlier stays.
  if (!b.pad_visibility_saved) b.pad_visible = b.touch_enabled && pad_mode >= 1;
  TouchHub& hub = TouchHub::instance();
  // Claims reach the hub only under a game policy. A game that claims the long press also gets 450
  // instead of 650 as the second timing value.
  hub.set_claims(game_policy ? claims : 0);
  const bool game_long_press = game_policy && (claims & kTouchClaimLongPress) != 0;
  hub.set_timing(350, game_long_press ? 450 : 650);
  std::printf(
      "host_window: touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f "
      "insets=%d,%d,%d,%d\n",
      game_policy ? "game" : "none", claims, b.pad_visible ? "visible" : "hidden",
      b.pad_visibility_saved ? "saved" : "default", emulation ? "on" : "off",
      static_cast<double>(b.touch_px_per_mm), b.insets.left, b.insets.top, b.insets.right,
      b.insets.bottom);
}

// The directory is stored as well as read, because save_touch_settings later writes to the same
// file.
void HostWindow::set_touch_config_dir(const char* directory) {
  if (!open_ || directory == nullptr) return;
  Backend& b = *backend_;
  b.touch_config_dir = directory;
  apply_touch_settings(b, read_touch_settings(b.touch_config_dir + "/" + kConfigName));
}

bool HostWindow::touch_pad_visible() const {
  return open_ && backend_->pad_visible;
}

void HostWindow::set_touch_pad_visible(bool visible) {
  // Takes the same path as a tap on the toggle, so it also releases held pad buttons and saves the
  // choice.
  if (open_) set_pad_visible(*backend_, visible);
}

}  // namespace velantric
