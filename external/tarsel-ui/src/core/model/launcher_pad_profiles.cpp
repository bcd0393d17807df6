/*
 * Moves controller bindings, names and deadzones between the model, the live settings and a
 * profile kept for each pad guid. SNES play reads one live button list per player from the config
 * file's GamepadMap section; saving copies that list into the guid's own section, applying copies
 * it back, and the labels are then rebuilt from the live list. N64 and PSX profiles go through the
 * shared pad store instead, selected by a spec or by its PSX calls. The assignment functions give
 * a guid to players set to a pad but without one, then settle which name to show. Most operations
 * take a player counted from 1 and index the settings arrays from 0.
 */
#include "core/model/launcher_pad_profiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/launcher_console_keys.h"
#include "core/launcher_ini.h"
#include "core/launcher_pad_binds.h"
#include "core/launcher_text.h"
#include "core/model/launcher_binds.h"
#include "core/model/launcher_capture.h"

namespace {

// Order of the entries inside a stored Controls list, and the value used for a position the list
// does not reach.
constexpr const char* kSnesDefaultOrder[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                               "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
// Maps a controller page row to its position in the stored list. Row 4 goes to position 6 (B by
// default), while rows 10 and 11 go to 5 and 4, so Start comes before Back on the page but after
// it in the file. Readers and writers of rows must both go through it.
constexpr int kSnesUiToGamepadConfig[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Entry text by pad button index, 0 to 14; index 9 gives "Lb". The order must match the indices
// passed to snes_gamepad_set_binding.
constexpr const char* kSnesButtonNames[15] = {"A",  "B",  "X",  "Y",  "Back",   "Guide",    "Start",    "L3",
                                              "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

using Entries = std::vector<std::string>;

// False for a null model or profile, so callers that test it first may use the model afterwards.
bool profile_is(const LauncherModel* m, const char* id) {
  return m != nullptr && m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, id) == 0;
}

bool equal_ci(const std::string& a, const std::string& b) { return launcher_lower(a) == launcher_lower(b); }

// Also drops a trailing carriage return, so lines ending in CR LF yield clean values.
std::string cut_blanks(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

// One key of one config.ini section; `profile_rules` also skips ";" lines.
bool config_value(const std::string& section, const char* key, bool profile_rules, std::string* value) {
  std::vector<std::string> lines;
  bool unreadable = false;
  if (!launcher_read_lines(launcher_binds_config_path(), &lines, &unreadable)) return false;
  bool inside = false;
  bool found = false;
  // The scan runs to the end without stopping at a match, so the last occurrence of a key wins and
  // repeated sections act as one. The value is left untouched when nothing matches.
  for (const std::string& raw : lines) {
    const std::string line = cut_blanks(raw);
    if (line.empty() || line[0] == '#' || (profile_rules && line[0] == ';')) continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[GamepadMap]" the bracket is at 11, so ten characters from position 1 are compared. A
      // header without a closing bracket ends the current section.
      inside = close != std::string::npos && equal_ci(line.substr(1, close - 1), section);
      continue;
    }
    const size_t eq = line.find('=');
    if (!inside || eq == std::string::npos || !equal_ci(launcher_trim(line.substr(0, eq)), key)) continue;
    *value = cut_blanks(line.substr(eq + 1));
    found = true;
  }
  return found;
}

std::string profile_section(const char* guid) { return std::string("Controller.") + guid; }

// Every index other than 0 selects the second player's key, so callers must keep to two players.
const char* controls_key(int player_index) { return player_index == 0 ? "Controls" : "ControlsP2"; }

// Starts from the default order and overwrites it from the left, so a missing key gives all
// defaults and a short list keeps defaults for the rest. An empty item between commas stays empty,
// meaning unbound.
Entries read_live(int player_index) {
  Entries entries(std::begin(kSnesDefaultOrder), std::end(kSnesDefaultOrder));
  std::string value;
  if (!config_value("GamepadMap", controls_key(player_index), false, &value)) return entries;
  // config_value only skips whole comment lines; a comment after the list is cut here so it does
  // not become part of the last entry.
  value = value.substr(0, value.find('#'));
  size_t start = 0;
  // The test must be <=, not <. When the last entry is unbound, the written list ends in a comma
  // once trimmed, so start equals the size; with < the loop would stop and that entry would return
  // to its default "Rb".
  for (int i = 0; i < 12 && start <= value.size(); ++i) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    // 47 characters plus the terminator fill the 48-byte rows of snes_gamepad_read_controls.
    entries[i] = launcher_trim(value.substr(start, comma - start)).substr(0, 47);
    start = comma + 1;
  }
  return entries;
}

std::string join(const Entries& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) out += (i == 0 ? "" : ", ") + entries[i];
  return out;
}

// Replaces the player's whole list, so callers read all twelve entries first and change only what
// they need.
void write_live(int player_index, const Entries& entries) {
  launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", controls_key(player_index), join(entries).c_str());
}

// "Lb" and "L1" both show as L1, and likewise for R1. Names outside the table, such as "A", are
// shown as written, cut to fit a 32-byte label.
std::string snes_gamepad_label(const std::string& entry) {
  struct Shown {
    const char* entry;
    const char* label;
  };
  static constexpr Shown kShown[] = {{"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"},
                                     {"DpadRight", "D-Pad Right"}, {"Back", "Back"}, {"Guide", "Guide"},
                                     {"Start", "Start"}, {"L1", "L1"}, {"Lb", "L1"}, {"R1", "R1"}, {"Rb", "R1"},
                                     {"L2", "L2"}, {"R2", "R2"}, {"L3", "L3"}, {"R3", "R3"}};
  if (entry.empty()) return "(unbound)";
  for (const Shown& shown : kShown)
    if (equal_ci(entry, shown.entry)) return shown.label;
  return entry.substr(0, 31);
}

bool snes_player(const LauncherModel* m, int player) { return profile_is(m, "snes") && player >= 1 && player <= 2; }

// Takes an index from 0. A guid alone is not enough: the slot must also have the pad as its input
// source.
bool pad_player(const LauncherModel* m, int p) {
  return m->settings.input_source[p] == 2 && m->settings.pad_guid[p][0] != '\0';
}

// "Gamepad" is treated like an empty name, so a stored or reported name may replace it.
bool placeholder(const char* name) { return name == nullptr || name[0] == '\0' || std::strcmp(name, "Gamepad") == 0; }

void set_name(LauncherModel* m, int p, const char* name) { launcher_copy_text(m->pad_names[p], sizeof m->pad_names[p], name); }

std::string fallback(const char* guid) {
  char out[64];
  return launcher_pad_fallback_name(guid, out, sizeof out);
}

const char* pads_path(const LauncherModel* m) { return launcher_binds_pad_store_path(m); }

// The N64 and PSX family: the store's operations over one spec.
void save_pad_profile(LauncherModel* m, int player, const PadBindsSpec* spec) {
  const int p = player - 1;
  if (!pad_player(m, p)) return;
  const char* guid = m->settings.pad_guid[p];
  const std::string name = placeholder(m->pad_names[p]) ? fallback(guid) : m->pad_names[p];
  // The flag is read back from the store and passed on unchanged, so saving does not turn a custom
  // name into an ordinary one or the reverse.
  const int custom = tui_pad_binds_name_is_custom(spec, pads_path(m), guid);
  tui_pad_binds_save_profile(spec, pads_path(m), guid, name.c_str(), custom, std::clamp(m->settings.deadzone[p], 0, 100));
  set_name(m, p, name.c_str());
}

void rename_pad_profile(LauncherModel* m, int player, const char* name, const PadBindsSpec* spec) {
  const int p = player - 1;
  if (name == nullptr || name[0] == '\0' || m->settings.pad_guid[p][0] == '\0') return;
  tui_pad_binds_rename(spec, pads_path(m), m->settings.pad_guid[p], name);
  set_name(m, p, name);
}

void delete_pad_profile(LauncherModel* m, int player, const PadBindsSpec* spec) {
  // A copy, so the loop below still compares with the deleted guid even if changing this player's
  // source alters the settings buffer.
  const std::string guid = m->settings.pad_guid[player - 1];
  if (guid.empty()) return;
  tui_pad_binds_delete(spec, pads_path(m), guid.c_str());
  // Several slots can hold the same guid, so each one using the deleted pad is moved to another
  // source, not just the player's own.
  for (int i = 0; i < 8; ++i)
    if (m->settings.input_source[i] == 2 && guid == m->settings.pad_guid[i])
      launcher_model_set_source(m, i, 1, 0, nullptr, nullptr);
  launcher_binds_refresh(m);
}

std::string psx_store_name(const LauncherModel* m, const char* guid) {
  char name[64];
  return tui_psx_pad_binds_name(pads_path(m), guid, name, sizeof name);
}

int visible_players(const LauncherModel* m) { return std::clamp(m->player_count, 1, 8); }

}  // namespace

extern "C" {

// Uses the last eight characters of a longer guid after an ellipsis: "030000005e040000" ends in
// "5e040000". A guid shorter than eight is shown whole, and an empty or null one gives plain
// "Controller". At most 64 bytes are written, and the result is never null.
const char* launcher_pad_fallback_name(const char* guid, char* out, size_t size) {
  const std::string g = guid != nullptr ? guid : "";
  std::string name = "Controller";
  if (!g.empty()) name = g.size() < 8 ? "Controller " + g : "Controller \xE2\x80\xA6" + g.substr(g.size() - 8);
  if (out == nullptr || size == 0) return "";
  launcher_copy_text(out, std::min<size_t>(size, 64), name.c_str());
  return out;
}

// ---- SNES ----

void launcher_binds_save_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player) || m->settings.pad_guid[player - 1][0] == '\0') return;
  const int p = player - 1;
  const std::string section = profile_section(m->settings.pad_guid[p]);
  const char* config = launcher_binds_config_path();
  // Twelve entries of up to 47 characters and eleven two-character separators make at most 586, so
  // the list fits the 768-byte buffers that read it back.
  launcher_ini_kv_write(config, section.c_str(), "Controls", join(read_live(p)).substr(0, 767).c_str());
  launcher_ini_kv_write(config, section.c_str(), "Deadzone", std::to_string(std::clamp(m->settings.deadzone[p], 0, 100)).c_str());
  // An empty name is not written, so a name saved earlier for the guid survives.
  if (m->pad_names[p][0] != '\0') launcher_ini_kv_write(config, section.c_str(), "Name", m->pad_names[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name) {
  if (!snes_player(m, player) || m->settings.pad_guid[player - 1][0] == '\0' || name == nullptr || name[0] == '\0') return;
  const std::string section = profile_section(m->settings.pad_guid[player - 1]);
  launcher_ini_kv_write(launcher_binds_config_path(), section.c_str(), "Name", name);
  launcher_ini_kv_write(launcher_binds_config_path(), section.c_str(), "NameCustom", "1");
  set_name(m, player - 1, name);
}

void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player) {
  if (!snes_player(m, player) || m->settings.pad_guid[player - 1][0] == '\0') return;
  const std::string section = profile_section(m->settings.pad_guid[player - 1]);
  // snes_profile_get counts an empty value as absent, so launcher_binds_snes_profile_exists
  // reports no profile afterwards. The live list and the player's guid stay as they are.
  for (const char* key : {"Controls", "Name", "Deadzone"})
    launcher_ini_kv_write(launcher_binds_config_path(), section.c_str(), key, "");
  launcher_ini_kv_write(launcher_binds_config_path(), section.c_str(), "NameCustom", "0");
}

// The reverse of saving: the profile's list becomes the player's live one. Without a stored list
// the live one is kept, whereas a missing deadzone becomes 10 and a stored 150 becomes 100. The
// display is reloaded last, once the new list is in the file.
void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player) {
  if (!snes_player(m, player) || m->settings.pad_guid[player - 1][0] == '\0') return;
  const int p = player - 1;
  const char* guid = m->settings.pad_guid[p];
  char value[768];
  if (snes_profile_get(guid, "Controls", value, sizeof value))
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", controls_key(p), value);
  m->settings.deadzone[p] = snes_profile_get(guid, "Deadzone", value, sizeof value)
                                ? std::clamp(std::atoi(value), 0, 100)
                                : 10;
  if (snes_profile_get(guid, "Name", value, sizeof value)) set_name(m, p, value);
  reload_player_display(m, player);
}

int launcher_binds_snes_profile_exists(const LauncherModel* m, int player) {
  if (!snes_player(m, player) || m->settings.pad_guid[player - 1][0] == '\0') return 0;
  char value[768];
  const char* guid = m->settings.pad_guid[player - 1];
  return (snes_profile_get(guid, "Controls", value, sizeof value) || snes_profile_get(guid, "Name", value, sizeof value)) ? 1 : 0;
}

// Returns 1 only for a non-empty value. The output is set to an empty string on failure, and a
// null output still allows a plain test for presence.
int snes_profile_get(const char* guid, const char* key, char* out, size_t size) {
  std::string value;
  if (guid == nullptr || !config_value(profile_section(guid), key, true, &value)) value.clear();
  if (out != nullptr && size > 0) launcher_copy_text(out, size, value.c_str());
  return value.empty() ? 0 : 1;
}

// ---- N64 and PSX ----

void launcher_binds_save_n64_gamepad(LauncherModel* m, int player) {
  if (!profile_is(m, "n64") || player < 1 || player > 8) return;
  save_pad_profile(m, player, &kN64PadSpec);
  // Runs even when the player has no pad and nothing was saved.
  launcher_binds_refresh(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel* m, int player, const char* name) {
  if (profile_is(m, "n64") && player >= 1 && player <= 8) rename_pad_profile(m, player, name, &kN64PadSpec);
}

void launcher_binds_delete_n64_gamepad(LauncherModel* m, int player) {
  if (profile_is(m, "n64") && player >= 1 && player <= 8) delete_pad_profile(m, player, &kN64PadSpec);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
  if (!profile_is(m, "psx") || player < 1 || player > 8) return;
  save_pad_profile(m, player, &kPsxPadSpec);
  reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
  if (profile_is(m, "psx") && player >= 1 && player <= 8) rename_pad_profile(m, player, name, &kPsxPadSpec);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
  if (profile_is(m, "psx") && player >= 1 && player <= 8) delete_pad_profile(m, player, &kPsxPadSpec);
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player) {
  if (!profile_is(m, "psx") || player < 1 || player > 8 || !pad_player(m, player - 1)) return;
  const int p = player - 1;
  const std::string name = psx_store_name(m, m->settings.pad_guid[p]);
  // A placeholder in the store does not overwrite the name already shown.
  if (!placeholder(name.c_str())) set_name(m, p, name.c_str());
  m->settings.deadzone[p] = tui_psx_pad_binds_deadzone(pads_path(m), m->settings.pad_guid[p]);
  reload_player_display(m, player);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
  if (!profile_is(m, "psx") || player < 1 || player > 8) return;
  tui_psx_binds_save(launcher_binds_keybinds_path(m));
  reload_player_display(m, player);
}

int launcher_binds_psx_known_count(const LauncherModel* m) { return tui_psx_pad_binds_known_count(pads_path(m)); }

int launcher_binds_psx_known_at(const LauncherModel* m, int index, char* guid_out, size_t guid_size, char* name_out,
                                size_t name_size) {
  return tui_psx_pad_binds_known_at(pads_path(m), index, guid_out, guid_size, name_out, name_size);
}

int launcher_binds_psx_name_is_custom(const LauncherModel* m, const char* guid) {
  return tui_psx_pad_binds_name_is_custom(pads_path(m), guid);
}

// ---- automatic assignment ----

void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!profile_is(m, "snes")) return;
  for (int p = 0; p < 2 && pads != nullptr && count > 0; ++p) {
    if (m->settings.input_source[p] != 2 || m->settings.pad_guid[p][0] != '\0') continue;
    const int other = 1 - p;
    const char* taken = m->settings.input_source[other] == 2 ? m->settings.pad_guid[other] : "";
    for (int i = 0; i < count; ++i) {
      // With player 1 on the first pad and player 2 unassigned, player 2 gets the second. If the
      // only pad is taken, the guid stays empty.
      if (pads[i].guid[0] == '\0' || std::strcmp(pads[i].guid, taken) == 0) continue;
      launcher_copy_text(m->settings.pad_guid[p], sizeof m->settings.pad_guid[p], pads[i].guid);
      launcher_binds_apply_snes_pad_profile(m, p + 1);
      break;
    }
  }
  for (int p = 0; p < 2; ++p) {
    if (!pad_player(m, p)) continue;
    char name[768];
    // A name from the profile takes precedence over the one the connected pad reports.
    if (snes_profile_get(m->settings.pad_guid[p], "Name", name, sizeof name)) {
      set_name(m, p, name);
      continue;
    }
    for (int i = 0; pads != nullptr && i < count; ++i)
      if (std::strcmp(pads[i].guid, m->settings.pad_guid[p]) == 0) {
        set_name(m, p, pads[i].name);
        m->pad_instances[p] = pads[i].instance_id;
      }
  }
}

// The index counts from 0 and names the slot to leave out. A guid left in a slot whose source is
// no longer a pad does not count as claimed.
int psx_guid_claimed_by_other(const LauncherModel* m, int index, const char* guid) {
  if (m == nullptr || guid == nullptr || guid[0] == '\0') return 0;
  for (int i = 0; i < 8; ++i)
    if (i != index && m->settings.input_source[i] == 2 && m->settings.pad_guid[i][0] != '\0' &&
        std::strcmp(m->settings.pad_guid[i], guid) == 0)
      return 1;
  return 0;
}

// Brings the visible players in line with the connected pads. A missing guid is filled from the
// list, or from the pads the store knows when nothing is connected; names and instances follow
// from that.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!profile_is(m, "psx")) return;
  const bool listed = pads != nullptr && count > 0;
  for (int p = 0; p < visible_players(m); ++p) {
    if (m->settings.input_source[p] != 2) continue;
    char* guid = m->settings.pad_guid[p];
    if (guid[0] == '\0') {
      if (listed) {
        int pick = 0;
        // Counting down leaves the lowest unclaimed index in pick. When all pads are claimed, pick
        // stays 0 and the first pad is shared.
        for (int i = count - 1; i >= 0; --i)
          if (pads[i].guid[0] != '\0' && !psx_guid_claimed_by_other(m, p, pads[i].guid)) pick = i;
        // The length is spelled out because guid is a pointer here, so sizeof would give the
        // pointer's size.
        launcher_copy_text(guid, 40, pads[pick].guid);
      } else {
        char known[40];
        char label[64];
        for (int i = 0; launcher_binds_psx_known_at(m, i, known, sizeof known, label, sizeof label); ++i) {
          if (psx_guid_claimed_by_other(m, p, known)) continue;
          launcher_copy_text(guid, 40, known);
          const std::string stored = psx_store_name(m, known);
          set_name(m, p, stored.empty() ? fallback(known).c_str() : stored.c_str());
          m->pad_instances[p] = 0;
          break;
        }
        // Nothing is connected on this path, so there is no instance to look up, and the guid may
        // still be empty.
        continue;
      }
    }
    const LauncherGamepadInfo* pad = nullptr;
    for (int i = 0; listed && i < count; ++i)
      if (std::strcmp(pads[i].guid, guid) == 0) pad = &pads[i];
    const std::string stored = psx_store_name(m, guid);
    // The guid is assigned but its pad is not connected: the stored name is preferred, a name
    // already shown is kept, and the guid-based name is the last resort. Instance 0 replaces the
    // old one, which no longer refers to a listed pad.
    if (pad == nullptr) {
      if (!placeholder(stored.c_str())) {
        set_name(m, p, stored.c_str());
      } else if (placeholder(m->pad_names[p])) {
        set_name(m, p, fallback(guid).c_str());
      }
      m->pad_instances[p] = 0;
      continue;
    }
    m->pad_instances[p] = pad->instance_id;
    // A name the user chose beats the device's own. Otherwise the store is told only when the
    // reported name differs from the one shown, so repeated syncs with the same pad leave it
    // alone.
    if (launcher_binds_psx_name_is_custom(m, guid)) {
      set_name(m, p, stored.c_str());
    } else if (!placeholder(pad->name) && std::strcmp(pad->name, m->pad_names[p]) != 0) {
      set_name(m, p, pad->name);
      tui_psx_pad_binds_remember(pads_path(m), guid, pad->name, -1);
    }
  }
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
  if (!profile_is(m, "psx")) return;
  // Covers all eight slots and fills only placeholder names, so it does not undo a name set by a
  // sync or rename.
  for (int p = 0; p < 8; ++p) {
    if (!pad_player(m, p) || !placeholder(m->pad_names[p])) continue;
    const std::string stored = psx_store_name(m, m->settings.pad_guid[p]);
    set_name(m, p, stored.empty() ? fallback(m->settings.pad_guid[p]).c_str() : stored.c_str());
  }
}

// Goes through all eight slots, not just the visible ones, and saves a store profile for each pad
// slot that has a guid, so name, custom flag and deadzone are in the store before launch.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
  if (!profile_is(m, "psx")) return;
  for (int p = 0; p < 8; ++p) {
    if (m->settings.input_source[p] != 2) continue;
    char* guid = m->settings.pad_guid[p];
    if (guid[0] == '\0' && pads != nullptr && count > 0) {
      int pick = -1;
      // Takes the first pad no lower slot uses. With two pads and three unassigned slots, the
      // third finds both used, pick stays -1, and it shares the first pad.
      for (int i = 0; i < count && pick < 0; ++i) {
        bool used = false;
        for (int q = 0; q < p; ++q)
          used = used || (m->settings.input_source[q] == 2 && std::strcmp(m->settings.pad_guid[q], pads[i].guid) == 0);
        if (!used) pick = i;
      }
      launcher_copy_text(guid, 40, pads[pick < 0 ? 0 : pick].guid);
    }
    if (guid[0] == '\0') continue;
    const int custom = launcher_binds_psx_name_is_custom(m, guid);
    std::string name;
    // A custom name comes from the store; otherwise a connected pad's reported name replaces the
    // one shown. The chosen name goes to the store only, not to the model.
    if (custom) {
      name = psx_store_name(m, guid);
      if (name.empty()) name = fallback(guid);
    } else {
      name = placeholder(m->pad_names[p]) ? fallback(guid) : m->pad_names[p];
      for (int i = 0; pads != nullptr && i < count; ++i)
        if (std::strcmp(pads[i].guid, guid) == 0 && !placeholder(pads[i].name)) {
          name = pads[i].name;
          m->pad_instances[p] = pads[i].instance_id;
        }
    }
    tui_psx_pad_binds_save_profile(pads_path(m), guid, name.c_str(), custom, std::clamp(m->settings.deadzone[p], 0, 100));
  }
}

}  // extern "C"

// Type 0 unbinds, 1 binds a button and 2 a trigger; other input changes nothing. For button 4,
// type 1 and index 9, "Lb" is written to list position 6 and the row shows "L1".
void snes_gamepad_set_binding(LauncherModel* m, int player, int button, int type, int index, int sign) {
  if (!snes_player(m, player) || button < 0 || button > 11) return;
  const char* entry = "";
  if (type == 1) {
    if (index < 0 || index > 14) return;
    entry = kSnesButtonNames[index];
  } else if (type == 2) {
    if (sign < 0 || (index != 4 && index != 5)) return;  // only the triggers, pulled
    entry = index == 4 ? "L2" : "R2";
  } else if (type != 0) {
    return;
  }
  Entries entries = read_live(player - 1);
  entries[kSnesUiToGamepadConfig[button]] = entry;
  write_live(player - 1, entries);
  launcher_copy_text(m->pad_labels[player - 1][button], 32, snes_gamepad_label(entry).c_str());
}

// Changes the file only; labels held in the model stay old until they are reloaded.
void snes_gamepad_reset_player(int player_index) {
  write_live(player_index, Entries(std::begin(kSnesDefaultOrder), std::end(kSnesDefaultOrder)));
}

// Fills twelve rows in page order, not file order, so the caller must provide room for twelve.
void snes_gamepad_read_controls(int player_index, char (*out)[48]) {
  const Entries entries = read_live(player_index);
  for (int i = 0; i < 12; ++i) launcher_copy_text(out[i], 48, entries[kSnesUiToGamepadConfig[i]].c_str());
}

void snes_gamepad_labels(int player_index, char (*labels)[32]) {
  const Entries entries = read_live(player_index);
  for (int i = 0; i < 12; ++i)
    launcher_copy_text(labels[i], 32, snes_gamepad_label(entries[kSnesUiToGamepadConfig[i]]).c_str());
}
