/*
 * Shows the current key, pad and hotkey bindings as label text in the launcher model and writes
 * changes back to where they are stored. launcher_binds_load comes first: it records the two file
 * paths that the later calls resolve through, opens the stores and fills the labels. After that a
 * change goes to its store or to config.ini, and the matching label in the model is updated in the
 * same call. Buttons are addressed by their row in the launcher, which active_kb_index translates
 * to a slot of the key store. Only the consoles that keybinds_console accepts use that store, and
 * only for players 1 and 2.
 */
#include "core/launcher_binds.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/launcher_ini.h"
#include "core/launcher_keybinds.h"
#include "core/launcher_model_ops.h"
#include "core/launcher_pad_binds.h"

namespace {

// Empty means that no path was given; launcher_binds_config_path and launcher_binds_keybinds_path
// then supply a default file name.
std::string g_launcher_config_path;
std::string g_launcher_keybinds_path;
// Set by launcher_binds_load and not cleared here; until then lm_refresh_binding_labels leaves the
// labels alone, since the stores have not been opened.
bool g_binds_loaded = false;
char g_gba_pad_path[1024];

// Launcher row to key store slot. The GBA table has no entry for slots 2 and 3, which the
// twelve-button table uses for X and Y, so the two part after row 5: row 6 is slot 4 here, the
// slot that kKbIndexSnes reaches at row 8 (L).
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Scancodes in launcher row order, not slot order, so entry i belongs to slot kGbaKbIndex[i].
constexpr int kGbaPlayerTwoKeys[10] = {26, 22, 4, 7, 13, 14, 24, 12, 44, 10};

constexpr const char* kMouseNames[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
constexpr const char* kButtonNames[12] = {"Up", "Down", "Left", "Right", "A",     "B",
                                          "X",  "Y",    "L",    "R",     "Start", "Select"};
// Indexed by settings.input_source, so the order must match its values; on_gamepad relies on 2
// being the gamepad.
constexpr const char* kSrcNames[4] = {"None", "Keyboard", "Gamepad", "Auto"};

// `key` is the name in the [KeyMap] section, `display` the text on screen, and `default_label`
// what is shown when config.ini has no line for the hotkey.
struct Hotkey {
  const char* key;
  const char* display;
  const char* default_label;
};
// The position is the hotkey index used by hotkey_labels in the model and by the functions below.
// The loops up to 18 and the checks against 17 repeat this size, so a new row means changing them
// too.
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

const char* profile_id(const LauncherModel* m) {
  return (m != nullptr && m->profile != nullptr && m->profile->id != nullptr) ? m->profile->id : "";
}

bool id_is(const LauncherModel* m, const char* id) { return std::strcmp(profile_id(m), id) == 0; }

// The size is fixed at 32 bytes, so pass only label arrays at least that long.
void set_label(char* label, const char* text) { launcher_copy_text(label, 32, text); }

bool on_gamepad(const LauncherModel* m, int index) { return m->settings.input_source[index] == 2; }

bool has_guid(const LauncherModel* m, int index) { return m->settings.pad_guid[index][0] != '\0'; }

// Comparing the lengths first keeps b[i] inside the string. The casts are needed because tolower
// is undefined for negative char values.
bool equal_ci(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// With `also_cr` carriage returns at the end go too, so that a file with Windows line ends reads
// the same.
std::string cut_blanks(std::string text, bool also_cr) {
  size_t begin = 0;
  while (begin < text.size() && is_blank(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && (is_blank(text[end - 1]) || (also_cr && text[end - 1] == '\r'))) --end;
  return text.substr(begin, end - begin);
}

// The consoles that keep their keys in keybinds.ini (every id but these).
bool keybinds_console(const LauncherModel* m) {
  // An id missing from this list, an empty one included, counts as a console that uses
  // keybinds.ini.
  static constexpr const char* kOwnStores[] = {"psx", "n64", "nes", "genesis", "gb", "gbc"};
  for (const char* id : kOwnStores)
    if (id_is(m, id)) return false;
  return true;
}

// The store counts players from 1 and the label arrays from 0. The caller must have limited
// `player` to 1 or 2.
void reload_keybinds_player(LauncherModel* m, int player) {
  int count = 0;
  const int* map = active_kb_index(m, &count);
  const int index = player - 1;
  for (int i = 0; i < count; ++i)
    set_label(m->key_labels[index][i], scancode_label(tarselui_keybinds_get_button(player, map[i])));
  if (!is_gba_profile(m)) return;
  // Pad bindings are kept by pad GUID. A player not set to a gamepad is looked up with an empty
  // GUID, even if a pad is still remembered in the settings.
  const char* guid = on_gamepad(m, index) ? m->settings.pad_guid[index] : "";
  char label[64];
  for (int i = 0; i < 10; ++i) {
    tui_gba_pad_binds_label(launcher_binds_gba_pad_path(m), guid, i, label, sizeof label);
    set_label(m->pad_labels[index][i], label);
  }
}

// Overwrites only the labels of hotkeys that the file names, so the defaults must already be in
// place. If a hotkey appears twice, the later line wins.
void read_keymap(LauncherModel* m) {
  std::vector<std::string> lines;
  bool unreadable = false;
  if (!launcher_read_lines(launcher_binds_config_path(), &lines, &unreadable)) return;
  bool inside = false;
  for (const std::string& raw : lines) {
    const std::string line = cut_blanks(raw, true);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[KeyMap]" the bracket is found at 7 and the name is the 6 characters from position 1.
      // Without a closing bracket the rest of the line is taken as the name.
      inside = equal_ci(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    const std::string key = cut_blanks(line.substr(0, eq), false);
    std::string value = line.substr(eq + 1);
    // A value ends at the first '#', so "Tab # fast" yields "Tab"; without one, find gives npos
    // and the whole value stays.
    value = cut_blanks(value.substr(0, value.find('#')), false);
    for (int i = 0; i < 18; ++i) {
      if (!equal_ci(key, kHotkeys[i].key)) continue;
      // An empty value is a deliberate "no key" and replaces the default label; it is not the same
      // as a missing line.
      const bool unbound = value.empty() || equal_ci(value, "None") || equal_ci(value, "(unbound)");
      set_label(m->hotkey_labels[i], unbound ? "(unbound)" : value.c_str());
    }
  }
}

}  // namespace

// The pointer may refer to the stored path, so it must not be kept across another
// launcher_binds_load.
const char* launcher_binds_config_path() {
  return g_launcher_config_path.empty() ? "config.ini" : g_launcher_config_path.c_str();
}

const char* launcher_binds_keybinds_path(const LauncherModel* m) {
  // A path given by the host wins over the console's default name.
  if (!g_launcher_keybinds_path.empty()) return g_launcher_keybinds_path.c_str();
  if (id_is(m, "n64")) return "input.cfg";
  if (id_is(m, "genesis")) return "settings.ini";
  if (is_gb_profile(m)) return "runtime_prefs.ini";
  return "keybinds.ini";
}

// The path is derived from the keybinds path on each call, using one shared buffer, so a change of
// the keybinds path carries over to the pad file.
const char* launcher_binds_gba_pad_path(const LauncherModel* m) {
  return tui_gba_pad_binds_path(launcher_binds_keybinds_path(m), g_gba_pad_path, sizeof g_gba_pad_path);
}

extern "C" {

const char* scancode_label(int code) {
  if (code == 0) return "(unbound)";
  // Mouse buttons use codes just above SDL's scancode range: 514 gives index 1, "Mouse2". They
  // must be handled before the SDL lookup, whose range check would turn them into "(unbound)".
  if (code >= 513 && code <= 517) return kMouseNames[code - 513];
  const char* name = (code > 0 && code < SDL_NUM_SCANCODES) ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code))
                                                           : nullptr;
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

// The count must be used as the limit: the GBA table has 10 entries and the other 12. `count` may
// be null.
const int* active_kb_index(const LauncherModel* m, int* count) {
  const bool gba = is_gba_profile(m) != 0;
  if (count != nullptr) *count = gba ? 10 : 12;
  return gba ? kGbaKbIndex : kKbIndexSnes;
}

void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
  if (m == nullptr || m->profile == nullptr) return;
  // The paths are set before anything else because the init calls below resolve their files
  // through them. A null path selects the default name.
  g_launcher_config_path = config_path != nullptr ? config_path : "";
  g_launcher_keybinds_path = keybinds_path != nullptr ? keybinds_path : "";
  if (keybinds_console(m)) {
    tarselui_keybinds_init(launcher_binds_keybinds_path(m));
    if (is_gba_profile(m)) tui_gba_pad_binds_init(launcher_binds_gba_pad_path(m));
  }
  g_binds_loaded = true;
  launcher_binds_refresh(m);
  launcher_binds_refresh_camera(m);
  // Defaults first, then the file: read_keymap leaves hotkeys without a line untouched, and labels
  // from an earlier load would otherwise remain.
  for (int i = 0; i < 18; ++i) set_label(m->hotkey_labels[i], kHotkeys[i].default_label);
  read_keymap(m);
}

void launcher_binds_refresh(LauncherModel* m) {
  for (int player = 1; player <= 8; ++player) reload_player_display(m, player);
}

void reload_player_display(LauncherModel* m, int player) {
  if (m == nullptr || m->profile == nullptr || player < 1 || player > 8) return;
  if (keybinds_console(m) && player <= 2) reload_keybinds_player(m, player);
}

void launcher_binds_set_button(LauncherModel* m, int player, int button, int scancode) {
  if (m == nullptr || m->profile == nullptr || !keybinds_console(m) || player < 1 || player > 2) return;
  int count = 0;
  const int* map = active_kb_index(m, &count);
  if (button < 0 || button >= count) return;
  // `button` is a launcher row and the store wants its slot. On the GBA profile row 6 is written
  // to slot 4.
  tarselui_keybinds_set_button(player, map[button], scancode);
  tarselui_keybinds_save();
  set_label(m->key_labels[player - 1][button], scancode_label(scancode));
}

// Consoles with two key slots (PSX, GB/GBC) and the N64 fields keep their
// keys in stores of their own, which these programs do not load.
void launcher_binds_set_button_slot(LauncherModel*, int, int, int, int) {}
void launcher_binds_set_field(LauncherModel*, int, int, int, int, int) {}

// Binds a pad input for a GBA player. The binding is stored under the pad's GUID, so nothing
// happens unless the player is set to a gamepad and its GUID is known.
void launcher_binds_set_pad_button(LauncherModel* m, int player, int button, int type, int index, int sign) {
  if (m == nullptr || m->profile == nullptr || player < 1 || player > 8) return;
  if (!is_gba_profile(m) || player > 2 || button < 0 || button > 9) return;
  const int p = player - 1;
  if (!on_gamepad(m, p) || !has_guid(m, p)) return;
  const char* path = launcher_binds_gba_pad_path(m);
  tui_gba_pad_binds_set(path, m->settings.pad_guid[p], button, type, index, sign);
  tui_gba_pad_binds_remember(path, m->settings.pad_guid[p], m->pad_names[p]);
  char label[64];
  // The label is read back from the store, so it has the same form as the one
  // reload_keybinds_player shows later.
  tui_gba_pad_binds_label(path, m->settings.pad_guid[p], button, label, sizeof label);
  set_label(m->pad_labels[p][button], label);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
  if (m == nullptr || m->profile == nullptr || !keybinds_console(m) || player < 1 || player > 2) return;
  const int p = player - 1;
  // With a gamepad selected, reset concerns that pad alone and returns before the keyboard
  // bindings are touched.
  if (is_gba_profile(m) && on_gamepad(m, p) && has_guid(m, p)) {
    tui_gba_pad_binds_reset(launcher_binds_gba_pad_path(m), m->settings.pad_guid[p]);
    reload_player_display(m, player);
    return;
  }
  tarselui_keybinds_reset_player(player);
  // Player 2 on GBA gets its own key set. It has to be written after the store's reset, which
  // would replace it, and before the save.
  if (is_gba_profile(m) && player == 2)
    for (int i = 0; i < 10; ++i) tarselui_keybinds_set_button(2, kGbaKbIndex[i], kGbaPlayerTwoKeys[i]);
  tarselui_keybinds_save();
  reload_player_display(m, player);
}

// The 3D-camera keys belong to the NES key store.
void launcher_binds_set_camera(LauncherModel*, int, int) {}
void launcher_binds_reset_camera(LauncherModel* m) { launcher_binds_refresh_camera(m); }
void launcher_binds_refresh_camera(LauncherModel*) {}

// Stores the hotkey as text such as "Ctrl+Shift+R", with the modifiers in a fixed order and left
// and right keys treated alike. Keycode 0, or a key that SDL has no name for, is stored as "None",
// which read_keymap shows as "(unbound)" on the next load.
void launcher_binds_set_hotkey(LauncherModel* m, int index, int keycode, int modifiers) {
  if (m == nullptr || index < 0 || index > 17) return;
  std::string text = "None";
  if (keycode != 0) {
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(keycode));
    if (name != nullptr && name[0] != '\0') {
      text.clear();
      if ((modifiers & (KMOD_LCTRL | KMOD_RCTRL)) != 0) text += "Ctrl+";
      if ((modifiers & (KMOD_LALT | KMOD_RALT)) != 0) text += "Alt+";
      if ((modifiers & (KMOD_LSHIFT | KMOD_RSHIFT)) != 0) text += "Shift+";
      text = (text + name).substr(0, 63);
    }
  }
  launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kHotkeys[index].key, text.c_str());
  set_label(m->hotkey_labels[index], text == "None" ? "(unbound)" : text.c_str());
}

// Out-of-range players and sources are clamped, not refused. The result may point into the model,
// so it changes or ends with it.
const char* launcher_model_player_src_label(const LauncherModel* m, int player_index) {
  if (m == nullptr) return kSrcNames[0];
  const int p = player_index < 0 ? 0 : (player_index > 7 ? 7 : player_index);
  int source = m->settings.input_source[p];
  source = source < 0 ? 0 : (source > 3 ? 3 : source);
  if (source == 1) {
    if (p == 0 && m->mouse_offered) return m->settings.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
    return "Keyboard";
  }
  if (source == 2) {
    // The plain name "Gamepad" tells two pads apart no better than no name, so the GUID is shown
    // in its place when there is one.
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
