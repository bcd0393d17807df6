/*
 * Turns SDL events and sampled device state into one HostInput per pump. begin_pump runs the
 * timers, handle_event offers each event to a running claim or capture before the general
 * handling, and finish_pump samples held keys, pads, mouse and gyro once the queue is drained.
 * controllers_ and identities_ are parallel lists, and assignment_.pad holds positions in them, so
 * a change to either list must be followed by reassign_controllers. Claims and captures edit
 * settings_ and end in finish_capture, which goes through save_and_reassign. Opening a controller
 * and loading the configuration may come in either order, because known pads are recorded in both
 * places.
 */
#include "host/controllers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/player_controls.h"

namespace velantric {

// Non-owning. open_devices sets it and close_devices clears it.
InputBackend* g_controls_backend = nullptr;

namespace {

constexpr uint32_t kCaptureTimeoutMs = 10000;
constexpr uint32_t kPromptRepeatMs = 2500;
constexpr uint32_t kToastMs = 4000;
constexpr uint32_t kRewindPulseMs = 500;
// About 73 % of an axis's 32767 range, so a binding needs a deliberate push. The assist inputs
// below react at about half travel.
constexpr int kCaptureAxisThreshold = 24000;
constexpr int kAssistAxisThreshold = 16000;
constexpr size_t kMessageLimit = 95;

// Whether the tick `now` has reached `deadline` (ticks wrap after 49 days).
bool reached(uint32_t now, uint32_t deadline) {
  // The signed difference keeps the order across the wrap: with deadline 5 and now 0xFFFFFFFE it
  // is -7, so not reached yet. This holds only while the two ticks are less than 2^31 ms (about 24
  // days) apart.
  return static_cast<int32_t>(now - deadline) >= 0;
}

// The pattern must take its arguments in this order: the player as %d, then up to two %s.
// Arguments the pattern does not use are ignored.
std::string format(const char* pattern, int player, const std::string& a = {},
                   const std::string& b = {}) {
  char buffer[256];
  // Longer text is cut to 255 characters and still terminated.
  std::snprintf(buffer, sizeof buffer, pattern, player, a.c_str(), b.c_str());
  return buffer;
}

// Tries SDL's own names first, then the short aliases, ignoring case: "LAlt" is not an SDL name,
// becomes "lalt" and gives 226. 0 means no key, which is also the value of SDL_SCANCODE_UNKNOWN.
int key_from_name(const char* name) {
  if (!name || !*name) return 0;
  const SDL_Scancode code = SDL_GetScancodeFromName(name);
  if (code != SDL_SCANCODE_UNKNOWN) return code;
  static const struct {
    const char* alias;
    int code;
  } kAliases[] = {{"tab", 43},     {"lalt", 226},    {"ralt", 230},     {"enter", 40},
                  {"return", 40},  {"space", 44},    {"lctrl", 224},    {"rctrl", 228},
                  {"lshift", 225}, {"rshift", 229},  {"backslash", 49}, {"escape", 41},
                  {"esc", 41},     {"backspace", 42}};
  const std::string lower = controls::lower(name);
  for (const auto& alias : kAliases) {
    if (lower == alias.alias) return alias.code;
  }
  return 0;
}

const char* key_to_name(int code) {
  // Codes outside SDL's table give an empty name rather than reaching SDL.
  return code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code))
                                              : "";
}

// An unknown name gives -1, not 0 as in key_from_name, because 0 is a real button here. The axis
// lookup below does the same.
int button_from_name(const char* name) {
  return SDL_GameControllerGetButtonFromString(name);
}
const char* button_to_name(int index) {
  return SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
}
int axis_from_name(const char* name) {
  return SDL_GameControllerGetAxisFromString(name);
}
const char* axis_to_name(int index) {
  return SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
}

// The array belongs to SDL and must not be freed. It changes as events are pumped, so it is
// current once the event loop has run.
const uint8_t* sdl_keyboard_state(int* count) {
  return SDL_GetKeyboardState(count);
}

}  // namespace

const controls::Names& sdl_control_names() {
  // Built once on first use and shared by every caller. The order of the functions must match the
  // fields of controls::Names.
  static const controls::Names names{key_from_name,  key_to_name,    button_from_name,
                                     button_to_name, axis_from_name, axis_to_name};
  return names;
}

void init_controller_subsystems() {
  SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "1");
  // Both flags must be up to skip the rest. With only one of them running, the init below still
  // has to bring up the other.
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) ==
      (SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR))
    return;
  // Set before the init so that the drivers see them when they start. The default priority lets a
  // value already set with a higher priority win.
  SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1", SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
    std::fprintf(stderr, "host_window: SDL controller/sensor init failed: %s\n", SDL_GetError());
  }
}

InputBackend::InputBackend()
    : settings_(controls::defaults(sdl_control_names())), keyboard_(sdl_keyboard_state) {
  default_hotkeys(hotkeys_);
}

InputBackend::~InputBackend() {
  // Does no harm after an explicit close, because close_devices empties the lists and nulls each
  // handle it releases.
  close_devices();
}

// ---- opening and closing -------------------------------------------------

void InputBackend::open_devices() {
  g_controls_backend = this;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) open_game_controller(i);
  // One assignment after the whole loop, so both players are matched against the full set of
  // controllers and not against a half-built list.
  reassign_controllers();
  for (int i = 0; i < SDL_NumSensors(); ++i) {
    // Takes the first gyro in SDL's list. The break below ends the search even when that sensor
    // fails to open.
    if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_GYRO) continue;
    device_gyro_ = SDL_SensorOpen(i);
    if (device_gyro_) {
      const char* name = SDL_SensorGetName(device_gyro_);
      std::printf("host_window: device gyro=%s\n", name ? name : "available");
    }
    break;
  }
}

void InputBackend::close_devices() {
  // Must come before the closing loop: it switches off the gyro through the player-one handle,
  // which has to be open still.
  set_player_one_controller(nullptr);
  for (SDL_GameController* controller : controllers_) SDL_GameControllerClose(controller);
  controllers_.clear();
  identities_.clear();
  if (device_gyro_) SDL_SensorClose(device_gyro_);
  device_gyro_ = nullptr;
  if (haptic_) SDL_HapticClose(haptic_);
  haptic_ = nullptr;
  haptic_tried_ = false;
  // Quits haptics only if haptic_pulse started the subsystem itself, so another user of it keeps
  // it running.
  if (haptic_subsystem_) SDL_QuitSubSystem(SDL_INIT_HAPTIC);
  haptic_subsystem_ = false;
  // If another backend has registered itself since, its pointer stays.
  if (g_controls_backend == this) g_controls_backend = nullptr;
}

bool InputBackend::open_game_controller(int device_index) {
  if (device_index < 0 || !SDL_IsGameController(device_index)) return false;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  // SDL also sends an "added" event for controllers that were connected at start, which
  // open_devices has already opened. Returning false here keeps such a controller from being
  // listed twice and spares the caller a reassignment.
  if (controller_index_of(id) >= 0) return false;
  SDL_GameController* controller = SDL_GameControllerOpen(device_index);
  if (!controller) return false;
  char guid[64];
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), guid, sizeof guid);
  // Both lists grow together, and only after the open succeeded, so one index fits both.
  // record_known_pad reads them and therefore comes after.
  controllers_.push_back(controller);
  identities_.push_back(controls::lower(guid));
  record_known_pad(static_cast<int>(controllers_.size()) - 1);
  const char* name = SDL_GameControllerName(controller);
  std::printf("host_window: controller=%s id=%d guid=%s\n", name ? name : "unknown",
              static_cast<int>(id), identities_.back().c_str());
  return true;
}

void InputBackend::remove_controller(SDL_JoystickID instance_id) {
  const int index = controller_index_of(instance_id);
  if (index >= 0) {
    SDL_GameController* controller = controllers_[static_cast<size_t>(index)];
    // Drops the player-one pointer while the handle is still open. Closing first would leave
    // set_player_one_controller switching off the gyro on a dead handle.
    if (controller == player_one_) set_player_one_controller(nullptr);
    SDL_GameControllerClose(controller);
    // Controllers behind this one move down by one: after removing index 0 of three, the old index
    // 2 is 1. The positions in assignment_ are stale until the reassignment below.
    controllers_.erase(controllers_.begin() + index);
    identities_.erase(identities_.begin() + index);
  }
  reassign_controllers();
}

void InputBackend::record_known_pad(int index) {
  const char* name = SDL_GameControllerName(controllers_[static_cast<size_t>(index)]);
  if (name) settings_.known_pads.emplace(identities_[static_cast<size_t>(index)], name);
}

int InputBackend::controller_index_of(SDL_JoystickID instance_id) const {
  // Compares instance ids, which stay with a connection, whereas SDL's device indices shift as
  // devices come and go. -1 means not open here.
  for (size_t i = 0; i < controllers_.size(); ++i) {
    if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controllers_[i])) == instance_id) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string InputBackend::controller_name(int index) const {
  const char* name =
      index >= 0 ? SDL_GameControllerName(controllers_[static_cast<size_t>(index)]) : nullptr;
  return name ? name : "";
}

// ---- assignment -----------------------------------------------------------

void InputBackend::reassign_controllers() {
  // Built in the order of controllers_, so the pad positions in the result can index that list
  // directly.
  std::vector<controls::PadInfo> pads;
  for (size_t i = 0; i < controllers_.size(); ++i) {
    pads.push_back(
        {SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controllers_[i])), identities_[i]});
  }
  // Kept so that only changes are reported. A player whose controller stays missing over several
  // reassignments gets one notice.
  const controls::Assignment previous = assignment_;
  assignment_ = controls::assign(settings_, pads);
  for (int p = 0; p < 2; ++p) {
    if (assignment_.missing[p] == previous.missing[p]) continue;
    notices_.push_back({p, !assignment_.missing[p]});
    if (assignment_.missing[p]) {
      announce(Announcement::kToast, format("Player %d's controller is missing", p + 1),
               "Using the keyboard until it is connected again.");
    } else {
      announce(Announcement::kToast, format("Player %d's controller is back", p + 1));
    }
    toast_expiry_ = SDL_GetTicks() + kToastMs;
    // 0 stands for "no toast running", so a sum that wraps to exactly 0 is moved on by 1 ms.
    // Otherwise that toast would never be removed.
    if (toast_expiry_ == 0) toast_expiry_ = 1;
  }
  // Player one's handle is also kept apart from the assignment, for the gyro and the assist
  // inputs. Setting it last ties it to the new indices.
  const int pad = assignment_.pad[0];
  set_player_one_controller(pad >= 0 ? controllers_[static_cast<size_t>(pad)] : nullptr);
}

void InputBackend::set_player_one_controller(SDL_GameController* controller) {
  // An unchanged controller keeps its gyro running instead of being switched off and on at each
  // reassignment.
  if (controller == player_one_) return;
  if (player_one_ && player_one_gyro_)
    SDL_GameControllerSetSensorEnabled(player_one_, SDL_SENSOR_GYRO, SDL_FALSE);
  player_one_ = controller;
  player_one_id_ =
      controller ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) : -1;
  // True only if the sensor exists and could be enabled, so read_gyro_z does not query a gyro that
  // is off.
  player_one_gyro_ = controller && SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO) &&
                     SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
}

uint16_t InputBackend::player_held(int player) const {
  if (player < 0 || player > 1) return 0;
  // Keyboard and pad bits are combined with OR, so a player assigned both can use either at any
  // moment.
  uint16_t bits = 0;
  if (assignment_.keyboard[player] && keyboard_) {
    int count = 0;
    const uint8_t* state = keyboard_(&count);
    bits |= controls::key_buttons(settings_.players[player].keys, state, count);
  }
  const int pad = assignment_.pad[player];
  // close_devices empties controllers_ but leaves assignment_ as it was, so the index must be
  // checked against the current size.
  if (pad >= 0 && static_cast<size_t>(pad) < controllers_.size() &&
      SDL_GameControllerGetAttached(controllers_[static_cast<size_t>(pad)])) {
    SDL_GameController* controller = controllers_[static_cast<size_t>(pad)];
    controls::PadState state;
    for (int b = 0; b <= 20; ++b) {
      state.buttons[b] =
          SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b));
    }
    for (int a = 0; a <= 5; ++a) {
      state.axes[a] = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(a));
    }
    bits |= controls::pad_buttons(
        controls::profile_for(settings_, identities_[static_cast<size_t>(pad)]), state);
  }
  return bits;
}

void InputBackend::rumble(int player, uint16_t low, uint16_t high, uint32_t ms) {
  if (player < 0 || player > 1) return;
  const int pad = assignment_.pad[player];
  if (pad < 0 || static_cast<size_t>(pad) >= controllers_.size()) return;
  SDL_GameControllerRumble(controllers_[static_cast<size_t>(pad)], low, high, ms);
}

void InputBackend::haptic_pulse(int ms, float strength) {
  if (ms <= 0) return;
  // Opening is attempted once, on the first pulse, and a failure is remembered so that later
  // pulses return quickly. close_devices resets the flag, which allows a new attempt after
  // reopening.
  if (!haptic_tried_) {
    haptic_tried_ = true;
    if (!SDL_WasInit(SDL_INIT_HAPTIC)) haptic_subsystem_ = SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
    if (SDL_WasInit(SDL_INIT_HAPTIC) && SDL_NumHaptics() > 0) {
      haptic_ = SDL_HapticOpen(0);
      if (haptic_ && SDL_HapticRumbleInit(haptic_) != 0) {
        SDL_HapticClose(haptic_);
        haptic_ = nullptr;
      }
    }
    std::printf("host_window: haptics %s\n", haptic_ ? "available" : "unavailable");
  }
  if (haptic_)
    SDL_HapticRumblePlay(haptic_, std::fmin(1.0f, std::fmax(0.0f, strength)),
                         static_cast<uint32_t>(ms));
}

// ---- player-controls interface -------------------------------------------

void InputBackend::save_and_reassign() {
  if (settings_.version < 3) settings_.version = 2;
  if (controls_dir_.empty()) return;
  // A failed write is only printed. The new settings stay in memory and the reassignment still
  // follows.
  if (!controls::save(controls_dir_, settings_, sdl_control_names())) {
    std::fprintf(stderr, "host_window: could not save the controls in %s\n", controls_dir_.c_str());
  }
  reassign_controllers();
}

void InputBackend::set_settings(const controls::Settings& settings) {
  settings_ = settings;
  save_and_reassign();
}

std::vector<controls::ConnectedController> InputBackend::connected_controllers() const {
  std::vector<controls::ConnectedController> list;
  for (size_t i = 0; i < controllers_.size(); ++i) {
    controls::ConnectedController entry;
    entry.guid = identities_[i];
    entry.name = controller_name(static_cast<int>(i));
    if (entry.name.empty()) entry.name = "Controller";
    entry.type = SDL_GameControllerGetType(controllers_[i]);
    const int index = static_cast<int>(i);
    // Player two is tested first, so a controller assigned to both players is listed as player
    // two's. -1 means that no player uses it.
    entry.player = assignment_.pad[1] == index ? 1 : assignment_.pad[0] == index ? 0 : -1;
    list.push_back(entry);
  }
  return list;
}

int32_t InputBackend::player_controller(int player) const {
  return player == 0 || player == 1 ? assignment_.pad[player] : -1;
}

bool InputBackend::player_waiting_for_controller(int player) const {
  return (player == 0 || player == 1) && assignment_.missing[player];
}

bool InputBackend::take_device_notice(int* player, bool* connected) {
  // Hands out notices oldest first, one per call, so the caller repeats until false. Either output
  // pointer may be null, and the notice is removed all the same.
  if (notices_.empty()) return false;
  if (player) *player = notices_.front().player;
  if (connected) *connected = notices_.front().connected;
  notices_.pop_front();
  return true;
}

void InputBackend::apply_legacy_player_two() {
  // Applies the old player-two bindings only to settings of version 1 or lower. Raising the
  // version to 2 below keeps them from overwriting later changes.
  if (!g_legacy_two.set || controls_dir_.empty() || settings_.version > 1) return;
  const controls::Names& names = sdl_control_names();
  const controls::Settings factory = controls::defaults(names);
  for (int i = 0; i < controls::kButtonCount; ++i) {
    const int key = names.key_from_name(g_legacy_two.keys[i].c_str());
    // A name that gives no key leaves the current binding in place.
    if (key > 0) settings_.players[1].keys[i] = key;
    const controls::PadBind bind = controls::parse_bind(g_legacy_two.pads[i], names);
    // Pad bindings equal to the factory ones are passed over, so only real changes are written to
    // the default pad and marked as bound.
    if (bind.bound() && !(bind == factory.default_pad.binds[i])) {
      settings_.default_pad.binds[i] = bind;
      settings_.default_pad.bound[i] = true;
    }
  }
  settings_.version = 2;
  save_and_reassign();
}

// ---- device claim and binding capture --------------------------------------

void InputBackend::announce(Announcement::Kind kind, std::string title, std::string body) {
  if (announce_) announce_(Announcement{kind, std::move(title), std::move(body)});
}

void InputBackend::set_prompt(std::string text, uint32_t now) {
  // The text is kept because begin_pump sends it again while the claim or capture runs.
  prompt_ = std::move(text);
  prompt_sent_at_ = now;
  announce(Announcement::kStatus, prompt_);
}

void InputBackend::begin_device_claim(int player, uint32_t now) {
  // A claim and a binding capture exclude each other, so starting one ends the other. A player
  // outside 0 and 1 just stops a running claim, without a status message.
  capture_player_ = -1;
  if (player != 0 && player != 1) {
    claim_player_ = -1;
    return;
  }
  claim_player_ = player;
  set_prompt(format("Player %d: press any key or controller button (Esc cancels)", player + 1),
             now);
}

void InputBackend::begin_binding_capture(int player, int button, bool from_controller,
                                         uint32_t now) {
  // Bad arguments return before anything changes, so a claim or capture already running goes on.
  if (button < 0 || button >= controls::kButtonCount || player < 0 || player > 1) return;
  claim_player_ = -1;
  capture_player_ = player;
  capture_button_ = button;
  capture_from_controller_ = from_controller;
  // Only a binding capture has a deadline. A device claim waits until it is answered or cancelled.
  capture_deadline_ = now + kCaptureTimeoutMs;
  set_prompt(format("Player %d %s: press a %s (Esc or 10 s cancels)", player + 1,
                    controls::kButtonLabels[button], from_controller ? "controller button" : "key"),
             now);
}

void InputBackend::cancel_capture(const std::string& status) {
  // Also the last step of a successful capture. Both players go back to -1, so the next event
  // takes the general path, and the empty prompt is not repeated.
  claim_player_ = -1;
  capture_player_ = -1;
  prompt_.clear();
  announce(Announcement::kStatus, status);
}

void InputBackend::finish_capture(const std::string& message) {
  // Saves and reassigns first, so the new binding or device is in force by the time the status
  // line reports it.
  save_and_reassign();
  cancel_capture(message.substr(0, kMessageLimit));
}

bool InputBackend::claim_event(const SDL_Event& event) {
  // Copied because finish_capture resets claim_player_.
  const int player = claim_player_;
  // Repeats of a held key are not an answer. They fall through to general_event, which ignores
  // them too.
  if (event.type == SDL_KEYDOWN && !event.key.repeat) {
    if (event.key.keysym.sym == SDLK_ESCAPE) {
      cancel_capture("Cancelled");
      return true;
    }
    controls::claim_keyboard(settings_, player);
    finish_capture(format("Player %d plays on the keyboard", player + 1));
    return true;
  }
  if (event.type == SDL_CONTROLLERBUTTONDOWN) {
    const int index = controller_index_of(event.cbutton.which);
    // A button from a controller that is not open here is swallowed, and the claim keeps waiting.
    if (index < 0) return true;
    controls::claim_pad(settings_, player, identities_[static_cast<size_t>(index)]);
    const std::string name = controller_name(index);
    finish_capture(
        format("Player %d plays on %s", player + 1, name.empty() ? "this controller" : name));
    return true;
  }
  return false;
}

namespace {

std::string capture_message(int player, int button, const std::string& bound, int swapped) {
  // A negative swapped index means that no other button was affected, and the bracketed part is
  // left out.
  std::string message =
      format("Player %d %s = %s", player + 1, controls::kButtonLabels[button], bound);
  if (swapped >= 0)
    message += std::string(" (swapped with ") + controls::kButtonLabels[swapped] + ")";
  return message;
}

}  // namespace

bool InputBackend::key_capture_event(const SDL_Event& event) {
  if (event.type == SDL_KEYDOWN && !event.key.repeat) {
    // Escape cancels a controller capture as well as a key capture, so it cannot be bound to a
    // button here.
    if (event.key.keysym.sym == SDLK_ESCAPE) {
      cancel_capture("Cancelled");
      return true;
    }
    // While a controller button is wanted, other keys are swallowed so that they do not trigger
    // hotkeys.
    if (capture_from_controller_) return true;
    const SDL_Scancode code = event.key.keysym.scancode;
    const int swapped =
        controls::set_key(settings_.players[capture_player_], capture_button_, code);
    // The message is complete before finish_capture resets capture_player_ to -1.
    finish_capture(
        capture_message(capture_player_, capture_button_, SDL_GetScancodeName(code), swapped));
    return true;
  }
  // The reverse case: while a key is wanted, controller buttons are swallowed. Other events return
  // false and go on to pad_capture_event.
  return !capture_from_controller_ && event.type == SDL_CONTROLLERBUTTONDOWN;
}

bool InputBackend::pad_capture_event(const SDL_Event& event) {
  const bool button = event.type == SDL_CONTROLLERBUTTONDOWN;
  if (!capture_from_controller_ || (!button && event.type != SDL_CONTROLLERAXISMOTION))
    return false;
  const SDL_JoystickID which = button ? event.cbutton.which : event.caxis.which;
  const int index = controller_index_of(which);
  const int assigned = assignment_.pad[capture_player_];
  // A player with an assigned controller can bind only from that one. Without one, any open
  // controller will do.
  if (index < 0 || (assigned >= 0 && assigned != index)) return false;
  controls::PadBind bind;
  if (button) {
    bind = {controls::PadBind::kButton, event.cbutton.button};
  } else {
    const int value = event.caxis.value;
    // Small movements and stick drift are consumed without ending the capture: -23000 keeps
    // waiting, -24000 binds the negative direction.
    if (std::abs(value) < kCaptureAxisThreshold) return true;
    bind = {value < 0 ? controls::PadBind::kAxisNegative : controls::PadBind::kAxisPositive,
            event.caxis.axis};
  }
  const std::string identity =
      assigned >= 0 ? identities_[static_cast<size_t>(assigned)] : std::string();
  const int swapped = controls::set_pad_bind(settings_, identity, capture_button_, bind);
  finish_capture(capture_message(capture_player_, capture_button_,
                                 controls::bind_name(bind, sdl_control_names()), swapped));
  return true;
}

bool InputBackend::capture_stage(const SDL_Event& event) {
  // The claim is tested first. While it runs, its result is final and the capture handlers are not
  // asked.
  if (claim_player_ >= 0) return claim_event(event);
  if (capture_player_ < 0) return false;
  return key_capture_event(event) || pad_capture_event(event);
}

// ---- the pump -----------------------------------------------------------------

void InputBackend::begin_pump(uint32_t now) {
  // The timeout comes before the repeat, so an expired capture does not send its prompt once more.
  if (capture_player_ >= 0 && reached(now, capture_deadline_)) cancel_capture("Cancelled");
  // The menu gets the prompt again every 2.5 s while waiting. The unsigned difference stays right
  // when the ticks wrap.
  if (binding_capture_active() && !prompt_.empty() && now - prompt_sent_at_ >= kPromptRepeatMs) {
    prompt_sent_at_ = now;
    announce(Announcement::kStatus, prompt_);
  }
  if (toast_expiry_ != 0 && reached(now, toast_expiry_)) {
    toast_expiry_ = 0;
    announce(Announcement::kToast, "");
  }
}

bool InputBackend::capture_event(const SDL_Event& event) {
  // Stage 1: the controls menu's claim or capture sees every event first,
  // except the ones that end the session or change the controllers.
  const bool lifecycle = event.type == SDL_QUIT || event.type == SDL_CONTROLLERDEVICEADDED ||
                         event.type == SDL_CONTROLLERDEVICEREMOVED;
  return !lifecycle && capture_stage(event);
}

bool InputBackend::handle_event(const SDL_Event& event, HostInput& out) {
  // A consumed event skips the general handling. That is why Escape cancels a capture without also
  // setting out.quit.
  if (capture_event(event)) return true;
  // Stages 2-4 (the touch menu guard, Dear ImGui and the in-game menu) are
  // the window's; with no menu attached every event reaches stage 5.
  general_event(event, out);
  return false;
}

void InputBackend::general_event(const SDL_Event& event, HostInput& out) {
  switch (event.type) {
    case SDL_QUIT: out.quit = true; break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) out.quit = true;
      break;
    case SDL_APP_TERMINATING:
      out.terminating = true;
      out.quit = true;
      break;
    case SDL_APP_WILLENTERBACKGROUND:
    case SDL_APP_DIDENTERBACKGROUND:
      // Going to the background can bring both events. The flag lets only the first one report,
      // until the window clears it.
      if (!background_pending) {
        background_pending = true;
        out.backgrounded = true;
      }
      break;
    case SDL_CONTROLLERDEVICEADDED:
      // For an added device `which` is a device index, for a removed one an instance id, as the
      // two functions expect.
      if (open_game_controller(event.cdevice.which)) reassign_controllers();
      break;
    case SDL_CONTROLLERDEVICEREMOVED: remove_controller(event.cdevice.which); break;
    case SDL_KEYDOWN:
      if (!event.key.repeat) hotkey_press(event.key, out);
      break;
    default: break;
  }
}

void InputBackend::hotkey_press(const SDL_KeyboardEvent& key, HostInput& out) {
  const SDL_Keycode sym = key.keysym.sym;
  // Escape and F1 to F9 are handled before the table and return, so a request bound to one of them
  // is not reached from here.
  if (sym == SDLK_ESCAPE) {
    out.quit = true;
    return;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F9) {
    // F1 to F9 give slots 1 to 9: F3 loads slot 3, and Shift+F3 saves to it.
    const int32_t slot = static_cast<int32_t>(sym - SDLK_F1) + 1;
    (key.keysym.mod & KMOD_SHIFT ? out.save_slot : out.load_slot) = slot;
    return;
  }
  // Must follow the order of hotkeys_, as the loop pairs both by index. The null entry has no
  // press action. Bindings that share a key all take effect.
  bool* const requests[kHotkeyCount] = {
      &out.toggle_fullscreen, &out.toggle_pause, nullptr,          &out.window_bigger,
      &out.window_smaller,    &out.volume_up,    &out.volume_down, &out.toggle_perf,
      &out.solar_brighter,    &out.solar_dimmer, &out.solar_live,  &out.bug_report};
  for (int i = 0; i < kHotkeyCount; ++i) {
    if (requests[i] && hotkey_matches(hotkeys_[i], sym, key.keysym.mod)) *requests[i] = true;
  }
}

bool InputBackend::key_held(int32_t scancode) const {
  // SDL's keyboard array has 512 entries and scancode 0 means no key, so an unset assist key is
  // never held.
  if (scancode < 1 || scancode > 511 || !keyboard_) return false;
  int count = 0;
  const uint8_t* state = keyboard_(&count);
  return state && scancode < count && state[scancode];
}

bool InputBackend::pad_input_held(int32_t code) const {
  if (!player_one_ || !SDL_GameControllerGetAttached(player_one_)) return false;
  // Codes 1 to 21 are buttons 0 to 20, shifted by one so that 0 can mean unbound.
  if (code >= 1 && code <= 21) {
    return SDL_GameControllerGetButton(player_one_,
                                       static_cast<SDL_GameControllerButton>(code - 1)) != 0;
  }
  // Two codes per axis, even for the negative and odd for the positive direction: 103 is (103 -
  // 100) / 2 = axis 1, positive.
  if (code >= 100 && code <= 111) {
    const int value = SDL_GameControllerGetAxis(
        player_one_, static_cast<SDL_GameControllerAxis>((code - 100) / 2));
    return code % 2 == 0 ? value <= -kAssistAxisThreshold : value >= kAssistAxisThreshold;
  }
  return false;
}

float InputBackend::read_gyro_z() {
  float gyro_z = 0.0f;
  float data[3] = {};
  if (device_gyro_ && SDL_SensorGetData(device_gyro_, data, 3) == 0) {
    // Readings below the dead zone count as rest, so sensor noise does not add up to a slow turn.
    gyro_z = std::fabs(data[2]) >= 0.025f ? data[2] : 0.0f;
    if (gyro_z != 0.0f && !device_gyro_reported_) {
      device_gyro_reported_ = true;
      std::printf("host_window: device gyro input active z=%.3f rad/s\n", gyro_z);
    }
  }
  // A successful reading from player one's controller replaces the device's value, even when it
  // falls in its own wider dead zone and becomes 0. If the reading fails, the device's value
  // stays.
  if (player_one_ && player_one_gyro_ &&
      SDL_GameControllerGetSensorData(player_one_, SDL_SENSOR_GYRO, data, 3) == 0) {
    gyro_z = std::fabs(data[2]) >= 0.035f ? data[2] : 0.0f;
  }
  return gyro_z;
}

void InputBackend::finish_pump(uint32_t now, HostInput& out) {
  // Steps 1-2 (touch hub actions, the settings-menu request) and the touch
  // pad's and open menu's share of `keys` are the window's.
  out.keys = static_cast<uint16_t>(~player_held(0) & 0x03FF);

  int dx = 0;
  // SDL returns the movement since the previous call, so this runs on every pump. If it were read
  // only during a drag, the first drag would jump by all the movement before it.
  const uint32_t mouse = SDL_GetRelativeMouseState(&dx, nullptr);
  out.mouse_drag = (mouse & SDL_BUTTON_LMASK) != 0;
  out.mouse_dx = out.mouse_drag ? dx : 0;

  out.gyro_z = read_gyro_z();

  const HotkeyBinding& turbo = hotkeys_[kHotkeyTurbo];
  // The binding holds a keycode, but the keyboard state is indexed by scancode, hence the
  // conversion. The modifiers are compared as they are now, so releasing one of them can end the
  // turbo.
  const bool turbo_held =
      turbo.key != 0 && key_held(SDL_GetScancodeFromKey(turbo.key)) &&
      hotkey_matches(turbo, turbo.key, static_cast<uint16_t>(SDL_GetModState()));
  // Fast-forward lasts as long as one of its inputs is held, so it is sampled here instead of
  // being set by key events.
  out.fast_forward = turbo_held || key_held(assist_.fast_key) || pad_input_held(assist_.fast_pad);

  const bool rewind_held = key_held(assist_.rewind_key) || pad_input_held(assist_.rewind_pad);
  // Letting go clears the timer, so the next press rewinds at once.
  if (!rewind_held) {
    out.rewind = false;
    rewind_held_ = false;
    next_rewind_ = 0;
  } else if (!rewind_held_ || reached(now, next_rewind_)) {
    out.rewind = true;
    rewind_held_ = true;
    // A held input gives one pulse on the first pump and another each time 500 ms have passed. In
    // between, out.rewind is left as it came in.
    next_rewind_ = now + kRewindPulseMs;
  }
}

HostInput InputBackend::pump() {
  HostInput out;
  begin_pump(SDL_GetTicks());
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle_event(event, out);
  // The clock is read again because handling events can take time, for example when a controller
  // is opened.
  finish_pump(SDL_GetTicks(), out);
  return out;
}

// ---- configuration ---------------------------------------------------------------

void InputBackend::load_input_config(const char* directory, bool assist_tools, int32_t multiplier) {
  // A null directory leaves the settings, hotkeys and assist values as they were.
  if (!directory) return;
  assist_.enabled = assist_tools;
  assist_.multiplier = clamp_multiplier(multiplier);
  const controls::Names& names = sdl_control_names();
  controls_dir_ = directory;
  settings_ = controls::load(controls_dir_, names);
  // The load has just replaced settings_, and with it the names recorded when the controllers were
  // opened, so they are entered again.
  for (size_t i = 0; i < controllers_.size(); ++i) record_known_pad(static_cast<int>(i));
  if (controls::upgrade(settings_, names) && !controls_dir_.empty()) {
    if (!controls::save(controls_dir_, settings_, names)) {
      std::fprintf(stderr, "host_window: could not save the controls in %s\n",
                   controls_dir_.c_str());
    }
    reassign_controllers();
  }
  // Has to follow the load, because it edits the loaded settings and depends on their version and
  // folder.
  apply_legacy_player_two();
  // Needed even if nothing was upgraded, since the loaded settings may choose other controllers
  // than the defaults did.
  reassign_controllers();
  // Without a folder the file is looked up in the current working directory.
  const std::string config = controls_dir_.empty() ? "config.ini" : controls_dir_ + "/config.ini";
  read_keymap(config, hotkeys_);
  read_launcher_assist(config, assist_);
}

}  // namespace velantric
