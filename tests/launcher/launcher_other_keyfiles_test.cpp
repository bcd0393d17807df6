// The other consoles' key files: one table of files per store, and what each
// store makes of them.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "core/launcher_console_keys.h"
#include "launcher_test_util.h"

namespace {

// Writes small key files into a scratch folder, loads them through the NES, N64, PSX, Genesis and
// Game Boy stores and checks what the getters return. The stores keep what they loaded between
// calls, so file() makes them forget it before it replaces a file. The table in each test covers
// reading, including names, words and sections the store does not accept. After the table, a
// setter runs on a new file and the text on disk is compared.
class launcher_other_keyfiles : public LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    tui_console_keys_forget_for_tests();
  }
  // Writes `text` as work/<name> (nothing when null) and returns its path.
  std::string file(const char* name, const char* text) {
    // Cases reuse one path, so without this a getter could answer from the file of the case
    // before.
    tui_console_keys_forget_for_tests();
    // A missing file is no error for remove, and a null text then leaves the path empty, which is
    // how a first start is tested.
    std::filesystem::remove(path(std::string("work/") + name));
    if (text != nullptr) write(std::string("work/") + name, text);
    return path(std::string("work/") + name);
  }
};

TEST_F(launcher_other_keyfiles, Nes) {
  struct Case {
    const char* text;
    int mouse, crosshair, look_up, p1_a;
  };
  // "Yes" and "TRUE" read as 1, but "on" reads as 0 even though the default is 1. Section keys and
  // key names ignore case: "A = enter" gives Return. An unknown section such as player9 leaves
  // player 1 at its defaults.
  const Case cases[] = {
      {nullptr, 1, 1, SDL_SCANCODE_KP_8, SDL_SCANCODE_Z},
      {"[zapper]\nmouse = Yes\ncrosshair = on\n", 1, 0, SDL_SCANCODE_KP_8, SDL_SCANCODE_Z},
      {"[zapper]\nmouse = 0\ncrosshair = TRUE\n", 0, 1, SDL_SCANCODE_KP_8, SDL_SCANCODE_Z},
      {"[player1]\nA = enter\n[camera]\nlook_up = Q\n", 1, 1, SDL_SCANCODE_Q, SDL_SCANCODE_RETURN},
      {"[player9]\na = Q\n", 1, 1, SDL_SCANCODE_KP_8, SDL_SCANCODE_Z},
  };
  for (const Case& c : cases) {
    const std::string p = file("keybinds.ini", c.text);
    int mouse = -1;
    int crosshair = -1;
    tui_nes_zapper_get(p.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, c.mouse) << (c.text ? c.text : "(none)");
    EXPECT_EQ(crosshair, c.crosshair) << (c.text ? c.text : "(none)");
    EXPECT_EQ(tui_nes_camera_bind_get(p.c_str(), 0), c.look_up);
    EXPECT_EQ(tui_nes_binds_get(p.c_str(), 0, 4), c.p1_a);
    // Every file has the camera keys after its first load.
    EXPECT_NE(read("work/keybinds.ini").find("toggle = Keypad 0\n"), std::string::npos) << read("work/keybinds.ini");
  }
  const std::string p = file("keybinds.ini", nullptr);
  tui_nes_binds_init(p.c_str());
  const std::string fresh = read("work/keybinds.ini");
  // rfind with position 0 can match only at the very start, so this checks the first line of the
  // file.
  EXPECT_EQ(fresh.rfind("# NES Controller Keybinds\n", 0), 0u);
  EXPECT_NE(fresh.find("[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("[gamepad2]\na = a,b\n"), std::string::npos);
  // Players count from 0 and input 4 is "a", so this changes the first line of [player2] from K to
  // Q.
  tui_nes_binds_set(p.c_str(), 1, 4, SDL_SCANCODE_Q);
  EXPECT_NE(read("work/keybinds.ini").find("[player2]\na = Q\n"), std::string::npos);
}

TEST_F(launcher_other_keyfiles, N64) {
  struct Case {
    const char* text;
    int device, input, slot, kind, value;
  };
  // Device 0 is "kb" and 1 is "pad"; the number after the input name is the slot. An unbound slot
  // reads as kind 0 with value -1. The unknown word "bogus" leaves the default, kind 2 value 6,
  // and slot 2 does not touch slot 0.
  const Case cases[] = {
      {"kb.A.0=key:4\n", 0, 0, 0, 1, 4},
      {"kb.A.0=key:4\n", 0, 2, 1, 1, SDL_SCANCODE_SPACE},  // other inputs keep both defaults
      {"kb.Z.0=key:4\n", 0, 2, 1, 0, -1},                  // slot 0 clears slot 1
      {"kb.a.0=key:4\n", 0, 0, 0, 1, SDL_SCANCODE_X},      // input names are upper case
      {"pad.START.1=axis-:3\n", 1, 3, 1, 4, 3},
      {"pad.START.0=none\n", 1, 3, 0, 0, -1},
      {"pad.START.0=bogus:3\n# kb.A.0=key:9\nmouse.A.0=key:9\n", 1, 3, 0, 2, 6},
      {"kb.A.2=key:9\n", 0, 0, 0, 1, SDL_SCANCODE_X},
  };
  for (const Case& c : cases) {
    const std::string p = file("input.cfg", c.text);
    // -1 is a valid expected value here, so the outputs start at -9 to show a getter that wrote
    // nothing.
    int kind = -9;
    int value = -9;
    tui_n64_binds_get(p.c_str(), c.device, c.input, c.slot, &kind, &value);
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  const std::string p = file("input.cfg", nullptr);
  // There is no file yet, so the setter writes the defaults around the one changed binding.
  tui_n64_binds_set(p.c_str(), 0, 0, 0, 1, 4);
  const std::string written = read("work/input.cfg");
  EXPECT_NE(written.find("\nkb.A.0=key:4\nkb.B.0=key:29\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\npad.Z.1=axis+:5\n"), std::string::npos);
  char label[32];
  // Kind 4 is the negative half of an axis, and SDL's axis 1 is the left stick's Y, so the label
  // says up.
  EXPECT_STREQ(tui_n64_binds_label(4, 1, label, sizeof label), "L-Stick Up");
  EXPECT_STREQ(tui_n64_binds_label(6, 7, label, sizeof label), "Axis 7+");
  // SDL has no name for scancode 511, so the label falls back to the number.
  EXPECT_STREQ(tui_n64_binds_label(1, 511, label, sizeof label), "Key 511");
}

TEST_F(launcher_other_keyfiles, Psx) {
  struct Case {
    const char* text;
    int player, input, primary, second;
    bool rewritten;
  };
  // Mouse buttons are stored as 512 plus their number: Mouse2 is 514, and lmb is 513. The first
  // row's W/S/A/D/Q/E set is replaced by the defaults, so up reads as the Up arrow.
  const Case cases[] = {
      {"[player1]\nup = W\ndown = S\nleft = A\nright = D\nstart = Q\nselect = E\n", 0, 0, SDL_SCANCODE_UP, 0, true},
      {"[player1]\ncross = Mouse2, lmb\n", 0, 6, 514, 513, false},
      {"[player1]\ncross = rmb\n[player2]\nl1 = lalt,ralt\n", 1, 8, 226, 230, false},
      {"[player1]\ncross = none\n", 0, 6, 0, 0, false},
      {"[player1]\ncross = Space\n", 1, 6, SDL_SCANCODE_X, 0, false},  // an empty player gets the defaults
  };
  for (const Case& c : cases) {
    const std::string p = file("keybinds.ini", c.text);
    EXPECT_EQ(tui_psx_binds_get_slot(p.c_str(), c.player, c.input, 0), c.primary) << c.text;
    EXPECT_EQ(tui_psx_binds_get_slot(p.c_str(), c.player, c.input, 1), c.second) << c.text;
    // Only getters ran before this, so a changed file means that loading rewrote it.
    EXPECT_EQ(read("work/keybinds.ini") != c.text, c.rewritten) << c.text;
  }
  const std::string p = file("keybinds.ini", "[player1]\ncross = Mouse2, lmb\n");
  tui_psx_binds_set_slot(p.c_str(), 0, 6, 0, 513);  // the same key as the second: the second goes
  EXPECT_EQ(tui_psx_binds_get_slot(p.c_str(), 0, 6, 1), 0);
  tui_psx_binds_set_slot(p.c_str(), 0, 6, 1, 514);
  // The file gets the Mouse1 spelling, although the binding was first read from "lmb".
  EXPECT_NE(read("work/keybinds.ini").find("cross     = Mouse1, Mouse2\n"), std::string::npos) << read("work/keybinds.ini");
}

TEST_F(launcher_other_keyfiles, Genesis) {
  struct Case {
    const char* text;
    int kind, index, direction, key;
  };
  // Kind 0 is none, 1 a button and 2 an axis. An axis without a sign counts as positive: "axis:2"
  // gives direction 1. Pad and key lines are independent, so "pad.A = none" leaves the key at Z.
  const Case cases[] = {
      {"[input.p1]\npad.A = axis:2:-\n", 2, 2, -1, SDL_SCANCODE_Z},
      {"[input.p1]\npad.A = axis:2\nkey.A = 44\n", 2, 2, 1, 44},
      {"[input.p1]\npad.A = none\n", 0, 0, 1, SDL_SCANCODE_Z},
      {"[input.p1]\npad.A = button:7\n", 1, 7, 1, SDL_SCANCODE_Z},
      {"[input.p1]\npad.a = none\n", 1, 1, 1, SDL_SCANCODE_Z},  // names match exactly
      {"[input.p9]\npad.A = none\n", 1, 1, 1, SDL_SCANCODE_Z},
  };
  for (const Case& c : cases) {
    const std::string p = file("settings.ini", c.text);
    int kind = -1;
    int index = -1;
    // Both -1 and 1 are real directions, so 0 marks an output that was not written.
    int direction = 0;
    tui_genesis_binds_get_pad(p.c_str(), 0, 4, &kind, &index, &direction);
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(direction, c.direction) << c.text;
    EXPECT_EQ(tui_genesis_binds_get_key(p.c_str(), 0, 4), c.key) << c.text;
  }
  const std::string p = file("settings.ini", "[video]\nscale = 2\n");
  tui_genesis_binds_set_pad(p.c_str(), 1, 0, 2, 1, -1);
  const std::string written = read("work/settings.ini");
  // The section for player index 1 did not exist. It is added after the kept [video] lines, with
  // its keys as well as the pad line that was set.
  EXPECT_EQ(written.rfind("[video]\nscale = 2\n\n[input.p2]\nkey.Up = 12\n", 0), 0u) << written;
  EXPECT_NE(written.find("pad.Up = axis:1:-\n"), std::string::npos);
}

TEST_F(launcher_other_keyfiles, GameBoy) {
  struct Case {
    const char* text;
    int up0, a0;
  };
  // Key 29 is Z, the default of a. When two buttons claim it, the one moved off its default wins
  // and the other is left with 0. Spaces around names and values are dropped.
  const Case cases[] = {
      {"keyboard.up.0=key:29\nkeyboard.a.0=key:29\n", SDL_SCANCODE_Z, 0},  // up was changed: it keeps Z
      {"keyboard.a.0=none\n", SDL_SCANCODE_UP, 0},
      {"  keyboard.up.0 = key:44\n# keyboard.a.0=none\n", SDL_SCANCODE_SPACE, SDL_SCANCODE_Z},
      {"keyboard.up.0=bogus\n", SDL_SCANCODE_UP, SDL_SCANCODE_Z},
  };
  for (const Case& c : cases) {
    const std::string p = file("runtime_prefs.ini", c.text);
    EXPECT_EQ(tui_gb_binds_get_slot(p.c_str(), 0, 0), c.up0) << c.text;
    EXPECT_EQ(tui_gb_binds_get_slot(p.c_str(), 4, 0), c.a0) << c.text;
  }
  const std::string p = file("runtime_prefs.ini", "volume=3\nkeyboard.up.0=key:82\n");
  tui_gb_binds_set(p.c_str(), 4, SDL_SCANCODE_UP);  // taken from up
  EXPECT_EQ(tui_gb_binds_get_slot(p.c_str(), 0, 0), 0);
  const std::string written = read("work/runtime_prefs.ini");
  // Key 82 is the Up arrow. Giving it to a writes "none" into up's first slot, while up's second
  // slot and the foreign volume line stay.
  EXPECT_EQ(written.rfind("volume=3\nkeyboard.up.0=none\nkeyboard.up.1=key:26\n", 0), 0u) << written;
  EXPECT_NE(written.find("keyboard.a.0=key:82\n"), std::string::npos);
}

}  // namespace
