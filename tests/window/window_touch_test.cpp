// Touch in an open game window, driven by pushed SDL finger events: the
// on-screen pad's buttons reach the key word, an eleventh finger is
// ignored, a tap on the toggle hides the pad and saves that, a long press
// opens the menu; and in a windowed session on the demo cartridge a game
// touch handler's keys reach KEYINPUT, the session diagnostics carry the
// touch hub, and the pad is drawn over the picture (the window's picture
// against golden/touch_pad_over_demo.png; the VASK_UPDATE_GOLDEN=1 run
// rewrites it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gba/gba_bus.h"
#include "host/dialogs.h"
#include "host/host_touch.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/runtime_ui.h"
#include "host/touch_hub.h"
#include "png_reader.h"
#include "session/frame_dump.h"
#include "session/run_game.h"
#include "session_test_util.h"
#include "window_cart_args.h"
#include "window_shots.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;

using velantric::Backend;
using velantric::HostInput;
using velantric::HostWindow;
using velantric::PadLayout;

// Takes x and y in drawable pixels and divides them by the drawable's size, because SDL finger
// events carry positions from 0 to 1: in a drawable 720 wide, x = 360 becomes 0.5. The constant
// touchId puts all fingers on one device, so fingerId alone tells them apart.
SDL_Event finger_event(uint32_t type, int64_t id, float x, float y, const Backend& b) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.touchId = 1;
  e.tfinger.fingerId = id;
  e.tfinger.x = x / static_cast<float>(b.drawable_w);
  e.tfinger.y = y / static_cast<float>(b.drawable_h);
  return e;
}

// SDL copies the event into its queue, so the local may go out of scope here. Nothing reacts to it
// until the window is next pumped.
void push_finger(uint32_t type, int64_t id, float x, float y, const Backend& b) {
  SDL_Event e = finger_event(type, id, x, y, b);
  SDL_PushEvent(&e);
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// search in the caller.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const TarselRuntimeUiItem kItems[] = {
    {"game.sound", "Sound", "Sound", nullptr, TARSEL_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     nullptr},
};

int get_value(void*, const TarselRuntimeUiItem*, int* v) {
  *v = 1;
  return 1;
}

// Lets unique_ptr release the menu through the C interface that created it instead of with delete.
struct UiDeleter {
  void operator()(TarselRuntimeUi* ui) const { tarsel_runtime_ui_destroy(ui); }
};

// Each test gets a new 240x160 window at scale 3 and a scratch directory. The touch hub is one
// instance for the whole process, so it is reset before and after each test to keep touches and
// gestures from reaching the next one.
class WindowTouch : public ::testing::Test {
 protected:
  void SetUp() override {
    VASK_REQUIRE_DISPLAY();
    velantric::TouchHub::instance().reset_for_tests();
    dir_ = session_test::scratch_dir();
    setenv("VELANTRIC_TOUCH_CONTROLS", "1", 1);
    ASSERT_TRUE(window.open(3, 240, 160, "vask test", nullptr, false, false, false, false));
    unsetenv("VELANTRIC_TOUCH_CONTROLS");
    // A quit left in SDL's queue by an earlier test would otherwise be taken for this test's
    // input, so pumping goes on until no quit is reported.
    while (window.pump().quit) {
    }
    window.configure_touch(true, 0, 1, false);
    // Settings saved by the pad go to the scratch directory, where the toggle test reads
    // config.ini back.
    window.set_touch_config_dir(dir_.string().c_str());
    present();
    // Computed once, so the tests' coordinates hold only while the window keeps its size.
    pad_ = velantric::compute_pad_layout(b());
  }
  // GoogleTest runs this even when SetUp skipped or failed, so these calls must also work on a
  // window that was not opened. The menu is detached before the window closes.
  void TearDown() override {
    window.set_runtime_ui(nullptr);
    window.close();
    velantric::TouchHub::instance().reset_for_tests();
  }

  Backend& b() { return *window.backend(); }
  // A one-row menu model, attached to the window.
  std::unique_ptr<TarselRuntimeUi, UiDeleter> attach_menu() {
    TarselRuntimeUiDesc d{};
    d.title = "Vask";
    d.items = kItems;
    d.item_count = 1;
    d.get_value = get_value;
    d.theme = "gba";
    std::unique_ptr<TarselRuntimeUi, UiDeleter> ui(tarsel_runtime_ui_create(&d));
    window.set_runtime_ui(ui.get());
    return ui;
  }
  void present() { window.present(frame_.data()); }
  // Pushes one event and pumps once, so the returned input is the state just after that event. The
  // key word is active low: 0x03FF means no key is held, and a pressed key clears its bit.
  HostInput finger(uint32_t type, int64_t id, float x, float y) {
    push_finger(type, id, x, y, b());
    return window.pump();
  }

  HostWindow window;
  fs::path dir_;
  PadLayout pad_;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(240 * 160 * 3, 0x40);
};

TEST_F(WindowTouch, PadButtonsReachTheKeysAndAnEleventhFingerIsIgnored) {
  ASSERT_TRUE(window.touch_pad_visible());
  // A is bit 0, so holding it gives 0x03FF - 1 = 0x03FE; B is bit 1, which gives 0x03FD. Sliding
  // from A to B must release the first and press the second in the same event.
  EXPECT_EQ(finger(SDL_FINGERDOWN, 1, pad_.a_x, pad_.a_y).keys, 0x03FE);
  EXPECT_EQ(finger(SDL_FINGERMOTION, 1, pad_.b_x, pad_.b_y).keys, 0x03FD);
  EXPECT_EQ(finger(SDL_FINGERUP, 1, pad_.b_x, pad_.b_y).keys, 0x03FF);

  // Ten fingers at x = 300 to 336 take all the slots without pressing a button. Finger 99 then
  // lands on A and must change neither the keys nor the count. It is never lifted, yet the count
  // returns to 0 because it held no slot.
  for (int i = 0; i < 10; ++i) finger(SDL_FINGERDOWN, 10 + i, 300.0f + 4 * i, 200.0f);
  EXPECT_EQ(finger(SDL_FINGERDOWN, 99, pad_.a_x, pad_.a_y).keys, 0x03FF);
  EXPECT_EQ(velantric::touch_slots_down(b()), 10);
  for (int i = 0; i < 10; ++i) finger(SDL_FINGERUP, 10 + i, 300.0f + 4 * i, 200.0f);
  EXPECT_EQ(velantric::touch_slots_down(b()), 0);
}

TEST_F(WindowTouch, TapOnTheToggleHidesThePadAndSavesIt) {
  const float tx = pad_.toggle.x + 0.5f * pad_.toggle.width;
  const float ty = pad_.toggle.y + 0.5f * pad_.toggle.height;
  // Finger 5 holds A while finger 6 taps the toggle, so hiding the pad has a held button to
  // release. The checks use the input returned by the lift of finger 6.
  finger(SDL_FINGERDOWN, 5, pad_.a_x, pad_.a_y);
  finger(SDL_FINGERDOWN, 6, tx, ty);
  const HostInput in = finger(SDL_FINGERUP, 6, tx, ty);
  EXPECT_FALSE(window.touch_pad_visible());
  EXPECT_EQ(in.keys, 0x03FF) << "held pad buttons release with the pad";
  EXPECT_NE(read_text(dir_ / "config.ini").find("[Touch]\npad_visible = 0\n"), std::string::npos);
  // The finger still on A presses nothing on a hidden pad.
  EXPECT_EQ(finger(SDL_FINGERMOTION, 5, pad_.a_x + 1, pad_.a_y).keys, 0x03FF);
}

TEST_F(WindowTouch, ALongPressOpensTheMenuAndItsFingerIsKeptAwayFromIt) {
  const std::unique_ptr<TarselRuntimeUi, UiDeleter> ui = attach_menu();
  ASSERT_TRUE(ui);
  finger(SDL_FINGERDOWN, 3, 360.0f, 200.0f);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The long press is timed by the clock, so the window is pumped and presented every 20 ms until
  // the menu opens. After 5 seconds the loop gives up and the assertion below fails.
  while (!tarsel_runtime_ui_is_open(ui.get()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    window.pump();
    present();
  }
  ASSERT_TRUE(tarsel_runtime_ui_is_open(ui.get()));
  // The finger that opened the menu has moved from the touch slots to the guard count. Its lift
  // must clear the guard without closing the menu.
  EXPECT_EQ(b().menu_guard_fingers, 1);
  EXPECT_EQ(velantric::touch_slots_down(b()), 0);
  finger(SDL_FINGERUP, 3, 360.0f, 200.0f);
  EXPECT_EQ(b().menu_guard_fingers, 0);
  EXPECT_TRUE(tarsel_runtime_ui_is_open(ui.get()));
}

TEST_F(WindowTouch, EmulatedMouseButtonsAndBackKeysBecomeHubGestures) {
  const std::unique_ptr<TarselRuntimeUi, UiDeleter> ui = attach_menu();
  ASSERT_TRUE(ui);
  // Differs from the call in SetUp in the last argument alone, which this test needs for mouse
  // buttons to count as gestures.
  window.configure_touch(true, 0, 1, true);
  auto click = [&](uint8_t button) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = button;
    e.button.x = 120;
    e.button.y = 80;
    SDL_PushEvent(&e);
    return window.pump();
  };
  EXPECT_FALSE(click(SDL_BUTTON_RIGHT).mouse_drag);
  EXPECT_FALSE(tarsel_runtime_ui_is_open(ui.get())) << "a two-finger tap is the game's";
  const std::string gestures = velantric::TouchHub::instance().gestures_json(0, 10);
  EXPECT_NE(gestures.find("two_finger_tap"), std::string::npos) << gestures;
  click(SDL_BUTTON_MIDDLE);
  EXPECT_TRUE(tarsel_runtime_ui_is_open(ui.get())) << "a three-finger tap opens the menu";
  // Closed again so that the check after the Backspace key proves a new opening.
  tarsel_runtime_ui_close(ui.get());

  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
  key.key.keysym.sym = SDLK_BACKSPACE;
  SDL_PushEvent(&key);
  window.pump();
  EXPECT_TRUE(tarsel_runtime_ui_is_open(ui.get())) << "Back opens the menu unless claimed";
}

// A windowed session on the demo cartridge with a game touch handler.
std::vector<uint16_t> g_keyinput;
// The session's callbacks are plain functions without a context pointer, so they share their
// results with the test through these globals, which the test resets before its run.
std::vector<uint8_t> g_shot;
int g_shot_w = 0;
int g_shot_h = 0;
size_t g_handler_points = 0;

// Holds Start while any touch of the hub is down.
uint16_t hold_start_while_touched(const velantric::TouchInputFrame* frame, int) {
  g_handler_points += frame->pointer_count;
  // Start is bit 3 of the active-low word: 0x03FF without 0x8 is 0x03F7.
  return frame->pointer_count > 0 ? static_cast<uint16_t>(0x03FF & ~0x8) : 0x03FF;
}

// Runs before each frame is presented; events pushed here reach the pump
// that follows. Frame 8's picture is the one before it, with A held.
void script(const velantric::PresentFrame* frame) {
  const size_t f = g_keyinput.size();
  // The word is recorded before this frame's event is pushed, so an event shows at the next index
  // at the earliest: A pressed at 3 reads as held from 4, and its release at 9 shows from 10.
  g_keyinput.push_back(frame->bus->io.read16(0x130));
  Backend& b = *velantric::g_haptic_window->backend();
  const PadLayout pad = velantric::compute_pad_layout(b);
  switch (f) {
    case 3: push_finger(SDL_FINGERDOWN, 1, pad.a_x, pad.a_y, b); break;
    case 8: window_test::read_window(b, g_shot, &g_shot_w, &g_shot_h); break;
    case 9: push_finger(SDL_FINGERUP, 1, pad.a_x, pad.a_y, b); break;
    case 12: push_finger(SDL_FINGERDOWN, 2, 240.0f, 160.0f, b); break;
    case 18: push_finger(SDL_FINGERUP, 2, 240.0f, 160.0f, b); break;
    // Ends the run after 25 recorded frames, well before the limit of 200 given on the command
    // line.
    case 24: {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      break;
    }
    default: break;
  }
}

TEST(WindowTouchSession, PadAndTouchHandlerKeysReachTheGameAndTheDiagnosticsHoldTheHub) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  session_test::NoDialogs no_dialogs;
  velantric::DialogBackend* previous = velantric::set_dialog_backend(&no_dialogs);
  velantric::TouchHub::instance().reset_for_tests();
  g_keyinput.clear();
  g_shot.clear();
  g_handler_points = 0;
  const fs::path dir = session_test::scratch_dir();
  const fs::path cwd = fs::current_path();
  // The session's diagnostics folder is looked for under the scratch directory below, so the run
  // happens with that as its working directory.
  fs::current_path(dir);
  setenv("VELANTRIC_TOUCH_CONTROLS", "1", 1);
  setenv("VELANTRIC_SESSION_DIAGNOSTICS", "1", 1);

  std::vector<std::string> args = window_test::windowed_cart_args(dir, "demo");
  args.insert(args.end(), {"--frames", "200", "--uncapped", "--scale", "2"});
  velantric::RunOptions options;
  options.title = "Vask";
  options.present_decorate = script;
  options.touch_handler = hold_start_while_touched;
  options.touch_param = 1;
  const session_test::CapturedRun r = session_test::run_game_captured(std::move(args), options);
  // The environment, directory, dialogs and hub are restored before the first assertion, since a
  // failed ASSERT returns at once and would leave them changed for later tests.
  unsetenv("VELANTRIC_TOUCH_CONTROLS");
  unsetenv("VELANTRIC_SESSION_DIAGNOSTICS");
  fs::current_path(cwd);
  velantric::set_dialog_backend(previous);
  velantric::TouchHub::instance().reset_for_tests();

  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(g_keyinput.size(), 25u);
  for (size_t f = 0; f <= 3; ++f) EXPECT_EQ(g_keyinput[f], 0x03FF) << "frame " << f;
  for (size_t f = 4; f <= 9; ++f) EXPECT_EQ(g_keyinput[f], 0x03FE) << "frame " << f;
  for (size_t f = 10; f <= 12; ++f) EXPECT_EQ(g_keyinput[f], 0x03FF) << "frame " << f;
  // The handler sees the hub's touch from the frame after it lands.
  size_t start_frames = 0;
  // The finger is down from frame 12 to 18. Four of the seven frames suffice, which leaves room
  // for the handler's delay at both ends.
  for (size_t f = 13; f <= 19; ++f) start_frames += g_keyinput[f] == 0x03F7 ? 1 : 0;
  EXPECT_GE(start_frames, 4u);
  EXPECT_GT(g_handler_points, 0u);
  EXPECT_EQ(g_keyinput[24], 0x03FF);

  std::string diagnostics;
  for (const auto& e : fs::directory_iterator(dir / "diagnostics")) {
    diagnostics = read_text(e.path());
  }
  EXPECT_NE(diagnostics.find("\"touch\":{\"status\":"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("\"key_synth\":"), std::string::npos);

  ASSERT_EQ(g_shot_w, 480);
  ASSERT_EQ(g_shot_h, 320);
  // At 480x320 there are 153,600 pixels, so up to 768 may stray.
  window_test::expect_like_golden(g_shot, g_shot_w, g_shot_h, "touch_pad_over_demo.png");
}

}  // namespace
