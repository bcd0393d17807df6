// The hotkeys the game window acts on: their names in config.ini's [KeyMap]
// section and their default bindings, in the game's order, and the keys the
// window keeps for itself. The game's input backend (host/hotkeys.h) reads
// its bindings by this table; the launcher's Settings card shows and
// captures the same keys with the same defaults for the Game Boy Advance
// profile, so what the card shows is what the game does.
#pragma once

#include <SDL.h>
#include <strings.h>

namespace tarsel_game_hotkeys {

inline constexpr int kCount = 12;

inline constexpr const char* kNames[kCount] = {
    "Fullscreen", "Pause",       "Turbo",         "WindowBigger", "WindowSmaller", "VolumeUp",
    "VolumeDown", "DisplayPerf", "SolarBrighter", "SolarDimmer",  "SolarLive",     "BugReport"};

inline constexpr const char* kDefaults[kCount] = {"Alt+Return", "Shift+P", "Tab", "", "", "",
                                                  "",           "F",       "",    "", "", "F12"};

// The default binding of the hotkey named `name` (any letter case), or null
// when the game has no hotkey of that name.
inline const char* default_of(const char* name) {
  for (int i = 0; i < kCount; ++i)
    if (name != nullptr && strcasecmp(name, kNames[i]) == 0) return kDefaults[i];
  return nullptr;
}

// Whether the window keeps `key` for itself whatever [KeyMap] says: F1-F9
// load a state slot (with Shift, save it) and Escape ends the game.
inline bool reserved(SDL_Keycode key) {
  return (key >= SDLK_F1 && key <= SDLK_F9) || key == SDLK_ESCAPE;
}

}  // namespace tarsel_game_hotkeys
