/*
 * Turns stored settings plus raw keyboard or controller state into button bits, and edits those
 * settings in place. Callers start from `defaults`; `assign` then decides which connected
 * controller serves which player, `profile_for` merges a controller's override into the default
 * layout, and `key_buttons` and `pad_buttons` test the result against device state. The claim,
 * bind and reset functions lower-case identities first, because lookups compare lower-case
 * strings. A button's position in the tables below is also its bit number, so the tables must keep
 * the same order.
 */
#include "host/controls.h"

#include <algorithm>
#include <cctype>

namespace velantric::controls {

// These are both the keys written to the settings files and the words `button_index` accepts, so
// renaming one orphans stored lines. They must be lower case, since `button_index` lowers only its
// argument.
const char* const kButtonKeys[kButtonCount] = {"a",    "b",  "select", "start", "right",
                                               "left", "up", "down",   "r",     "l"};
const char* const kButtonLabels[kButtonCount] = {"A",    "B",  "Select", "Start", "Right",
                                                 "Left", "Up", "Down",   "R",     "L"};
const char* const kPlayerOneKeys[kButtonCount] = {"X",    "Z",  "Right Shift", "Return", "Right",
                                                  "Left", "Up", "Down",        "V",      "C"};
const char* const kPlayerTwoKeys[kButtonCount] = {"J", "K", "G", "Space", "D",
                                                  "A", "W", "S", "I",     "U"};
// Written in the syntax of `parse_bind`. `save_pads` also writes these names for default entries
// that are not set.
const char* const kPadDefaults[kButtonCount] = {
    "a",      "b",    "back",   "start",         "dpright",
    "dpleft", "dpup", "dpdown", "rightshoulder", "leftshoulder"};

std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string lower(const std::string& text) {
  std::string out = text;
  // tolower is undefined for negative char values, hence the cast through unsigned char; the same
  // goes for isspace in `trim`.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int key_code(const std::string& name, const Names& names) {
  if (name.empty() || lower(name) == "none" || !names.key_from_name) return 0;
  const int code = names.key_from_name(name.c_str());
  // Zero is the one value for "unbound", so negative callback results are folded into it.
  return code < 1 ? 0 : code;
}

int button_index(const std::string& key) {
  const std::string wanted = lower(key);
  for (int i = 0; i < kButtonCount; ++i) {
    if (wanted == kButtonKeys[i]) return i;
  }
  return -1;
}

namespace {

void factory_keys(int32_t* keys, const char* const* names_table, const Names& names) {
  for (int i = 0; i < kButtonCount; ++i) keys[i] = key_code(names_table[i], names);
}

// The factory controller layout: every entry set, dead zone 50.
PadProfile factory_pad(const Names& names) {
  PadProfile pad;
  for (int i = 0; i < kButtonCount; ++i) {
    pad.binds[i] = parse_bind(kPadDefaults[i], names);
    // Set even when the name did not resolve, which keeps the rule that the default layout has no
    // unset entries.
    pad.bound[i] = true;
  }
  pad.deadzone = 50;
  pad.deadzone_set = true;
  return pad;
}

// Indexes `axes` without a check, so the caller must have limited the code to 0..7. The comparison
// is strict: with threshold 16383, a value of 16383 is not pressed and 16384 is.
bool axis_pressed(const PadBind& bind, const PadState& state, int threshold) {
  const int value = state.axes[bind.code];
  return bind.kind == PadBind::kAxisNegative ? value < -threshold : value > threshold;
}

}  // namespace

// Leaves `version` at 0, so `upgrade` sees the result as old data unless a stored version is
// loaded over it.
Settings defaults(const Names& names) {
  Settings settings;
  factory_keys(settings.players[0].keys, kPlayerOneKeys, names);
  factory_keys(settings.players[1].keys, kPlayerTwoKeys, names);
  settings.default_pad = factory_pad(names);
  return settings;
}

// A trailing sign selects an axis direction, otherwise the text is a button name: "leftx-" looks
// up axis "leftx" and gives kAxisNegative, while "dpup" is looked up whole as a button. Text that
// is empty, "none" or unknown gives an unbound result, so callers wanting to warn must tell these
// apart themselves.
PadBind parse_bind(const std::string& raw, const Names& names) {
  const std::string text = lower(trim(raw));
  PadBind bind;
  if (text.empty() || text == "none") return bind;
  const char last = text.back();
  if (last != '-' && last != '+') {
    const int index = names.button_from_name ? names.button_from_name(text.c_str()) : -1;
    // The limits match the array sizes in `PadState` (32 buttons here, 8 axes below), so a stored
    // code can index them.
    if (index >= 0 && index <= 31) {
      bind.kind = PadBind::kButton;
      bind.code = static_cast<uint32_t>(index);
    }
    return bind;
  }
  const std::string axis = text.substr(0, text.size() - 1);
  const int index = names.axis_from_name ? names.axis_from_name(axis.c_str()) : -1;
  if (index >= 0 && index <= 7) {
    bind.kind = last == '-' ? PadBind::kAxisNegative : PadBind::kAxisPositive;
    bind.code = static_cast<uint32_t>(index);
  }
  return bind;
}

// The reverse of `parse_bind`, used for saving; the sign is put back after the axis name. The text
// for the player comes from `display_name` instead.
std::string bind_name(const PadBind& bind, const Names& names) {
  const int code = static_cast<int>(bind.code);
  switch (bind.kind) {
    case PadBind::kButton: {
      const char* name = names.button_to_name ? names.button_to_name(code) : nullptr;
      return name ? name : "";
    }
    case PadBind::kAxisNegative:
    case PadBind::kAxisPositive: {
      const char* name = names.axis_to_name ? names.axis_to_name(code) : nullptr;
      return std::string(name ? name : "axis") + (bind.kind == PadBind::kAxisNegative ? "-" : "+");
    }
    default: return "";
  }
}

PadStyle pad_style(int type) {
  static constexpr PadStyle kByType[13] = {
      PadStyle::kXbox,     PadStyle::kXbox,    PadStyle::kPlayStation, PadStyle::kPlayStation,
      PadStyle::kNintendo, PadStyle::kGeneric, PadStyle::kPlayStation, PadStyle::kGeneric,
      PadStyle::kGeneric,  PadStyle::kGeneric, PadStyle::kNintendo,    PadStyle::kNintendo,
      PadStyle::kNintendo};
  // The table starts at type 1, so type 3 reads entry 2 and gives kPlayStation; types outside
  // 1..13 are generic.
  return type >= 1 && type <= 13 ? kByType[type - 1] : PadStyle::kGeneric;
}

std::string display_name(const PadBind& bind, PadStyle style) {
  // Columns: generic, Xbox, PlayStation, Nintendo.
  static const char* const kButtonNames[21][4] = {
      {"A", "A", "Cross", "A"},
      {"B", "B", "Circle", "B"},
      {"X", "X", "Square", "X"},
      {"Y", "Y", "Triangle", "Y"},
      {"Back", "View", "Share", "-"},
      {"Guide", "Xbox", "PS", "Home"},
      {"Start", "Menu", "Options", "+"},
      {"Left stick press", "LS", "L3", "Left stick press"},
      {"Right stick press", "RS", "R3", "Right stick press"},
      {"Left bumper", "LB", "L1", "L"},
      {"Right bumper", "RB", "R1", "R"},
      {"D-pad Up", "D-pad Up", "D-pad Up", "D-pad Up"},
      {"D-pad Down", "D-pad Down", "D-pad Down", "D-pad Down"},
      {"D-pad Left", "D-pad Left", "D-pad Left", "D-pad Left"},
      {"D-pad Right", "D-pad Right", "D-pad Right", "D-pad Right"},
      {"Share", "Share", "Mic", "Capture"},
      {"Paddle 1", "P1", "Paddle 1", "Paddle 1"},
      {"Paddle 2", "P3", "Paddle 2", "Paddle 2"},
      {"Paddle 3", "P2", "Paddle 3", "Paddle 3"},
      {"Paddle 4", "P4", "Paddle 4", "Paddle 4"},
      {"Touchpad", "Touchpad", "Touchpad", "Touchpad"},
  };
  // Axes 0..3 as {negative, positive}.
  static const char* const kStickNames[4][2] = {
      {"Left stick Left", "Left stick Right"},
      {"Left stick Up", "Left stick Down"},
      {"Right stick Left", "Right stick Right"},
      {"Right stick Up", "Right stick Down"},
  };
  static const char* const kTriggerNames[2][4] = {
      {"Left trigger", "LT", "L2", "ZL"},
      {"Right trigger", "RT", "R2", "ZR"},
  };
  // The style doubles as the column number; an out-of-range value falls back to the generic
  // column.
  const int column =
      static_cast<int>(style) >= 0 && static_cast<int>(style) <= 3 ? static_cast<int>(style) : 0;
  const uint32_t code = bind.code;
  if (bind.kind == PadBind::kButton) {
    return code <= 20 ? kButtonNames[code][column] : "Button " + std::to_string(code);
  }
  if (bind.kind == PadBind::kAxisNegative || bind.kind == PadBind::kAxisPositive) {
    const bool positive = bind.kind == PadBind::kAxisPositive;
    if (code <= 3) return kStickNames[code][positive ? 1 : 0];
    // The sign is dropped for axes 4 and 5, so both directions show the same trigger name.
    if (code == 4 || code == 5) return kTriggerNames[code - 4][column];
    return "Axis " + std::to_string(code) + (positive ? "+" : "-");
  }
  return "(none)";
}

// Returns a merged copy, so changing it does not touch the settings. An empty or unknown identity
// gives the default layout.
PadProfile profile_for(const Settings& settings, const std::string& identity) {
  PadProfile profile = settings.default_pad;
  if (identity.empty()) return profile;
  const auto found = settings.pads.find(lower(identity));
  if (found == settings.pads.end()) return profile;
  const PadProfile& override_pad = found->second;
  for (int i = 0; i < kButtonCount; ++i) {
    // The test is on `bound`, not on the bind itself: an entry set to "none" in the override must
    // replace the default with nothing.
    if (override_pad.bound[i]) profile.binds[i] = override_pad.binds[i];
  }
  if (override_pad.deadzone_set) profile.deadzone = override_pad.deadzone;
  return profile;
}

uint16_t key_buttons(const int* keys, const uint8_t* states, int count) {
  if (!states || !keys) return 0;
  uint16_t bits = 0;
  for (int i = 0; i < kButtonCount; ++i) {
    // Skips code 0 (unbound) and codes beyond the state array, which would read past its end.
    if (keys[i] >= 1 && keys[i] < count && states[keys[i]]) bits |= static_cast<uint16_t>(1u << i);
  }
  return bits;
}

uint16_t pad_buttons(const PadProfile& profile, const PadState& state) {
  const int d = std::clamp<int>(profile.deadzone, 5, 95);
  // Converts the percentage to axis units: 50 gives 50 * 32767 / 100 = 16383. The clamp above
  // turns a stored 0 into 5 (1638), so slight stick drift does not register, and 100 into 95
  // (31128), so a full push still does.
  const int t = d * 32767 / 100;
  uint16_t bits = 0;
  for (int i = 0; i < kButtonCount; ++i) {
    const PadBind& bind = profile.binds[i];
    bool pressed = false;
    if (bind.kind == PadBind::kButton && bind.code <= 31) {
      pressed = state.buttons[bind.code] != 0;
    } else if ((bind.kind == PadBind::kAxisNegative || bind.kind == PadBind::kAxisPositive) &&
               bind.code <= 7) {
      pressed = axis_pressed(bind, state, t);
    }
    if (pressed) bits |= static_cast<uint16_t>(1u << i);
  }
  // The left stick steers in addition to the binds, whatever they are. Bits 4 to 7 are Right,
  // Left, Up and Down in table order; the y axis grows downwards, so Up is the negative side.
  if (state.axes[0] > t) bits |= 1u << 4;
  if (state.axes[0] < -t) bits |= 1u << 5;
  if (state.axes[1] < -t) bits |= 1u << 6;
  if (state.axes[1] > t) bits |= 1u << 7;
  return bits;
}

// Hands out controllers in three passes, from the most specific wish to the least, and `taken`
// keeps one controller from serving both players. The numbers in `result.pad` are positions in
// `pads`, not instance ids.
Assignment assign(const Settings& settings, const std::vector<PadInfo>& pads) {
  Assignment result;
  std::vector<bool> taken(pads.size(), false);
  // `identity` must already be lower case; null accepts the first free controller. When nothing
  // fits, the player's entry stays -1.
  auto take_first = [&](int player, const std::string* identity) {
    for (size_t i = 0; i < pads.size(); ++i) {
      if (taken[i] || (identity && lower(pads[i].guid) != *identity)) continue;
      taken[i] = true;
      result.pad[player] = static_cast<int>(i);
      return;
    }
  };
  // Named controllers go first. If player one is on auto and player two names the sole connected
  // controller, player two gets it.
  for (int p = 0; p < 2; ++p) {
    const PlayerSetting& player = settings.players[p];
    if (player.source == kSourceController && !player.guid.empty()) {
      const std::string identity = lower(player.guid);
      take_first(p, &identity);
    }
  }
  for (int p = 0; p < 2; ++p) {
    const PlayerSetting& player = settings.players[p];
    if (player.source == kSourceController && player.guid.empty()) take_first(p, nullptr);
  }
  // Auto comes last, so it takes just what the explicit choices left over.
  for (int p = 0; p < 2; ++p) {
    if (settings.players[p].source == kSourceAuto) take_first(p, nullptr);
  }
  for (int p = 0; p < 2; ++p) {
    const int32_t source = settings.players[p].source;
    result.missing[p] = source == kSourceController && result.pad[p] < 0;
    // A player whose chosen controller is absent falls back to the keyboard, so that player can
    // still play.
    result.keyboard[p] = source == kSourceKeyboard || source == kSourceAuto || result.missing[p];
  }
  return result;
}

// If the other player holds this controller by name, that player receives the claimant's old
// device, so the two trade places. `player` must be 0 or 1, as 1 - player picks the other one.
void claim_pad(Settings& settings, int player, const std::string& identity) {
  const std::string id = lower(identity);
  PlayerSetting& self = settings.players[player];
  PlayerSetting& other = settings.players[1 - player];
  if (other.source == kSourceController && other.guid == id) {
    // Must run before `self` is overwritten below, or its old device would be lost.
    other.source = self.source;
    other.guid = self.guid;
  }
  self.source = kSourceController;
  self.guid = id;
}

void claim_keyboard(Settings& settings, int player) {
  settings.players[player].source = kSourceKeyboard;
  settings.players[player].guid.clear();
}

void swap_players(Settings& settings) {
  // Whole entries are exchanged, so the key layouts move along with the devices.
  std::swap(settings.players[0], settings.players[1]);
}

// Keeps a key on a single button by trading. With key 10 on A and 20 on B, setting A to 20 moves
// 10 to B and returns 1, B's index. The result is -1 when nothing was traded; a code of 0 or less
// unbinds without a trade.
int set_key(PlayerSetting& player, int button, int code) {
  if (button < 0 || button >= kButtonCount) return -1;
  int swapped = -1;
  if (code >= 1) {
    for (int j = 0; j < kButtonCount; ++j) {
      if (j != button && player.keys[j] == code) {
        player.keys[j] = player.keys[button];
        swapped = j;
      }
    }
  }
  player.keys[button] = code > 0 ? code : 0;
  return swapped;
}

int set_pad_bind(Settings& settings, const std::string& identity, int button, const PadBind& bind) {
  if (button < 0 || button >= kButtonCount) return -1;
  const std::string id = lower(identity);
  // Conflicts are sought in the merged layout, since a clashing bind may come from the default
  // rather than the override. Being a copy, it still holds the button's old bind while `target`
  // changes.
  const PadProfile reference = profile_for(settings, id);
  // Creates an empty override on first use; an empty identity edits the default layout.
  PadProfile& target = id.empty() ? settings.default_pad : settings.pads[id];
  int swapped = -1;
  if (bind.bound()) {
    for (int j = 0; j < kButtonCount; ++j) {
      if (j == button || !(reference.binds[j] == bind)) continue;
      target.binds[j] = reference.binds[button];
      // The traded entry needs its own flag, or the default bind would show through again.
      target.bound[j] = true;
      swapped = j;
    }
  }
  target.binds[button] = bind;
  target.bound[button] = true;
  return swapped;
}

void reset_keys(Settings& settings, int player, const Names& names) {
  factory_keys(settings.players[player].keys, player == 0 ? kPlayerOneKeys : kPlayerTwoKeys, names);
}

void reset_pad(Settings& settings, const std::string& identity, const Names& names) {
  const std::string id = lower(identity);
  if (id.empty()) {
    // Resetting the default layout restores the buttons but keeps the player's dead zone;
    // resetting an override, below, drops both.
    const int32_t deadzone = settings.default_pad.deadzone;
    const bool deadzone_set = settings.default_pad.deadzone_set;
    settings.default_pad = factory_pad(names);
    settings.default_pad.deadzone = deadzone;
    settings.default_pad.deadzone_set = deadzone_set;
    return;
  }
  const auto found = settings.pads.find(id);
  if (found == settings.pads.end()) return;
  PadProfile& pad = found->second;
  // The entry stays in the map with its flags cleared, because `save_pads` walks `pads` and must
  // meet this identity to delete its stored lines.
  std::fill(std::begin(pad.bound), std::end(pad.bound), false);
  pad.deadzone_set = false;
  auto& resets = settings.reset_pads;
  if (std::find(resets.begin(), resets.end(), id) == resets.end()) resets.push_back(id);
}

// Meant to run after stored values are loaded: data below the current version loses player two's
// keys to the factory set, while player one's are kept. Raising the version makes a second call
// return false.
bool upgrade(Settings& settings, const Names& names) {
  if (settings.version >= kControlsVersion) return false;
  factory_keys(settings.players[1].keys, kPlayerTwoKeys, names);
  settings.version = kControlsVersion;
  return true;
}

}  // namespace velantric::controls
