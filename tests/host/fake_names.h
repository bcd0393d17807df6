// Name tables standing in for the window toolkit's key, button and axis
// names, so the controls model and files can be tested without SDL.
#pragma once

#include <strings.h>

#include "host/controls.h"

namespace host_test {

struct NamedCode {
  const char* name;
  int code;
};

// Codes are what the controls tests expect, such as 27 for "X" and 40 for "Return". None may be 0,
// because key_from_name returns 0 for a name it does not find.
inline constexpr NamedCode kFakeKeys[] = {
    {"A", 4},      {"C", 6},       {"D", 7},
    {"G", 10},     {"I", 12},      {"J", 13},
    {"K", 14},     {"S", 22},      {"U", 24},
    {"V", 25},     {"W", 26},      {"X", 27},
    {"Z", 29},     {"Return", 40}, {"Escape", 41},
    {"Space", 44}, {"Right", 79},  {"Left", 80},
    {"Down", 81},  {"Up", 82},     {"Right Shift", 229},
    {"F1", 58},
};
// The position is the button code, so order matters: "dpup" must stay at 11. New names belong at
// the end, and the limit of 21 in button_to_name has to grow with them.
inline constexpr const char* kFakeButtons[] = {"a",
                                               "b",
                                               "x",
                                               "y",
                                               "back",
                                               "guide",
                                               "start",
                                               "leftstick",
                                               "rightstick",
                                               "leftshoulder",
                                               "rightshoulder",
                                               "dpup",
                                               "dpdown",
                                               "dpleft",
                                               "dpright",
                                               "misc1",
                                               "paddle1",
                                               "paddle2",
                                               "paddle3",
                                               "paddle4",
                                               "touchpad"};
// The position is the axis code here too, and axis_to_name has its own limit of 6.
inline constexpr const char* kFakeAxes[] = {"leftx",  "lefty",       "rightx",
                                            "righty", "lefttrigger", "righttrigger"};

// N comes from the array itself, so the search needs no separate length. Case is ignored, and a
// null name matches nothing and gives -1.
template <size_t N>
int index_of(const char* const (&table)[N], const char* name) {
  for (size_t i = 0; i < N; ++i) {
    if (name && strcasecmp(table[i], name) == 0) return static_cast<int>(i);
  }
  return -1;
}

// A miss looks different by kind: a key gives code 0 or an empty name, while a button or axis
// gives -1 or a null name. The model's handling of unknown names is tested against exactly these
// values.
inline velantric::controls::Names fake_names() {
  velantric::controls::Names names;
  names.key_from_name = [](const char* name) {
    for (const NamedCode& key : kFakeKeys) {
      if (name && strcasecmp(key.name, name) == 0) return key.code;
    }
    return 0;
  };
  names.key_to_name = [](int code) -> const char* {
    for (const NamedCode& key : kFakeKeys) {
      if (key.code == code) return key.name;
    }
    return "";
  };
  names.button_from_name = [](const char* name) { return index_of(kFakeButtons, name); };
  names.button_to_name = [](int index) -> const char* {
    // The range check keeps codes such as 30, which the tests pass on purpose, from reading past
    // the table.
    return index >= 0 && index < 21 ? kFakeButtons[index] : nullptr;
  };
  names.axis_from_name = [](const char* name) { return index_of(kFakeAxes, name); };
  names.axis_to_name = [](int index) -> const char* {
    return index >= 0 && index < 6 ? kFakeAxes[index] : nullptr;
  };
  return names;
}

}  // namespace host_test
