/*
 * Runs the controls model on plain data, with fake_names() supplying the key, button and axis
 * names, so neither the window toolkit nor a real controller takes part. The first tests turn
 * binding texts into PadBind values and back, then into labels for a controller style. The middle
 * ones turn raw pad and key state into a bit mask in which button i sets bit i. The rest edit a
 * fresh Settings value through the swap, claim, reset and upgrade calls and check what each edit
 * leaves alone as well as what it changes.
 */
#include <gtest/gtest.h>

#include "fake_names.h"
#include "host/controls.h"

namespace {

namespace c = velantric::controls;
using c::PadBind;
using host_test::fake_names;

// Positions in a player's keys and in a profile's binds and bound arrays, and also bit numbers in
// the masks that pad_buttons and key_buttons return. The arrays hold ten entries, so the tests use
// 10 as the first index out of range.
constexpr int kStart = 3, kRight = 4, kA = 0, kB = 1, kUpBit = 6;

PadBind button(uint32_t code) {
  return PadBind{PadBind::kButton, code};
}
// The sign is part of the binding: the two halves of one axis are two different binds and can
// serve two buttons.
PadBind axis(uint32_t code, bool positive) {
  return PadBind{positive ? PadBind::kAxisPositive : PadBind::kAxisNegative, code};
}

TEST(ControlsModel, ParsesBindingTexts) {
  // Case and surrounding blanks do not matter, so " DPUp " finds entry 11 of the fake button
  // table. A trailing sign is what makes a text an axis, and the part before it must then be an
  // axis name. Whatever cannot be read gives the unbound PadBind{} and no error.
  const struct {
    const char* text;
    PadBind expected;
  } cases[] = {
      {" DPUp ", button(11)},
      {"a", button(0)},
      {"leftx-", axis(0, false)},
      {"leftx", PadBind{}},  // an axis name without a sign is not a button
      {"righttrigger+", axis(5, true)},
      {"RightY+", axis(3, true)},
      {"None", PadBind{}},
      {"", PadBind{}},
      {"   ", PadBind{}},
      {"nosuch", PadBind{}},
      {"nosuch-", PadBind{}},
      {"+", PadBind{}},
      {"a-", PadBind{}},  // a button name is not an axis
  };
  const c::Names names = fake_names();
  for (const auto& test : cases) {
    const PadBind bind = c::parse_bind(test.text, names);
    EXPECT_EQ(bind.kind, test.expected.kind) << '"' << test.text << '"';
    // The code is compared for unbound results too, so a failed parse may not leave a stray code
    // behind.
    EXPECT_EQ(bind.code, test.expected.code) << '"' << test.text << '"';
  }
}

TEST(ControlsModel, BindingTextsRoundTripThroughTheNames) {
  const c::Names names = fake_names();
  EXPECT_EQ(c::bind_name(button(13), names), "dpleft");
  EXPECT_EQ(c::bind_name(axis(1, false), names), "lefty-");
  EXPECT_EQ(c::bind_name(axis(5, true), names), "righttrigger+");
  EXPECT_EQ(c::bind_name(PadBind{}, names), "");
  // Names the toolkit does not have.
  EXPECT_EQ(c::bind_name(button(30), names), "");
  // An axis past the name table still gives a text, with "axis" in place of the name, whereas an
  // unknown button gives an empty one. No axis in the fake table is called "axis", so this text
  // does not read back as a binding.
  EXPECT_EQ(c::bind_name(axis(7, true), names), "axis+");
  // These texts are already in the table's own spelling. "DPUp" would parse as well but come back
  // as "dpup".
  for (const char* text : {"a", "rightshoulder", "leftx-", "lefttrigger+"}) {
    EXPECT_EQ(c::bind_name(c::parse_bind(text, names), names), text);
  }
}

TEST(ControlsModel, LabelsFollowTheControllerStyle) {
  // The trigger axes 4 and 5 get one label whatever the sign, while a stick axis needs the sign to
  // name its direction: axis 1 positive is Down and axis 3 negative is Up. A code without a label
  // of its own falls back to its number, and for an axis the sign follows, as in "Axis 7-".
  const struct {
    PadBind bind;
    c::PadStyle style;
    const char* label;
  } cases[] = {
      {button(25), c::PadStyle::kGeneric, "Button 25"},
      {button(21), c::PadStyle::kXbox, "Button 21"},
      {axis(7, false), c::PadStyle::kGeneric, "Axis 7-"},
      {axis(6, true), c::PadStyle::kXbox, "Axis 6+"},
      {axis(5, true), c::PadStyle::kPlayStation, "R2"},
      {axis(5, false), c::PadStyle::kPlayStation, "R2"},
      {axis(4, true), c::PadStyle::kNintendo, "ZL"},
      {axis(4, true), c::PadStyle::kXbox, "LT"},
      {axis(0, false), c::PadStyle::kXbox, "Left stick Left"},
      {axis(1, true), c::PadStyle::kGeneric, "Left stick Down"},
      {axis(3, false), c::PadStyle::kGeneric, "Right stick Up"},
      {button(0), c::PadStyle::kPlayStation, "Cross"},
      {button(4), c::PadStyle::kNintendo, "-"},
      {button(9), c::PadStyle::kXbox, "LB"},
      {button(17), c::PadStyle::kXbox, "P3"},
      {button(20), c::PadStyle::kGeneric, "Touchpad"},
      {PadBind{}, c::PadStyle::kXbox, "(none)"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(c::display_name(test.bind, test.style), test.label)
        << "kind " << int(test.bind.kind) << " code " << test.bind.code;
  }
  // The position is the integer given to pad_style: 1 and 2 give Xbox, 3, 4 and 7 PlayStation, 5
  // and 11 to 13 Nintendo, and the others up to 14 the generic style.
  const c::PadStyle by_type[] = {
      c::PadStyle::kGeneric,     c::PadStyle::kXbox,        c::PadStyle::kXbox,
      c::PadStyle::kPlayStation, c::PadStyle::kPlayStation, c::PadStyle::kNintendo,
      c::PadStyle::kGeneric,     c::PadStyle::kPlayStation, c::PadStyle::kGeneric,
      c::PadStyle::kGeneric,     c::PadStyle::kGeneric,     c::PadStyle::kNintendo,
      c::PadStyle::kNintendo,    c::PadStyle::kNintendo,    c::PadStyle::kGeneric};
  for (int type = 0; type < 15; ++type) EXPECT_EQ(c::pad_style(type), by_type[type]) << type;
  // A negative type has to end in the generic style and must not be used as an index.
  EXPECT_EQ(c::pad_style(-1), c::PadStyle::kGeneric);
}

TEST(ControlsModel, FactorySettings) {
  const c::Settings s = c::defaults(fake_names());
  // Version 0 marks settings that upgrade() has yet to handle.
  EXPECT_EQ(s.version, 0);
  // Key codes in button order, matching the fake key table: for player one A is 27, "X", and Start
  // is 40, "Return". Changing a code in that table changes what is expected here.
  const int one[10] = {27, 29, 229, 40, 79, 80, 82, 81, 25, 6};
  const int two[10] = {13, 14, 10, 44, 7, 4, 26, 22, 12, 24};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(s.players[0].keys[i], one[i]) << i;
    EXPECT_EQ(s.players[1].keys[i], two[i]) << i;
    EXPECT_TRUE(s.default_pad.bound[i]);
  }
  EXPECT_EQ(s.players[0].source, c::kSourceAuto);
  // In the fake button table 14 is "dpright" and 10 is "rightshoulder".
  EXPECT_EQ(s.default_pad.binds[kRight], button(14));
  EXPECT_EQ(s.default_pad.binds[8], button(10));
  EXPECT_EQ(s.default_pad.deadzone, 50);
}

TEST(ControlsModel, StickDirectionsUseTheDeadZone) {
  // The stick gives directions even with no binding, so the bits below come from axes 0 and 1
  // alone.
  c::PadProfile profile;  // nothing bound at all
  profile.deadzone = 50;
  // At 50 percent the limit is 16384, half of 32768, and the limit itself counts: 16384 sets Right
  // and 16383 sets nothing. Negative y is Up and positive y is Down. The axes are judged
  // separately, so a diagonal sets two bits.
  const struct {
    int16_t x, y;
    uint16_t bits;
  } cases[] = {
      {16384, 0, 1u << 4},
      {16383, 0, 0},
      {-16384, 0, 1u << 5},
      {-16383, 0, 0},
      {0, -16384, 1u << 6},
      {0, 16384, 1u << 7},
      {32767, 32767, (1u << 4) | (1u << 7)},
  };
  for (const auto& test : cases) {
    c::PadState state;
    state.axes[0] = test.x;
    state.axes[1] = test.y;
    EXPECT_EQ(c::pad_buttons(profile, state), test.bits) << test.x << "," << test.y;
  }
  // The dead zone is kept within 5..95 percent.
  c::PadState slight;
  // 1000 is about 3 percent of full travel. It would pass a dead zone of 0 but stays under the 5
  // percent floor, roughly 1638.
  slight.axes[0] = 1000;
  profile.deadzone = 0;
  EXPECT_EQ(c::pad_buttons(profile, slight), 0);
  profile.deadzone = 100;
  // 31200 lies just above 95 percent of 32768, about 31130, so it counts although the setting says
  // 100.
  slight.axes[0] = 31200;
  EXPECT_EQ(c::pad_buttons(profile, slight), 1u << 4);
}

TEST(ControlsModel, BoundButtonsAndAxesSetTheirBits) {
  const c::Settings s = c::defaults(fake_names());
  c::PadProfile profile = s.default_pad;
  // This replaces the button that served B in the copied profile, so B can now come from the
  // trigger alone.
  profile.binds[kB] = axis(5, true);
  c::PadState state;
  state.buttons[0] = 1;   // "a" -> A
  state.buttons[11] = 1;  // "dpup" -> Up
  state.axes[5] = 20000;  // right trigger -> B
  EXPECT_EQ(c::pad_buttons(profile, state), (1u << kA) | (1u << kB) | (1u << kUpBit));
  // A bound axis obeys the same dead zone as the stick: with the factory 50 percent, 20000 is past
  // 16384 and 16000 is not, so B drops out while A and Up stay.
  state.axes[5] = 16000;
  EXPECT_EQ(c::pad_buttons(profile, state), (1u << kA) | (1u << kUpBit));
}

TEST(ControlsModel, KeyButtonsReadOnlyKeysInsideTheState) {
  // The position is the button and the value is the key code used as an index into states. Code 0
  // means unbound, which is why the pressed states[0] must not set the bits of the seven buttons
  // that hold 0.
  const int keys[10] = {4, 5, 0, 9, 0, 0, 0, 0, 0, 0};
  uint8_t states[8] = {};
  states[4] = 1;
  states[0] = 1;  // an unbound key never counts
  EXPECT_EQ(c::key_buttons(keys, states, 8), 1u);
  states[5] = 1;
  EXPECT_EQ(c::key_buttons(keys, states, 8), 3u);
  EXPECT_EQ(c::key_buttons(keys, states, 5), 1u);  // key 5 lies past the state
  // Without a state array no button counts as pressed, whatever length is passed.
  EXPECT_EQ(c::key_buttons(keys, nullptr, 8), 0u);
}

TEST(ControlsModel, SettingAKeyInUseSwapsIt) {
  c::Settings s = c::defaults(fake_names());
  c::PlayerSetting& one = s.players[0];
  // set_key returns the button that had to give up the key, or -1 when nothing was swapped. Start
  // held 40 and A held 27, so the two trade places and no key ends up serving two buttons.
  EXPECT_EQ(c::set_key(one, kStart, 27), kA);  // "X" serves A
  EXPECT_EQ(one.keys[kStart], 27);
  EXPECT_EQ(one.keys[kA], 40);  // A took Start's "Return"
  EXPECT_EQ(c::set_key(one, kStart, 99), -1);
  // Index 10 is out of range. The call returns -1 and Start keeps the 99 it was just given.
  EXPECT_EQ(c::set_key(one, 10, 27), -1);
  EXPECT_EQ(one.keys[kStart], 99);
  // A negative code is stored as 0, unbound, and the other buttons keep their keys.
  EXPECT_EQ(c::set_key(one, kStart, -4), -1);
  EXPECT_EQ(one.keys[kStart], 0);
  EXPECT_EQ(one.keys[kA], 40);
}

TEST(ControlsModel, ClaimingTheOtherPlayersControllerExchangesDevices) {
  c::Settings s = c::defaults(fake_names());
  s.players[0].source = c::kSourceController;
  s.players[0].guid = "abc";
  s.players[1].source = c::kSourceKeyboard;
  // Identities match without regard to case, so "ABC" is the controller player 0 holds as "abc".
  // Player 0 receives player 1's former keyboard source in exchange, and its identity is cleared.
  c::claim_pad(s, 1, "ABC");
  EXPECT_EQ(s.players[1].source, c::kSourceController);
  EXPECT_EQ(s.players[1].guid, "abc");
  EXPECT_EQ(s.players[0].source, c::kSourceKeyboard);
  EXPECT_EQ(s.players[0].guid, "");

  c::claim_keyboard(s, 1);
  EXPECT_EQ(s.players[1].source, c::kSourceKeyboard);
  // The identity goes along with the controller source, so no stale one stays beside the keyboard.
  EXPECT_EQ(s.players[1].guid, "");

  s.players[0].keys[0] = 1;
  s.players[1].keys[0] = 2;
  s.players[0].guid = "p1";
  // Keys and identity both move, so the whole setup changes sides and not the input device alone.
  c::swap_players(s);
  EXPECT_EQ(s.players[0].keys[0], 2);
  EXPECT_EQ(s.players[1].keys[0], 1);
  EXPECT_EQ(s.players[1].guid, "p1");
}

TEST(ControlsModel, AssignsControllersToPlayers) {
  const struct {
    const char* what;
    // In these cases 0 is none, 1 the keyboard, 2 a controller and 3 automatic. With 2, an empty
    // guid accepts any controller and a filled one accepts that identity alone.
    int32_t source[2];
    const char* guid[2];
    std::vector<c::PadInfo> pads;
    // An index into pads, not the number stored in the PadInfo: pads numbered 7 and 8 are expected
    // as 0 and 1. -1 means no pad.
    int pad[2];
    bool keyboard[2];
    // Set when source 2 finds no pad; the keyboard then steps in. Automatic without a pad also
    // uses the keyboard but reports nothing missing.
    bool missing[2];
  } cases[] = {
      {"two pads with one identity",
       {2, 2},
       {"same", "same"},
       {{7, "SAME"}, {8, "same"}},
       {0, 1},
       {false, false},
       {false, false}},
      {"chosen pad unplugged",
       {2, 3},
       {"gone", ""},
       {{7, "other"}},
       {-1, 0},
       {true, true},
       {true, false}},
      {"named pad first, then any",
       {2, 2},
       {"", "b"},
       {{1, "a"}, {2, "b"}},
       {0, 1},
       {false, false},
       {false, false}},
      {"auto takes what is left",
       {3, 3},
       {"", ""},
       {{1, "a"}},
       {0, -1},
       {true, true},
       {false, false}},
      {"none and keyboard", {0, 1}, {"", ""}, {{1, "a"}}, {-1, -1}, {false, true}, {false, false}},
      {"no pads, any controller", {2, 0}, {"", ""}, {}, {-1, -1}, {true, false}, {true, false}},
  };
  for (const auto& test : cases) {
    c::Settings s = c::defaults(fake_names());
    for (int p = 0; p < 2; ++p) {
      s.players[p].source = test.source[p];
      s.players[p].guid = test.guid[p];
    }
    const c::Assignment a = c::assign(s, test.pads);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(a.pad[p], test.pad[p]) << test.what << " player " << p;
      EXPECT_EQ(a.keyboard[p], test.keyboard[p]) << test.what << " player " << p;
      EXPECT_EQ(a.missing[p], test.missing[p]) << test.what << " player " << p;
    }
  }
}

TEST(ControlsModel, PadBindingsSwapWithinTheEffectiveLayout) {
  const c::Names names = fake_names();
  c::Settings s = c::defaults(names);
  // Binding A to the controller's "b" gives B the old "a", in the override.
  EXPECT_EQ(c::set_pad_bind(s, "Pad1", kA, button(1)), kB);
  // The override is stored under the lower-case identity, though "Pad1" was passed in.
  const c::PadProfile& over = s.pads.at("pad1");
  EXPECT_TRUE(over.bound[kA] && over.bound[kB]);
  // Buttons not marked as bound come from the default layout when profile_for merges the two. The
  // override therefore marks just the two buttons of the swap and leaves the dead zone unset.
  EXPECT_FALSE(over.bound[kStart]);
  EXPECT_EQ(over.deadzone_set, false);
  const c::PadProfile effective = c::profile_for(s, "PAD1");
  EXPECT_EQ(effective.binds[kA], button(1));
  EXPECT_EQ(effective.binds[kB], button(0));
  EXPECT_EQ(s.default_pad.binds[kA], button(0));  // the default layout is untouched
  // An empty identity edits the default layout.
  EXPECT_EQ(c::set_pad_bind(s, "", kStart, axis(5, true)), -1);
  EXPECT_EQ(s.default_pad.binds[kStart], axis(5, true));
  // An index past the last button is refused with -1, as in set_key.
  EXPECT_EQ(c::set_pad_bind(s, "", 10, button(0)), -1);
  // Unbinding swaps nothing.
  EXPECT_EQ(c::set_pad_bind(s, "", kRight, PadBind{}), -1);
  EXPECT_FALSE(s.default_pad.binds[kRight].bound());
}

TEST(ControlsModel, ResettingRestoresFactoryValues) {
  const c::Names names = fake_names();
  c::Settings s = c::defaults(names);
  c::set_pad_bind(s, "pad1", kA, button(2));
  s.pads["pad1"].deadzone = 80;
  // The override's dead zone takes effect through this flag; without it the default layout's value
  // applies.
  s.pads["pad1"].deadzone_set = true;
  EXPECT_EQ(c::profile_for(s, "pad1").deadzone, 80);
  c::reset_pad(s, "PAD1", names);
  const c::PadProfile effective = c::profile_for(s, "pad1");
  EXPECT_EQ(effective.deadzone, 50);
  EXPECT_EQ(effective.binds[kA], button(0));
  // Resetting keeps the entry in the map and does not erase it, so a pad once edited stays listed.
  EXPECT_EQ(s.pads.count("pad1"), 1u);

  // The default layout keeps its dead zone.
  s.default_pad.deadzone = 30;
  c::set_pad_bind(s, "", kA, button(3));
  c::reset_pad(s, "", names);
  EXPECT_EQ(s.default_pad.binds[kA], button(0));
  EXPECT_EQ(s.default_pad.deadzone, 30);

  s.players[1].keys[kA] = 0;
  s.players[1].source = c::kSourceKeyboard;
  c::reset_keys(s, 1, names);
  EXPECT_EQ(s.players[1].keys[kA], 13);
  // reset_keys restores the keys and leaves the chosen input source alone.
  EXPECT_EQ(s.players[1].source, c::kSourceKeyboard);
}

TEST(ControlsModel, UpgradeResetsPlayerTwoKeysOnce) {
  const c::Names names = fake_names();
  c::Settings s = c::defaults(names);
  s.players[1].keys[kA] = 99;
  s.players[0].keys[kA] = 98;
  // From version 0, upgrade puts player two's keys back to the factory set, raises the version to
  // 1 and returns true. Player one's edited key survives.
  EXPECT_TRUE(c::upgrade(s, names));
  EXPECT_EQ(s.version, 1);
  EXPECT_EQ(s.players[1].keys[kA], 13);
  EXPECT_EQ(s.players[0].keys[kA], 98);
  // At version 1 a second run must not undo what the player has chosen since. The same holds for a
  // version above the known one, tried with 2 below.
  s.players[1].keys[kA] = 99;
  EXPECT_FALSE(c::upgrade(s, names));
  s.version = 2;
  EXPECT_FALSE(c::upgrade(s, names));
  EXPECT_EQ(s.players[1].keys[kA], 99);
}

}  // namespace
