/*
 * Builds the controls menu and answers its get, set, action and text callbacks.
 * controlsMenuRegister builds the rows and hands out pointers to them; the callbacks then decode a
 * row's id into a player and a suffix. Edits made here fetch a copy of the settings through
 * g_access, alter it and pass the whole back, while claims and captures are merely started. The
 * rows point into g_strings and g_rows, so device names and controller help change by rewriting
 * g_rows in place. controlsApplyOldPlayerTwo stands apart: it passes on player two's older
 * options.
 */
#include "controls_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "host/player_controls.h"
#include "host/runtime_ui.h"
#include "mods/mod_runtime.h"
#include "pc_settings.h"

namespace vask {

namespace ctl = velantric::controls;

namespace {

// Followed by 1 or 2, a dot and the row's suffix, as in "vask.controls.p2.key.a". kSwapId does not
// match this prefix, so menuAction tests it separately.
constexpr const char* kIdPrefix = "vask.controls.p";
constexpr const char* kSwapId = "vask.controls.swap";
// Values of the device row: 0 is auto, 1 the keyboard, 2 to 6 the five controller slots and 7
// none, eight in all. Functions below also write some of these as plain numbers, so a change in
// the slot count has to reach them too.
constexpr int kDeviceLabels = 8;
constexpr int kDeviceNone = 7;
constexpr int kControllerSlots = 5;

// Item kinds of the menu model.
constexpr uint32_t kKindRange = 1;
constexpr uint32_t kKindChoice = 2;
constexpr uint32_t kKindAction = 3;
constexpr uint32_t kKindBinding = 5;

// Menu order of the console buttons, by button number.
constexpr int kOrder[ctl::kButtonCount] = {6, 7, 5, 4, 0, 1, 9, 8, 3, 2};

// key completes the option names "p2-key-" and "p2-pad-"; the other two are the bindings used when
// the option is absent.
struct OldButton {
  const char* key;
  const char* keyboard;
  const char* controller;
};
// Player two's classic bindings, in button-number order.
constexpr OldButton kOldButtons[ctl::kButtonCount] = {{"a", "J", "a"},
                                                      {"b", "K", "b"},
                                                      {"select", "G", "back"},
                                                      {"start", "Space", "start"},
                                                      {"right", "D", "dpright"},
                                                      {"left", "A", "dpleft"},
                                                      {"up", "W", "dpup"},
                                                      {"down", "S", "dpdown"},
                                                      {"r", "I", "rightshoulder"},
                                                      {"l", "U", "leftshoulder"}};

// One player's device labels and controller-folder help text.
struct Row {
  // Fixed buffers, so that the menu can keep pointing at them while refreshDevices rewrites the
  // text. Names longer than 79 characters are cut.
  char labels[kDeviceLabels][80] = {};
  const char* pointers[kDeviceLabels] = {};
  char help[160] = {};
};

// Must not grow once controlsMenuRegister has handed out its data pointer.
std::vector<TarselRuntimeUiItem> g_items;
// Owned texts the items point at; reserved before the first one so that
// none moves while an item points at it.
std::vector<std::string> g_strings;
Row g_rows[2];

// Filled by position, so the order must follow the members of ControlsAccess.
const ControlsAccess kHostAccess = {
    &velantric::player_controls,        &velantric::set_player_controls,
    &velantric::player_control_names,   &velantric::connected_controllers,
    &velantric::player_controller,      &velantric::player_waiting_for_controller,
    &velantric::begin_device_claim,     &velantric::begin_binding_capture,
    &velantric::set_player_two_controls};
const ControlsAccess* g_access = &kHostAccess;

const char* keep(std::string text) {
  // A short string may keep its characters inside the string object, so growing the vector would
  // leave earlier pointers dangling. One build stores 58 texts, well within 256.
  if (g_strings.capacity() < 256) g_strings.reserve(256);
  g_strings.push_back(std::move(text));
  return g_strings.back().c_str();
}

void addItem(const char* id, const char* path, const char* label, const char* help, uint32_t kind) {
  g_items.push_back(tarsel_runtime_ui_row(id, path, label, help, kind, 0, 0));
}

std::string playerId(int n, const char* suffix) {
  return std::string(kIdPrefix) + std::to_string(n) + "." + suffix;
}

// A player's id: the player index and the suffix; false for any other id.
bool parseId(const char* id, int* player, const char** suffix) {
  const size_t prefix = std::strlen(kIdPrefix);
  if (id == nullptr || std::strncmp(id, kIdPrefix, prefix) != 0) return false;
  const char digit = id[prefix];
  // For an id that ends at the prefix the digit is the terminating zero, which the first tests
  // reject before the next character is read.
  if ((digit != '1' && digit != '2') || id[prefix + 1] != '.') return false;
  *player = digit - '1';
  *suffix = id + prefix + 2;
  return true;
}

// The button number of a button key, or -1.
int buttonBit(const char* key) {
  for (int i = 0; i < ctl::kButtonCount; ++i) {
    if (std::strcmp(key, ctl::kButtonKeys[i]) == 0) return i;
  }
  return -1;
}

// The button of a "key."/"pad." suffix, or -1 when the suffix is neither.
int bindingButton(const char* suffix, bool* controller) {
  // An unknown name after the dot gives -1 even though controller has been set, so callers must
  // look at the result first.
  if (std::strncmp(suffix, "key.", 4) == 0) {
    *controller = false;
  } else if (std::strncmp(suffix, "pad.", 4) == 0) {
    *controller = true;
  } else {
    return -1;
  }
  return buttonBit(suffix + 4);
}

// The identity of the player's controller (empty when none) and its name.
// The controller serving the player, or null when it has none.
std::optional<ctl::ConnectedController> playerPad(int player) {
  const int32_t index = g_access->playerController(player);
  std::vector<ctl::ConnectedController> list = g_access->connected();
  // The index and the list come from separate calls, so the index is checked against the list's
  // size as well as for being negative.
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return std::nullopt;
  return std::move(list[index]);
}

// The identity of the player's controller; empty when it has none.
std::string padGuid(int player) {
  const std::optional<ctl::ConnectedController> pad = playerPad(player);
  return pad ? pad->guid : std::string();
}

void setLabel(Row& row, int slot, const char* text) {
  std::snprintf(row.labels[slot], sizeof row.labels[slot], "%s", text);
}

// Rewrites the eight labels of one player. buildItems calls it first, and menuGet again whenever
// the device row is read, so that the names follow the controllers connected at that moment.
void refreshDevices(int player) {
  Row& row = g_rows[player];
  const std::vector<ctl::ConnectedController> list = g_access->connected();
  setLabel(row, 0, "Auto (keyboard + any controller)");
  setLabel(row, 1, "Keyboard");
  setLabel(row, kDeviceNone, "None");
  for (int slot = 0; slot < kControllerSlots; ++slot) {
    char* label = row.labels[2 + slot];
    const size_t size = sizeof row.labels[0];
    if (static_cast<size_t>(slot) >= list.size()) {
      std::snprintf(label, size, "(no controller %d)", slot + 1);
    } else if (list[slot].player == 1 - player) {
      // 2 - player is the other player's number as shown: index 0 gives player 2, index 1 gives
      // player 1.
      std::snprintf(label, size, "%s (player %d's)", list[slot].name.c_str(), 2 - player);
    } else {
      std::snprintf(label, size, "%s", list[slot].name.c_str());
    }
  }
  const ctl::Settings settings = g_access->settings();
  const ctl::PlayerSetting& own = settings.players[player];
  // An absent controller the player is waiting for takes the first empty slot, the same one
  // deviceValue returns when nothing matches. With one controller connected that is label 3; with
  // five or more no slot is free and the label is left out.
  if (own.source == ctl::kSourceController && !own.guid.empty() &&
      g_access->waitingForController(player) && list.size() <= 4) {
    const auto known = settings.known_pads.find(ctl::lower(own.guid));
    const char* name = known != settings.known_pads.end() ? known->second.c_str() : "Controller";
    std::snprintf(row.labels[2 + list.size()], sizeof row.labels[0], "%s (not connected)", name);
  }
  for (int i = 0; i < kDeviceLabels; ++i) row.pointers[i] = row.labels[i];
}

int deviceValue(int player) {
  const ctl::Settings settings = g_access->settings();
  const ctl::PlayerSetting& own = settings.players[player];
  switch (own.source) {
    case ctl::kSourceNone: return kDeviceNone;
    case ctl::kSourceAuto: return 0;
    case ctl::kSourceKeyboard: return 1;
    default: break;
  }
  const std::vector<ctl::ConnectedController> list = g_access->connected();
  const size_t first = std::min<size_t>(list.size(), kControllerSlots);
  for (size_t i = 0; i < first; ++i) {
    // Without a stored identity, a controller matches if it has none either or already serves this
    // player; otherwise the identities are compared regardless of case.
    const bool match = own.guid.empty() ? list[i].guid.empty() || list[i].player == player
                                        : ctl::lower(list[i].guid) == ctl::lower(own.guid);
    if (match) return 2 + static_cast<int>(i);
  }
  // The limit of 4 keeps the result at 6 or below, so a missing controller is not reported as
  // "None".
  return 2 + static_cast<int>(std::min<size_t>(list.size(), 4));
}

void setDevice(int player, int value) {
  ctl::Settings settings = g_access->settings();
  const std::vector<ctl::ConnectedController> list = g_access->connected();
  // Connected controllers have the values 2 to n + 1. With one connected, stepping right from 2 to
  // 3 becomes 7 and stepping left from 7 to 6 becomes 2; with none, stepping left from 7 becomes
  // 1, the keyboard.
  const int n = static_cast<int>(std::min<size_t>(list.size(), kControllerSlots));
  // A slot without a controller: moving right passes on to "None", moving
  // left lands on the last connected controller (or the keyboard).
  if (value <= 6 && value >= n + 2) value = value > deviceValue(player) ? kDeviceNone : n + 1;
  ctl::PlayerSetting& own = settings.players[player];
  if (value == kDeviceNone) {
    own.source = ctl::kSourceNone;
    own.guid.clear();
  } else if (value == 1) {
    ctl::claim_keyboard(settings, player);
  } else if (value >= 2 && value <= 6) {
    // An empty slot was redirected above, so value is at most n + 1 here and the index lies within
    // the list.
    ctl::claim_pad(settings, player, list[value - 2].guid);
  } else if (value == 0) {
    own.source = ctl::kSourceAuto;
    own.guid.clear();
  }
  g_access->setSettings(settings);
}

void setDeadzone(int player, int value) {
  ctl::Settings settings = g_access->settings();
  // Profiles are stored under the lower-case identity. A player without a controller changes the
  // default profile instead, which can affect more than this player.
  const std::string identity = ctl::lower(padGuid(player));
  ctl::PadProfile& profile = identity.empty() ? settings.default_pad : settings.pads[identity];
  profile.deadzone = value;
  profile.deadzone_set = true;
  g_access->setSettings(settings);
}

bool menuGet(const char* id, int* value) {
  int player = 0;
  const char* suffix = nullptr;
  if (!parseId(id, &player, &suffix) || value == nullptr) return false;
  if (std::strcmp(suffix, "device") == 0) {
    // The menu reads the labels through pointers, so they are brought up to date before the value
    // that selects one of them is returned.
    refreshDevices(player);
    *value = deviceValue(player);
    return true;
  }
  if (std::strcmp(suffix, "deadzone") == 0) {
    *value = ctl::profile_for(g_access->settings(), padGuid(player)).deadzone;
    return true;
  }
  return false;
}

bool menuSet(const char* id, int value) {
  int player = 0;
  const char* suffix = nullptr;
  if (!parseId(id, &player, &suffix)) return false;
  if (std::strcmp(suffix, "deadzone") == 0) {
    setDeadzone(player, value);
    return true;
  }
  if (std::strcmp(suffix, "device") == 0) {
    setDevice(player, value);
    return true;
  }
  return false;
}

// True when the action finished its work; a started capture or claim is
// finished by the player's next press.
bool menuAction(const char* id) {
  if (id != nullptr && std::strcmp(id, kSwapId) == 0) {
    ctl::Settings settings = g_access->settings();
    ctl::swap_players(settings);
    g_access->setSettings(settings);
    return true;
  }
  int player = 0;
  const char* suffix = nullptr;
  if (!parseId(id, &player, &suffix)) return false;
  if (std::strcmp(suffix, "claim") == 0) {
    // The settings are not touched here. The result false is the same as for an unknown id, so it
    // means "not finished" rather than "not handled".
    g_access->beginDeviceClaim(player);
    return false;
  }
  bool controller = false;
  if (const int button = bindingButton(suffix, &controller); button >= 0) {
    g_access->beginBindingCapture(player, button, controller);
    return false;
  }
  const bool keys = std::strcmp(suffix, "reset-keys") == 0;
  // Binding rows were dealt with above, so the two resets are the last suffixes accepted.
  if (!keys && std::strcmp(suffix, "reset-pad") != 0) return false;
  ctl::Settings settings = g_access->settings();
  const ctl::Names& names = *g_access->names();
  if (keys) {
    ctl::reset_keys(settings, player, names);
  } else {
    ctl::reset_pad(settings, padGuid(player), names);
  }
  g_access->setSettings(settings);
  return true;
}

bool menuText(const char* id, char* buffer, size_t size) {
  int player = 0;
  const char* suffix = nullptr;
  if (!parseId(id, &player, &suffix) || buffer == nullptr || size == 0) return false;
  bool controller = false;
  const int button = bindingButton(suffix, &controller);
  if (button < 0) return false;
  const ctl::Settings settings = g_access->settings();
  if (!controller) {
    const int code = settings.players[player].keys[button];
    const ctl::Names& names = *g_access->names();
    // A code below 1 stands for no key; a code without a usable name is shown as "(none)" too.
    const char* name =
        code >= 1 && names.key_to_name != nullptr ? names.key_to_name(code) : nullptr;
    std::snprintf(buffer, size, "%s", name != nullptr && *name != '\0' ? name : "(none)");
    return true;
  }
  const std::optional<ctl::ConnectedController> pad = playerPad(player);
  const std::string identity = pad ? pad->guid : std::string();
  Row& row = g_rows[player];
  // The help is written as a side effect: the player's first controller row points at this buffer,
  // so it tells whose layout the rows show. It stays empty until a controller row's text has been
  // asked for.
  if (pad) {
    std::snprintf(row.help, sizeof row.help, "Editing %s's layout.", pad->name.c_str());
  } else {
    std::snprintf(row.help, sizeof row.help,
                  "Editing the layout every controller without its own uses.");
  }
  // The same identity as in reset-pad and setDeadzone, so the rows show the layout those change.
  const ctl::PadProfile profile = ctl::profile_for(settings, identity);
  const std::string text =
      ctl::display_name(profile.binds[button], ctl::pad_style(pad ? pad->type : 0));
  std::snprintf(buffer, size, "%s", text.c_str());
  return true;
}

// The keyboard and controller rows of one player.
void addBindingRows(int n) {
  const int player = n - 1;
  const char* keyboard = keep("Controls/Player " + std::to_string(n) + " keyboard");
  const char* pad = keep("Controls/Player " + std::to_string(n) + " controller");
  // kOrder sets the order on screen. The id carries the button's key rather than its position, so
  // rows can be rearranged without changing what the callbacks do.
  for (int i = 0; i < ctl::kButtonCount; ++i) {
    const int button = kOrder[i];
    addItem(keep(playerId(n, ("key." + std::string(ctl::kButtonKeys[button])).c_str())), keyboard,
            ctl::kButtonLabels[button],
            i == 0 ? "Select a button, then press the key for it. Esc cancels." : nullptr,
            kKindBinding);
  }
  addItem(keep(playerId(n, "reset-keys")), keyboard, "Reset keys",
          n == 1 ? "Back to the arrows, X/Z, Return, Right Shift and C/V."
                 : "Back to WASD, J/K, G, Space and U/I.",
          kKindAction);
  for (int i = 0; i < ctl::kButtonCount; ++i) {
    const int button = kOrder[i];
    addItem(keep(playerId(n, ("pad." + std::string(ctl::kButtonKeys[button])).c_str())), pad,
            ctl::kButtonLabels[button], i == 0 ? g_rows[player].help : nullptr, kKindBinding);
  }
  addItem(keep(playerId(n, "deadzone")), pad, "Stick dead zone (%)",
          "How far the stick moves before it counts. The left stick always moves.", kKindRange);
  // The reference holds only until the next addItem, which may move the vector's elements.
  TarselRuntimeUiItem& range = g_items.back();
  range.min = 5;
  range.max = 95;
  range.step = 5;
  addItem(keep(playerId(n, "reset-pad")), pad, "Reset controller",
          "Back to the standard layout for this controller.", kKindAction);
}

void buildItems() {
  // Both lists are emptied together because the rows point into g_strings; rows from an earlier
  // build are invalid from here on.
  g_items.clear();
  g_strings.clear();
  for (int n = 1; n <= 2; ++n) {
    const int player = n - 1;
    refreshDevices(player);
    const std::string number = std::to_string(n);
    addItem(keep(playerId(n, "device")), "Controls", keep("Player " + number + " device"),
            "Auto plays on the keyboard and the first free controller.", kKindChoice);
    TarselRuntimeUiItem& device = g_items.back();
    device.min = 0;
    device.max = kDeviceNone;
    // Points at the array itself, so a later refreshDevices shows in the menu without a rebuild.
    device.options = g_rows[player].pointers;
    device.option_count = kDeviceLabels;
    addItem(keep(playerId(n, "claim")), "Controls",
            keep("Player " + number + ": press to choose device"),
            "Then press any key or controller button: that device becomes theirs.", kKindAction);
  }
  addItem(kSwapId, "Controls", "Swap players",
          "Player 1 and player 2 trade devices and keyboard keys.", kKindAction);
  addBindingRows(1);
  addBindingRows(2);
}

}  // namespace

void setControlsAccess(const ControlsAccess* access) {
  // Just the pointer is kept, so the table must outlive its use. The rows are not rebuilt; the
  // callbacks use the new table from their next call.
  g_access = access != nullptr ? access : &kHostAccess;
}

const ControlsAccess& controlsAccess() {
  return *g_access;
}

void controlsMenuRegister(velantric::RunOptions& options) {
  // Comes before the pointers are taken, because adding rows may move g_items. Registering again
  // invalidates the rows an earlier record points at.
  buildItems();
  options.menu_items = g_items.data();
  options.menu_item_count = g_items.size();
  options.menu_get = &menuGet;
  options.menu_set = &menuSet;
  options.menu_action = &menuAction;
  options.menu_get_text = &menuText;
}

void controlsApplyOldPlayerTwo() {
  // These own the texts that keys and pads point at, so the pointers passed on are valid only
  // until this function returns.
  std::string keyOptions[ctl::kButtonCount];
  std::string padOptions[ctl::kButtonCount];
  const char* keys[ctl::kButtonCount];
  const char* pads[ctl::kButtonCount];
  for (int i = 0; i < ctl::kButtonCount; ++i) {
    const OldButton& button = kOldButtons[i];
    const char* key = gba_mod_option_value(kPcPackage, "local-coop",
                                           ("p2-key-" + std::string(button.key)).c_str());
    const char* pad = gba_mod_option_value(kPcPackage, "local-coop",
                                           ("p2-pad-" + std::string(button.key)).c_str());
    // The classic binding replaces an absent option, not an empty one: without "p2-key-a" the key
    // is "J".
    keyOptions[i] = key != nullptr ? key : button.keyboard;
    padOptions[i] = pad != nullptr ? pad : button.controller;
    keys[i] = keyOptions[i].c_str();
    pads[i] = padOptions[i].c_str();
  }
  g_access->setPlayerTwo(keys, pads);
}

}  // namespace vask
