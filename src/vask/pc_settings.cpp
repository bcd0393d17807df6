/*
 * Looks settings up in the process environment and, where a feature option is named, in the
 * package's options, asking again on each call so that nothing is kept here.
 */
#include "pc_settings.h"

#include <cstdlib>
#include <cstring>

#include "mods/mod_runtime.h"

namespace vask {

bool pcSwitchOn(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && std::strcmp(value, "0") != 0;
}

bool pcSubSwitch(const char* variable, const char* feature, const char* option) {
  // With the variable at "0", an option of "true" is not looked at.
  if (std::getenv(variable) != nullptr) return pcSwitchOn(variable);
  const char* value = gba_mod_option_value(kPcPackage, feature, option);
  return value != nullptr && std::strcmp(value, "true") == 0;
}

bool pcSubSwitchOr(const char* variable, const char* feature, const char* option, bool fallback) {
  // Presence decides here, not the value: with the option at "false" and a fallback of true, the
  // result is false.
  if (std::getenv(variable) == nullptr &&
      gba_mod_option_value(kPcPackage, feature, option) == nullptr) {
    return fallback;
  }
  return pcSubSwitch(variable, feature, option);
}

const char* pcSettingText(const char* variable, const char* feature, const char* option) {
  if (const char* value = std::getenv(variable)) return value;
  if (feature == nullptr || option == nullptr) return nullptr;
  return gba_mod_option_value(kPcPackage, feature, option);
}

uint64_t pcNumber(const char* text) {
  return text == nullptr ? 0 : std::strtoull(text, nullptr, 10);
}

}  // namespace vask
