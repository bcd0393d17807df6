// The gamepad mapping store: written layout, what survives a rewrite, the
// reader's rules, the direction repair and the store's limits.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "core/launcher_pad_binds.h"
#include "launcher_golden.h"
#include "launcher_test_util.h"

namespace {

// Drives the gamepad mapping store through input.ini files in a scratch folder and checks the
// labels it gives and the text it writes. A mapping belongs to a controller GUID, and an empty
// GUID means the shared [mapping] section. The store loads a file once and then answers from
// memory, so a test that replaces the file must release the stores before it asks again. Loading
// can itself rewrite a file, as the repair and PSX marker tests show. The number of stores and of
// remembered controllers is limited, and going past either limit must leave the files alone.
constexpr const char* kGuid = "030000005e040000ea02000000007801";

class launcher_pad_binds : public LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    tui_pad_binds_release_all_for_tests();
    file_ = path("work/input.ini");
  }
  void TearDown() override {
    // Stores count against a fixed limit, so they are given back here and not left to the next
    // test. This runs before the folder they refer to is torn down.
    tui_pad_binds_release_all_for_tests();
    LauncherFolder::TearDown();
  }
  // Gives the short names used in the file, such as "x" or "lefty-", not the display text of
  // tui_gba_pad_binds_label. The result is copied into a string because the buffer ends with the
  // call.
  std::string label(const char* guid, int slot) {
    char out[64];
    return tui_pad_binds_label(&kGbaPadSpec, file_.c_str(), guid, slot, out, sizeof out);
  }
  std::string file_;
};

TEST_F(launcher_pad_binds, NewGbaFileEqualsTheGoldenFile) {
  tui_gba_pad_binds_init(file_.c_str());
  const std::string written = read("work/input.ini");
  EXPECT_EQ(written, launcher_golden("input_gba_default.ini"));
  // The [gamepads] section appears only once a controller is remembered.
  EXPECT_EQ(written.find("[gamepads]"), std::string::npos);
}

TEST_F(launcher_pad_binds, ForeignLinesSurviveEveryWriteBlankLinesDoNot) {
  // Mixes lines the store does not know with its own sections and blank lines, so one write shows
  // which of them are kept.
  write("work/input.ini",
        "; my own note\n\n[extra]\nkeep = 1\n\n[mapping]\na = b\n[gamepads]\nold = Pad\n");
  tui_gba_pad_binds_init(file_.c_str());
  // Slot 4 is "a" and kind 1 is a button. This goes to the controller's own section, so "a = b" in
  // [mapping] must still hold afterwards.
  tui_gba_pad_binds_set(file_.c_str(), kGuid, 4, 1, SDL_CONTROLLER_BUTTON_X, 0);
  tui_gba_pad_binds_remember(file_.c_str(), kGuid, "Test Pad");
  const std::string written = read("work/input.ini");
  EXPECT_EQ(written.rfind("; my own note\n[extra]\nkeep = 1\n[gamepads]\n", 0), 0u) << written;
  EXPECT_NE(written.find(std::string(kGuid) + " = Test Pad\n"), std::string::npos) << written;
  EXPECT_NE(written.find("[mapping." + std::string(kGuid) + "]\n"), std::string::npos);
  EXPECT_EQ(written.find("GBA controller mapping"), std::string::npos) << "no header over kept lines";
  EXPECT_EQ(label(kGuid, 4), "x");
  EXPECT_EQ(label("", 4), "b") << "the fallback mapping";
}

TEST_F(launcher_pad_binds, ReaderRules) {
  struct Case {
    const char* body;
    int slot;
    const char* expected;
  };
  // Of a list only the first input is shown. Names match without regard to case, and the space at
  // the end is dropped. An unknown name or a line without "=" leaves slot 4 at its default "a".
  const Case cases[] = {
      {"a = a,b", 4, "a"},
      {"a = X ", 4, "x"},
      {"b = Disabled", 5, "b"},  // unbound in the fallback: the default shows
      {"A = y", 4, "y"},
      {"nosuch = y", 4, "a"},
      {"a y", 4, "a"},
  };
  for (const Case& c : cases) {
    // The path is the same in each round, so the store has to let go of the old text before the
    // new one can be read.
    tui_pad_binds_release_all_for_tests();
    write("work/input.ini", std::string("[mapping]\n") + c.body + "\n");
    EXPECT_EQ(label("", c.slot), c.expected) << c.body;
  }
  // A controller's own "disabled" is unbound and written back as "none".
  tui_pad_binds_release_all_for_tests();
  write("work/input.ini", std::string("[mapping.") + kGuid + "]\nb = DISABLED\ndeadzone = 250\n");
  EXPECT_EQ(label(kGuid, 5), "b");
  // A null name still makes the store write the file, which shows how it spells the values it
  // loaded.
  tui_gba_pad_binds_remember(file_.c_str(), kGuid, nullptr);
  const std::string written = read("work/input.ini");
  EXPECT_NE(written.find("b           = none\n"), std::string::npos) << written;
  // A deadzone of 250 is limited to 100.
  EXPECT_EQ(tui_pad_binds_deadzone(&kGbaPadSpec, file_.c_str(), kGuid), 100);
}

TEST_F(launcher_pad_binds, RepairsTwoDirectionsOnOneDpadInputAndRewrites) {
  write("work/input.ini", "[mapping]\nup = dpdown\ndown = dpdown\n");
  // label() is the only call here, so the load does both the repair and the rewrite. down keeps
  // dpdown and up goes back to its default.
  EXPECT_EQ(label("", 0), "dpup");
  EXPECT_NE(read("work/input.ini").find("up          = dpup\n"), std::string::npos);
}

TEST_F(launcher_pad_binds, SetsAxesButtonsAndClears) {
  struct Case {
    int kind, code, direction;
    const char* expected;
  };
  // Kind 2 is an axis whose direction gives the sign at the end of the name. Code 99 is no SDL
  // axis, so only the general "axis" with its sign is left.
  const Case cases[] = {
      {2, SDL_CONTROLLER_AXIS_LEFTY, -1, "lefty-"},
      {2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1, "lefttrigger+"},
      {2, 99, 1, "axis+"},
      {1, SDL_CONTROLLER_BUTTON_START, 0, "start"},
      {0, 0, 0, "a"},  // unbound: the label falls back to the default
  };
  for (const Case& c : cases) {
    tui_gba_pad_binds_set(file_.c_str(), kGuid, 4, c.kind, c.code, c.direction);
    EXPECT_EQ(label(kGuid, 4), c.expected) << c.kind << " " << c.code;
  }
  char out[64];
  tui_gba_pad_binds_set(file_.c_str(), kGuid, 6, 2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
  EXPECT_STREQ(tui_gba_pad_binds_label(file_.c_str(), kGuid, 6, out, sizeof out), "Left trigger");
  EXPECT_STREQ(tui_gba_pad_binds_label(file_.c_str(), kGuid, 10, out, sizeof out), "(unbound)");
  tui_gba_pad_binds_reset(file_.c_str(), kGuid);
  EXPECT_STREQ(tui_gba_pad_binds_label(file_.c_str(), kGuid, 6, out, sizeof out), "Left bumper");
}

TEST_F(launcher_pad_binds, APadNamedGamepadGetsNoNameAndAFallbackLabel) {
  // "Gamepad" is a general name that tells no two pads apart, so it is not stored, but the
  // controller is still listed.
  tui_gba_pad_binds_remember(file_.c_str(), kGuid, "Gamepad");
  char name[64];
  EXPECT_STREQ(tui_pad_binds_name(&kGbaPadSpec, file_.c_str(), kGuid, name, sizeof name), "");
  char guid[40];
  char shown[64];
  ASSERT_EQ(tui_pad_binds_known_at(&kGbaPadSpec, file_.c_str(), 0, guid, sizeof guid, shown, sizeof shown), 1);
  EXPECT_STREQ(guid, kGuid);
  // The literal is split because a hex escape takes in the hex digits after it, and the zeros
  // would join \xA6. The three bytes are the UTF-8 ellipsis, followed by the last eight digits of
  // the GUID.
  EXPECT_STREQ(shown, "Controller \xE2\x80\xA6" "00007801");
  EXPECT_EQ(tui_pad_binds_known_at(&kGbaPadSpec, file_.c_str(), 1, guid, sizeof guid, shown, sizeof shown), 0);
  // A custom name is kept against a remembered one; a rename makes it custom.
  tui_pad_binds_rename(&kGbaPadSpec, file_.c_str(), kGuid, "Mine");
  tui_gba_pad_binds_remember(file_.c_str(), kGuid, "Other");
  EXPECT_STREQ(tui_pad_binds_name(&kGbaPadSpec, file_.c_str(), kGuid, name, sizeof name), "Mine");
  EXPECT_EQ(tui_pad_binds_name_is_custom(&kGbaPadSpec, file_.c_str(), kGuid), 1);
  tui_pad_binds_delete(&kGbaPadSpec, file_.c_str(), kGuid);
  EXPECT_EQ(tui_pad_binds_known_count(&kGbaPadSpec, file_.c_str()), 0);
}

TEST_F(launcher_pad_binds, AFifthSpecAndASeventeenthControllerChangeNothing) {
  // The copies match kGbaPadSpec in content, yet each asks for a store of its own. GBA, N64, PSX
  // and extra[0] fill the four places, so extra[1] is the fifth.
  const PadBindsSpec extra[2] = {kGbaPadSpec, kGbaPadSpec};
  tui_gba_pad_binds_init(file_.c_str());
  tui_pad_binds_init(&kN64PadSpec, path("work/n64.ini").c_str());
  tui_psx_pad_binds_init(path("work/psx.ini").c_str());
  tui_pad_binds_init(&extra[0], path("work/e0.ini").c_str());
  testing::internal::CaptureStderr();
  tui_pad_binds_init(&extra[1], path("work/e1.ini").c_str());
  // A set on the refused spec must also do nothing, hence the check that e1.ini was never made.
  tui_pad_binds_set(&extra[1], path("work/e1.ini").c_str(), kGuid, 0, 1, 0, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] no free store for spec "), std::string::npos) << err;
  EXPECT_NE(err.find(" raise TUI_PAD_MAX_STORES\n"), std::string::npos) << err;
  EXPECT_FALSE(exists("work/e1.ini"));

  for (int i = 0; i < 16; ++i)
    tui_gba_pad_binds_remember(file_.c_str(), ("guid" + std::to_string(i)).c_str(), "Pad");
  const std::string before = read("work/input.ini");
  // guid0 to guid15 fill the sixteen places. guid16 is new, so its binding is dropped and the file
  // stays as it was.
  tui_gba_pad_binds_set(file_.c_str(), "guid16", 4, 1, 2, 0);
  EXPECT_EQ(tui_pad_binds_known_count(&kGbaPadSpec, file_.c_str()), 16);
  EXPECT_EQ(read("work/input.ini"), before);
}

TEST_F(launcher_pad_binds, SiblingPath) {
  struct Case {
    const char* near;
    const char* name;
    const char* expected;
  };
  // The folder part runs to the last slash or backslash. Without one, or with a null path, the
  // name stands alone, and an empty name gives an empty result.
  const Case cases[] = {
      {"/a/b/keybinds.ini", "input.ini", "/a/b/input.ini"},
      {"C:\\g\\input.cfg", "input.ini", "C:\\g\\input.ini"},
      {"keybinds.ini", "input.ini", "input.ini"},
      {nullptr, "input.ini", "input.ini"},
      {"/a/b", "", ""},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_STREQ(tui_pad_binds_sibling_path(c.near, c.name, out, sizeof out), c.expected);
  }
  // "/a/b/" and its ending zero fill all six bytes, so the name is cut off completely.
  char tiny[6];
  EXPECT_STREQ(tui_pad_binds_sibling_path("/a/b/k", "input.ini", tiny, sizeof tiny), "/a/b/");
}

TEST_F(launcher_pad_binds, PsxMarkerLinesMakeAnOldFileBeRewritten) {
  const std::string psx = path("work/psx.ini");
  // This file has no ls_up line; init must add it although up itself is valid.
  write("work/psx.ini", "[mapping]\nup = dpup\n");
  tui_psx_pad_binds_init(psx.c_str());
  EXPECT_NE(read("work/psx.ini").find("ls_up     = lefty-\n"), std::string::npos) << read("work/psx.ini");
}

TEST_F(launcher_pad_binds, SeededMutationsNeverCrash) {
  const std::string base = launcher_golden("input_gba_default.ini") +
                           "[gamepads]\nabc = Pad\n[mapping.abc]\ndeadzone = 20\nname_custom = 1\na = b,x\n";
  // A fixed seed makes a failing round repeatable.
  uint32_t seed = 1234;
  for (int round = 0; round < 200; ++round) {
    std::string text = base;
    for (int k = 0; k < 6; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The position may equal the length, so an insert can append. The erase below skips that
      // position because there is no byte there.
      const size_t at = (seed >> 8) % (text.size() + 1);
      const char c = static_cast<char>((seed >> 20) & 0xff);
      if ((seed >> 4) & 1) text.insert(at, 1, c); else if (at < text.size()) text.erase(at, 1);
    }
    tui_pad_binds_release_all_for_tests();
    write("work/input.ini", text);
    char out[64];
    // The first label loads the changed text. No result is compared: the test passes if the loads
    // and lookups finish.
    for (int slot = 0; slot < 10; ++slot) tui_gba_pad_binds_label(file_.c_str(), kGuid, slot, out, sizeof out);
  }
}

}  // namespace
