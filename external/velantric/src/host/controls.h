// The two-player controls model: which device each player uses, each
// player's keyboard keys for the ten console buttons, the controller layouts
// (one default plus overrides keyed by a controller's identity string), the
// stick dead zone, and the rules that turn a keyboard or controller state
// into console button bits.
//
// It is a plain value model with free functions and knows nothing of the
// window toolkit: key, button and axis names reach it through the six
// callbacks of `Names`, which the window layer supplies. The window keeps
// the live `Settings` and evaluates the players' held buttons every frame;
// the launcher step and the window load and save it through the controls
// files (load/save below); the game's controls menu edits it through the
// claim, swap and reset operations.
//
// Every per-button array has ten entries in the console's key-input bit
// order: A, B, Select, Start, Right, Left, Up, Down, R, L.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velantric::controls {

inline constexpr int kButtonCount = 10;
// The current controls version of stored data.
inline constexpr int32_t kControlsVersion = 1;

extern const char* const kButtonKeys[kButtonCount];
extern const char* const kButtonLabels[kButtonCount];
extern const char* const kPlayerOneKeys[kButtonCount];
extern const char* const kPlayerTwoKeys[kButtonCount];
extern const char* const kPadDefaults[kButtonCount];

// Name look-ups of the window toolkit.
struct Names {
  // Key code (1 or more) for a key name; 0 or less when there is none.
  int (*key_from_name)(const char* name) = nullptr;
  // Key name of a key code; null or empty when none.
  const char* (*key_to_name)(int code) = nullptr;
  // Controller button index; negative or 32 and above when there is none.
  int (*button_from_name)(const char* name) = nullptr;
  const char* (*button_to_name)(int index) = nullptr;
  // Controller axis index; negative or 8 and above when there is none.
  int (*axis_from_name)(const char* name) = nullptr;
  const char* (*axis_to_name)(int index) = nullptr;
};

// One controller binding. Only button codes 0..31 (kind 1) and axis codes
// 0..7 (kinds 2 and 3) are ever stored; code is 0 when unbound.
struct PadBind {
  enum Kind : uint8_t { kUnbound = 0, kButton = 1, kAxisNegative = 2, kAxisPositive = 3 };
  uint8_t kind = kUnbound;
  uint32_t code = 0;
  bool bound() const { return kind != kUnbound; }
  bool operator==(const PadBind&) const = default;
};

// A controller layout. In the default layout every entry is set; in an
// override only the set entries count.
struct PadProfile {
  PadBind binds[kButtonCount]{};
  bool bound[kButtonCount]{};
  int32_t deadzone = 0;  // percent, 0..100
  bool deadzone_set = false;
};

// Device sources of a player.
enum Source : int32_t {
  kSourceNone = 0,
  kSourceKeyboard = 1,
  kSourceController = 2,  // the controller named by guid (any when empty)
  kSourceAuto = 3,        // keyboard plus the first free controller
};

struct PlayerSetting {
  int32_t source = kSourceAuto;
  std::string guid;  // always lower case; empty = any controller
  int32_t keys[kButtonCount]{};
};

struct Settings {
  PlayerSetting players[2];
  PadProfile default_pad;
  std::map<std::string, PadProfile> pads;         // lower-case identity -> override
  std::map<std::string, std::string> known_pads;  // lower-case identity -> display name
  int32_t version = 0;
  // Identities whose override was reset since loading: their button keys and
  // dead zone are removed from the stored "mapping.<id>" section at the next
  // save, so the reset outlives a reload.
  std::vector<std::string> reset_pads;
};

enum class PadStyle : int { kGeneric = 0, kXbox = 1, kPlayStation = 2, kNintendo = 3 };

struct PadState {
  uint8_t buttons[32]{};
  int16_t axes[8]{};  // axes 0/1: left stick x/y, down positive
};

struct PadInfo {
  int instance_id = -1;
  std::string guid;
};

struct ConnectedController {
  std::string guid;
  std::string name;
  int type = 0;
  int player = -1;
};

struct Assignment {
  int pad[2] = {-1, -1};
  bool keyboard[2] = {false, false};
  bool missing[2] = {false, false};
};

Settings defaults(const Names& names);
PadBind parse_bind(const std::string& text, const Names& names);
std::string bind_name(const PadBind& bind, const Names& names);
std::string display_name(const PadBind& bind, PadStyle style);
PadStyle pad_style(int controller_type);
PadProfile profile_for(const Settings& settings, const std::string& identity);
uint16_t key_buttons(const int* keys, const uint8_t* key_states, int key_count);
uint16_t pad_buttons(const PadProfile& profile, const PadState& state);
Assignment assign(const Settings& settings, const std::vector<PadInfo>& pads);
void claim_pad(Settings& settings, int player, const std::string& identity);
void claim_keyboard(Settings& settings, int player);
void swap_players(Settings& settings);
int set_key(PlayerSetting& player, int button, int code);
int set_pad_bind(Settings& settings, const std::string& identity, int button, const PadBind& bind);
void reset_keys(Settings& settings, int player, const Names& names);
void reset_pad(Settings& settings, const std::string& identity, const Names& names);
// Migrates older data; true when something changed and the caller should save.
bool upgrade(Settings& settings, const Names& names);

// The controls files of one folder (config.ini, keybinds.ini, input.ini).
// An empty directory means the bare file names. Loading never fails.
Settings load(const std::string& directory, const Names& names);
// True when every section was written.
bool save(const std::string& directory, const Settings& settings, const Names& names);

// Key name -> key code: empty or "none" (any case) gives 0, as do unknown
// names.
int key_code(const std::string& name, const Names& names);
// Index of a button key ("a" ... "l", any case), or -1.
int button_index(const std::string& key);
std::string trim(const std::string& text);
std::string lower(const std::string& text);

}  // namespace velantric::controls
