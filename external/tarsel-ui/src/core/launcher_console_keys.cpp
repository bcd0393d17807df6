/*
 * Keeps the key and controller bindings of five consoles in static tables, one set per console,
 * and mirrors them to text files. Getters and setters begin by calling their console's load
 * function, which puts defaults in the table, lays the file's entries over them and then does
 * nothing more while the resolved path stays the same. Setters and resets change the table first
 * and then write the file, either entry by entry or as a whole. The _init functions drop the
 * cached state and read the file again. Nothing here takes a lock, so calls for one console must
 * not overlap.
 */
#include "core/launcher_console_keys.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/launcher_ini.h"
#include "core/launcher_keybinds.h"
#include "core/launcher_text.h"
#include "debug/file_replace.h"

namespace {

// Null and empty paths both select the console's default file name. The load functions compare the
// name after this step, so either form matches a table already loaded from that default.
std::string path_or(const char* path, const char* fallback) {
  return (path == nullptr || path[0] == '\0') ? fallback : path;
}

// The file's lines; false when it does not exist or cannot be read (the
// latter printed once, naming the file).
bool read_file(const std::string& path, std::vector<std::string>* lines) {
  bool unreadable = false;
  if (launcher_read_lines(path, lines, &unreadable)) return true;
  if (unreadable) std::fprintf(stderr, "[launcher] could not read %s\n", path.c_str());
  return false;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) || ec;  // unknown counts as there: never overwritten blindly
}

// A failure is printed but not returned, so callers keep the changed table in memory even when the
// file could not be written.
void write_whole(const std::string& path, const std::string& text) {
  std::string error;
  if (!velantric::debug::write_file_replacing(path, text, &error))
    std::fprintf(stderr, "[launcher] could not write %s: %s\n", path.c_str(), error.c_str());
}

// The last line gets a newline too; an empty list gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// "key = value" split at the first "=", both trimmed; false without "=".
bool split_entry(const std::string& line, std::string* key, std::string* value) {
  // Only the first "=" splits, so "a = b = c" gives the key "a" and the value "b = c". Without
  // one, both outputs keep their old contents.
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = launcher_trim(line.substr(0, eq));
  *value = launcher_trim(line.substr(eq + 1));
  return true;
}

// Reads files made of "[<prefix>N]" sections (N = 1..count): calls
// `entry(player, key, value)` for each "key = value" line inside one; "#"
// and ";" lines and other sections are skipped.
void read_player_sections(const std::vector<std::string>& lines, size_t piece, const std::string& prefix,
                          int count, auto&& entry) {
  // -1 means that no matching section is open. It drops entries ahead of the first header and
  // those under headers that name no player.
  int player = -1;
  launcher_for_each_piece(lines, piece, [&](const std::string& part) {
    const std::string line = launcher_trim(part);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      const std::string name = launcher_header_name(line);
      player = -1;
      // Sections count from 1 and players from 0: with the prefix "input.p", a header named
      // "input.p3" selects player 2.
      for (int p = 0; p < count; ++p)
        if (name == prefix + std::to_string(p + 1)) player = p;
      return;
    }
    std::string key;
    std::string value;
    // A repeated key is reported each time it appears, so a callback that simply assigns lets the
    // last line win.
    if (player >= 0 && split_entry(line, &key, &value)) entry(player, key, value);
  });
}

// A leading decimal number, or `fallback` when the text does not start with one.
int leading_int(const std::string& text, int fallback) {
  // "+7" gives 7 and "12abc" gives 12, while "-", " 5" and an empty text give the fallback.
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  // The cast keeps bytes above 127 from reaching isdigit as negative values, for which its
  // behaviour is undefined.
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return fallback;
  long value = 0;
  // The cap is applied after each digit, so the next step can reach at most 100000000 * 10 + 9,
  // which fits even a 32-bit long. Longer numbers end at 100000000 instead of overflowing.
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
    value = std::min(value * 10 + (text[at] - '0'), 100000000L);
  return static_cast<int>(negative ? -value : value);
}

// ---- NES --------------------------------------------------------------------

constexpr const char* kNesButton[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Rows are players and columns follow kNesButton. The empty rows are filled with zeros, so players
// 3 and 4 start without keys.
constexpr int kNesDefaults[4][8] = {
    {82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}, {}, {}};
// The position in this list is the camera index used by kNesCameraDefaults, both camera tables and
// the exported camera functions, so entries can only be reordered in all of them together.
constexpr const char* kNesCamera[12] = {"look_up",  "look_down",      "look_left",     "look_right",
                                        "roll_left", "roll_right",    "zoom_in",       "zoom_out",
                                        "sprite_smaller", "sprite_larger", "reset", "toggle"};
constexpr int kNesCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

int s_nes_binds[4][8];
int s_nes_camera_binds[12];
// Marks the camera keys named by the loaded file, so that nes_load adds only the absent ones. A
// key counts as seen whatever its value, which keeps an existing line from being replaced by a
// default.
bool s_nes_camera_seen[12];
bool s_nes_zapper_mouse = true;
bool s_nes_zapper_crosshair = true;
bool s_nes_binds_init = false;
// The writers use this path rather than their caller's argument, so nes_load has to run before any
// of them.
std::string s_nes_path;

// Takes its values from the current tables, which is why nes_load sets the defaults before calling
// it. Only two of the four players are listed, but nes_read also accepts "player3" and "player4"
// sections.
std::string nes_default_file() {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n";
  static constexpr int kOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};  // a b select start up down left right
  for (int p = 0; p < 2; ++p) {
    out += "[player" + std::to_string(p + 1) + "]\n";
    for (const int b : kOrder)
      out += std::string(kNesButton[b]) + " = " + launcher_scancode_file_name(s_nes_binds[p][b]) + "\n";
    out += "\n";
  }
  out += "[zapper]\n# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
  out += std::string("mouse = ") + (s_nes_zapper_mouse ? "true" : "false") + "\n";
  out += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
  out += std::string("crosshair = ") + (s_nes_zapper_crosshair ? "true" : "false") + "\n\n";
  out += "[camera]\n# Optional 3D camera keys; on a gamepad, looking defaults to the right stick.\n";
  for (int i = 0; i < 12; ++i)
    out += std::string(kNesCamera[i]) + " = " + launcher_scancode_file_name(s_nes_camera_binds[i]) + "\n";
  out += "\n# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n";
  // This block is fixed text, not taken from any table here, and nes_read passes over the gamepad
  // sections as unknown ones.
  for (int p = 1; p <= 2; ++p)
    out += "[gamepad" + std::to_string(p) +
           "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\n"
           "left = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n";
  return out;
}

// Overlays the file on the tables: whatever the file does not mention keeps the value it had
// before the call.
void nes_read(const std::vector<std::string>& lines) {
  enum { kNone, kPlayer, kZapper, kCamera } section = kNone;
  int player = 0;
  launcher_for_each_piece(lines, 255, [&](const std::string& piece) {
    const std::string line = launcher_trim(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      const std::string name = launcher_header_name(line);
      // Closing the section first makes an unknown header end the previous one. Without it, a
      // gamepad line such as "a = a,b" could be taken as a key binding of a player section above
      // it.
      section = kNone;
      for (int p = 0; p < 4; ++p)
        if (name == "player" + std::to_string(p + 1)) section = kPlayer, player = p;
      if (name == "zapper") section = kZapper;
      if (name == "camera") section = kCamera;
      return;
    }
    std::string key;
    std::string value;
    if (section == kNone || !split_entry(line, &key, &value)) return;
    key = launcher_lower(key);
    if (section == kZapper) {
      const std::string v = launcher_lower(value);
      // Every other text, an empty value included, switches the option off.
      const bool on = v == "1" || v == "yes" || v == "true";
      if (key == "mouse") s_nes_zapper_mouse = on;
      if (key == "crosshair") s_nes_zapper_crosshair = on;
      return;
    }
    // The section test is part of each loop condition, so at most one of these two loops does any
    // work, and a key name unknown to that section changes nothing.
    for (int i = 0; section == kPlayer && i < 8; ++i)
      if (key == kNesButton[i]) s_nes_binds[player][i] = nes_kb_name_to_scancode(value.c_str());
    for (int i = 0; section == kCamera && i < 12; ++i)
      if (key == kNesCamera[i]) s_nes_camera_binds[i] = nes_kb_name_to_scancode(value.c_str()), s_nes_camera_seen[i] = true;
  });
}

// A missing file is created with the defaults. One that exists but cannot be read is left alone,
// and the defaults then serve from memory.
void nes_load(const char* path_text) {
  const std::string path = path_or(path_text, "keybinds.ini");
  // Edits made to the file by another program stay unseen until tui_nes_binds_init clears the flag
  // or a different path is loaded.
  if (s_nes_binds_init && path == s_nes_path) return;
  s_nes_binds_init = true;
  s_nes_path = path;
  // The defaults must go in before reading, since nes_read only touches what the file names.
  // Otherwise bindings from a previously loaded path would show through.
  std::memcpy(s_nes_binds, kNesDefaults, sizeof s_nes_binds);
  std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
  std::fill(std::begin(s_nes_camera_seen), std::end(s_nes_camera_seen), false);
  s_nes_zapper_mouse = s_nes_zapper_crosshair = true;
  std::vector<std::string> lines;
  if (!read_file(path, &lines)) {
    if (!file_exists(path)) write_whole(path, nes_default_file());
    return;
  }
  nes_read(lines);
  // Older files gain the camera keys.
  for (int i = 0; i < 12; ++i)
    if (!s_nes_camera_seen[i])
      launcher_ini_kv_write(path.c_str(), "camera", kNesCamera[i], launcher_scancode_file_name(s_nes_camera_binds[i]));
}

// Writes the player's eight buttons one entry at a time; player 0 goes to section "player1".
void nes_write_player(int player) {
  const std::string section = "player" + std::to_string(player + 1);
  for (int b = 0; b < 8; ++b)
    launcher_ini_kv_write(s_nes_path.c_str(), section.c_str(), kNesButton[b],
                          launcher_scancode_file_name(s_nes_binds[player][b]));
}

// ---- N64 --------------------------------------------------------------------

struct N64Slot {
  // An index into kN64Kinds; 0 means unbound.
  int kind;
  // The scancode for kind 1, a button or axis number for the other bound kinds, and -1 beside kind
  // 0.
  int value;
};

constexpr const char* kN64InputKey[18] = {"A",         "B",         "Z",         "START",      "DPAD_UP",
                                          "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT", "L",         "R",
                                          "C_UP",      "C_DOWN",    "C_LEFT",    "C_RIGHT",    "STICK_UP",
                                          "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
// Indexed by device, input and slot, with the keyboard as device 0 and the pad as device 1. Inputs
// follow kN64InputKey: the third keyboard entry is Z, which starts with two keys, 225 in slot 0
// and 44 in slot 1.
constexpr N64Slot kN64Defaults[2][18][2] = {
    {{{1, 27}, {0, -1}}, {{1, 29}, {0, -1}}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}},
     {{1, 82}, {0, -1}}, {{1, 81}, {0, -1}}, {{1, 80}, {0, -1}}, {{1, 79}, {0, -1}},
     {{1, 20}, {0, -1}}, {{1, 8}, {0, -1}},  {{1, 12}, {0, -1}}, {{1, 14}, {0, -1}},
     {{1, 13}, {0, -1}}, {{1, 15}, {0, -1}}, {{1, 26}, {0, -1}}, {{1, 22}, {0, -1}},
     {{1, 4}, {0, -1}},  {{1, 7}, {0, -1}}},
    {{{2, 0}, {0, -1}},  {{2, 1}, {0, -1}},  {{3, 4}, {3, 5}},   {{2, 6}, {0, -1}},
     {{2, 11}, {0, -1}}, {{2, 12}, {0, -1}}, {{2, 13}, {0, -1}}, {{2, 14}, {0, -1}},
     {{2, 9}, {0, -1}},  {{2, 10}, {0, -1}}, {{4, 3}, {0, -1}},  {{3, 3}, {0, -1}},
     {{4, 2}, {0, -1}},  {{3, 2}, {0, -1}},  {{4, 1}, {0, -1}},  {{3, 1}, {0, -1}},
     {{4, 0}, {0, -1}},  {{3, 0}, {0, -1}}},
};
// The position is the kind number that kN64Defaults and tui_n64_binds_label rely on, while the
// text is what stands in the file. Changing either side alone breaks the match.
constexpr const char* kN64Kinds[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

N64Slot s_n64[2][18][2];
bool s_n64_init = false;
std::string s_n64_path;

// Turns "pad.Z.0=axis+:4" into device 1, input 2, slot 0 and the binding {3, 4}. A line with an
// unknown device, input, slot or kind, or without a usable number, returns early and leaves the
// binding as it was.
void n64_parse(const std::string& line) {
  std::string key;
  std::string value;
  if (!split_entry(line, &key, &value)) return;
  const size_t dot1 = key.find('.');
  const size_t dot2 = key.rfind('.');
  // Finding the same dot from both ends means there is only one, so the key lacks a part.
  if (dot1 == std::string::npos || dot2 == dot1) return;
  const std::string dev = key.substr(0, dot1);
  const std::string input = key.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string slot_text = key.substr(dot2 + 1);
  const int device = dev == "kb" ? 0 : (dev == "pad" ? 1 : -1);
  const int slot = slot_text == "0" ? 0 : (slot_text == "1" ? 1 : -1);
  int in = -1;
  for (int i = 0; i < 18; ++i)
    if (input == kN64InputKey[i]) in = i;
  if (device < 0 || slot < 0 || in < 0) return;
  N64Slot parsed{0, -1};
  if (value != "none") {
    const size_t colon = value.find(':');
    if (colon == std::string::npos) return;
    const std::string kind = value.substr(0, colon);
    const int number = leading_int(value.substr(colon + 1), -1);
    // The search starts at 1 because a plain "none" was handled above. A text such as "none:3"
    // therefore matches nothing, stays at kind 0 and is rejected below.
    for (int k = 1; k < 8; ++k)
      if (kind == kN64Kinds[k]) parsed = {k, number};
    if (parsed.kind == 0 || number < 0) return;
  }
  s_n64[device][in][slot] = parsed;
  // Because of this clearing, a slot 1 line has to come after its slot 0 line, which is the order
  // n64_save writes. With only "kb.Z.0=key:30" in the file, Z ends with key 30 and loses its
  // default second key 44.
  if (slot == 0) s_n64[device][in][1] = {0, -1};  // a file naming only slot 0 has no second binding
}

// A missing file is not created here: the defaults stay in memory until a setter or a reset saves
// them.
void n64_load(const char* path_text) {
  const std::string path = path_or(path_text, "input.cfg");
  if (s_n64_init && path == s_n64_path) return;
  s_n64_init = true;
  s_n64_path = path;
  std::memcpy(s_n64, kN64Defaults, sizeof s_n64);
  std::vector<std::string> lines;
  if (!read_file(path, &lines)) return;
  launcher_for_each_piece(lines, 255, [](const std::string& line) {
    if (!line.empty() && line[0] != '#') n64_parse(line);
  });
}

// Replaces the whole file from the table, so comments or other lines added by hand do not survive.
// The path comes from n64_load, which must have run.
void n64_save() {
  std::string out =
      "# Vask input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < 18; ++i)
      for (int s = 0; s < 2; ++s) {
        const N64Slot slot = s_n64[d][i][s];
        if (slot.kind == 0) continue;
        // The range check keeps the kind a valid index into kN64Kinds, since tui_n64_binds_set
        // stores whatever kind it is given. A kind outside the list is written as "none".
        const std::string field = (slot.kind >= 1 && slot.kind <= 7)
                                      ? std::string(kN64Kinds[slot.kind]) + ":" + std::to_string(slot.value)
                                      : "none";
        out += std::string(d == 0 ? "kb" : "pad") + "." + kN64InputKey[i] + "." + std::to_string(s) + "=" + field + "\n";
      }
  write_whole(s_n64_path, out);
}

// ---- PlayStation ------------------------------------------------------------

constexpr const char* kPsxKbKeyName[24] = {"up", "down", "left", "right", "triangle", "circle", "cross",
                                           "square", "l1", "l2", "r1", "r2", "l3", "r3", "start", "select",
                                           "ls_up", "ls_down", "ls_left", "ls_right",
                                           "rs_up", "rs_down", "rs_left", "rs_right"};
// Follows the order of kPsxKbKeyName. The ls_ entries repeat the four codes of up, down, left and
// right, so the same keys serve both groups, and the rs_ entries start unbound at 0.
constexpr int kPsxDefaults[24] = {82, 81, 80, 79, 4, 22, 27, 29, 20, 8, 26, 21,
                                  23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

int s_psx_binds[5][24];
// The second key of each input; 0 means there is none and leaves the comma out of the file.
int s_psx_binds_alt[5][24];
bool s_psx_binds_init = false;
std::string s_psx_path;

// Mouse buttons use the codes 513 to 517, above SDL's scancodes. psx_kb_name_to_scancode reverses
// the names, so 514 is written as "Mouse2" and read back as 514.
const char* psx_key_name(int code) {
  static constexpr const char* kMouse[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (code >= 513 && code <= 517) return kMouse[code - 513];
  return launcher_scancode_file_name(code);
}

// All five players get the same first keys, and every second key is cleared.
void psx_defaults() {
  for (auto& player : s_psx_binds) std::copy(std::begin(kPsxDefaults), std::end(kPsxDefaults), player);
  std::memset(s_psx_binds_alt, 0, sizeof s_psx_binds_alt);
}

// Regenerates the whole file at s_psx_path, so text added by hand is lost. Both tables must be
// filled before the call.
void psx_write() {
  std::string out =
      "# PlayStation keyboard-to-controller bindings, written by the launcher.\n"
      "# The game's runtime reads this file too and regenerates it when needed.\n"
      "# Edit it while the game is not running, or rebind live on the\n"
      "# launcher's Controls page. Values are SDL key names, or \"None\" to\n"
      "# leave an input unbound; a second key may follow after a comma.\n\n";
  char line[160];
  for (int p = 0; p < 5; ++p) {
    out += "[player" + std::to_string(p + 1) + "]\n";
    for (int i = 0; i < 24; ++i) {
      if (s_psx_binds_alt[p][i] != 0) {
        std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kPsxKbKeyName[i], psx_key_name(s_psx_binds[p][i]),
                      psx_key_name(s_psx_binds_alt[p][i]));
      } else {
        std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxKbKeyName[i], psx_key_name(s_psx_binds[p][i]));
      }
      out += line;
    }
    out += "\n";
  }
  write_whole(s_psx_path, out);
}

void psx_load(const char* path_text) {
  const std::string path = path_or(path_text, "keybinds.ini");
  if (s_psx_binds_init && path == s_psx_path) return;
  s_psx_binds_init = true;
  s_psx_path = path;
  psx_defaults();
  std::vector<std::string> lines;
  if (!read_file(path, &lines)) {
    if (!file_exists(path)) psx_write();
    return;
  }
  // Set once the file names an input that marks the current layout; it decides below whether the
  // parsed bindings are kept.
  bool modern = false;
  read_player_sections(lines, 255, "player", 5, [&](int player, std::string key, const std::string& value) {
    key = launcher_lower(key);
    for (int i = 0; i < 24; ++i) {
      if (key != kPsxKbKeyName[i]) continue;
      const size_t comma = value.find(',');
      // Without a comma the position is npos, and substr then takes the whole value as the first
      // key.
      s_psx_binds[player][i] = psx_kb_name_to_scancode(launcher_trim(value.substr(0, comma)).c_str());
      s_psx_binds_alt[player][i] =
          comma == std::string::npos ? 0 : psx_kb_name_to_scancode(launcher_trim(value.substr(comma + 1)).c_str());
      // These positions are triangle, circle, cross, square, l1, r1 and the stick directions. A
      // single one of them in any player section is enough, whatever it is bound to. The other
      // names, such as up, l2 or start, do not count as evidence.
      if ((i >= 4 && i <= 8) || i == 10 || i >= 16) modern = true;
    }
  });
  if (!modern) {  // an older layout: replaced by the defaults
    // The old file's entries are already in the tables at this point, so they have to be reset
    // before writing or they would be mixed into the new file.
    psx_defaults();
    psx_write();
    return;
  }
  // A player whose first keys are all unbound gets the default ones back. This happens in memory
  // only: the file is not rewritten here, and any second keys stay as read.
  for (int p = 0; p < 5; ++p)
    if (std::all_of(std::begin(s_psx_binds[p]), std::end(s_psx_binds[p]), [](int k) { return k == 0; }))
      std::copy(std::begin(kPsxDefaults), std::end(kPsxDefaults), s_psx_binds[p]);
}

// ---- Genesis ----------------------------------------------------------------

struct GenPad {
  // 1 is a button, 2 is an axis and 0 is unbound.
  int kind;
  int index;
  // -1 or 1, the side of an axis; buttons and unbound entries carry 1.
  int direction;
};

constexpr const char* kGenKeyName[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
constexpr int kGenDefaultKeys[2][12] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                        {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
constexpr GenPad kGenDefaultPad[12] = {{1, 11, 1}, {1, 12, 1}, {1, 13, 1}, {1, 14, 1}, {1, 1, 1}, {1, 0, 1},
                                       {1, 2, 1},  {1, 6, 1},  {1, 3, 1},  {1, 9, 1},  {1, 10, 1}, {1, 4, 1}};

int s_key[4][12];
GenPad s_pad[4][12];
bool s_init = false;
std::string s_gen_path;

// Keyboard defaults exist for the first two players only, so the others get 0 for each key, while
// the pad defaults are the same for everyone.
void gen_reset_player(int p) {
  for (int b = 0; b < 12; ++b) {
    s_key[p][b] = p < 2 ? kGenDefaultKeys[p][b] : 0;
    s_pad[p][b] = kGenDefaultPad[b];
  }
}

// "button:11" gives {1, 11, 1}. For "axis:3:-" the number after "axis:" is 3 and the character
// after the last colon is "-", which gives {2, 3, -1}. Text with neither prefix, "none" among it,
// gives the unbound {0, 0, 1}.
GenPad gen_parse_pad(const std::string& value) {
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  if (value.rfind("button:", 0) == 0) return {1, leading_int(value.substr(7), 0), 1};
  if (value.rfind("axis:", 0) == 0) {
    const size_t last = value.rfind(':');
    const bool negative = last + 1 < value.size() && value[last + 1] == '-';
    return {2, leading_int(value.substr(5), 0), negative ? -1 : 1};
  }
  return {0, 0, 1};
}

// Like n64_load, this does not create a missing file; the defaults stay in memory until something
// is written.
void gen_load(const char* path_text) {
  const std::string path = path_or(path_text, "settings.ini");
  if (s_init && path == s_gen_path) return;
  s_init = true;
  s_gen_path = path;
  for (int p = 0; p < 4; ++p) gen_reset_player(p);
  std::vector<std::string> lines;
  if (!read_file(path, &lines)) return;
  read_player_sections(lines, 511, "input.p", 4, [](int player, const std::string& key, const std::string& value) {
    // Entries look like "key.Up" or "pad.Mode". The button part must match kGenKeyName in case as
    // well, and an unknown name is ignored. A key value that does not start with a number becomes
    // 0.
    if (key.rfind("key.", 0) == 0) {
      const int b = gen_button_by_name(key.substr(4).c_str());
      if (b >= 0) s_key[player][b] = leading_int(value, 0);
    } else if (key.rfind("pad.", 0) == 0) {
      const int b = gen_button_by_name(key.substr(4).c_str());
      if (b >= 0) s_pad[player][b] = gen_parse_pad(value);
    }
  });
}

// Writes all twelve keys and all twelve pad bindings of the player, even when only one of them
// changed.
void gen_write_player(int p) {
  const std::string section = "input.p" + std::to_string(p + 1);
  for (int b = 0; b < 12; ++b)
    launcher_ini_kv_write(s_gen_path.c_str(), section.c_str(), ("key." + std::string(kGenKeyName[b])).c_str(),
                          std::to_string(s_key[p][b]).c_str());
  for (int b = 0; b < 12; ++b) {
    const GenPad pad = s_pad[p][b];
    std::string value = "none";
    if (pad.kind == 1) value = "button:" + std::to_string(pad.index);
    if (pad.kind == 2) value = "axis:" + std::to_string(pad.index) + ":" + (pad.direction < 0 ? "-" : "+");
    launcher_ini_kv_write(s_gen_path.c_str(), section.c_str(), ("pad." + std::string(kGenKeyName[b])).c_str(),
                          value.c_str());
  }
}

// ---- Game Boy ---------------------------------------------------------------

constexpr const char* kGbActionName[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Each action has two key slots, and 0 marks a free one.
constexpr int kGbDefaults[8][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

int s_gb_binds[8][2];
bool s_gb_binds_init = false;
std::string s_gb_path;

// Builds the entry name shared by reading and writing: button 0 with slot 1 gives "keyboard.up.1".
std::string gb_key(int button, int slot) {
  return std::string("keyboard.") + kGbActionName[button] + "." + std::to_string(slot);
}

// Keeps each key in one slot: the first holder that changed it from its
// default, else the first holder.
void gb_dedupe() {
  for (int b = 0; b < 8; ++b)
    for (int s = 0; s < 2; ++s) {
      const int key = s_gb_binds[b][s];
      // 0 is no key, so it may stand in any number of slots.
      if (key == 0) continue;
      int keeper = -1;
      int first = -1;
      // Positions 0 to 15 stand for button i / 2 and slot i % 2. Suppose the file binds "a" slot 0
      // to 82, the default of "up" slot 0. Both positions 0 and 8 now hold 82, but only position 8
      // differs from its own default, so it becomes the keeper and "up" slot 0 is cleared.
      for (int i = 0; i < 16; ++i) {
        if (s_gb_binds[i / 2][i % 2] != key) continue;
        if (first < 0) first = i;
        if (keeper < 0 && kGbDefaults[i / 2][i % 2] != key) keeper = i;
      }
      if (keeper < 0) keeper = first;
      for (int i = 0; i < 16; ++i)
        if (i != keeper && s_gb_binds[i / 2][i % 2] == key) s_gb_binds[i / 2][i % 2] = 0;
    }
}

void gb_load(const char* path_text) {
  const std::string path = path_or(path_text, "runtime_prefs.ini");
  if (s_gb_binds_init && path == s_gb_path) return;
  s_gb_binds_init = true;
  s_gb_path = path;
  std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
  std::vector<std::string> lines;
  if (!read_file(path, &lines)) return;
  launcher_for_each_piece(lines, 255, [](const std::string& piece) {
    const std::string line = launcher_trim(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    std::string key;
    std::string value;
    if (!split_entry(line, &key, &value)) return;
    for (int i = 0; i < 16; ++i) {
      if (key != gb_key(i / 2, i % 2)) continue;
      // Only "none" or "key:" with a number that is not negative changes a slot; any other value
      // leaves the default in place.
      if (value == "none") s_gb_binds[i / 2][i % 2] = 0;
      if (value.rfind("key:", 0) == 0) {
        const int code = leading_int(value.substr(4), -1);
        if (code >= 0) s_gb_binds[i / 2][i % 2] = code;
      }
    }
  });
  // Needed because the file is laid over the defaults: an entry that reuses another action's
  // default key would otherwise leave that key in two slots.
  gb_dedupe();
}

// Updates the sixteen keyboard entries inside the existing text, so that unrelated lines of the
// file are kept. If the file does not exist yet, the entries are simply appended to an empty list.
void gb_write_prefs() {
  std::vector<std::string> lines;
  read_file(s_gb_path, &lines);
  for (int i = 0; i < 16; ++i) {
    const std::string key = gb_key(i / 2, i % 2);
    const int code = s_gb_binds[i / 2][i % 2];
    const std::string entry = key + (code != 0 ? "=key:" + std::to_string(code) : "=none");
    bool replaced = false;
    for (std::string& line : lines) {
      size_t at = 0;
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      if (line.compare(at, key.size(), key) != 0) continue;
      size_t after = at + key.size();
      while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
      // Requiring "=" right after the name, apart from blanks, keeps a longer name that merely
      // begins with this key from being overwritten.
      if (after < line.size() && line[after] == '=') {
        line = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) lines.push_back(entry);
  }
  write_whole(s_gb_path, join_lines(lines));
}

// Ignores a button outside 0 to 7 and a key outside 0 to 511. Key 0 frees the slot, and any slot
// number other than 1 means slot 0.
void gb_store(int button, int slot, int key) {
  if (button < 0 || button > 7 || key < 0 || key > 511) return;
  // Takes the key away from every slot before storing it, so a key never serves two actions:
  // giving 81 to "up" frees the "down" slot that holds it by default. Doing this after the store
  // would erase the new binding as well.
  if (key != 0)
    for (auto& pair : s_gb_binds)
      for (int& k : pair)
        if (k == key) k = 0;
  s_gb_binds[button][slot == 1 ? 1 : 0] = key;
}

bool in_range(int value, int count) { return value >= 0 && value < count; }

}  // namespace

// Clears only the loaded flags; the old table contents stay until the next call for each console
// replaces them with defaults and file entries.
void tui_console_keys_forget_for_tests() {
  s_nes_binds_init = s_n64_init = s_psx_binds_init = s_init = s_gb_binds_init = false;
}

extern "C" {

// ---- NES ----

void tui_nes_binds_init(const char* path) {
  // Without clearing the flag, nes_load would return early for the same path and not see changes
  // made to the file. The other _init functions work the same way.
  s_nes_binds_init = false;
  nes_load(path);
}

// Out-of-range indexes give 0, the same value as an unbound button.
int tui_nes_binds_get(const char* path, int player, int button) {
  nes_load(path);
  return (in_range(player, 4) && in_range(button, 8)) ? s_nes_binds[player][button] : 0;
}

// Writes just the changed entry. The same key may be bound to several buttons, as no other binding
// is checked.
void tui_nes_binds_set(const char* path, int player, int button, int scancode) {
  nes_load(path);
  if (!in_range(player, 4) || !in_range(button, 8)) return;
  s_nes_binds[player][button] = scancode;
  launcher_ini_kv_write(s_nes_path.c_str(), ("player" + std::to_string(player + 1)).c_str(), kNesButton[button],
                        launcher_scancode_file_name(scancode));
}

// For players 3 and 4 the default row is all zeros, so a reset unbinds them.
void tui_nes_binds_reset(const char* path, int player) {
  nes_load(path);
  if (!in_range(player, 4)) return;
  std::copy(std::begin(kNesDefaults[player]), std::end(kNesDefaults[player]), s_nes_binds[player]);
  nes_write_player(player);
}

// Either output pointer may be null when the caller wants only one of the flags.
void tui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
  nes_load(path);
  if (mouse != nullptr) *mouse = s_nes_zapper_mouse ? 1 : 0;
  if (crosshair != nullptr) *crosshair = s_nes_zapper_crosshair ? 1 : 0;
}

// Sets and writes both flags together, so a caller changing one has to pass the current value of
// the other.
void tui_nes_zapper_set(const char* path, int mouse, int crosshair) {
  nes_load(path);
  s_nes_zapper_mouse = mouse != 0;
  s_nes_zapper_crosshair = crosshair != 0;
  launcher_ini_kv_write(s_nes_path.c_str(), "zapper", "mouse", s_nes_zapper_mouse ? "true" : "false");
  launcher_ini_kv_write(s_nes_path.c_str(), "zapper", "crosshair", s_nes_zapper_crosshair ? "true" : "false");
}

int tui_nes_camera_bind_get(const char* path, int index) {
  nes_load(path);
  return in_range(index, 12) ? s_nes_camera_binds[index] : 0;
}

void tui_nes_camera_bind_set(const char* path, int index, int scancode) {
  nes_load(path);
  if (!in_range(index, 12)) return;
  s_nes_camera_binds[index] = scancode;
  launcher_ini_kv_write(s_nes_path.c_str(), "camera", kNesCamera[index], launcher_scancode_file_name(scancode));
}

// Goes through the setter, so each of the twelve keys is stored and written on its own.
void tui_nes_camera_bind_reset(const char* path) {
  nes_load(path);
  for (int i = 0; i < 12; ++i) tui_nes_camera_bind_set(path, i, kNesCameraDefaults[i]);
}

int nes_kb_name_to_scancode(const char* name) { return launcher_key_name_to_scancode(name); }

// ---- N64 ----

void tui_n64_binds_init(const char* path) {
  s_n64_init = false;
  n64_load(path);
}

// For an index out of range it reports kind 0 and value -1, exactly like an unbound slot. Null
// output pointers are skipped.
void tui_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* value) {
  n64_load(path);
  const bool ok = in_range(device, 2) && in_range(input, 18) && in_range(slot, 2);
  if (kind != nullptr) *kind = ok ? s_n64[device][input][slot].kind : 0;
  if (value != nullptr) *value = ok ? s_n64[device][input][slot].value : -1;
}

// The indexes are checked, but kind and value are stored as given. The whole file is rewritten on
// each call.
void tui_n64_binds_set(const char* path, int device, int input, int slot, int kind, int value) {
  n64_load(path);
  if (!in_range(device, 2) || !in_range(input, 18) || !in_range(slot, 2)) return;
  s_n64[device][input][slot] = {kind, value};
  n64_save();
}

// Restores both slots of every input for the one device and leaves the other device's bindings
// alone.
void tui_n64_binds_reset_device(const char* path, int device) {
  n64_load(path);
  if (!in_range(device, 2)) return;
  std::memcpy(s_n64[device], kN64Defaults[device], sizeof s_n64[device]);
  n64_save();
}

// The text is built in a local string and copied into the caller's buffer, so the returned pointer
// lives only as long as that buffer.
const char* tui_n64_binds_label(int kind, int value, char* out, size_t size) {
  static constexpr const char* kButtons[15] = {"A", "B", "X", "Y", "Back", "Guide", "Start", "L3", "R3", "LB",
                                               "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static constexpr const char* kPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static constexpr const char* kMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  // This text remains for kind 0 and for any kind outside 1 to 7.
  std::string text = "\xE2\x80\x94";
  if (kind == 1) {
    // Checking the range first keeps invalid numbers out of SDL's lookup. A code without a name,
    // or out of range, is shown by number, for example "Key 600".
    const char* name = (value > 0 && value < SDL_NUM_SCANCODES) ? SDL_GetScancodeName(static_cast<SDL_Scancode>(value)) : "";
    text = (name != nullptr && name[0] != '\0') ? name : "Key " + std::to_string(value);
  } else if (kind == 2) {
    text = in_range(value, 15) ? kButtons[value] : "Button";
  } else if (kind == 3) {
    text = in_range(value, 6) ? kPlus[value] : "Axis+";
  } else if (kind == 4) {
    text = in_range(value, 6) ? kMinus[value] : "Axis-";
  } else if (kind == 5) {
    text = "Btn " + std::to_string(value);
  } else if (kind == 6) {
    text = "Axis " + std::to_string(value) + "+";
  } else if (kind == 7) {
    text = "Axis " + std::to_string(value) + "-";
  }
  // With no room to write, the caller gets a constant empty string instead of its buffer.
  if (out == nullptr || size == 0) return "";
  launcher_copy_text(out, size, text.c_str());
  return out;
}

// ---- PlayStation ----

void tui_psx_binds_init(const char* path) {
  s_psx_binds_init = false;
  psx_load(path);
}

int tui_psx_binds_get(const char* path, int player, int input) { return tui_psx_binds_get_slot(path, player, input, 0); }

void tui_psx_binds_set(const char* path, int player, int input, int key) {
  tui_psx_binds_set_slot(path, player, input, 0, key);
}

// Slot 1 reads the second key and any other slot number the first. Indexes out of range give 0.
int tui_psx_binds_get_slot(const char* path, int player, int input, int slot) {
  psx_load(path);
  if (!in_range(player, 5) || !in_range(input, 24)) return 0;
  return slot == 1 ? s_psx_binds_alt[player][input] : s_psx_binds[player][input];
}

void tui_psx_binds_set_slot(const char* path, int player, int input, int slot, int key) {
  psx_load(path);
  if (!in_range(player, 5) || !in_range(input, 24)) return;
  int& mine = slot == 1 ? s_psx_binds_alt[player][input] : s_psx_binds[player][input];
  int& other = slot == 1 ? s_psx_binds[player][input] : s_psx_binds_alt[player][input];
  // A key already in the input's other slot moves to this one instead of standing in both. Other
  // inputs are not searched, so one key can still serve several of them.
  if (key != 0 && other == key) other = 0;
  mine = key;
  psx_write();
}

// Writes the file even when nothing changed, which also brings its text into the layout psx_write
// produces.
void tui_psx_binds_save(const char* path) {
  psx_load(path);
  psx_write();
}

// Restores the first keys and drops every second key of the player, since the defaults have none.
void tui_psx_binds_reset(const char* path, int player) {
  psx_load(path);
  if (!in_range(player, 5)) return;
  std::copy(std::begin(kPsxDefaults), std::end(kPsxDefaults), s_psx_binds[player]);
  std::fill(std::begin(s_psx_binds_alt[player]), std::end(s_psx_binds_alt[player]), 0);
  psx_write();
}

// The names in this list are tried first and without regard to case; everything else goes to the
// general lookup. "lmb", "mmb" and "rmb" are accepted as other names for codes 513 to 515, but
// psx_key_name saves them as "Mouse1" to "Mouse3".
int psx_kb_name_to_scancode(const char* name) {
  struct Extra {
    const char* name;
    int code;
  };
  static constexpr Extra kExtra[] = {{"lalt", 226},   {"ralt", 230},   {"none", 0},     {"mouse1", 513},
                                     {"mouse2", 514}, {"mouse3", 515}, {"mouse4", 516}, {"mouse5", 517},
                                     {"lmb", 513},    {"mmb", 514},    {"rmb", 515}};
  const std::string lowered = launcher_lower(name != nullptr ? name : "");
  for (const Extra& extra : kExtra)
    if (lowered == extra.name) return extra.code;
  return launcher_key_name_to_scancode(name);
}

// ---- Genesis ----

void tui_genesis_binds_init(const char* path) {
  s_init = false;
  gen_load(path);
}

int tui_genesis_binds_get_key(const char* path, int player, int button) {
  gen_load(path);
  return (in_range(player, 4) && in_range(button, 12)) ? s_key[player][button] : 0;
}

// Returns the direction as well as storing it. For indexes out of range the result is the unbound
// {0, 0, 1}, so the return value is then 1.
int tui_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* index, int* direction) {
  gen_load(path);
  const GenPad pad = (in_range(player, 4) && in_range(button, 12)) ? s_pad[player][button] : GenPad{0, 0, 1};
  if (kind != nullptr) *kind = pad.kind;
  if (index != nullptr) *index = pad.index;
  if (direction != nullptr) *direction = pad.direction;
  return pad.direction;
}

void tui_genesis_binds_set_key(const char* path, int player, int button, int scancode) {
  gen_load(path);
  if (!in_range(player, 4) || !in_range(button, 12)) return;
  s_key[player][button] = scancode;
  gen_write_player(player);
}

// The direction is reduced to -1 or 1, and -1 is kept for axes only, so a button passed with a
// negative direction is stored with 1.
void tui_genesis_binds_set_pad(const char* path, int player, int button, int kind, int index, int direction) {
  gen_load(path);
  if (!in_range(player, 4) || !in_range(button, 12)) return;
  s_pad[player][button] = {kind, index, kind == 2 && direction < 0 ? -1 : 1};
  gen_write_player(player);
}

void tui_genesis_binds_reset(const char* path, int player) {
  gen_load(path);
  if (!in_range(player, 4)) return;
  gen_reset_player(player);
  gen_write_player(player);
}

// The comparison is exact in case, so "Start" gives 7 and "start" gives -1. A null name skips the
// loop and gives -1 too.
int gen_button_by_name(const char* name) {
  for (int b = 0; name != nullptr && b < 12; ++b)
    if (std::strcmp(name, kGenKeyName[b]) == 0) return b;
  return -1;
}

// ---- Game Boy ----

void tui_gb_binds_init(const char* path) {
  s_gb_binds_init = false;
  gb_load(path);
}

int tui_gb_binds_get(const char* path, int button) { return tui_gb_binds_get_slot(path, button, 0); }

int tui_gb_binds_get_slot(const char* path, int button, int slot) {
  gb_load(path);
  return in_range(button, 8) ? s_gb_binds[button][slot == 1 ? 1 : 0] : 0;
}

void tui_gb_binds_set(const char* path, int button, int key) { tui_gb_binds_set_slot(path, button, 0, key); }

// gb_store may also clear the key from another action, so the whole set is written afterwards, not
// just this slot.
void tui_gb_binds_set_slot(const char* path, int button, int slot, int key) {
  gb_load(path);
  gb_store(button, slot, key);
  // Without a path the change stays in memory, even though gb_load reads the default file name in
  // that case.
  if (path != nullptr && path[0] != '\0') gb_write_prefs();
}

// Restores both slots of all eight actions, and like the setter it writes the file only when a
// path was given.
void tui_gb_binds_reset(const char* path) {
  gb_load(path);
  std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
  if (path != nullptr && path[0] != '\0') gb_write_prefs();
}

}  // extern "C"
