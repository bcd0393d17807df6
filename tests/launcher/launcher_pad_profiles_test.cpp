// Per-controller profiles of the SNES, N64 and PSX consoles.
#include <SDL.h>
#include <gtest/gtest.h>

#include "core/model/launcher_capture.h"
#include "core/model/launcher_pad_profiles.h"
#include "launcher_binds_fixture.h"

namespace {

// Tests the profiles kept for single controllers, from the launcher model through to the files and
// the live SNES controls. SNES profiles are sections of config.ini, while the N64 and PSX ones use
// the pad binding store. Most tests start a console, put a pad on a player with on_pad, call the
// launcher function and then read the model's settings, names and labels. The launcher_binds
// functions that take a player count from 1, but the model's arrays and live() count from 0.
constexpr const char* kGuid = "030000005e040000ea02000000007801";

class launcher_pad_profiles : public BindsModel {
 protected:
  // Reads back what the SNES gamepad code holds, not the model's copy, so a test sees that a
  // binding really took effect.
  std::string live(int player_index, int button) {
    char controls[12][48];
    snes_gamepad_read_controls(player_index, controls);
    return controls[button];
  }
};

TEST_F(launcher_pad_profiles, FallbackNames) {
  struct Case {
    const char* guid;
    const char* expected;
  };
  // A long GUID is cut to its last eight characters after an ellipsis, while the short "ab12c" is
  // shown whole. Null and empty both give the bare word.
  const Case cases[] = {
      {kGuid, "Controller \xE2\x80\xA6" "00007801"},
      {"ab12c", "Controller ab12c"},
      {"", "Controller"},
      {nullptr, "Controller"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_STREQ(launcher_pad_fallback_name(c.guid, out, sizeof out), c.expected);
  }
}

TEST_F(launcher_pad_profiles, SnesApplyChangesOnlyTheListedPositions) {
  write("work/config.ini", std::string("[Controller.") + kGuid + "]\nControls = A, B, X\nDeadzone = 30\nName = Blue\n");
  start("SUPER NINTENDO");
  on_pad(0, kGuid, "Gamepad");
  launcher_binds_apply_snes_pad_profile(m(), 1);
  // Entry order Up Down Left Right Select ...: the first three entries are the d-pad up, down, left.
  EXPECT_EQ(live(0, 0), "A");
  EXPECT_EQ(live(0, 1), "B");
  EXPECT_EQ(live(0, 2), "X");
  EXPECT_EQ(live(0, 3), "DpadRight");
  EXPECT_EQ(live(0, 4), "B") << "A keeps its default entry";
  EXPECT_EQ(m()->settings.deadzone[0], 30);
  // The name saved in the profile wins over the "Gamepad" the pad reported.
  EXPECT_STREQ(m()->pad_names[0], "Blue");
  EXPECT_STREQ(m()->pad_labels[0][0], "A");
}

TEST_F(launcher_pad_profiles, SnesDeleteThenApplyGivesDeadzoneTen) {
  write("work/config.ini", std::string("[Controller.") + kGuid + "]\nControls = A, B, X\nDeadzone = 30\nName = Blue\n");
  start("SUPER NINTENDO");
  on_pad(0, kGuid, "Pad");
  launcher_binds_delete_snes_gamepad(m(), 1);
  // Deleting leaves a NameCustom line behind, but the section no longer counts as a profile.
  EXPECT_NE(read("work/config.ini").find("NameCustom = 0"), std::string::npos);
  EXPECT_EQ(launcher_binds_snes_profile_exists(m(), 1), 0);
  // 55 is neither the old profile's 30 nor the default, so the 10 below can only come from the
  // apply.
  m()->settings.deadzone[0] = 55;
  launcher_binds_apply_snes_pad_profile(m(), 1);
  EXPECT_EQ(m()->settings.deadzone[0], 10);
  EXPECT_STREQ(m()->pad_names[0], "Pad");
  EXPECT_EQ(live(0, 0), "DpadUp");
}

TEST_F(launcher_pad_profiles, SnesPadBindings) {
  start("SUPER NINTENDO");
  struct Case {
    int type, index, sign;
    const char* entry;
  };
  // The rows run on one model without a reset, so a refused binding shows the entry before it.
  // Left stick X is not stored and leaves B; index 15 leaves the Lb of the row above. Type 0
  // clears the entry.
  const Case cases[] = {
      {2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -1, "B"},  // a negative axis stores nothing
      {2, SDL_CONTROLLER_AXIS_LEFTX, 1, "B"},
      {2, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1, "R2"},
      {1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0, "Lb"},
      {1, 15, 0, "Lb"},
      {0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    launcher_binds_set_pad_button(m(), 1, 4, c.type, c.index, c.sign);
    EXPECT_EQ(live(0, 4), c.entry) << c.type << " " << c.index << " " << c.sign;
  }
  EXPECT_STREQ(m()->pad_labels[0][4], "(unbound)");
  launcher_binds_reset_player(m(), 1);
  EXPECT_EQ(live(0, 4), "B");
}

TEST_F(launcher_pad_profiles, DeletingAPadMakesEveryPlayerOnItAKeyboardPlayer) {
  for (const char* console : {"NINTENDO 64", "PLAYSTATION"}) {
    tui_pad_binds_release_all_for_tests();
    start(console);
    m()->player_count = 4;
    on_pad(0, kGuid, "One");
    // Players 1 and 3 share one GUID. Deleting through player 3 must also move player 1 to the
    // keyboard, source 1, while player 4 on another pad keeps source 2.
    on_pad(2, kGuid, "One");
    on_pad(3, "other", "Two");
    if (std::string(console) == "PLAYSTATION") {
      launcher_binds_save_psx_gamepad(m(), 1);
      launcher_binds_delete_psx_gamepad(m(), 3);
    } else {
      launcher_binds_save_n64_gamepad(m(), 1);
      launcher_binds_delete_n64_gamepad(m(), 3);
    }
    EXPECT_EQ(m()->settings.input_source[0], 1) << console;
    EXPECT_EQ(m()->settings.input_source[2], 1) << console;
    EXPECT_STREQ(m()->settings.pad_guid[2], "") << console;
    EXPECT_EQ(m()->settings.input_source[3], 2) << console;
  }
}

TEST_F(launcher_pad_profiles, PsxSyncAndLaunchNameThePads) {
  start("PLAYSTATION");
  m()->player_count = 2;
  m()->settings.input_source[0] = 2;
  m()->settings.input_source[1] = 2;
  LauncherGamepadInfo pads[2] = {};
  pads[0].instance_id = 4;
  std::snprintf(pads[0].name, sizeof pads[0].name, "Red Pad");
  std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", kGuid);
  pads[1].instance_id = 5;
  std::snprintf(pads[1].name, sizeof pads[1].name, "Gamepad");
  std::snprintf(pads[1].guid, sizeof pads[1].guid, "05000000aaaa");
  // Both players want a pad and neither has a GUID yet. Player 1 takes the first pad, so player 2
  // has to get the second.
  launcher_binds_sync_psx_pad_sources(m(), pads, 2);
  EXPECT_STREQ(m()->settings.pad_guid[0], kGuid);
  EXPECT_STREQ(m()->settings.pad_guid[1], "05000000aaaa") << "the first pad is claimed";
  EXPECT_EQ(m()->pad_instances[0], 4);
  EXPECT_STREQ(m()->pad_names[0], "Red Pad");
  launcher_binds_prepare_psx_launch(m(), pads, 2);
  char name[64];
  // "Gamepad" is too general to keep, so launching stores a name made from the last eight
  // characters of the GUID.
  EXPECT_STREQ(tui_psx_pad_binds_name(launcher_binds_pad_store_path(m()), "05000000aaaa", name, sizeof name),
               "Controller \xE2\x80\xA6" "0000aaaa");
  // Player index 0 holds this pad, so it is taken from the view of index 1 but not from that of
  // its own holder.
  EXPECT_EQ(psx_guid_claimed_by_other(m(), 1, kGuid), 1);
  EXPECT_EQ(psx_guid_claimed_by_other(m(), 0, kGuid), 0);
}

}  // namespace
