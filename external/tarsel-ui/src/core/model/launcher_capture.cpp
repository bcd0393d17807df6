/*
 * Turns SDL events into key, pad, hotkey and camera bindings while a capture runs, and holds the
 * setters for input sources, pad modes, mouse and launcher skipping. A begin call sets the capture
 * fields in the model; launcher_capture_handle_event then routes each event by type to a handler
 * that stores the result and ends the capture. Handlers for button bindings end through finish,
 * which moves a map-all run to its next button. launcher_capture_frame must run beside the events,
 * because it polls pad states that may send none. capture_index is a button, or an assist action
 * while capture_assist is set.
 */
#include "core/model/launcher_capture.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "core/game_hotkeys.h"
#include "core/model/launcher_binds.h"

namespace {

// About 61 percent of the axis range of 32767, so stick drift or a half-pulled trigger does not
// bind.
constexpr int kBindThreshold = 20000;

bool is_profile(const LauncherModel* m, const char* id) {
  return m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, id) == 0;
}

// More than one slot per button switches storing to the slot calls and also allows mouse buttons
// as bindings.
bool has_key_slots(const LauncherModel* m) { return m->profile != nullptr && m->profile->key_slots > 1; }

// 24 is the row width of the binding arrays, so no profile can lead past a row.
int button_count(const LauncherModel* m) {
  if (m->profile == nullptr) return 12;
  return std::clamp(m->profile->button_count, 0, 24);
}

int clamp_player(int player) { return std::clamp(player, 0, 7); }

// Player 0 uses mode slot 0 and players 1 to 7 share slot 1.
int mode_slot(int player) { return player > 0 ? 1 : 0; }

bool pad_modes_offered(const LauncherModel* m) { return m->pad_modes_offered && m->pad_modes_per_player; }

// A pad source without a GUID does not count, so map-all captures keys for such a player.
bool player_on_pad(const LauncherModel* m, int index) {
  return m->settings.input_source[index] == 2 && m->settings.pad_guid[index][0] != '\0';
}

// The source's pad-mode rule: a keyboard player plays mode 2, a pad player 1.
void apply_pad_mode_rule(LauncherModel* m, int player) {
  // Profiles with a pad-mode list of their own are left alone, because the ids 1 and 2 need not be
  // in it.
  if (!pad_modes_offered(m) || (m->profile != nullptr && m->profile->pad_mode_count > 0)) return;
  const int source = m->settings.input_source[player];
  if (source == 1) m->settings.pad_mode[player] = 2;
  if (source == 2) m->settings.pad_mode[player] = 1;
}

// Takes over from a hotkey or camera capture and resets capture_pad, so pad captures must set that
// flag afterwards. map_all_active is left untouched, since each map-all step starts through here.
void start_key_capture(LauncherModel* m, int button, int slot) {
  m->capture_active = 1;
  m->capture_index = button;
  m->capture_slot = slot == 1 ? 1 : 0;
  m->capture_mouse_buttons = 1;
  m->camera_capture_active = 0;
  m->capture_pad = 0;
  m->capture_assist = 0;
  m->hotkey_capture_active = 0;
}

void end_all(LauncherModel* m) {
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
}

// Ends a binding capture: the next step of map-all, else idle.
void finish(LauncherModel* m) {
  if (m->map_all_active) {
    launcher_model_map_all_advance(m);
  } else {
    launcher_model_cancel_capture(m);
  }
}

// The model counts players from 0 and the binding calls from 1: index 0 gives 1, and index 9 is
// clamped to 7 and gives 8.
int player_number(const LauncherModel* m) { return clamp_player(m->current_player) + 1; }

// Assist keys and host bindings differ in where they go: an assist key is written to the model's
// settings, a button key to the console's store. Scancode 0 clears either.
void store_key(LauncherModel* m, int scancode) {
  if (m->capture_assist) {
    launcher_model_set_captured_key(m, scancode);
  } else if (has_key_slots(m)) {
    launcher_binds_set_button_slot(m, player_number(m), m->capture_index, m->capture_slot, scancode);
  } else {
    launcher_binds_set_button(m, player_number(m), m->capture_index, scancode);
  }
}

// Unbinds the target of the running capture and ends it. In a map-all run this counts as the
// answer for the button, and finish moves on to the next one.
void on_backspace(LauncherModel* m) {
  if (m->camera_capture_active) {
    launcher_binds_set_camera(m, m->camera_capture_index, 0);
    launcher_model_cancel_camera_capture(m);
  } else if (m->hotkey_capture_active) {
    launcher_binds_set_hotkey(m, m->hotkey_capture_index, 0, 0);
    launcher_model_cancel_hk_capture(m);
  } else if (m->capture_active) {
    if (m->capture_pad && m->capture_assist) {
      launcher_model_set_captured_pad(m, 0);
    } else if (m->capture_pad) {
      launcher_binds_set_pad_button(m, player_number(m), m->capture_index, 0, 0, 0);
    } else {
      store_key(m, 0);
    }
    finish(m);
  }
}

void on_key(LauncherModel* m, const SDL_KeyboardEvent& key) {
  const int scancode = key.keysym.scancode;
  if (m->camera_capture_active) {
    launcher_binds_set_camera(m, m->camera_capture_index, scancode);
    launcher_model_cancel_camera_capture(m);
  } else if (m->hotkey_capture_active && !m->capture_active) {
    // The range holds the eight modifier keys. Their state comes with the next key in keysym.mod,
    // so Ctrl followed by R is stored as one hotkey.
    if (scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI) return;  // a modifier alone
    // A key the game keeps for itself would never reach the hotkey: the
    // capture goes on and says why.
    if (is_gba_profile(m) && tarsel_game_hotkeys::reserved(key.keysym.sym)) {
      const char* name = SDL_GetKeyName(key.keysym.sym);
      std::snprintf(m->hotkey_refused, sizeof m->hotkey_refused, "%s %s", name,
                    key.keysym.sym == SDLK_ESCAPE
                        ? "is taken: it ends the game."
                        : "is taken: F1-F9 load state slots, Shift+F1-F9 save them.");
      return;
    }
    // A refusal text stays until a key is accepted or a new hotkey capture begins; cancelling does
    // not clear it.
    m->hotkey_refused[0] = '\0';
    // Hotkeys are stored as keycode and modifiers, while buttons and camera actions are stored as
    // scancodes.
    launcher_binds_set_hotkey(m, m->hotkey_capture_index, key.keysym.sym, key.keysym.mod);
    launcher_model_cancel_hk_capture(m);
  } else if (m->capture_active && !m->capture_pad) {
    // A key still held from the last step sends repeats, which would fill the following buttons
    // with the same key.
    if (m->map_all_active && key.repeat != 0) return;
    store_key(m, scancode);
    finish(m);
  }
}

void on_mouse(LauncherModel* m, const SDL_MouseButtonEvent& mouse) {
  if (!m->capture_active || m->capture_pad || !has_key_slots(m) || !m->capture_mouse_buttons) return;
  if (mouse.button < 1 || mouse.button > 5) return;
  // Mouse codes start above SDL's scancodes, which end below 512: the left button, 1, becomes 513.
  launcher_binds_set_button_slot(m, player_number(m), m->capture_index, m->capture_slot, 512 + mouse.button);
  finish(m);
}

// Assist pad codes use three ranges: button + 1 for a single button, 100 + 2 * axis + direction
// for an axis, and 1000 + mask for a chord. The left trigger, axis 4, gives 100 + 8 + 1 = 109, and
// the left stick pushed left gives 100.
void on_assist_pad(LauncherModel* m, const SDL_Event& e) {
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int value = e.caxis.value;
    if (value > -kBindThreshold && value < kBindThreshold) return;
    launcher_model_set_captured_pad(m, 100 + 2 * e.caxis.axis + (value > 0 ? 1 : 0));
    launcher_model_cancel_capture(m);
    return;
  }
  if (e.type != SDL_CONTROLLERBUTTONDOWN) return;
  const int button = e.cbutton.button;
  unsigned mask = launcher_input_gamepad_button_mask(e.cbutton.which);
  // The button of this event is added in case the polled mask does not show it yet.
  if (button < 32) mask |= 1u << button;
  // Back (4) held while Start (6) is pressed gives the mask 16 + 64 = 80 and the code 1080. A lone
  // press other than Back ends the capture at once, so a chord needs Back, or a button held since
  // before the capture, to be down first.
  if (std::popcount(mask) > 1) {
    // The GBA game reads single buttons only: a chord is stored just for the
    // action the host names as a chord, else the capture waits on.
    if (is_profile(m, "gba") && m->assist_chord_index < 0) return;
    launcher_model_set_captured_pad(m, 1000 + static_cast<int>(mask));
    launcher_model_cancel_capture(m);
    return;
  }
  if (button == SDL_CONTROLLER_BUTTON_BACK) return;  // Back stays free as a modifier
  launcher_model_set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_index, button));
  launcher_model_cancel_capture(m);
}

// The player's pad: its instance id, or the listed pad with its GUID; 0 none.
int player_pad(const LauncherModel* m, int index, const LauncherGamepadInfo* pads, int count) {
  if (m->pad_instances[index] != 0) return m->pad_instances[index];
  if (m->settings.input_source[index] != 2 || pads == nullptr) return 0;
  // The first listed pad with the GUID wins, so two pads of the same model with equal GUIDs
  // resolve to the earlier one.
  for (int i = 0; i < count; ++i)
    if (std::strcmp(pads[i].guid, m->settings.pad_guid[index]) == 0) return pads[i].instance_id;
  return 0;
}

// Rows 0 to 3 are the d-pad directions and take only their own d-pad button; other rows take any
// button except the d-pad. Row 0 accepts only d-pad up, and row 4 accepts A but not d-pad up.
bool psx_accepts_button(int index, int button) {
  static constexpr int kDpad[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                   SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
  if (index >= 0 && index <= 3) return button == kDpad[index];
  return button < SDL_CONTROLLER_BUTTON_DPAD_UP || button > SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
}

void on_player_pad(LauncherModel* m, const SDL_Event& e, const LauncherGamepadInfo* pads, int count) {
  const int index = clamp_player(m->current_player);
  const int pad = player_pad(m, index, pads, count);
  const bool psx = is_profile(m, "psx");
  const SDL_JoystickID which = e.type == SDL_CONTROLLERAXISMOTION ? e.caxis.which : e.cbutton.which;
  // Once the player's pad is known, other pads are ignored. Without a known pad, psx and n64 bind
  // nothing, while other profiles take any pad.
  if (pad != 0 && which != pad) return;
  if (pad == 0 && (psx || is_profile(m, "n64"))) return;
  // Events are swallowed until the pad is at rest, including the one that ends the wait. Otherwise
  // the press that bound the last button would also bind the next.
  if (m->capture_wait_release) {
    if (launcher_input_gamepad_at_rest(which)) m->capture_wait_release = 0;
    return;
  }
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int value = e.caxis.value;
    if (value > -kBindThreshold && value < kBindThreshold) return;
    // Axes 0 to 3 are the sticks and on psx fit only rows 16 to 23. The triggers, axes 4 and 5,
    // pass for any row.
    const bool stick = e.caxis.axis <= SDL_CONTROLLER_AXIS_RIGHTY;
    if (psx && stick && (m->capture_index < 16 || m->capture_index > 23)) return;
    launcher_binds_set_pad_button(m, index + 1, m->capture_index, 2, e.caxis.axis, value >= 0 ? 1 : -1);
    finish(m);
  } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
    if (psx && !psx_accepts_button(m->capture_index, e.cbutton.button)) return;
    launcher_binds_set_pad_button(m, index + 1, m->capture_index, 1, e.cbutton.button, 0);
    finish(m);
  }
}

// Button releases are let through because one can end the wait for release; the handlers bind
// nothing from them.
bool controller_event(Uint32 type) {
  return type == SDL_CONTROLLERAXISMOTION || type == SDL_CONTROLLERBUTTONDOWN || type == SDL_CONTROLLERBUTTONUP;
}

// Starts the pad or key capture of a map-all step for the current player.
void start_map_all_step(LauncherModel* m, int button, bool wait) {
  // The wait flag is set here because the begin calls leave it alone. A key step needs no wait, as
  // on_key drops repeats during map-all.
  if (player_on_pad(m, clamp_player(m->current_player))) {
    m->capture_wait_release = wait ? 1 : 0;
    launcher_model_begin_pad_capture(m, button);
  } else {
    m->capture_wait_release = 0;
    launcher_model_begin_capture(m, button);
  }
}

// Stores a captured code as the assist action's binding, or as the current
// player's binding of the button under capture.
void store_captured(LauncherModel* m, int code, int32_t* assist, int32_t (*player)[24]) {
  const int index = m->capture_index;
  if (m->capture_assist) {
    if (index >= 0 && index < m->assist_action_count && index < 8) assist[index] = code;
    return;
  }
  const int p = clamp_player(m->current_player);
  // The limit is the count of the player's current pad mode, so a code for a button that mode
  // lacks is dropped.
  if (index >= 0 && index < launcher_model_active_button_count(m, p)) player[p][index] = code;
}

}  // namespace

bool launcher_capture_running(const LauncherModel* m) {
  return m != nullptr && (m->capture_active || m->hotkey_capture_active || m->camera_capture_active);
}

void launcher_capture_handle_event(LauncherModel* m, const SDL_Event& e, const LauncherGamepadInfo* pads,
                                   int pad_count) {
  if (!launcher_capture_running(m)) return;
  if (e.type == SDL_KEYDOWN) {
    // Escape is tested before any handler, so it cancels and is never bound. Escape and Backspace
    // also work during a pad capture, where other keys do nothing to the binding.
    if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
      end_all(m);
    } else if (e.key.keysym.scancode == SDL_SCANCODE_BACKSPACE && e.key.repeat == 0) {
      on_backspace(m);
    } else {
      on_key(m, e.key);
    }
  } else if (e.type == SDL_MOUSEBUTTONDOWN) {
    on_mouse(m, e.button);
  } else if (controller_event(e.type) && m->capture_active && m->capture_pad) {
    if (m->capture_assist) {
      on_assist_pad(m, e);
    } else {
      on_player_pad(m, e, pads, pad_count);
    }
  }
}

// Covers what events alone can miss: a pad that already rests sends nothing, so the wait for
// release is also ended here.
void launcher_capture_frame(LauncherModel* m) {
  if (m == nullptr || !m->capture_active || !m->capture_pad || m->capture_assist) return;
  const int index = clamp_player(m->current_player);
  const int pad = m->pad_instances[index];
  if (m->capture_wait_release) {
    if (pad != 0 && launcher_input_gamepad_at_rest(pad)) m->capture_wait_release = 0;
    return;
  }
  if (!is_profile(m, "psx") || pad == 0 || m->capture_index < 0 || m->capture_index > 3) return;
  // The four d-pad buttons follow one another in SDL, in the order of rows 0 to 3: row 2 expects
  // 11 + 2 = 13, d-pad left. The held state is enough to bind, without a button event.
  const int expected = SDL_CONTROLLER_BUTTON_DPAD_UP + m->capture_index;
  if ((launcher_input_gamepad_button_mask(pad) & (1u << expected)) == 0) return;
  launcher_binds_set_pad_button(m, index + 1, m->capture_index, 1, expected, 0);
  finish(m);
}

extern "C" {

// The count is returned even for a button out of range, so passing -1 reads it without starting a
// capture.
int launcher_model_begin_capture(LauncherModel* m, int button) {
  if (m == nullptr) return 0;
  const int count = button_count(m);
  if (button >= 0 && button < count) start_key_capture(m, button, 0);
  return count;
}

void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
  if (m == nullptr || button < 0 || button >= button_count(m)) return;
  start_key_capture(m, button, slot);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
  if (m == nullptr) return;
  if (button >= 0 && button < button_count(m)) {
    start_key_capture(m, button, 0);
    m->capture_pad = 1;
  } else if (m->capture_active) {
    m->capture_pad = 1;
  }
}

void launcher_model_begin_map_all(LauncherModel* m) {
  if (m == nullptr || !is_profile(m, "psx") || button_count(m) == 0) return;
  m->map_all_active = 1;
  m->map_all_step = 0;
  // The first step takes button 0 without waiting for release; later steps take theirs from
  // kPsxGamepadBindOrder.
  start_map_all_step(m, 0, false);
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (m == nullptr || !m->map_all_active) return;
  const int step = m->map_all_step;
  m->map_all_step = step + 1;
  // The steps run from 0 to 23. Finishing step 22 starts entry 23 of the order, and finishing step
  // 23 clears the run's state.
  if (step >= 23) {
    m->map_all_active = 0;
    m->capture_wait_release = 0;
    m->capture_active = 0;
    m->capture_pad = 0;
    m->map_all_step = 0;
    return;
  }
  start_map_all_step(m, kPsxGamepadBindOrder[step + 1], true);
}

void launcher_model_begin_assist_capture(LauncherModel* m, int action, int pad) {
  if (m == nullptr || action < 0 || action >= m->assist_action_count) return;
  m->capture_active = 1;
  m->capture_assist = 1;
  m->capture_pad = pad != 0 ? 1 : 0;
  m->capture_index = action;
  m->capture_slot = 0;
}

// The player's button count: the profile's, or its pad mode's.
int launcher_model_active_button_count(const LauncherModel* m, int player) {
  if (m == nullptr || m->profile == nullptr) return 12;
  int count = m->profile->button_count;
  const int mode = m->settings.pad_mode[mode_slot(player)];
  // A mode id that the profile does not list leaves the profile's own count in force.
  for (int i = 0; i < m->profile->pad_mode_count; ++i)
    if (m->profile->pad_modes[i].id == mode) count = m->profile->pad_modes[i].button_count;
  return std::clamp(count, 0, 24);
}

// Stores only while a key capture runs and does not end it; the caller has to do that.
void launcher_model_set_captured_key(LauncherModel* m, int scancode) {
  if (m == nullptr || !m->capture_active || m->capture_pad) return;
  store_captured(m, scancode, m->settings.assist_keys, m->settings.player_keys);
}

void launcher_model_set_captured_pad(LauncherModel* m, int code) {
  if (m == nullptr || !m->capture_active || !m->capture_pad) return;
  store_captured(m, code, m->settings.assist_pads, m->settings.player_pads);
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int action, int button) {
  if (m == nullptr || button < 0 || button > 31) return 0;
  // The chord action keeps the mask form even for one button: Back (4) becomes 1000 + 16 = 1016
  // there and 5 for other actions.
  if (action == m->assist_chord_index) return 1000 + static_cast<int>(1u << button);
  return button + 1;
}

// Also ends a map-all run, so it must not be used to move between its steps.
void launcher_model_cancel_capture(LauncherModel* m) {
  if (m == nullptr) return;
  m->capture_active = 0;
  m->capture_pad = 0;
  m->capture_assist = 0;
  m->map_all_active = 0;
  m->capture_wait_release = 0;
  m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
  if (m == nullptr || hotkey < 0 || hotkey > 17) return;
  m->hotkey_refused[0] = '\0';
  m->capture_active = 0;
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 1;
  m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (m != nullptr) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int action) {
  if (m == nullptr || action < 0 || action > 11) return;
  m->capture_active = 0;
  m->capture_pad = 0;
  m->hotkey_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_capture_index = action;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (m != nullptr) m->camera_capture_active = 0;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player_index) {
  // Does nothing unless the host keeps the bindings and defaults exist to copy from.
  if (m == nullptr || !m->host_bindings || !m->can_restore_defaults) return;
  const int p = clamp_player(player_index);
  // The settings record is packed: copied as bytes.
  std::memcpy(m->settings.player_keys[p], m->defaults.player_keys[p], sizeof m->settings.player_keys[p]);
  std::memcpy(m->settings.player_pads[p], m->defaults.player_pads[p], sizeof m->settings.player_pads[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (m == nullptr) return;
  std::memcpy(m->settings.assist_keys, m->assist_default_keys, sizeof m->settings.assist_keys);
  std::memcpy(m->settings.assist_pads, m->assist_default_pads, sizeof m->settings.assist_pads);
}

void launcher_model_set_source(LauncherModel* m, int player, int source, int instance, const char* name,
                               const char* guid) {
  if (m == nullptr) return;
  const int p = clamp_player(player);
  m->settings.input_source[p] = std::clamp(source, 0, 3);
  if (m->settings.input_source[p] == 2) {
    m->pad_instances[p] = instance;
    // The slot is the instance plus 1, so 0 can mean no pad: instance 0 is stored as 1.
    m->settings.pad_slot[p] = instance + 1;
    launcher_copy_text(m->pad_names[p], sizeof m->pad_names[p], name != nullptr ? name : "Gamepad");
    launcher_copy_text(m->settings.pad_guid[p], sizeof m->settings.pad_guid[p], guid);
  } else {
    m->pad_instances[p] = 0;
    m->settings.pad_slot[p] = 0;
    m->pad_names[p][0] = '\0';
    m->settings.pad_guid[p][0] = '\0';
  }
  // Runs last because it reads the source just stored.
  apply_pad_mode_rule(m, p);
}

int launcher_model_cycle_player_src(LauncherModel* m, int player) {
  const int p = clamp_player(player);
  if (m == nullptr) return p;
  const int source = m->settings.input_source[p];
  // The order is 0, 1, 2 and back to 0; source 3 also goes to 0. Moving to 2 picks no pad, so the
  // caller has to assign one with launcher_model_set_source.
  const int next = source == 0 ? 1 : (source == 1 ? 2 : 0);
  m->settings.input_source[p] = next;
  if (next != 2) {
    m->pad_instances[p] = 0;
    m->settings.pad_slot[p] = 0;
    m->pad_names[p][0] = '\0';
    m->settings.pad_guid[p][0] = '\0';
  }
  apply_pad_mode_rule(m, p);
  return p;
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
  if (m == nullptr || !pad_modes_offered(m)) return;
  const int slot = mode_slot(player);
  if (m->profile != nullptr && m->profile->pad_mode_count > 0) {
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].id == mode) m->settings.pad_mode[slot] = mode;
    return;
  }
  // Without a mode list, a player on source 1 can only be given mode 2. For other sources, values
  // below 2 become 1 and the rest 2.
  if (mode == 2 || m->settings.input_source[slot] != 1) m->settings.pad_mode[slot] = mode < 2 ? 1 : 2;
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int value) {
  if (m != nullptr) m->settings.deadzone[clamp_player(player)] = std::clamp(value, 0, 100);
}

int launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
  if (m == nullptr) return 0;
  int& deadzone = m->settings.deadzone[clamp_player(player)];
  // Returns the value after clamping: 95 with a delta of 10 gives 100.
  deadzone = std::clamp(deadzone + delta, 0, 100);
  return deadzone;
}

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
  if (m == nullptr || !m->mouse_offered) return;
  // The mouse goes with source 1, so player 0 is moved there and loses any assigned pad, even when
  // on is 0.
  launcher_model_set_source(m, 0, 1, 0, nullptr, nullptr);
  m->settings.mouse_enabled = on != 0 ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
  if (m != nullptr) m->settings.mouse_sensitivity = std::clamp(value, 0.01f, 0.5f);
}

int launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m == nullptr) return 0;
  m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
  return m->settings.mouse_invert_x;
}

int launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m == nullptr) return 0;
  m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
  return m->settings.mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int mouse_button, int pad_button) {
  if (m == nullptr || mouse_button < 0 || mouse_button > 2) return;
  // Any negative button is stored as -1, so readers have a single value to test.
  m->settings.mouse_bind[mouse_button] = pad_button < 0 ? -1 : pad_button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
  if (m != nullptr && m->gyro_offered) m->settings.gyro_sensitivity = std::clamp(value, 0.25f, 4.0f);
}

// Turning the skip off works at once. Turning it on only raises the confirmation flag, and the
// setting changes in launcher_model_skip_confirm.
void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (m == nullptr) return;
  if (m->settings.skip_launcher) {
    m->settings.skip_launcher = 0;
  } else {
    m->skip_confirm_pending = 1;
  }
}

void launcher_model_skip_confirm(LauncherModel* m) {
  if (m == nullptr) return;
  m->settings.skip_launcher = 1;
  m->skip_confirm_pending = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
  if (m != nullptr) m->skip_confirm_pending = 0;
}

}  // extern "C"
