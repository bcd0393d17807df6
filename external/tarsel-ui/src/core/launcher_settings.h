// The launcher's table-driven settings sections of config.ini.
//
// Hosts whose console is "SUPER NINTENDO" keep their window, sound, rewind
// and controller choices in [Graphics], [Sound], [General], [Rewind],
// [Controller] and [GamepadMap]; `launcher_settings_load` reads them into the
// settings record before the launcher opens and `launcher_settings_save`
// writes back only what changed while it was open. For every other host both
// do nothing.
#pragma once

#include "core/tarsel_launcher_c.h"

enum class LauncherSettingType { kInt, kBool, kText, kOutputMethod, kDisplayAspect, kVsync };

struct LauncherSettingRow {
  const char* section;
  const char* key;
  size_t field;      // byte offset in TarselLauncherCSettings
  size_t text_size;  // text rows only
  int32_t TarselLauncherCHostConfig::*applies;  // null: always
  LauncherSettingType type;
  int min;
  int max;
};

extern const LauncherSettingRow kSettings[26];

extern "C" {
bool launcher_settings_supported(const TarselLauncherCHostConfig* host);
void launcher_settings_load(TarselLauncherCSettings* settings, const TarselLauncherCHostConfig* host);
void launcher_settings_save(const TarselLauncherCSettings* current,
                            const TarselLauncherCSettings* snapshot,
                            const TarselLauncherCHostConfig* host);
}
