// The settings menu in an open game window, driven by pushed SDL events:
// which events open, drive and close it, what the game reads while it is
// open, the hotkeys it swallows, the cross-thread request, and text entry
// through Dear ImGui with a quit that still gets through.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/controllers.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/imgui_shim.h"
#include "host/runtime_ui.h"
#include "xvfb_display.h"

namespace {

using velantric::HostInput;
using velantric::HostWindow;

// The game's rows: a name (text) and a switch, in two sections.
struct GameRows {
  std::string name = "Ann";
  std::vector<std::string> committed;
  int sound = 1;

  static int get_value(void* c, const TarselRuntimeUiItem*, int* v) {
    *v = static_cast<GameRows*>(c)->sound;
    return 1;
  }
  static int set_value(void* c, const TarselRuntimeUiItem*, int v) {
    static_cast<GameRows*>(c)->sound = v;
    return 1;
  }
  static int get_text(void* c, const TarselRuntimeUiItem*, char* buffer, size_t capacity) {
    std::snprintf(buffer, capacity, "%s", static_cast<GameRows*>(c)->name.c_str());
    return 1;
  }
  static int set_text(void* c, const TarselRuntimeUiItem*, const char* text) {
    auto* rows = static_cast<GameRows*>(c);
    rows->name = text;
    rows->committed.push_back(text);
    return 1;
  }
};

const TarselRuntimeUiItem kItems[] = {
    {"game.name", "Player", "Name", nullptr, TARSEL_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"game.sound", "Sound", "Sound", nullptr, TARSEL_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0,
     nullptr},
};

struct UiDeleter {
  void operator()(TarselRuntimeUi* ui) const { tarsel_runtime_ui_destroy(ui); }
};

SDL_Event key_event(bool down, SDL_Scancode code, uint16_t mod = 0, uint8_t repeat = 0) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event button_event(bool down, SDL_GameControllerButton button) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.button = static_cast<uint8_t>(button);
  e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

class WindowMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    VASK_REQUIRE_DISPLAY();
    ASSERT_TRUE(window.open(3, 240, 160, "vask test", nullptr, false, false, false, false));
    while (window.pump().quit) {
    }
    // Player one holds A on the keyboard ("X" by default) all along.
    keys_.assign(SDL_NUM_SCANCODES, 0);
    keys_[SDL_SCANCODE_X] = 1;
    window.input().set_keyboard_state([this](int* count) {
      *count = static_cast<int>(keys_.size());
      return keys_.data();
    });
    TarselRuntimeUiDesc d{};
    d.title = "Vask";
    d.items = kItems;
    d.item_count = 2;
    d.context = &rows;
    d.get_value = GameRows::get_value;
    d.set_value = GameRows::set_value;
    d.get_text = GameRows::get_text;
    d.set_text = GameRows::set_text;
    d.theme = "gba";
    ui.reset(tarsel_runtime_ui_create(&d));
    ASSERT_TRUE(ui);
  }
  void TearDown() override {
    window.set_runtime_ui(nullptr);
    window.close();
  }

  HostInput pump_with(std::vector<SDL_Event> events) {
    for (SDL_Event& e : events) SDL_PushEvent(&e);
    return window.pump();
  }
  // One key press and release, each pumped and presented (Dear ImGui sees
  // a key only between frames).
  void tap(SDL_Scancode code) {
    pump_with({key_event(true, code)});
    present();
    pump_with({key_event(false, code)});
    present();
  }
  void present() { window.present(frame_.data()); }

  HostWindow window;
  GameRows rows;
  std::unique_ptr<TarselRuntimeUi, UiDeleter> ui;
  std::vector<uint8_t> keys_;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(240 * 160 * 3, 0x40);
};

TEST_F(WindowMenu, EscapeOpensKeysDriveItAndTheGameReadsNoKeysWhileOpen) {
  EXPECT_EQ(window.pump().keys, 0x03FF & ~1u);  // A held, no menu
  window.set_runtime_ui(ui.get());

  HostInput in = pump_with({key_event(true, SDL_SCANCODE_ESCAPE)});
  EXPECT_FALSE(in.quit);
  EXPECT_TRUE(tarsel_runtime_ui_is_open(ui.get()));
  EXPECT_EQ(in.keys, 0x03FF);
  pump_with({key_event(false, SDL_SCANCODE_ESCAPE)});
  EXPECT_TRUE(tarsel_runtime_ui_is_open(ui.get()));

  // Sections "Player" and "Sound": Down moves to the second, Return enters
  // it, Right flips the switch.
  pump_with({key_event(true, SDL_SCANCODE_DOWN), key_event(false, SDL_SCANCODE_DOWN)});
  EXPECT_EQ(ui->section, 1u);
  pump_with({key_event(true, SDL_SCANCODE_RETURN)});
  EXPECT_TRUE(ui->in_section);
  pump_with({key_event(true, SDL_SCANCODE_RIGHT)});
  EXPECT_EQ(rows.sound, 0);
  // Up wraps on the section list once out of the page.
  pump_with({key_event(true, SDL_SCANCODE_ESCAPE)});
  EXPECT_FALSE(ui->in_section);
  EXPECT_TRUE(tarsel_runtime_ui_is_open(ui.get()));
  pump_with({key_event(true, SDL_SCANCODE_UP), key_event(true, SDL_SCANCODE_UP)});
  EXPECT_EQ(ui->section, 1u);
  // Back on the section list closes; an auto-repeat of it does not.
  in = pump_with({key_event(true, SDL_SCANCODE_ESCAPE, 0, 1)});
  EXPECT_TRUE(tarsel_runtime_ui_is_open(ui.get()));
  in = pump_with({key_event(true, SDL_SCANCODE_AC_BACK)});
  EXPECT_FALSE(tarsel_runtime_ui_is_open(ui.get()));
  EXPECT_FALSE(in.quit);
  EXPECT_EQ(in.keys, 0x03FF & ~1u);
}

TEST_F(WindowMenu, GuideButtonTogglesAndPadButtonsNavigate) {
  window.set_runtime_ui(ui.get());
  pump_with({button_event(true, SDL_CONTROLLER_BUTTON_GUIDE),
             button_event(false, SDL_CONTROLLER_BUTTON_GUIDE)});
  ASSERT_TRUE(tarsel_runtime_ui_is_open(ui.get()));
  pump_with({button_event(true, SDL_CONTROLLER_BUTTON_DPAD_DOWN),
             button_event(true, SDL_CONTROLLER_BUTTON_A)});
  EXPECT_TRUE(ui->in_section);
  EXPECT_EQ(ui->section, 1u);
  pump_with({button_event(true, SDL_CONTROLLER_BUTTON_B)});
  EXPECT_FALSE(ui->in_section);
  pump_with({button_event(true, SDL_CONTROLLER_BUTTON_GUIDE)});
  EXPECT_FALSE(tarsel_runtime_ui_is_open(ui.get()));
}

TEST_F(WindowMenu, WithAMenuAttachedItsKeysRaiseNoHotkeysAndEscapeNoQuit) {
  // Alt+Return is the default full-screen hotkey.
  const struct {
    bool attached;
    bool fullscreen;
    bool quit;
  } cases[] = {{false, true, true}, {true, false, false}};
  for (const auto& c : cases) {
    window.set_runtime_ui(c.attached ? ui.get() : nullptr);
    HostInput in = pump_with({key_event(true, SDL_SCANCODE_RETURN, KMOD_LALT)});
    EXPECT_EQ(in.toggle_fullscreen, c.fullscreen) << c.attached;
    EXPECT_FALSE(tarsel_runtime_ui_is_open(ui.get()));
    in = pump_with({key_event(true, SDL_SCANCODE_ESCAPE)});
    EXPECT_EQ(in.quit, c.quit) << c.attached;
    tarsel_runtime_ui_close(ui.get());
  }
}

TEST_F(WindowMenu, ARequestFromAnyThreadOpensItAtTheNextPump) {
  window.set_runtime_ui(ui.get());
  EXPECT_FALSE(velantric::host_request_settings_menu());
  EXPECT_TRUE(velantric::host_request_settings_menu());
  const HostInput in = window.pump();
  EXPECT_TRUE(tarsel_runtime_ui_is_open(ui.get()));
  EXPECT_EQ(in.keys, 0x03FF);
  EXPECT_FALSE(velantric::host_request_settings_menu());  // the pump cleared it
  window.pump();
}

TEST_F(WindowMenu, TypedTextLandsInTheRowAndAQuitStillEndsTheSession) {
  window.set_runtime_ui(ui.get());
  tap(SDL_SCANCODE_ESCAPE);
  tap(SDL_SCANCODE_RETURN);  // into "Player"
  tap(SDL_SCANCODE_RETURN);  // edit "Name"
  ASSERT_TRUE(tarsel_runtime_ui_wants_text_input(ui.get()));
  EXPECT_STREQ(ui->text_buffer, "Ann");
  present();
  present();  // the field has the keyboard focus, its text selected

  // Keys while typing are the field's: Escape neither closes nor quits.
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::strcpy(text.text.text, "Zed");
  HostInput in = pump_with({text, key_event(true, SDL_SCANCODE_ESCAPE)});
  EXPECT_FALSE(in.quit);
  EXPECT_TRUE(tarsel_runtime_ui_is_open(ui.get()));
  present();
  pump_with({key_event(false, SDL_SCANCODE_ESCAPE)});
  present();
  // ImGui's Escape ended the entry without committing.
  EXPECT_FALSE(tarsel_runtime_ui_wants_text_input(ui.get()));
  EXPECT_TRUE(rows.committed.empty());

  tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(tarsel_runtime_ui_wants_text_input(ui.get()));
  present();
  present();
  pump_with({text});
  present();
  tap(SDL_SCANCODE_RETURN);
  ASSERT_EQ(rows.committed.size(), 1u);
  EXPECT_EQ(rows.committed[0], "Zed");
  EXPECT_FALSE(tarsel_runtime_ui_wants_text_input(ui.get()));

  // Typing again, the window is closed and the system quits: both reach
  // the session, and the entry ends.
  tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(tarsel_runtime_ui_wants_text_input(ui.get()));
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(window.backend()->window);
  in = pump_with({close});
  EXPECT_TRUE(in.quit);
  EXPECT_FALSE(tarsel_runtime_ui_wants_text_input(ui.get()));
  present();
  tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(tarsel_runtime_ui_wants_text_input(ui.get()));
  SDL_Event terminating{};
  terminating.type = SDL_APP_TERMINATING;
  in = pump_with({terminating});
  EXPECT_TRUE(in.terminating);
  EXPECT_TRUE(in.quit);
  EXPECT_EQ(rows.committed.size(), 1u);
}

TEST_F(WindowMenu, InputPromptsReachTheStatusLineAndToastsShowWhileClosed) {
  window.set_runtime_ui(ui.get());
  // A binding capture whose ten seconds ran out is cancelled at the next
  // pump, and the menu says so.
  const uint32_t long_ago = SDL_GetTicks() - 20000;
  window.input().begin_binding_capture(0, 0, false, long_ago);
  window.pump();
  EXPECT_STREQ(ui->status_text, "Cancelled");
  EXPECT_GT(ui->status_frames, 0u);

  // A toast is drawn over the game with the menu closed: the middle of the
  // window's top edge is no longer the game's picture.
  auto top_middle = [this] {
    velantric::Backend& b = *window.backend();
    uint8_t rgb[3] = {};
    const SDL_Rect at{360, 40, 1, 1};
    SDL_RenderReadPixels(b.renderer, &at, SDL_PIXELFORMAT_RGB24, rgb, 3);
    return std::vector<uint8_t>(rgb, rgb + 3);
  };
  present();
  EXPECT_EQ(top_middle(), (std::vector<uint8_t>{0x40, 0x40, 0x40}));
  tarsel_runtime_ui_set_toast(ui.get(), "Controller disconnected", "Player 1");
  present();  // Dear ImGui sizes an auto-sized window before showing it
  present();
  EXPECT_NE(top_middle(), (std::vector<uint8_t>{0x40, 0x40, 0x40}));
  EXPECT_FALSE(tarsel_runtime_ui_is_open(ui.get()));
}

TEST(WindowMenuLayout, DesktopWindowIsCappedAndTouchFillsTheDisplayLessItsMargin) {
  VASK_REQUIRE_DISPLAY();
  // A 1200 x 800 window: the desktop menu stops at 780 x 680; the touch
  // one keeps a margin of max(2.5 % of 800, 20) = 20 on each side.
  const struct {
    int touch;
    ImVec2 size;
  } cases[] = {{0, ImVec2(780, 680)}, {1, ImVec2(1160, 760)}};
  for (const auto& c : cases) {
    HostWindow window;
    ASSERT_TRUE(window.open(5, 240, 160, "vask test", nullptr, false, false, false, false));
    TarselRuntimeUiDesc d{};
    d.items = kItems;
    d.item_count = 2;
    d.touch_layout = c.touch;
    std::unique_ptr<TarselRuntimeUi, UiDeleter> ui(tarsel_runtime_ui_create(&d));
    window.set_runtime_ui(ui.get());
    tarsel_runtime_ui_open(ui.get());
    const std::vector<uint8_t> frame(240 * 160 * 3, 0x40);
    window.present(frame.data());
    window.present(frame.data());
    velantric::imgui_select(window.backend()->imgui);
    const ImGuiWindow* menu = ImGui::FindWindowByName("##tarsel-runtime-ui");
    ASSERT_NE(menu, nullptr);
    EXPECT_FLOAT_EQ(menu->Size.x, c.size.x) << c.touch;
    EXPECT_FLOAT_EQ(menu->Size.y, c.size.y) << c.touch;
    EXPECT_FLOAT_EQ(menu->Pos.x, (1200 - c.size.x) / 2) << c.touch;
    // The touch layout's text is 34 to 48 pixels high (3.6 % of 800 = 28.8
    // rounds up to 34).
    if (c.touch) {
      EXPECT_NEAR(menu->FontWindowScale * ImGui::GetFont()->FontSize, 34.0f, 0.01f);
    }
    window.set_runtime_ui(nullptr);
    window.close();
  }
}

}  // namespace
