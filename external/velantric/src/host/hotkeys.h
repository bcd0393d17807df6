// The window's hotkey table and assist-tool settings, and the reader of the
// sections of config.ini they come from ([KeyMap] and [Launcher]; the
// launcher writes both).
//
// A hotkey is an SDL key code plus the modifier groups that must be held
// with it (Ctrl, Alt, Shift); the twelve hotkeys are kept in the fixed order
// of kHotkeyNames. The assist settings are the fast-forward multiplier and
// the keys and controller inputs that hold rewind and fast forward.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/game_hotkeys.h"

namespace velantric {

struct HotkeyBinding {
  int32_t key = 0;    // SDL key code; 0 = unbound
  uint16_t mods = 0;  // kModCtrl | kModAlt | kModShift
};

inline constexpr uint16_t kModCtrl = 0x00C0;
inline constexpr uint16_t kModAlt = 0x0300;
inline constexpr uint16_t kModShift = 0x0003;

enum Hotkey : int {
  kHotkeyFullscreen,
  kHotkeyPause,
  kHotkeyTurbo,
  kHotkeyWindowBigger,
  kHotkeyWindowSmaller,
  kHotkeyVolumeUp,
  kHotkeyVolumeDown,
  kHotkeyDisplayPerf,
  kHotkeySolarBrighter,
  kHotkeySolarDimmer,
  kHotkeySolarLive,
  kHotkeyBugReport,
  kHotkeyCount
};

// The [KeyMap] key of each hotkey, and its default ("" = unbound): the table
// the launcher's Settings card shows too.
static_assert(tarsel_game_hotkeys::kCount == kHotkeyCount);
inline constexpr const char* const (&kHotkeyNames)[kHotkeyCount] = tarsel_game_hotkeys::kNames;
inline constexpr const char* const (&kHotkeyDefaults)[kHotkeyCount] =
    tarsel_game_hotkeys::kDefaults;

// Any of "Ctrl+", "Alt+", "Shift+" (case-sensitive, any order) followed by an
// SDL key name. Null, empty, "None" or a name SDL does not know: unbound.
HotkeyBinding parse_hotkey(const char* text);
// The binding's key with exactly its modifier groups held (other modifiers
// are not looked at).
bool hotkey_matches(const HotkeyBinding& binding, int32_t key, uint16_t mods);
void default_hotkeys(HotkeyBinding (&table)[kHotkeyCount]);

struct AssistSettings {
  bool enabled = true;
  int32_t multiplier = 4;   // 2..10
  int32_t rewind_key = 30;  // SDL scancodes, used when 1..511
  int32_t fast_key = 31;
  int32_t rewind_pad = 109;  // pad codes: 1-21 button + 1, 100-111 axis directions
  int32_t fast_pad = 111;
};

// Values below 3 become 2, values above 10 become 10.
int32_t clamp_multiplier(int32_t value);

// Calls `visit(key, value, line number)` for every key line of `section` in
// the config.ini at `path`, as the window reads it: lines of up to 511
// characters (the rest of a longer line is skipped), values cut at "#".
// False when the file is missing or cannot be read; a file that exists but
// cannot be read prints a warning.
bool read_config_section(
    const std::string& path, const char* section,
    const std::function<void(const std::string& key, const std::string& value, int line)>& visit);

// [KeyMap]: every known hotkey name replaces its binding; a value that names
// no key ("None" and empty excepted) prints a warning and unbinds it.
void read_keymap(const std::string& path, HotkeyBinding (&table)[kHotkeyCount]);
// [Launcher]: the assist_* keys.
void read_launcher_assist(const std::string& path, AssistSettings& assist);

}  // namespace velantric
