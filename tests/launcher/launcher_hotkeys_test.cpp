// The launcher's hotkeys: what is written to [KeyMap] and how it reads back.
#include <SDL.h>
#include <gtest/gtest.h>

#include "launcher_binds_fixture.h"

namespace {

class launcher_hotkeys : public BindsModel {};

TEST_F(launcher_hotkeys, SettingWritesModifiersInFixedOrder) {
  start();
  EXPECT_STREQ(m()->hotkey_labels[1], "Ctrl+R");
  EXPECT_STREQ(m()->hotkey_labels[5], "");
  EXPECT_FALSE(exists("work/config.ini")) << "defaults are display text only";
  launcher_binds_set_hotkey(m(), 1, SDLK_r, KMOD_LSHIFT | KMOD_RCTRL);
  EXPECT_STREQ(m()->hotkey_labels[1], "Ctrl+Shift+R");
  launcher_binds_set_hotkey(m(), 0, SDLK_RETURN, KMOD_LALT);
  EXPECT_EQ(read("work/config.ini"), "[KeyMap]\nReset = Ctrl+Shift+R\nFullscreen = Alt+Return\n");
  launcher_binds_set_hotkey(m(), 1, 0, 0);
  EXPECT_STREQ(m()->hotkey_labels[1], "(unbound)");
  EXPECT_NE(read("work/config.ini").find("Reset = None\n"), std::string::npos);
  launcher_binds_set_hotkey(m(), 18, SDLK_r, 0);
  launcher_binds_set_hotkey(m(), -1, SDLK_r, 0);
  EXPECT_EQ(read("work/config.ini"), "[KeyMap]\nReset = None\nFullscreen = Alt+Return\n");
}

// The Game Boy Advance card shows the game's own defaults (the game leaves
// the volume keys unbound), and a stored binding on a key the game keeps
// for its state slots as taken.
TEST_F(launcher_hotkeys, GameDefaultsAndTakenKeys) {
  start();
  EXPECT_STREQ(m()->hotkey_labels[0], "Alt+Return");
  EXPECT_STREQ(m()->hotkey_labels[4], "Tab");
  EXPECT_STREQ(m()->hotkey_labels[7], "");
  EXPECT_STREQ(m()->hotkey_labels[8], "");
  write("work/config.ini", "[KeyMap]\nPause = F5\nTurbo = Shift+F1\nDisplayPerf = F10\n");
  start();
  EXPECT_STREQ(m()->hotkey_labels[2], "F5 (taken)");
  EXPECT_STREQ(m()->hotkey_labels[4], "Shift+F1 (taken)");
  EXPECT_STREQ(m()->hotkey_labels[9], "F10");
  start("SUPER NINTENDO");
  EXPECT_STREQ(m()->hotkey_labels[7], "Keypad +");  // other consoles keep the table's
}

TEST_F(launcher_hotkeys, KeyMapReader) {
  struct Case {
    const char* line;
    int index;
    const char* expected;
  };
  const Case cases[] = {
      {"Pause = None", 2, "(unbound)"},
      {"pause = NONE", 2, "(unbound)"},
      {"Pause = (UNBOUND)", 2, "(unbound)"},
      {"Pause =", 2, "(unbound)"},
      {"Pause = Ctrl+P # my choice", 2, "Ctrl+P"},
      {"  Turbo\t=\tTab  \r", 4, "Tab"},
      {"# Pause = Q", 2, "Shift+P"},
      {"Pause Q", 2, "Shift+P"},
      {"Unknown = Q", 2, "Shift+P"},
      {"Pause = 0123456789012345678901234567890123456789", 2, "0123456789012345678901234567890"},
  };
  for (const Case& c : cases) {
    write("work/config.ini", std::string("[Other]\nPause = Z\n[keymap]\n") + c.line + "\n[After]\nPause = Y\n");
    start();
    EXPECT_STREQ(m()->hotkey_labels[c.index], c.expected) << c.line;
  }
}

}  // namespace
