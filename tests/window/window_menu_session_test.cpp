// The settings menu in a windowed session on the demo cartridge, driven by
// events pushed from inside the session: Escape opens it over the dimmed
// game (the window's picture against golden/menu_over_demo.png; the
// VASK_UPDATE_GOLDEN=1 run rewrites it), the game reads no keys while it is
// open, the game's text row takes typed text, and a quit during text entry
// still ends the session with the save written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gba/gba_bus.h"
#include "host/controllers.h"
#include "host/dialogs.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/runtime_ui.h"
#include "png_reader.h"
#include "session/frame_dump.h"
#include "session/run_game.h"
#include "session_test_util.h"
#include "window_cart_args.h"
#include "window_shots.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;

// What the script saw and did, per decorated frame.
std::vector<uint16_t> g_keyinput;
std::vector<uint8_t> g_shot;
int g_shot_w = 0;
int g_shot_h = 0;
std::string g_name = "Ann";
std::vector<std::string> g_committed;
uint8_t g_keyboard[SDL_NUM_SCANCODES];

// The game's one row of its own: the player's name.
const TarselRuntimeUiItem kGameRows[] = {
    {"game.name", "Game", "Name", nullptr, TARSEL_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr}};

bool get_text(const char* id, char* buffer, size_t capacity) {
  if (std::strcmp(id, "game.name") != 0) return false;
  std::snprintf(buffer, capacity, "%s", g_name.c_str());
  return true;
}

bool set_text(const char* id, const char* text) {
  if (std::strcmp(id, "game.name") != 0) return false;
  g_name = text;
  g_committed.push_back(text);
  return true;
}

void push_key(bool down, SDL_Scancode code) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  SDL_PushEvent(&e);
}

void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  SDL_PushEvent(&e);
}

// Runs before each frame is presented; events pushed here reach the pump
// that follows the present. A key goes down on one frame and up on the
// next, so Dear ImGui sees each press.
void script(const velantric::PresentFrame* frame) {
  gba::GbaSave& save = frame->bus->save;
  if (save.sram_enabled && !save.sram.empty()) {
    save.sram[0] = 0x5A;
    save.dirty = true;
  }
  const size_t f = g_keyinput.size();
  g_keyinput.push_back(frame->bus->io.read16(0x130));
  velantric::HostWindow& window = *velantric::g_haptic_window;
  switch (f) {
    case 2:
      // Player one holds A; the pointer stays off the window.
      g_keyboard[SDL_SCANCODE_X] = 1;
      window.input().set_keyboard_state([](int* count) {
        *count = SDL_NUM_SCANCODES;
        return static_cast<const uint8_t*>(g_keyboard);
      });
      SDL_WarpMouseGlobal(1919, 1079);
      break;
    case 10: push_key(true, SDL_SCANCODE_ESCAPE); break;
    case 11: push_key(false, SDL_SCANCODE_ESCAPE); break;
    case 20: window_test::read_window(*window.backend(), g_shot, &g_shot_w, &g_shot_h); break;
    // Up wraps to the last section, "Game"; Return enters it and edits the
    // name.
    case 21: push_key(true, SDL_SCANCODE_UP); break;
    case 22: push_key(false, SDL_SCANCODE_UP); break;
    case 23: push_key(true, SDL_SCANCODE_RETURN); break;
    case 24: push_key(false, SDL_SCANCODE_RETURN); break;
    case 25: push_key(true, SDL_SCANCODE_RETURN); break;
    case 26: push_key(false, SDL_SCANCODE_RETURN); break;
    case 30: push_text("Zed"); break;
    case 32: push_key(true, SDL_SCANCODE_RETURN); break;
    case 33: push_key(false, SDL_SCANCODE_RETURN); break;
    case 36: push_key(true, SDL_SCANCODE_RETURN); break;
    case 37: push_key(false, SDL_SCANCODE_RETURN); break;
    case 40: {
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
      break;
    }
    default: break;
  }
}

TEST(WindowMenuSession, EscapeOpensTheMenuOverTheDemoAndAQuitWhileTypingKeepsTheSave) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  session_test::NoDialogs no_dialogs;
  velantric::DialogBackend* previous = velantric::set_dialog_backend(&no_dialogs);
  setenv("VELANTRIC_SAVE_TYPE", "sram", 1);
  g_keyinput.clear();
  g_shot.clear();
  g_committed.clear();
  g_name = "Ann";
  std::memset(g_keyboard, 0, sizeof g_keyboard);

  const fs::path dir = session_test::scratch_dir();
  std::vector<std::string> args = window_test::windowed_cart_args(dir, "demo");
  args.insert(args.end(), {"--frames", "200", "--uncapped", "--scale", "2"});
  velantric::RunOptions options;
  options.title = "Vask";
  options.present_decorate = script;
  options.menu_items = kGameRows;
  options.menu_item_count = 1;
  options.menu_get_text = get_text;
  options.menu_set_text = set_text;
  const session_test::CapturedRun r = session_test::run_game_captured(std::move(args), options);
  unsetenv("VELANTRIC_SAVE_TYPE");
  velantric::set_dialog_backend(previous);

  ASSERT_EQ(r.code, 0) << r.err;
  // The quit of frame 40 ended the session at that frame, not the limit.
  ASSERT_EQ(g_keyinput.size(), 41u);
  // A is held from frame 3; the menu opens at the pump of frame 10.
  for (size_t f = 4; f <= 10; ++f) EXPECT_EQ(g_keyinput[f], 0x03FE) << "frame " << f;
  for (size_t f = 11; f < g_keyinput.size(); ++f) EXPECT_EQ(g_keyinput[f], 0x03FF) << "frame " << f;

  ASSERT_EQ(g_committed.size(), 1u);
  EXPECT_EQ(g_committed[0], "Zed");
  const std::vector<uint8_t> save = session_test::read_bytes(dir / "game.sav");
  ASSERT_FALSE(save.empty());
  EXPECT_EQ(save[0], 0x5A);

  ASSERT_EQ(g_shot_w, 480);
  ASSERT_EQ(g_shot_h, 320);
  window_test::expect_like_golden(g_shot, g_shot_w, g_shot_h, "menu_over_demo.png");
}

}  // namespace
