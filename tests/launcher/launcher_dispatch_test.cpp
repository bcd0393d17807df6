// The binding dispatcher on the GBA profile: labels, resets, pad bindings
// and the source labels.
#include <SDL.h>
#include <gtest/gtest.h>

#include "core/launcher_console_keys.h"
#include "launcher_binds_fixture.h"

namespace {

constexpr const char* kGuid = "030000005e040000ea02000000007801";

class launcher_dispatch : public BindsModel {};

// Rows run through the four directions first, then the buttons. Loading in a fresh folder also
// writes both binding files with the defaults.
TEST_F(launcher_dispatch, LoadFillsLabelsInGbaButtonOrder) {
  start();
  const char* expected[10] = {"Up", "Down", "Left", "Right", "X", "Z", "C", "V", "Return", "Right Shift"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(m()->key_labels[0][i], expected[i]) << i;
  EXPECT_STREQ(m()->pad_labels[0][0], "D-pad Up");
  EXPECT_STREQ(m()->pad_labels[1][9], "Back");
  EXPECT_TRUE(exists("work/keybinds.ini"));
  EXPECT_TRUE(exists("work/input.ini"));
}

TEST_F(launcher_dispatch, PlayerTwoResetGivesTheSecondKeySet) {
  start();
  // Gives the reset something to undo: row 4 must go from Q to J, which is player 2's own default
  // and not player 1's X.
  launcher_binds_set_button(m(), 2, 4, SDL_SCANCODE_Q);
  launcher_binds_reset_player(m(), 2);
  const char* expected[10] = {"W", "S", "A", "D", "J", "K", "U", "I", "Space", "G"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(m()->key_labels[1][i], expected[i]) << i;
  EXPECT_NE(read("work/keybinds.ini").find("[player2]\na       = J\n"), std::string::npos);
}

// A reset touches only the device the player uses. With a gamepad as the source, the pad row
// returns to A while the key stays Q in both the label and the store.
TEST_F(launcher_dispatch, ResetOfAGamepadPlayerKeepsItsKeys) {
  start();
  on_pad(0, kGuid);
  launcher_binds_set_button(m(), 1, 4, SDL_SCANCODE_Q);
  launcher_binds_set_pad_button(m(), 1, 4, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  EXPECT_STREQ(m()->pad_labels[0][4], "Y");
  launcher_binds_reset_player(m(), 1);
  EXPECT_STREQ(m()->key_labels[0][4], "Q");
  EXPECT_EQ(tarselui_keybinds_get_button(1, 0), SDL_SCANCODE_Q);
  EXPECT_STREQ(m()->pad_labels[0][4], "A");
}

TEST_F(launcher_dispatch, PadBindingNeedsAGamepadPlayerWithAGuid) {
  start();
  const int sources[] = {0, 1, 3};
  // on_pad sets the source to 2, so the source under test has to be written after it. The GUID is
  // present each time, which leaves the source as the only reason for the refusal.
  for (const int source : sources) {
    on_pad(0, kGuid);
    m()->settings.input_source[0] = source;
    launcher_binds_set_pad_button(m(), 1, 4, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    EXPECT_EQ(read("work/input.ini").find(kGuid), std::string::npos) << source;
  }
  on_pad(1, "");
  launcher_binds_set_pad_button(m(), 2, 4, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  on_pad(0, kGuid);
  // Row 10 is past the ten GBA rows, and the next call names player 3, for whom this case sets up
  // no pad.
  launcher_binds_set_pad_button(m(), 1, 10, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  launcher_binds_set_pad_button(m(), 3, 4, 1, SDL_CONTROLLER_BUTTON_Y, 0);
  EXPECT_EQ(tui_pad_binds_known_count(&kGbaPadSpec, launcher_binds_pad_store_path(m())), 0);
  // The first accepted call, which shows that the setup itself can bind. Kind 2 is an axis with a
  // direction, where kind 1 above was a button.
  launcher_binds_set_pad_button(m(), 1, 5, 2, SDL_CONTROLLER_AXIS_LEFTY, -1);
  EXPECT_STREQ(m()->pad_labels[0][5], "Left stick Up");
  EXPECT_NE(read("work/input.ini").find(std::string(kGuid) + " = Test Pad\n"), std::string::npos);
}

// Mouse buttons are stored as 512 plus the button number, above SDL's scancode range: 513 is
// Mouse1 and 517 is Mouse5. 518 would be a sixth button and reads as unbound.
TEST_F(launcher_dispatch, LabelRules) {
  struct Case {
    int code;
    const char* expected;
  };
  const Case cases[] = {{0, "(unbound)"}, {513, "Mouse1"}, {515, "Mouse3"}, {517, "Mouse5"},
                        {518, "(unbound)"}, {-4, "(unbound)"}, {SDL_SCANCODE_SPACE, "Space"}};
  for (const Case& c : cases) EXPECT_STREQ(scancode_label(c.code), c.expected) << c.code;
  EXPECT_STREQ(launcher_button_name(11), "Select");
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_hotkey_name(4), "Fast-forward");
  EXPECT_STREQ(launcher_hotkey_name(18), "?");
}

TEST_F(launcher_dispatch, SourceLabels) {
  start();
  m()->mouse_offered = 1;
  m()->settings.input_source[0] = 1;
  m()->settings.mouse_enabled = 1;
  EXPECT_STREQ(launcher_model_player_src_label(m(), 0), "Keyboard + Mouse");
  m()->settings.input_source[1] = 1;
  // The mouse setting is still on, yet player 2's label does not mention it.
  EXPECT_STREQ(launcher_model_player_src_label(m(), 1), "Keyboard");
  on_pad(2, kGuid, "Gamepad");
  // "Gamepad" is only the fallback name, so the label shows the GUID, which tells two such pads
  // apart.
  EXPECT_STREQ(launcher_model_player_src_label(m(), 2), kGuid);
  on_pad(3, "", "");
  EXPECT_STREQ(launcher_model_player_src_label(m(), 3), "Gamepad");
  on_pad(7, kGuid, "Blue Pad");
  // Index 12 is clamped to 7, the player set up just above.
  EXPECT_STREQ(launcher_model_player_src_label(m(), 12), "Blue Pad");
  m()->settings.input_source[4] = 9;
  EXPECT_STREQ(launcher_model_player_src_label(m(), 4), "Auto");
  m()->settings.input_source[5] = 0;
  EXPECT_STREQ(launcher_model_player_src_label(m(), 5), "None");
}

TEST_F(launcher_dispatch, OtherConsolesReachTheirOwnStores) {
  // The console key store keeps state across cases in one process. It must be dropped before
  // start, or the file written below might not be read.
  tui_console_keys_forget_for_tests();
  write("work/keybinds.ini", "[zapper]\nmouse = no\n[player3]\nstart = Q\n");
  start("NINTENDO");
  EXPECT_EQ(m()->zapper_mouse, 0);
  // The file gives no crosshair entry, so this is the default, while the mouse value comes from
  // the file.
  EXPECT_EQ(m()->zapper_crosshair, 1);
  EXPECT_STREQ(m()->key_labels[2][6], "Q");
  EXPECT_STREQ(m()->camera_labels[11], "Keypad 0");
  launcher_binds_set_camera(m(), 11, 515);
  EXPECT_STREQ(m()->camera_labels[11], "Mouse3");
  launcher_binds_set_button(m(), 4, 0, SDL_SCANCODE_W);
  EXPECT_NE(read("work/keybinds.ini").find("[player4]\nup = W\n"), std::string::npos) << read("work/keybinds.ini");

  tui_console_keys_forget_for_tests();
  start("GAME BOY");
  EXPECT_STREQ(m()->key_labels[0][0], "Up");
  EXPECT_STREQ(m()->alt_key_labels[0][0], "W");
  launcher_binds_set_button(m(), 1, 4, SDL_SCANCODE_W);  // taken from up's second slot
  // A key has one owner within a player: binding W to row 4 empties the slot that held it.
  EXPECT_STREQ(m()->alt_key_labels[0][0], "(unbound)");
  EXPECT_STREQ(m()->key_labels[0][4], "W");
}

}  // namespace
