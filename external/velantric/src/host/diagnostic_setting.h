// The recording switch of the settings file the launcher shares with the
// game window: key "replay_capture" of section "Diagnostics" in config.ini.
// The session reads it to decide whether a windowed run records itself.
#pragma once

#include <string>

namespace velantric {

// `fallback` when the file or the key is missing; otherwise false exactly
// when the last "replay_capture" line of the section has the value "0"
// (so "false", "00" or an empty value keep recording on).
bool diagnostic_replay_setting(const std::string& path, bool fallback);

}  // namespace velantric
