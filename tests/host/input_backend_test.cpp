// The window's input half on SDL virtual controllers and pushed events, no
// window needed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>

#include "host/controllers.h"
#include "host/player_controls.h"
#include "host_test_util.h"
#include "virtual_pad.h"
#include "session/runtime_rumble.h"

namespace {

using velantric::Announcement;
using velantric::HostInput;
using velantric::InputBackend;
namespace c = velantric::controls;

using host_test::VirtualPad;

// Runs an InputBackend on SDL with two separate key sources: push_key sends press events, while
// held_keys_ stands for the keys that are down. Tests change one without affecting the other.
// Everything the backend announces is collected in said_, and the velantric:: functions called by
// the tests act on this same backend.
class InputBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hints go before SDL_Init, which reads them. With HIDAPI off, real pads driven through it do
    // not join the virtual ones.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    // The dummy video driver gives SDL its key map (key codes to scancodes)
    // without a display.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0)
        << SDL_GetError();
    backend_ = std::make_unique<InputBackend>();
    // Both callbacks capture the fixture, which is sound because TearDown destroys the backend
    // before the fixture goes.
    backend_->set_announcer([this](const Announcement& a) { said_.push_back(a); });
    backend_->set_keyboard_state([this](int* count) {
      *count = 512;
      return static_cast<const uint8_t*>(held_keys_);
    });
  }
  void TearDown() override {
    // The backend goes first, since it may still have the pads open, and SDL_Quit comes last so
    // that both are released while SDL is running.
    backend_.reset();
    pads_.clear();
    SDL_Quit();
  }

  VirtualPad& attach(const char* name = "Test Pad") {
    // Pads are held by pointer, so a reference returned earlier stays valid when a later attach
    // grows the vector.
    pads_.push_back(std::make_unique<VirtualPad>(name));
    return *pads_.back();
  }
  // Opens the window's devices and reads the controls of a scratch folder.
  void open_with_folder(const std::string& config_ini = "") {
    dir_ = host_test::scratch_dir();
    if (!config_ini.empty()) host_test::write_text(dir_ / "config.ini", config_ini);
    backend_->open_devices();
    backend_->load_input_config(dir_.c_str(), true, 4);
    // Handles the events queued by attaching pads and opening devices, so their announcements are
    // cleared below and a test starts with an empty log.
    pump();
    said_.clear();
  }
  // Queues a press without a release and leaves held_keys_ alone. The scancode is looked up in
  // SDL's key map, which is why the fixture needs a video driver.
  static void push_key(SDL_Keycode sym, uint16_t mod = 0, bool repeat = false) {
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
  }
  HostInput pump() { return backend_->pump(); }
  // Searches from the newest announcement backwards and skips toasts, which may have arrived after
  // the status line.
  std::string last_status() const {
    for (auto it = said_.rbegin(); it != said_.rend(); ++it) {
      if (it->kind == Announcement::kStatus) return it->title;
    }
    return "(none)";
  }

  std::unique_ptr<InputBackend> backend_;
  std::vector<std::unique_ptr<VirtualPad>> pads_;
  std::vector<Announcement> said_;
  // Indexed by scancode, not key code; a key stays down until the test sets it back to 0.
  uint8_t held_keys_[512] = {};
  std::filesystem::path dir_;
};

// Runs on the default hotkeys, as no configuration is loaded. A null flag means that no request
// may be raised; the slots are checked apart from the flags because they carry a number.
TEST_F(InputBackendTest, KeyPressesRaiseTheirRequests) {
  const struct {
    const char* what;
    std::vector<std::tuple<SDL_Keycode, uint16_t, bool>> keys;
    bool HostInput::*flag;
    int32_t save_slot, load_slot;
  } cases[] = {
      {"Escape quits", {{SDLK_ESCAPE, 0, false}}, &HostInput::quit, 0, 0},
      {"Shift+F5 saves", {{SDLK_F5, KMOD_LSHIFT, false}}, nullptr, 5, 0},
      {"Ctrl+F5 loads", {{SDLK_F5, KMOD_LCTRL, false}}, nullptr, 0, 5},
      {"the last slot wins", {{SDLK_F2, 0, false}, {SDLK_F9, KMOD_RALT, false}}, nullptr, 0, 9},
      {"Alt+Return", {{SDLK_RETURN, KMOD_LALT, false}}, &HostInput::toggle_fullscreen, 0, 0},
      {"Ctrl+Alt+Return", {{SDLK_RETURN, KMOD_LALT | KMOD_LCTRL, false}}, nullptr, 0, 0},
      {"auto-repeat",
       {{SDLK_RETURN, KMOD_LALT, true}, {SDLK_F3, 0, true}, {SDLK_ESCAPE, 0, true}},
       nullptr,
       0,
       0},
      {"Shift+P", {{SDLK_p, KMOD_RSHIFT, false}}, &HostInput::toggle_pause, 0, 0},
      {"F", {{SDLK_f, 0, false}}, &HostInput::toggle_perf, 0, 0},
      {"F12", {{SDLK_F12, 0, false}}, &HostInput::bug_report, 0, 0},
      {"Tab is held, never pressed", {{SDLK_TAB, 0, false}}, nullptr, 0, 0},
  };
  // Every flag is compared in every case, so a press that also raises a second request fails.
  // fast_forward is in the list for the Tab case: a press event alone must not start it.
  bool HostInput::*const requests[] = {&HostInput::quit,         &HostInput::toggle_fullscreen,
                                       &HostInput::toggle_pause, &HostInput::toggle_perf,
                                       &HostInput::bug_report,   &HostInput::fast_forward};
  backend_->open_devices();
  for (const auto& test : cases) {
    for (const auto& [sym, mod, repeat] : test.keys) push_key(sym, mod, repeat);
    const HostInput in = pump();
    for (bool HostInput::*request : requests) {
      EXPECT_EQ(in.*request, request == test.flag) << test.what;
    }
    EXPECT_EQ(in.save_slot, test.save_slot) << test.what;
    EXPECT_EQ(in.load_slot, test.load_slot) << test.what;
    // The ten button bits are 1 when released. Pushed events do not count as held, so the word
    // stays at 0x03FF.
    EXPECT_EQ(in.keys, 0x03FF) << test.what;
  }
}

TEST_F(InputBackendTest, ConfigurationChangesHotkeysAndAssistSettings) {
  // These are the values in force before any configuration has been read.
  EXPECT_TRUE(backend_->assist_tools_enabled());
  EXPECT_EQ(backend_->fast_forward_multiplier(), 4);
  open_with_folder("[KeyMap]\nFullscreen = None\nVolumeUp = Ctrl+U\nWindowBigger = F5\n");
  push_key(SDLK_RETURN, KMOD_LALT);
  // The binding says Ctrl without a side, so Right Ctrl works too.
  push_key(SDLK_u, KMOD_RCTRL);
  push_key(SDLK_F5);  // the slot keys come before any hotkey
  const HostInput in = pump();
  EXPECT_FALSE(in.toggle_fullscreen);
  EXPECT_TRUE(in.volume_up);
  EXPECT_FALSE(in.window_bigger);
  EXPECT_EQ(in.load_slot, 5);

  const struct {
    const char* launcher;
    bool assist;
    int32_t multiplier;
  } cases[] = {
      {"assist_fast_forward_multiplier = 1\n", true, 2},
      {"assist_fast_forward_multiplier = 25\n", true, 10},
      {"assist_tools = 0\nassist_fast_forward_multiplier = 6\n", false, 6},
      {"", true, 3},  // the arguments stand when the file says nothing
  };
  for (const auto& test : cases) {
    host_test::write_text(dir_ / "config.ini", std::string("[Launcher]\n") + test.launcher);
    // The arguments are only fallbacks for what the file leaves out. The last case follows one
    // that set false and 6, so it also shows that a reload does not keep earlier file values: the
    // result is true and 3.
    backend_->load_input_config(dir_.c_str(), true, 3);
    EXPECT_EQ(backend_->assist_tools_enabled(), test.assist) << test.launcher;
    EXPECT_EQ(backend_->fast_forward_multiplier(), test.multiplier) << test.launcher;
  }
}

// No config.ini is written beforehand, so the text read back was saved by the load itself.
TEST_F(InputBackendTest, LoadingTheConfigurationUpgradesAndSavesTheControls) {
  attach("Saved Pad");
  open_with_folder();
  const std::string config = host_test::read_text(dir_ / "config.ini");
  EXPECT_NE(config.find("ControlsVersion = 1"), std::string::npos) << config;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "keybinds.ini"));
  ASSERT_EQ(backend_->settings().known_pads.size(), 1u);
  EXPECT_EQ(backend_->settings().known_pads.begin()->second, "Saved Pad");
  // The only pad goes to player one as controller 0; -1 means that player two has none.
  EXPECT_EQ(backend_->player_controller(0), 0);
  EXPECT_EQ(backend_->player_controller(1), -1);
}

// The first press fires at 1000 and the next pulse is due at 1500, so 1499 stays quiet. Letting go
// at 2100 resets the wait: the press at 2150 fires at once, only 150 ms after the pulse at 2000.
TEST_F(InputBackendTest, RewindPulsesEveryHalfSecondWhileHeld) {
  backend_->open_devices();
  const struct {
    uint32_t now;
    bool held, rewind;
  } steps[] = {
      {1000, true, true},   {1200, true, false}, {1499, true, false},
      {1500, true, true},   {1999, true, false}, {2000, true, true},
      {2100, false, false}, {2150, true, true},  {2200, true, false},
  };
  for (const auto& step : steps) {
    held_keys_[30] = step.held;  // the "1" key
    HostInput in;
    // The two halves of a pump are called directly because they take the time as an argument,
    // which keeps the test off the real clock.
    backend_->begin_pump(step.now);
    backend_->finish_pump(step.now, in);
    EXPECT_EQ(in.rewind, step.rewind) << step.now;
  }
}

TEST_F(InputBackendTest, FastForwardFollowsTurboTheAssistKeyAndTheTrigger) {
  VirtualPad& pad = attach();
  backend_->open_devices();
  // With a pad attached and nothing touched, the resting trigger must not count as pulled.
  EXPECT_FALSE(pump().fast_forward);
  held_keys_[SDL_SCANCODE_TAB] = 1;
  EXPECT_TRUE(pump().fast_forward);
  held_keys_[SDL_SCANCODE_TAB] = 0;
  held_keys_[31] = 1;
  EXPECT_TRUE(pump().fast_forward);
  held_keys_[31] = 0;
  pad.axis(5, 20000);  // the right trigger
  EXPECT_TRUE(pump().fast_forward);
  // The trigger is let go by sending the bottom of the axis range, not the centre value 0.
  pad.axis(5, -32768);
  EXPECT_FALSE(pump().fast_forward);
}

// A held button clears its bit, and pad and keyboard add up. A is bit 0, which gives 0x03FE; Right
// is bit 4 and B is bit 1, so both together give 0x03FF - 0x12 = 0x03ED.
TEST_F(InputBackendTest, HeldButtonsReachTheKeypadWord) {
  VirtualPad& pad = attach();
  open_with_folder();
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(pump().keys, 0x03FE);
  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  held_keys_[SDL_SCANCODE_Z] = 1;  // B on player one's keyboard
  EXPECT_EQ(pump().keys, 0x03FF & ~((1u << 4) | (1u << 1)));
  pad.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
  held_keys_[SDL_SCANCODE_Z] = 0;
  held_keys_[SDL_SCANCODE_J] = 1;  // A of player two
  // Player two's keys stay out of the keypad word and are read through player_held, where a held
  // button is a 1 bit instead.
  EXPECT_EQ(pump().keys, 0x03FF);
  EXPECT_EQ(backend_->player_held(1), 1u);
}

TEST_F(InputBackendTest, RumbleReachesThePlayersController) {
  VirtualPad& pad = attach();
  backend_->open_devices();
  backend_->rumble(0, 100, 200, 50);
  backend_->rumble(1, 300, 400, 50);  // player two has no controller
  // There are two players, 0 and 1, so this index belongs to nobody.
  backend_->rumble(2, 500, 600, 50);
  ASSERT_FALSE(pad.rumbles.empty());
  EXPECT_EQ(pad.rumbles.front(), std::make_pair(uint16_t{100}, uint16_t{200}));
  for (const auto& call : pad.rumbles) EXPECT_NE(call.first, 300);

  // The game layer's requests reach the window the session points them at.
  pad.rumbles.clear();
  // The target is global and captures this fixture. It has to be emptied before the backend is
  // destroyed; the call with 900 shows that requests are dropped once it is.
  velantric::set_runtime_rumble_target(
      [this](int player, uint16_t low, uint16_t high, uint32_t ms) {
        backend_->rumble(player, low, high, ms);
      });
  velantric::runtime_rumble(0, 700, 800, 20);
  velantric::set_runtime_rumble_target({});
  velantric::runtime_rumble(0, 900, 1000, 20);
  ASSERT_FALSE(pad.rumbles.empty());
  EXPECT_EQ(pad.rumbles.front(), std::make_pair(uint16_t{700}, uint16_t{800}));
  for (const auto& call : pad.rumbles) EXPECT_NE(call.first, 900);
}

// Follows one pad through claim, loss and return. The claim makes the controller player one's
// chosen source, and that choice outlives the unplugging: the keyboard only fills in until the pad
// is back.
TEST_F(InputBackendTest, AClaimedControllerGoesMissingAndComesBack) {
  VirtualPad& pad = attach();
  open_with_folder();
  velantric::begin_device_claim(0);
  EXPECT_EQ(last_status(), "Player 1: press any key or controller button (Esc cancels)");
  EXPECT_EQ(velantric::device_claim_player(), 0);
  // The press that answers the prompt also ends the claim, and the choice is written to config.ini
  // in the same pump.
  pad.button(SDL_CONTROLLER_BUTTON_B, true);
  pump();
  EXPECT_EQ(last_status(), "Player 1 plays on Test Pad");
  EXPECT_FALSE(velantric::binding_capture_active());
  EXPECT_EQ(velantric::player_controls().players[0].source, c::kSourceController);
  EXPECT_NE(host_test::read_text(dir_ / "config.ini").find("SourceP1 = 2"), std::string::npos);

  pad.detach();
  pump();
  // Both start with the opposite of the expected values, so the checks below prove that the call
  // wrote them.
  int player = -1;
  bool connected = true;
  ASSERT_TRUE(velantric::take_device_notice(&player, &connected));
  EXPECT_EQ(player, 0);
  EXPECT_FALSE(connected);
  // A notice is handed out once, so the second call finds none; null pointers are allowed here.
  EXPECT_FALSE(velantric::take_device_notice(nullptr, nullptr));
  ASSERT_FALSE(said_.empty());
  EXPECT_EQ(said_.back().kind, Announcement::kToast);
  EXPECT_EQ(said_.back().title, "Player 1's controller is missing");
  EXPECT_EQ(said_.back().body, "Using the keyboard until it is connected again.");
  EXPECT_TRUE(velantric::player_waiting_for_controller(0));
  // X is A on player one's keyboard, so bit 0 is cleared just as the pad's A would do.
  held_keys_[SDL_SCANCODE_X] = 1;  // the keyboard stands in
  EXPECT_EQ(pump().keys, 0x03FE);
  held_keys_[SDL_SCANCODE_X] = 0;

  // A new virtual pad with the same default name is taken for the missing one and goes back to
  // player one without another claim.
  attach();
  pump();
  ASSERT_TRUE(velantric::take_device_notice(&player, &connected));
  EXPECT_EQ(player, 0);
  EXPECT_TRUE(connected);
  EXPECT_EQ(said_.back().title, "Player 1's controller is back");
  EXPECT_EQ(said_.back().body, "");
  EXPECT_FALSE(velantric::player_waiting_for_controller(0));
  EXPECT_EQ(velantric::connected_controllers().at(0).player, 0);

  // The toast is taken down four seconds later.
  said_.clear();
  // The toast was raised before this moment, so 4100 ms from now is past its four seconds. Taking
  // it down is announced as a toast with an empty title.
  backend_->begin_pump(SDL_GetTicks() + 4100);
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_EQ(said_[0].kind, Announcement::kToast);
  EXPECT_EQ(said_[0].title, "");
}

TEST_F(InputBackendTest, KeyboardClaimAndEscape) {
  open_with_folder();
  velantric::begin_device_claim(1);
  push_key(SDLK_ESCAPE);
  // Escape normally quits; during a claim it only cancels the claim.
  EXPECT_FALSE(pump().quit);
  EXPECT_EQ(last_status(), "Cancelled");
  velantric::begin_device_claim(1);
  push_key(SDLK_k);
  pump();
  EXPECT_EQ(last_status(), "Player 2 plays on the keyboard");
  EXPECT_EQ(velantric::player_controls().players[1].source, c::kSourceKeyboard);
  // Index 2 is no player, so no claim starts and the claiming player stays -1.
  velantric::begin_device_claim(2);
  EXPECT_EQ(velantric::device_claim_player(), -1);
  EXPECT_FALSE(velantric::binding_capture_active());
}

// The cases share one set of controls, so their order matters. Return is already player one's
// Start, yet giving it to player two causes no swap; within player one's own keys it does, and
// Start takes over the key that A had.
TEST_F(InputBackendTest, KeyCaptureRebindsAKey) {
  const struct {
    int player, button;
    SDL_Keycode key;
    const char* prompt;
    const char* result;
  } cases[] = {
      {1, 3, SDLK_RETURN, "Player 2 Start: press a key (Esc or 10 s cancels)",
       "Player 2 Start = Return"},
      {0, 0, SDLK_RETURN, "Player 1 A: press a key (Esc or 10 s cancels)",
       "Player 1 A = Return (swapped with Start)"},
  };
  VirtualPad& pad = attach();
  open_with_folder();
  for (const auto& test : cases) {
    velantric::begin_binding_capture(test.player, test.button, false);
    EXPECT_EQ(last_status(), test.prompt);
    // The press and the release are pumped separately, so the capture has to ignore both and keep
    // waiting with its prompt unchanged.
    pad.button(SDL_CONTROLLER_BUTTON_A, true);  // swallowed during a key capture
    pump();
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    pump();
    EXPECT_TRUE(velantric::binding_capture_active());
    EXPECT_EQ(last_status(), test.prompt);
    push_key(test.key);
    pump();
    EXPECT_EQ(last_status(), test.result);
    EXPECT_FALSE(velantric::binding_capture_active());
    // Bindings are stored as scancodes, although the event was pushed with a key code.
    EXPECT_EQ(velantric::player_controls().players[test.player].keys[test.button],
              SDL_SCANCODE_RETURN);
  }
  // A load leaves the controls at version 1; rebinding raises them to 2 and saves keybinds.ini at
  // once.
  EXPECT_EQ(velantric::player_controls().version, 2);
  EXPECT_NE(host_test::read_text(dir_ / "keybinds.ini").find("[player1]\na = Return\n"),
            std::string::npos);
}

// An axis has to be pushed far to be captured: 20000 is ignored, while -30000 is taken, with its
// direction as part of the binding (leftx-).
TEST_F(InputBackendTest, ControllerCaptureBindsFarAxesAndButtons) {
  VirtualPad& pad = attach();
  open_with_folder();
  velantric::begin_binding_capture(0, 0, true);
  EXPECT_EQ(last_status(), "Player 1 A: press a controller button (Esc or 10 s cancels)");
  pad.axis(0, 20000);
  pump();
  push_key(SDLK_x);  // swallowed, nothing else happens
  EXPECT_FALSE(pump().quit);
  EXPECT_TRUE(velantric::binding_capture_active());
  pad.axis(0, -30000);
  pump();
  EXPECT_EQ(last_status(), "Player 1 A = leftx-");
  const std::string identity = velantric::connected_controllers().at(0).guid;
  // Pad bindings belong to a controller's identity, so the profile is looked up by its guid and
  // not by player number.
  const c::PadProfile profile = c::profile_for(velantric::player_controls(), identity);
  EXPECT_EQ(profile.binds[0], (c::PadBind{c::PadBind::kAxisNegative, 0}));
  // Centres the stick so that it is not still pushed over when the next capture starts.
  pad.axis(0, 0);
  pump();

  velantric::begin_binding_capture(0, 1, true);
  pad.button(SDL_CONTROLLER_BUTTON_Y, true);
  pump();
  EXPECT_EQ(last_status(), "Player 1 B = y");

  velantric::begin_binding_capture(0, 2, true);
  // Escape is the one key that a controller capture reacts to, and it cancels without quitting.
  push_key(SDLK_ESCAPE);
  EXPECT_FALSE(pump().quit);
  EXPECT_EQ(last_status(), "Cancelled");
  EXPECT_FALSE(velantric::binding_capture_active());
}

// Buttons run from 0 to 9 and players from 0 to 1. A request outside that starts no capture and
// shows no prompt.
TEST_F(InputBackendTest, CaptureRequestsOutOfRangeDoNothing) {
  open_with_folder();
  velantric::begin_binding_capture(0, 10, false);
  velantric::begin_binding_capture(2, 0, false);
  velantric::begin_binding_capture(-1, 0, true);
  EXPECT_FALSE(velantric::binding_capture_active());
  EXPECT_TRUE(said_.empty());
}

// With a start at 1000, the prompt is repeated after 2500 ms, at 3500, and the capture ends after
// 10 s, at 11000. The calls at 3499 and 10999 check the last millisecond before each.
TEST_F(InputBackendTest, CaptureTimesOutAndRepeatsItsPrompt) {
  open_with_folder();
  // This overload takes the start time, so the deadlines can be checked without waiting.
  backend_->begin_binding_capture(0, 4, false, 1000);
  said_.clear();
  backend_->begin_pump(3499);
  EXPECT_TRUE(said_.empty());
  backend_->begin_pump(3500);
  EXPECT_EQ(last_status(), "Player 1 Right: press a key (Esc or 10 s cancels)");
  backend_->begin_pump(10999);
  EXPECT_TRUE(backend_->binding_capture_active());
  backend_->begin_pump(11000);
  EXPECT_EQ(last_status(), "Cancelled");
  EXPECT_FALSE(backend_->binding_capture_active());
}

// Names passed in from outside replace player two's keys only while the controls are below version
// 2. Applying them raises the version, which is what makes a second call do nothing.
TEST_F(InputBackendTest, LegacyPlayerTwoBindingsApplyOnce) {
  open_with_folder();
  const char* keys[10] = {"I", nullptr, "NoSuchKey", "Return", "", "", "", "", "", ""};
  const char* pads[10] = {"x",     "b",     nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr};
  velantric::set_player_two_controls(keys, nullptr);  // keys only
  c::Settings s = velantric::player_controls();
  EXPECT_EQ(s.players[1].keys[0], SDL_SCANCODE_I);
  EXPECT_EQ(s.players[1].keys[1], SDL_SCANCODE_K);  // empty names keep the key
  EXPECT_EQ(s.players[1].keys[3], SDL_SCANCODE_RETURN);
  EXPECT_EQ(s.default_pad.binds[0].code, 0u);
  EXPECT_EQ(s.version, 2);
  // Version 2 settings take no further legacy bindings.
  velantric::set_player_two_controls(keys, pads);
  // The pad name "x" would have changed this binding if the second call had been applied.
  EXPECT_EQ(velantric::player_controls().default_pad.binds[0].code, 0u);
  // This global outlives the backend, so it is emptied to keep the names from reaching later
  // tests.
  velantric::g_legacy_two = {};
}

// With no backend alive, the same functions must still answer: queries return factory controls or
// "none", and the requests have nothing to act on and simply return.
TEST(PlayerControlsWithoutWindow, AnswerDefaults) {
  EXPECT_EQ(velantric::player_controls().players[0].keys[3], SDL_SCANCODE_RETURN);
  EXPECT_EQ(velantric::player_controller(0), -1);
  EXPECT_FALSE(velantric::player_waiting_for_controller(0));
  EXPECT_TRUE(velantric::connected_controllers().empty());
  EXPECT_FALSE(velantric::binding_capture_active());
  velantric::begin_binding_capture(0, 0, false);
  velantric::set_player_controls(velantric::player_controls());
  EXPECT_FALSE(velantric::take_device_notice(nullptr, nullptr));
  EXPECT_EQ(velantric::device_claim_player(), -1);
  EXPECT_NE(velantric::player_control_names(), nullptr);
}

TEST(SdlControlNames, ResolveTheFactoryNamesAndAliases) {
  const c::Names& names = velantric::sdl_control_names();
  const c::Settings s = c::defaults(names);
  // Each factory name must resolve for both players and the pad; a misspelt one would leave that
  // button without a control.
  for (int i = 0; i < 10; ++i) {
    EXPECT_GT(s.players[0].keys[i], 0) << c::kPlayerOneKeys[i];
    EXPECT_GT(s.players[1].keys[i], 0) << c::kPlayerTwoKeys[i];
    EXPECT_TRUE(s.default_pad.binds[i].bound()) << c::kPadDefaults[i];
  }
  const struct {
    const char* name;
    int code;
  } keys[] = {{"esc", 41},       {"LShift", 225}, {"enter", 40},
              {"Backslash", 49}, {"nosuch", 0},   {"", 0}};
  // Names are matched without regard to case and may be aliases, such as "esc" for 41. Unknown,
  // empty and null names all give 0, which means no key.
  for (const auto& key : keys) EXPECT_EQ(names.key_from_name(key.name), key.code) << key.name;
  EXPECT_EQ(names.key_from_name(nullptr), 0);
  EXPECT_STREQ(names.key_to_name(40), "Return");
  // The trailing + or - of an axis name chooses the direction, so this is the positive side of
  // axis 5.
  EXPECT_EQ(c::parse_bind("righttrigger+", names), (c::PadBind{c::PadBind::kAxisPositive, 5}));
  EXPECT_EQ(c::bind_name(c::PadBind{c::PadBind::kButton, 9}, names), "leftshoulder");
}

}  // namespace
