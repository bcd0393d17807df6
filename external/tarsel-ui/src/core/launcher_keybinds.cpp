/*
 * Holds two players' key bindings in one table of scancodes and mirrors it in a text file. Init
 * settles the path, then parses the file over the current rows or, when there is none, writes the
 * rows out. Getting, setting, resetting and reading held keys work on memory alone; changes reach
 * the file only through a save, which rebuilds it completely. Both directions convert between
 * names and scancodes with the same pair of functions, so what is written can be read back.
 */
#include "core/launcher_keybinds.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/launcher_ini.h"
#include "core/launcher_text.h"
#include "debug/file_replace.h"

namespace {

struct Row {
  const char* key;
  int slot;
};

// `slot` must equal the position in this table: the file code goes through `slot`, while the
// button functions use one row number for both the name here and the column in `s_binds`.
constexpr Row s_buttons[16] = {
    {"a", 0},      {"b", 1},       {"x", 2},     {"y", 3},      {"l", 4},       {"r", 5},
    {"start", 6},  {"select", 7},  {"up", 8},    {"down", 9},   {"left", 10},   {"right", 11},
    {"l2", 12},    {"r2", 13},     {"l3", 14},   {"r3", 15},
};

// SDL scancodes in row order, for example 4 for A, 40 for Return and 82 for Up; 0 leaves l3 and r3
// unbound.
constexpr int32_t s_default_binds[16] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// Starts equal to the defaults, so a key missing from the file keeps its default on the first
// load.
int32_t s_binds[2][16] = {
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
    {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0},
};

std::string s_ini_path;

constexpr const char* kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

int player_row(int player) { return player == 2 ? 1 : 0; }

// Names players type that SDL does not know under that spelling.
int extra_key_name(const std::string& value) {
  struct Extra {
    const char* name;
    int code;
  };
  static constexpr Extra kExtra[] = {
      {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44}, {"lshift", 225},
      {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},   {"backslash", 49},
      {"esc", 41},    {"escape", 41}, {"backspace", 42},
  };
  // The table is in lower case, hence the folding. Cutting at 31 characters cannot create a false
  // match, as the longest name has 9.
  const std::string key = launcher_lower(value.substr(0, 31));
  for (const Extra& extra : kExtra)
    if (key == extra.name) return extra.code;
  return 0;
}

int value_code(const std::string& value) { return launcher_key_name_to_scancode(value.c_str()); }

const char* code_name(int code) { return launcher_scancode_file_name(code); }

// The file's lines as the reader sees them: at most 255 characters a piece.
std::vector<std::string> pieces(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    // An empty line yields no piece in the loop below, so it is added here. A line of 600
    // characters becomes pieces of 255, 255 and 90, each then parsed as a line of its own.
    if (line.empty()) out.push_back(line);
    for (size_t at = 0; at < line.size(); at += 255) out.push_back(line.substr(at, 255));
  }
  return out;
}

void read_lines_into_rows(const std::vector<std::string>& lines) {
  // -1 means outside both player sections; entries there are skipped, as are those under an
  // unknown header.
  int player = -1;
  for (const std::string& piece : pieces(lines)) {
    const std::string line = launcher_trim(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[player1]" `close` is 8, so 7 characters from index 1 are taken. Section names must
      // match in exact case, unlike the keys below.
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      player = name == "player1" ? 0 : (name == "player2" ? 1 : -1);
      continue;
    }
    const size_t eq = line.find('=');
    if (player < 0 || eq == std::string::npos) continue;
    const std::string key = launcher_lower(launcher_trim(line.substr(0, eq)));
    // The value is all that follows the first "=", so "a = =" binds the equals key. An unknown
    // name stores 0 and unbinds the row; when a key is repeated, the last one wins.
    for (const Row& row : s_buttons)
      if (key == row.key) s_binds[player][row.slot] = value_code(launcher_trim(line.substr(eq + 1)));
  }
}

std::string layout() {
  std::string out = kHeader;
  char line[128];
  for (int player = 0; player < 2; ++player) {
    std::snprintf(line, sizeof line, "[%s]\n", player == 0 ? "player1" : "player2");
    out += line;
    for (const Row& row : s_buttons) {
      // Keys are padded to 7 characters so that the equals signs line up.
      std::snprintf(line, sizeof line, "%-7s = %s\n", row.key, code_name(s_binds[player][row.slot]));
      out += line;
    }
    out += '\n';
  }
  return out;
}

bool write_store() {
  std::string error;
  if (!velantric::debug::write_file_replacing(s_ini_path, layout(), &error)) {
    std::fprintf(stderr, "[Keybinds] could not write %s: %s\n", s_ini_path.c_str(), error.c_str());
    return false;
  }
  std::fprintf(stderr, "[Keybinds] Wrote %s\n", s_ini_path.c_str());
  return true;
}

}  // namespace

const char* tarselui_keybinds_path() { return s_ini_path.c_str(); }

int launcher_key_name_to_scancode(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  // SDL's own names win and match in any case; "enter" is not one of them and falls through to the
  // extra names, giving 40.
  const SDL_Scancode code = SDL_GetScancodeFromName(name);
  if (code != SDL_SCANCODE_UNKNOWN) return static_cast<int>(code);
  return extra_key_name(name);
}

const char* launcher_scancode_file_name(int code) {
  // The range is checked before SDL sees the code. "None" is no key name in either lookup, so it
  // reads back as 0.
  if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
  const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (name == nullptr || name[0] == '\0') ? "None" : name;
}

extern "C" void tarselui_keybinds_init(const char* near_path) {
  const std::string near = near_path != nullptr ? near_path : "";
  const size_t sep = near.find_last_of("/\\");
  // The separator is kept: "saves/config.ini" has it at 5, giving "saves/" and then
  // "saves/keybinds.ini".
  s_ini_path = (sep != std::string::npos && sep < 498) ? near.substr(0, sep + 1) + "keybinds.ini"
                                                        : "keybinds.ini";
  std::vector<std::string> lines;
  bool unreadable = false;
  if (!launcher_read_lines(s_ini_path, &lines, &unreadable)) {
    // A file that exists but cannot be read is left alone: writing the
    // defaults over it would lose the player's bindings.
    if (unreadable) {
      std::fprintf(stderr, "[Keybinds] could not read %s\n", s_ini_path.c_str());
      return;
    }
    write_store();
    return;
  }
  // Rows the file does not mention keep their current values; a repeated init does not bring the
  // defaults back first.
  read_lines_into_rows(lines);
  std::fprintf(stderr, "[Keybinds] Loaded %s\n", s_ini_path.c_str());
}

// Hands out the live table itself: writes through the pointer take effect at once but are not
// saved.
extern "C" int32_t (*tarselui_keybinds_get(void))[16] { return s_binds; }

extern "C" int tarselui_keybinds_button_count(void) { return 16; }

extern "C" const char* tarselui_keybinds_button_name(int row) {
  return (row < 0 || row > 15) ? "?" : s_buttons[row].key;
}

extern "C" int tarselui_keybinds_get_button(int player, int row) {
  return (row < 0 || row > 15) ? 0 : s_binds[player_row(player)][row];
}

extern "C" void tarselui_keybinds_set_button(int player, int row, int scancode) {
  if (row < 0 || row > 15) return;
  // Stored unchecked; a code outside SDL's range is ignored when held keys are read and is saved
  // as "None".
  s_binds[player_row(player)][row] = scancode;
}

extern "C" void tarselui_keybinds_reset_player(int player) {
  std::copy(std::begin(s_default_binds), std::end(s_default_binds), s_binds[player_row(player)]);
}

extern "C" void tarselui_keybinds_save(void) {
  // Without an earlier init, the file goes to the working directory.
  if (s_ini_path.empty()) s_ini_path = "keybinds.ini";
  write_store();
}

// `state` is indexed by scancode, like the array from SDL_GetKeyboardState, and must have
// SDL_NUM_SCANCODES entries. The last four rows, l2 to r3, have no bit in the mask.
extern "C" int tarselui_keybinds_read_player(const uint8_t* state, int player) {
  if (state == nullptr) return 0;
  // Mask bit of each of the first 12 rows (a b x y l r start select up down left right).
  static constexpr int kBit[12] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4};
  // With the keys of rows 0 (a) and 8 (up) held, bits 3 and 7 are set: 8 + 128 = 136.
  int mask = 0;
  const int32_t* rows = s_binds[player_row(player)];
  for (int row = 0; row < 12; ++row)
    if (rows[row] > 0 && rows[row] < SDL_NUM_SCANCODES && state[rows[row]] != 0) mask |= 1 << kBit[row];
  return mask;
}
