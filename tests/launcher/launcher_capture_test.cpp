// Binding capture driven by synthetic SDL events: which inputs bind, which
// keep the capture waiting, and the map-all sequence.
#include <SDL.h>
#include <gtest/gtest.h>

#include "core/model/launcher_capture.h"
#include "launcher_binds_fixture.h"
#include "launcher_sdl_fixture.h"

namespace {

// The pad's identity in these cases. input.ini names its mapping section after this text, so the
// pad case searches for it there.
constexpr const char* kGuid = "030000005e040000ea02000000007801";

// Builds a key press that goes straight to the handler, with no window or SDL event queue. A
// letter's key code comes from its distance to A: Q is scancode 20 and A is 4, so the result is
// 'a' + 16, which is 'q'.
SDL_Event key(SDL_Scancode scancode, Uint16 mod = 0, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = scancode;
  // Without a video subsystem SDL has no key map: letters get their own key.
  e.key.keysym.sym = (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
                         ? SDLK_a + (scancode - SDL_SCANCODE_A)
                         : SDL_SCANCODE_TO_KEYCODE(scancode);
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

// The value is narrowed to 16 bits, so keep it within -32768 to 32767. In SDL a negative Y value
// means up and a positive one down.
SDL_Event axis(SDL_JoystickID which, int axis_index, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = which;
  e.caxis.axis = static_cast<Uint8>(axis_index);
  e.caxis.value = static_cast<Sint16>(value);
  return e;
}

// SDL puts the joystick instance id in which, not the device index, so callers must pass the id of
// an opened or assigned pad.
SDL_Event button(SDL_JoystickID which, int button_index) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.which = which;
  e.cbutton.button = static_cast<Uint8>(button_index);
  return e;
}

SDL_Event mouse(int button_index) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = static_cast<Uint8>(button_index);
  return e;
}

// The pad list starts out empty. Only the case that plugs in a virtual controller polls into it;
// the others rely on the ids inside their events.
class launcher_capture : public BindsModel {
 protected:
  void send(const SDL_Event& e) { launcher_capture_handle_event(m(), e, pads_, pad_count_); }
  // An assist pad capture of action 0 of two, with `chord` as the chord action.
  void assist_pad_capture(int chord) {
    // Initialises the model again. The looped cases need this: the chord case stores a value in
    // its first round and expects 0 in the second.
    start();
    m()->assist_action_count = 2;
    // An index of -1 matches no action, so action 0 then takes single buttons and no chords.
    m()->assist_chord_index = chord;
    launcher_model_begin_assist_capture(m(), 0, 1);
  }
  LauncherGamepadInfo pads_[8] = {};
  int pad_count_ = 0;
};

// The limit counts in both directions and includes 20000 itself. A stored axis is 100 + 2 * axis,
// plus 1 for the positive direction: left Y (1) pushed up gives 102, right X (2) pushed right
// gives 105.
TEST_F(launcher_capture, AssistAxisNeedsTwentyThousand) {
  struct Case {
    int axis, value, stored;
    bool done;
  };
  const Case cases[] = {
      {SDL_CONTROLLER_AXIS_LEFTY, 19999, 0, false},
      {SDL_CONTROLLER_AXIS_LEFTY, -19999, 0, false},
      {SDL_CONTROLLER_AXIS_LEFTY, -20000, 100 + 2 * SDL_CONTROLLER_AXIS_LEFTY, true},
      {SDL_CONTROLLER_AXIS_RIGHTX, 20000, 100 + 2 * SDL_CONTROLLER_AXIS_RIGHTX + 1, true},
  };
  for (const Case& c : cases) {
    assist_pad_capture(-1);
    send(axis(3, c.axis, c.value));
    EXPECT_EQ(m()->settings.assist_pads[0], c.stored) << c.value;
    EXPECT_EQ(m()->capture_active != 0, !c.done) << c.value;
  }
}

// Needs a virtual controller because the button event names only the right shoulder. The left one
// can enter the chord only from the pad's held state.
TEST_F(launcher_capture, AssistButtonsChordsAndBack) {
  SdlControllers sdl;
  if (!sdl.ok()) GTEST_SKIP() << SDL_GetError();
  const int id = sdl.plug(0);
  ASSERT_GE(id, 0) << SDL_GetError();
  // A second pad on the machine would give another count and stop the case here, before any chord
  // is tried.
  ASSERT_EQ(launcher_input_poll(pads_, 8, 0), 1);
  sdl.set_button(0, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
  // A chord is 1000 plus one bit for each button. The shoulders are buttons 9 and 10, so this is
  // 1000 + 512 + 1024 = 2536.
  const int chord = 1000 + (1 << SDL_CONTROLLER_BUTTON_LEFTSHOULDER) + (1 << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  struct Case {
    int chord_action;
    int stored;
    bool done;
  };
  // For an action that takes no chords, a press while another button is held stores nothing and
  // leaves the capture waiting.
  const Case cases[] = {{0, chord, true}, {-1, 0, false}};
  for (const Case& c : cases) {
    assist_pad_capture(c.chord_action);
    send(button(id, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER));
    EXPECT_EQ(m()->settings.assist_pads[0], c.stored) << c.chord_action;
    EXPECT_EQ(m()->capture_active != 0, !c.done) << c.chord_action;
  }
  // Without this release the left shoulder would still be held, and the single presses below would
  // count as two buttons.
  sdl.set_button(0, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, false);
  // Back alone waits; a single button is stored as button + 1, or as a
  // one-button chord for the chord action.
  assist_pad_capture(-1);
  send(button(id, SDL_CONTROLLER_BUTTON_BACK));
  EXPECT_TRUE(m()->capture_active);
  send(button(id, SDL_CONTROLLER_BUTTON_X));
  EXPECT_EQ(m()->settings.assist_pads[0], SDL_CONTROLLER_BUTTON_X + 1);
  assist_pad_capture(0);
  send(button(id, SDL_CONTROLLER_BUTTON_X));
  // X is button 2, so the chord form is 1000 + 4 = 1004, while the plain form above is 3.
  EXPECT_EQ(m()->settings.assist_pads[0], 1000 + (1 << SDL_CONTROLLER_BUTTON_X));
  // Comes before sdl goes out of scope, so the input code shuts down while the virtual controller
  // still exists. A failed ASSERT above returns early and skips it.
  launcher_input_shutdown();
}

// The game keeps F1-F9 for its state slots: the capture does not take
// them (with or without Shift), says why and waits for another key.
TEST_F(launcher_capture, HotkeyRefusesTheGamesStateSlotKeys) {
  start();
  launcher_model_begin_hk_capture(m(), 2);
  for (const Uint16 mod : {Uint16{0}, Uint16{KMOD_LSHIFT}}) {
    send(key(SDL_SCANCODE_F5, mod));
    EXPECT_TRUE(m()->hotkey_capture_active);
    EXPECT_NE(std::string(m()->hotkey_refused).find("is taken"), std::string::npos);
  }
  // A refused key must not reach the file, and loading the bindings does not create it either.
  EXPECT_FALSE(exists("work/config.ini"));
  // F10 is the first function key past the reserved range. Taking it also clears the refusal text.
  send(key(SDL_SCANCODE_F10));
  EXPECT_FALSE(m()->hotkey_capture_active);
  EXPECT_STREQ(m()->hotkey_refused, "");
  EXPECT_EQ(read("work/config.ini"), "[KeyMap]\nPause = F10\n");
}

TEST_F(launcher_capture, HotkeyWaitsThroughModifiers) {
  start();
  launcher_model_begin_hk_capture(m(), 1);
  // Pressing Ctrl is itself a key-down event. If it were bound, the capture would end before R
  // arrives and Ctrl+R could not be entered.
  send(key(SDL_SCANCODE_LCTRL, KMOD_LCTRL));
  EXPECT_TRUE(m()->hotkey_capture_active);
  send(key(SDL_SCANCODE_R, KMOD_LCTRL));
  EXPECT_FALSE(m()->hotkey_capture_active);
  EXPECT_EQ(read("work/config.ini"), "[KeyMap]\nReset = Ctrl+R\n");
  EXPECT_STREQ(m()->hotkey_labels[1], "Ctrl+R");
  launcher_model_begin_hk_capture(m(), 1);
  // Backspace unbinds by writing None, so the entry stays in the file. Escape below ends the
  // capture and keeps what was there.
  send(key(SDL_SCANCODE_BACKSPACE));
  EXPECT_EQ(read("work/config.ini"), "[KeyMap]\nReset = None\n");
  launcher_model_begin_hk_capture(m(), 1);
  send(key(SDL_SCANCODE_ESCAPE));
  EXPECT_FALSE(m()->hotkey_capture_active);
  EXPECT_EQ(read("work/config.ini"), "[KeyMap]\nReset = None\n");
}

TEST_F(launcher_capture, GbaKeyCapture) {
  start();
  launcher_model_begin_capture(m(), 4);
  send(mouse(1));  // one key slot: mouse buttons are not keys here
  EXPECT_TRUE(m()->capture_active);
  // 27 is SDL's scancode for X, the default, so the mouse press changed nothing. Rows and store
  // buttons are numbered differently: row 4 is store button 0, and row 9 below is button 7.
  EXPECT_EQ(tarselui_keybinds_get_button(1, 0), 27);
  send(key(SDL_SCANCODE_Q));
  EXPECT_FALSE(m()->capture_active);
  EXPECT_EQ(tarselui_keybinds_get_button(1, 0), SDL_SCANCODE_Q);
  EXPECT_STREQ(m()->key_labels[0][4], "Q");
  // The model counts players from 0 and the key store from 1, so this is player 2 in the store and
  // in the file.
  m()->current_player = 1;
  launcher_model_begin_capture(m(), 9);
  send(key(SDL_SCANCODE_BACKSPACE));
  EXPECT_EQ(tarselui_keybinds_get_button(2, 7), 0);
  EXPECT_NE(read("work/keybinds.ini").find("[player2]"), std::string::npos);
  EXPECT_EQ(launcher_model_begin_capture(m(), 10), 10) << "out of range: nothing starts";
  EXPECT_FALSE(m()->capture_active);
}

TEST_F(launcher_capture, GbaPadCaptureBindsAndBackspaceClears) {
  start();
  on_pad(0, kGuid);
  // Ties player 1 to controller instance 7. The same button from instance 8 is then ignored.
  m()->pad_instances[0] = 7;
  launcher_model_begin_pad_capture(m(), 4);
  send(key(SDL_SCANCODE_Q));             // keys do not bind a pad capture
  send(button(8, SDL_CONTROLLER_BUTTON_Y));  // another controller
  EXPECT_TRUE(m()->capture_active);
  send(button(7, SDL_CONTROLLER_BUTTON_Y));
  EXPECT_FALSE(m()->capture_active);
  EXPECT_STREQ(m()->pad_labels[0][4], "Y");
  launcher_model_begin_pad_capture(m(), 4);
  send(key(SDL_SCANCODE_BACKSPACE));
  EXPECT_FALSE(m()->capture_active);
  const std::string file = read("work/input.ini");
  // The search for the cleared binding starts at this position, so a matching line in an earlier
  // section cannot satisfy it.
  const size_t section = file.find("[mapping." + std::string(kGuid) + "]");
  ASSERT_NE(section, std::string::npos) << file;
  EXPECT_NE(file.find("a           = none\n", section), std::string::npos) << file;
  launcher_model_begin_pad_capture(m(), 1);
  send(axis(7, SDL_CONTROLLER_AXIS_LEFTY, 25000));
  EXPECT_STREQ(m()->pad_labels[0][1], "Left stick Down");
}

TEST_F(launcher_capture, KeySlotConsolesTakeMouseButtons) {
  start("PLAYSTATION");
  m()->current_player = 1;
  // Slot 1 is the second key of the row. The capture must fill the alternate label and leave the
  // first key, X, alone.
  launcher_model_begin_capture_slot(m(), 6, 1);
  // Bindable mouse buttons run from 1 to 5, so button 6 leaves the capture waiting.
  send(mouse(6));
  EXPECT_TRUE(m()->capture_active);
  send(mouse(2));
  EXPECT_FALSE(m()->capture_active);
  EXPECT_STREQ(m()->alt_key_labels[1][6], "Mouse2");
  EXPECT_STREQ(m()->key_labels[1][6], "X");
  EXPECT_NE(read("work/keybinds.ini").find("[player2]"), std::string::npos);
}

TEST_F(launcher_capture, PsxMapAllRunsTwentyFourCaptures) {
  start("PLAYSTATION");
  launcher_model_begin_map_all(m());
  int captures = 0;
  // The bound of 30 ends the loop if the sequence never finishes, so a fault shows as a wrong
  // count and not as a hang.
  while (m()->capture_active && captures < 30) {
    EXPECT_TRUE(m()->map_all_active);
    // Each pass sends two events and only the second may advance. If repeats were bound too, a
    // held key would fill several rows and the count would come out as 12.
    send(key(SDL_SCANCODE_Q, 0, 1));  // a key repeat is ignored while map-all runs
    ++captures;
    send(key(SDL_SCANCODE_Q));
  }
  EXPECT_EQ(captures, 24);
  EXPECT_FALSE(m()->map_all_active);
  EXPECT_FALSE(m()->capture_wait_release);
  EXPECT_FALSE(m()->capture_pad);
  EXPECT_EQ(m()->map_all_step, 0);
}

// One capture runs at a time: starting another kind ends the current one, so a single key press
// cannot land in two bindings.
TEST_F(launcher_capture, BeginsEndEachOther) {
  start();
  launcher_model_begin_camera_capture(m(), 3);
  launcher_model_begin_hk_capture(m(), 2);
  EXPECT_FALSE(m()->camera_capture_active);
  launcher_model_begin_capture(m(), 0);
  EXPECT_FALSE(m()->hotkey_capture_active);
  launcher_model_begin_hk_capture(m(), 2);
  EXPECT_FALSE(m()->capture_active);
  launcher_model_begin_capture(m(), 0);
  send(key(SDL_SCANCODE_ESCAPE));
  EXPECT_FALSE(launcher_capture_running(m()));
}

TEST_F(launcher_capture, InputSettings) {
  start();
  // Player 9 is clamped to the last index, 7. A null name becomes "Gamepad", and the 4 is stored
  // in pad_slot as 5.
  launcher_model_set_source(m(), 9, 2, 4, nullptr, kGuid);
  EXPECT_EQ(m()->settings.input_source[7], 2);
  EXPECT_STREQ(m()->pad_names[7], "Gamepad");
  EXPECT_EQ(m()->settings.pad_slot[7], 5);
  // Leaving the gamepad source drops the GUID and the instance, so a keyboard player keeps no link
  // to the old pad.
  launcher_model_set_source(m(), 7, 1, 4, "x", kGuid);
  EXPECT_STREQ(m()->settings.pad_guid[7], "");
  EXPECT_EQ(m()->pad_instances[7], 0);
  struct Step {
    int from, to;
  };
  // The cycle is 0, 1, 2 and back to 0. A stored value outside it, such as 3, restarts at 0.
  for (const Step s : {Step{0, 1}, Step{1, 2}, Step{2, 0}, Step{3, 0}}) {
    m()->settings.input_source[0] = s.from;
    launcher_model_cycle_player_src(m(), 0);
    EXPECT_EQ(m()->settings.input_source[0], s.to) << s.from;
  }
  launcher_model_set_deadzone(m(), 0, 150);
  EXPECT_EQ(m()->settings.deadzone[0], 100);
  // The step starts from the clamped 100, so 100 - 130 = -30 is raised to 0.
  EXPECT_EQ(launcher_model_deadzone_delta(m(), 0, -130), 0);
  // Turning the skip on waits for a confirmation, while turning it off further down takes effect
  // at once.
  launcher_model_request_skip_toggle(m());
  EXPECT_TRUE(m()->skip_confirm_pending);
  launcher_model_skip_confirm(m());
  EXPECT_EQ(m()->settings.skip_launcher, 1);
  launcher_model_request_skip_toggle(m());
  EXPECT_EQ(m()->settings.skip_launcher, 0);
  launcher_model_set_mouse_bind(m(), 1, -5);
  EXPECT_EQ(m()->settings.mouse_bind[1], -1);
}

}  // namespace
