// The input half of the session window: game controllers, the two players'
// live controls, hotkeys and assist inputs, and the per-event processing of
// the window's pump.
//
// InputBackend owns the SDL game controllers (opened at window open and on
// hot-plug, in open order, each with its lower-case GUID as identity), the
// live controls::Settings with their folder, and the last controls::assign
// result. Whenever controllers come or go it reassigns them and queues a
// device notice (plus a toast) for every player whose chosen controller went
// missing or came back. It runs the "press a key" flows of the controls menu
// (a device claim and a binding capture, which see every event first),
// drives rumble and haptics, and answers each player's held buttons.
//
// The window owns one InputBackend for as long as it is open; its pump calls
// begin_pump, then handle_event for every SDL event, then finish_pump, which
// fill one HostInput. Messages for the menu's status line and toast go to one
// announce callback, which the in-game menu connects. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host/controls.h"
#include "host/host_input.h"
#include "host/hotkeys.h"

namespace velantric {

// The window toolkit's key, button and axis names for the controls model.
const controls::Names& sdl_control_names();

// What the controls code shows on the in-game menu. A toast with neither
// title nor body removes the toast.
struct Announcement {
  enum Kind { kStatus, kToast };
  Kind kind = kStatus;
  std::string title;  // the status text, or the toast's title
  std::string body;
};

// Initialises SDL's game-controller and sensor subsystems with the window's
// controller hints, unless both are up already; a failure is printed only.
void init_controller_subsystems();

class InputBackend {
 public:
  InputBackend();
  ~InputBackend();
  InputBackend(const InputBackend&) = delete;
  InputBackend& operator=(const InputBackend&) = delete;

  // Opening and closing, in the window's order: every connected controller
  // and the device gyro at open; controllers, gyros and haptics at close.
  void open_devices();
  void close_devices();

  // The window's configuration, read right after it opened.
  void load_input_config(const char* directory, bool assist_tools, int32_t multiplier);
  bool assist_tools_enabled() const { return assist_.enabled; }
  int32_t fast_forward_multiplier() const { return assist_.multiplier; }

  // The pump: start-of-call steps, one event (true when a stage consumed
  // it), and the after-loop steps that sample the held state.
  void begin_pump(uint32_t now);
  bool handle_event(const SDL_Event& event, HostInput& out);
  // The two stages handle_event runs, for the window, which routes events
  // to the touch guard, Dear ImGui and the in-game menu between them: the
  // claim or capture (true when it consumed the event) and the general
  // handling (quit, close, background, controllers, hotkeys).
  bool capture_event(const SDL_Event& event);
  void general_event(const SDL_Event& event, HostInput& out);
  void finish_pump(uint32_t now, HostInput& out);
  // The whole pump over SDL's queue and clock.
  HostInput pump();

  // Controllers.
  bool open_game_controller(int device_index);
  void remove_controller(SDL_JoystickID instance_id);
  void reassign_controllers();
  uint16_t player_held(int player) const;
  void rumble(int player, uint16_t low, uint16_t high, uint32_t ms);
  void haptic_pulse(int ms, float strength);

  // The player-controls interface (free functions in player_controls.h
  // reach the open window's backend through these).
  const controls::Settings& settings() const { return settings_; }
  void set_settings(const controls::Settings& settings);
  std::vector<controls::ConnectedController> connected_controllers() const;
  int32_t player_controller(int player) const;
  bool player_waiting_for_controller(int player) const;
  void begin_device_claim(int player, uint32_t now);
  void begin_binding_capture(int player, int button, bool from_controller, uint32_t now);
  bool binding_capture_active() const { return claim_player_ >= 0 || capture_player_ >= 0; }
  int32_t device_claim_player() const { return claim_player_; }
  bool take_device_notice(int* player, bool* connected);
  void apply_legacy_player_two();

  // Where status lines and toasts go (none: dropped).
  void set_announcer(std::function<void(const Announcement&)> announce) {
    announce_ = std::move(announce);
  }
  // Keyboard state source (SDL's by default); tests hold keys through it.
  void set_keyboard_state(std::function<const uint8_t*(int* count)> source) {
    keyboard_ = std::move(source);
  }
  // Hotkey bindings, in kHotkeyNames order.
  const HotkeyBinding& hotkey(int index) const { return hotkeys_[index]; }
  // Set once the application went to the background; the window clears it
  // when it is in front again.
  bool background_pending = false;
  size_t controller_count() const { return controllers_.size(); }

 private:
  struct DeviceNotice {
    int32_t player;
    bool connected;
  };

  int controller_index_of(SDL_JoystickID instance_id) const;
  std::string controller_name(int index) const;
  void set_player_one_controller(SDL_GameController* controller);
  void record_known_pad(int index);
  void save_and_reassign();
  void finish_capture(const std::string& message);
  void cancel_capture(const std::string& status);
  void set_prompt(std::string text, uint32_t now);
  bool capture_stage(const SDL_Event& event);
  bool claim_event(const SDL_Event& event);
  bool key_capture_event(const SDL_Event& event);
  bool pad_capture_event(const SDL_Event& event);
  void hotkey_press(const SDL_KeyboardEvent& key, HostInput& out);
  bool pad_input_held(int32_t code) const;
  bool key_held(int32_t scancode) const;
  float read_gyro_z();
  void announce(Announcement::Kind kind, std::string title, std::string body = {});

  std::vector<SDL_GameController*> controllers_;
  std::vector<std::string> identities_;
  controls::Settings settings_;
  std::string controls_dir_;
  controls::Assignment assignment_;
  SDL_GameController* player_one_ = nullptr;
  SDL_JoystickID player_one_id_ = -1;
  bool player_one_gyro_ = false;
  SDL_Sensor* device_gyro_ = nullptr;
  bool device_gyro_reported_ = false;
  SDL_Haptic* haptic_ = nullptr;
  bool haptic_tried_ = false;
  bool haptic_subsystem_ = false;
  int32_t claim_player_ = -1;
  int32_t capture_player_ = -1;
  int32_t capture_button_ = 0;
  bool capture_from_controller_ = false;
  uint32_t capture_deadline_ = 0;
  std::string prompt_;
  uint32_t prompt_sent_at_ = 0;
  uint32_t toast_expiry_ = 0;
  std::deque<DeviceNotice> notices_;
  HotkeyBinding hotkeys_[kHotkeyCount];
  AssistSettings assist_;
  bool rewind_held_ = false;
  uint32_t next_rewind_ = 0;
  std::function<void(const Announcement&)> announce_;
  std::function<const uint8_t*(int*)> keyboard_;
};

// The open window's input backend, set while a window is open.
extern InputBackend* g_controls_backend;

}  // namespace velantric
