// The controls menu over a fake controls model: the device labels and values
// with controllers coming and going, moving the choice across empty slots,
// which ids each callback handles, the dead zone and help text of a player
// without a controller, and player two's classic bindings.
#include "controls_menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_controls.h"
#include "host/player_controls.h"
#include "host/runtime_ui.h"
#include "vask_test_support.h"

namespace {

namespace ctl = velantric::controls;
using vask_test::g_fake;
using vask_test::kFakeAccess;
using vask_test::kNames;

// The tests reach the menu through what controlsMenuRegister stores in options_: the item table
// and the get, set, action and text callbacks. Behind those callbacks stands g_fake, which a test
// fills in to arrange controllers and settings and reads back to see what a callback did. Option
// labels are read after a device get, because controllers may have changed since the last one. The
// last test leaves the callbacks aside and checks the bindings written to g_legacy_two.
class VaskControlsMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_fake outlives a single test, so it is replaced whole; otherwise counters such as claims
    // and writes, and the connected list, would carry over into the next test.
    g_fake = vask_test::Fake{};
    g_fake.settings = ctl::defaults(kNames);
    vask::setControlsAccess(&kFakeAccess);
    vask::controlsMenuRegister(options_);
  }
  void TearDown() override {
    // The access pointer is global too, so it is taken back before other tests in the same program
    // run.
    vask::setControlsAccess(nullptr);
    vask_test::clearOptions();
  }

  // The order of the calls decides the option: the first controller appears as option 2, the
  // second as option 3. A player of -1 means nobody holds it; 0 and 1 stand for players 1 and 2.
  static void connect(const char* guid, const char* name, int player = -1) {
    g_fake.connected.push_back({guid, name, 0, player});
  }
  int get(const std::string& id) {
    // No test expects -100, so a callback that returns true without storing a value still fails
    // the comparison.
    int value = -100;
    EXPECT_TRUE(options_.menu_get(id.c_str(), &value)) << id;
    return value;
  }
  void set(const std::string& id, int value) {
    EXPECT_TRUE(options_.menu_set(id.c_str(), value)) << id;
  }
  std::string text(const std::string& id) {
    char buffer[128] = "untouched";
    EXPECT_TRUE(options_.menu_get_text(id.c_str(), buffer, sizeof buffer)) << id;
    return buffer;
  }
  // Label `i` of player `n`'s device choice, read after a device get.
  std::string label(int n, int i) {
    get("vask.controls.p" + std::to_string(n) + ".device");
    // The text is copied into a string, so a test can keep it while later gets rewrite the labels.
    return item("vask.controls.p" + std::to_string(n) + ".device").options[i];
  }
  // After a failed lookup the first item is returned, so that the caller still has a valid
  // reference and the failure names the missing id.
  const TarselRuntimeUiItem& item(const std::string& id) {
    for (size_t i = 0; i < options_.menu_item_count; ++i) {
      if (id == options_.menu_items[i].id) return options_.menu_items[i];
    }
    ADD_FAILURE() << "no item " << id;
    return options_.menu_items[0];
  }

  velantric::RunOptions options_;
};

TEST_F(VaskControlsMenu, ListsFiftyOneItemsInMenuOrder) {
  // This has to be an ASSERT, since the checks below index up to 50. The count is 5 head items
  // plus 23 for each player: 10 keys, their reset, 10 pad buttons, the dead zone and the pad
  // reset, so 5 + 2 * 23 = 51.
  ASSERT_EQ(options_.menu_item_count, 51u);
  const TarselRuntimeUiItem* items = options_.menu_items;
  const char* const head[] = {"vask.controls.p1.device",  "vask.controls.p1.claim",
                              "vask.controls.p2.device",  "vask.controls.p2.claim",
                              "vask.controls.swap",       "vask.controls.p1.key.up",
                              "vask.controls.p1.key.down"};
  for (size_t i = 0; i < std::size(head); ++i) EXPECT_STREQ(items[i].id, head[i]);
  EXPECT_STREQ(items[14].id, "vask.controls.p1.key.select");
  EXPECT_STREQ(items[15].id, "vask.controls.p1.reset-keys");
  EXPECT_STREQ(items[26].id, "vask.controls.p1.deadzone");
  EXPECT_STREQ(items[27].id, "vask.controls.p1.reset-pad");
  EXPECT_STREQ(items[28].id, "vask.controls.p2.key.up");
  EXPECT_STREQ(items[50].id, "vask.controls.p2.reset-pad");
  EXPECT_STREQ(items[2].label, "Player 2 device");
  EXPECT_STREQ(items[28].path, "Controls/Player 2 keyboard");
  EXPECT_STREQ(items[39].path, "Controls/Player 2 controller");
  EXPECT_EQ(items[0].kind, 2u);
  // The eight values are Auto, Keyboard, five controller slots and None, hence a maximum of 7.
  EXPECT_EQ(items[0].option_count, 8u);
  EXPECT_EQ(items[0].max, 7);
  EXPECT_EQ(items[5].kind, 5u);
  EXPECT_STREQ(items[5].help, "Select a button, then press the key for it. Esc cancels.");
  EXPECT_EQ(items[6].help, nullptr);
  const TarselRuntimeUiItem& deadzone = items[26];
  EXPECT_EQ(deadzone.kind, 1u);
  EXPECT_EQ(deadzone.min, 5);
  EXPECT_EQ(deadzone.max, 95);
  EXPECT_EQ(deadzone.step, 5);
  EXPECT_STREQ(items[38].help, "Back to WASD, J/K, G, Space and U/I.");
}

TEST_F(VaskControlsMenu, DeviceLabelsNameConnectedControllersAndEmptySlots) {
  connect("pad-one", "Pad One");
  connect("pad-two", "Pad Two");
  EXPECT_EQ(label(1, 0), "Auto (keyboard + any controller)");
  EXPECT_EQ(label(1, 1), "Keyboard");
  EXPECT_EQ(label(1, 2), "Pad One");
  EXPECT_EQ(label(1, 3), "Pad Two");
  EXPECT_EQ(label(1, 4), "(no controller 3)");
  EXPECT_EQ(label(1, 5), "(no controller 4)");
  EXPECT_EQ(label(1, 6), "(no controller 5)");
  EXPECT_EQ(label(1, 7), "None");

  // Player 2's controller, seen from player 1's list and from its own.
  g_fake.connected[1].player = 1;
  // The owner is named only in the other player's list; player 2 sees the plain name of its own
  // controller.
  EXPECT_EQ(label(1, 3), "Pad Two (player 2's)");
  EXPECT_EQ(label(2, 3), "Pad Two");
  g_fake.connected[0].player = 0;
  EXPECT_EQ(label(2, 2), "Pad One (player 1's)");
}

TEST_F(VaskControlsMenu, MovingAcrossEmptySlotsSkipsToNoneAndBack) {
  connect("pad-one", "Pad One");
  connect("pad-two", "Pad Two");
  set("vask.controls.p1.device", 3);
  EXPECT_EQ(get("vask.controls.p1.device"), 3);
  EXPECT_EQ(g_fake.settings.players[0].guid, "pad-two");

  set("vask.controls.p1.device", 4);  // right from controller 2
  // Options 4 to 6 are empty here. Asking for 4 while 3 is chosen counts as a step to the right,
  // so the choice passes over all three and ends at 7.
  EXPECT_EQ(get("vask.controls.p1.device"), 7);
  EXPECT_EQ(g_fake.settings.players[0].source, ctl::kSourceNone);

  set("vask.controls.p1.device", 6);  // left from None
  EXPECT_EQ(get("vask.controls.p1.device"), 3);

  // With no controller at all, left from None lands on the keyboard.
  g_fake.connected.clear();
  set("vask.controls.p1.device", 7);
  set("vask.controls.p1.device", 6);
  EXPECT_EQ(get("vask.controls.p1.device"), 1);
  set("vask.controls.p1.device", 0);
  EXPECT_EQ(get("vask.controls.p1.device"), 0);
  EXPECT_EQ(g_fake.settings.players[0].source, ctl::kSourceAuto);
}

TEST_F(VaskControlsMenu, UnpluggedControllerShowsAfterTheConnectedOnes) {
  connect("other", "Other Pad");
  g_fake.settings.players[0].source = ctl::kSourceController;
  g_fake.settings.players[0].guid = "gone";
  // The name of an absent controller can only come from known_pads, since the connected list no
  // longer has it.
  g_fake.settings.known_pads["gone"] = "Old Pad";
  g_fake.waiting[0] = true;
  EXPECT_EQ(label(1, 3), "Old Pad (not connected)");
  EXPECT_EQ(get("vask.controls.p1.device"), 3);

  g_fake.settings.known_pads.clear();
  EXPECT_EQ(label(1, 3), "Controller (not connected)");
  // Not waiting for it: the slot is an empty one again.
  g_fake.waiting[0] = false;
  // Slot numbers start at option 2, so option 3 is controller 2.
  EXPECT_EQ(label(1, 3), "(no controller 2)");
}

TEST_F(VaskControlsMenu, ActionsReportWhetherTheyFinished) {
  struct Case {
    const char* id;
    bool finished;
  };
  // A claim and the two binding captures still wait for input when the callback returns, so they
  // report false. The swap and the resets are done at once and report true.
  const Case cases[] = {
      {"vask.controls.p1.claim", false},     {"vask.controls.p2.key.start", false},
      {"vask.controls.p1.pad.l", false},     {"vask.controls.swap", true},
      {"vask.controls.p2.reset-keys", true}, {"vask.controls.p1.reset-pad", true},
  };
  for (const Case& c : cases) EXPECT_EQ(options_.menu_action(c.id), c.finished) << c.id;
  EXPECT_EQ(g_fake.claims, 1);
  // Each entry holds the zero-based player, the kind and the button index: start is button 3 and l
  // is button 9.
  EXPECT_EQ(g_fake.captures, (std::vector<std::string>{"1 key 3", "0 pad 9"}));
  // Just the three finished actions write the settings; starting a claim or a capture does not.
  EXPECT_EQ(g_fake.writes, 3);
}

TEST_F(VaskControlsMenu, SwapAndResetChangeTheModel) {
  g_fake.settings.players[0].source = ctl::kSourceKeyboard;
  // An unbound A key marks player 2's bindings. It must turn up at player 1 after the swap, and it
  // also proves that the later reset really restores "X".
  g_fake.settings.players[1].keys[0] = 0;
  ASSERT_TRUE(options_.menu_action("vask.controls.swap"));
  EXPECT_EQ(g_fake.settings.players[1].source, ctl::kSourceKeyboard);
  EXPECT_EQ(g_fake.settings.players[0].keys[0], 0);
  ASSERT_TRUE(options_.menu_action("vask.controls.p1.reset-keys"));
  EXPECT_EQ(text("vask.controls.p1.key.a"), "X");
}

TEST_F(VaskControlsMenu, UnknownIdsAreNotHandled) {
  int value = 0;
  char buffer[16];
  // Most of these are near misses: player numbers on both sides of the valid range, a missing dot,
  // an unknown button, an empty button name and an unknown last part.
  for (const char* id :
       {"vask.controls.p3.device", "vask.controls.p0.device", "vask.controls.p1device",
        "vask.controls.p1.key.x", "vask.controls.p1.pad.", "vask.controls.p1.nothing", "other"}) {
    EXPECT_FALSE(options_.menu_get(id, &value)) << id;
    EXPECT_FALSE(options_.menu_set(id, 1)) << id;
    EXPECT_FALSE(options_.menu_action(id)) << id;
    EXPECT_FALSE(options_.menu_get_text(id, buffer, sizeof buffer)) << id;
  }
  // The swap id is known to the action callback, but it has no text to give.
  EXPECT_FALSE(options_.menu_get_text("vask.controls.swap", buffer, sizeof buffer));
  EXPECT_FALSE(options_.menu_action("vask.controls.p3.claim"));
  EXPECT_EQ(g_fake.claims, 0);
  EXPECT_TRUE(g_fake.captures.empty());
}

TEST_F(VaskControlsMenu, KeyTextsNameTheBoundKeys) {
  EXPECT_EQ(text("vask.controls.p2.key.a"), "J");
  EXPECT_EQ(text("vask.controls.p1.key.up"), "Up");
  // Code 0 means no key is bound, which gives the same text as a code that has no name.
  g_fake.settings.players[0].keys[0] = 0;
  EXPECT_EQ(text("vask.controls.p1.key.a"), "(none)");
  g_fake.settings.players[0].keys[0] = 99;  // a code without a name
  EXPECT_EQ(text("vask.controls.p1.key.a"), "(none)");
}

TEST_F(VaskControlsMenu, PlayerWithoutControllerEditsTheSharedProfile) {
  set("vask.controls.p1.deadzone", 35);
  EXPECT_EQ(g_fake.settings.default_pad.deadzone, 35);
  EXPECT_TRUE(g_fake.settings.default_pad.deadzone_set);
  // Editing without a controller must not create a profile for a single pad; player 2 then reads
  // the same 35 from the shared one.
  EXPECT_TRUE(g_fake.settings.pads.empty());
  EXPECT_EQ(get("vask.controls.p2.deadzone"), 35);
  // The text itself is not needed; it is asked for so that the help is read after a callback has
  // run for this player.
  text("vask.controls.p1.pad.up");
  EXPECT_STREQ(item("vask.controls.p1.pad.up").help,
               "Editing the layout every controller without its own uses.");
}

TEST_F(VaskControlsMenu, PlayerWithControllerEditsItsOwnProfile) {
  connect("pad-one", "Pad One");
  // The value is an index into the connected list, so player 2 now plays with "pad-one".
  g_fake.controller[1] = 0;
  set("vask.controls.p2.deadzone", 70);
  EXPECT_EQ(g_fake.settings.pads["pad-one"].deadzone, 70);
  EXPECT_NE(g_fake.settings.default_pad.deadzone, 70);
  EXPECT_EQ(get("vask.controls.p2.deadzone"), 70);
  // Player 1 has no controller and still reads the shared profile, which the edit must leave
  // alone.
  EXPECT_NE(get("vask.controls.p1.deadzone"), 70);
  EXPECT_FALSE(text("vask.controls.p2.pad.a").empty());
  EXPECT_STREQ(item("vask.controls.p2.pad.up").help, "Editing Pad One's layout.");
}

TEST_F(VaskControlsMenu, PlayerTwoGetsClassicBindingsOrTheOptions) {
  vask_test::clearOptions();
  vask::controlsApplyOldPlayerTwo();
  // Both arrays follow the model's button order, the same one the capture entries use, so index 3
  // is start and index 9 is l.
  const char* const keys[] = {"J", "K", "G", "Space", "D", "A", "W", "S", "I", "U"};
  const char* const pads[] = {"a",      "b",    "back",   "start",         "dpright",
                              "dpleft", "dpup", "dpdown", "rightshoulder", "leftshoulder"};
  ASSERT_TRUE(velantric::g_legacy_two.set);
  for (int i = 0; i < ctl::kButtonCount; ++i) {
    EXPECT_EQ(velantric::g_legacy_two.keys[i], keys[i]) << i;
    EXPECT_EQ(velantric::g_legacy_two.pads[i], pads[i]) << i;
  }
  vask_test::setOption("local-coop", "p2-key-start", "Return");
  vask_test::setOption("local-coop", "p2-pad-l", "x");
  // Options are read when this runs, so it is called again after they change. Each option replaces
  // one binding: keys[3] and pads[9] change while keys[0] stays "J".
  vask::controlsApplyOldPlayerTwo();
  EXPECT_EQ(velantric::g_legacy_two.keys[3], "Return");
  EXPECT_EQ(velantric::g_legacy_two.pads[9], "x");
  EXPECT_EQ(velantric::g_legacy_two.keys[0], "J");
}

}  // namespace
