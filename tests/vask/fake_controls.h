// A fake of the host layer's two-player controls model for the controls
// menu and the co-op caption: settings, connected controllers, which
// controller serves each player, and the interactive calls made. Key codes
// 1..n name the keys of kKeyNames; controller buttons are named by index.
#pragma once

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "controls_menu.h"
#include "host/controls.h"
#include "host/player_controls.h"

namespace vask_test {

namespace ctl = velantric::controls;

inline const char* const kKeyNames[] = {"",       "Up",          "Down", "Left", "Right", "X", "Z",
                                        "Return", "Right Shift", "V",    "C",    "J",     "K", "G",
                                        "Space",  "D",           "A",    "W",    "S",     "I", "U"};
inline const char* const kPadNames[] = {
    "a",      "b",    "back",   "start",         "dpright",
    "dpleft", "dpup", "dpdown", "rightshoulder", "leftshoulder"};

inline int keyFromName(const char* name) {
  for (int i = 1; i < static_cast<int>(std::size(kKeyNames)); ++i) {
    if (std::strcmp(kKeyNames[i], name) == 0) return i;
  }
  return 0;
}
inline const char* keyToName(int code) {
  return code >= 1 && code < static_cast<int>(std::size(kKeyNames)) ? kKeyNames[code] : nullptr;
}
inline int buttonFromName(const char* name) {
  for (int i = 0; i < static_cast<int>(std::size(kPadNames)); ++i) {
    if (std::strcmp(kPadNames[i], name) == 0) return i;
  }
  return -1;
}
inline const char* buttonToName(int index) {
  return index >= 0 && index < static_cast<int>(std::size(kPadNames)) ? kPadNames[index] : "";
}
inline int axisFromName(const char*) {
  return -1;
}
inline const char* axisToName(int) {
  return "";
}

inline const ctl::Names kNames{&keyFromName,  &keyToName,    &buttonFromName,
                               &buttonToName, &axisFromName, &axisToName};

// The fake model: settings, connected controllers, who holds which, and the
// interactive calls made.
struct Fake {
  ctl::Settings settings;
  std::vector<ctl::ConnectedController> connected;
  int32_t controller[2] = {-1, -1};
  bool waiting[2] = {false, false};
  int claims = 0;
  std::vector<std::string> captures;
  int writes = 0;
};
inline Fake g_fake;

inline const vask::ControlsAccess kFakeAccess = {
    [] { return g_fake.settings; },
    [](const ctl::Settings& s) {
      g_fake.settings = s;
      ++g_fake.writes;
    },
    [] { return &kNames; },
    [] { return g_fake.connected; },
    [](int player) { return g_fake.controller[player]; },
    [](int player) { return g_fake.waiting[player]; },
    [](int) { ++g_fake.claims; },
    [](int player, int button, bool pad) {
      g_fake.captures.push_back(std::to_string(player) + (pad ? " pad " : " key ") +
                                std::to_string(button));
    },
    [](const char* const* keys, const char* const* pads) {
      velantric::set_player_two_controls(keys, pads);
    }};

}  // namespace vask_test
