/*
 * Turns stored key, pad and hotkey bindings into the label texts of the model, and writes changed
 * bindings back to the store of the active console profile. launcher_binds_load has to come first:
 * it sets the two file paths from which the other functions derive their stores, opens those
 * stores and fills the labels. A typical change then writes the store and refreshes the labels it
 * touched. The profile id decides the store, the number of inputs and the players accepted, so
 * most operations are a chain of id checks. Hotkeys go another way, through the [KeyMap] section
 * of the config file.
 */
#include "core/model/launcher_binds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/game_hotkeys.h"
#include "core/launcher_console_keys.h"
#include "core/launcher_ini.h"
#include "core/launcher_keybinds.h"
#include "core/launcher_pad_binds.h"
#include "core/model/launcher_model_ops.h"
#include "core/model/launcher_pad_profiles.h"

namespace {

// Empty means that launcher_binds_load was given no path; the path functions below then fall back
// to default file names.
std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;
bool g_binds_loaded = false;
char g_pad_store_path[1024];

// Maps a position in the model's label rows to a button number of the shared keybinds store. The
// GBA table leaves out store buttons 2 and 3, so position 6 is store button 4 there but 2 in the
// SNES table.
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Scancodes paired by position with kGbaKbIndex: entry 0 goes to store button 8. Both tables must
// keep the same order.
constexpr int kGbaPlayerTwoKeys[10] = {26, 22, 4, 7, 13, 14, 24, 12, 44, 10};

constexpr const char* kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
constexpr const char* kButtonNames[12] = {"Up", "Down", "Left", "Right", "A",     "B",
                                          "X",  "Y",    "L",    "R",     "Start", "Select"};
constexpr const char* kSrcNames[4] = {"None", "Keyboard", "Gamepad", "Auto"};

// `key` is the name in the [KeyMap] section, `display` the text for the interface, and
// `default_label` what is shown until the config file names a binding.
struct Hotkey {
  const char* key;
  const char* display;
  const char* default_label;
};
// The position here is the hotkey index used by hotkey_labels and by callers, so reordering moves
// every label. The bounds 17 and 18 further down have to follow the table's size.
constexpr Hotkey kHotkeys[18] = {
    {"Fullscreen", "Fullscreen", "Alt+Return"},
    {"Reset", "Reset", "Ctrl+R"},
    {"Pause", "Pause", "Shift+P"},
    {"PauseDimmed", "Pause (dimmed)", "P"},
    {"Turbo", "Fast-forward", "Tab"},
    {"WindowBigger", "Window bigger", ""},
    {"WindowSmaller", "Window smaller", ""},
    {"VolumeUp", "Volume up", "Keypad +"},
    {"VolumeDown", "Volume down", "Keypad -"},
    {"DisplayPerf", "FPS readout", "F"},
    {"ToggleRenderer", "Toggle renderer", "R"},
    {"SolarBrighter", "Solar level up", ""},
    {"SolarDimmer", "Solar level down", ""},
    {"SolarLive", "Resume live solar", ""},
    {"Rewind", "Rewind", "F8"},
    {"SaveStateMenu", "Save states menu", "F7"},
    {"OpenLauncher", "Open launcher", "Ctrl+K"},
    {"TurboToggle", "Fast-forward toggle", "F9"},
};

// A missing model, profile or id gives an empty text, so the profile checks built on this can be
// called with null and simply answer no.
const char* profile_id(const LauncherModel* m) {
  return (m != nullptr && m->profile != nullptr && m->profile->id != nullptr) ? m->profile->id : "";
}

bool id_is(const LauncherModel* m, const char* id) { return std::strcmp(profile_id(m), id) == 0; }

// The size 32 is fixed, whatever array is passed, so each label must have room for 32 bytes,
// terminator included.
void set_label(char* label, const char* text) { launcher_copy_text(label, 32, text); }

bool on_gamepad(const LauncherModel* m, int index) { return m->settings.input_source[index] == 2; }

bool has_guid(const LauncherModel* m, int index) { return m->settings.pad_guid[index][0] != '\0'; }

bool equal_ci(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  // The casts to unsigned char matter: std::tolower is undefined for negative values, which bytes
  // above 127 can be where char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// `also_cr` drops carriage returns at the end as well, which lines from files with Windows line
// ends still carry.
std::string cut_blanks(std::string text, bool also_cr) {
  size_t begin = 0;
  while (begin < text.size() && is_blank(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && (is_blank(text[end - 1]) || (also_cr && text[end - 1] == '\r'))) --end;
  return text.substr(begin, end - begin);
}

// A Genesis pad source as text: a button's name, an axis name and its sign.
std::string genesis_pad_label(int kind, int index, int direction) {
  if (kind == 1) {
    const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
    return name != nullptr ? name : "(unbound)";
  }
  // An axis needs its direction to be a full source: axis 0 with direction -1 reads "leftx-", and
  // with 0 or more "leftx+".
  if (kind == 2) {
    const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
    return std::string(name != nullptr ? name : "axis") + (direction < 0 ? "-" : "+");
  }
  return "(unbound)";
}

// The light-gun switches: from the settings record when the host keeps the
// bindings there, else from the NES key file (both on when it has none).
void load_nes_switches(LauncherModel* m, const char* keys) {
  if (m->host_bindings) {
    // Only a negative setting means off here; 0 counts as on, like 1.
    m->zapper_mouse = m->settings.zapper_mouse >= 0 ? 1 : 0;
    m->zapper_crosshair = m->settings.zapper_crosshair >= 0 ? 1 : 0;
    return;
  }
  tui_nes_binds_init(keys);
  int mouse = 1;
  int crosshair = 1;
  tui_nes_zapper_get(keys, &mouse, &crosshair);
  m->zapper_mouse = mouse != 0 ? 1 : 0;
  m->zapper_crosshair = crosshair != 0 ? 1 : 0;
}

// Fills one player's labels for the profiles on the shared keybinds store. The store counts
// players from 1 and the model's rows from 0, hence both `player` and `index`; callers pass only 1
// or 2.
void reload_keybinds_player(LauncherModel* m, int player) {
  int count = 0;
  const int* map = active_kb_index(m, &count);
  const int index = player - 1;
  for (int i = 0; i < count; ++i)
    set_label(m->key_labels[index][i], scancode_label(tarselui_keybinds_get_button(player, map[i])));
  if (is_snes_profile(m)) {
    char labels[12][32];
    snes_gamepad_labels(index, labels);
    for (int i = 0; i < 12; ++i) set_label(m->pad_labels[index][i], labels[i]);
  }
  if (!is_gba_profile(m)) return;
  // GBA pad bindings are kept per pad guid, and the player's guid counts only while a gamepad is
  // the chosen source.
  const char* guid = on_gamepad(m, index) ? m->settings.pad_guid[index] : "";
  char label[64];
  for (int i = 0; i < 10; ++i) {
    tui_gba_pad_binds_label(launcher_binds_pad_store_path(m), guid, i, label, sizeof label);
    set_label(m->pad_labels[index][i], label);
  }
}

// Whether a [KeyMap] binding ("Shift+F5") is on a key the game keeps for
// itself, whatever modifiers come with it.
bool taken_by_game(std::string value) {
  // Repeats until a pass removes nothing, so the prefixes may come in any order: "Shift+Ctrl+F5"
  // becomes "Ctrl+F5", then "F5", and a last pass ends the loop.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const char* prefix : {"Ctrl+", "Alt+", "Shift+"}) {
      if (value.rfind(prefix, 0) == 0) {
        value.erase(0, std::strlen(prefix));
        stripped = true;
      }
    }
  }
  return tarsel_game_hotkeys::reserved(SDL_GetKeyFromName(value.c_str()));
}

void read_keymap(LauncherModel* m) {
  std::vector<std::string> lines;
  bool unreadable = false;
  // Without a readable file the labels keep the defaults that launcher_binds_load has just set.
  if (!launcher_read_lines(launcher_binds_config_path(), &lines, &unreadable)) return;
  bool inside = false;
  for (const std::string& raw : lines) {
    const std::string line = cut_blanks(raw, true);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // Any other section header ends [KeyMap], and a later [KeyMap] opens it again. If the
      // closing bracket is missing, the rest of the line is the name.
      inside = equal_ci(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    const std::string key = cut_blanks(line.substr(0, eq), false);
    std::string value = line.substr(eq + 1);
    // The value ends at the first "#": "F5 # note" gives "F5". With no "#" the find result is npos
    // and the whole value is kept.
    value = cut_blanks(value.substr(0, value.find('#')), false);
    // A hotkey named on several lines shows the last one, because each match overwrites the label.
    for (int i = 0; i < 18; ++i) {
      if (!equal_ci(key, kHotkeys[i].key)) continue;
      const bool unbound = value.empty() || equal_ci(value, "None") || equal_ci(value, "(unbound)");
      // A key the game keeps for itself never acts as this hotkey.
      const bool taken = !unbound && id_is(m, "gba") && taken_by_game(value);
      // The joined text is a temporary that lives only to the end of this statement, so set_label
      // has to copy it here; a pointer to it must not be kept.
      set_label(m->hotkey_labels[i], unbound ? "(unbound)" : taken ? (value + " (taken)").c_str()
                                                                   : value.c_str());
    }
  }
}

// The default shown for hotkey `index`: for the Game Boy Advance profile the
// game's own default (the game leaves some unbound), else the table's.
const char* default_hotkey_label(const LauncherModel* m, int index) {
  if (id_is(m, "gba")) {
    const char* game = tarsel_game_hotkeys::default_of(kHotkeys[index].key);
    if (game != nullptr) return game;
  }
  return kHotkeys[index].default_label;
}

}  // namespace

// The pointer stays valid only until the next launcher_binds_load, which assigns the string anew.
const char* launcher_binds_config_path() {
  return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str();
}

const char* launcher_binds_keybinds_path(const LauncherModel* m) {
  // A path given by the host wins over the profile's own file name, whichever profile is active.
  if (!g_launcher_keybinds_path.empty()) return g_launcher_keybinds_path.c_str();
  if (id_is(m, "n64")) return "input.cfg";
  if (id_is(m, "genesis")) return "settings.ini";
  if (is_gb_profile(m)) return "runtime_prefs.ini";
  return "keybinds.ini";
}

const char* launcher_binds_pad_store_path(const LauncherModel* m) {
  // Each call reuses the one static buffer, so treat the result as good only until the next call.
  return tui_gba_pad_binds_path(launcher_binds_keybinds_path(m), g_pad_store_path, sizeof g_pad_store_path);
}

extern "C" {

const char* scancode_label(int code) {
  if (code == 0) return "(unbound)";
  // Mouse buttons share the number space with keys by lying above SDL's scancodes, which end below
  // 512: 513 is "Mouse1" and 515 "Mouse3".
  if (code >= 513 && code <= 517) return kMouseNames[code - 513];
  const char* name = (code > 0 && code < SDL_NUM_SCANCODES) ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code))
                                                           : nullptr;
  // Codes that are negative, out of range or without a name in SDL end up here too, so the result
  // can be shown without a null check.
  return (name == nullptr || name[0] == '\0') ? "(unbound)" : name;
}

const char* launcher_button_name(int index) { return (index < 0 || index > 11) ? "?" : kButtonNames[index]; }

const char* launcher_hotkey_name(int index) { return (index < 0 || index > 17) ? "?" : kHotkeys[index].display; }

const char* launcher_hotkey_key(int index) { return (index < 0 || index > 17) ? "?" : kHotkeys[index].key; }

int is_gba_profile(const LauncherModel* m) { return id_is(m, "gba") ? 1 : 0; }
int is_snes_profile(const LauncherModel* m) { return id_is(m, "snes") ? 1 : 0; }
int is_n64_profile(const LauncherModel* m) { return id_is(m, "n64") ? 1 : 0; }
int is_genesis_profile(const LauncherModel* m) { return id_is(m, "genesis") ? 1 : 0; }
int is_gb_profile(const LauncherModel* m) { return (id_is(m, "gb") || id_is(m, "gbc")) ? 1 : 0; }

const int* active_kb_index(const LauncherModel* m, int* count) {
  // Every profile other than GBA gets the 12-button SNES table, also an unknown one or a null
  // model.
  const bool gba = is_gba_profile(m) != 0;
  if (count != nullptr) *count = gba ? 10 : 12;
  return gba ? kGbaKbIndex : kKbIndexSnes;
}

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
  if (m == nullptr || m->profile == nullptr) return;
  // Both paths must be set before the next step, since launcher_binds_keybinds_path and the pad
  // store path derived from it read them. Null is stored as empty.
  g_launcher_config_path = config_path != nullptr ? config_path : "";
  g_launcher_keybinds_path = keybinds_path != nullptr ? keybinds_path : "";
  const char* keys = launcher_binds_keybinds_path(m);
  if (id_is(m, "psx")) {
    tui_psx_binds_init(keys);
    tui_psx_pad_binds_init(launcher_binds_pad_store_path(m));
    launcher_binds_hydrate_psx_pad_names(m);
  } else if (is_n64_profile(m)) {
    tui_n64_binds_init(keys);
    tui_n64_pad_binds_init(launcher_binds_pad_store_path(m));
  } else if (id_is(m, "nes")) {
    load_nes_switches(m, keys);
  } else if (is_genesis_profile(m)) {
    tui_genesis_binds_init(keys);
  } else if (is_gb_profile(m)) {
    tui_gb_binds_init(keys);
  } else {
    // SNES, GBA and any id not named above share this store; only GBA adds a pad store here.
    tarselui_keybinds_init(keys);
    if (is_gba_profile(m)) tui_gba_pad_binds_init(launcher_binds_pad_store_path(m));
  }
  g_binds_loaded = true;
  launcher_binds_refresh(m);
  launcher_binds_refresh_camera(m);
  // Defaults go in first and read_keymap then overwrites just the hotkeys the file names. In the
  // other order the defaults would wipe out the user's keys.
  for (int i = 0; i < 18; ++i) set_label(m->hotkey_labels[i], default_hotkey_label(m, i));
  read_keymap(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  // Goes through all eight rows; reload_player_display itself skips the players a profile does not
  // have.
  for (int player = 1; player <= 8; ++player) reload_player_display(m, player);
}

void reload_player_display(LauncherModel* m, int player) {
  if (m == nullptr || m->profile == nullptr || player < 1 || player > 8) return;
  const int p = player - 1;
  const char* keys = launcher_binds_keybinds_path(m);
  const char* pads = launcher_binds_pad_store_path(m);
  const char* guid = m->settings.pad_guid[p];
  char label[64];
  if (id_is(m, "psx")) {
    for (int i = 0; i < 24; ++i) {
      // Slot 0 is the main key and slot 1 the alternative, each with its own label row; the pad
      // label comes from the player's pad guid instead.
      set_label(m->key_labels[p][i], scancode_label(tui_psx_binds_get_slot(keys, p, i, 0)));
      set_label(m->alt_key_labels[p][i], scancode_label(tui_psx_binds_get_slot(keys, p, i, 1)));
      set_label(m->pad_labels[p][i], tui_psx_pad_binds_label(pads, guid, i, label, sizeof label));
    }
  } else if (id_is(m, "nes")) {
    // With host bindings the NES key file is not the source, so the labels are left as they are.
    if (m->host_bindings) return;
    for (int i = 0; i < 8; ++i) set_label(m->key_labels[p][i], scancode_label(tui_nes_binds_get(keys, p, i)));
  } else if (is_genesis_profile(m)) {
    for (int i = 0; i < 12; ++i) {
      set_label(m->key_labels[p][i], scancode_label(tui_genesis_binds_get_key(keys, p, i)));
      int kind = 0;
      int index = 0;
      int direction = 1;
      tui_genesis_binds_get_pad(keys, p, i, &kind, &index, &direction);
      set_label(m->pad_labels[p][i], genesis_pad_label(kind, index, direction).c_str());
    }
  } else if (is_gb_profile(m)) {
    if (player != 1) return;
    for (int i = 0; i < 8; ++i) {
      set_label(m->key_labels[0][i], scancode_label(tui_gb_binds_get_slot(keys, i, 0)));
      set_label(m->alt_key_labels[0][i], scancode_label(tui_gb_binds_get_slot(keys, i, 1)));
    }
  } else if (is_n64_profile(m)) {
    for (int i = 0; i < 18; ++i) {
      int kind = 0;
      int value = -1;
      // No player is passed: the N64 key bindings belong to the keyboard as device 0, so every
      // player's key labels read the same. Pad labels differ by guid.
      tui_n64_binds_get(keys, 0, i, 0, &kind, &value);
      set_label(m->key_labels[p][i], tui_n64_binds_label(kind, value, label, sizeof label));
      set_label(m->pad_labels[p][i], tui_n64_pad_binds_source(pads, guid, i, label, sizeof label));
    }
  } else if (player <= 2) {
    reload_keybinds_player(m, player);
  }
}

void launcher_binds_set_button(LauncherModel* m, int player, int button, int scancode) {
  if (m == nullptr || m->profile == nullptr || player < 1 || player > 8) return;
  // N64 keys go through the general setter, with slot 0 and type 1, which stands for a keyboard
  // key there.
  if (is_n64_profile(m)) return launcher_binds_set_field(m, player, button, 0, 1, scancode);
  if (id_is(m, "psx")) return launcher_binds_set_button_slot(m, player, button, 0, scancode);
  const char* keys = launcher_binds_keybinds_path(m);
  if (id_is(m, "nes")) {
    if (button < 0 || button > 7) return;
    tui_nes_binds_set(keys, player - 1, button, scancode);
    set_label(m->key_labels[player - 1][button], scancode_label(scancode));
    return;
  }
  // The profiles handled above accept players 1 to 8, so this limit has to stay below them.
  if (player > 2) return;
  if (is_genesis_profile(m)) {
    if (button < 0 || button > 11) return;
    tui_genesis_binds_set_key(keys, player - 1, button, scancode);
    set_label(m->key_labels[player - 1][button], scancode_label(scancode));
    return;
  }
  if (is_gb_profile(m)) return launcher_binds_set_button_slot(m, player, button, 0, scancode);
  int count = 0;
  const int* map = active_kb_index(m, &count);
  if (button < 0 || button >= count) return;
  // The label position is translated first, so GBA button 6 writes store button 4. This store
  // takes a separate save call, while the other setters here are given the file path each time.
  tarselui_keybinds_set_button(player, map[button], scancode);
  tarselui_keybinds_save();
  set_label(m->key_labels[player - 1][button], scancode_label(scancode));
}

// Acts only for the Game Boy profiles and PSX, the ones with an alternative key; for others it
// does nothing. `slot` is passed on unchecked, so callers have to give 0 or 1.
void launcher_binds_set_button_slot(LauncherModel* m, int player, int button, int slot, int scancode) {
  if (m == nullptr || m->profile == nullptr) return;
  const char* keys = launcher_binds_keybinds_path(m);
  if (is_gb_profile(m)) {
    if (player != 1 || button < 0 || button > 7) return;
    tui_gb_binds_set_slot(keys, button, slot, scancode);
    reload_player_display(m, 1);
  } else if (id_is(m, "psx")) {
    if (player < 1 || player > 8 || button < 0 || button > 23) return;
    tui_psx_binds_set_slot(keys, player - 1, button, slot, scancode);
    reload_player_display(m, player);
  }
}

void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, int type, int value) {
  if (m == nullptr || !is_n64_profile(m) || input < 0 || input > 17 || player < 1 || player > 8) return;
  // A key (type 1) goes to the keyboard device even when the player is on a gamepad; other types
  // go to device 1 only if the player's source is a gamepad.
  const int device = (type != 1 && on_gamepad(m, player - 1)) ? 1 : 0;
  tui_n64_binds_set(launcher_binds_keybinds_path(m), device, input, slot, type, value);
  // Bindings are stored per device and not per player, so one change can alter the labels of all
  // eight players.
  launcher_binds_refresh(m);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int type, int index, int sign) {
  if (m == nullptr || m->profile == nullptr || player < 1 || player > 8) return;
  const int p = player - 1;
  const char* guid = m->settings.pad_guid[p];
  const char* pads = launcher_binds_pad_store_path(m);
  char label[64];
  if (id_is(m, "psx")) {
    // Pad bindings are filed under the pad's guid, so without one there is nowhere to store them
    // and the call is ignored.
    if (button < 0 || button > 23 || !has_guid(m, p)) return;
    tui_psx_pad_binds_set(pads, guid, button, type, index, sign);
    tui_psx_pad_binds_remember(pads, guid, m->pad_names[p], -1);
    set_label(m->pad_labels[p][button], tui_psx_pad_binds_label(pads, guid, button, label, sizeof label));
  } else if (is_n64_profile(m)) {
    if (button < 0 || button > 17 || !has_guid(m, p)) return;
    tui_n64_pad_binds_set(pads, guid, button, type, index, sign);
    tui_n64_pad_binds_remember(pads, guid, m->pad_names[p], -1);
    // Translates the pad source into the N64 store's kinds: a button (type 1) becomes 2, an axis
    // (type 2) becomes 3 or 4 by its sign, anything else 0. So type 2, index 1, sign -1 is stored
    // as kind 4, value 1; kind 0 gets value -1.
    const int kind = type == 1 ? 2 : (type == 2 ? (sign >= 0 ? 3 : 4) : 0);
    tui_n64_binds_set(launcher_binds_keybinds_path(m), 1, button, 0, kind, kind == 0 ? -1 : index);
    set_label(m->pad_labels[p][button], tui_n64_pad_binds_source(pads, guid, button, label, sizeof label));
  } else if (is_snes_profile(m)) {
    if (player > 2 || button < 0 || button > 11) return;
    snes_gamepad_set_binding(m, player, button, type, index, sign);
  } else if (is_gba_profile(m)) {
    // The gamepad source is required as well as a guid, because reload_keybinds_player shows a
    // pad's own bindings only under the same two conditions.
    if (player > 2 || button < 0 || button > 9 || !on_gamepad(m, p) || !has_guid(m, p)) return;
    tui_gba_pad_binds_set(pads, guid, button, type, index, sign);
    tui_gba_pad_binds_remember(pads, guid, m->pad_names[p]);
    set_label(m->pad_labels[p][button], tui_gba_pad_binds_label(pads, guid, button, label, sizeof label));
  } else if (is_genesis_profile(m)) {
    if (player > 2 || button < 0 || button > 11) return;
    tui_genesis_binds_set_pad(launcher_binds_keybinds_path(m), p, button, type, index, sign);
    set_label(m->pad_labels[p][button], genesis_pad_label(type, index, sign).c_str());
  }
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (m == nullptr || m->profile == nullptr || player < 1 || player > 8) return;
  const int p = player - 1;
  const char* keys = launcher_binds_keybinds_path(m);
  const char* pads = launcher_binds_pad_store_path(m);
  if (is_n64_profile(m)) {
    // Resets either the pad side or the keyboard side. On a pad both stores go back together, the
    // one kept by guid and device 1, just as launcher_binds_set_pad_button writes both.
    if (on_gamepad(m, p) && has_guid(m, p)) {
      tui_n64_pad_binds_reset(pads, m->settings.pad_guid[p]);
      tui_n64_binds_reset_device(keys, 1);
    } else {
      tui_n64_binds_reset_device(keys, 0);
    }
    return launcher_binds_refresh(m);
  }
  if (id_is(m, "psx")) {
    // Here a known guid alone selects the pad reset, without a look at the input source, and the
    // player's keys then stay as they are.
    if (has_guid(m, p)) {
      tui_psx_pad_binds_reset(pads, m->settings.pad_guid[p]);
    } else {
      tui_psx_binds_reset(keys, p);
    }
    return reload_player_display(m, player);
  }
  if (id_is(m, "nes")) {
    tui_nes_binds_reset(keys, p);
    return reload_player_display(m, player);
  }
  if (player > 2) return;
  if (is_genesis_profile(m)) {
    tui_genesis_binds_reset(keys, p);
  } else if (is_gb_profile(m)) {
    if (player != 1) return;
    tui_gb_binds_reset(keys);
  } else if (is_gba_profile(m) && on_gamepad(m, p) && has_guid(m, p)) {
    tui_gba_pad_binds_reset(pads, m->settings.pad_guid[p]);
  } else {
    tarselui_keybinds_reset_player(player);
    // The GBA keys for player two replace what the reset has just put in, so they must follow it
    // and come before the single save.
    if (is_gba_profile(m) && player == 2)
      for (int i = 0; i < 10; ++i) tarselui_keybinds_set_button(2, kGbaKbIndex[i], kGbaPlayerTwoKeys[i]);
    tarselui_keybinds_save();
    // On SNES one reset covers both the keys and the pad, unlike GBA, where the branch above picks
    // one of them.
    if (is_snes_profile(m)) snes_gamepad_reset_player(p);
  }
  reload_player_display(m, player);
}

// The NES console's 3D-camera keys.
void launcher_binds_set_camera(LauncherModel* m, int action, int scancode) {
  if (m == nullptr || !id_is(m, "nes") || m->host_bindings || action < 0 || action > 11) return;
  tui_nes_camera_bind_set(launcher_binds_keybinds_path(m), action, scancode);
  set_label(m->camera_labels[action], scancode_label(scancode));
}

void launcher_binds_reset_camera(LauncherModel* m) {
  if (m == nullptr || !id_is(m, "nes") || m->host_bindings) return;
  tui_nes_camera_bind_reset(launcher_binds_keybinds_path(m));
  launcher_binds_refresh_camera(m);
}

void launcher_binds_refresh_camera(LauncherModel* m) {
  if (m == nullptr || !id_is(m, "nes") || m->host_bindings) return;
  // The twelve entries match the action range 0..11 that launcher_binds_set_camera accepts.
  for (int i = 0; i < 12; ++i)
    set_label(m->camera_labels[i], scancode_label(tui_nes_camera_bind_get(launcher_binds_keybinds_path(m), i)));
}

void launcher_binds_set_zapper(int mouse_on, int crosshair_on) {
  // There is no model to ask for the profile here, so this repeats the path rule that
  // launcher_binds_keybinds_path gives for NES; the two have to stay in step.
  const char* keys = g_launcher_keybinds_path.empty() ? "keybinds.ini" : g_launcher_keybinds_path.c_str();
  tui_nes_zapper_set(keys, mouse_on, crosshair_on);
}

void launcher_binds_set_hotkey(LauncherModel* m, int index, int keycode, int modifiers) {
  if (m == nullptr || index < 0 || index > 17) return;
  // Stays "None" for key code 0 and for a key SDL has no name for; read_keymap turns that word
  // back into "(unbound)".
  std::string text = "None";
  if (keycode != 0) {
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(keycode));
    if (name != nullptr && name[0] != '\0') {
      text.clear();
      // Left and right modifiers count alike and the order is fixed, so left Shift and right Ctrl
      // with F5 give "Ctrl+Shift+F5". These are the prefixes taken_by_game strips.
      if ((modifiers & (KMOD_LCTRL | KMOD_RCTRL)) != 0) text += "Ctrl+";
      if ((modifiers & (KMOD_LALT | KMOD_RALT)) != 0) text += "Alt+";
      if ((modifiers & (KMOD_LSHIFT | KMOD_RSHIFT)) != 0) text += "Shift+";
      text = (text + name).substr(0, 63);
    }
  }
  launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kHotkeys[index].key, text.c_str());
  set_label(m->hotkey_labels[index], text == "None" ? "(unbound)" : text.c_str());
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player_index) {
  if (m == nullptr) return kSrcNames[0];
  // Out-of-range players are clamped rather than refused: -1 reads player 0 and 9 reads player 7.
  // The source is treated the same way within 0..3.
  const int p = player_index < 0 ? 0 : (player_index > 7 ? 7 : player_index);
  int source = m->settings.input_source[p];
  source = source < 0 ? 0 : (source > 3 ? 3 : source);
  if (source == 1) {
    // Only the first player can have the mouse, and it is named only when it is both offered and
    // switched on.
    if (p == 0 && m->mouse_offered) return m->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
    return "Keyboard";
  }
  if (source == 2) {
    // The plain name "Gamepad" says nothing about which pad it is, so the guid is shown in its
    // place when there is one.
    if (m->pad_names[p][0] != '\0' && std::strcmp(m->pad_names[p], "Gamepad") != 0) return m->pad_names[p];
    if (m->settings.pad_guid[p][0] != '\0') return m->settings.pad_guid[p];
    return "Gamepad";
  }
  return kSrcNames[source];
}

}  // extern "C"

// The model's start-up fills the labels from the stores once they are
// loaded; before launcher_binds_load nothing is read.
void lm_refresh_binding_labels(LauncherModel* m) {
  if (g_binds_loaded) launcher_binds_refresh(m);
}
