// How the game layer reads its settings: the `VASK_PC_` environment
// variables, which win, and the options of the game's own mod package
// "vask.pc". The runtime's `VELANTRIC_` switches follow a different rule
// (gba/env_switch.h); these do not.
#pragma once

#include <cstdint>

namespace vask {

// The game layer's mod package.
inline constexpr const char* kPcPackage = "vask.pc";

// A `VASK_PC_` switch: on when the variable is set and not exactly "0"; an
// empty value is on.
bool pcSwitchOn(const char* variable);

// A sub-switch of a feature: the variable when it is set (the rule above),
// else the package option, which is on only when its value is exactly
// "true".
bool pcSubSwitch(const char* variable, const char* feature, const char* option);
// The same with `fallback` when neither the variable nor the option is
// present.
bool pcSubSwitchOr(const char* variable, const char* feature, const char* option, bool fallback);

// The text of a setting: the variable when it is set, else the committed
// option value; null when neither is present.
const char* pcSettingText(const char* variable, const char* feature, const char* option);

// An unsigned decimal with strtoul's leading-text rules (non-numeric text
// is 0); a number past 64 bits reads as the largest value.
uint64_t pcNumber(const char* text);

}  // namespace vask
